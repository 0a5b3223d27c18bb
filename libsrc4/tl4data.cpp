// Enhanced data transfer: boxes, single values, whole variables, strided
// and mapped access.
#include "libsrc4/tl4data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libsrc/atomic_types.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4convert.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4meta.h"

namespace telvar {
namespace {

using hdf::check;
using hdf::own;

// A variable ready for a transfer, with the caller's memory type resolved.
struct Access {
  tl4_file *file = nullptr;
  tl4_var *var = nullptr;
  int memory_type = TL_NOTYPE;
  bool is_long = false;
  bool convert = false;
  std::size_t var_size = 0;     // bytes of one value of the variable's type
  std::size_t memory_size = 0;  // bytes of one value in the caller's memory
};

int prepare(const EnhancedGroup &t, int varid, tl4_memory memory, bool write, Access *a) {
  tl4_file &file = t.file;
  tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  const int mem = memory.type == TL_NOTYPE ? var->xtype : memory.type;
  if (mem != var->xtype && (mem == TL_CHAR || var->xtype == TL_CHAR)) return TL_ERR_CHAR;
  if (file.in_define_mode()) {
    if (file.classic_model()) return TL_ERR_IN_DEFINE;
    // The first data access after definitions writes them.
    TL_TRY(tl4_enddef(file));
  }
  if (write && file.read_only) return TL_ERR_READ_ONLY;
  if (!var->created || !var->hdf_datasetid) return TL_ERR_NO_VAR;
  a->file = &file;
  a->var = var;
  a->memory_type = mem;
  a->is_long = memory.is_long && mem == TL_INT;
  a->convert = mem != var->xtype || a->is_long;
  if (a->convert && !tl4_can_convert(mem, var->xtype)) return TL_ERR_BAD_TYPE;
  TL_TRY(tl4_get_type_size(file, var->xtype, false, &a->var_size));
  TL_TRY(tl4_get_type_size(file, mem, a->is_long, &a->memory_size));
  return TL_OK;
}

// The HDF5 memory type of the variable's values.  Characters are read and
// written in the dataset's own one-byte string type, so that no padding
// rule of a string conversion touches them; strings in the dataset's own
// string type, whose character set HDF5 does not convert (other writers
// store UTF-8).
int value_type(const Access &a, Hid *owned, hid_t *type) {
  if (a.var->xtype == TL_CHAR || a.var->xtype == TL_STRING) {
    TL_TRY(own(H5Dget_type(a.var->hdf_datasetid.get()), owned));
    *type = owned->get();
    return TL_OK;
  }
  *type = tl4_memory_type(*a.file, a.var->xtype);
  return *type > 0 ? TL_OK : TL_ERR_BAD_TYPE;
}

// Reads in variable-length values allocate with malloc, which the release
// calls match.
void *malloc_for_hdf5(std::size_t size, void *) noexcept { return std::malloc(size); }
void free_for_hdf5(void *memory, void *) noexcept { std::free(memory); }

int transfer_list(Hid *dxpl) {
  TL_TRY(hdf::create_plist(H5P_DATASET_XFER, dxpl));
  return check(H5Pset_vlen_mem_manager(dxpl->get(), malloc_for_hdf5, nullptr, free_for_hdf5, nullptr));
}

bool product_fits(const std::size_t *count, int ndims, std::size_t *product) {
  std::size_t n = 1;
  for (int d = 0; d < ndims; ++d)
    if (__builtin_mul_overflow(n, count[d], &n)) return false;
  *product = n;
  return true;
}

int buffer_bytes(std::size_t elements, std::size_t size, std::size_t *bytes) {
  return __builtin_mul_overflow(elements, size, bytes) ? TL_ERR_NO_MEM : TL_OK;
}

// File and memory selections of a box: count values from start in the file,
// the box `part` of a memory array shaped `count`.
int select_box(hid_t dataset, int ndims, const std::size_t *start, const std::size_t *count,
               const std::size_t *part, const std::size_t *stride, Hid *file_space, Hid *memory_space) {
  TL_TRY(own(H5Dget_space(dataset), file_space));
  if (ndims == 0) return own(H5Screate(H5S_SCALAR), memory_space);
  std::vector<hsize_t> offset(start, start + ndims), whole(count, count + ndims), box(part, part + ndims);
  std::vector<hsize_t> step(static_cast<std::size_t>(ndims), 1);
  if (stride) step.assign(stride, stride + ndims);
  TL_TRY(check(H5Sselect_hyperslab(file_space->get(), H5S_SELECT_SET, offset.data(), step.data(), box.data(), nullptr)));
  TL_TRY(own(H5Screate_simple(ndims, whole.data(), nullptr), memory_space));
  if (std::equal(whole.begin(), whole.end(), box.begin())) return TL_OK;
  const std::vector<hsize_t> origin(static_cast<std::size_t>(ndims), 0);
  return check(H5Sselect_hyperslab(memory_space->get(), H5S_SELECT_SET, origin.data(), nullptr, box.data(), nullptr));
}

// ---------------------------------------------------------------------------
// Writes
// ---------------------------------------------------------------------------

// Bounds of a write box: fixed dimensions hold it, unlimited ones grow.
int check_write_bounds(const tl4_var &var, const std::size_t *start, const std::size_t *count,
                       std::vector<std::size_t> *grown) {
  *grown = var.extents;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const std::size_t extent = var.extents[axis];
    if (!var.dim[axis]->unlimited) {
      if (start[d] >= extent) return TL_ERR_INDEX_BOUND;
      if (count[d] > extent - start[d]) return TL_ERR_EDGE;
      continue;
    }
    std::size_t end = 0;
    if (__builtin_add_overflow(start[d], count[d], &end) || end >= static_cast<std::size_t>(H5S_UNLIMITED))
      return TL_ERR_EDGE;
    (*grown)[axis] = std::max(extent, end);
  }
  return TL_OK;
}

// Makes the write's new extents the variable's and its dimensions'.
void record_growth(tl4_var &var, const std::vector<std::size_t> &grown) {
  var.written = true;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    tl4_dim &dim = *var.dim[axis];
    if (dim.unlimited && grown[axis] > var.extents[axis]) dim.extended = true;
    if (dim.unlimited) dim.len = std::max(dim.len, grown[axis]);
  }
  var.extents = grown;
}

