// The in-memory tree of an open enhanced file.
//
// A file record `tl4_file` owns the root group; a group owns its child
// groups, variables, dimensions, attributes and user-defined types; a
// variable owns its attributes and its fill value.  Lists keep the order of
// definition (or of the file); beside them, indexes by name and by id keep
// lookups flat as files grow.  HDF5 identifiers are owned (hdf::Hid) by the
// record that opened them.
//
// Ids only grow and are never reused while a file is open: group ids and
// dimension ids count per file, user type ids per file from 17, variable
// ids per group; attribute numbers are positions in their list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libsrc/common/name_index.h"
#include "libsrc/common/names.h"
#include "libsrc/common/open_files.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4hdf.h"
#include "libsrc4/tl4par.h"

namespace telvar {

using hdf::Hid;

struct tl4_var;
struct tl4_type;

inline constexpr int TL4_FIRST_USER_TYPE = 17;
inline constexpr int TL4_INDEF = 0x008;  // tl4_file::flags: in define mode
inline constexpr int TL4_MAX_GROUP_ID = 32767;
inline constexpr std::size_t TL4_DEFAULT_VAR_CACHE_SIZE = 1048576;
inline constexpr std::size_t TL4_DEFAULT_VAR_CACHE_NELEMS = 1048576;
inline constexpr float TL4_DEFAULT_VAR_CACHE_PREEMPTION = 0.75f;

// Names of the file conventions.
inline constexpr const char *kDimidAttribute = "_Telvar4Dimid";
inline constexpr const char *kCoordinatesAttribute = "_Telvar4Coordinates";
inline constexpr const char *kStrictAttribute = "_tl3_strict";
inline constexpr const char *kNonCoordPrefix = "_tl4_non_coord_";
inline constexpr const char *kDimOnlyScaleText =
    "This is a Telvar dimension but not a Telvar variable.";

// ---------------------------------------------------------------------------
// Values in memory form
// ---------------------------------------------------------------------------

// count values of type xtype in their in-memory layout.  Strings and
// variable-length values inside are separate malloc'd buffers owned by the
// record (released by tl4_release_values before the bytes go).
struct tl4_values {
  int xtype = TL_NOTYPE;
  std::size_t count = 0;
  std::vector<unsigned char> bytes;

  bool empty() const { return count == 0; }
  const void *data() const { return bytes.data(); }
  void *data() { return bytes.data(); }
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

struct tl4_field {
  int tl_typeid = 0;
  std::size_t offset = 0;
  std::string name;
  int fieldid = 0;
  int ndims = 0;
  std::vector<int> dim_size;
};

struct tl4_enum_member {
  std::string name;
  std::vector<unsigned char> value;  // one value of the base type
};

struct tl4_type {
  int tl_typeid = 0;
  Hid hdf_typeid;     // the committed type in the file
  Hid native_typeid;  // its memory form
  // Bytes of one value in memory (a tl_vlen_t for a variable-length type).
  std::size_t size = 0;
  // Bytes of one value of the base type (enumerations, variable-length types).
  std::size_t base_size = 0;
  bool committed = false;
  std::string name;
  int type_class = 0;  // TL_VLEN, TL_OPAQUE, TL_ENUM or TL_COMPOUND
  std::vector<tl4_enum_member> members;
  std::vector<tl4_field> fields;
  int base_type = 0;
  int endianness = 0;
  tl4_group *group = nullptr;  // where it was defined
  // Read-in, for a type stored without a name: the name of the first
  // object found holding its values, from which its own is made.
  std::string name_hint;
};

struct tl4_att {
  std::string name;
  int xtype = 0;
  std::size_t len = 0;
  int attnum = 0;
  int att_class = 0;  // class of a user-defined type, 0 for atomic types
  bool dirty = false;
  bool created = false;
  tl4_values value;  // len values of xtype
};

// An attribute list: creation order, numbered by position, indexed by name
// once it is longer than a few (a short list is searched: an index would
// cost a variable of three attributes about 900 bytes).
class tl4_att_list {
 public:
  std::size_t size() const { return items_.size(); }
  // The first attribute of the name, or null.
  tl4_att *find(std::string_view name) const;
  tl4_att *at(int attnum) const;
  // Appends a record (numbered last) and indexes it.
  tl4_att &append(std::unique_ptr<tl4_att> att);
  void rename(tl4_att &att, std::string name);
  // Removes one record; the ones behind it move down by one number.
  std::unique_ptr<tl4_att> remove(tl4_att &att);
  const std::vector<std::unique_ptr<tl4_att>> &items() const { return items_; }
  // Attributes of the file left out of the list (the data model has no
  // form for them): their names stay taken, so that the file keeps them.
  void omit(std::string_view name) { omitted_.set(name, 1); }
  bool is_omitted(std::string_view name) const { return omitted_.contains(name); }

