// External data representation (being written).
#include "libsrc/tlx.h"
