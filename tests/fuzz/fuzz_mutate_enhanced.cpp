// The bytes of small valid enhanced files, mutated: the library opens the
// input as a file, walks every inquiry, reads every variable and attribute
// and closes.  HDF5 decodes the bytes; a crash inside HDF5 on corrupted
// bytes is a fault of that dependency (tests/RELIABILITY.md lists them),
// one inside the library is ours.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "enhanced_walk.h"
#include "input_file.h"
#include "telvar.h"

namespace {

const std::string &file_path() {
  static const std::string path = [] {
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/fuzz-mutate-" + std::to_string(getpid()) + ".h5";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Only HDF5 files reach the enhanced engine (the classic reader has a
  // target of its own).
  if (size < 8 || data[1] != 'H' || data[2] != 'D' || data[3] != 'F') return 0;
  const std::string &path = file_path();
  if (!telvar::fuzz::write_input(path, data, size)) return 0;
  int id = -1;
  if (tl_open(path.c_str(), TL_READONLY, &id) == TL_OK) {
    telvar::fuzz::EnhancedWalk(id).run();
    if (tl_close(id) != TL_OK) telvar::fuzz::fault();
  }
  unlink(path.c_str());
  return 0;
}