int write_box(const Access &a, const std::size_t *start, const std::size_t *count, const std::size_t *stride,
              const std::vector<std::size_t> &grown, const void *values) {
  tl4_var &var = *a.var;
  const hid_t dataset = var.hdf_datasetid.get();
  const bool grows = grown != var.extents;
  if (grows) {
    const std::vector<hsize_t> extents(grown.begin(), grown.end());
    TL_TRY(check(H5Dset_extent(dataset, extents.data())));
  }
  Hid owned_type, file_space, memory_space;
  hid_t type = 0;
  int status = value_type(a, &owned_type, &type);
  if (status == TL_OK) status = select_box(dataset, var.ndims, start, count, count, stride, &file_space, &memory_space);
  if (status == TL_OK)
    status = check(H5Dwrite(dataset, type, memory_space.get(), file_space.get(), H5P_DEFAULT, values));
  if (status != TL_OK) {
    // A failed write leaves the variable as long as it was.
    if (grows) {
      const std::vector<hsize_t> extents(var.extents.begin(), var.extents.end());
      H5Dset_extent(dataset, extents.data());
    }
    return status;
  }
  record_growth(var, grown);
  return TL_OK;
}

int put_box(const Access &a, const std::size_t *start, const std::size_t *count, const std::size_t *stride,
            const void *data) {
  tl4_var &var = *a.var;
  std::vector<std::size_t> grown;
  std::vector<std::size_t> span(count, count + var.ndims);
  // A strided box reaches as far as its last element.
  if (stride)
    for (int d = 0; d < var.ndims; ++d)
      if (count[d] > 0) span[static_cast<std::size_t>(d)] = (count[d] - 1) * stride[d] + 1;
  TL_TRY(check_write_bounds(var, start, span.data(), &grown));
  std::size_t elements = 0;
  if (!product_fits(count, var.ndims, &elements)) return TL_ERR_EDGE;
  if (elements == 0) return TL_OK;
  if (!a.convert) return write_box(a, start, count, stride, grown, data);
  std::size_t bytes = 0;
  TL_TRY(buffer_bytes(elements, a.var_size, &bytes));
  std::vector<unsigned char> buffer(bytes);
  std::size_t errors = 0;
  const tl4_conversion how{a.memory_type, var.xtype, a.is_long, false, a.file->classic_model()};
  TL_TRY(tl4_convert_type(data, buffer.data(), elements, how, &errors));
  TL_TRY(write_box(a, start, count, stride, grown, buffer.data()));
  return errors ? TL_ERR_RANGE : TL_OK;
}

// ---------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------

// One fill value of the variable in its own type: its fill value, else its
// type's default, else zero bytes.
std::vector<unsigned char> fill_element(const Access &a) {
  std::vector<unsigned char> fill(std::max<std::size_t>(a.var_size, 1), 0);
  const tl4_var &var = *a.var;
  if (!var.fill_value.empty())
    std::memcpy(fill.data(), var.fill_value.data(), std::min(fill.size(), var.fill_value.bytes.size()));
  else if (var.xtype != TL_STRING)
    tl4_default_fill(var.xtype, fill.data());
  return fill;
}

