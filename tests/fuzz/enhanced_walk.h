// The walk of an open enhanced dataset shared by the enhanced fuzz targets:
// every group, every inquiry of dimensions, types, variables and
// attributes, every attribute's values, and every variable read whole, by
// boxes at both ends, strided, one value at the last element and one past
// it.  Values that hold strings or variable-length data are released
// through the types' own descriptions, so a leak is the library's.
// Anything that should hold for every file the library accepted traps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "telvar.h"

namespace telvar::fuzz {

// Values read from one variable or attribute, and from one input.
inline constexpr std::size_t kEnhancedMaxValues = 4096;
// 4 MiB, shared by all groups, variables and attributes of one walk. It counts the values' own
// size in memory, not the strings or variable-length data they point to.
inline constexpr std::size_t kEnhancedMaxBytesPerInput = std::size_t{1} << 22;

// A trap stops the process at once, so the fuzzer records the input as a crash; unlike assert, it
// does not depend on NDEBUG.
[[noreturn]] inline void fault() { __builtin_trap(); }

// What the walk needs to know of a type: its size in memory, its class and
// what its values point to.
struct TypeShape {
  // Also the distance from one value to the next in a buffer of them.
  std::size_t size = 0;
  int type_class = 0;  // 0 for atomic types
  int base = 0;        // enumerations, variable-length types
};

// Fills shape for an atomic type (up to TL_STRING) or a user-defined type (above it). A false
// return covers unknown types and types of size 0, and callers must not use the shape then.
inline bool shape_of(int id, int xtype, TypeShape *shape) {
  *shape = {};
  if (xtype <= 0) return false;
  if (xtype <= TL_STRING)
    return tl_inq_type(id, xtype, nullptr, &shape->size) == TL_OK && shape->size > 0;
  std::size_t nfields = 0;
  if (tl_inq_user_type(id, xtype, nullptr, &shape->size, &shape->base, &nfields,
                       &shape->type_class) != TL_OK)
    return false;
  return shape->size > 0;
}

// Whether values of xtype hold pointers (strings, variable-length data) at
// any depth; depth-limited, as types cannot nest without bound.
inline bool holds_pointers(int id, int xtype, int depth = 0) {
  // Past the limit the answer is yes, so that release_values does not skip a field as free of
  // pointers without having looked at it.
  if (depth > 16) return true;
  if (xtype == TL_STRING) return true;
  TypeShape shape;
  if (xtype <= TL_STRING || !shape_of(id, xtype, &shape)) return false;
  if (shape.type_class == TL_VLEN) return true;
  if (shape.type_class != TL_COMPOUND) return false;
  std::size_t nfields = 0;
  if (tl_inq_compound_nfields(id, xtype, &nfields) != TL_OK) return false;
  for (std::size_t f = 0; f < nfields; ++f) {
    int field_type = 0;
    // Only the field's element type matters here; whether the field is an array changes how many
    // pointers there are, not whether there are any.
    if (tl_inq_compound_fieldtype(id, xtype, static_cast<int>(f), &field_type) == TL_OK &&
        holds_pointers(id, field_type, depth + 1))
      return true;
  }
  return false;
}

// Releases what count values of xtype at values point to.
inline void release_values(int id, int xtype, void *values, std::size_t count, int depth = 0) {
  // An empty variable-length value arrives here with a count of 0 and perhaps a null pointer, and
  // has nothing to release.
  if (depth > 16 || count == 0 || values == nullptr) return;
  if (xtype == TL_STRING) {
    // Frees the strings, while the array of pointers stays with its owner, such as the byte vector
    // in Values.
    tl_free_string(count, static_cast<char **>(values));
    return;
  }
  TypeShape shape;
  if (xtype <= TL_STRING || !shape_of(id, xtype, &shape)) return;
  auto *bytes = static_cast<unsigned char *>(values);
  if (shape.type_class == TL_VLEN) {
    // The elements must be released before their sequence, because vlen.p is the only way to reach
    // them. memcpy reads the descriptor out of raw bytes without relying on their alignment.
    for (std::size_t i = 0; i < count; ++i) {
      tl_vlen_t vlen;
      std::memcpy(&vlen, bytes + i * sizeof vlen, sizeof vlen);
      release_values(id, shape.base, vlen.p, vlen.len, depth + 1);
      tl_free_vlen(&vlen);
    }
    return;
  }
  if (shape.type_class != TL_COMPOUND) return;
  std::size_t nfields = 0;
  if (tl_inq_compound_nfields(id, xtype, &nfields) != TL_OK) return;
  for (std::size_t f = 0; f < nfields; ++f) {
    const int field = static_cast<int>(f);
    int field_type = 0, ndims = 0;
    std::size_t offset = 0;
    if (tl_inq_compound_field(id, xtype, field, nullptr, &offset, &field_type, &ndims, nullptr) !=
            TL_OK ||
        ndims < 0 || ndims > TL_MAX_VAR_DIMS || !holds_pointers(id, field_type, depth + 1))
      continue;
    // The extra entry keeps the vector non-empty for a scalar field, and the initial 1s give such
    // a field one element.
    std::vector<int> sizes(static_cast<std::size_t>(ndims) + 1, 1);
    if (ndims > 0 && tl_inq_compound_fielddim_sizes(id, xtype, field, sizes.data()) != TL_OK)
      continue;
    // An array field of 2 by 3 counts as 6 elements, all released in one call for each compound
    // value.
    std::size_t elements = 1;
    for (int d = 0; d < ndims; ++d)
      elements *= static_cast<std::size_t>(std::max(sizes[static_cast<std::size_t>(d)], 1));
    // Field data starts at the value's position plus the field's offset: with a size of 24 and an
    // offset of 8, value 2 has it at byte 56.
    for (std::size_t i = 0; i < count; ++i)
      release_values(id, field_type, bytes + i * shape.size + offset, elements, depth + 1);
  }
}

// A buffer of count values of a type, released (deeply) when it goes.
class Values {
 public:
  // The buffer has room for at least one value even when count is 0, so data() is a usable
  // pointer, and it starts out zeroed.
  Values(int id, int xtype, std::size_t size, std::size_t count)
      : id_(id),
        xtype_(xtype),
        count_(count),
        bytes_(size * std::max<std::size_t>(count, 1) + 16, 0) {}
  // A copy would hold the same pointers and release them a second time.
  Values(const Values &) = delete;
  Values &operator=(const Values &) = delete;
  // Pointers are followed only after a read reported success through filled(); after a failed read
  // the bytes are not taken for pointers.
  ~Values() {
    if (filled_) release_values(id_, xtype_, bytes_.data(), count_);
  }
  void *data() { return bytes_.data(); }
  // A read of count_ values succeeded: what they point to is ours now.
  void filled(int status) { filled_ = filled_ || status == TL_OK; }

