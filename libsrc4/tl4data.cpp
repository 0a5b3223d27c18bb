// Enhanced data transfer: boxes, single values, whole variables, strided
// and mapped access.
//
// Every transfer is one HDF5 read or write of one hyperslab (strided when
// asked) wherever the values can go straight between the caller's memory
// and the dataset: in the variable's own type, or in the caller's type when
// HDF5's own conversion is the rule for the pair.  Other conversions run in
// blocks of about a megabyte through a buffer in the variable's type, one
// HDF5 call a block.  Reads past a variable's data fill the positions
// beyond it first and read the part that exists through a memory
// selection.  Mapped layouts are gathered into (or scattered from) a
// row-major buffer in memory.  Dataspaces and transfer lists are kept on
// the variable between calls.
//
// On a parallel file a variable with collective access moves its data in
// collective transfers (Collective, below): every process takes part in
// every vote and HDF5 call of each, also one that fails or has nothing to
// move, so that none waits for another that went away.
#include "libsrc4/tl4data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/small_vector.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4convert.h"
#include "libsrc4/tl4filter.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4meta.h"
#include "libsrc4/tl4plist.h"
#include "libsrc4/tl4quantize.h"
#include "libsrc4/tl4udt.h"

namespace telvar {
namespace {

namespace h5s = hdf::h5s;

using Sizes = SmallVector<std::size_t, 8>;
using Offsets = SmallVector<hsize_t, 8>;

// Conversion blocks hold about this many bytes.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

std::vector<tl4_file *> &files_gathering();

// Every write through any handle of the process moves this on: decoded
// chunks of read-only handles kept from before it may be stale.
std::uint64_t &write_generation() {
  static std::uint64_t generation = 0;
  return generation;
}
[[nodiscard]] int flush_other_handles(const tl4_file &file);

// ---------------------------------------------------------------------------
// The variable and the caller's memory type
// ---------------------------------------------------------------------------

enum class Route {
  direct,  // the caller's values are in the variable's type
  hdf5,    // HDF5 converts them, its rule being ours for the pair
  blocks,  // tl4_convert_type converts them, a block at a time
};

class Collective;

struct Access {
  // The collective transfer the call is part of; null for a call of its
  // own (a serial file, or independent access).
  Collective *collective = nullptr;
  tl4_file *file = nullptr;
  tl4_var *var = nullptr;
  hid_t dataset = 0;  // the variable's, open
  int memory_type = TL_NOTYPE;
  bool is_long = false;
  Route route = Route::direct;
  std::size_t var_size = 0;     // bytes of one value of the variable's type
  std::size_t memory_size = 0;  // bytes of one value in the caller's memory
  hid_t memory_hdf_type = 0;    // the caller's values, for Route::hdf5
  // Writes: how the values are quantized before they are stored (by the
  // variable's attributes), and the fill value that is left as it is.
  Quantize quantize;
  double quantize_fill = 0;