bool holds_pointers(const Access &a) {
  return a.var->xtype == TL_STRING || (a.var->type_info && a.var->type_info->type_class == TL_VLEN) ||
         (a.var->type_info && a.var->type_info->type_class == TL_COMPOUND);
}

// Fills the positions of a box of `count` values that lie outside the part
// read (`part`, from its origin).  Values that hold pointers get copies of
// their own.
int fill_outside(const Access &a, int ndims, const std::size_t *count, const std::size_t *part,
                 std::size_t elements, unsigned char *buffer) {
  const std::vector<unsigned char> fill = fill_element(a);
  const char empty = '\0';
  const char *empty_text = &empty;
  const void *element = fill.data();
  if (a.var->xtype == TL_STRING && a.var->fill_value.empty()) element = &empty_text;
  const bool pointers = holds_pointers(a);
  std::vector<std::size_t> at(static_cast<std::size_t>(ndims), 0);
  for (std::size_t i = 0; i < elements; ++i) {
    bool outside = false;
    for (int d = 0; d < ndims; ++d) outside |= at[static_cast<std::size_t>(d)] >= part[d];
    unsigned char *slot = buffer + i * a.var_size;
    if (outside) {
      if (pointers)
        TL_TRY(tl4_copy_values_out(*a.file, a.var->xtype, 1, element, slot));
      else
        std::memcpy(slot, element, a.var_size);
    }
    for (int d = ndims - 1; d >= 0; --d) {
      const auto axis = static_cast<std::size_t>(d);
      if (++at[axis] < count[d]) break;
      at[axis] = 0;
    }
  }
  return TL_OK;
}

int read_box(const Access &a, const std::size_t *start, const std::size_t *count, const std::size_t *part,
             const std::size_t *stride, void *values) {
  tl4_var &var = *a.var;
  Hid owned_type, file_space, memory_space, dxpl;
  hid_t type = 0;
  TL_TRY(value_type(a, &owned_type, &type));
  TL_TRY(select_box(var.hdf_datasetid.get(), var.ndims, start, count, part, stride, &file_space, &memory_space));
  TL_TRY(transfer_list(&dxpl));
  return check(H5Dread(var.hdf_datasetid.get(), type, memory_space.get(), file_space.get(), dxpl.get(), values));
}

// Bounds of a read box, and the part of it that holds data: fixed
// dimensions must hold the box; unlimited ones are as long as their longest
// variable, and beyond this variable's own data its fill value is read.
int check_read_bounds(const tl4_var &var, const std::size_t *start, const std::size_t *count,
                      std::vector<std::size_t> *part) {
  part->assign(count, count + var.ndims);
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const std::size_t extent = var.extents[axis];
    const std::size_t length = var.dim[axis]->unlimited ? std::max(var.dim[axis]->len, extent) : extent;
    if (start[d] >= length) return TL_ERR_INDEX_BOUND;
    if (count[d] > length - start[d]) return TL_ERR_EDGE;
    (*part)[axis] = start[d] >= extent ? 0 : std::min(count[d], extent - start[d]);
  }
  return TL_OK;
}

int get_box(const Access &a, const std::size_t *start, const std::size_t *count, void *data) {
  tl4_var &var = *a.var;
  std::vector<std::size_t> part;
  TL_TRY(check_read_bounds(var, start, count, &part));
  std::size_t elements = 0;
  if (!product_fits(count, var.ndims, &elements)) return TL_ERR_EDGE;
  if (elements == 0) return TL_OK;
  std::vector<unsigned char> converted;
  void *buffer = data;
  if (a.convert) {
    std::size_t bytes = 0;
    TL_TRY(buffer_bytes(elements, a.var_size, &bytes));
    converted.resize(bytes);
    buffer = converted.data();
  }
  const bool fills = !std::equal(part.begin(), part.end(), count);
  const bool reads = std::none_of(part.begin(), part.end(), [](std::size_t n) { return n == 0; });
  if (fills) TL_TRY(fill_outside(a, var.ndims, count, part.data(), elements, static_cast<unsigned char *>(buffer)));
  if (reads) {
    const int status = read_box(a, start, count, part.data(), nullptr, buffer);
    if (status != TL_OK) {
      if (fills && holds_pointers(a)) tl4_release_nested(*a.file, var.xtype, elements, buffer);
      return status;
    }
  }
  if (!a.convert) return TL_OK;
  std::size_t errors = 0;
  const tl4_conversion how{var.xtype, a.memory_type, false, a.is_long, a.file->classic_model()};
  TL_TRY(tl4_convert_type(buffer, data, elements, how, &errors));
  return errors ? TL_ERR_RANGE : TL_OK;
}