 private:
  static constexpr std::size_t kSearchedLength = 8;
  void build_index();

  std::vector<std::unique_ptr<tl4_att>> items_;
  bool indexed_ = false;
  NameIndex<tl4_att *> by_name_;
  NameIndex<char> omitted_;
};

struct tl4_dim {
  std::string name;
  // For an unlimited dimension: the largest extent along it of the
  // variables that use it, kept current by writes.
  std::size_t len = 0;
  int dimid = 0;
  bool unlimited = false;
  bool extended = false;
  // The dimension has a dimension-only scale in the file (a coordinate
  // variable's dataset belongs to the variable); its dataset, open while a
  // write-out needs it (tl4_open_dim_scale opens it again).
  bool has_own_scale = false;
  Hid own_scale;
  std::string old_name;  // the name in the file, after a rename not yet written
  bool dirty = false;
  bool coord_in_grp = false;  // a coordinate variable was defined since the open
  tl4_var *coord_var = nullptr;
  bool len_overflow = false;
  tl4_group *group = nullptr;
  hdf::ObjectId scale_oid;  // identity of the scale read from the file
  bool has_scale_oid = false;
  bool counted_id = false;  // read-in: id counted, not stored in the file
};

// What the data transfer keeps between calls on a variable's open dataset
// (`dataset`): a copy of its dataspace at `space_extents`, a memory
// dataspace of the last box shape, and a copy of a character dataset's
// type.  Made on first use; remade when the dataset is another one.
struct tl4_transfer_cache {
  hid_t dataset = 0;
  Hid file_space;
  std::vector<hsize_t> space_extents, space_maxima;
  Hid memory_space;
  std::vector<hsize_t> memory_shape;
  bool memory_selected = false;  // a selection other than all is set
  Hid char_type;
};

// Records appended to a variable and not yet handed to HDF5: consecutive
// whole records of one row of chunks along its first (unlimited) axis, in
// the variable's type (tl4data.cpp).
struct tl4_pending_records {
  std::size_t first = 0;      // the first record gathered
  std::size_t count = 0;      // records gathered
  std::size_t chunk_end = 0;  // one past the last record of the chunk row
  std::vector<unsigned char> bytes;
};

// Chunks of a variable of a file opened read-only, decoded for small reads
// (tl4data.cpp): each in the variable's memory type, shaped as the part of
// the chunk inside the variable's extents, kept least recently used first
// within the variable's chunk cache.
struct tl4_decoded_chunk {
  std::vector<std::size_t> shape;
  std::unique_ptr<unsigned char[]> bytes;  // read over at once: not cleared first
  std::size_t size = 0;
  std::uint64_t last_use = 0;
};
struct tl4_chunk_memo {
  std::unordered_map<std::uint64_t, tl4_decoded_chunk> chunks;  // by chunk number
  std::size_t bytes = 0;
  std::uint64_t uses = 0;
  std::uint64_t generation = 0;  // of the process's writes, when filled
  // HDF5's chunk cache of the dataset holds the chunks read for keeping as
  // well: once chunks are kept, the dataset opens again, at the start of
  // the next data call, with the part of the variable's budget given here
  // (0 until then), and the kept chunks have the rest.
  bool reopen_pending = false;
  std::size_t hdf5_share = 0;
};

struct tl4_var {
  std::string name;
  std::string hdf_name;  // the dataset's name when it is not `name`
  int ndims = 0;
  std::vector<int> dimids;
  std::vector<tl4_dim *> dim;
  int varid = 0;
  bool dirty = false;
  bool created = false;
  bool written = false;
  std::vector<char> scale_attached;  // per dimension
  tl4_type *type_info = nullptr;     // user-defined types only
  int xtype = 0;
  int endianness = 0;  // atomic types: 0 native, 1 little, 2 big endian
  // Read-in: a dataset of fixed-length strings (of more than one byte) has
  // TL_STRING values; these are the bytes of one (0 for every other
  // dataset) and how the text is padded.
  std::size_t fixed_string_size = 0;
  H5T_str_t fixed_string_pad = H5T_STR_NULLPAD;
  // Read-in: an integer stored in fewer bits than its bytes hold (HDF5's
  // n-bit types), their number; 0 for every other variable.  HDF5 clamps a
  // value written beyond them: the data calls report it as out of range.
  std::size_t stored_bits = 0;
  // The open dataset, 0 while it is closed: a variable read from a file
  // opens it on first need (tl4_open_var_dataset), also as the scale of
  // its dimension when it is a coordinate variable.
  Hid hdf_datasetid;
  tl4_att_list att;
  bool no_fill = false;
  tl4_values fill_value;  // one value; empty: the type's default
  std::vector<std::size_t> chunksizes;
  bool default_chunks = false;  // the lengths are the library's choice, not the caller's
  bool contiguous = false;
  // TL_COLLECTIVE or TL_INDEPENDENT (tl_var_par_access); on a parallel file
  // collective from the start for a variable along an unlimited dimension.
  int parallel_access = TL_INDEPENDENT;
  bool dimscale = false;
  std::vector<hdf::ObjectId> scale_ids;  // read-in: the scale attached to each axis
  std::vector<char> has_scale_id;
  bool deflate = false;
  int deflate_level = 0;
  bool shuffle = false;
  bool fletcher32 = false;
  int szip_options_mask = 0;
  int szip_pixels_per_block = 0;
  // Filters given by their HDF5 id, in pipeline order (see tl4plist.h).
  std::vector<hdf::Filter> other_filters;
  std::size_t cache_size = TL4_DEFAULT_VAR_CACHE_SIZE;
  std::size_t cache_nelems = TL4_DEFAULT_VAR_CACHE_NELEMS;
  float cache_preemption = TL4_DEFAULT_VAR_CACHE_PREEMPTION;
  // The dataset opens with the file's chunk cache (HDF5's default access
  // list), as one read from a file whose cache was not changed does; else
  // with the variable's own (tl4_dataset_access_list).
  bool file_cache = false;
  // Reads of a file opened read-only: whether every one so far covered the
  // chunks it touched whole, which HDF5's chunk cache of the dataset only
  // holds on to (it opens without one for a variable larger than its
  // budget), or one did not (it opens with its cache).
  enum class ChunkReads : std::uint8_t { none, whole, partial };
  ChunkReads chunk_reads = ChunkReads::none;
  bool hdf5_cache_off = false;
  std::vector<std::size_t> extents;  // current extents of the dataset
  tl4_group *group = nullptr;
  std::unique_ptr<tl4_transfer_cache> transfer;  // made by the first data call
  Hid transfer_list;                             // of data calls that need one (tl4_transfer_list)
  // Gathered appends; the extents above count them, the dataset's not yet.
  std::unique_ptr<tl4_pending_records> pending;
  // Decoded chunks for small reads of a file opened read-only.
  std::unique_ptr<tl4_chunk_memo> memo;