  int ndims() const { return var->ndims; }
  tl4_conversion writing() const {
    return {memory_type, var->xtype, is_long, false, file->classic_model()};
  }
  tl4_conversion reading() const {
    return {var->xtype, memory_type, false, is_long, file->classic_model()};
  }
};

// Whether every value of one integer type is a value of the other.
bool widens(int from, bool from_long, int to, bool to_long) {
  return visit_memory_type(from, from_long, [&](auto f) {
    using From = typename decltype(f)::type;
    return visit_memory_type(to, to_long, [&](auto t) {
      using To = typename decltype(t)::type;
      if constexpr (std::is_integral_v<From> && std::is_integral_v<To> &&
                    !std::is_same_v<From, char> && !std::is_same_v<To, char>)
        return std::in_range<To>(std::numeric_limits<From>::min()) &&
               std::in_range<To>(std::numeric_limits<From>::max());
      else
        return false;
    });
  });
}

// HDF5 converts between its native types by the language's conversions,
// which are ours where nothing can be out of range: widening integers,
// integers into floating types, float into double.  (Double into float
// runs faster through tl4_convert_type than through HDF5's converter with
// an exception handler to count what does not fit.)
bool hdf5_converts(int from, bool from_long, int to, bool to_long) {
  if (to == TL_DOUBLE) return from == TL_FLOAT || is_integer_type(from);
  if (to == TL_FLOAT) return is_integer_type(from);
  return is_integer_type(from) && is_integer_type(to) && widens(from, from_long, to, to_long);
}

void choose_route(Access &a, bool write) {
  const int xtype = a.var->xtype;
  // Quantized values are written from a copy.
  if (write && a.quantize.mode != TL_NOQUANTIZE) {
    a.route = Route::blocks;
    return;
  }
  if (a.memory_type == xtype && !a.is_long) return;
  const bool by_hdf5 = write ? hdf5_converts(a.memory_type, a.is_long, xtype, false)
                             : hdf5_converts(xtype, false, a.memory_type, a.is_long);
  if (!by_hdf5) {
    a.route = Route::blocks;
    return;
  }
  a.route = Route::hdf5;
  a.memory_hdf_type = hdf::memory_type(a.memory_type, a.is_long);
}

[[nodiscard]] int value_type(const Access &a, hid_t *type);
bool holds_pointers(const Access &a);

// What parallel HDF5 1.10 writes: no variable-length values, in either
// mode; filtered chunks only in collective writes, and only of values it
// need not convert (a conversion turns a collective write into independent
// ones, which it refuses for filters), so such writes convert in blocks
// here into the dataset's own type.
[[nodiscard]] int parallel_write_allowed(Access &a) {
  if (holds_pointers(a)) return TL_ERR_PAR_TYPE;
  if (!tl4_has_filters(*a.var)) return TL_OK;
  if (a.collective == nullptr) return TL_ERR_PAR_INDEPENDENT;
  if (a.route == Route::hdf5) a.route = Route::blocks;
  hid_t memory = 0;
  TL_TRY(value_type(a, &memory));
  Hid stored;
  TL_TRY(hdf::h5d::get_type(a.dataset, &stored));
  const std::optional<bool> same = hdf::h5t::equal(memory, stored.get());
  if (!same) return TL_ERR_HDF;
  return *same ? TL_OK : TL_ERR_PAR_TYPE;
}

// The part of the variable's chunk cache that HDF5's own cache of the
// dataset keeps once chunks are kept: a quarter, or one chunk where that
// is more (what partial reads of larger boxes go on using).
std::size_t hdf5_share(const tl4_var &var) {
  return std::max(var.cache_size / 4, tl4_chunk_bytes(var));
}

// The dataset opens again, with the chunk cache its reads call for
// (tl4_dataset_access_list): HDF5's cut to its share once chunks of the
// variable are kept, so that the chunks read for keeping are not held
// twice; none while every read covered the chunks it touched whole.  Done
// between calls: every transfer of a call runs on the dataset it opened.
[[nodiscard]] int settle_dataset_cache(tl4_var &var) {
  bool reopen = false;
  if (var.memo && var.memo->reopen_pending) {
    var.memo->reopen_pending = false;
    var.memo->hdf5_share = hdf5_share(var);
    reopen = true;
  }
  const bool off = var.chunk_reads == tl4_var::ChunkReads::whole;
  if (off != var.hdf5_cache_off) {
    var.hdf5_cache_off = off;
    reopen = true;
  }
  if (!reopen) return TL_OK;
  var.file_cache = false;
  return var.hdf_datasetid.close();
}

[[nodiscard]] int prepare(const tl4_target &t, int varid, tl4_memory memory, bool write,
                          Collective *collective, Access *a) {
  tl4_file &file = t.file;
  tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  a->collective = collective;
  const int mem = memory.type == TL_NOTYPE ? var->xtype : memory.type;
  if (mem != var->xtype && (mem == TL_CHAR || var->xtype == TL_CHAR)) return TL_ERR_CHAR;
  if (file.in_define_mode()) {
    // Leaving define mode is collective on a parallel file: the processes
    // do it together, by tl_enddef.
    if (file.classic_model() || file.parallel()) return TL_ERR_IN_DEFINE;
    // The first data access after definitions writes them.
    TL_TRY(tl4_enddef(file));
  }
  if (write && file.read_only) return TL_ERR_READ_ONLY;
  if (files_gathering().size() > (file.gathering.empty() ? 0u : 1u))
    TL_TRY(flush_other_handles(file));
  if (!write) TL_TRY(tl4_flush_records(*var));
  // Every transfer below runs on the dataset opened here.
  TL_TRY(settle_dataset_cache(*var));
  TL_TRY(tl4_open_var_dataset(*var, &a->dataset));
  a->file = &file;
  a->var = var;
  a->memory_type = mem;
  a->is_long = memory.is_long && mem == TL_INT;
  const bool converts = mem != var->xtype || a->is_long;
  // Checked before anything moves, so that a refused pair grows nothing.
  if (converts && !tl4_can_convert(mem, var->xtype)) return TL_ERR_BAD_TYPE;
  TL_TRY(tl4_get_type_size(file, var->xtype, false, &a->var_size));
  TL_TRY(tl4_get_type_size(file, mem, a->is_long, &a->memory_size));
  if (write) {
    a->quantize = tl4_recorded_quantize(*var);
    if (a->quantize.mode != TL_NOQUANTIZE) a->quantize_fill = tl4_quantize_fill(*var);
  }
  choose_route(*a, write);
  if (var->fixed_string_size > 0) {
    // Fixed-length strings move in their own form and are converted here.
    a->var_size = var->fixed_string_size;
    a->route = Route::blocks;
  }
  // Integers stored in fewer bits are checked here, in the variable's type.
  if (write && var->stored_bits > 0) a->route = Route::blocks;
  return write && file.parallel() ? parallel_write_allowed(*a) : TL_OK;
}

// ---------------------------------------------------------------------------
// Conversions between the variable's type and the caller's
// ---------------------------------------------------------------------------

// Fixed-length strings of the file into strings of their own: what the
// caller's array held is released when one cannot be made.
[[nodiscard]] int strings_from_fixed(const Access &a, const unsigned char *from, void *to,
                                     std::size_t n) {
  const tl4_var &var = *a.var;
  auto *out = static_cast<char **>(to);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string text =
        tl4_fixed_string_text(reinterpret_cast<const char *>(from) + i * var.fixed_string_size,
                              var.fixed_string_size, var.fixed_string_pad);
    out[i] = static_cast<char *>(std::malloc(text.size() + 1));
    if (out[i] == nullptr) {
      tl4_release_nested(*a.file, TL_STRING, i, to);
      return TL_ERR_NO_MEM;
    }
    std::memcpy(out[i], text.c_str(), text.size() + 1);
  }
  return TL_OK;
}

// The caller's strings as fixed-length strings of the file; one longer
// than they hold is cut, and counts as out of range.
void strings_to_fixed(const Access &a, const void *from, unsigned char *to, std::size_t n,
                      std::size_t *range_errors) {
  const tl4_var &var = *a.var;
  const auto *in = static_cast<const char *const *>(from);
  for (std::size_t i = 0; i < n; ++i)
    if (!tl4_fixed_string_bytes(in[i], reinterpret_cast<char *>(to) + i * var.fixed_string_size,
                                var.fixed_string_size, var.fixed_string_pad))
      ++*range_errors;
}

[[nodiscard]] int convert_read(const Access &a, const unsigned char *from, void *to, std::size_t n,
                               std::size_t *range_errors) {
  if (a.var->fixed_string_size > 0) return strings_from_fixed(a, from, to, n);
  return tl4_convert_type(from, to, n, a.reading(), range_errors);
}

[[nodiscard]] int convert_write(const Access &a, const void *from, unsigned char *to, std::size_t n,
                                std::size_t *range_errors) {
  // Values in the variable's own type (to be quantized) are copied.
  if (a.memory_type == a.var->xtype && !a.is_long && a.var->fixed_string_size == 0) {
    std::memcpy(to, from, n * a.var_size);
    return TL_OK;
  }
  if (a.var->fixed_string_size == 0)
    return tl4_convert_type(from, to, n, a.writing(), range_errors);
  strings_to_fixed(a, from, to, n, range_errors);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Dataspaces, types and transfer lists kept on the variable
// ---------------------------------------------------------------------------

tl4_transfer_cache &cache_of(tl4_var &var) {
  if (!var.transfer) var.transfer = std::make_unique<tl4_transfer_cache>();
  tl4_transfer_cache &c = *var.transfer;
  if (c.dataset != var.hdf_datasetid.get()) {
    c = tl4_transfer_cache{};
    c.dataset = var.hdf_datasetid.get();
  }
  return c;
}

// The dataset's dataspace at the variable's current extents.
[[nodiscard]] int file_space(tl4_var &var, hid_t *space) {
  tl4_transfer_cache &c = cache_of(var);
  const auto ndims = static_cast<std::size_t>(var.ndims);
  if (!c.file_space) {
    TL_TRY(hdf::h5d::get_space(var.hdf_datasetid.get(), &c.file_space));
    c.space_extents.assign(ndims, 0);
    c.space_maxima.assign(ndims, 0);
    if (ndims > 0)
      TL_TRY(h5s::get_simple_extent_dims(c.file_space.get(), c.space_extents.data(),
                                         c.space_maxima.data()));
  }
  if (!std::equal(var.extents.begin(), var.extents.end(), c.space_extents.begin())) {
    c.space_extents.assign(var.extents.begin(), var.extents.end());
    TL_TRY(h5s::set_extent_simple(c.file_space.get(), var.ndims, c.space_extents.data(),
                                  c.space_maxima.data()));
  }
  *space = c.file_space.get();
  return TL_OK;
}

// A memory dataspace shaped `shape`, everything selected.
[[nodiscard]] int memory_space(tl4_var &var, const hsize_t *shape, hid_t *space) {
  tl4_transfer_cache &c = cache_of(var);
  const auto ndims = static_cast<std::size_t>(var.ndims);
  const bool same = c.memory_space && std::equal(shape, shape + ndims, c.memory_shape.begin());
  if (!c.memory_space) {
    TL_TRY(h5s::create_simple(var.ndims, shape, nullptr, &c.memory_space));
  } else if (!same) {
    TL_TRY(h5s::set_extent_simple(c.memory_space.get(), var.ndims, shape, nullptr));
  }
  // A new extent keeps the old selection.
  if (c.memory_selected) TL_TRY(h5s::select_all(c.memory_space.get()));
  if (!same) c.memory_shape.assign(shape, shape + ndims);
  c.memory_selected = false;
  *space = c.memory_space.get();
  return TL_OK;
}

// The HDF5 memory type of the variable's values.  Characters go in the
// dataset's own one-byte string type, so that no padding rule of a string
// conversion touches them; strings in the dataset's own string type, whose
// character set HDF5 does not convert (other writers store UTF-8).
[[nodiscard]] int value_type(const Access &a, hid_t *type) {
  if (a.var->xtype == TL_CHAR || a.var->xtype == TL_STRING) {
    tl4_transfer_cache &c = cache_of(*a.var);
    if (!c.char_type) TL_TRY(hdf::h5d::get_type(a.dataset, &c.char_type));
    *type = c.char_type.get();
    return TL_OK;
  }
  *type = tl4_memory_type(*a.file, a.var->xtype);
  return *type > 0 ? TL_OK : TL_ERR_BAD_TYPE;
}

// Whether the variable's values hold pointers: strings, variable-length
// values, and user-defined types with either inside.
bool holds_pointers(const Access &a) {
  const int xtype = a.var->xtype;
  if (xtype == TL_STRING) return a.var->fixed_string_size == 0;
  return xtype > TL_LAST_ATOMIC && tl4_has_nested(*a.file, xtype);
}

// The transfer list of a call (tl4plist.h).
[[nodiscard]] int transfer_list(const Access &a, bool read, hid_t *dxpl) {
  return tl4_transfer_list(*a.var, read && holds_pointers(a), dxpl);
}

// ---------------------------------------------------------------------------
// Boxes: start, count and stride of each dimension
// ---------------------------------------------------------------------------

struct Box {
  const std::size_t *start;
  const std::size_t *count;
  const std::size_t *stride;  // null: 1
};

bool product_fits(const std::size_t *count, int ndims, std::size_t *product) {
  std::size_t n = 1;
  for (int d = 0; d < ndims; ++d)
    if (__builtin_mul_overflow(n, count[d], &n)) return false;
  *product = n;
  return true;
}

[[nodiscard]] int buffer_bytes(std::size_t elements, std::size_t size, std::size_t *bytes) {
  return __builtin_mul_overflow(elements, size, bytes) ? TL_ERR_NO_MEM : TL_OK;
}

std::size_t stride_of(const Box &b, int d) { return b.stride ? b.stride[d] : 1; }

// Whether `count` values from the box's start are the whole dataset, which
// HDF5 moves fastest without selections (H5S_ALL).
bool is_whole_dataset(const tl4_var &var, const Box &b, const std::size_t *count,
                      std::size_t first_row) {
  if (first_row != 0) return false;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    if (b.start[d] != 0 || count[d] != var.extents[axis] || (count[d] > 1 && stride_of(b, d) != 1))
      return false;
  }
  return true;
}

// The file dataspace with the box selected (the first `rows` positions of
// dimension 0 from `first_row` on, the whole count elsewhere).
[[nodiscard]] int select_in_file(tl4_var &var, const Box &b, const std::size_t *count,
                                 std::size_t first_row, hid_t *space) {
  TL_TRY(file_space(var, space));
  const auto ndims = static_cast<std::size_t>(var.ndims);
  Offsets offset(ndims, ndims), step(ndims, ndims), block(ndims, ndims);
  for (std::size_t d = 0; d < ndims; ++d) {
    const auto i = static_cast<int>(d);
    offset[d] = b.start[d] + (d == 0 ? first_row * stride_of(b, i) : 0);
    step[d] = stride_of(b, i);
    block[d] = count[d];
  }
  return h5s::select_hyperslab(*space, offset.data(), step.data(), block.data());
}

// A memory dataspace of shape `count` with `part` positions selected from
// `first` on (null: the leading ones).
[[nodiscard]] int select_in_memory(tl4_var &var, const std::size_t *count, const std::size_t *first,
                                   const std::size_t *part, hid_t *space) {
  const auto ndims = static_cast<std::size_t>(var.ndims);
  Offsets shape(ndims, ndims), box(ndims, ndims), offset(ndims, ndims);
  bool whole = true;
  for (std::size_t d = 0; d < ndims; ++d) {
    shape[d] = count[d];
    box[d] = part[d];
    offset[d] = first ? first[d] : 0;
    whole = whole && part[d] == count[d];
  }
  TL_TRY(memory_space(var, shape.data(), space));
  if (whole) return TL_OK;
  cache_of(var).memory_selected = true;
  return h5s::select_hyperslab(*space, offset.data(), nullptr, box.data());
}

// Runs `move(first_row, rows, offset_in_elements)` over blocks of whole
// rows of dimension 0 of about kBlockBytes each (values of `size` bytes).
template <class Move>
[[nodiscard]] int in_blocks(int ndims, const std::size_t *count, std::size_t elements,
                            std::size_t size, Move &&move) {
  if (ndims == 0) return move(0, 1, 0);
  const std::size_t row = count[0] == 0 ? 0 : elements / count[0];
  const std::size_t rows =
      std::max<std::size_t>(1, kBlockBytes / std::max<std::size_t>(row * size, 1));
  for (std::size_t first = 0; first < count[0]; first += rows)
    TL_TRY(move(first, std::min(rows, count[0] - first), first * row));
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Writes
// ---------------------------------------------------------------------------

// The extents after writing the box: fixed dimensions must hold it,
// unlimited ones grow to its last position.
[[nodiscard]] int extents_after_write(const tl4_var &var, const Box &b, Sizes *grown) {
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const std::size_t extent = var.extents[axis];
    std::size_t reach = b.start[d];  // one past the last position
    std::size_t span = 0;
    if (b.count[d] > 0 &&
        (__builtin_mul_overflow(b.count[d] - 1, stride_of(b, d), &span) ||
         __builtin_add_overflow(reach, span, &reach) || __builtin_add_overflow(reach, 1, &reach)))
      return TL_ERR_EDGE;
    if (!var.dim[axis]->unlimited) {
      if (b.start[d] >= extent) return TL_ERR_INDEX_BOUND;
      if (reach > extent) return TL_ERR_EDGE;
      (*grown)[axis] = extent;
      continue;
    }
    if (reach >= static_cast<std::size_t>(H5S_UNLIMITED)) return TL_ERR_EDGE;
    (*grown)[axis] = std::max(extent, reach);
  }
  return TL_OK;
}

// Makes the write's new extents the variable's and its dimensions'.
void record_growth(tl4_var &var, const std::size_t *grown) {
  var.written = true;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    tl4_dim &dim = *var.dim[axis];
    if (!dim.unlimited || grown[axis] <= var.extents[axis]) continue;
    var.extents[axis] = grown[axis];
    dim.extended = true;
    dim.len = std::max(dim.len, grown[axis]);
  }
}