// ---------------------------------------------------------------------------
// Strided and mapped access
// ---------------------------------------------------------------------------

// Whether a map is the row-major layout of count (so a strided box reads
// straight into the caller's array).
bool is_row_major(int ndims, const std::size_t *count, const std::ptrdiff_t *map) {
  if (map == nullptr) return true;
  std::ptrdiff_t expected = 1;
  for (int d = ndims - 1; d >= 0; --d) {
    if (count[d] > 1 && map[d] != expected) return false;
    expected *= static_cast<std::ptrdiff_t>(count[d]);
  }
  return true;
}

// Whether every element of a strided box lies within the data the variable
// has (reads) or within its fixed dimensions (writes).
bool strided_box_fits(const tl4_var &var, bool write, const std::size_t *start, const std::size_t *count,
                      const std::size_t *stride) {
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    std::size_t last = 0;
    if (__builtin_mul_overflow(count[d] - 1, stride[d], &last) || __builtin_add_overflow(last, start[d], &last))
      return false;
    if (write && var.dim[axis]->unlimited) continue;
    if (last >= var.extents[axis]) return false;
  }
  return true;
}

int strided_in_one(const Access &a, bool write, const std::size_t *start, const std::size_t *count,
                   const std::size_t *stride, void *data) {
  const tl4_var &var = *a.var;
  std::size_t elements = 0;
  if (!product_fits(count, var.ndims, &elements)) return TL_ERR_EDGE;
  if (write) return put_box(a, start, count, stride, data);
  std::vector<unsigned char> converted;
  void *buffer = data;
  if (a.convert) {
    std::size_t bytes = 0;
    TL_TRY(buffer_bytes(elements, a.var_size, &bytes));
    converted.resize(bytes);
    buffer = converted.data();
  }
  TL_TRY(read_box(a, start, count, count, stride, buffer));
  if (!a.convert) return TL_OK;
  std::size_t errors = 0;
  const tl4_conversion how{var.xtype, a.memory_type, false, a.is_long, a.file->classic_model()};
  TL_TRY(tl4_convert_type(buffer, data, elements, how, &errors));
  return errors ? TL_ERR_RANGE : TL_OK;
}

int vars_loop(const EnhancedGroup &t, bool write, int varid, const Access &a, std::vector<std::size_t> at,
              const std::size_t *count, const std::size_t *stride, const std::ptrdiff_t *map, void *data) {
  const int ndims = a.var->ndims;
  const auto last = static_cast<std::size_t>(ndims - 1);
  std::vector<std::size_t> edge(static_cast<std::size_t>(ndims), 1);
  // A last dimension of unit stride and unit map moves as one run.
  const bool runs = stride[last] == 1 && map[last] == 1;
  if (runs) edge[last] = count[last];
  const std::vector<std::size_t> first = at;
  std::vector<std::size_t> index(static_cast<std::size_t>(ndims), 0);
  int result = TL_OK;
  const tl4_memory memory{a.memory_type, a.is_long};
  for (;;) {
    std::ptrdiff_t offset = 0;
    for (int d = 0; d < ndims; ++d) offset += static_cast<std::ptrdiff_t>(index[static_cast<std::size_t>(d)]) * map[d];
    unsigned char *values = static_cast<unsigned char *>(data) + offset * static_cast<std::ptrdiff_t>(a.memory_size);
    const int status = write ? tl4_put_vara(t, varid, at.data(), edge.data(), memory, values)
                             : tl4_get_vara(t, varid, at.data(), edge.data(), memory, values);
    if (status != TL_OK && (result == TL_OK || (status != TL_ERR_RANGE))) result = status;
    int d = runs ? ndims - 2 : ndims - 1;
    for (; d >= 0; --d) {
      const auto axis = static_cast<std::size_t>(d);
      at[axis] += stride[d];
      if (++index[axis] < count[d]) break;
      index[axis] = 0;
      at[axis] = first[axis];
    }
    if (d < 0) return result;
  }
}

}  // namespace

int tl4_put_vara(const EnhancedGroup &target, int varid, const std::size_t *start, const std::size_t *count,
                 tl4_memory memory, const void *data) {
  Access a;
  TL_TRY(prepare(target, varid, memory, true, &a));
  return put_box(a, start, count, nullptr, data);
}

