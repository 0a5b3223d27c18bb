/* Demonstration: prints the library version and a status message. */
#include <stdio.h>

#include "telvar.h"

int main(void) {
  printf("Telvar %s\n", tl_inq_libvers());
  printf("status %d: %s\n", TL_ERR_NOT_TELVAR, tl_strerror(TL_ERR_NOT_TELVAR));
  return 0;
}
