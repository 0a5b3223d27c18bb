// The enhanced engine's face: every operation the public layer asks of it.
//
// The engine works on its own records: an open file (tl4_file) and the
// groups of its tree (tl4_group), which the public layer holds without
// looking inside.  It knows nothing of tlids or of the registry: groups
// are named by their group ids (0 is the root), which the public layer
// folds into tlids.  Data calls are in libsrc4/tl4data.h.
//
// Names of new objects are checked (libsrc/common/names.h) by the public
// layer's order of checks; the operations here check them again where the
// engine needs their stored form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libsrc/common/status.h"

namespace telvar {

struct tl4_file;           // an open enhanced file
struct tl4_group;          // a group of its tree
struct tl4_parallel_args;  // the communicator of a parallel create or open (tl4par.h)

// What a call on a group works on.
struct tl4_target {
  tl4_file &file;
  tl4_group &group;
};

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Creates an HDF5-based file, in define mode; *out owns its tree.  With
// `parallel` (the parallel flavour), every process of the communicator
// creates it together, for parallel access: TL_ERR_PAR_INIT when MPI is
// not running or the communicator is none, TL_ERR_PAR_MISMATCH when the
// processes name different files or modes, or the create failed on
// another process.
[[nodiscard]] int tl4_create_file(const char *path, int mode, tl4_file **out,
                                  const tl4_parallel_args *parallel = nullptr);
// Opens an HDF5-based file and reads it into a tree, in data mode; with
// `parallel`, as the create.
[[nodiscard]] int tl4_open_file(const char *path, int mode, tl4_file **out,
                                const tl4_parallel_args *parallel = nullptr);
// Writes pending definitions (unless aborting or read-only), frees the tree
// and closes the file.  *released tells whether the file is gone (freed),
// as it is after every outcome except a failed write of the definitions,
// which leaves the dataset open so that the call may be repeated.  A
// parallel file is always released: its processes close it together,
// writing the pending definitions only when they are the same on every
// process and none aborts (TL_ERR_PAR_MISMATCH otherwise).
[[nodiscard]] int tl4_close_file(tl4_file *file, bool abort, bool *released);
// Whether the file is still in the define mode it was created in (an abort
// then deletes it), and its path.
bool tl4_is_new(const tl4_file &file);
const char *tl4_path(const tl4_file &file);
// Whether the file follows the classic model (no groups, no user types).
bool tl4_is_classic_model(const tl4_file &file);

// TL_ERR_PAR_INIT when a parallel create or open could not begin: MPI is
// not running, or the communicator is none.
[[nodiscard]] int tl4_parallel_usable(const tl4_parallel_args &parallel);
// A collective call on a parallel file that this process refuses before the
// engine sees it (its arguments failed the public layer's checks): the
// other processes learn of it in the call's vote.  Returns status.
[[nodiscard]] int tl4_refuse_collective(tl4_file &file, int status);

[[nodiscard]] int tl4_redef(tl4_file &file);
[[nodiscard]] int tl4_enddef(tl4_file &file);
[[nodiscard]] int tl4_sync(tl4_file &file);
[[nodiscard]] int tl4_set_fill(tl4_file &file, int fillmode, int *old_modep);
// The counts of tl_inq for one group.
[[nodiscard]] int tl4_inq(const tl4_target &target, int *ndimsp, int *nvarsp, int *nattsp,
                          int *unlimdimidp);
[[nodiscard]] int tl4_inq_format(const tl4_file &file, int *formatp);

// The objects of the file that the tree leaves out (the data model has no
// form for them; the file keeps them): how many, and the path and reason
// of one of them (TL_ERR_INVALID_ARG for an index outside the list).
int tl4_num_omitted(const tl4_file &file);
[[nodiscard]] int tl4_inq_omitted(const tl4_file &file, int index, std::string_view *path,
                                  std::string_view *reason);

// The hook the registry calls when no dataset is open any more: what HDF5
// holds for closed files is given back.  TL_ERR_HDF when HDF5 refuses.
[[nodiscard]] int tl4_after_last_close();
// Called by the public layer on every call it routes to the engine, from
// whatever thread makes it: HDF5's per-thread state is set up.
void tl4_enter_thread() noexcept;

// The process-wide chunk cache given to every HDF5 file created or opened.
void tl4_set_default_chunk_cache(std::size_t size, std::size_t nelems, float preemption);
void tl4_get_default_chunk_cache(std::size_t *sizep, std::size_t *nelemsp, float *preemptionp);

// ---------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------

// The group with this id, or null.
tl4_group *tl4_search_group(tl4_file &file, int grp_id);
int tl4_group_id(const tl4_group &group);
// Whether the group is the root (only the root closes).
bool tl4_is_root(const tl4_group &group);

// A new child group (entering define mode); its id in *grp_idp.
[[nodiscard]] int tl4_def_grp(const tl4_target &t, const char *name, int *grp_idp);
// The id of the child group of that name; TL_ERR_NO_GROUP when none is.
[[nodiscard]] int tl4_inq_child_grp(const tl4_target &t, const char *name, int *grp_idp);
// The ids of the child groups, in definition order.
[[nodiscard]] int tl4_inq_grps(const tl4_target &t, int *countp, int *grp_idsp);
// The parent's id; TL_ERR_NO_GROUP for the root.
[[nodiscard]] int tl4_inq_grp_parent(const tl4_target &t, int *parent_idp);
[[nodiscard]] int tl4_inq_grpname(const tl4_target &t, char *name);
// The path from the root ("/" for the root itself) and its length.
[[nodiscard]] int tl4_inq_grpname_full(const tl4_target &t, std::size_t *lenp, char *full_name);
[[nodiscard]] int tl4_inq_varids(const tl4_target &t, int *nvarsp, int *varidsp);
// The group's dimension ids (and its ancestors'), in ascending order.
[[nodiscard]] int tl4_inq_dimids(const tl4_target &t, int *ndimsp, int *dimidsp,
                                 bool include_parents);
[[nodiscard]] int tl4_inq_typeids(const tl4_target &t, int *ntypesp, int *typeidsp);

// ---------------------------------------------------------------------------
// Dimensions
// ---------------------------------------------------------------------------

[[nodiscard]] int tl4_def_dim(const tl4_target &t, const char *name, std::size_t len, int *dimidp);
// The nearest dimension of that name up the tree.
[[nodiscard]] int tl4_inq_dimid(const tl4_target &t, const char *name, int *dimidp);
[[nodiscard]] int tl4_inq_dim(const tl4_target &t, int dimid, char *name, std::size_t *lenp);
[[nodiscard]] int tl4_rename_dim(const tl4_target &t, int dimid, const char *name);
// The newest unlimited dimension of the nearest group up the tree that has
// one; -1 when none has.
[[nodiscard]] int tl4_inq_unlimdim(const tl4_target &t, int *dimidp);
[[nodiscard]] int tl4_inq_unlimdims(const tl4_target &t, int *countp, int *dimidsp);

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

[[nodiscard]] int tl4_def_var(const tl4_target &t, const char *name, int xtype, int ndims,
                              const int *dimids, int *varidp);

// One filter of a pipeline: its HDF5 id and parameters.
struct tl4_filter {
  unsigned id = 0;
  std::vector<unsigned> params;
};

// What a storage-property call sets; a null member leaves that property.
struct tl4_var_settings {
  const int *shuffle = nullptr;
  const int *deflate = nullptr;
  const int *deflate_level = nullptr;
  const int *fletcher32 = nullptr;
  bool contiguous = false;
  // Chunked storage asked for: with no chunksizes, the default lengths.
  bool chunked = false;
  const std::size_t *chunksizes = nullptr;
  const int *no_fill = nullptr;
  const void *fill_value = nullptr;
  const int *endianness = nullptr;
  bool szip = false;
  // A filter added to the pipeline (tl4filter.h).
  const tl4_filter *filter = nullptr;
};
[[nodiscard]] int tl4_def_var_settings(const tl4_target &t, int varid, const tl4_var_settings &x);

// What an inquiry of a variable answers; a null member is not asked.
struct tl4_var_answers {
  char *name = nullptr;
  int *xtype = nullptr;
  int *ndims = nullptr;
  int *dimids = nullptr;
  int *natts = nullptr;
  int *shuffle = nullptr;
  int *deflate = nullptr;
  int *deflate_level = nullptr;
  int *fletcher32 = nullptr;
  int *contiguous = nullptr;
  std::size_t *chunksizes = nullptr;
  int *no_fill = nullptr;
  void *fill_value = nullptr;
  int *endianness = nullptr;
  int *options_mask = nullptr;
  int *pixels_per_block = nullptr;
};
// TL_GLOBAL answers the group's attribute count only.
[[nodiscard]] int tl4_inq_var(const tl4_target &t, int varid, const tl4_var_answers &a);
[[nodiscard]] int tl4_inq_varid(const tl4_target &t, const char *name, int *varidp);
// The bytes HDF5 has allocated for a variable's data and its filters' ids
// in pipeline order.
[[nodiscard]] int tl4_inq_var_storage(const tl4_target &t, int varid, std::uint64_t *bytes,
                                      std::vector<unsigned> *filters);
// The variable's pipeline: as in the file once its dataset is made, else
// as it will be.
[[nodiscard]] int tl4_inq_var_filters(const tl4_target &t, int varid,
                                      std::vector<tl4_filter> *filters);
// TL_OK when this process can apply the filter and undo it; TL_ERR_FILTER
// with a message saying why not otherwise.
[[nodiscard]] int tl4_inq_filter_avail(unsigned id);
// Quantization (libsrc/common/quantize.h): whether the variable may be
// quantized so now (its attributes are the public layer's to write), and
// what its attributes record.
[[nodiscard]] int tl4_check_quantize_definable(const tl4_target &t, int varid, int mode, int nsd);
[[nodiscard]] int tl4_inq_var_quantize(const tl4_target &t, int varid, int *modep, int *nsdp);
[[nodiscard]] int tl4_rename_var(const tl4_target &t, int varid, const char *name);
// Makes a variable's transfers collective or independent (TL_COLLECTIVE,
// TL_INDEPENDENT), on every process together: TL_ERR_NO_PAR on a file
// opened serially, TL_ERR_INVALID_ARG for another access, TL_ERR_NO_VAR.
[[nodiscard]] int tl4_var_par_access(const tl4_target &t, int varid, int access);
[[nodiscard]] int tl4_set_var_chunk_cache(const tl4_target &t, int varid, std::size_t size,
                                          std::size_t nelems, float preemption);
[[nodiscard]] int tl4_get_var_chunk_cache(const tl4_target &t, int varid, std::size_t *sizep,
                                          std::size_t *nelemsp, float *preemptionp);

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

// A write of len values in memory_type (TL_INT values `long` with is_long)
// into an attribute of file_type.
struct tl4_att_write {
  int file_type = 0;
  int memory_type = 0;
  bool is_long = false;
  std::size_t len = 0;
  const void *values = nullptr;
};
[[nodiscard]] int tl4_put_att(const tl4_target &t, int varid, const char *name,
                              const tl4_att_write &w);
// Reads (values given) and inquiries (values null); memory_type TL_NOTYPE
// reads in the attribute's own type.
[[nodiscard]] int tl4_get_att(const tl4_target &t, int varid, const char *name, int memory_type,
                              bool is_long, int *xtypep, std::size_t *lenp, int *attnump,
                              void *values);
[[nodiscard]] int tl4_inq_attname(const tl4_target &t, int varid, int attnum, char *name);
[[nodiscard]] int tl4_rename_att(const tl4_target &t, int varid, const char *name,
                                 const char *newname);
[[nodiscard]] int tl4_del_att(const tl4_target &t, int varid, const char *name);

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

// A new user-defined type of one class: size for compound and opaque
// types, base for variable-length and enumeration types.
struct tl4_type_definition {
  int type_class = 0;
  std::size_t size = 0;
  int base = 0;
};
// name is the stored (checked, NFC) form.
[[nodiscard]] int tl4_def_type(const tl4_target &t, const std::string &name,
                               const tl4_type_definition &d, int *typeidp);

// A field of a compound type (xtype): dim_sizes holds ndims lengths of an
// array field.
struct tl4_field_definition {
  int xtype = 0;
  std::size_t offset = 0;
  int field_type = 0;
  int ndims = 0;
  const int *dim_sizes = nullptr;
};
[[nodiscard]] int tl4_insert_field(const tl4_file &file, const std::string &name,
                                   const tl4_field_definition &f);
[[nodiscard]] int tl4_insert_member(const tl4_file &file, int xtype, const std::string &name,
                                    const void *value);

// What an inquiry of a user-defined type answers; a null member is not
// asked.
struct tl4_type_answers {
  char *name = nullptr;
  std::size_t *size = nullptr;
  int *base = nullptr;
  std::size_t *nfields = nullptr;
  int *type_class = nullptr;
};
// The type must be of wanted_class (0: any).
[[nodiscard]] int tl4_inq_user_type(const tl4_file &file, int xtype, int wanted_class,
                                    const tl4_type_answers &a);
struct tl4_field_answers {
  char *name = nullptr;
  std::size_t *offset = nullptr;
  int *field_type = nullptr;
  int *ndims = nullptr;
  int *dim_sizes = nullptr;
};
[[nodiscard]] int tl4_inq_field(const tl4_file &file, int xtype, int fieldid,
                                const tl4_field_answers &a);
[[nodiscard]] int tl4_inq_fieldindex(const tl4_file &file, int xtype, const char *name,
                                     int *fieldidp);
[[nodiscard]] int tl4_inq_enum_member(const tl4_file &file, int xtype, int idx, char *name,
                                      void *value);
[[nodiscard]] int tl4_inq_enum_ident(const tl4_file &file, int xtype, long long value,
                                     char *identifier);
// The nearest type of that name up the tree, else the first in the file.
[[nodiscard]] int tl4_inq_typeid(const tl4_target &t, const char *name, int *typeidp);
// Whether type a of file fa and type b of file fb describe the same values
// in the same layout: atomic codes by code; user-defined types by class
// and size, then compound fields (names, offsets, dimensions and field
// types, recursively), enumeration members (names and values, in order,
// on the same base), the base of a variable-length type (recursively).
// The names of the types themselves are not compared.  TL_ERR_BAD_TYPE
// when an id names no type.
[[nodiscard]] int tl4_types_equal(const tl4_file &fa, int a, const tl4_file &fb, int b,
                                  bool *equal);

// Whether the file has a user-defined type of that id.
bool tl4_has_user_type(const tl4_file &file, int xtype);
// The destination's type for values of the source type xtype of file src:
// one of the same name and layout in the destination group or below it,
// else in the groups above it; TL_ERR_BAD_TYPE when none is.
[[nodiscard]] int tl4_find_equal_type(const tl4_file &src, int xtype, const tl4_target &dest,
                                      int *out_type);
[[nodiscard]] int tl4_get_vlen_element(const tl4_file &file, int xtype, const void *element,
                                       std::size_t *lenp, void *data);

// Bytes in memory of one value of type xtype (for TL_STRING a pointer, for
// a variable-length type a tl_vlen_t); TL_ERR_BAD_TYPE for TL_NOTYPE and
// unknown codes.  With long_flag, TL_INT values are `long`.
[[nodiscard]] int tl4_get_type_size(const tl4_file &file, int xtype, bool long_flag,
                                    std::size_t *size);
// Releases nested memory of count values of xtype at buffer (not the buffer).
void tl4_release_nested(const tl4_file &file, int xtype, std::size_t count, void *buffer);

}  // namespace telvar
