// Enhanced files: create, open, define mode, sync and close.
#include "libsrc4/tl4.h"

namespace telvar {

int tl4_create_file(const char *, int, tl_file_entry &) { return TL_ERR_NOT_BUILT; }
int tl4_open_file(const char *, int, tl_file_entry &) { return TL_ERR_NOT_BUILT; }
int tl4_close_file(tl4_file &, bool, bool *released) {
  *released = false;
  return TL_ERR_NOT_BUILT;
}
bool tl4_is_new(const tl4_file &) { return false; }
const char *tl4_path(const tl4_file &) { return ""; }
int tl4_redef(tl4_file &) { return TL_ERR_NOT_BUILT; }
int tl4_enddef(tl4_file &) { return TL_ERR_NOT_BUILT; }
int tl4_sync(tl4_file &) { return TL_ERR_NOT_BUILT; }
int tl4_set_fill(tl4_file &, int, int *) { return TL_ERR_NOT_BUILT; }
int tl4_inq(const EnhancedGroup &, int *, int *, int *, int *) { return TL_ERR_NOT_BUILT; }
int tl4_inq_format(const tl4_file &, int *) { return TL_ERR_NOT_BUILT; }
bool tl4_is_root(const tl4_group &) { return true; }
int tl4_release_library() { return TL_OK; }
tl4_group *tl4_group_of(tl4_file &, int) { return nullptr; }

}  // namespace telvar
