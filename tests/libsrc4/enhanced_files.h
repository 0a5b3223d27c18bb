// Helpers of the enhanced-file tests: files that close themselves, and the
// typed data calls as one overload set over the C types of the caller's
// memory.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace telvar::testing {

// An open dataset, closed (if still open) when the test ends.
class OpenFile {
 public:
  // Until a create or open succeeds, open_ stays false and the destructor does nothing.
  OpenFile() = default;
  // Copying is deleted because two objects holding one id would both close it. Declaring these
  // also removes the implicit move, so an OpenFile stays where it was constructed.
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
  ~OpenFile() {
    // The status is dropped here. A test that cares whether closing works must call close() itself
    // and check the result.
    if (open_) tl_close(id_);
  }
  // One object tracks one dataset. Calling create or open again overwrites id_ without closing the
  // earlier dataset, so close() has to come first.
  int create(const std::string &path, int mode) {
    const int status = tl_create(path.c_str(), mode, &id_);
    // A failed call leaves open_ false, so the destructor will not try to close an id that was not
    // handed out.
    open_ = status == TL_OK;
    return status;
  }
  int open(const std::string &path, int mode) {
    const int status = tl_open(path.c_str(), mode, &id_);
    open_ = status == TL_OK;
    return status;
  }
  int close() {
    // Cleared before the call, so the destructor does not close a second time whatever status
    // comes back. Ids are reused, and a second close could hit a dataset opened later.
    open_ = false;
    return tl_close(id_);
  }
  int id() const { return id_; }
  // Lets the object be passed directly where the tl_ calls and the overloads below take an int id.
  operator int() const { return id_; }

 private:
  // Keeps its last value after close(), so a test can still pass the stale id and check that it is
  // refused.
  int id_ = -1;
  bool open_ = false;
};

// The typed calls of one memory type, by the C type of the values.
#define TL_TEST_TYPED_CALLS(suffix, T)                                                      \
  inline int put_var1(int id, int v, const size_t *i, const T *p) {                         \
    return tl_put_var1_##suffix(id, v, i, p);                                               \
  }                                                                                         \
  inline int get_var1(int id, int v, const size_t *i, T *p) {                               \
    return tl_get_var1_##suffix(id, v, i, p);                                               \
  }                                                                                         \
  inline int put_vara(int id, int v, const size_t *s, const size_t *c, const T *p) {        \
    return tl_put_vara_##suffix(id, v, s, c, p);                                            \
  }                                                                                         \
  inline int get_vara(int id, int v, const size_t *s, const size_t *c, T *p) {              \
    return tl_get_vara_##suffix(id, v, s, c, p);                                            \
  }                                                                                         \
  inline int put_vars(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *st, \
                      const T *p) {                                                         \
    return tl_put_vars_##suffix(id, v, s, c, st, p);                                        \
  }                                                                                         \
  inline int get_vars(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *st, \
                      T *p) {                                                               \
    return tl_get_vars_##suffix(id, v, s, c, st, p);                                        \
  }                                                                                         \
  inline int put_varm(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *st, \
                      const ptrdiff_t *m, const T *p) {                                     \
    return tl_put_varm_##suffix(id, v, s, c, st, m, p);                                     \
  }                                                                                         \
  inline int get_varm(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *st, \
                      const ptrdiff_t *m, T *p) {                                           \
    return tl_get_varm_##suffix(id, v, s, c, st, m, p);                                     \
  }                                                                                         \
  inline int put_var(int id, int v, const T *p) { return tl_put_var_##suffix(id, v, p); }   \
  inline int get_var(int id, int v, T *p) { return tl_get_var_##suffix(id, v, p); }

// Every expansion adds ten inline functions, and the pointer type of the argument picks the tl_
// suffix. For example, get_var(id, v, p) with a float *p calls tl_get_var_float. long and long
// long have separate overloads because they are distinct types even where their sizes match. A
// bare nullptr matches several overloads and is ambiguous, so a null pointer needs a typed
// variable or a cast. Plain char has no overload.
TL_TEST_TYPED_CALLS(schar, signed char)
TL_TEST_TYPED_CALLS(uchar, unsigned char)
TL_TEST_TYPED_CALLS(short, short)
TL_TEST_TYPED_CALLS(int, int)
TL_TEST_TYPED_CALLS(long, long)
TL_TEST_TYPED_CALLS(float, float)
TL_TEST_TYPED_CALLS(double, double)
TL_TEST_TYPED_CALLS(ushort, unsigned short)
TL_TEST_TYPED_CALLS(uint, unsigned int)
TL_TEST_TYPED_CALLS(longlong, long long)
TL_TEST_TYPED_CALLS(ulonglong, unsigned long long)
#undef TL_TEST_TYPED_CALLS

}  // namespace telvar::testing
