// In-memory metadata records of a classic dataset, and the name rules that
// both engines share.
//
// A dataset record TL owns three lists (dimensions, global attributes,
// variables); a list owns its records and a record owns its name.  Ids are
// positions in the lists.  Allocation failures surface as std::bad_alloc,
// which the exported entry points turn into TL_ERR_NO_MEM; every mutation
// builds its new records first so a failure leaves the lists unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libsrc/status.h"

namespace telvar {

struct tlio;

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

// TL_OK, TL_ERR_BAD_NAME or TL_ERR_MAX_NAME.
int tl_check_name(const char *name);

// The NFC form of a zero-terminated UTF-8 name; nullopt when the text is not
// valid UTF-8.  Running out of memory throws std::bad_alloc.
std::optional<std::string> tl_normalize_name(const char *name);

// The key a lookup compares stored names with: the NFC form of the query,
// or the raw bytes when the query is not valid UTF-8 (names read from a
// file keep their bytes exactly, valid or not).
std::string tl_lookup_key(const char *name);
// The same without a copy where the name is its own key (plain ASCII);
// otherwise the key is made in storage.
std::string_view tl_lookup_view(const char *name, std::string &storage);

// A counted name.  nchars is the stored length, fixed when the string is
// made; a rename in data mode overwrites the characters in place, so the
// visible name may be shorter, with zero bytes after it.
struct TL_string {
  std::size_t nchars = 0;
  std::string chars;  // exactly nchars bytes

  const char *c_str() const { return chars.c_str(); }
  std::size_t visible_length() const { return std::strlen(chars.c_str()); }
  std::string_view visible() const { return {chars.c_str(), visible_length()}; }
  // Whether the visible name is key (which holds no zero byte), without
  // measuring the name first.
  bool is(std::string_view key) const {
    return key.size() <= nchars && std::memcmp(chars.data(), key.data(), key.size()) == 0 &&
           (key.size() == nchars || chars[key.size()] == '\0');
  }
};
using TL_string_ptr = std::unique_ptr<TL_string>;

// A zero-filled string of length bytes holding text (which may be shorter).
TL_string_ptr tl_string_new(std::size_t length, std::string_view text);
// Overwrites the characters in place; TL_ERR_NOT_IN_DEFINE when text is
// longer than nchars.
int tl_string_set(TL_string &string, std::string_view text);

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

// Records in definition order; the position is the id.
template <class Rec>
struct TL_array {
  std::vector<std::unique_ptr<Rec>> value;

  std::size_t nelems() const { return value.size(); }
  // The record at index, or null for an index outside the list.
  Rec *elem(std::int64_t index) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= value.size()) return nullptr;
    return value[static_cast<std::size_t>(index)].get();
  }
  void append(std::unique_ptr<Rec> rec) { value.push_back(std::move(rec)); }
  void clear() { value.clear(); }

  // Index of the record whose visible name equals the lookup key of name
  // (names are compared in NFC), or -1.
  int find(const char *name) const {
    std::string storage;
    const std::string_view key = tl_lookup_view(name, storage);
    for (std::size_t i = 0; i < value.size(); ++i)
      if (value[i]->name->is(key)) return static_cast<int>(i);
    return -1;
  }
};

// ---------------------------------------------------------------------------
// Dimensions
// ---------------------------------------------------------------------------

struct TL_dim {
  TL_string_ptr name;
  std::size_t size = 0;  // 0: the record dimension, whose length is numrecs
};
using TL_dimarray = TL_array<TL_dim>;

// A dimension with the NFC form of name (which must be valid UTF-8).
std::unique_ptr<TL_dim> tl_dim_new(const char *name, std::size_t size);
// Wraps a name read from a header, unnormalised, size 0.
std::unique_ptr<TL_dim> tl_dim_new_from_string(TL_string_ptr name);
// Index of the dimension called name, or -1.
int tl_dimarray_find(const TL_dimarray &list, const char *name, TL_dim **dimp = nullptr);
// Index of the first dimension of size 0, or -1.
int tl_dimarray_find_unlimited(const TL_dimarray &list, TL_dim **dimp = nullptr);
TL_dimarray tl_dimarray_dup(const TL_dimarray &src);

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

struct TL_attr {
  std::size_t xsz = 0;  // external bytes of the value, padding included
  TL_string_ptr name;
  int type = 0;
  std::size_t nelems = 0;
  std::vector<unsigned char> xvalue;  // the value in external form, xsz bytes
};
using TL_attrarray = TL_array<TL_attr>;

// An attribute of the given type and count, value zeroed, name NFC.
std::unique_ptr<TL_attr> tl_attr_new(const char *name, int type, std::size_t nelems);
// The same around a name read from a header.
std::unique_ptr<TL_attr> tl_attr_new_from_string(TL_string_ptr name, int type,
                                                 std::size_t nelems);