int tl4_get_vara(const EnhancedGroup &target, int varid, const std::size_t *start, const std::size_t *count,
                 tl4_memory memory, void *data) {
  Access a;
  TL_TRY(prepare(target, varid, memory, false, &a));
  return get_box(a, start, count, data);
}

int tl4_put_var1(const EnhancedGroup &target, int varid, const std::size_t *index, tl4_memory memory,
                 const void *data) {
  const tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  const std::vector<std::size_t> ones(static_cast<std::size_t>(var->ndims), 1);
  return tl4_put_vara(target, varid, index, ones.data(), memory, data);
}

int tl4_get_var1(const EnhancedGroup &target, int varid, const std::size_t *index, tl4_memory memory,
                 void *data) {
  const tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  const std::vector<std::size_t> ones(static_cast<std::size_t>(var->ndims), 1);
  return tl4_get_vara(target, varid, index, ones.data(), memory, data);
}

namespace {
// The current length of each of the variable's dimensions.
std::vector<std::size_t> current_lengths(const tl4_var &var) {
  std::vector<std::size_t> lengths;
  for (const tl4_dim *dim : var.dim) lengths.push_back(dim->len);
  return lengths;
}
}  // namespace

int tl4_put_var(const EnhancedGroup &target, int varid, tl4_memory memory, const void *data) {
  const tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  const std::vector<std::size_t> start(static_cast<std::size_t>(var->ndims), 0), count = current_lengths(*var);
  return tl4_put_vara(target, varid, start.data(), count.data(), memory, data);
}

int tl4_get_var(const EnhancedGroup &target, int varid, tl4_memory memory, void *data) {
  const tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  const std::vector<std::size_t> start(static_cast<std::size_t>(var->ndims), 0), count = current_lengths(*var);
  return tl4_get_vara(target, varid, start.data(), count.data(), memory, data);
}

int tl4_put_get_vars(bool write, const EnhancedGroup &target, int varid, const std::size_t *start,
                     const std::size_t *count, const std::ptrdiff_t *stride, const std::ptrdiff_t *map,
                     tl4_memory memory, void *data) {
  tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  const bool untyped = memory.type == TL_NOTYPE;
  if (untyped && map != nullptr && var->xtype > TL_LAST_ATOMIC) return TL_ERR_MAP_TYPE;
  Access a;
  TL_TRY(prepare(target, varid, memory, write, &a));
  if (var->ndims == 0)
    return write ? tl4_put_var(target, varid, memory, data) : tl4_get_var(target, varid, memory, data);
  const auto ndims = static_cast<std::size_t>(var->ndims);
  std::vector<std::size_t> at(ndims, 0), edges(ndims), steps(ndims, 1);
  std::vector<std::ptrdiff_t> maps(ndims);
  for (std::size_t d = 0; d < ndims; ++d) {
    if (stride) {
      if (stride[d] < 1 || stride[d] >= 2147483647) return TL_ERR_STRIDE;
      steps[d] = static_cast<std::size_t>(stride[d]);
    }
    if (start) at[d] = start[d];
    edges[d] = count ? count[d] : var->dim[d]->len - std::min(at[d], var->dim[d]->len);
    if (edges[d] == 0) return TL_OK;
  }
  if (map != nullptr) {
    for (std::size_t d = 0; d < ndims; ++d) {
      if (untyped && map[d] % static_cast<std::ptrdiff_t>(a.memory_size) != 0) return TL_ERR_INVALID_ARG;
      maps[d] = untyped ? map[d] / static_cast<std::ptrdiff_t>(a.memory_size) : map[d];
    }
  } else {
    std::ptrdiff_t step = 1;
    for (std::size_t d = ndims; d-- > 0;) {
      maps[d] = step;
      step *= static_cast<std::ptrdiff_t>(edges[d]);
    }
  }
  // Bounds against the current lengths; a write stops checking at the first
  // unlimited dimension.
  for (std::size_t d = ndims; d-- > 0;) {
    if (write && var->dim[d]->unlimited) break;
    const std::size_t length = var->dim[d]->len;
    if (at[d] >= length) return TL_ERR_INDEX_BOUND;
    if (edges[d] > length - at[d]) return TL_ERR_EDGE;
  }
  if (is_row_major(var->ndims, edges.data(), maps.data()) &&
      strided_box_fits(*var, write, at.data(), edges.data(), steps.data()))
    return strided_in_one(a, write, at.data(), edges.data(), steps.data(), data);
  return vars_loop(target, write, varid, a, at, edges.data(), steps.data(), maps.data(), data);
}

}  // namespace telvar