 private:
  int id_, xtype_;
  std::size_t count_;
  std::vector<unsigned char> bytes_;
  bool filled_ = false;
};

// Visits groups depth first from the root, with one byte budget for the whole walk, so an object
// serves one dataset. Descriptions of what the file holds must be readable, and a failure there
// traps. Reads of values may fail, since damaged data can sit behind a sound header, so their
// status only decides whether there is something to release.
class EnhancedWalk {
 public:
  explicit EnhancedWalk(int id) : root_(id) {}

  void run() { walk_group(root_, 0); }

 private:
  // Compares with what is left instead of adding first, so a huge request cannot overflow the sum.
  // With 4194000 bytes spent, 304 remain: a request for 305 is refused and costs nothing, and a
  // smaller one can still pass later.
  bool spend(std::size_t bytes) {
    if (bytes > kEnhancedMaxBytesPerInput - std::min(spent_, kEnhancedMaxBytesPerInput))
      return false;
    spent_ += bytes;
    return true;
  }

  void walk_group(int grp, int depth) {
    if (depth > 64) fault();  // the library's tree has no cycles
    int ndims = 0, nvars = 0, natts = 0, unlimited = -1;
    if (tl_inq(grp, &ndims, &nvars, &natts, &unlimited) != TL_OK) fault();
    char name[TL_MAX_NAME + 1];
    std::size_t len = 0;
    if (tl_inq_grpname(grp, name) != TL_OK || tl_inq_grpname_len(grp, &len) != TL_OK) fault();
    // One byte more than the reported length, for the terminator.
    std::vector<char> full(len + 1);
    if (tl_inq_grpname_full(grp, nullptr, full.data()) != TL_OK) fault();
    walk_dims(grp, ndims);
    walk_types(grp);
    walk_atts(grp, TL_GLOBAL, natts);
    // The ids are fetched instead of being assumed to run from 0, and their number must agree with
    // tl_inq. The extra entry gives an empty group a valid pointer.
    std::vector<int> varids(static_cast<std::size_t>(nvars) + 1);
    int counted = -1;
    if (tl_inq_varids(grp, &counted, varids.data()) != TL_OK || counted != nvars) fault();
    for (int v = 0; v < nvars; ++v) walk_var(grp, varids[static_cast<std::size_t>(v)]);
    int ngrps = 0;
    // The first call only counts, so that the second has a vector large enough for the ids.
    if (tl_inq_grps(grp, &ngrps, nullptr) != TL_OK || ngrps < 0) fault();
    std::vector<int> children(static_cast<std::size_t>(ngrps) + 1);
    if (tl_inq_grps(grp, &ngrps, children.data()) != TL_OK) fault();
    for (int g = 0; g < ngrps; ++g) {
      const int child = children[static_cast<std::size_t>(g)];
      int parent = -1;
      // Child and parent links must agree before the walk goes down.
      if (tl_inq_grp_parent(child, &parent) != TL_OK || parent != grp) fault();
      walk_group(child, depth + 1);
    }
  }

