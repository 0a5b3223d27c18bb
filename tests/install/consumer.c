/* A program outside the source tree, built against the installed library. */
#include <stdio.h>
#include <string.h>
#include <telvar.h>

int main(void) {
  if (strcmp(tl_strerror(TL_ERR_BAD_ID), "Telvar: Not a valid ID") != 0) return 1;
  printf("consumer linked against %s\n", tl_inq_libvers());
  return 0;
}