  const std::string &dataset_name() const { return hdf_name.empty() ? name : hdf_name; }
};

struct tl4_group {
  tl4_group *parent = nullptr;
  std::vector<std::unique_ptr<tl4_group>> children;
  std::vector<std::unique_ptr<tl4_var>> vars;  // the position is the varid
  std::vector<std::unique_ptr<tl4_dim>> dims;  // oldest first
  tl4_att_list att;
  std::vector<std::unique_ptr<tl4_type>> types;
  tl4_file *info = nullptr;
  std::string name;
  Hid hdf_grpid;
  int grp_id = 0;

  NameIndex<tl4_var *> var_by_name;
  NameIndex<tl4_dim *> dim_by_name;  // the newest of a name
  NameIndex<tl4_group *> child_by_name;
  NameIndex<tl4_type *> type_by_name;
  // Links of the file left out of the tree: their names stay taken, so that
  // the file keeps what they lead to.
  NameIndex<char> omitted_links;

  int nvars() const { return static_cast<int>(vars.size()); }
  tl4_var *var(int varid) const {
    return varid >= 0 && varid < nvars() ? vars[static_cast<std::size_t>(varid)].get() : nullptr;
  }
};

// An object of the file left out of the tree, which the data model has no
// form for: its path in the file (an attribute's as the path of its object,
// '@' and its name) and why.
struct tl4_omitted {
  std::string path;
  std::string reason;
};

struct tl4_file {
  Hid hdf_fileid;
  int flags = 0;  // TL4_INDEF while in define mode
  int mode = 0;
  // The communicator of a file opened for parallel access; null for one
  // opened serially.
  par::CommPtr comm;
  // The vote of the call under way that changes the file at once, if any
  // (tl4_gated, tl4_before_change).
  par::Gate *gate = nullptr;
  bool redef = false;
  std::string path;
  int fill_mode = TL_FILL;
  bool read_only = false;
  std::unique_ptr<tl4_group> root_grp;
  int next_grp_id = 0;
  int next_type_id = TL4_FIRST_USER_TYPE;
  int next_dim_id = 0;
  bool name_order = false;
  // The first failed write-out of the file.  HDF5 may drop data it could
  // not write (chunks, metadata) and later succeed: every sync and close
  // after it reports it, as what was written before may be lost.
  int write_out_failure = TL_OK;
  // HDF5's number of the open file, the same for every handle on it in
  // the process.
  unsigned long fileno = 0;
  // Variables with gathered appends (tl4data.cpp).
  std::vector<tl4_var *> gathering;
  // The file held open, for the creates of both engines (open_files.h).
  OpenFileMark open_mark;

