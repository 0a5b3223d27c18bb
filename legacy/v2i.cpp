// The version-2 C interface, built only on the current public interface.
#include "libsrc/capi.h"

TL_API int tltypelen(int xtype) {
  switch (xtype) {
    case TL_BYTE:
    case TL_CHAR:
      return 1;
    case TL_SHORT:
      return 2;
    case TL_INT:
    case TL_FLOAT:
      return 4;
    case TL_DOUBLE:
      return 8;
    default:
      return -1;
  }
}