[[nodiscard]] int set_dataset_extents(hid_t dataset, int rank, const std::size_t *extents) {
  const auto ndims = static_cast<std::size_t>(rank);
  Offsets dims(ndims, ndims);
  std::copy(extents, extents + ndims, dims.begin());
  return hdf::h5d::set_extent(dataset, dims.data());
}

int set_extents(const Access &a, const std::size_t *extents) {
  return set_dataset_extents(a.dataset, a.ndims(), extents);
}

// ---------------------------------------------------------------------------
// Collective transfers (parallel files)
// ---------------------------------------------------------------------------

// One collective read or write of a variable.  Its processes vote first
// (begin): each says whether its part of the call succeeded so far and, for
// a write, the extents it grows the variable to; on agreement the dataset
// grows to the largest (H5Dset_extent is collective).  Then each HDF5 call
// is a step that every process takes together: one whose own calls are
// done, or fewer, makes the same call with nothing selected (finish).  The
// last step tells whether every process succeeded: a write that failed on
// any of them leaves the variable as long as it was, on all.
class Collective {
 public:
  Collective(tl4_file &file, tl4_var &var, bool write) : file_(file), var_(var), write_(write) {}

  bool begun() const { return state_ != State::waiting; }

  // The first vote.  `wanted` holds the extents this process's write
  // reaches (its current ones when it writes nothing).
  [[nodiscard]] int begin(int status, const std::size_t *wanted) {
    state_ = State::refused;
    par::Vote v;
    v.status = status;
    v.digest = par::Digest(par::Call::transfer)
                   .add(static_cast<std::uint64_t>(var_.group->grp_id))
                   .add(static_cast<std::uint64_t>(var_.varid))
                   .add(write_)
                   .value();
    if (write_) v.maxima.assign(wanted, wanted + var_.ndims);
    const par::Outcome o = par::vote(*file_.comm, v);
    if (o.status != TL_OK) return o.status;
    state_ = State::moving;
    if (!write_) return TL_OK;
    before_ = var_.extents;
    grown_.assign(v.maxima.begin(), v.maxima.end());
    if (grown_ == before_) return TL_OK;
    TL_TRY(open_dataset());
    TL_TRY(set_dataset_extents(dataset_, var_.ndims, grown_.data()));
    var_.extents = grown_;
    return TL_OK;
  }

  // Before each HDF5 read or write of this process.
  [[nodiscard]] int step() { return vote_step(true, false, nullptr); }

  // After this process's own calls (`status` their outcome): the others'
  // remaining calls with nothing selected, then the outcome of the whole
  // call.  A write reports TL_ERR_PAR_MISMATCH when it failed elsewhere; a
  // read reports its own outcome.
  [[nodiscard]] int finish(int status) {
    if (state_ != State::moving) return status;
    state_ = State::done;
    const bool failed = status != TL_OK && status != TL_ERR_RANGE;
    bool any_failed = false;
    for (bool more = true; more;) {
      const int voted = vote_step(false, failed, &more, &any_failed);
      if (voted != TL_OK) return failed ? status : voted;
      if (more) {
        const int empty = empty_call();
        if (empty != TL_OK) return failed ? status : empty;
      }
    }
    if (!write_) return status;
    if (any_failed) {
      if (grown_ != before_) {
        var_.extents = before_;
        (void)set_dataset_extents(dataset_, var_.ndims, before_.data());
      }
      return failed ? status : TL_ERR_PAR_MISMATCH;
    }
    var_.extents = before_;
    record_growth(var_, grown_.data());
    return status;
  }

 private:
  enum class State { waiting, refused, moving, done };

  // One step of every process: whether each has a call of its own to make
  // (`mine`) and whether its own calls failed.  *more: some process has
  // one; *any_failed: some process failed.
  [[nodiscard]] int vote_step(bool mine, bool failed, bool *more, bool *any_failed = nullptr) {
    par::Vote v;
    v.digest = par::Digest(par::Call::step).value();
    v.maxima = {mine, failed};
    const par::Outcome o = par::vote(*file_.comm, v);
    if (o.status != TL_OK) return o.status;
    if (more) *more = v.maxima[0] != 0;
    if (any_failed) *any_failed = v.maxima[1] != 0;
    return TL_OK;
  }

  [[nodiscard]] int open_dataset() {
    return dataset_ ? TL_OK : tl4_open_var_dataset(var_, &dataset_);
  }

  // A call of the transfer with nothing selected, in the dataset's own
  // type (so that HDF5 converts nothing, which would break the collective
  // call).
  [[nodiscard]] int empty_call() {
    TL_TRY(open_dataset());
    if (!type_) TL_TRY(hdf::h5d::get_type(dataset_, &type_));
    if (!file_none_) TL_TRY(hdf::h5d::get_space(dataset_, &file_none_));
    if (!memory_none_) TL_TRY(h5s::create(H5S_SCALAR, &memory_none_));
    TL_TRY(h5s::select_none(file_none_.get()));
    TL_TRY(h5s::select_none(memory_none_.get()));
    hid_t dxpl = H5P_DEFAULT;
    TL_TRY(tl4_own_transfer_list(var_, &dxpl));
    unsigned char nothing = 0;
    if (write_)
      return hdf::h5d::write(dataset_, type_.get(), memory_none_.get(), file_none_.get(), dxpl,
                             &nothing);
    return hdf::h5d::read(dataset_, type_.get(), memory_none_.get(), file_none_.get(), dxpl,
                          &nothing);
  }

  tl4_file &file_;
  tl4_var &var_;
  const bool write_;
  State state_ = State::waiting;
  hid_t dataset_ = 0;
  std::vector<std::size_t> before_, grown_;
  Hid type_, file_none_, memory_none_;
};

// Runs one data call of a variable.  With collective access on a parallel
// file, this process takes part in the whole collective transfer whatever
// the call does: a call that fails, or ends, before its first vote votes
// with its outcome (and, when it had nothing to move, takes part in the
// others' calls); one that began is finished.
template <class Body>
[[nodiscard]] int transfer_call(const tl4_target &t, int varid, bool write, Body &&body) {
  if (!t.file.parallel()) [[likely]]
    return body(nullptr);
  tl4_var *var = t.group.var(varid);
  if (var == nullptr || var->parallel_access != TL_COLLECTIVE) return body(nullptr);
  Collective collective(t.file, *var, write);
  int status = body(&collective);
  if (!collective.begun()) {
    const int begun = collective.begin(status, var->extents.data());
    if (begun != TL_OK) return begun;
  }
  return collective.finish(status);
}

// One H5Dwrite of `rows` rows of the box from `values` (all of it for a
// scalar).
[[nodiscard]] int write_rows(const Access &a, const Box &b, std::size_t first_row, std::size_t rows,
                             hid_t type, const void *values) {
  tl4_var &var = *a.var;
  hid_t file = H5S_ALL, memory = H5S_ALL, dxpl = H5P_DEFAULT;
  TL_TRY(transfer_list(a, false, &dxpl));
  const auto ndims = static_cast<std::size_t>(var.ndims);
  Sizes count(ndims, ndims);
  std::copy(b.count, b.count + ndims, count.begin());
  if (ndims > 0) count[0] = rows;
  if (!is_whole_dataset(var, b, count.data(), first_row)) {
    TL_TRY(select_in_file(var, b, count.data(), first_row, &file));
    TL_TRY(select_in_memory(var, count.data(), nullptr, count.data(), &memory));
  }
  if (a.collective) [[unlikely]]
    TL_TRY(a.collective->step());
  return hdf::h5d::write(a.dataset, type, memory, file, dxpl, values);
}

// Quantizes n values of the variable's type in a write's block, the first
// at position `first` of the write.
void quantize_block(const Access &a, unsigned char *block, std::size_t n, std::size_t first) {
  if (a.quantize.mode == TL_NOQUANTIZE) return;
  if (a.var->xtype == TL_FLOAT)
    quantize_values(reinterpret_cast<float *>(block), n, a.quantize,
                    static_cast<float>(a.quantize_fill), first);
  else
    quantize_values(reinterpret_cast<double *>(block), n, a.quantize, a.quantize_fill, first);
}

