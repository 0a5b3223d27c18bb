// The enhanced engine's one door to HDF5.
//
// Every HDF5 call of the engine goes through here (a test fails when a file
// outside the door calls HDF5): one thin wrapper per call the engine uses,
// grouped by HDF5 module (hdf::h5f files, h5g groups, h5l links, h5o
// objects, h5d datasets, h5s dataspaces, h5t types, h5a attributes, h5p
// property lists, h5ds dimension scales, h5r references), so that a
// negative HDF5 result becomes a status in one place.  A wrapper that makes
// an identifier hands it to an owner (`Hid`), which closes it exactly once;
// a wrapper that acts returns TL_OK or TL_ERR_HDF (hdf::report_as gives
// another status where the engine reports one); a wrapper that asks returns
// the answer, empty when HDF5 fails.  The engine uses HDF5's explicitly
// versioned names (H5Dcreate2, H5Oget_info_by_name2 ...), never the
// unsuffixed ones whose meaning depends on the API-default macros.
//
// The library lifetime lives here too: HDF5 is started on the first create
// or open (error printing silenced, the version checked, the engine's own
// string types made) and kept running after the last close (release).  HDF5's own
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
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
      (void)close();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Hid() { (void)close(); }

  hid_t get() const noexcept { return id_; }
  explicit operator bool() const noexcept { return id_ > 0; }
  // Gives the identifier up without closing it.
  hid_t release() noexcept { return std::exchange(id_, 0); }
  // Closes the identifier; it is forgotten whatever the outcome.
  // TL_ERR_HDF when HDF5 refused the close.
  [[nodiscard]] int close() noexcept;

 private:
  hid_t id_ = 0;
};

// on_failure where status is not TL_OK: the engine's own status for a
// failed HDF5 call (TL_ERR_ATT_META for an attribute's write ...).
[[nodiscard]] inline int report_as(int on_failure, int status) {
  return status == TL_OK ? TL_OK : on_failure;
}

