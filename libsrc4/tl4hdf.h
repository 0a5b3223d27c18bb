// The enhanced engine's one door to HDF5.
//
// Every HDF5 call of the engine goes through here: `Hid` owns an HDF5
// identifier and closes it exactly once; `check` and `own` turn HDF5's
// negative results into statuses in one place.  The engine uses HDF5's
// explicitly versioned names (H5Dcreate2, H5Oget_info_by_idx2 ...), never
// the unsuffixed ones whose meaning depends on the API-default macros.
//
// The library lifetime lives here too: HDF5 is started on the first create
// or open (error printing silenced, the version checked, the engine's own
// string types made) and released when the last dataset closes.  HDF5's own
// exit handler is never installed: a failed H5Fclose leaves HDF5 with an id
// it has already freed, and closing that again (a retry, H5close, the exit
// handler) crashes.  The engine closes every file id once, remembers such a
// failure, and then never calls H5close in the process; its own exit hook
// closes what is still open.
#pragma once

#include <hdf5.h>
#include <hdf5_hl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "libsrc/common/status.h"

namespace telvar::hdf {

static_assert(sizeof(hid_t) == 8, "HDF5 identifiers are 64 bits on this platform");

// Owner of one HDF5 identifier (0 = none).  Move-only; closes once, with
// the close call of the identifier's kind.
class Hid {
 public:
  Hid() = default;
  explicit Hid(hid_t id) noexcept : id_(id > 0 ? id : 0) {}
  Hid(const Hid &) = delete;
  Hid &operator=(const Hid &) = delete;
  Hid(Hid &&other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Hid &operator=(Hid &&other) noexcept {
    if (this != &other) {
      close();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Hid() { close(); }

  hid_t get() const noexcept { return id_; }
  explicit operator bool() const noexcept { return id_ > 0; }
  // Gives the identifier up without closing it.
  hid_t release() noexcept { return std::exchange(id_, 0); }
  // Closes the identifier; it is forgotten whatever the outcome.
  // TL_ERR_HDF when HDF5 refused the close.
  int close() noexcept;

 private:
  hid_t id_ = 0;
};

// TL_OK for a non-negative HDF5 result, else on_failure.
template <class Result>
inline int check(Result result, int on_failure = TL_ERR_HDF) {
  return result < 0 ? on_failure : TL_OK;
}

// Takes ownership of a new identifier; a failed call (negative) stores
// nothing and gives on_failure.
inline int own(hid_t id, Hid *out, int on_failure = TL_ERR_HDF) {
  if (id < 0) return on_failure;
  *out = Hid(id);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Library lifetime
// ---------------------------------------------------------------------------

// Starts HDF5 if needed: version 1.8.4 or newer (TL_ERR_HDF otherwise),
// automatic error printing off, the engine's types made.
int start();
// Releases HDF5 when nothing of it is open; TL_ERR_HDF when it refuses.
// After a failed file close HDF5 is kept (see above) and this is TL_OK.
int release();
// Closes an HDF5 file id: flushes first, then closes at most once.  A
// failing close is remembered so HDF5 is never torn down over it.
int close_file(Hid &file);
// Whether some file close failed in this process.
bool has_failed_file_close();
// For tests: a function given every file access list the engine makes, last
// (the I/O fault tests set a file driver of their own); null for none.  Its
// failure fails the create or open.
using FileAccessHook = int (*)(hid_t fapl);
void set_file_access_hook(FileAccessHook hook);
int apply_file_access_hook(hid_t fapl);

// ---------------------------------------------------------------------------
// Types of the atomic codes
// ---------------------------------------------------------------------------

// The HDF5 memory type of an atomic code (TL_BYTE .. TL_STRING): the native
// numeric types, a one-byte null-terminated string for TL_CHAR and a
// variable-length string for TL_STRING.  Owned by this unit; 0 for other
// codes.
hid_t memory_type(int code);
// The HDF5 file type of an atomic code for a byte order (0 native, 1 little,
// 2 big endian); 0 for other codes.
hid_t file_type(int code, int endianness);
// The atomic code equal to an HDF5 native type (integer, float or string
// class), or TL_NOTYPE when none is.
int atomic_code_of(hid_t native_type);
// False for a file type read as a numeric code whose bits do not lie inside
// its own bytes (precision and offset, or a float's sign, exponent and
// mantissa, past its size): HDF5 decodes such damaged types and its
// conversions then write past their buffers.  True for every other type.
bool numeric_bits_inside(hid_t type, int code);
// False for a compound type of the file whose members do not lie inside its
// own size (a damaged offset or size): HDF5's conversions of such a type
// read and write past each value.  True for every other type.
bool members_inside(hid_t type);

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// A property list of the given class.
int create_plist(hid_t cls, Hid *out);
// Creation order tracked and indexed for links and attributes, as every
// group the engine makes has it.
int set_creation_order(hid_t plist, bool links);
// Identity of an object (file number and address).
struct ObjectId {
  unsigned long fileno = 0;
  haddr_t addr = HADDR_UNDEF;
  bool operator==(const ObjectId &o) const { return fileno == o.fileno && addr == o.addr; }
};
struct ObjectIdHash {
  std::size_t operator()(const ObjectId &id) const noexcept {
    return std::hash<haddr_t>{}(id.addr) ^ (std::hash<unsigned long>{}(id.fileno) << 1);
  }
};
int object_id(hid_t object, ObjectId *id);
// Whether two types name the same committed type object, or are both
// transient: equal types committed apart are different types of the file.
bool same_type_object(hid_t a, hid_t b);
// The attributes of an object: how many, the order to walk them in
// (creation order when the object keeps it, else name order), and the one
// at an index of that order.
int attribute_count(hid_t object, hsize_t *count);
int attribute_order(hid_t object, hsize_t count, H5_index_t *order);
int open_attribute_at(hid_t object, H5_index_t order, hsize_t index, Hid *attribute);
int attribute_name(hid_t attribute, std::string *name);
// Visits the object's attributes in creation order (name order when the
// object does not keep it), each open; the first status other than TL_OK
// ends the walk and is returned.
int for_each_attribute(hid_t object,
                       const std::function<int(hid_t attribute, const char *name)> &visit);
// Visits the links of a group in the given order.
int for_each_link(hid_t group, H5_index_t order,
                  const std::function<int(const char *name, const H5L_info_t &info)> &visit);
// Whether an attribute of that name exists on the object.
int attribute_exists(hid_t object, const char *name, bool *exists);
// Whether a dataset is a dimension scale.
int is_dimension_scale(hid_t dataset, bool *scale);
// The "NAME" of a dimension scale, empty when it has none that is one string.
int scale_name(hid_t dataset, std::string *name);

}  // namespace telvar::hdf
