// Compiled as C++: the public header must declare C linkage by itself.
#include <cstring>

#include "telvar.h"

int main() {
  static_assert(TL_MAX_NAME == 256, "limits");
  return std::strcmp(tl_strerror(TL_OK), "No error") == 0 ? 0 : 1;
}