  void walk_dims(int grp, int ndims) {
    std::vector<int> dimids(static_cast<std::size_t>(ndims) + 1);
    int counted = -1;
    if (tl_inq_dimids(grp, &counted, dimids.data(), 0) != TL_OK || counted != ndims) fault();
    for (int d = 0; d < ndims; ++d) {
      char name[TL_MAX_NAME + 1];
      std::size_t len = 0;
      if (tl_inq_dim(grp, dimids[static_cast<std::size_t>(d)], name, &len) != TL_OK) fault();
      int found = -1;
      // A name can be met twice (a scale named like a phony dimension);
      // the lookup must then find a dimension of that name.
      if (tl_inq_dimid(grp, name, &found) == TL_OK) {
        char again[TL_MAX_NAME + 1];
        if (tl_inq_dimname(grp, found, again) != TL_OK || std::strcmp(again, name) != 0) fault();
      }
    }
    int nunlim = 0;
    // Unlimited dimensions are some of the group's own, so ndims entries are enough and a larger
    // count is a fault.
    std::vector<int> unlimited(static_cast<std::size_t>(ndims) + 1);
    if (tl_inq_unlimdims(grp, &nunlim, unlimited.data()) != TL_OK || nunlim < 0 || nunlim > ndims)
      fault();
  }

  void walk_types(int grp) {
    int ntypes = 0;
    if (tl_inq_typeids(grp, &ntypes, nullptr) != TL_OK || ntypes < 0) fault();
    std::vector<int> types(static_cast<std::size_t>(ntypes) + 1);
    if (tl_inq_typeids(grp, &ntypes, types.data()) != TL_OK) fault();
    for (int t = 0; t < ntypes; ++t) {
      const int xtype = types[static_cast<std::size_t>(t)];
      char name[TL_MAX_NAME + 1];
      std::size_t size = 0, nfields = 0;
      int base = 0, type_class = 0;
      // For a compound type nfields is the number of fields, for an enumeration the number of
      // members; both walks below rely on that.
      if (tl_inq_user_type(grp, xtype, name, &size, &base, &nfields, &type_class) != TL_OK) fault();
      int found = 0;
      // The lookup by name is only exercised: its status and result are not checked. The same goes
      // for the field index and enumeration identifier lookups below.
      tl_inq_typeid(grp, name, &found);
      if (type_class == TL_COMPOUND) walk_compound(grp, xtype, nfields);
      if (type_class == TL_ENUM) walk_enum(grp, xtype, nfields);
    }
  }

  void walk_compound(int grp, int xtype, std::size_t nfields) {
    for (std::size_t f = 0; f < nfields; ++f) {
      char name[TL_MAX_NAME + 1];
      std::size_t offset = 0;
      int field_type = 0, ndims = 0;
      if (tl_inq_compound_field(grp, xtype, static_cast<int>(f), name, &offset, &field_type, &ndims,
                                nullptr) != TL_OK ||
          ndims < 0 || ndims > TL_MAX_VAR_DIMS)
        fault();
      // Scalar fields are asked for their sizes too and must succeed, hence the extra entry.
      // release_values makes this call only for fields with dimensions.
      std::vector<int> sizes(static_cast<std::size_t>(ndims) + 1);
      if (tl_inq_compound_fielddim_sizes(grp, xtype, static_cast<int>(f), sizes.data()) != TL_OK)
        fault();
      int index = -1;
      tl_inq_compound_fieldindex(grp, xtype, name, &index);
    }
  }