  std::vector<tl4_group *> groups_by_id;
  std::unordered_map<int, tl4_dim *> dims_by_id;
  std::unordered_map<int, tl4_type *> types_by_id;
  // Read-in: what the tree leaves out, in the order it was met.
  std::vector<tl4_omitted> omitted;
  // Types read from the file by the object that holds them: a dataset or
  // attribute of a committed type names it, even beside equal types.
  std::unordered_map<hdf::ObjectId, int, hdf::ObjectIdHash> type_by_object;
  // Read-in in one pass, where datasets and attributes take no
  // user-defined type but those of committed types already read: another
  // met is refused (tl4_code_adopting) and marked, and the file is read
  // again in the passes that read every type first.
  bool atomic_types_only = false;
  bool user_type_met = false;

  tl4_file() = default;
  tl4_file(const tl4_file &) = delete;
  tl4_file &operator=(const tl4_file &) = delete;
  ~tl4_file();

  bool classic_model() const { return (mode & TL_CLASSIC_MODEL) != 0; }
  bool parallel() const { return comm != nullptr; }
  bool in_define_mode() const { return (flags & TL4_INDEF) != 0; }
};

// The process-wide chunk cache given to every HDF5 file created or opened.
struct tl4_chunk_cache {
  std::size_t size = 32000000;
  std::size_t nelems = 1000;
  float preemption = 0.75f;
};
tl4_chunk_cache &tl4_default_chunk_cache();

// ---------------------------------------------------------------------------
// Adding records
// ---------------------------------------------------------------------------

// A new file record with its root group ("/", id 0).
std::unique_ptr<tl4_file> tl4_add_file_info(const char *path, int mode);
// A new child group with the next group id; TL_ERR_MAX_GROUPS when the group
// ids, which must fit the low 16 bits of a tlid, are used up.
[[nodiscard]] int tl4_add_group(tl4_group &parent, std::string name, tl4_group **out);
// Appends a variable with the next varid of the group.
tl4_var &tl4_add_var(tl4_group &grp, std::string name);
// Adds a dimension with the given id to the group; `index` false leaves it
// out of the file's index by id (the read-in numbers scales afterwards).
tl4_dim &tl4_add_dim(tl4_group &grp, std::string name, int dimid, bool index = true);
// Appends a user-defined type with the next type id.
tl4_type &tl4_add_type(tl4_group &grp, std::string name, int type_class);

// Renames records, keeping the indexes exact.
void tl4_rename_var_record(tl4_var &var, std::string name);
// The digest of a gated call: its kind, the group, the object's id or
// number and the names it is given (null ones as empty).
inline par::Digest tl4_call_digest(par::Call call, const tl4_group &grp, int id, const char *name,
                                   const char *other = nullptr) {
  par::Digest d(call);
  d.add(static_cast<std::uint64_t>(grp.grp_id)).add(static_cast<std::uint64_t>(id));
  return d.add(std::string_view(name ? name : "")).add(std::string_view(other ? other : ""));
}

// Runs a call that changes the file at once (a rename, an attribute
// deleted) under a vote of the parallel file's processes (par::Gate) whose
// digest names the call and its arguments; on a serial file it just runs.
template <class Body>
[[nodiscard]] int tl4_gated(tl4_file &file, const par::Digest &digest, Body &&body) {
  par::Gate gate(file.comm.get(), digest);
  struct Leave {
    tl4_file &file;
    ~Leave() { file.gate = nullptr; }
  } leave{file};
  file.gate = &gate;
  return gate.done(body());
}
// Before each change the gated call makes to the file.
[[nodiscard]] inline int tl4_before_change(tl4_file &file) {
  return file.gate ? file.gate->before_change() : TL_OK;
}

// The access a variable of a parallel file starts with: collective along an
// unlimited dimension (growing a dataset is collective in HDF5), else
// independent.
void tl4_default_par_access(tl4_var &var);
void tl4_rename_dim_record(tl4_dim &dim, std::string name);

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

// The dimension with this id visible from grp (its own or an ancestor's).
[[nodiscard]] int tl4_find_dim(tl4_group &grp, int dimid, tl4_dim **dim,
                               tl4_group **dim_grp = nullptr);
// The user-defined type with this id anywhere in the file, or null.
tl4_type *tl4_find_type_by_id(const tl4_file &file, int xtype);
// TL_ERR_INVALID_ARG for a negative code, TL_OK with null for atomic codes
// (up to TL_STRING), TL_ERR_BAD_TYPE_ID for an unknown user type.
[[nodiscard]] int tl4_find_type(const tl4_file &file, int xtype, tl4_type **type);
// The attribute list of varid in grp (TL_GLOBAL: the group's own), or null.
tl4_att_list *tl4_att_list_of(tl4_group &grp, int varid);
// Whether grp is anc or a descendant of it.
bool tl4_is_within(const tl4_group &grp, const tl4_group &anc);

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

// TL_ERR_NAME_IN_USE when a type, a child group or a variable of grp has
// the name, or a link of its group that the tree left out.
[[nodiscard]] int tl4_name_in_use(const tl4_group &grp, std::string_view name);
// TL_ERR_NAME_IN_USE when a type, a child group or a link left out of grp
// has the name a dimension's scale would take.
[[nodiscard]] int tl4_scale_name_free(const tl4_group &grp, std::string_view name);

// Renames a coordinate variable and its dimension together (the variable's
// dataset is the dimension's scale); the new name must be free for both.
[[nodiscard]] int tl4_rename_coordinate_pair(tl4_var &var, tl4_dim &dim, const std::string &name);

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// Whether values of the type hold pointers of their own (strings,
// variable-length values) at any depth.
bool tl4_has_nested(const tl4_file &file, int xtype);
// Releases what the values point to (strings, variable-length values,
// nested as the type says) and empties them.
void tl4_release_values(const tl4_file &file, tl4_values &values);
// A deep copy of count values of xtype from src into values.
[[nodiscard]] int tl4_copy_values(const tl4_file &file, int xtype, std::size_t count,
                                  const void *src, tl4_values *values);
// The text of one fixed-length string of `size` bytes: up to its first
// null byte, without the trailing spaces of a space-padded one.
std::string tl4_fixed_string_text(const char *bytes, std::size_t size, H5T_str_t pad);
// Stores text as one fixed-length string of `size` bytes padded as `pad`
// says; false when the text is longer than the string holds (it is cut).
bool tl4_fixed_string_bytes(const char *text, char *bytes, std::size_t size, H5T_str_t pad);
// Copies count values of xtype out to dst deeply (strings and variable-
// length values freshly malloc'd for the caller).
[[nodiscard]] int tl4_copy_values_out(const tl4_file &file, int xtype, std::size_t count,
                                      const void *src, void *dst);

}  // namespace telvar
