// Attributes of variables and groups: read as numpy values (one value as a
// numpy scalar), text as str (bytes where it is not UTF-8), strings as str
// or lists of str; written from Python and numpy values.
#include <pybind11/numpy.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/src/dataset.h"
#include "python/src/types.h"

namespace telvar::python {

namespace {

constexpr const char *kFillValue = "_FillValue";

py::object text_value(const std::vector<char> &bytes) {
  PyObject *text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (text != nullptr) return py::reinterpret_steal<py::object>(text);
  PyErr_Clear();
  return py::bytes(bytes.data(), bytes.size());
}

// The value of one attribute, read holding the lock.
py::object read_attribute(FileState &file, int tlid, int varid, const std::string &name) {
  int xtype = 0;
  std::size_t len = 0;
  const int found = tl_inq_att(tlid, varid, name.c_str(), &xtype, &len);
  if (found == TL_ERR_NO_ATT) throw py::key_error(name);
  // The text of a failure is made only when there is one.
  const auto checked = [&name](int status) {
    if (status != TL_OK) [[unlikely]]
      throw StatusError(status, "reading the attribute " + name);
  };
  checked(found);
  if (xtype == TL_CHAR) {
    std::vector<char> bytes(len);
    checked(tl_get_att_text(tlid, varid, name.c_str(), bytes.data()));
    return text_value(bytes);
  }
  const auto layout = layout_of(file, tlid, xtype);
  const NumericType *numeric = numeric_type(xtype);
  if (numeric != nullptr && len == 1) {  // the most common attribute: one number
    alignas(std::max_align_t) char one[sizeof(long double)];
    checked(numeric->calls.get_att(tlid, varid, name.c_str(), one));
    return new_scalar(*layout, one);
  }
  const MemoryCalls &calls = numeric              ? numeric->calls
                             : xtype == TL_STRING ? kStringCalls
                                                  : kUntypedCalls;
  py::array values = new_values(*layout, len);
  if (layout->plain) {
    if (len > 0) checked(calls.get_att(tlid, varid, name.c_str(), values.mutable_data()));
  } else {
    std::vector<char> raw(std::max<std::size_t>(len * layout->size, 1));
    if (len > 0) {
      checked(calls.get_att(tlid, varid, name.c_str(), raw.data()));
      values_to_python(*layout, raw.data(), static_cast<char *>(values.mutable_data()), len);
      release_values(*layout, raw.data(), len);
    }
  }
  if (xtype == TL_STRING) {
    py::list strings = values.attr("tolist")();
    return len == 1 ? py::object(strings[0]) : py::object(strings);
  }
  if (len == 1) return values[py::int_(0)];
  return values;
}

py::list attribute_names(const File &file, int tlid, int varid) {
  LibraryLock lock;
  file->check_open();
  int count = 0;
  check(tl_inq_varnatts(tlid, varid, &count), "reading the attributes");
  py::list names;
  for (int i = 0; i < count; ++i) {
    NameBuffer name{};
    check(tl_inq_attname(tlid, varid, i, name), "reading the attributes");
    names.append(py::str(name));
  }
  return names;
}

py::object attribute(const File &file, int tlid, int varid, const std::string &name) {
  LibraryLock lock;
  file->check_open();
  return read_attribute(*file, tlid, varid, name);
}

// Every attribute of a variable (or of the group, with TL_GLOBAL) as a dict.
py::dict attributes(const File &file, int tlid, int varid) {
  LibraryLock lock;
  file->check_open();
  py::dict all;
  int count = 0;
  check(tl_inq_varnatts(tlid, varid, &count), "reading the attributes");
  for (int i = 0; i < count; ++i) {
    NameBuffer name{};
    check(tl_inq_attname(tlid, varid, i, name), "reading the attributes");
    all[py::str(name)] = read_attribute(*file, tlid, varid, name);
  }
  return all;
}

bool has_attribute(const File &file, int tlid, int varid, const std::string &name) {
  LibraryLock lock;
  file->check_open();
  int attnum = 0;
  return tl_inq_attid(tlid, varid, name.c_str(), &attnum) == TL_OK;
}

// Writes values (an array of a numeric dtype, bytes, str objects, or a
// user-defined type's dtype) as an attribute of file type xtype; TL_NOTYPE
// takes the values' own type (on files of the classic model, the classic
// type the table gives).  Numeric values of another memory type are
// converted by the library, which reports values out of range after
// writing them.
void write_attribute(const File &file, int tlid, int varid, const std::string &name, int xtype,
                     const py::array &given) {
  py::array values = numpy_function("ascontiguousarray")(given).cast<py::array>();
  const auto len = static_cast<std::size_t>(values.size());
  const std::string context = "writing the attribute " + name;
  LibraryLock lock;
  file->check_open();
  const NumericType *memory = numeric_type_of(values.dtype());
  if (xtype == TL_NOTYPE) {
    xtype = memory ? memory->code : atomic_code_of(values.dtype());
    if (values.dtype().kind() == 'S') xtype = TL_CHAR;
    if (memory && file->classic_model()) xtype = memory->classic_attribute;
  }
  const char kind = values.dtype().kind();
  if (memory != nullptr && xtype <= TL_STRING) {
    if (file->classic() && memory->classic_memory != memory->code) {
      const NumericType *standin = numeric_type(memory->classic_memory);
      values = values.attr("astype")(numeric_dtype(*standin)).cast<py::array>();
      memory = standin;
    }
    check(file->define([&] {
      return memory->calls.put_att(tlid, varid, name.c_str(), xtype, len, values.data());
    }),
          context);
    return;
  }
  if (kind == 'S' && xtype == TL_CHAR) {
    check(file->define([&] {
      return tl_put_att_text(tlid, varid, name.c_str(),
                             len * static_cast<std::size_t>(values.itemsize()),
                             static_cast<const char *>(values.data()));
    }),
          context);
    return;
  }
  const auto layout = layout_of(*file, tlid, xtype);
  std::vector<char> raw(std::max<std::size_t>(len * layout->size, 1));
  KeepAlive keep;
  py::array typed = numpy_function("ascontiguousarray")(values, layout->dtype).cast<py::array>();
  values_from_python(*layout, static_cast<const char *>(typed.data()), raw.data(), len, keep);
  const MemoryCalls &calls = xtype == TL_STRING ? kStringCalls : kUntypedCalls;
  check(file->define(
            [&] { return calls.put_att(tlid, varid, name.c_str(), xtype, len, raw.data()); }),
        context);
}

void delete_attribute(const File &file, int tlid, int varid, const std::string &name) {
  LibraryLock lock;
  file->check_open();
  int attnum = 0;
  if (tl_inq_attid(tlid, varid, name.c_str(), &attnum) != TL_OK) throw py::key_error(name);
  check(file->define([&] { return tl_del_att(tlid, varid, name.c_str()); }),
        "deleting the attribute " + name);
}

void rename_attribute(const File &file, int tlid, int varid, const std::string &name,
                      const std::string &new_name) {
  LibraryLock lock;
  file->check_open();
  int attnum = 0;
  if (tl_inq_attid(tlid, varid, name.c_str(), &attnum) != TL_OK) throw py::key_error(name);
  check(file->define([&] { return tl_rename_att(tlid, varid, name.c_str(), new_name.c_str()); }),
        "renaming the attribute " + name);
}

// Everything xarray asks about the variables of a group, in one pass:
// (name, id, dimension names, shape, dtype, attributes, (chunks or None,
// deflate level or None, shuffle, fletcher32, the pipeline as (id,
// parameters) pairs).
py::list describe_variables(const File &file, int tlid) {
  LibraryLock lock;
  file->check_open();
  file->refresh_shared();
  int count = 0;
  check(tl_inq_varids(tlid, &count, nullptr), "reading the variables");
  std::vector<int> varids(static_cast<std::size_t>(count));
  check(tl_inq_varids(tlid, &count, varids.data()), "reading the variables");
  py::list described;
  // The variables share a few dimensions: each is asked for once.
  std::unordered_map<int, std::pair<py::object, py::object>> dimensions;
  const auto dimension_of = [&](int dimid) -> const std::pair<py::object, py::object> & {
    auto found = dimensions.find(dimid);
    if (found != dimensions.end()) return found->second;
    NameBuffer dim{};
    std::size_t length = 0;
    check(tl_inq_dim(tlid, dimid, dim, &length), "reading the dimensions");
    return dimensions.emplace(dimid, std::pair{py::str(dim), py::int_(length)}).first->second;
  };
  std::vector<int> dimids;
  std::vector<std::size_t> chunks;
  for (const int varid : varids) {
    NameBuffer name{};
    int xtype = 0, ndims = 0, natts = 0;
    check(tl_inq_varndims(tlid, varid, &ndims), "reading the variables");
    dimids.assign(static_cast<std::size_t>(ndims), 0);
    check(tl_inq_var(tlid, varid, name, &xtype, &ndims, dimids.data(), &natts),
          "reading the variables");
    py::tuple dims(dimids.size()), shape(dimids.size());
    for (std::size_t d = 0; d < dimids.size(); ++d) {
      const auto &[dim, length] = dimension_of(dimids[d]);
      dims[d] = dim;
      shape[d] = length;
    }
    py::dict atts;
    for (int i = 0; i < natts; ++i) {
      NameBuffer att{};
      check(tl_inq_attname(tlid, varid, i, att), "reading the attributes");
      atts[py::str(att)] = read_attribute(*file, tlid, varid, att);
    }
    int contiguous = TL_CONTIGUOUS, shuffle = 0, deflate = 0, level = 0, fletcher32 = 0;
    chunks.assign(dimids.size(), 0);
    if (!file->classic()) {
      check(tl_inq_var_chunking(tlid, varid, &contiguous, chunks.data()), "reading the chunks");
      check(tl_inq_var_deflate(tlid, varid, &shuffle, &deflate, &level), "reading the filters");
      check(tl_inq_var_fletcher32(tlid, varid, &fletcher32), "reading the filters");
    }
    py::object chunking =
        contiguous != TL_CHUNKED ? py::object(py::none()) : py::object(py::tuple(py::cast(chunks)));
    py::object deflation = deflate ? py::object(py::int_(level)) : py::object(py::none());
    // Filters need chunked storage; asking for the pipeline of any other
    // variable would only open its dataset for nothing.
    py::tuple storage =
        py::make_tuple(chunking, deflation, shuffle != 0, fletcher32 != 0,
                       contiguous == TL_CHUNKED ? pipeline(tlid, varid) : py::list());
    described.append(py::make_tuple(py::str(name), varid, dims, shape,
                                    layout_of(*file, tlid, xtype)->dtype, atts, storage));
  }
  return described;
}

}  // namespace

void bind_attributes(py::module_ &m) {
  m.def("describe_variables", &describe_variables);
  m.def("attribute_names", &attribute_names);
  m.def("attribute", &attribute);
  m.def("attributes", &attributes);
  m.def("has_attribute", &has_attribute);
  m.def("write_attribute", &write_attribute);
  m.def("delete_attribute", &delete_attribute);
  m.def("rename_attribute", &rename_attribute);
  m.attr("GLOBAL") = TL_GLOBAL;
  m.attr("FILL_VALUE_NAME") = kFillValue;
}

}  // namespace telvar::python
