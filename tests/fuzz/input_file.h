// The input of a fuzz target written to a real file, for the targets that
// hand a path to code that opens it itself.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace telvar::fuzz {

// Writes the size bytes at data to path (replacing it); false when that
// failed.
inline bool write_input(const std::string &path, const std::uint8_t *data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done == size;
}

}  // namespace telvar::fuzz
