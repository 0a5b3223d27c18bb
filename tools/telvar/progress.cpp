#include "tools/telvar/progress.h"