// Clamps n integers of the variable's type to the bits it is stored in
// (HDF5 clamps some conversions and wraps others) and counts those that
// lay beyond them.
template <class T>
std::size_t clamp_to_bits(unsigned char *values, std::size_t n, std::size_t bits) {
  using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
  const Wide high = std::is_signed_v<T> ? (Wide{1} << (bits - 1)) - 1 : (Wide{1} << bits) - 1;
  const Wide low = std::is_signed_v<T> ? -high - 1 : 0;
  std::size_t outside = 0;
  for (std::size_t i = 0; i < n; ++i) {
    T value;
    std::memcpy(&value, values + i * sizeof(T), sizeof(T));
    const Wide wide = static_cast<Wide>(value);
    if (wide >= low && wide <= high) continue;
    ++outside;
    value = static_cast<T>(wide < low ? low : high);
    std::memcpy(values + i * sizeof(T), &value, sizeof(T));
  }
  return outside;
}

std::size_t clamp_to_stored_bits(const tl4_var &var, unsigned char *values, std::size_t n) {
  return visit_atomic_type(
      var.xtype,
      [&](auto atomic) -> std::size_t {
        using Atomic = decltype(atomic);
        if constexpr (Atomic::is_integer)
          return clamp_to_bits<typename Atomic::type>(values, n, var.stored_bits);
        else
          return 0;
      },
      std::size_t{0});
}

// Converts the caller's values a block of rows at a time into the
// variable's type (quantized when the variable is) and writes each block.
[[nodiscard]] int write_in_blocks(const Access &a, const Box &b, std::size_t elements,
                                  const void *data, std::size_t *range_errors) {
  const tl4_var &var = *a.var;
  hid_t type = 0;
  TL_TRY(value_type(a, &type));
  const std::size_t row = var.ndims > 0 ? elements / b.count[0] : 1;
  const auto *in = static_cast<const unsigned char *>(data);
  std::vector<unsigned char> buffer;
  return in_blocks(var.ndims, b.count, elements, std::max(a.var_size, a.memory_size),
                   [&](std::size_t first, std::size_t rows, std::size_t offset) {
                     const std::size_t values = row * rows;
                     buffer.resize(values * a.var_size);
                     std::size_t errors = 0;
                     const int converted = convert_write(a, in + offset * a.memory_size,
                                                         buffer.data(), values, &errors);
                     if (converted != TL_OK) return converted;
                     *range_errors += errors;
                     if (var.stored_bits > 0)
                       *range_errors += clamp_to_stored_bits(var, buffer.data(), values);
                     quantize_block(a, buffer.data(), values, offset);
                     return write_rows(a, b, first, rows, type, buffer.data());
                   });
}

[[nodiscard]] int write_values(const Access &a, const Box &b, std::size_t elements,
                               const void *data, std::size_t *range_errors) {
  const std::size_t rows = a.ndims() > 0 ? b.count[0] : 1;
  if (a.route == Route::blocks) return write_in_blocks(a, b, elements, data, range_errors);
  hid_t type = a.memory_hdf_type;
  if (a.route == Route::direct) TL_TRY(value_type(a, &type));
  return write_rows(a, b, 0, rows, type, data);
}

// ---------------------------------------------------------------------------
// Gathered appends (tl4data.h)
// ---------------------------------------------------------------------------

// The files of the process whose variables gather appends.
std::vector<tl4_file *> &files_gathering() {
  static std::vector<tl4_file *> files;
  return files;
}

void start_gathering(tl4_var &var) {
  tl4_file &file = *var.group->info;
  if (file.gathering.empty()) files_gathering().push_back(&file);
  file.gathering.push_back(&var);
}

void stop_gathering(tl4_var &var) {
  tl4_file &file = *var.group->info;
  std::erase(file.gathering, &var);
  if (file.gathering.empty()) std::erase(files_gathering(), &file);
}

// Bytes of one record of the variable in its own type.
std::size_t record_bytes(const Access &a) {
  std::size_t bytes = a.var_size;
  for (int d = 1; d < a.ndims(); ++d) bytes *= a.var->extents[static_cast<std::size_t>(d)];
  return bytes;
}

// Whether a write can be gathered: whole records in the variable's own
// type, right after its last one, inside one row of chunks whose bytes
// fit the variable's chunk cache.
bool gatherable(const Access &a, const Box &b) {
  const tl4_var &var = *a.var;
  if (var.ndims == 0 || b.start[0] != var.extents[0] || var.contiguous || a.file->parallel() ||
      a.route != Route::direct || holds_pointers(a) || var.fixed_string_size > 0 ||
      !var.dim[0]->unlimited)
    return false;
  for (int d = 1; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    if (var.dim[axis]->unlimited || b.start[d] != 0 || b.count[d] != var.extents[axis])
      return false;
  }
  const std::size_t chunk = var.chunksizes[0];
  const std::size_t record = record_bytes(a);
  if (chunk < 2 || record == 0 || chunk > var.cache_size / record) return false;
  return stride_of(b, 0) == 1 && b.start[0] / chunk == (b.start[0] + b.count[0] - 1) / chunk;
}

[[nodiscard]] int gather(const Access &a, const Box &b, std::size_t elements, const void *data,
                         const Sizes &grown) {
  tl4_var &var = *a.var;
  if (!var.pending) var.pending = std::make_unique<tl4_pending_records>();
  tl4_pending_records &p = *var.pending;
  if (p.count == 0) {
    const std::size_t chunk = var.chunksizes[0];
    p.first = b.start[0];
    p.chunk_end = (p.first / chunk + 1) * chunk;
    p.bytes.reserve((p.chunk_end - p.first) * record_bytes(a));
  }
  const auto *values = static_cast<const unsigned char *>(data);
  p.bytes.insert(p.bytes.end(), values, values + elements * a.var_size);
  if (p.count == 0) start_gathering(var);
  p.count += b.count[0];
  record_growth(var, grown.data());
  return p.first + p.count == p.chunk_end ? tl4_flush_records(var) : TL_OK;
}

// One write of the gathered records, the dataset grown to hold them.
[[nodiscard]] int hand_over(tl4_var &var, const tl4_pending_records &p) {
  ++write_generation();
  Access a;
  a.file = var.group->info;
  a.var = &var;
  a.memory_type = var.xtype;
  TL_TRY(tl4_open_var_dataset(var, &a.dataset));
  TL_TRY(tl4_get_type_size(*a.file, var.xtype, false, &a.var_size));
  hid_t type = 0;
  TL_TRY(value_type(a, &type));
  TL_TRY(set_extents(a, var.extents.data()));
  const auto ndims = static_cast<std::size_t>(var.ndims);
  Sizes start(ndims, ndims), count(ndims, ndims);
  std::fill(start.begin(), start.end(), 0);
  std::copy(var.extents.begin(), var.extents.end(), count.begin());
  start[0] = p.first;
  count[0] = p.count;
  const int status =
      write_rows(a, Box{start.data(), count.data(), nullptr}, 0, p.count, type, p.bytes.data());
  if (status != TL_OK) {
    count[0] = p.first;  // the extents before the records
    (void)set_extents(a, count.data());
  }
  return status;
}

// Hands the gathered appends of other handles on the same HDF5 file to it
// before this one looks at its datasets.
[[nodiscard]] int flush_other_handles(const tl4_file &file) {
  const std::vector<tl4_file *> files = files_gathering();
  for (tl4_file *other : files)
    if (other != &file && other->fileno == file.fileno) TL_TRY(tl4_flush_file_records(*other));
  return TL_OK;
}

// A box of values in a collective write: the processes agree on the
// extents (Collective::begin) and take their steps together; the growth is
// recorded when Collective::finish learns that every process wrote.
[[nodiscard, gnu::cold]] int put_box_collective(const Access &a, const Box &b, const void *data) {
  tl4_var &var = *a.var;
  const auto ndims = static_cast<std::size_t>(var.ndims);
  Sizes grown(ndims, ndims);
  std::size_t elements = 0, bytes = 0;
  int status = extents_after_write(var, b, &grown);
  if (status == TL_OK && !product_fits(b.count, var.ndims, &elements)) status = TL_ERR_EDGE;
  if (status == TL_OK) status = buffer_bytes(elements, a.memory_size, &bytes);
  // A process that writes nothing asks for no growth.
  if (status != TL_OK || elements == 0)
    std::copy(var.extents.begin(), var.extents.end(), grown.begin());
  TL_TRY(a.collective->begin(status, grown.data()));
  std::size_t range_errors = 0;
  if (elements > 0) TL_TRY(write_values(a, b, elements, data, &range_errors));
  return range_errors ? TL_ERR_RANGE : TL_OK;
}

// A box of values from the caller's row-major array.  Unlimited dimensions
// grow to hold it; a write that fails leaves the variable as long as it was.
[[nodiscard]] int put_box(const Access &a, const Box &b, const void *data) {
  ++write_generation();
  if (a.collective) [[unlikely]]
    return put_box_collective(a, b, data);
  tl4_var &var = *a.var;
  const auto ndims = static_cast<std::size_t>(var.ndims);
  Sizes grown(ndims, ndims);
  TL_TRY(extents_after_write(var, b, &grown));
  std::size_t elements = 0;
  if (!product_fits(b.count, var.ndims, &elements)) return TL_ERR_EDGE;
  if (elements == 0) return TL_OK;
  std::size_t bytes = 0;  // the caller's array must fit the address space
  TL_TRY(buffer_bytes(elements, a.memory_size, &bytes));
  if (gatherable(a, b)) return gather(a, b, elements, data, grown);
  TL_TRY(tl4_flush_records(var));
  const bool grows = !std::equal(grown.begin(), grown.end(), var.extents.begin());
  // Growing is collective in parallel HDF5.
  if (grows && a.file->parallel()) return TL_ERR_PAR_INDEPENDENT;
  if (grows) TL_TRY(set_extents(a, grown.data()));
  const std::vector<std::size_t> before = var.extents;
  if (grows) std::copy(grown.begin(), grown.end(), var.extents.begin());
  std::size_t range_errors = 0;
  const int status = write_values(a, b, elements, data, &range_errors);
  if (status != TL_OK) {
    if (grows) {
      var.extents = before;
      set_extents(a, before.data());
    }
    return tl4_explain_transfer_failure(var, status);
  }
  var.extents = before;
  record_growth(var, grown.data());
  return range_errors ? TL_ERR_RANGE : TL_OK;
}

