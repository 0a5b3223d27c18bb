/*
 * Formats and draws a progress line that rewrites itself in place. Each advance adds to the byte
 * count and redraws through draw unless the last drawing is too recent; finish draws once more and
 * ends the line. The drawn_ and finished_ flags let the destructor end a line only when one was
 * begun and left open.
 */
#include "tools/telvar/progress.h"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace telvar::tool {
namespace {

constexpr int kBarWidth = 24;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string clock_text(double seconds) {
  // Rounds to the nearest second before choosing the form, so 3599.6 becomes 3600 and shows as
  // 1:00:00.
  const auto s = static_cast<unsigned long long>(seconds + 0.5);
  std::array<char, 32> text{};
  if (s >= 3600)
    std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text.data(), text.size(), "%llu:%02llu", s / 60, s % 60);
  return text.data();
}

}  // namespace

bool progress_wanted(bool forced, bool quiet) {
  if (quiet) return false;
  return forced || ::isatty(STDERR_FILENO) == 1;
}

std::string byte_text(double bytes) {
  static constexpr std::array<const char *, 5> kUnits = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  // Stops at the last unit, so larger amounts stay in TiB with a growing number; 1536 becomes 1.5
  // KiB.
  while (bytes >= 1024 && unit + 1 < kUnits.size()) {
    bytes /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text.data();
}

std::string progress_line(std::uint64_t done, std::uint64_t total, double seconds) {
  // A total of 0 counts as complete, which avoids dividing by zero. The cap at 1 keeps the filled
  // part inside the brackets when done exceeds total.
  const double fraction =
      total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  // Truncated, not rounded: 99.9 percent fills 23 of the 24 places and shows as 99%.
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string line(static_cast<std::size_t>(kBarWidth) + 2, '.');
  line.front() = '[';
  line.back() = ']';
  std::fill_n(line.begin() + 1, filled, '#');
  std::array<char, 16> percent{};
  std::snprintf(percent.data(), percent.size(), " %3d%%", static_cast<int>(fraction * 100));
  line += percent.data();
  line +=
      "  " + byte_text(static_cast<double>(done)) + " / " + byte_text(static_cast<double>(total));
  // Without bytes or elapsed time there is no usable rate to divide by, so rate and time left are
  // omitted.
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += "  " + byte_text(rate) + "/s";
    // The comparison keeps the unsigned subtraction from wrapping. With 300 of 400 bytes done in 3
    // seconds, the rate is 100 and 1 second is left.
    const double left = static_cast<double>(total > done ? total - done : 0) / rate;
    line += "  " + clock_text(left) + " left";
  }
  return line;
}

Progress::Progress(std::uint64_t total, bool enabled, std::FILE *out)
    : total_(total), enabled_(enabled), out_(out), start_(Clock::now()), last_draw_(start_) {}

Progress::~Progress() {
  if (enabled_ && drawn_ && !finished_) std::fputc('\n', out_);
}

double Progress::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Progress::draw() {
  // Padded, so that a shorter line wipes the end of a longer one.
  std::fprintf(out_, "\r%-78s", progress_line(done_, total_, elapsed()).c_str());
  // The line has no newline yet, so a buffered stream could otherwise hold it back.
  std::fflush(out_);
  drawn_ = true;
  last_draw_ = Clock::now();
}

void Progress::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  // The first call draws at once because drawn_ is still false. Bytes of a skipped redraw are
  // already in done_ and appear in the next one.
  if (drawn_ && Clock::now() - last_draw_ < kRedrawInterval) return;
  draw();
}

void Progress::finish() {
  if (!enabled_ || finished_) return;
  draw();
  std::fputc('\n', out_);
  std::fflush(out_);
  finished_ = true;
}

}  // namespace telvar::tool
