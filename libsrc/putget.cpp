// Classic data access (being written).
#include "libsrc/putget.h"