// ---------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------

// One fill value of the variable in its own type: its fill value, else its
// type's default, else zero bytes (variables without a fill value, and
// user-defined types without one: empty variable-length values).
std::vector<unsigned char> fill_element(const Access &a) {
  std::vector<unsigned char> fill(std::max<std::size_t>(a.var_size, 1), 0);
  const tl4_var &var = *a.var;
  if (var.fixed_string_size > 0) {
    const char *text =
        var.fill_value.empty() ? "" : *static_cast<char *const *>(var.fill_value.data());
    tl4_fixed_string_bytes(text, reinterpret_cast<char *>(fill.data()), fill.size(),
                           var.fixed_string_pad);
  } else if (!var.fill_value.empty())
    std::memcpy(fill.data(), var.fill_value.data(),
                std::min(fill.size(), var.fill_value.bytes.size()));
  else if (is_atomic_type(var.xtype) && var.xtype != TL_STRING && !var.no_fill)
    (void)default_fill_value(var.xtype, fill.data());  // an atomic type: it has one
  // A variable without a fill value reads as HDF5 reads what was never
  // written of it: zeros, also once its dataset grows over these positions.
  return fill;
}

// What fills copy: the fill element, or for strings without a fill value
// an empty text.
const void *fill_source(const Access &a, const std::vector<unsigned char> &fill) {
  static const char *const kEmptyText = "";
  if (holds_pointers(a) && a.var->xtype == TL_STRING && a.var->fill_value.empty())
    return &kEmptyText;
  return fill.data();
}

// Fills n values at `slot` with copies of one element: values that hold
// pointers get copies of their own.
[[nodiscard]] int fill_run(const Access &a, const void *element, std::size_t n,
                           unsigned char *slot) {
  if (n == 0) return TL_OK;
  if (holds_pointers(a)) {
    for (std::size_t i = 0; i < n; ++i)
      TL_TRY(tl4_copy_values_out(*a.file, a.var->xtype, 1, element, slot + i * a.var_size));
    return TL_OK;
  }
  const std::size_t size = a.var_size;
  std::memcpy(slot, element, size);
  // Doubling copies of what is already filled.
  for (std::size_t done = 1; done < n;) {
    const std::size_t now = std::min(done, n - done);
    std::memcpy(slot + done * size, slot, now * size);
    done += now;
  }
  return TL_OK;
}

// Fills the positions of a row-major box of `count` values that lie
// outside its leading `part`, one row (last dimension) at a time.
[[nodiscard]] int fill_outside(const Access &a, const std::size_t *count, const std::size_t *part,
                               unsigned char *buffer) {
  const int ndims = a.ndims();
  const std::vector<unsigned char> fill = fill_element(a);
  const void *element = fill_source(a, fill);
  const std::size_t row = count[ndims - 1], row_part = part[ndims - 1];
  const auto outer = static_cast<std::size_t>(ndims - 1);
  Sizes at(outer + 1, outer);
  std::fill(at.begin(), at.end(), 0);
  for (unsigned char *slot = buffer;; slot += row * a.var_size) {
    bool inside = true;
    for (std::size_t d = 0; d < outer; ++d) inside = inside && at[d] < part[d];
    if (inside)
      TL_TRY(fill_run(a, element, row - row_part, slot + row_part * a.var_size));
    else
      TL_TRY(fill_run(a, element, row, slot));
    std::size_t d = outer;
    for (; d-- > 0;) {
      if (++at[d] < count[d]) break;
      at[d] = 0;
    }
    if (d == static_cast<std::size_t>(-1)) return TL_OK;
  }
}

// One H5Dread of `rows` rows of the box into `values`, which is shaped
// `count` with those rows; only its leading `part` comes from the file.
[[nodiscard]] int read_rows(const Access &a, const Box &b, const std::size_t *count,
                            const std::size_t *part, std::size_t first_row, hid_t type,
                            void *values) {
  tl4_var &var = *a.var;
  hid_t file = H5S_ALL, memory = H5S_ALL, dxpl = H5P_DEFAULT;
  TL_TRY(transfer_list(a, true, &dxpl));
  const bool whole =
      std::equal(count, count + var.ndims, part) && is_whole_dataset(var, b, count, first_row);
  if (!whole) {
    TL_TRY(select_in_file(var, b, part, first_row, &file));
    TL_TRY(select_in_memory(var, count, nullptr, part, &memory));
  }
  if (a.collective) [[unlikely]]
    TL_TRY(a.collective->step());
  return hdf::h5d::read(a.dataset, type, memory, file, dxpl, values);
}

// How many of the positions start, start + stride, ... lie below limit.
std::size_t positions_below(std::size_t start, std::size_t count, std::size_t stride,
                            std::size_t limit) {
  if (start >= limit) return 0;
  return std::min(count, (limit - start - 1) / stride + 1);
}

// Reads a block of rows at a time in the variable's type and converts each
// into the caller's array.
[[nodiscard]] int read_in_blocks(const Access &a, const Box &b, std::size_t elements, void *data,
                                 std::size_t *range_errors) {
  const auto ndims = static_cast<std::size_t>(a.ndims());
  hid_t type = 0;
  TL_TRY(value_type(a, &type));
  const std::size_t row = ndims > 0 ? elements / b.count[0] : 1;
  auto *out = static_cast<unsigned char *>(data);
  std::vector<unsigned char> buffer;
  Sizes count(ndims, ndims);
  std::copy(b.count, b.count + ndims, count.begin());
  // Strings made from fixed-length ones are released when a later block
  // fails.
  const bool makes_strings = a.var->fixed_string_size > 0;
  if (makes_strings) std::memset(data, 0, elements * a.memory_size);
  const int status = in_blocks(
      a.ndims(), b.count, elements, std::max(a.var_size, a.memory_size),
      [&](std::size_t first, std::size_t rows, std::size_t offset) {
        if (ndims > 0) count[0] = rows;
        const std::size_t values = row * rows;
        buffer.resize(values * a.var_size);
        const int read = read_rows(a, b, count.data(), count.data(), first, type, buffer.data());
        if (read != TL_OK) return read;
        std::size_t errors = 0;
        const int converted =
            convert_read(a, buffer.data(), out + offset * a.memory_size, values, &errors);
        *range_errors += errors;
        return converted;
      });
  if (status != TL_OK && makes_strings) tl4_release_nested(*a.file, TL_STRING, elements, data);
  return status;
}

// ---------------------------------------------------------------------------
// Values that hold pointers, from chunks never written
// ---------------------------------------------------------------------------
//
// HDF5 fills a chunk that was never written, when a read touches it, by
// turning the fill value into file form first; for values that hold
// pointers that writes them to the file's heap, which a file open for
// reading refuses, failing the whole read.  Such reads take the chunks one
// at a time instead: the written ones from the file, the others from the
// fill value.

// The box positions [first, end) of one dimension, which lie in the chunk
// at `offset`.
struct ChunkSpan {
  hsize_t offset;
  std::size_t first;
  std::size_t end;
};

using Spans = std::vector<std::vector<ChunkSpan>>;

// For each dimension, the chunks its first `part` box positions touch.
Spans chunk_spans(const tl4_var &var, const Box &b, const std::size_t *part) {
  Spans spans(static_cast<std::size_t>(var.ndims));
  for (std::size_t d = 0; d < spans.size(); ++d) {
    const std::size_t chunk = var.chunksizes[d], start = b.start[d],
                      stride = stride_of(b, static_cast<int>(d));
    for (std::size_t k = 0; k < part[d];) {
      const std::size_t index = (start + k * stride) / chunk;
      const std::size_t end =
          std::min(part[d], ((index + 1) * chunk - start + stride - 1) / stride);
      spans[d].push_back({static_cast<hsize_t>(index * chunk), k, end});
      k = end;
    }
  }
  return spans;
}

// Runs `visit(at)` for each combination of one span per dimension, in
// row-major order, until one returns a status other than TL_OK.
template <class Visit>
[[nodiscard]] int for_each_chunk(const Spans &spans, Visit &&visit) {
  const std::size_t n = spans.size();
  Sizes at(n, n);
  std::fill(at.begin(), at.end(), 0);
  for (;;) {
    TL_TRY(visit(at));
    std::size_t d = n;
    for (; d-- > 0;) {
      if (++at[d] < spans[d].size()) break;
      at[d] = 0;
    }
    if (d == static_cast<std::size_t>(-1)) return TL_OK;
  }
}

[[nodiscard]] int chunk_written(const Access &a, const Spans &spans, const Sizes &at,
                                bool *written) {
  const std::size_t n = spans.size();
  Offsets offset(n, n);
  for (std::size_t d = 0; d < n; ++d) offset[d] = spans[d][at[d]].offset;
  unsigned filters = 0;
  haddr_t address = HADDR_UNDEF;
  hsize_t bytes = 0;
  TL_TRY(hdf::h5d::get_chunk_info_by_coord(a.dataset, offset.data(), &filters, &address, &bytes));
  *written = address != HADDR_UNDEF;
  return TL_OK;
}

// The chunks a read of the box touches, and which of them were written.
struct ChunkPlan {
  Spans spans;
  std::vector<char> written;  // per chunk, in the visiting order
  bool any_unwritten = false;
};

