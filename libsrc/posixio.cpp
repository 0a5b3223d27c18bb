// Buffered file I/O (being written).
#include "libsrc/posixio.h"
