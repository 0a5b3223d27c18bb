// In-memory metadata records of a classic dataset.
//
// A dataset record TL owns three lists (dimensions, global attributes,
// variables); a list owns its records and a record owns its name.  Ids are
// positions in the lists.  Allocation failures surface as std::bad_alloc,
// which the exported entry points turn into TL_ERR_NO_MEM; every mutation
// builds its new records first so a failure leaves the lists unchanged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libsrc/common/name_index.h"
#include "libsrc/common/names.h"
#include "libsrc/common/quantize.h"
#include "libsrc/common/status.h"

namespace telvar {

struct tlio;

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
[[nodiscard]] int tl_string_set(TL_string &string, std::string_view text);

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

template <class Rec>
class TL_array;

// Read access to the records of a list, in definition order.  Records are
// added, replaced, renamed and removed only through their list, which keeps
// its index of names exact.
template <class Rec>
class TL_records {
 public:
  using pointer = std::unique_ptr<Rec>;
  using const_iterator = typename std::vector<pointer>::const_iterator;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const pointer &operator[](std::size_t i) const { return items_[i]; }

 private:
  friend class TL_array<Rec>;
  std::vector<pointer> items_;
};

// Records in definition order; the position is the id.  Beside a list of
// more than a few records an index maps each visible name to its record,
// so that finding a name costs the same whatever the length of the list;
// a short list (most attribute lists) is scanned, which costs no more and
// spares every variable an index of its own.
//
// The index holds a serial number per record, fixed when the record joins
// the list, rather than its position: deleting a record then moves no
// other record's entry.  Serials rise along the list, so a position is
// found by a binary search, or is the serial itself while nothing has been
// deleted.  A list read from a file may hold one name twice; the index
// then names the first of them, as a scan in order does.
//
// Every change that can fail (allocation) fails before the list or the
// index has changed.
template <class Rec>
class TL_array {
 public:
  // Lists of this many records or more are indexed.
  static constexpr std::size_t kIndexedFrom = 16;

  TL_records<Rec> value;

  std::size_t nelems() const { return value.size(); }
  // The record at index, or null for an index outside the list.
  Rec *elem(std::int64_t index) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= value.size()) return nullptr;
    return value[static_cast<std::size_t>(index)].get();
  }

  void reserve(std::size_t n) { value.items_.reserve(n); }
  void append(std::unique_ptr<Rec> rec) {
    if (!index_) {
      value.items_.push_back(std::move(rec));
      if (value.size() < kIndexedFrom) return;
      try {
        start_index();
      } catch (...) {
        value.items_.pop_back();
        throw;
      }
      return;
    }
    Index &ix = *index_;
    const std::string_view key = rec->name->visible();
    const std::size_t serial = ix.next_serial;
    ix.serials.push_back(serial);
    ++ix.next_serial;
    try {
      claim(key, ix.serials.size() - 1);
      value.items_.push_back(std::move(rec));
    } catch (...) {
      // (The key, if claimed, was new: nothing else holds it.)
      ix.names.erase_if(key, serial);
      ix.serials.pop_back();
      --ix.next_serial;
      throw;
    }
  }
  // Puts rec in place of the record at slot.
  void replace(std::size_t slot, std::unique_ptr<Rec> rec) {
    if (!index_) {
      value.items_[slot] = std::move(rec);
      return;
    }
    const std::string old(value[slot]->name->visible());
    const std::string_view key = rec->name->visible();
    claim(key, slot);
    value.items_[slot] = std::move(rec);
    if (key != old) release(old, index_->serials[slot]);
  }
  // Removes the record at slot; the later ones move down by one.
  void erase(std::size_t slot) {
    const auto at = static_cast<std::ptrdiff_t>(slot);
    if (!index_) {
      value.items_.erase(value.items_.begin() + at);
      return;
    }
    const std::string old(value[slot]->name->visible());
    const std::size_t serial = index_->serials[slot];
    value.items_.erase(value.items_.begin() + at);
    index_->serials.erase(index_->serials.begin() + at);
    release(old, serial);
  }
  void clear() {
    value.items_.clear();
    index_.reset();
  }

  // Gives the record at slot the name key (which must not be in use by
  // another record): a new string of its length, or, in_place, the same
  // stored length overwritten (TL_ERR_NOT_IN_DEFINE when key is longer).
  [[nodiscard]] int rename(std::size_t slot, std::string_view key, bool in_place) {
    TL_string_ptr &name = value.items_[slot]->name;
    if (in_place && key.size() > name->nchars) return TL_ERR_NOT_IN_DEFINE;
    TL_string_ptr fresh = in_place ? nullptr : tl_string_new(key.size(), key);
    const std::string old(index_ ? name->visible() : std::string_view{});
    if (index_) claim(key, slot);
    if (in_place)
      (void)tl_string_set(*name, key);  // it fits: checked above
    else
      name = std::move(fresh);
    if (index_ && key != old) release(old, index_->serials[slot]);
    return TL_OK;
  }

  // Index of the record whose visible name equals the lookup key of name
  // (names are compared in NFC), or -1.
  [[nodiscard]] int find(const char *name) const {
    std::string storage;
    return find_key(tl_lookup_view(name, storage));
  }
  // The same for a ready lookup key.
  int find_key(std::string_view key) const {
    if (!index_) {
      for (std::size_t i = 0; i < value.size(); ++i)
        if (value[i]->name->is(key)) return static_cast<int>(i);
      return -1;
    }
    const std::size_t serial = index_->names.find(key, kNoSerial);
    return serial == kNoSerial ? -1 : static_cast<int>(position_of(serial));
  }

 private:
  static constexpr std::size_t kNoSerial = ~std::size_t{0};

  struct Index {
    std::vector<std::size_t> serials;  // of the records, in list order
    NameIndex<std::size_t> names;      // visible name -> serial
    std::size_t next_serial = 0;
    bool duplicates = false;  // some name has been held by two records
  };

  // Indexes the records the list holds.
  void start_index() {
    index_ = std::make_unique<Index>();
    try {
      Index &ix = *index_;
      ix.serials.resize(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) ix.serials[i] = i;
      ix.next_serial = value.size();
      ix.names.reserve(value.items_.capacity());
      for (std::size_t i = 0; i < value.size(); ++i) claim(value[i]->name->visible(), i);
    } catch (...) {
      index_.reset();
      throw;
    }
  }
  std::size_t position_of(std::size_t serial) const {
    const std::vector<std::size_t> &serials = index_->serials;
    if (serials.size() == index_->next_serial) return serial;  // nothing deleted yet
    return static_cast<std::size_t>(std::lower_bound(serials.begin(), serials.end(), serial) -
                                    serials.begin());
  }
  // The record at slot is to be found under key, unless an earlier record
  // has that name.  Only a key not yet indexed allocates.
  void claim(std::string_view key, std::size_t slot) {
    Index &ix = *index_;
    const std::size_t holder = ix.names.find(key, kNoSerial);
    if (holder == ix.serials[slot]) return;
    if (holder != kNoSerial) {
      ix.duplicates = true;
      if (position_of(holder) < slot) return;
    }
    ix.names.set(key, ix.serials[slot]);
  }
  // The record of this serial no longer has the name old: the name goes to
  // the first other record that has it, if any, or leaves the index.
  // Allocates nothing.
  void release(const std::string &old, std::size_t serial) {
    Index &ix = *index_;
    if (ix.names.find(old, kNoSerial) != serial) return;
    if (ix.duplicates) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (ix.serials[i] != serial && value[i]->name->visible() == old) {
          ix.names.set(old, ix.serials[i]);
          return;
        }
      }
    }
    ix.names.erase(old);
  }

  std::unique_ptr<Index> index_;  // null while the list is short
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
std::unique_ptr<TL_attr> tl_attr_new_from_string(TL_string_ptr name, int type, std::size_t nelems);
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
  // How writes quantize the values, as the attributes said at
  // `quantize_version` (a definitions_version; see var_quantize.h).
  Quantize quantize;
  double quantize_fill = 0;  // the fill value, which stays as it is
  std::uint64_t quantize_version = ~std::uint64_t{0};
};
using TL_vararray = TL_array<TL_var>;