// Plans the read of a box that would have HDF5 fill a chunk never written
// with values that hold pointers, in a file it may not write; leaves the
// plan without unwritten chunks for every other read.
[[nodiscard]] int plan_chunks(const Access &a, const Box &b, const std::size_t *part,
                              ChunkPlan *plan) {
  const tl4_var &var = *a.var;
  const bool chunked = !var.contiguous && var.ndims > 0 &&
                       var.chunksizes.size() == static_cast<std::size_t>(var.ndims);
  if (!a.file->read_only || !holds_pointers(a) || var.no_fill || !chunked) return TL_OK;
  if (std::any_of(part, part + var.ndims, [](std::size_t n) { return n == 0; })) return TL_OK;
  plan->spans = chunk_spans(var, b, part);
  return for_each_chunk(plan->spans, [&](const Sizes &at) {
    bool written = true;
    TL_TRY(chunk_written(a, plan->spans, at, &written));
    plan->written.push_back(written ? 1 : 0);
    plan->any_unwritten = plan->any_unwritten || !written;
    return TL_OK;
  });
}

// Fills the box positions [first, end) of each dimension of a row-major
// buffer shaped `count` with copies of `element`.
[[nodiscard]] int fill_region(const Access &a, const std::size_t *count, const Sizes &first,
                              const Sizes &end, const void *element, unsigned char *buffer) {
  const std::size_t n = first.size(), last = n - 1;
  Sizes at(n, n);
  std::copy(first.begin(), first.end(), at.begin());
  for (;;) {
    std::size_t offset = 0;
    for (std::size_t d = 0; d < n; ++d) offset = offset * count[d] + at[d];
    TL_TRY(fill_run(a, element, end[last] - first[last], buffer + offset * a.var_size));
    std::size_t d = last;
    for (; d-- > 0;) {
      if (++at[d] < end[d]) break;
      at[d] = first[d];
    }
    if (d == static_cast<std::size_t>(-1)) return TL_OK;
  }
}

// Reads the planned chunks of the box into `values` (shaped `count`) one
// by one: written chunks from the file, the others filled.
[[nodiscard]] int read_by_chunks(const Access &a, const Box &b, const ChunkPlan &plan, hid_t type,
                                 unsigned char *values) {
  tl4_var &var = *a.var;
  const std::size_t n = static_cast<std::size_t>(var.ndims);
  const std::vector<unsigned char> fill = fill_element(a);
  const void *element = fill_source(a, fill);
  hid_t dxpl = H5P_DEFAULT;
  TL_TRY(transfer_list(a, true, &dxpl));
  const Spans &spans = plan.spans;
  std::size_t chunk = 0;
  Sizes first(n, n), end(n, n), start(n, n), extent(n, n);
  return for_each_chunk(spans, [&](const Sizes &at) {
    for (std::size_t d = 0; d < n; ++d) {
      first[d] = spans[d][at[d]].first;
      end[d] = spans[d][at[d]].end;
      start[d] = b.start[d] + first[d] * stride_of(b, static_cast<int>(d));
      extent[d] = end[d] - first[d];
    }
    if (!plan.written[chunk++]) return fill_region(a, b.count, first, end, element, values);
    const Box piece{start.data(), extent.data(), b.stride};
    hid_t file = 0, memory = 0;
    TL_TRY(select_in_file(var, piece, extent.data(), 0, &file));
    TL_TRY(select_in_memory(var, b.count, first.data(), extent.data(), &memory));
    if (a.collective) [[unlikely]]
      TL_TRY(a.collective->step());
    return hdf::h5d::read(a.dataset, type, memory, file, dxpl, values);
  });
}

// Reads a box that reaches past the variable's data (`part` of it exists),
// or whose values hold pointers and lie partly in chunks never written:
// the whole box in the variable's type, filled beyond the data first, then
// converted if the caller's type is another.
[[nodiscard]] int read_with_fills(const Access &a, const Box &b, const std::size_t *part,
                                  const ChunkPlan &chunks, std::size_t elements, void *data,
                                  std::size_t *range_errors) {
  const tl4_var &var = *a.var;
  hid_t type = 0;
  TL_TRY(value_type(a, &type));
  std::vector<unsigned char> converted;
  auto *values = static_cast<unsigned char *>(data);
  if (a.route != Route::direct) {
    converted.resize(elements * a.var_size);
    values = converted.data();
  }
  // A failed read releases what the box holds: nothing but null pointers
  // where nothing was read.
  if (holds_pointers(a)) std::memset(values, 0, elements * a.var_size);
  TL_TRY(fill_outside(a, b.count, part, values));
  if (std::none_of(part, part + var.ndims, [](std::size_t n) { return n == 0; })) {
    const int status = chunks.any_unwritten ? read_by_chunks(a, b, chunks, type, values)
                                            : read_rows(a, b, b.count, part, 0, type, values);
    if (status != TL_OK) {
      if (holds_pointers(a)) tl4_release_nested(*a.file, var.xtype, elements, values);
      return status;
    }
  }
  if (a.route == Route::direct) return TL_OK;
  return convert_read(a, values, data, elements, range_errors);
}

// One read of the whole box into the caller's array.  A read of values
// that hold pointers that fails part way leaves some of them made: the
// array is cleared first, so that what was made can be released.
[[nodiscard]] int read_whole_box(const Access &a, const Box &b, std::size_t elements, hid_t type,
                                 void *data) {
  const bool pointers = holds_pointers(a);
  if (pointers) std::memset(data, 0, elements * a.var_size);
  const int status = read_rows(a, b, b.count, b.count, 0, type, data);
  if (status != TL_OK && pointers) tl4_release_nested(*a.file, a.var->xtype, elements, data);
  return status;
}

// ---------------------------------------------------------------------------
// Decoded chunks of read-only datasets, for small reads
// ---------------------------------------------------------------------------

// Reads of at most this many values inside one chunk are served from the
// variable's decoded chunks.
constexpr std::size_t kSmallRead = 4096;

// The chunk that holds the whole box, if one does: its number (row-major
// over the grid of chunks) and its first position.
bool chunk_of_box(const tl4_var &var, const Box &b, std::uint64_t *number, Sizes *origin) {
  std::uint64_t n = 0;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const std::size_t chunk = var.chunksizes[axis];
    if (chunk == 0 || stride_of(b, d) != 1) return false;
    const std::size_t first = b.start[d] / chunk;
    if (first != (b.start[d] + b.count[d] - 1) / chunk) return false;
    n = n * ((var.extents[axis] + chunk - 1) / chunk) + first;
    (*origin)[axis] = first * chunk;
  }
  *number = n;
  return true;
}

bool memo_may_serve(const Access &a, std::size_t elements) {
  const tl4_var &var = *a.var;
  // Not on a parallel file, whose datasets open again only all together.
  return a.file->read_only && !a.file->parallel() && !var.contiguous && var.ndims > 0 &&
         elements <= kSmallRead && (a.route == Route::direct || a.route == Route::blocks) &&
         !holds_pointers(a) && var.fixed_string_size == 0;
}

// Drops the least recently used chunks until `bytes` more fit the budget.
void make_room(tl4_chunk_memo &memo, std::size_t bytes, std::size_t budget, std::size_t slots) {
  while (!memo.chunks.empty() &&
         (memo.bytes + bytes > budget || memo.chunks.size() >= std::max<std::size_t>(slots, 1))) {
    auto oldest = memo.chunks.begin();
    for (auto it = memo.chunks.begin(); it != memo.chunks.end(); ++it)
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    memo.bytes -= oldest->second.size;
    memo.chunks.erase(oldest);
  }
}

// The decoded chunk at `origin`, read when it is not kept; null when it
// does not fit the part of the variable's chunk cache kept chunks have.
[[nodiscard]] int decoded_chunk(const Access &a, std::uint64_t number, const Sizes &origin,
                                const tl4_decoded_chunk **out) {
  tl4_var &var = *a.var;
  if (!var.memo) var.memo = std::make_unique<tl4_chunk_memo>();
  tl4_chunk_memo &memo = *var.memo;
  if (memo.generation != write_generation()) {
    memo.chunks.clear();
    memo.bytes = 0;
    memo.generation = write_generation();
  }
  *out = nullptr;
  if (auto found = memo.chunks.find(number); found != memo.chunks.end()) {
    found->second.last_use = ++memo.uses;
    *out = &found->second;
    return TL_OK;
  }
  const auto ndims = static_cast<std::size_t>(var.ndims);
  tl4_decoded_chunk chunk;
  chunk.shape.resize(ndims);
  std::size_t bytes = a.var_size;
  for (std::size_t d = 0; d < ndims; ++d) {
    chunk.shape[d] = std::min(var.chunksizes[d], var.extents[d] - origin[d]);
    bytes *= chunk.shape[d];
  }
  const std::size_t share = memo.hdf5_share != 0 ? memo.hdf5_share : hdf5_share(var);
  const std::size_t budget = var.cache_size > share ? var.cache_size - share : 0;
  if (bytes > budget) return TL_OK;
  chunk.bytes.reset(new unsigned char[bytes]);
  chunk.size = bytes;
  hid_t type = 0;
  TL_TRY(value_type(a, &type));
  const Box whole{origin.data(), chunk.shape.data(), nullptr};
  TL_TRY(read_rows(a, whole, chunk.shape.data(), chunk.shape.data(), 0, type, chunk.bytes.get()));
  make_room(memo, bytes, budget, var.cache_nelems);
  if (memo.hdf5_share == 0) memo.reopen_pending = true;
  chunk.last_use = ++memo.uses;
  memo.bytes += bytes;
  *out = &memo.chunks.emplace(number, std::move(chunk)).first->second;
  return TL_OK;
}

// Copies the box out of a decoded chunk, row by row, in the variable's type.
void copy_from_chunk(const Access &a, const Box &b, const Sizes &origin,
                     const tl4_decoded_chunk &chunk, unsigned char *out) {
  const auto ndims = static_cast<std::size_t>(a.ndims());
  const std::size_t size = a.var_size;
  const std::size_t row = b.count[ndims - 1] * size;
  Sizes at(ndims, ndims);
  std::fill(at.begin(), at.end(), 0);
  for (;;) {
    std::size_t offset = 0;
    for (std::size_t d = 0; d < ndims; ++d)
      offset = offset * chunk.shape[d] + (b.start[d] - origin[d] + at[d]);
    std::memcpy(out, chunk.bytes.get() + offset * size, row);
    out += row;
    std::size_t d = ndims - 1;
    while (d-- > 0) {
      if (++at[d] < b.count[d]) break;
      at[d] = 0;
    }
    if (d == static_cast<std::size_t>(-1)) return;
  }
}

