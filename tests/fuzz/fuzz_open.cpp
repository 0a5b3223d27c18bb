// Opens arbitrary bytes as a classic dataset; when that succeeds, inquires
// every definition and attribute value and reads data the way a user would.
// Nothing may crash, leak, hang or read out of bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "telvar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  telvar::fuzz::MemoryFile file(data, size);
  int id = -1;
  if (tl_open(file.path().c_str(), TL_READONLY, &id) != TL_OK) return 0;
  telvar::fuzz::walk_dataset(id);
  tl_close(id);
  return 0;
}