inline bool IS_RECVAR(const TL_var &var) { return var.ndims > 0 && var.shape[0] == 0; }

std::unique_ptr<TL_var> tl_var_new(const char *name, int type, std::size_t ndims,
                                   const int *dimids);
std::unique_ptr<TL_var> tl_var_new_from_string(TL_string_ptr name, std::size_t ndims);
std::unique_ptr<TL_var> tl_var_dup(const TL_var &src);
// Computes xsz, shape, products and len; TL_ERR_BAD_DIM or TL_ERR_UNLIM_POS.
[[nodiscard]] int compute_var_shape(TL_var &var, const TL_dimarray &dims);
// Whether the variable (one record of it) has at most limit bytes.
bool var_size_fits(const TL_var &var, std::size_t limit);
int tl_vararray_find(const TL_vararray &list, const char *name, TL_var **varp = nullptr);
TL_vararray tl_vararray_dup(const TL_vararray &src);

// ---------------------------------------------------------------------------
// The dataset record
// ---------------------------------------------------------------------------

inline constexpr std::size_t TL_MIN_HEADER_SIZE = 32;

// Flag bits of TL::flags.
inline constexpr int TL_CREATED = 0x002;        // created, not yet out of its first define mode
inline constexpr int TL_INDEF = 0x008;          // in define mode after redef
inline constexpr int TL_NUMRECS_SYNC = 0x010;   // share mode: record count kept current on disk
inline constexpr int TL_NUMRECS_DIRTY = 0x040;  // numrecs changed, not yet in the file
inline constexpr int TL_HEADER_DIRTY = 0x080;   // header changed in data mode
// TL_NOFILL (0x100) and TL_OFFSET64 (0x200) share the public values.
// An I/O failure while existing data was being moved left the file marked
// unreadable; nothing more is written to it.
inline constexpr int TL_DAMAGED = 0x1000;
// This handle laid out the file (create, or an end of define mode) or grew
// its record count: close pads the file to the whole layout.  Without it,
// close leaves the file as long as this handle's writes made it, so that a
// file found shorter than its layout stays visibly short.
inline constexpr int TL_LAYOUT_OWNED = 0x2000;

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
inline bool TL_dofill(const TL &tl) { return (tl.flags & TL_NOFILL) == 0; }
inline std::size_t TL_sizeof_off_t(const TL &tl) { return (tl.flags & TL_OFFSET64) ? 8 : 4; }

// The variable with this id; null for TL_GLOBAL and bad ids.
inline TL_var *tl_lookup_var(const TL &tl, int varid) { return tl.vars.elem(varid); }
// The attribute list of varid (the global list for TL_GLOBAL), or null.
TL_attrarray *tl_attrs_of(TL &tl, int varid);

}  // namespace telvar