std::unique_ptr<TL_attr> tl_attr_dup(const TL_attr &src);
// Slot (index) of the attribute called name, or -1.
int tl_attrarray_find(const TL_attrarray &list, const char *name);
TL_attrarray tl_attrarray_dup(const TL_attrarray &src);

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

struct TL_var {
  std::size_t xsz = 0;                // external bytes of one element
  std::vector<std::size_t> shape;     // 0 for the record dimension
  std::vector<std::size_t> products;  // products of shape from i on, record dim left out
  TL_string_ptr name;
  std::size_t ndims = 0;
  std::vector<int> dimids;
  TL_attrarray attrs;
  int type = 0;
  // Bytes of the data in the file (one record's worth for a record
  // variable), rounded up to 4 for 1- and 2-byte types.  Counted in 64 bits;
  // the header field holds X_SIZE_MAX when it does not fit 32 bits.
  std::size_t len = 0;
  off64 begin = 0;
};
using TL_vararray = TL_array<TL_var>;

inline bool IS_RECVAR(const TL_var &var) { return var.ndims > 0 && var.shape[0] == 0; }

std::unique_ptr<TL_var> tl_var_new(const char *name, int type, std::size_t ndims,
                                   const int *dimids);
std::unique_ptr<TL_var> tl_var_new_from_string(TL_string_ptr name, std::size_t ndims);
std::unique_ptr<TL_var> tl_var_dup(const TL_var &src);
// Computes xsz, shape, products and len; TL_ERR_BAD_DIM or TL_ERR_UNLIM_POS.
int compute_var_shape(TL_var &var, const TL_dimarray &dims);
// Whether the variable (one record of it) has at most limit bytes.
bool var_size_fits(const TL_var &var, std::size_t limit);
int tl_vararray_find(const TL_vararray &list, const char *name, TL_var **varp = nullptr);
TL_vararray tl_vararray_dup(const TL_vararray &src);

// ---------------------------------------------------------------------------
// The dataset record
// ---------------------------------------------------------------------------

inline constexpr std::size_t TL_MIN_HEADER_SIZE = 32;

// Flag bits of TL::flags.
inline constexpr int TL_CREATED = 0x002;       // created, not yet out of its first define mode
inline constexpr int TL_INDEF = 0x008;         // in define mode after redef
inline constexpr int TL_NUMRECS_SYNC = 0x010;  // share mode: record count kept current on disk
inline constexpr int TL_NUMRECS_DIRTY = 0x040; // numrecs changed, not yet in the file
inline constexpr int TL_HEADER_DIRTY = 0x080;  // header changed in data mode
// TL_NOFILL (0x100) and TL_OFFSET64 (0x200) share the public values.
// An I/O failure while existing data was being moved left the file marked
// unreadable; nothing more is written to it.
inline constexpr int TL_DAMAGED = 0x1000;

struct TL {
  TL *next = nullptr;  // links of the list of open classic datasets
  TL *prev = nullptr;
  std::unique_ptr<TL> old;  // snapshot taken by redef
  int flags = 0;
  tlio *tliop = nullptr;  // owned: closed by the life cycle
  std::size_t chunk = 0;
  std::size_t xsz = TL_MIN_HEADER_SIZE;
  off64 begin_var = 0;
  off64 begin_rec = 0;
  off64 recsize = 0;
  std::size_t numrecs = 0;
  TL_dimarray dims;
  TL_attrarray attrs;
  TL_vararray vars;
  // Changes with every change of the layout or of an attribute; what is
  // derived from them and kept remembers the version it was made from.
  std::uint64_t definitions_version = 0;
  std::vector<unsigned char> record_fill;  // fill values of one whole record
  std::uint64_t record_fill_version = ~std::uint64_t{0};
};

inline void touch_definitions(TL &tl) { ++tl.definitions_version; }

inline bool TL_indef(const TL &tl) { return (tl.flags & (TL_CREATED | TL_INDEF)) != 0; }
inline bool TL_IsNew(const TL &tl) { return (tl.flags & TL_CREATED) != 0; }
bool TL_readonly(const TL &tl);
inline bool TL_dofill(const TL &tl) { return (tl.flags & TL_NOFILL) == 0; }
inline std::size_t TL_sizeof_off_t(const TL &tl) { return (tl.flags & TL_OFFSET64) ? 8 : 4; }

// The variable with this id; null for TL_GLOBAL and bad ids.
TL_var *tl_lookup_var(const TL &tl, int varid);
// The attribute list of varid (the global list for TL_GLOBAL), or null.
TL_attrarray *tl_attrs_of(TL &tl, int varid);

}  // namespace telvar