  void walk_enum(int grp, int xtype, std::size_t nmembers) {
    for (std::size_t m = 0; m < nmembers; ++m) {
      char name[TL_MAX_NAME + 1];
      // Starts at zero so that a narrower base type, which fills only some of the bytes, leaves
      // the others defined.
      long long value = 0;  // the widest base
      if (tl_inq_enum_member(grp, xtype, static_cast<int>(m), name, &value) != TL_OK) fault();
      char identifier[TL_MAX_NAME + 1];
      tl_inq_enum_ident(grp, xtype, value, identifier);
    }
  }

  void walk_atts(int grp, int varid, int natts) {
    for (int a = 0; a < natts; ++a) {
      char name[TL_MAX_NAME + 1];
      if (tl_inq_attname(grp, varid, a, name) != TL_OK) fault();
      int type = 0, attnum = -1;
      std::size_t len = 0;
      if (tl_inq_att(grp, varid, name, &type, &len) != TL_OK) fault();
      if (tl_inq_attid(grp, varid, name, &attnum) != TL_OK) fault();
      TypeShape shape;
      if (!shape_of(grp, type, &shape)) fault();
      // The length is tested first, so an oversized attribute is skipped without being charged to
      // the budget.
      if (len > kEnhancedMaxValues || !spend(len * shape.size)) continue;
      {
        // The inner scope releases the values before the converted reads begin.
        Values values(grp, type, shape.size, len);
        values.filled(tl_get_att(grp, varid, name, values.data()));
      }
      // Conversions are tried for numbers and characters only, not for strings or user-defined
      // types. A refusal is a valid answer, so the status is ignored.
      if (type != TL_STRING && type <= TL_UINT64) {
        std::vector<double> numbers(len + 1);
        tl_get_att_double(grp, varid, name, numbers.data());
        std::vector<char> text(len + 1);
        tl_get_att_text(grp, varid, name, text.data());
      }
    }
  }

  void walk_var(int grp, int varid) {
    char name[TL_MAX_NAME + 1];
    int type = 0, ndims = 0, natts = 0;
    // The rank is not known until the call returns, so there must be room for the largest one.
    std::vector<int> dimids(TL_MAX_VAR_DIMS);
    if (tl_inq_var(grp, varid, name, &type, &ndims, dimids.data(), &natts) != TL_OK) fault();
    if (ndims < 0 || ndims > TL_MAX_VAR_DIMS) fault();
    int found = -1;
    // A failed lookup is accepted, but one that succeeds must lead to a variable of the same name,
    // though not necessarily to this one.
    if (tl_inq_varid(grp, name, &found) == TL_OK) {
      char again[TL_MAX_NAME + 1];
      if (tl_inq_varname(grp, found, again) != TL_OK || std::strcmp(again, name) != 0) fault();
    }
    std::vector<std::size_t> shape(static_cast<std::size_t>(ndims));
    for (int d = 0; d < ndims; ++d)
      if (tl_inq_dimlen(grp, dimids[static_cast<std::size_t>(d)],
                        &shape[static_cast<std::size_t>(d)]) != TL_OK)
        fault();
    walk_storage(grp, varid, ndims);
    TypeShape type_shape;
    if (!shape_of(grp, type, &type_shape)) fault();
    {
      int no_fill = 0;
      // A fill value can itself hold strings or variable-length data, so it needs the same release
      // as values that were read.
      Values fill(grp, type, type_shape.size, 1);
      fill.filled(tl_inq_var_fill(grp, varid, &no_fill, fill.data()));
    }
    walk_atts(grp, varid, natts);
    read_data(grp, varid, type, type_shape.size, shape);
  }

  // Every inquiry must succeed whatever the variable's storage, type or rank; the settings
  // themselves are not judged. The extra chunk entry serves scalars.
  void walk_storage(int grp, int varid, int ndims) {
    int storage = 0, shuffle = 0, deflate = 0, level = 0, mask = 0, pixels = 0, fletcher = 0,
        endian = 0;
    std::vector<std::size_t> chunks(static_cast<std::size_t>(ndims) + 1);
    if (tl_inq_var_chunking(grp, varid, &storage, chunks.data()) != TL_OK) fault();
    if (tl_inq_var_deflate(grp, varid, &shuffle, &deflate, &level) != TL_OK) fault();
    if (tl_inq_var_szip(grp, varid, &mask, &pixels) != TL_OK) fault();
    if (tl_inq_var_fletcher32(grp, varid, &fletcher) != TL_OK) fault();
    if (tl_inq_var_endian(grp, varid, &endian) != TL_OK) fault();
    std::size_t size = 0, nelems = 0;
    float preemption = 0;
    if (tl_get_var_chunk_cache(grp, varid, &size, &nelems, &preemption) != TL_OK) fault();
  }

