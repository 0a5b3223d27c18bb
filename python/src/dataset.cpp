// Files, groups, dimensions and variable definitions: the calls the Python
// classes of the package are built on.  Each takes the file and the id of
// the group it works in.
#include "python/src/dataset.h"

#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "python/src/types.h"

namespace telvar::python {

// The filters of a variable's pipeline, in its order: (id, parameters).
py::list pipeline(int tlid, int varid) {
  // Takes no lock of its own: storage() and describe_variables() call it with theirs held, and a
  // new caller has to do the same.
  std::size_t count = 0;
  // Room for TL_MAX_FILTERS ids from the start, so a single call yields both the count and the
  // ids. Only the first count entries are read.
  std::vector<unsigned> ids(TL_MAX_FILTERS);
  check(tl_inq_var_filter_ids(tlid, varid, &count, ids.data()), "reading the filters");
  py::list filters;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t nparams = 0;
    // Asked twice for each filter: with a null pointer for the number of parameters, then with a
    // vector of that size. A filter without parameters ends up as (id, []).
    check(tl_inq_var_filter_info(tlid, varid, ids[i], &nparams, nullptr), "reading the filters");
    std::vector<unsigned> params(nparams);
    check(tl_inq_var_filter_info(tlid, varid, ids[i], &nparams, params.data()),
          "reading the filters");
    filters.append(py::make_tuple(ids[i], py::cast(params)));
  }
  return filters;
}

