/* tl_advise for the Fortran module.  tl_advise takes a printf format and
 * the values it formats, which no interface of standard Fortran can pass
 * (a C function of variable arguments is not interoperable): the module
 * hands its message over as the one value of "%s", so that a '%' in it is
 * printed as it is. */
#include "telvar.h"

void telvar_module_advise(const char *routine_name, int err, const char *message);

void telvar_module_advise(const char *routine_name, int err, const char *message) {
  tl_advise(routine_name, err, "%s", message);
}