  // Whole, a box from the start and one at the far end, strided, the last
  // element and one past it; in the variable's own type, and as doubles
  // for atomic numbers.
  void read_data(int grp, int varid, int type, std::size_t size,
                 const std::vector<std::size_t> &shape) {
    const std::size_t ndims = shape.size();
    std::size_t elements = 1;
    bool small = true;
    for (std::size_t len : shape) {
      // Dividing keeps the product from overflowing. For {100, 50} the second step finds 100 >
      // 4096 / 50 = 81, so the variable is too large to read whole. The test for zero guards the
      // division.
      if (len != 0 && elements > kEnhancedMaxValues / len) small = false;
      elements = small ? elements * len : elements;
    }
    if (small && spend(elements * size)) {
      Values all(grp, type, size, elements);
      all.filled(tl_get_var(grp, varid, all.data()));
    }
    std::vector<std::size_t> start(ndims, 0), count(ndims, 0);
    // Shares out at most 64 values, starting from the fastest dimension. Shape {100, 5, 10} takes
    // 10, leaving 6, then 5, leaving 1, then 1, so count is {1, 5, 10} and boxed is 50. A zero
    // length makes the box empty and must not divide the budget.
    std::size_t budget = 64, boxed = 1;
    for (std::size_t d = ndims; d-- > 0;) {
      count[d] = std::min(shape[d], std::max<std::size_t>(budget, 1));
      if (count[d] > 0) budget /= count[d];
      boxed *= count[d];
    }
    // Charged in one go for all the reads below, so they run together or not at all: two boxes, a
    // strided read no larger than a box, and two single values, with some to spare.
    if (!spend(4 * boxed * size + 2 * size)) return;
    read_box(grp, varid, type, size, start, count, boxed);
    // No count exceeds its length, so the subtraction cannot wrap. For {100, 5, 10} the far box
    // starts at {99, 0, 0}.
    for (std::size_t d = 0; d < ndims; ++d) start[d] = shape[d] - count[d];
    read_box(grp, varid, type, size, start, count, boxed);
    std::fill(start.begin(), start.end(), 0);
    std::vector<std::ptrdiff_t> stride(ndims, 2);
    std::vector<std::size_t> strided(ndims);
    std::size_t nstrided = 1;
    for (std::size_t d = 0; d < ndims; ++d) {
      // Rounding up keeps the last index inside the box: a count of 5 gives 3 values at 0, 2 and
      // 4, and a count of 10 gives 5, ending at 8.
      strided[d] = (count[d] + 1) / 2;
      nstrided *= strided[d];
    }
    {
      Values values(grp, type, size, nstrided);
      values.filled(
          tl_get_vars(grp, varid, start.data(), strided.data(), stride.data(), values.data()));
    }
    // A dimension of length 0 has no last index. It gets 0 here to avoid wrapping, and the read is
    // then skipped as empty.
    for (std::size_t d = 0; d < ndims; ++d) start[d] = shape[d] > 0 ? shape[d] - 1 : 0;
    std::vector<std::size_t> one(ndims, 1);
    bool empty = false;
    for (std::size_t len : shape) empty = empty || len == 0;
    if (!empty) read_box(grp, varid, type, size, start, one, 1);
    // Steps past the end of the first dimension only, which a scalar does not have. The status is
    // not checked, but if the read succeeds its value is still released.
    if (ndims > 0) {
      ++start[0];
      Values past(grp, type, size, 1);
      past.filled(tl_get_vara(grp, varid, start.data(), one.data(), past.data()));
    }
  }

  void read_box(int grp, int varid, int type, std::size_t size,
                const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
                std::size_t n) {
    {
      // The values are released before the second read, which repeats the box with conversion to
      // double.
      Values values(grp, type, size, n);
      values.filled(tl_get_vara(grp, varid, start.data(), count.data(), values.data()));
    }
    // Only atomic numbers go on to the read as doubles; characters, strings and user-defined types
    // stop here.
    if (type > TL_STRING || type == TL_STRING || type == TL_CHAR) return;
    std::vector<double> numbers(n + 1);
    tl_get_vara_double(grp, varid, start.data(), count.data(), numbers.data());
  }

  int root_;
  std::size_t spent_ = 0;
};

}  // namespace telvar::fuzz
