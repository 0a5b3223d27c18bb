// A progress bar on standard error for long copies: bytes done, rate and
// time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace telvar::tool {

// Whether a bar is wanted: never with quiet, always with forced, else when
// standard error is a terminal.
bool progress_wanted(bool forced, bool quiet);

// One line of the bar for done of total bytes after seconds:
// "[#####.....]  50%  512.0 MiB / 1.0 GiB  120.5 MiB/s  0:04 left".
std::string progress_line(std::uint64_t done, std::uint64_t total, double seconds);

// "1.5 KiB", "12.0 MiB", "512 B".
std::string byte_text(double bytes);

class Progress {
 public:
  // Draws nothing unless enabled.
  Progress(std::uint64_t total, bool enabled, std::FILE *out = stderr);
  ~Progress();  // ends a bar left unfinished, so that messages start a fresh line
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // Counts bytes done; redraws at most ten times a second.
  void advance(std::uint64_t bytes);
  // Draws the final state and ends the line.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  void draw();
  double elapsed() const;

  std::uint64_t total_, done_ = 0;
  bool enabled_, drawn_ = false, finished_ = false;
  std::FILE *out_;
  Clock::time_point start_, last_draw_;
};

}  // namespace telvar::tool