// Serves a small read from the decoded chunk that holds it (*served), in
// the caller's type as the other reads convert it.
[[nodiscard]] int read_from_memo(const Access &a, const Box &b, std::size_t elements, void *data,
                                 std::size_t *range_errors, bool *served) {
  *served = false;
  const auto ndims = static_cast<std::size_t>(a.ndims());
  Sizes origin(ndims, ndims);
  std::uint64_t number = 0;
  if (!chunk_of_box(*a.var, b, &number, &origin)) return TL_OK;
  const tl4_decoded_chunk *chunk = nullptr;
  TL_TRY(decoded_chunk(a, number, origin, &chunk));
  if (chunk == nullptr) return TL_OK;
  *served = true;
  if (a.route == Route::direct) {
    copy_from_chunk(a, b, origin, *chunk, static_cast<unsigned char *>(data));
    return TL_OK;
  }
  std::vector<unsigned char> values(elements * a.var_size);
  copy_from_chunk(a, b, origin, *chunk, values.data());
  return convert_read(a, values.data(), data, elements, range_errors);
}

// Whether the box covers every chunk it touches whole (within the
// variable's extents).
bool covers_whole_chunks(const tl4_var &var, const Box &b) {
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const std::size_t chunk = var.chunksizes[axis];
    if (chunk == 0 || stride_of(b, d) != 1 || b.start[d] % chunk != 0) return false;
    const std::size_t end = b.start[d] + b.count[d];
    if (end % chunk != 0 && end < var.extents[axis]) return false;
  }
  return true;
}

// Notes what the reads of a chunked variable of a file opened read-only
// cover (settle_dataset_cache): only a variable larger than its chunk
// cache, which could not hold it anyway, is read without HDF5's cache.
void note_chunk_reads(const Access &a, const Box &b) {
  tl4_var &var = *a.var;
  if (var.chunk_reads == tl4_var::ChunkReads::partial || !a.file->read_only || a.file->parallel() ||
      var.contiguous || var.ndims == 0)
    return;
  std::size_t bytes = a.var_size;
  for (const std::size_t extent : var.extents)
    bytes = extent == 0 ? 0 : std::min(bytes * extent, SIZE_MAX / 2);
  const bool whole = bytes > var.cache_size && covers_whole_chunks(var, b);
  var.chunk_reads = whole ? tl4_var::ChunkReads::whole : tl4_var::ChunkReads::partial;
}

// A box read into the caller's row-major array; positions beyond the
// variable's data take its fill value.
[[nodiscard]] int get_box(const Access &a, const Box &b, void *data) {
  const tl4_var &var = *a.var;
  const auto ndims = static_cast<std::size_t>(var.ndims);
  std::size_t elements = 0, bytes = 0;
  if (!product_fits(b.count, var.ndims, &elements)) return TL_ERR_EDGE;
  if (elements == 0) return TL_OK;
  TL_TRY(buffer_bytes(elements, std::max(a.memory_size, a.var_size), &bytes));
  note_chunk_reads(a, b);
  Sizes part(ndims, ndims);
  bool fills = false;
  for (std::size_t d = 0; d < ndims; ++d) {
    part[d] =
        positions_below(b.start[d], b.count[d], stride_of(b, static_cast<int>(d)), var.extents[d]);
    fills = fills || part[d] < b.count[d];
  }
  ChunkPlan chunks;
  TL_TRY(plan_chunks(a, b, part.data(), &chunks));
  if (a.collective) [[unlikely]]
    TL_TRY(a.collective->begin(TL_OK, var.extents.data()));
  std::size_t range_errors = 0;
  int status = TL_OK;
  bool served = false;
  if (!fills && !chunks.any_unwritten && memo_may_serve(a, elements))
    status = read_from_memo(a, b, elements, data, &range_errors, &served);
  if (served || status != TL_OK) {
  } else if (fills || chunks.any_unwritten) {
    status = read_with_fills(a, b, part.data(), chunks, elements, data, &range_errors);
  } else if (a.route == Route::blocks) {
    status = read_in_blocks(a, b, elements, data, &range_errors);
  } else {
    hid_t type = a.memory_hdf_type;
    if (a.route == Route::direct) TL_TRY(value_type(a, &type));
    status = read_whole_box(a, b, elements, type, data);
  }
  if (status != TL_OK) return tl4_explain_transfer_failure(*a.var, status);
  return range_errors ? TL_ERR_RANGE : TL_OK;
}

// Bounds of a read box: fixed dimensions must hold it; unlimited ones are
// as long as their longest variable.
[[nodiscard]] int check_read_bounds(const tl4_var &var, const std::size_t *start,
                                    const std::size_t *count) {
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const std::size_t extent = var.extents[axis];
    const std::size_t length =
        var.dim[axis]->unlimited ? std::max(var.dim[axis]->len, extent) : extent;
    if (start[d] >= length) return TL_ERR_INDEX_BOUND;
    if (count[d] > length - start[d]) return TL_ERR_EDGE;
  }
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Strided and mapped access
// ---------------------------------------------------------------------------

// One dimension of a strided or mapped call.
struct Axis {
  std::size_t start = 0;
  std::size_t count = 0;  // the edge asked for
  std::size_t stride = 1;
  std::ptrdiff_t map = 1;  // in elements
  std::size_t valid = 0;   // leading positions inside the dimension
};

// What one box call per position would have reported: the calls run in
// odometer order and the last one sits at the last position of every
// dimension, so a position outside a dimension makes the result
// TL_ERR_INDEX_BOUND; with whole rows (last stride 1, map 1) a row is one
// call, and a row reaching past the end is refused whole with TL_ERR_EDGE.
struct Outcome {
  bool outside = false;
  bool rows_refused = false;
  bool moves = false;
};

Outcome classify(const std::vector<Axis> &axes) {
  const Axis &last = axes.back();
  const bool whole_rows = last.stride == 1 && last.map == 1;
  Outcome o;
  bool empty = false;
  for (std::size_t d = 0; d < axes.size(); ++d) {
    empty = empty || axes[d].valid == 0;
    if (axes[d].valid == axes[d].count) continue;
    if (d + 1 == axes.size() && whole_rows && axes[d].valid > 0)
      o.rows_refused = true;
    else
      o.outside = true;
  }
  o.moves = !empty && !o.rows_refused;
  return o;
}

// Whether the map lays the valid positions out row-major and contiguous.
bool is_row_major(const std::vector<Axis> &axes) {
  std::ptrdiff_t expected = 1;
  for (std::size_t d = axes.size(); d-- > 0;) {
    if (axes[d].valid > 1 && axes[d].map != expected) return false;
    expected *= static_cast<std::ptrdiff_t>(axes[d].valid);
  }
  return true;
}

// Copies the valid positions between the caller's mapped memory and a
// row-major buffer, in either direction.
void copy_mapped(const std::vector<Axis> &axes, std::size_t size, unsigned char *mapped,
                 unsigned char *packed, bool to_packed) {
  const std::size_t n = axes.size();
  const Axis &last = axes.back();
  const std::ptrdiff_t step = last.map * static_cast<std::ptrdiff_t>(size);
  std::vector<std::size_t> at(n, 0);
  for (;;) {
    std::ptrdiff_t offset = 0;
    for (std::size_t d = 0; d + 1 < n; ++d)
      offset += static_cast<std::ptrdiff_t>(at[d]) * axes[d].map;
    unsigned char *row = mapped + offset * static_cast<std::ptrdiff_t>(size);
    for (std::size_t i = 0; i < last.valid; ++i, packed += size, row += step)
      std::memcpy(to_packed ? packed : row, to_packed ? row : packed, size);
    std::size_t d = n - 1;
    for (; d-- > 0;) {
      if (++at[d] < axes[d].valid) break;
      at[d] = 0;
    }
    if (d == static_cast<std::size_t>(-1)) return;
  }
}

// The valid positions of a strided, mapped call in one box transfer.
[[nodiscard]] int move_valid(const Access &a, bool write, const std::vector<Axis> &axes,
                             void *data) {
  const std::size_t n = axes.size();
  Sizes start(n, n), count(n, n), stride(n, n);
  std::size_t elements = 1;
  for (std::size_t d = 0; d < n; ++d) {
    start[d] = axes[d].start;
    count[d] = axes[d].valid;
    stride[d] = axes[d].stride;
    if (__builtin_mul_overflow(elements, count[d], &elements)) return TL_ERR_EDGE;
  }
  const Box b{start.data(), count.data(), stride.data()};
  if (is_row_major(axes)) return write ? put_box(a, b, data) : get_box(a, b, data);
  std::size_t bytes = 0;
  TL_TRY(buffer_bytes(elements, a.memory_size, &bytes));
  std::vector<unsigned char> packed(bytes);
  auto *mapped = static_cast<unsigned char *>(data);
  if (write) {
    copy_mapped(axes, a.memory_size, mapped, packed.data(), true);
    return put_box(a, b, packed.data());
  }
  const int status = get_box(a, b, packed.data());
  if (status == TL_OK || status == TL_ERR_RANGE)
    copy_mapped(axes, a.memory_size, mapped, packed.data(), false);
  return status;
}

// The current length of each of the variable's dimensions.
void current_lengths(const tl4_var &var, Sizes *lengths) {
  for (std::size_t d = 0; d < lengths->size(); ++d) (*lengths)[d] = var.dim[d]->len;
}