namespace {

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

File open_file(const std::string &path, bool writable, bool share) {
  // Held until the FileState exists, so no other holder of the lock runs between the library
  // handing out the id and the state taking it.
  LibraryLock lock;
  int tlid = -1;
  const int mode = (writable ? TL_WRITE : TL_READONLY) | (share ? TL_SHARE : 0);
  const int status = tl_open(path.c_str(), mode, &tlid);
  // The path goes in twice, once inside the message and once as an argument of its own. The calls
  // that work on a path (open, create, recover) do this; check() is given only the text.
  if (status != TL_OK) throw StatusError(status, "opening " + path, path);
  return std::make_shared<FileState>(tlid, path, writable, share);
}

// Creates a file of the given format (a TL_FORMAT_ number), whatever the
// process-wide default format is.
File create_file(const std::string &path, int format, bool exclusive, bool share) {
  // Indexed by the format number itself, so the order of the entries has to follow the TL_FORMAT_
  // numbers: format 3 picks TL_ENHANCED, format 4 adds TL_CLASSIC_MODEL to it. Entry 0 only fills
  // the place before the first format.
  static const int kFlags[] = {0, 0, TL_OFFSET64, TL_ENHANCED, TL_ENHANCED | TL_CLASSIC_MODEL};
  // The only bounds check for the lookup in kFlags, so it has to stay ahead of it. A new format
  // needs both a table entry and a wider range here.
  if (format < TL_FORMAT_CLASSIC || format > TL_FORMAT_ENHANCED_CLASSIC)
    throw py::value_error("unknown format number " + std::to_string(format));
  // For example, format 3 with exclusive and without share gives TL_ENHANCED | TL_NOCLOBBER.
  // Without exclusive, TL_CLOBBER lets the call replace a file already at the path.
  const int mode =
      kFlags[format] | (exclusive ? TL_NOCLOBBER : TL_CLOBBER) | (share ? TL_SHARE : 0);
  LibraryLock lock;
  int previous = TL_FORMAT_CLASSIC, ignored = 0;
  // The classic format has no flag of its own (its table entry is 0), so a create without format
  // flags would follow the process-wide default. The default is set to classic for this one call,
  // and the lock keeps the change from other threads that take it.
  tl_set_default_format(TL_FORMAT_CLASSIC, &previous);
  int tlid = -1;
  const int status = tl_create(path.c_str(), mode, &tlid);
  // Put back before the status is looked at: the throw below would otherwise leave the whole
  // process with the classic default.
  tl_set_default_format(previous, &ignored);
  if (status != TL_OK) throw StatusError(status, "creating " + path, path);
  auto file = std::make_shared<FileState>(tlid, path, true, share);
  // The constructor gets the same kind of arguments as in open_file, so it cannot know that this
  // file is new and already in define mode. It has to be told before the first definition goes
  // through define().
  file->created_in_define_mode();
  return file;
}

// Runs a definition that hands out an id (through its argument), in define
// mode, holding the lock.
template <class Call>
int defined_id(const File &file, const std::string &what, Call &&call) {
  // Taken here, so the define_ functions built on this helper must not count on holding it while
  // they put together the text for what.
  LibraryLock lock;
  file->check_open();
  int id = -1;
  // The callable receives the address of id and returns the library's status. On a failure check
  // throws, so the -1 does not reach Python as an id. The callable runs before this function
  // returns, which is why callers can capture their arguments by reference.
  check(file->define([&] { return call(&id); }), what);
  return id;
}

// ---------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------

std::vector<int> ids_of(int tlid, int (*inquire)(int, int *, int *), const char *what) {
  // Works for any inquiry of the form (group, count, ids): a null ids pointer asks for the count
  // alone, and the second call fills a vector of that size. The caller holds the lock across both,
  // so the count still fits.
  int count = 0;
  check(inquire(tlid, &count, nullptr), what);
  std::vector<int> ids(static_cast<std::size_t>(count));
  // With no ids the vector's data() may be null, which would only ask for the count again, so the
  // call is skipped.
  if (count > 0) check(inquire(tlid, &count, ids.data()), what);
  return ids;
}

// Binds the fourth argument of tl_inq_dimids so that the function fits the pointer type ids_of
// takes. The 0 asks for the group's own dimensions, without those of enclosing groups.
int inq_dimids_here(int tlid, int *count, int *ids) { return tl_inq_dimids(tlid, count, ids, 0); }

// Expects the lock to be held. The length comes back through the pointer, and variable_definition
// passes one only to ignore it.
std::string name_of_dim(int tlid, int dimid, std::size_t *length) {
  NameBuffer name{};
  check(tl_inq_dim(tlid, dimid, name, length), "reading a dimension");
  return name;
}

// What a group holds: its dimensions (name, id, length, unlimited), its
// variables (name, id), its groups (name, id) and its types (name, id).
py::tuple group_contents(const File &file, int tlid) {
  LibraryLock lock;
  file->check_open();
  // Comes before the first inquiry, as in dimension() and describe_variables(), the other
  // functions that give out dimension lengths. Called later, it could leave the answer with
  // lengths from before the refresh.
  file->refresh_shared();
  const std::vector<int> unlimited = ids_of(tlid, tl_inq_unlimdims, "reading the dimensions");
  py::list dims, vars, groups, types;
  for (const int id : ids_of(tlid, inq_dimids_here, "reading the dimensions")) {
    std::size_t length = 0;
    const std::string name = name_of_dim(tlid, id, &length);
    // The unlimited ids are fetched once, before the loop, and each dimension is looked up among
    // them. With ids 0, 1, 2 and unlimited {1}, only dimension 1 is reported as growing.
    const bool grows = std::find(unlimited.begin(), unlimited.end(), id) != unlimited.end();
    dims.append(py::make_tuple(name, id, length, grows));
  }
  for (const int id : ids_of(tlid, tl_inq_varids, "reading the variables")) {
    NameBuffer name{};
    check(tl_inq_varname(tlid, id, name), "reading the variables");
    vars.append(py::make_tuple(py::str(name), id));
  }
  // Groups and user-defined types belong to the enhanced formats. For a classic file both lists
  // stay empty and the library is not asked.
  if (!file->classic()) {
    for (const int id : ids_of(tlid, tl_inq_grps, "reading the groups")) {
      NameBuffer name{};
      // The child's id is passed alone, without tlid: a group's id is itself what the other
      // functions take as tlid.
      check(tl_inq_grpname(id, name), "reading the groups");
      groups.append(py::make_tuple(py::str(name), id));
    }
    for (const int id : ids_of(tlid, tl_inq_typeids, "reading the types")) {
      NameBuffer name{};
      check(tl_inq_type(tlid, id, name, nullptr), "reading the types");
      types.append(py::make_tuple(py::str(name), id));
    }
  }
  return py::make_tuple(dims, vars, groups, types);
}

int define_group(const File &file, int tlid, const std::string &name) {
  return defined_id(file, "creating the group " + name,
                    [&](int *id) { return tl_def_grp(tlid, name.c_str(), id); });
}

py::object parent_group(const File &file, int tlid) {
  LibraryLock lock;
  file->check_open();
  int parent = -1;
  // Any status but TL_OK becomes None rather than an exception, so a group without a parent, such
  // as the root, is an ordinary answer.
  if (tl_inq_grp_parent(tlid, &parent) != TL_OK) return py::none();
  return py::int_(parent);
}

std::string group_path(const File &file, int tlid) {
  LibraryLock lock;
  file->check_open();
  std::size_t length = 0;
  // The length is asked for first because a full path grows with the nesting, so a NameBuffer,
  // made for one name, might not hold it.
  check(tl_inq_grpname_len(tlid, &length), "reading a group's name");
  std::string path(length, '\0');
  check(tl_inq_grpname_full(tlid, &length, path.data()), "reading a group's name");
  return path;
}

// ---------------------------------------------------------------------------
// Dimensions
// ---------------------------------------------------------------------------

int define_dimension(const File &file, int tlid, const std::string &name, std::size_t length) {
  // Python passes UNLIMITED_LENGTH (TL_UNLIMITED) as the length for a dimension that can grow.
  return defined_id(file, "creating the dimension " + name,
                    [&](int *id) { return tl_def_dim(tlid, name.c_str(), length, id); });
}

py::tuple dimension(const File &file, int tlid, int dimid) {
  LibraryLock lock;
  file->check_open();
  file->refresh_shared();
  std::size_t length = 0;
  const std::string name = name_of_dim(tlid, dimid, &length);
  return py::make_tuple(name, length);
}

// The id of the dimension called name, seen from the group (its own or an
// enclosing group's), or None.
py::object find_dimension(const File &file, int tlid, const std::string &name) {
  LibraryLock lock;
  file->check_open();
  int dimid = -1;
  // Every failure reads as not found, so looking up a missing name costs no exception. A closed
  // file still raises, through check_open above. find_variable and find_group work the same way.
  if (tl_inq_dimid(tlid, name.c_str(), &dimid) != TL_OK) return py::none();
  return py::int_(dimid);
}

void rename_dimension(const File &file, int tlid, int dimid, const std::string &name) {
  LibraryLock lock;
  file->check_open();
  check(file->define([&] { return tl_rename_dim(tlid, dimid, name.c_str()); }),
        "renaming a dimension to " + name);
}

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

int define_variable(const File &file, int tlid, const std::string &name, int xtype,
                    const std::vector<int> &dimids) {
  // The rank is the length of dimids, so an empty list defines a scalar variable. The order of the
  // ids is the order of the axes.
  return defined_id(file, "creating the variable " + name, [&](int *id) {
    return tl_def_var(tlid, name.c_str(), xtype, static_cast<int>(dimids.size()), dimids.data(),
                      id);
  });
}

// The storage of a new enhanced variable.  chunks: None for the library's
// choice, an empty list for contiguous storage, else one length per axis;
// deflate_level: None for no deflate; filter: None, or (id, parameters)
// of a filter added after shuffle and deflate.
void define_storage(const File &file, int tlid, int varid, const py::object &chunks,
                    const py::object &deflate_level, bool shuffle, bool fletcher32, int endianness,
                    const py::object &filter) {
  LibraryLock lock;
  file->check_open();
  // Each setting is a define call of its own. If one fails, the exception leaves those before it
  // in place and those after it undone. The word in what completes the message, as in "setting the
  // chunks of a variable".
  auto run = [&](auto call, const char *what) {
    check(file->define(call), std::string("setting the ") + what + " of a variable");
  };
  if (!chunks.is_none()) {
    auto lengths = chunks.cast<std::vector<std::size_t>>();
    // None makes no call at all, an empty list asks for contiguous storage, and [10, 20] asks for
    // chunks of 10 by 20. The library call gets no count, so the list has to hold one length per
    // axis of the variable.
    const int kind = lengths.empty() ? TL_CONTIGUOUS : TL_CHUNKED;
    run([&] { return tl_def_var_chunking(tlid, varid, kind, lengths.data()); }, "chunks");
  }
  // Shuffle has no call of its own and goes through the deflate call. Shuffle alone sends (1, 0,
  // 0), level 4 alone sends (0, 1, 4). Level 0 is not the same as None: it still turns deflate on.
  if (!deflate_level.is_none() || shuffle) {
    const int level = deflate_level.is_none() ? 0 : deflate_level.cast<int>();
    const int deflate = deflate_level.is_none() ? 0 : 1;
    run([&] { return tl_def_var_deflate(tlid, varid, shuffle ? 1 : 0, deflate, level); },
        "compression");
  }
  if (!filter.is_none()) {
    // Casting the tuple raises if Python passed another shape. The lambda below captures these
    // structured bindings by reference, which needs C++20.
    const auto [id, params] = filter.cast<std::pair<unsigned, std::vector<unsigned>>>();
    run([&] { return tl_def_var_filter(tlid, varid, id, params.size(), params.data()); },
        "compression");
  }
  if (fletcher32) run([&] { return tl_def_var_fletcher32(tlid, varid, 1); }, "checksum");
  // Native is taken as what a variable has without being asked, so only an explicit little or big
  // endian makes a call.
  if (endianness != TL_ENDIAN_NATIVE)
    run([&] { return tl_def_var_endian(tlid, varid, endianness); }, "byte order");
}

// Quantization of a variable's values as they are written: mode
// (TL_QUANTIZE_*) and its number of significant digits or bits.
void define_quantize(const File &file, int tlid, int varid, int mode, int nsd) {
  LibraryLock lock;
  file->check_open();
  check(file->define([&] { return tl_def_var_quantize(tlid, varid, mode, nsd); }),
        "setting the quantization of a variable");
}

// (mode, nsd) of a variable's quantization; mode TL_NOQUANTIZE when none.
py::tuple quantization(const File &file, int tlid, int varid) {
  LibraryLock lock;
  file->check_open();
  int mode = TL_NOQUANTIZE, nsd = 0;
  check(tl_inq_var_quantize(tlid, varid, &mode, &nsd), "reading the quantization");
  return py::make_tuple(mode, nsd);
}

// The storage of a variable as the library reports it.
py::dict storage(const File &file, int tlid, int varid) {
  LibraryLock lock;
  file->check_open();
  int ndims = 0;
  // The rank has to be known first: tl_inq_var_chunking writes one length per axis and is not told
  // how much room there is.
  check(tl_inq_varndims(tlid, varid, &ndims), "reading a variable");
  std::vector<std::size_t> chunks(static_cast<std::size_t>(ndims));
  int contiguous = TL_CONTIGUOUS, shuffle = 0, deflate = 0, level = 0, fletcher32 = 0;
  int endianness = TL_ENDIAN_NATIVE;
  int szip_options = 0, szip_pixels = 0;
  check(tl_inq_var_chunking(tlid, varid, &contiguous, chunks.data()), "reading the chunks");
  check(tl_inq_var_deflate(tlid, varid, &shuffle, &deflate, &level), "reading the compression");
  check(tl_inq_var_fletcher32(tlid, varid, &fletcher32), "reading the checksum");
  check(tl_inq_var_endian(tlid, varid, &endianness), "reading the byte order");
  check(tl_inq_var_szip(tlid, varid, &szip_options, &szip_pixels), "reading the compression");
  py::dict answer;
  // None here means not chunked, while define_storage reads None as the library's choice and an
  // empty list as contiguous. A contiguous variable's answer therefore cannot be passed back there
  // unchanged.
  answer["chunks"] =
      contiguous != TL_CHUNKED ? py::object(py::none()) : py::object(py::tuple(py::cast(chunks)));
  // The level counts only when deflate is on, so 0 (deflate at level 0) stays distinct from None
  // (no deflate).
  answer["deflate_level"] = deflate ? py::object(py::int_(level)) : py::object(py::none());
  answer["shuffle"] = shuffle != 0;
  answer["fletcher32"] = fletcher32 != 0;
  answer["endianness"] = endianness;
  answer["szip"] =
      szip_options ? py::object(py::make_tuple(szip_options, szip_pixels)) : py::object(py::none());
  answer["filters"] = pipeline(tlid, varid);
  return answer;
}

// The fill value of a variable (None when it is not filled), as a
// one-value array of its dtype.
py::object fill_value(const File &file, int tlid, int varid) {
  LibraryLock lock;
  file->check_open();
  int xtype = 0, no_fill = 0;
  check(tl_inq_vartype(tlid, varid, &xtype), "reading a variable");
  const auto layout = layout_of(*file, tlid, xtype);
  // One value in the library's memory layout. The buffer is at least 16 bytes, however small the
  // type.
  std::vector<char> raw(std::max<std::size_t>(layout->size, 16));
  check(tl_inq_var_fill(tlid, varid, &no_fill, raw.data()), "reading the fill value");
  if (no_fill) {
    // The value is asked for along with the no_fill flag, so raw may hold one even when the
    // variable is not filled. Values of a layout that is not plain can own memory of the library,
    // which has to be released on this path too.
    if (!layout->plain) release_values(*layout, raw.data(), 1);
    return py::none();
  }
  py::array value = numpy_function("empty")(1, layout->dtype).cast<py::array>();
  // Converts before releasing: what raw points to is gone after release_values, so the Python
  // array must have its value by then.
  values_to_python(*layout, raw.data(), static_cast<char *>(value.mutable_data()), 1);
  if (!layout->plain) release_values(*layout, raw.data(), 1);
  return value;
}

// Sets the fill value of a new enhanced variable from a one-value array of
// its dtype, or turns filling off (value None).
void define_fill(const File &file, int tlid, int varid, const py::object &value) {
  LibraryLock lock;
  file->check_open();
  if (value.is_none()) {
    // The 1 is the no-fill flag, which needs no value. The call at the end passes 0 together with
    // the value.
    check(file->define([&] { return tl_def_var_fill(tlid, varid, 1, nullptr); }),
          "turning off the fill of a variable");
    return;
  }
  int xtype = 0;
  check(tl_inq_vartype(tlid, varid, &xtype), "reading a variable");
  const auto layout = layout_of(*file, tlid, xtype);
  // Brings a scalar, a list or an array to the variable's dtype in one contiguous block. A scalar
  // becomes an array of one element, so it passes the size check below, while [1, 2] has size 2
  // and is refused.
  py::array array = numpy_function("ascontiguousarray")(value, layout->dtype).cast<py::array>();
  if (array.size() != 1) throw py::value_error("a fill value is one value");
  std::vector<char> raw(layout->size);
  // Declared outside the define call on purpose: raw can point into memory that keep holds, so
  // keep has to live until the library has taken the value.
  KeepAlive keep;
  values_from_python(*layout, static_cast<const char *>(array.data()), raw.data(), 1, keep);
  check(file->define([&] { return tl_def_var_fill(tlid, varid, 0, raw.data()); }),
        "setting the fill value of a variable");
}

py::tuple variable_definition(const File &file, int tlid, int varid) {
  LibraryLock lock;
  file->check_open();
  NameBuffer name{};
  int xtype = 0, ndims = 0;
  // Asked first because tl_inq_var fills one dimension id per axis. For a scalar variable the
  // vector stays empty and the dimensions come out as an empty tuple.
  check(tl_inq_varndims(tlid, varid, &ndims), "reading a variable");
  std::vector<int> dimids(static_cast<std::size_t>(ndims));
  check(tl_inq_var(tlid, varid, name, &xtype, &ndims, dimids.data(), nullptr),
        "reading a variable");
  py::list dims;
  for (const int id : dimids) {
    std::size_t length = 0;
    dims.append(name_of_dim(tlid, id, &length));
  }
  return py::make_tuple(py::str(name), xtype, py::tuple(dims));
}

void rename_variable(const File &file, int tlid, int varid, const std::string &name) {
  LibraryLock lock;
  file->check_open();
  check(file->define([&] { return tl_rename_var(tlid, varid, name.c_str()); }),
        "renaming a variable to " + name);
}

py::object find_variable(const File &file, int tlid, const std::string &name) {
  LibraryLock lock;
  file->check_open();
  int varid = -1;
  if (tl_inq_varid(tlid, name.c_str(), &varid) != TL_OK) return py::none();
  return py::int_(varid);
}

py::object find_group(const File &file, int tlid, const std::string &name) {
  LibraryLock lock;
  file->check_open();
  // A classic file has only its root group, so the answer is None without asking the library.
  if (file->classic()) return py::none();
  int child = -1;
  if (tl_inq_grp_tlid(tlid, name.c_str(), &child) != TL_OK) return py::none();
  return py::int_(child);
}

// ---------------------------------------------------------------------------
// User-defined types
// ---------------------------------------------------------------------------

int define_compound(const File &file, int tlid, const std::string &name, std::size_t size) {
  // Creates the type without fields; insert_field then adds them one at a time, each at its byte
  // offset within size.
  return defined_id(file, "defining the compound type " + name,
                    [&](int *id) { return tl_def_compound(tlid, size, name.c_str(), id); });
}

void insert_field(const File &file, int tlid, int type, const std::string &name, std::size_t offset,
                  int field_type, const std::vector<int> &shape) {
  LibraryLock lock;
  file->check_open();
  // Drops the whole cache rather than one entry, since another type's layout may contain this one.
  // It happens ahead of the call, so even a failed insert leaves no layout that might be stale.
  file->layouts().clear();  // a layout read before holds fewer fields
  check(file->define([&] {
    // An empty shape adds a single value of field_type. A shape of [3, 2] adds an array field of
    // rank 2 with those lengths.
    if (shape.empty()) return tl_insert_compound(tlid, type, name.c_str(), offset, field_type);
    return tl_insert_array_compound(tlid, type, name.c_str(), offset, field_type,
                                    static_cast<int>(shape.size()), shape.data());
  }),
        "adding the field " + name);
}

// The enumeration starts without members; insert_member adds each with its value.
int define_enum(const File &file, int tlid, const std::string &name, int base) {
  return defined_id(file, "defining the enumeration " + name,
                    [&](int *id) { return tl_def_enum(tlid, base, name.c_str(), id); });
}

// Adds a member; value is one value of the base type, as a numpy array.
void insert_member(const File &file, int tlid, int type, const std::string &name,
                   const py::array &value) {
  // The library gets only the address of the bytes, with no dtype, and nothing is converted here.
  // The array must already have the enumeration's base type. Making it contiguous needs no library
  // call, so it is done before the lock is taken.
  py::array raw = numpy_function("ascontiguousarray")(value).cast<py::array>();
  LibraryLock lock;
  file->check_open();
  file->layouts().clear();  // a layout read before holds fewer members
  check(file->define([&] { return tl_insert_enum(tlid, type, name.c_str(), raw.data()); }),
        "adding the member " + name);
}

int define_vlen(const File &file, int tlid, const std::string &name, int base) {
  return defined_id(file, "defining the variable-length type " + name,
                    [&](int *id) { return tl_def_vlen(tlid, name.c_str(), base, id); });
}

int define_opaque(const File &file, int tlid, const std::string &name, std::size_t size) {
  return defined_id(file, "defining the opaque type " + name,
                    [&](int *id) { return tl_def_opaque(tlid, size, name.c_str(), id); });
}

// The objects of the file the dataset left out: (path, reason) each.
py::list omitted_objects(const File &file) {
  LibraryLock lock;
  file->check_open();
  int count = 0;
  // Asked of the root, so the function takes no group id and the list is for the file as a whole.
  check(tl_inq_num_omitted(file->root(), &count), "listing what was left out");
  py::list objects;
  for (int index = 0; index < count; ++index) {
    std::size_t path_len = 0, reason_len = 0;
    // The first call asks only for the two lengths, the second only for the two texts, with null
    // for whatever is not wanted.
    check(tl_inq_omitted(file->root(), index, &path_len, nullptr, &reason_len, nullptr),
          "listing what was left out");
    // One byte more than the length, for the terminating NUL. For "/a" the length is 2, the buffer
    // 3, and the resize below cuts it back to 2 so that the Python string does not end in a NUL.
    std::string path(path_len + 1, '\0'), reason(reason_len + 1, '\0');
    check(tl_inq_omitted(file->root(), index, nullptr, path.data(), nullptr, reason.data()),
          "listing what was left out");
    path.resize(path_len);
    reason.resize(reason_len);
    objects.append(py::make_tuple(py::str(path), py::str(reason)));
  }
  return objects;
}

// Works on a path rather than an open File, so there is no state to check, only the lock to hold.
void recover(const std::string &path) {
  LibraryLock lock;
  const int status = tl_recover(path.c_str());
  if (status != TL_OK) throw StatusError(status, "recovering " + path, path);
}

py::object type_dtype(const File &file, int tlid, int type) {
  LibraryLock lock;
  file->check_open();
  // layout_of takes atomic types as well as user-defined ones, so any type id of the file can be
  // passed.
  return layout_of(*file, tlid, type)->dtype;
}

}  // namespace

