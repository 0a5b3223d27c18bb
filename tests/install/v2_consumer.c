/* An old program outside the source tree, on the version-2 interface of
 * the installed library: it writes a dataset, reads it back, and makes a
 * failure report it can see in tlerr. */
#include <stdio.h>
#include <telvar.h>

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "v2_consumer.tvl";
  long start = 0, count = 3;
  double values[3] = {1.5, 2.5, 3.5}, back[3] = {0};
  int tlid, dim, var;
  tlopts = 0;
  tlid = tlcreate(path, TL_CLOBBER);
  dim = tldimdef(tlid, "x", 3);
  var = tlvardef(tlid, "v", TL_DOUBLE, 1, &dim);
  if (tlid < 0 || dim != 0 || var != 0 || tlendef(tlid) != 0) return 1;
  if (tlvarput(tlid, var, &start, &count, values) != 0 || tlclose(tlid) != 0) return 1;
  tlid = tlopen(path, TL_READONLY);
  if (tlvarget(tlid, var, &start, &count, back) != 0 || back[2] != 3.5) return 1;
  if (tlvarid(tlid, "missing") != -1 || tlerr != TL_ERR_NO_VAR) return 1;
  tlclose(tlid);
  printf("version-2 consumer read %g %g %g\n", back[0], back[1], back[2]);
  return 0;
}