[[nodiscard]] int put_vara_in(const tl4_target &target, int varid, const std::size_t *start,
                              const std::size_t *count, tl4_memory memory, const void *data,
                              Collective *c) {
  Access a;
  TL_TRY(prepare(target, varid, memory, true, c, &a));
  return put_box(a, Box{start, count, nullptr}, data);
}

[[nodiscard]] int get_vara_in(const tl4_target &target, int varid, const std::size_t *start,
                              const std::size_t *count, tl4_memory memory, void *data,
                              Collective *c) {
  Access a;
  TL_TRY(prepare(target, varid, memory, false, c, &a));
  TL_TRY(check_read_bounds(*a.var, start, count));
  return get_box(a, Box{start, count, nullptr}, data);
}

std::size_t rank_of(const tl4_var &var) { return static_cast<std::size_t>(var.ndims); }

}  // namespace

int tl4_put_vara(const tl4_target &target, int varid, const std::size_t *start,
                 const std::size_t *count, tl4_memory memory, const void *data) {
  return transfer_call(target, varid, true, [&](Collective *c) {
    return put_vara_in(target, varid, start, count, memory, data, c);
  });
}

int tl4_get_vara(const tl4_target &target, int varid, const std::size_t *start,
                 const std::size_t *count, tl4_memory memory, void *data) {
  return transfer_call(target, varid, false, [&](Collective *c) {
    return get_vara_in(target, varid, start, count, memory, data, c);
  });
}

int tl4_put_var1(const tl4_target &target, int varid, const std::size_t *index, tl4_memory memory,
                 const void *data) {
  const tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  Sizes ones(rank_of(*var), rank_of(*var));
  std::fill(ones.begin(), ones.end(), 1);
  return tl4_put_vara(target, varid, index, ones.data(), memory, data);
}

int tl4_get_var1(const tl4_target &target, int varid, const std::size_t *index, tl4_memory memory,
                 void *data) {
  const tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  Sizes ones(rank_of(*var), rank_of(*var));
  std::fill(ones.begin(), ones.end(), 1);
  return tl4_get_vara(target, varid, index, ones.data(), memory, data);
}

int tl4_put_var(const tl4_target &target, int varid, tl4_memory memory, const void *data) {
  const tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  Sizes count(rank_of(*var), rank_of(*var)), start(rank_of(*var), rank_of(*var));
  current_lengths(*var, &count);
  std::fill(start.begin(), start.end(), 0);
  // A variable of no values (along a dimension of length 0) is written
  // whole by writing nothing, as it is read.
  if (std::find(count.begin(), count.end(), 0) != count.end()) {
    return transfer_call(target, varid, true, [&](Collective *c) {
      Access a;
      return prepare(target, varid, memory, true, c, &a);
    });
  }
  return tl4_put_vara(target, varid, start.data(), count.data(), memory, data);
}

int tl4_get_var(const tl4_target &target, int varid, tl4_memory memory, void *data) {
  const tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  Sizes count(rank_of(*var), rank_of(*var)), start(rank_of(*var), rank_of(*var));
  current_lengths(*var, &count);
  std::fill(start.begin(), start.end(), 0);
  // A variable along an unlimited dimension without data yet is read
  // whole by reading nothing, as in classic files.
  if (std::find(count.begin(), count.end(), 0) != count.end()) {
    return transfer_call(target, varid, false, [&](Collective *c) {
      Access a;
      return prepare(target, varid, memory, false, c, &a);
    });
  }
  return tl4_get_vara(target, varid, start.data(), count.data(), memory, data);
}

namespace {

// The axes of a strided or mapped request: start (0), count (to the end of
// the dimension) and stride (1) of each.  *empty when a count is 0, which
// ends the reading of the request there.
[[nodiscard]] int request_axes(const tl4_var &var, const std::size_t *start,
                               const std::size_t *count, const std::ptrdiff_t *stride,
                               std::vector<Axis> *axes, bool *empty) {
  const auto ndims = static_cast<std::size_t>(var.ndims);
  axes->assign(ndims, Axis{});
  *empty = false;
  for (std::size_t d = 0; d < ndims; ++d) {
    Axis &x = (*axes)[d];
    if (stride) {
      if (stride[d] < 1 || stride[d] >= 2147483647) return TL_ERR_STRIDE;
      x.stride = static_cast<std::size_t>(stride[d]);
    }
    if (start) x.start = start[d];
    const std::size_t length = var.dim[d]->len;
    x.count = count ? count[d] : length - std::min(x.start, length);
    if (x.count == 0) {
      *empty = true;
      return TL_OK;
    }
  }
  return TL_OK;
}

// The caller's map in elements (an untyped call's is in bytes of its
// values), or the row-major map of the counts.
[[nodiscard]] int set_maps(const std::ptrdiff_t *map, bool untyped, std::size_t memory_size,
                           std::vector<Axis> &axes) {
  if (map != nullptr) {
    for (std::size_t d = 0; d < axes.size(); ++d) {
      if (untyped && map[d] % static_cast<std::ptrdiff_t>(memory_size) != 0)
        return TL_ERR_INVALID_ARG;
      axes[d].map = untyped ? map[d] / static_cast<std::ptrdiff_t>(memory_size) : map[d];
    }
    return TL_OK;
  }
  std::ptrdiff_t step = 1;
  for (std::size_t d = axes.size(); d-- > 0;) {
    axes[d].map = step;
    if (__builtin_mul_overflow(step, static_cast<std::ptrdiff_t>(axes[d].count), &step))
      return TL_ERR_EDGE;
  }
  return TL_OK;
}

// Bounds against the current lengths, by the edges; a write stops checking
// at the first unlimited dimension.
[[nodiscard]] int check_request_bounds(const tl4_var &var, const std::vector<Axis> &axes,
                                       bool write) {
  for (std::size_t d = axes.size(); d-- > 0;) {
    if (write && var.dim[d]->unlimited) break;
    const std::size_t length = var.dim[d]->len;
    if (axes[d].start >= length) return TL_ERR_INDEX_BOUND;
    if (axes[d].count > length - axes[d].start) return TL_ERR_EDGE;
  }
  return TL_OK;
}

// The positions inside each dimension: writes grow unlimited ones, reads
// deliver fill values up to their length.
[[nodiscard]] int count_valid_positions(const tl4_var &var, bool write, std::vector<Axis> &axes) {
  for (std::size_t d = 0; d < axes.size(); ++d) {
    Axis &x = axes[d];
    if (write && var.dim[d]->unlimited) {
      std::size_t last = 0;
      if (__builtin_mul_overflow(x.count - 1, x.stride, &last) ||
          __builtin_add_overflow(last, x.start, &last))
        return TL_ERR_EDGE;
      x.valid = x.count;
    } else {
      x.valid = positions_below(x.start, x.count, x.stride, var.dim[d]->len);
    }
  }
  return TL_OK;
}

[[nodiscard]] int put_get_vars_in(bool write, const tl4_target &target, int varid,
                                  const std::size_t *start, const std::size_t *count,
                                  const std::ptrdiff_t *stride, const std::ptrdiff_t *map,
                                  tl4_memory memory, void *data, Collective *c) {
  tl4_var *var = target.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  const bool untyped = memory.type == TL_NOTYPE;
  if (untyped && map != nullptr && var->xtype > TL_LAST_ATOMIC) return TL_ERR_MAP_TYPE;
  Access a;
  TL_TRY(prepare(target, varid, memory, write, c, &a));
  if (var->ndims == 0)
    return write ? put_vara_in(target, varid, nullptr, nullptr, memory, data, c)
                 : get_vara_in(target, varid, nullptr, nullptr, memory, data, c);
  std::vector<Axis> axes;
  bool empty = false;
  TL_TRY(request_axes(*var, start, count, stride, &axes, &empty));
  if (empty) return TL_OK;
  TL_TRY(set_maps(map, untyped, a.memory_size, axes));
  TL_TRY(check_request_bounds(*var, axes, write));
  TL_TRY(count_valid_positions(*var, write, axes));
  const Outcome outcome = classify(axes);
  const int moved = outcome.moves ? move_valid(a, write, axes, data) : TL_OK;
  if (moved != TL_OK && moved != TL_ERR_RANGE) return moved;
  if (outcome.outside) return TL_ERR_INDEX_BOUND;
  if (outcome.rows_refused) return TL_ERR_EDGE;
  return moved;
}

}  // namespace

int tl4_put_get_vars(bool write, const tl4_target &target, int varid, const std::size_t *start,
                     const std::size_t *count, const std::ptrdiff_t *stride,
                     const std::ptrdiff_t *map, tl4_memory memory, void *data) {
  return transfer_call(target, varid, write, [&](Collective *c) {
    return put_get_vars_in(write, target, varid, start, count, stride, map, memory, data, c);
  });
}

int tl4_flush_records(tl4_var &var) {
  if (!var.pending || var.pending->count == 0) return TL_OK;
  tl4_pending_records &p = *var.pending;
  stop_gathering(var);
  const int status = hand_over(var, p);
  if (status != TL_OK) {
    // The records are lost: the variable ends where its data does.
    var.extents[0] = p.first;
    tl4_file &file = *var.group->info;
    if (file.write_out_failure == TL_OK) file.write_out_failure = status;
  }
  p.count = 0;
  p.bytes.clear();
  return status;
}

int tl4_flush_file_records(tl4_file &file) {
  int first_failure = TL_OK;
  while (!file.gathering.empty()) {
    const int status = tl4_flush_records(*file.gathering.back());
    if (first_failure == TL_OK) first_failure = status;
  }
  return first_failure;
}

int tl4_flush_all_records() {
  int first_failure = TL_OK;
  while (!files_gathering().empty()) {
    const int status = tl4_flush_file_records(*files_gathering().back());
    if (first_failure == TL_OK) first_failure = status;
  }
  return first_failure;
}

void tl4_forget_records(tl4_file &file) {
  file.gathering.clear();
  std::erase(files_gathering(), &file);
}

}  // namespace telvar