namespace detail {

// Notes what HDF5 says of the call that just failed: its innermost message
// and the system error number it reports (libsrc/common/failure_cause.h).
void note_failure() noexcept;

// TL_OK for a non-negative HDF5 result, else TL_ERR_HDF.
template <class Result>
[[nodiscard]] inline int check(Result result) {
  if (result >= 0) return TL_OK;
  note_failure();
  return TL_ERR_HDF;
}

// Takes ownership of a new identifier; a failed call (negative) stores
// nothing and gives TL_ERR_HDF.
[[nodiscard]] inline int own(hid_t id, Hid *out) {
  if (id < 0) {
    note_failure();
    return TL_ERR_HDF;
  }
  *out = Hid(id);
  return TL_OK;
}

// The answer of a query, empty for HDF5's failure value.
template <class T, class Result>
[[nodiscard]] inline std::optional<T> answer(Result result, Result failure) {
  if (result == failure) {
    note_failure();
    return std::nullopt;
  }
  return static_cast<T>(result);
}
template <class T, class Result>
[[nodiscard]] inline std::optional<T> non_negative(Result result) {
  if (result < 0) {
    note_failure();
    return std::nullopt;
  }
  return static_cast<T>(result);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The library (H5, H5E, H5I)
// ---------------------------------------------------------------------------

// Starts HDF5 if needed: version 1.8.4 or newer (TL_ERR_HDF otherwise),
// automatic error printing off, the engine's types made.  *started_now
// (when given) tells whether this call started it.  The engine starts
// HDF5 through tl4_start_hdf5 (tl4filter.h), which adds its filters.
[[nodiscard]] int start(bool *started_now = nullptr);
// What the engine does when nothing of it is open: HDF5 keeps running
// (no other user of it in the process can be seen, and stopping it would
// take their ids), and its free lists are emptied.  TL_ERR_HDF when HDF5
// refuses.
[[nodiscard]] int release();
// Turns HDF5's automatic error printing off for the calling thread, which
// HDF5 keeps per thread: every entry into the engine calls it (a no-op
// once done, and before HDF5 is started).
void silence_this_thread() noexcept;
// Closes an HDF5 file id: flushes first, then closes at most once.  A
// failing close is remembered so HDF5 is never torn down over it.
[[nodiscard]] int close_file(Hid &file);
// Whether some file close failed in this process.
bool has_failed_file_close();
// For tests: a function given every file access list the engine makes, last
// (the I/O fault tests set a file driver of their own); null for none.  Its
// failure fails the create or open.
using FileAccessHook = int (*)(hid_t fapl);
void set_file_access_hook(FileAccessHook hook);
[[nodiscard]] int apply_file_access_hook(hid_t fapl);

// ---------------------------------------------------------------------------
// Types of the atomic codes
// ---------------------------------------------------------------------------

// The HDF5 memory type of an atomic code (TL_BYTE .. TL_STRING): the native
// numeric types, a one-byte null-terminated string for TL_CHAR and a
// variable-length string for TL_STRING.  Owned by this unit; 0 for other
// codes.  With is_long, TL_INT is the native long.
hid_t memory_type(int code, bool is_long = false);
// The HDF5 file type of an atomic code for a byte order (0 native, 1 little,
// 2 big endian); 0 for other codes.
hid_t file_type(int code, int endianness);
// The atomic code equal to an HDF5 native type (integer, float or string
// class), or TL_NOTYPE when none is.
[[nodiscard]] int atomic_code_of(hid_t native_type);
// False for a file type read as a numeric code whose bits do not lie inside
// its own bytes (precision and offset, or a float's sign, exponent and
// mantissa, past its size): HDF5 decodes such damaged types and its
// conversions then write past their buffers.  True for every other type.
bool numeric_bits_inside(hid_t type, int code);
// The numeric atomic code whose standard file layout (either byte order)
// the type is, or TL_NOTYPE: the form nearly every number in a file has.
[[nodiscard]] int standard_numeric_code(hid_t type);
// False for a compound type of the file whose members do not lie inside its
// own size (a damaged offset or size): HDF5's conversions of such a type
// read and write past each value.  True for every other type.
bool members_inside(hid_t type);
// Why values of an HDF5 type of a file have no form in the data model: a
// reference, a time, bitfield or array type, a number of a size no atomic
// type has (long double), or a compound, enumeration or variable-length
// type holding one or with a member name longer than TL_MAX_NAME bytes.
// Empty when they have one.
std::string inexpressible(hid_t type);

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

// One filter of a dataset's pipeline as HDF5 stores it: its id (H5Z_FILTER_*
// or a registered id), flags (H5Z_FLAG_OPTIONAL or mandatory) and client
// parameters.
struct Filter {
  unsigned id = 0;
  unsigned flags = 0;
  std::vector<unsigned> params;
  bool operator==(const Filter &) const = default;
};

// ---------------------------------------------------------------------------
// H5F: files
// ---------------------------------------------------------------------------
namespace h5f {

[[nodiscard]] inline int create(const char *path, unsigned flags, hid_t fcpl, hid_t fapl,
                                Hid *file) {
  return detail::own(H5Fcreate(path, flags, fcpl, fapl), file);
}
[[nodiscard]] inline int open(const char *path, unsigned flags, hid_t fapl, Hid *file) {
  return detail::own(H5Fopen(path, flags, fapl), file);
}
[[nodiscard]] inline int flush(hid_t file, H5F_scope_t scope) {
  return detail::check(H5Fflush(file, scope));
}

}  // namespace h5f

// ---------------------------------------------------------------------------
// H5G: groups
// ---------------------------------------------------------------------------
namespace h5g {

[[nodiscard]] inline int open(hid_t location, const char *name, Hid *group) {
  return detail::own(H5Gopen2(location, name, H5P_DEFAULT), group);
}
[[nodiscard]] inline int create(hid_t location, const char *name, hid_t gcpl, Hid *group) {
  return detail::own(H5Gcreate2(location, name, H5P_DEFAULT, gcpl, H5P_DEFAULT), group);
}
[[nodiscard]] inline int get_create_plist(hid_t group, Hid *gcpl) {
  return detail::own(H5Gget_create_plist(group), gcpl);
}
[[nodiscard]] inline int count_links(hid_t group, hsize_t *count) {
  H5G_info_t info;
  TL_TRY(detail::check(H5Gget_info(group, &info)));
  *count = info.nlinks;
  return TL_OK;
}

}  // namespace h5g

// ---------------------------------------------------------------------------
// H5L: links
// ---------------------------------------------------------------------------
namespace h5l {

// Renames a link of a group within the group.
[[nodiscard]] inline int move(hid_t group, const char *from, const char *to) {
  return detail::check(H5Lmove(group, from, group, to, H5P_DEFAULT, H5P_DEFAULT));
}
[[nodiscard]] inline int remove(hid_t group, const char *name) {
  return detail::check(H5Ldelete(group, name, H5P_DEFAULT));
}
// Visits the links of a group in the given order; the first status other
// than TL_OK ends the walk and is returned.
[[nodiscard]] int for_each(
    hid_t group, H5_index_t order,
    const std::function<int(const char *name, const H5L_info_t &info)> &visit);

}  // namespace h5l

// ---------------------------------------------------------------------------
// H5O: objects
// ---------------------------------------------------------------------------
namespace h5o {

[[nodiscard]] inline int get_info_by_name(hid_t location, const char *name, unsigned fields,
                                          H5O_info_t *info) {
  return detail::check(H5Oget_info_by_name2(location, name, info, fields, H5P_DEFAULT));
}
[[nodiscard]] int object_id(hid_t object, ObjectId *id);
// The object at that address of the location's file, and its kind.
// Opening by address skips the walk along the path that an open by name
// takes.
[[nodiscard]] inline int open_at(hid_t location, haddr_t address, Hid *object, H5I_type_t *kind) {
  TL_TRY(detail::own(H5Oopen_by_addr(location, address), object));
  *kind = H5Iget_type(object->get());
  return TL_OK;
}
// The same for an object that must be a dataset.
[[nodiscard]] int open_dataset_at(hid_t location, haddr_t address, Hid *dataset);
// Whether two types are the same committed object, or both uncommitted.
bool same_type_object(hid_t a, hid_t b);

}  // namespace h5o

// ---------------------------------------------------------------------------
// H5D: datasets
// ---------------------------------------------------------------------------
namespace h5d {

[[nodiscard]] inline int create(hid_t location, const char *name, hid_t type, hid_t space,
                                hid_t dcpl, hid_t dapl, Hid *dataset) {
  return detail::own(H5Dcreate2(location, name, type, space, H5P_DEFAULT, dcpl, dapl), dataset);
}
[[nodiscard]] inline int open(hid_t location, const char *name, hid_t dapl, Hid *dataset) {
  return detail::own(H5Dopen2(location, name, dapl), dataset);
}
[[nodiscard]] inline int get_space(hid_t dataset, Hid *space) {
  return detail::own(H5Dget_space(dataset), space);
}
[[nodiscard]] inline int get_type(hid_t dataset, Hid *type) {
  return detail::own(H5Dget_type(dataset), type);
}
[[nodiscard]] inline int get_create_plist(hid_t dataset, Hid *dcpl) {
  return detail::own(H5Dget_create_plist(dataset), dcpl);
}
[[nodiscard]] inline int read(hid_t dataset, hid_t memory_type, hid_t memory_space,
                              hid_t file_space, hid_t dxpl, void *values) {
  return detail::check(H5Dread(dataset, memory_type, memory_space, file_space, dxpl, values));
}
[[nodiscard]] inline int write(hid_t dataset, hid_t memory_type, hid_t memory_space,
                               hid_t file_space, hid_t dxpl, const void *values) {
  return detail::check(H5Dwrite(dataset, memory_type, memory_space, file_space, dxpl, values));
}
[[nodiscard]] inline int set_extent(hid_t dataset, const hsize_t *extents) {
  return detail::check(H5Dset_extent(dataset, extents));
}
// The bytes HDF5 has allocated for the dataset's data (0 both for none and
// for HDF5's failure: either way no bytes).
[[nodiscard]] inline std::uint64_t get_storage_size(hid_t dataset) {
  return H5Dget_storage_size(dataset);
}
[[nodiscard]] inline int vlen_reclaim(hid_t type, hid_t space, void *values) {
  return detail::check(H5Dvlen_reclaim(type, space, H5P_DEFAULT, values));
}
[[nodiscard]] inline int get_chunk_info_by_coord(hid_t dataset, const hsize_t *offset,
                                                 unsigned *filters, haddr_t *address,
                                                 hsize_t *bytes) {
  return detail::check(H5Dget_chunk_info_by_coord(dataset, offset, filters, address, bytes));
}

}  // namespace h5d

// ---------------------------------------------------------------------------
// H5S: dataspaces
// ---------------------------------------------------------------------------
namespace h5s {

[[nodiscard]] inline int create(H5S_class_t kind, Hid *space) {
  return detail::own(H5Screate(kind), space);
}
[[nodiscard]] inline int create_simple(int rank, const hsize_t *extents, const hsize_t *maxima,
                                       Hid *space) {
  return detail::own(H5Screate_simple(rank, extents, maxima), space);
}
[[nodiscard]] inline std::optional<int> get_simple_extent_ndims(hid_t space) {
  return detail::non_negative<int>(H5Sget_simple_extent_ndims(space));
}
[[nodiscard]] inline std::optional<hssize_t> get_simple_extent_npoints(hid_t space) {
  return detail::non_negative<hssize_t>(H5Sget_simple_extent_npoints(space));
}
[[nodiscard]] inline std::optional<H5S_class_t> get_simple_extent_type(hid_t space) {
  return detail::answer<H5S_class_t>(H5Sget_simple_extent_type(space), H5S_NO_CLASS);
}
[[nodiscard]] inline int get_simple_extent_dims(hid_t space, hsize_t *extents, hsize_t *maxima) {
  return detail::check(H5Sget_simple_extent_dims(space, extents, maxima));
}
[[nodiscard]] inline int set_extent_simple(hid_t space, int rank, const hsize_t *extents,
                                           const hsize_t *maxima) {
  return detail::check(H5Sset_extent_simple(space, rank, extents, maxima));
}
[[nodiscard]] inline std::optional<bool> extent_equal(hid_t a, hid_t b) {
  const htri_t equal = H5Sextent_equal(a, b);
  if (equal < 0) return std::nullopt;
  return equal > 0;
}
[[nodiscard]] inline int select_all(hid_t space) { return detail::check(H5Sselect_all(space)); }
[[nodiscard]] inline int select_none(hid_t space) { return detail::check(H5Sselect_none(space)); }
[[nodiscard]] inline int select_hyperslab(hid_t space, const hsize_t *start, const hsize_t *stride,
                                          const hsize_t *count) {
  return detail::check(H5Sselect_hyperslab(space, H5S_SELECT_SET, start, stride, count, nullptr));
}

}  // namespace h5s

// ---------------------------------------------------------------------------
// H5T: types
// ---------------------------------------------------------------------------
namespace h5t {

// HDF5's predefined types that the engine names.
inline hid_t c_string() { return H5T_C_S1; }
inline hid_t object_reference() { return H5T_STD_REF_OBJ; }

[[nodiscard]] inline int copy(hid_t type, Hid *out) { return detail::own(H5Tcopy(type), out); }
[[nodiscard]] inline int create(H5T_class_t type_class, std::size_t size, Hid *out) {
  return detail::own(H5Tcreate(type_class, size), out);
}
[[nodiscard]] inline int array_create(hid_t base, unsigned rank, const hsize_t *sizes, Hid *out) {
  return detail::own(H5Tarray_create2(base, rank, sizes), out);
}
[[nodiscard]] inline int vlen_create(hid_t base, Hid *out) {
  return detail::own(H5Tvlen_create(base), out);
}
[[nodiscard]] inline int enum_create(hid_t base, Hid *out) {
  return detail::own(H5Tenum_create(base), out);
}
[[nodiscard]] inline int enum_insert(hid_t type, const char *name, const void *value) {
  return detail::check(H5Tenum_insert(type, name, value));
}
[[nodiscard]] inline int insert(hid_t type, const char *name, std::size_t offset, hid_t member) {
  return detail::check(H5Tinsert(type, name, offset, member));
}
[[nodiscard]] inline int set_size(hid_t type, std::size_t size) {
  return detail::check(H5Tset_size(type, size));
}
[[nodiscard]] inline int set_strpad(hid_t type, H5T_str_t pad) {
  return detail::check(H5Tset_strpad(type, pad));
}
[[nodiscard]] inline int commit(hid_t location, const char *name, hid_t type) {
  return detail::check(H5Tcommit2(location, name, type, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
}
[[nodiscard]] inline int open(hid_t location, const char *name, Hid *type) {
  return detail::own(H5Topen2(location, name, H5P_DEFAULT), type);
}
[[nodiscard]] inline int get_native_type(hid_t type, Hid *native) {
  return detail::own(H5Tget_native_type(type, H5T_DIR_DEFAULT), native);
}
[[nodiscard]] inline int get_super(hid_t type, Hid *base) {
  return detail::own(H5Tget_super(type), base);
}
[[nodiscard]] inline int get_member_type(hid_t type, unsigned index, Hid *member) {
  return detail::own(H5Tget_member_type(type, index), member);
}
// A member's name; TL_ERR_BAD_NAME when it has none or it is longer than
// TL_MAX_NAME bytes.
[[nodiscard]] int get_member_name(hid_t type, unsigned index, std::string *name);
[[nodiscard]] inline int get_member_value(hid_t type, unsigned index, void *value) {
  return detail::check(H5Tget_member_value(type, index, value));
}

[[nodiscard]] inline std::optional<std::size_t> get_size(hid_t type) {
  return detail::answer<std::size_t>(H5Tget_size(type), std::size_t{0});
}
[[nodiscard]] inline std::optional<H5T_class_t> get_class(hid_t type) {
  return detail::answer<H5T_class_t>(H5Tget_class(type), H5T_NO_CLASS);
}
// The significant bits of a number (HDF5 answers 0 for a failure).
[[nodiscard]] inline std::optional<std::size_t> get_precision(hid_t type) {
  return detail::answer<std::size_t>(H5Tget_precision(type), std::size_t{0});
}
[[nodiscard]] inline std::optional<H5T_order_t> get_order(hid_t type) {
  return detail::answer<H5T_order_t>(H5Tget_order(type), H5T_ORDER_ERROR);
}
[[nodiscard]] inline std::optional<int> get_nmembers(hid_t type) {
  return detail::non_negative<int>(H5Tget_nmembers(type));
}
// The offset of a member (HDF5 answers 0 for a failure as for the first).
[[nodiscard]] inline std::size_t get_member_offset(hid_t type, unsigned index) {
  return H5Tget_member_offset(type, index);
}
[[nodiscard]] inline std::optional<int> get_array_ndims(hid_t type) {
  return detail::non_negative<int>(H5Tget_array_ndims(type));
}
[[nodiscard]] inline std::optional<int> get_array_dims(hid_t type, hsize_t *sizes) {
  return detail::non_negative<int>(H5Tget_array_dims2(type, sizes));
}
[[nodiscard]] inline std::optional<H5T_str_t> get_strpad(hid_t type) {
  return detail::answer<H5T_str_t>(H5Tget_strpad(type), H5T_STR_ERROR);
}
[[nodiscard]] inline std::optional<bool> is_variable_str(hid_t type) {
  const htri_t variable = H5Tis_variable_str(type);
  if (variable < 0) return std::nullopt;
  return variable > 0;
}
[[nodiscard]] inline std::optional<bool> equal(hid_t a, hid_t b) {
  const htri_t same = H5Tequal(a, b);
  if (same < 0) return std::nullopt;
  return same > 0;
}
[[nodiscard]] inline std::optional<bool> committed(hid_t type) {
  const htri_t is = H5Tcommitted(type);
  if (is < 0) return std::nullopt;
  return is > 0;
}

}  // namespace h5t

// ---------------------------------------------------------------------------
// H5A: attributes
// ---------------------------------------------------------------------------
namespace h5a {

[[nodiscard]] inline int open(hid_t object, const char *name, Hid *attribute) {
  return detail::own(H5Aopen(object, name, H5P_DEFAULT), attribute);
}
[[nodiscard]] inline int create(hid_t object, const char *name, hid_t type, hid_t space,
                                Hid *attribute) {
  return detail::own(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), attribute);
}
[[nodiscard]] inline int read(hid_t attribute, hid_t memory_type, void *values) {
  return detail::check(H5Aread(attribute, memory_type, values));
}
[[nodiscard]] inline int write(hid_t attribute, hid_t memory_type, const void *values) {
  return detail::check(H5Awrite(attribute, memory_type, values));
}
[[nodiscard]] inline int remove(hid_t object, const char *name) {
  return detail::check(H5Adelete(object, name));
}
[[nodiscard]] inline int rename(hid_t object, const char *from, const char *to) {
  return detail::check(H5Arename(object, from, to));
}
[[nodiscard]] inline int get_type(hid_t attribute, Hid *type) {
  return detail::own(H5Aget_type(attribute), type);
}
[[nodiscard]] inline int get_space(hid_t attribute, Hid *space) {
  return detail::own(H5Aget_space(attribute), space);
}
// Whether an attribute of that name exists on the object.
[[nodiscard]] int exists(hid_t object, const char *name, bool *found);
// Visits the object's attributes in creation order (name order when the
// object does not keep it), each open; the first status other than TL_OK
// ends the walk and is returned.
[[nodiscard]] int for_each(hid_t object,
                           const std::function<int(hid_t attribute, const char *name)> &visit);
// The names of the object's attributes, in the order for_each visits
// them; none is opened.
[[nodiscard]] int names(hid_t object, std::vector<std::string> *names);

}  // namespace h5a

// ---------------------------------------------------------------------------
// H5P: property lists.  The lists themselves are built in tl4plist.cpp.
// ---------------------------------------------------------------------------
namespace h5p {

[[nodiscard]] inline int create(hid_t list_class, Hid *list) {
  return detail::own(H5Pcreate(list_class), list);
}
// Creation order tracked and indexed for links (of a group or file) and
// attributes.
[[nodiscard]] int set_creation_order(hid_t plist, bool links);
[[nodiscard]] inline int get_link_creation_order(hid_t gcpl, unsigned *flags) {
  return detail::check(H5Pget_link_creation_order(gcpl, flags));
}
[[nodiscard]] inline int set_attr_phase_change(hid_t ocpl, unsigned max_compact,
                                               unsigned min_dense) {
  return detail::check(H5Pset_attr_phase_change(ocpl, max_compact, min_dense));
}

// File access
[[nodiscard]] inline int set_fclose_degree(hid_t fapl, H5F_close_degree_t degree) {
  return detail::check(H5Pset_fclose_degree(fapl, degree));
}
[[nodiscard]] inline int set_cache(hid_t fapl, std::size_t slots, std::size_t bytes,
                                   double preemption) {
  return detail::check(H5Pset_cache(fapl, 0, slots, bytes, preemption));
}
[[nodiscard]] inline int set_file_locking(hid_t fapl, bool use, bool ignore_when_disabled) {
  return detail::check(H5Pset_file_locking(fapl, use, ignore_when_disabled));
}
// Bounds the file's metadata cache to at most max_bytes (HDF5 grows it
// up to 32 MiB when its hit rate falls, and each cached object header
// holds several times its size in decoded form).
[[nodiscard]] int set_metadata_cache_bound(hid_t fapl, std::size_t max_bytes);
[[nodiscard]] inline int set_libver_bounds(hid_t fapl, H5F_libver_t low, H5F_libver_t high) {
  return detail::check(H5Pset_libver_bounds(fapl, low, high));
}

// Dataset creation
[[nodiscard]] inline int set_layout(hid_t dcpl, H5D_layout_t layout) {
  return detail::check(H5Pset_layout(dcpl, layout));
}
[[nodiscard]] inline std::optional<H5D_layout_t> get_layout(hid_t dcpl) {
  return detail::non_negative<H5D_layout_t>(H5Pget_layout(dcpl));
}
[[nodiscard]] inline int set_chunk(hid_t dcpl, int rank, const hsize_t *chunks) {
  return detail::check(H5Pset_chunk(dcpl, rank, chunks));
}
[[nodiscard]] inline int get_chunk(hid_t dcpl, int rank, hsize_t *chunks) {
  return detail::check(H5Pget_chunk(dcpl, rank, chunks));
}
[[nodiscard]] inline int set_fill_value(hid_t dcpl, hid_t type, const void *value) {
  return detail::check(H5Pset_fill_value(dcpl, type, value));
}
[[nodiscard]] inline int fill_value_defined(hid_t dcpl, H5D_fill_value_t *defined) {
  return detail::check(H5Pfill_value_defined(dcpl, defined));
}
[[nodiscard]] inline int get_fill_value(hid_t dcpl, hid_t type, void *value) {
  return detail::check(H5Pget_fill_value(dcpl, type, value));
}
// Appends a filter to the pipeline.
[[nodiscard]] inline int set_filter(hid_t dcpl, const Filter &filter) {
  return detail::check(H5Pset_filter(dcpl, static_cast<H5Z_filter_t>(filter.id), filter.flags,
                                     filter.params.size(), filter.params.data()));
}
[[nodiscard]] inline std::optional<int> get_nfilters(hid_t dcpl) {
  return detail::non_negative<int>(H5Pget_nfilters(dcpl));
}
// The filter at a place of the pipeline, with all its parameters.
[[nodiscard]] int get_filter(hid_t dcpl, unsigned index, Filter *filter);
// The id alone of the filter at a place of the pipeline.
[[nodiscard]] inline int get_filter_id(hid_t dcpl, unsigned index, unsigned *id) {
  unsigned flags = 0, config = 0;
  std::size_t count = 0;
  const H5Z_filter_t filter =
      H5Pget_filter2(dcpl, index, &flags, &count, nullptr, 0, nullptr, &config);
  if (filter < 0) return TL_ERR_HDF;
  *id = static_cast<unsigned>(filter);
  return TL_OK;
}

// Dataset access and transfer
[[nodiscard]] inline int set_chunk_cache(hid_t dapl, std::size_t slots, std::size_t bytes,
                                         double preemption) {
  return detail::check(H5Pset_chunk_cache(dapl, slots, bytes, preemption));
}
// Values of variable length that reads make are allocated with malloc.
[[nodiscard]] int set_malloc_for_vlen(hid_t dxpl);

#if TELVAR_PARALLEL
// Parallel access (the parallel flavour): MPI-IO over the communicator,
// metadata written collectively, and the transfer mode of data calls.
[[nodiscard]] inline int set_fapl_mpio(hid_t fapl, MPI_Comm comm, MPI_Info info) {
  return detail::check(H5Pset_fapl_mpio(fapl, comm, info));
}
[[nodiscard]] inline int set_coll_metadata_write(hid_t fapl, bool collective) {
  return detail::check(H5Pset_coll_metadata_write(fapl, collective));
}
[[nodiscard]] inline int set_dxpl_mpio(hid_t dxpl, bool collective) {
  return detail::check(
      H5Pset_dxpl_mpio(dxpl, collective ? H5FD_MPIO_COLLECTIVE : H5FD_MPIO_INDEPENDENT));
}
#endif

}  // namespace h5p

// ---------------------------------------------------------------------------
// H5Z, H5PL: filters and the plugins that bring them
// ---------------------------------------------------------------------------
namespace h5z {

// Registers a filter class, in place of one HDF5 has under the same id.
[[nodiscard]] inline int register_filter(const H5Z_class2_t &filter) {
  return detail::check(H5Zregister(&filter));
}
// Whether HDF5 has the filter: registered, or found among its plugins
// (which this loads); empty when HDF5 fails.
[[nodiscard]] inline std::optional<bool> filter_avail(unsigned id) {
  const htri_t found = H5Zfilter_avail(static_cast<H5Z_filter_t>(id));
  if (found < 0) return std::nullopt;
  return found > 0;
}
// Whether an available filter encodes and decodes.
struct Abilities {
  bool encodes = false;
  bool decodes = false;
};
[[nodiscard]] inline int get_filter_info(unsigned id, Abilities *abilities) {
  unsigned config = 0;
  TL_TRY(detail::check(H5Zget_filter_info(static_cast<H5Z_filter_t>(id), &config)));
  abilities->encodes = (config & H5Z_FILTER_CONFIG_ENCODE_ENABLED) != 0;
  abilities->decodes = (config & H5Z_FILTER_CONFIG_DECODE_ENABLED) != 0;
  return TL_OK;
}

}  // namespace h5z

namespace h5pl {

// The folders HDF5 looks for plugins in, in its order, joined by ':'
// (empty when it has none or fails to say).
std::string search_path();
// The path of the HDF5 library this process runs (empty when unknown).
std::string library_path();

}  // namespace h5pl

// ---------------------------------------------------------------------------
// H5DS: dimension scales
// ---------------------------------------------------------------------------
namespace h5ds {

[[nodiscard]] inline int set_scale(hid_t dataset, const char *name) {
  return detail::check(H5DSset_scale(dataset, name));
}
[[nodiscard]] inline int attach_scale(hid_t dataset, hid_t scale, unsigned axis) {
  return detail::check(H5DSattach_scale(dataset, scale, axis));
}
[[nodiscard]] inline int detach_scale(hid_t dataset, hid_t scale, unsigned axis) {
  return detail::check(H5DSdetach_scale(dataset, scale, axis));
}
// Whether a dataset is a dimension scale.
[[nodiscard]] int is_scale(hid_t dataset, bool *scale);
// The "NAME" of a dimension scale, empty when it has none that is one string.
[[nodiscard]] int get_scale_name(hid_t dataset, std::string *name);

}  // namespace h5ds

// ---------------------------------------------------------------------------
// H5R: references
// ---------------------------------------------------------------------------
namespace h5r {

[[nodiscard]] inline int create_object_reference(hid_t object, hobj_ref_t *ref) {
  return detail::check(H5Rcreate(ref, object, ".", H5R_OBJECT, -1));
}
// The reference of the object at a name in a group, without opening it.
[[nodiscard]] inline int create_object_reference(hid_t group, const char *name, hobj_ref_t *ref) {
  return detail::check(H5Rcreate(ref, group, name, H5R_OBJECT, -1));
}

}  // namespace h5r

}  // namespace telvar::hdf
