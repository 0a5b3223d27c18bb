/* Compiled as strict C99: the public header must need nothing else. */
#include "telvar.h"

int main(void) {
  long long fill64 = TL_FILL_INT64;
  unsigned long long ufill64 = TL_FILL_UINT64;
  float ffill = TL_FILL_FLOAT;
  (void)fill64;
  (void)ufill64;
  (void)ffill;
  return tl_strerror(TL_OK)[0] == 'N' ? 0 : 1;
}