// The functions on an open file take the File first and then ids as plain integers. An id keeps
// nothing alive; the shared FileState does, and check_open in each call catches a file closed in
// the meantime.
void bind_dataset(py::module_ &m) {
  // No constructor is bound, so Python gets a File only from open_file or create_file. The holder
  // is the shared pointer type File, so the state lives as long as any Python object refers to it.
  py::class_<FileState, File>(m, "File", "An open file of the library (shared by its groups).")
      .def_property_readonly("root", &FileState::root)
      .def_property_readonly("path", &FileState::path)
      .def_property_readonly("format", &FileState::format)
      .def_property_readonly("writable", &FileState::writable)
      .def_property_readonly("is_open", &FileState::is_open)
      .def("close", &FileState::close, "Closes the file, writing what is pending.")
      .def("sync", &FileState::sync, "Writes what is pending to the file.");
  // The arguments are named so that Python can pass the flags by keyword; two bare booleans in a
  // row are easy to swap.
  m.def("open_file", &open_file, py::arg("path"), py::arg("writable"), py::arg("share"));
  m.def("create_file", &create_file, py::arg("path"), py::arg("format"), py::arg("exclusive"),
        py::arg("share"));
  m.def("group_contents", &group_contents);
  m.def("define_group", &define_group);
  m.def("parent_group", &parent_group);
  m.def("group_path", &group_path);
  m.def("find_group", &find_group);
  m.def("define_dimension", &define_dimension);
  m.def("dimension", &dimension);
  m.def("find_dimension", &find_dimension);
  m.def("rename_dimension", &rename_dimension);
  m.def("define_variable", &define_variable);
  m.def("define_storage", &define_storage);
  m.def("storage", &storage);
  m.def("define_quantize", &define_quantize);
  m.def("quantization", &quantization);
  m.def("fill_value", &fill_value);
  m.def("define_fill", &define_fill);
  m.def("variable_definition", &variable_definition);
  m.def("rename_variable", &rename_variable);
  m.def("find_variable", &find_variable);
  m.def("define_compound", &define_compound);
  m.def("insert_field", &insert_field);
  m.def("define_enum", &define_enum);
  m.def("insert_member", &insert_member);
  m.def("define_vlen", &define_vlen);
  m.def("define_opaque", &define_opaque);
  m.def("type_dtype", &type_dtype);
  m.def("omitted_objects", &omitted_objects);
  m.def("recover", &recover, py::arg("path"));
  // The constants come from the library's header, so the Python side needs no copies of the
  // numbers that could drift apart from it.
  m.attr("UNLIMITED_LENGTH") = TL_UNLIMITED;
  m.attr("MAX_NAME") = TL_MAX_NAME;
  m.attr("ENDIAN_NATIVE") = TL_ENDIAN_NATIVE;
  m.attr("ENDIAN_LITTLE") = TL_ENDIAN_LITTLE;
  m.attr("ENDIAN_BIG") = TL_ENDIAN_BIG;
  m.attr("FORMAT_CLASSIC") = TL_FORMAT_CLASSIC;
  m.attr("FORMAT_OFFSET64") = TL_FORMAT_OFFSET64;
  m.attr("FORMAT_ENHANCED") = TL_FORMAT_ENHANCED;
  m.attr("FORMAT_ENHANCED_CLASSIC") = TL_FORMAT_ENHANCED_CLASSIC;
  // Lets Python tell a range error from other failures. It matters for write_attribute, where the
  // library reports values out of range after writing them.
  m.attr("ERR_RANGE") = TL_ERR_RANGE;
  // The ids of the filters telvar.h names, as HDF5 has them registered.
  m.attr("FILTER_DEFLATE") = TL_FILTER_DEFLATE;
  m.attr("FILTER_SHUFFLE") = TL_FILTER_SHUFFLE;
  m.attr("FILTER_FLETCHER32") = TL_FILTER_FLETCHER32;
  m.attr("FILTER_SZIP") = TL_FILTER_SZIP;
  m.attr("FILTER_BZIP2") = TL_FILTER_BZIP2;
  m.attr("FILTER_LZF") = TL_FILTER_LZF;
  m.attr("FILTER_BLOSC") = TL_FILTER_BLOSC;
  m.attr("FILTER_LZ4") = TL_FILTER_LZ4;
  m.attr("FILTER_ZSTD") = TL_FILTER_ZSTD;
  m.attr("FILTER_ZFP") = TL_FILTER_ZFP;
  m.attr("NOQUANTIZE") = TL_NOQUANTIZE;
  m.attr("QUANTIZE_BITGROOM") = TL_QUANTIZE_BITGROOM;
  m.attr("QUANTIZE_GRANULARBR") = TL_QUANTIZE_GRANULARBR;
  m.attr("QUANTIZE_BITROUND") = TL_QUANTIZE_BITROUND;
  // This and strerror take no lock and need no open file. The C string is copied into a
  // std::string, from which pybind11 makes a Python str.
  m.def("library_version", [] { return std::string(tl_inq_libvers()); });
  m.def("strerror", [](int status) { return std::string(tl_strerror(status)); });
}

}  // namespace telvar::python
