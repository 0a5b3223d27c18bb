/*
 * Maps the library's types to numpy dtypes and converts values between the two memory forms. A
 * type code goes through layout_of, which yields a TypeLayout: a shared one for atomic types, or
 * one read from the file and cached in its FileState. Plain layouts have the same bytes on both
 * sides and are copied as they are; strings, variable-length values and compounds containing them
 * are converted recursively, field by field and element by element. After a read, values_to_python
 * must run before release_values frees the library's memory; for a write, the KeepAlive must
 * outlive the put call.
 */
#include "python/src/types.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace telvar::python {

namespace {

// Gives the kind letter numpy uses. The floating-point test has to come first because is_signed_v
// is true for double as well, which would otherwise be taken for 'i'.
template <class T>
constexpr char kind_of() {
  return std::is_floating_point_v<T> ? 'f' : (std::is_signed_v<T> ? 'i' : 'u');
}

// The data calls of one memory type: the plain box, strided, or mapped.
#define TELVAR_PY_DATA_CALLS(suffix, CType, ConstPointer)                                         \
  [](int id, int v, const Box &b, void *p) {                                                      \
    auto *values = static_cast<CType *>(p);                                                       \
    if (b.map) return tl_get_varm_##suffix(id, v, b.start, b.count, b.stride, b.map, values);     \
    if (b.stride) return tl_get_vars_##suffix(id, v, b.start, b.count, b.stride, values);         \
    return tl_get_vara_##suffix(id, v, b.start, b.count, values);                                 \
  },                                                                                              \
      [](int id, int v, const Box &b, const void *p) {                                            \
        auto values = static_cast<ConstPointer>(const_cast<void *>(p));                           \
        if (b.map) return tl_put_varm_##suffix(id, v, b.start, b.count, b.stride, b.map, values); \
        if (b.stride) return tl_put_vars_##suffix(id, v, b.start, b.count, b.stride, values);     \
        return tl_put_vara_##suffix(id, v, b.start, b.count, values);                             \
      }

// Builds one table row. The suffix supplies both the type's name and the endings of the tl_get_
// and tl_put_ calls, and CType supplies the size, the kind and the pointer casts, so these cannot
// disagree within a row.
#define TELVAR_PY_NUMERIC_ROW(code, CType, suffix, classic, classic_att)                           \
  NumericType{                                                                                     \
      code,                                                                                        \
      #suffix,                                                                                     \
      sizeof(CType),                                                                               \
      kind_of<CType>(),                                                                            \
      classic,                                                                                     \
      classic_att,                                                                                 \
      MemoryCalls{TELVAR_PY_DATA_CALLS(suffix, CType, const CType *),                              \
                  [](int id, int v, const char *name, void *p) {                                   \
                    return tl_get_att_##suffix(id, v, name, static_cast<CType *>(p));              \
                  },                                                                               \
                  [](int id, int v, const char *name, int xtype, std::size_t len, const void *p) { \
                    return tl_put_att_##suffix(id, v, name, xtype, len,                            \
                                               static_cast<const CType *>(p));                     \
                  }}},

const NumericType kNumericTypes[] = {TELVAR_PY_NUMERIC_TYPES(TELVAR_PY_NUMERIC_ROW)};

#define TELVAR_PY_NUMERIC_DTYPE(code, CType, suffix, classic, classic_att) \
  case code:                                                               \
    return py::dtype::of<CType>();

}  // namespace

const MemoryCalls kTextCalls{
    TELVAR_PY_DATA_CALLS(text, char, const char *),
    [](int id, int v, const char *name, void *p) {
      return tl_get_att_text(id, v, name, static_cast<char *>(p));
    },
    [](int id, int v, const char *name, int, std::size_t len, const void *p) {
      // The type code passed in is dropped, since the text call takes none.
      return tl_put_att_text(id, v, name, len, static_cast<const char *>(p));
    }};

// An element here is a char pointer, not characters. On a read the library fills in pointers that
// value_release later hands to tl_free_string; on a write they point at memory Python owns.
const MemoryCalls kStringCalls{
    TELVAR_PY_DATA_CALLS(string, char *, const char **),
    [](int id, int v, const char *name, void *p) {
      return tl_get_att_string(id, v, name, static_cast<char **>(p));
    },
    [](int id, int v, const char *name, int, std::size_t len, const void *p) {
      return tl_put_att_string(id, v, name, len, static_cast<const char **>(const_cast<void *>(p)));
    }};

// Values of user-defined types: the untyped calls, in the variable's own
// type, which take no map.
const MemoryCalls kUntypedCalls{
    [](int id, int v, const Box &b, void *p) {
      if (b.stride) return tl_get_vars(id, v, b.start, b.count, b.stride, p);
      return tl_get_vara(id, v, b.start, b.count, p);
    },
    [](int id, int v, const Box &b, const void *p) {
      if (b.stride) return tl_put_vars(id, v, b.start, b.count, b.stride, p);
      return tl_put_vara(id, v, b.start, b.count, p);
    },
    [](int id, int v, const char *name, void *p) { return tl_get_att(id, v, name, p); },
    [](int id, int v, const char *name, int xtype, std::size_t len, const void *p) {
      return tl_put_att(id, v, name, xtype, len, p);
    }};

const NumericType *numeric_type(int code) {
  for (const NumericType &t : kNumericTypes)
    if (t.code == code) return &t;
  return nullptr;
}

// Matches by kind and item size among the table's rows, and gives null when nothing fits. numpy
// reports '=' for native order and '|' where order has no meaning, as for one-byte integers; a
// byte-swapped dtype is turned down, because the library's calls take native values. Metadata is
// not looked at, so the dtype of an enumeration matches the row of its base type.
const NumericType *numeric_type_of(const py::dtype &dtype) {
  const char kind = dtype.kind();
  const auto size = static_cast<std::size_t>(dtype.itemsize());
  const char order = dtype.byteorder();
  if (order != '=' && order != '|') return nullptr;
  for (const NumericType &t : kNumericTypes)
    if (t.kind == kind && t.size == size) return &t;
  return nullptr;
}

// The pointers refer to the static table, so they stay valid for the life of the process.
const std::vector<const NumericType *> &numeric_types() {
  static const std::vector<const NumericType *> rows = [] {
    std::vector<const NumericType *> all;
    for (const NumericType &t : kNumericTypes) all.push_back(&t);
    return all;
  }();
  return rows;
}

py::dtype numeric_dtype(const NumericType &type) {
  switch (type.code) { TELVAR_PY_NUMERIC_TYPES(TELVAR_PY_NUMERIC_DTYPE) }
  // Reached only for a code that has no row, since the macro makes one case per row.
  throw std::logic_error("not a numeric type");
}

// ---------------------------------------------------------------------------
// dtypes
// ---------------------------------------------------------------------------

namespace {

// An object dtype whose metadata says that its elements are str. atomic_code_of reads the same
// "vlen" key to tell it from the dtype of a variable-length type, which is an object dtype too.
py::object string_dtype() {
  py::dict metadata;
  metadata["vlen"] =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyUnicode_Type));
  return numpy_function("dtype")("O", py::arg("metadata") = metadata);
}

// Layouts of the atomic types live as long as the process (they hold
// dtypes, which must not be released after the interpreter ends).
const std::shared_ptr<const TypeLayout> &atomic_layout(int code) {
  // Built on first use and indexed by type code, hence the TL_STRING + 1 slots. A code for which
  // no layout is stored keeps a null pointer.
  static auto *layouts = [] {
    auto *all = new std::array<std::shared_ptr<const TypeLayout>, TL_STRING + 1>();
    for (const NumericType &t : kNumericTypes) {
      auto layout = std::make_shared<TypeLayout>();
      layout->id = layout->type_class = t.code;
      layout->name = t.name;
      layout->size = layout->numpy_size = t.size;
      layout->dtype = numeric_dtype(t);
      (*all)[static_cast<std::size_t>(t.code)] = std::move(layout);
    }
    auto text = std::make_shared<TypeLayout>();
    text->id = text->type_class = TL_CHAR;
    text->name = "char";
    text->size = text->numpy_size = 1;
    text->dtype = numpy_function("dtype")("S1");
    (*all)[TL_CHAR] = std::move(text);
    auto strings = std::make_shared<TypeLayout>();
    strings->id = strings->type_class = TL_STRING;
    strings->name = "string";
    strings->size = strings->numpy_size = sizeof(char *);
    // The slots have the width of a pointer on both sides, but one holds a char pointer and the
    // other a Python object, so the bytes must not be copied across.
    strings->plain = false;
    strings->dtype = string_dtype();
    (*all)[TL_STRING] = std::move(strings);
    return all;
  }();
  return (*layouts)[static_cast<std::size_t>(code)];
}

// The value of one enumeration member, as a Python int of its base type.
py::object enum_value(const NumericType &base, const unsigned char *raw) {
  // The base type decides how many of the raw bytes count: with a two-byte base the first two are
  // copied into the value and the rest are ignored.
  py::object value;
  switch (base.code) {
#define TELVAR_PY_ENUM_VALUE(code, CType, suffix, classic, classic_att) \
  case code: {                                                          \
    CType v;                                                            \
    std::memcpy(&v, raw, sizeof v);                                     \
    value = py::cast(v);                                                \
    break;                                                              \
  }
    TELVAR_PY_NUMERIC_TYPES(TELVAR_PY_ENUM_VALUE)
#undef TELVAR_PY_ENUM_VALUE
  }
  return value;
}

// Fills in the fields and builds a structured dtype from them. Field types are resolved through
// layout_of, so a nested compound is read and cached along the way. One field that is not plain
// makes the whole compound not plain.
void read_compound(int tlid, int xtype, std::size_t nfields, FileState &file, TypeLayout &t) {
  py::list names, formats, offsets;
  for (std::size_t i = 0; i < nfields; ++i) {
    TypeLayout::Field field;
    NameBuffer name{};
    int field_type = 0, ndims = 0;
    const int index = static_cast<int>(i);
    check(tl_inq_compound_field(tlid, xtype, index, name, &field.offset, &field_type, &ndims,
                                nullptr),
          "reading the fields of " + t.name);
    field.name = name;
    field.shape.assign(static_cast<std::size_t>(ndims), 0);
    if (ndims > 0)
      check(tl_inq_compound_fielddim_sizes(tlid, xtype, index, field.shape.data()),
            "reading the fields of " + t.name);
    // A field of shape (2, 3) multiplies the count by 6; a scalar field has no extents and leaves
    // it as it was.
    for (const int extent : field.shape) field.count *= static_cast<std::size_t>(extent);
    field.type = layout_of(file, tlid, field_type);
    t.plain = t.plain && field.type->plain;
    names.append(field.name);
    if (field.shape.empty()) {
      formats.append(field.type->dtype);
    } else {
      py::tuple shape(field.shape.size());
      for (std::size_t d = 0; d < field.shape.size(); ++d) shape[d] = field.shape[d];
      formats.append(py::make_tuple(field.type->dtype, shape));
    }
    offsets.append(field.offset);
    t.fields.push_back(std::move(field));
  }
  py::dict layout;
  // Offsets and item size are given explicitly so that numpy keeps the library's padding. With a
  // one-byte field at 0 and a double at 8, numpy left to itself would pack the double at 1, and
  // copying whole values would scramble it.
  layout["names"] = names;
  layout["formats"] = formats;
  layout["offsets"] = offsets;
  layout["itemsize"] = t.size;
  t.dtype = numpy_function("dtype")(layout);
  t.numpy_size = t.size;
}

void read_enum(int tlid, int xtype, std::size_t nmembers, int base, FileState &file,
               TypeLayout &t) {
  t.base = layout_of(file, tlid, base);
  // The member values are decoded through the row of the base type, so a base without one is
  // refused before any member is read.
  const NumericType *row = numeric_type(base);
  if (row == nullptr)
    throw StatusError::refusal(TL_ERR_BAD_TYPE, "reading the enumeration " + t.name);
  py::dict members;
  for (std::size_t i = 0; i < nmembers; ++i) {
    NameBuffer name{};
    std::array<unsigned char, 8> raw{};
    check(tl_inq_enum_member(tlid, xtype, static_cast<int>(i), name, raw.data()),
          "reading the members of " + t.name);
    py::object value = enum_value(*row, raw.data());
    members[py::str(name)] = value;
    t.members.emplace_back(name, value);
  }
  py::dict metadata;
  metadata["enum"] = members;
  t.dtype = numpy_function("dtype")(t.base->dtype, py::arg("metadata") = metadata);
  t.numpy_size = t.size;
}

// Reads a type's description and fills in the layout by class. The size reported by the library
// stands for every class handled here but variable-length, which sets its own.
std::shared_ptr<const TypeLayout> read_user_type(FileState &file, int tlid, int xtype) {
  auto t = std::make_shared<TypeLayout>();
  NameBuffer name{};
  std::size_t count = 0;
  int base = 0;
  check(tl_inq_user_type(tlid, xtype, name, &t->size, &base, &count, &t->type_class),
        "reading a user-defined type");
  t->id = xtype;
  t->name = name;
  switch (t->type_class) {
    case TL_COMPOUND:
      read_compound(tlid, xtype, count, file, *t);
      break;
    case TL_ENUM:
      read_enum(tlid, xtype, count, base, file, *t);
      break;
    case TL_OPAQUE:
      t->dtype = numpy_function("dtype")("V" + std::to_string(t->size));
      t->numpy_size = t->size;
      break;
    case TL_VLEN: {
      t->base = layout_of(file, tlid, base);
      t->plain = false;
      // The two sides differ here: the library's array holds tl_vlen_t structures, while numpy
      // holds one object pointer per value. Loops over values must therefore step by size on one
      // side and numpy_size on the other.
      t->size = sizeof(tl_vlen_t);
      t->numpy_size = sizeof(PyObject *);
      py::dict metadata;
      metadata["vlen"] = t->base->dtype;
      t->dtype = numpy_function("dtype")("O", py::arg("metadata") = metadata);
      break;
    }
    default:
      throw StatusError::refusal(TL_ERR_BAD_CLASS, "reading the user-defined type " + t->name);
  }
  return t;
}

}  // namespace

// Calls the library without taking the lock, so the caller must hold it. User-defined types are
// cached per file, as the same id may mean another type in another file.
std::shared_ptr<const TypeLayout> layout_of(FileState &file, int tlid, int xtype) {
  if (xtype > TL_NOTYPE && xtype <= TL_STRING) return atomic_layout(xtype);
  auto &cache = file.layouts();
  if (auto found = cache.find(xtype); found != cache.end()) return found->second;
  // Reading may call layout_of again for fields or base types and add them to the same cache, so
  // the new entry is inserted only afterwards. If reading throws, nothing is cached for this id
  // and the next call reads it again.
  auto layout = read_user_type(file, tlid, xtype);
  cache.emplace(xtype, layout);
  return layout;
}

// Tries the numeric rows first, then the text kinds. "S1" gives TL_CHAR but "S5" gives TL_NOTYPE,
// while "U" of any length gives TL_STRING.
int atomic_code_of(const py::dtype &dtype) {
  if (const NumericType *row = numeric_type_of(dtype)) return row->code;
  const char kind = dtype.kind();
  if (kind == 'S' && dtype.itemsize() == 1) return TL_CHAR;
  if (kind == 'U') return TL_STRING;
  if (kind == 'O') {
    // An object dtype counts as strings unless its "vlen" metadata names something other than str
    // or bytes. One made for a variable-length type carries its base dtype there and so falls
    // through to TL_NOTYPE.
    py::object metadata = dtype.attr("metadata");
    if (metadata.is_none()) return TL_STRING;
    py::object vlen = metadata.attr("get")("vlen");
    if (vlen.is_none() || vlen.ptr() == reinterpret_cast<PyObject *>(&PyUnicode_Type) ||
        vlen.ptr() == reinterpret_cast<PyObject *>(&PyBytes_Type))
      return TL_STRING;
  }
  return TL_NOTYPE;
}

// ---------------------------------------------------------------------------
// Values holding pointers
// ---------------------------------------------------------------------------

py::array new_array(const TypeLayout &type, const py::ssize_t *shape, std::size_t ndim) {
  // numpy.empty leaves object slots as None or null, not as stray bytes. store_object relies on
  // that, because it drops the reference it finds in a slot.
  if (!type.plain) {
    const std::vector<py::ssize_t> lengths(shape, shape + ndim);
    return numpy_function("empty")(py::cast(lengths), type.dtype).cast<py::array>();
  }
  // numpy's own constructor, without the copies of the shape that
  // py::array makes: this is the path of every small read.
  auto &api = py::detail::npy_api::get();
  // PyArray_NewFromDescr takes over a reference to the dtype, even when it fails. Without this
  // increment each new array would use up one of the layout's references.
  Py_INCREF(type.dtype.ptr());
  PyObject *array =
      api.PyArray_NewFromDescr_(api.PyArray_Type_, type.dtype.ptr(), static_cast<int>(ndim),
                                const_cast<Py_intptr_t *>(shape), nullptr, nullptr, 0, nullptr);
  if (array == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::array>(array);
}

py::array new_values(const TypeLayout &type, std::size_t n) {
  const auto length = static_cast<py::ssize_t>(n);
  return new_array(type, &length, 1);
}

py::object new_scalar(const TypeLayout &type, const void *data) {
  // PyArray_Scalar, from numpy's table of C functions (where pybind11
  // finds the ones it calls), whose order numpy keeps.
  using Scalar = PyObject *(*)(void *, PyObject *, PyObject *);
  static const Scalar scalar = [] {
    py::object api = py::module_::import("numpy.core.multiarray").attr("_ARRAY_API");
    auto **table = static_cast<void **>(PyCapsule_GetPointer(api.ptr(), nullptr));
    if (table == nullptr) throw py::error_already_set();
    return reinterpret_cast<Scalar>(table[60]);
  }();
  // Unlike the array constructor above, PyArray_Scalar only borrows the dtype, so no reference is
  // added for it. The result is a new reference, which the return statement takes over.
  PyObject *value = scalar(const_cast<void *>(data), type.dtype.ptr(), nullptr);
  if (value == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

namespace {

// Replaces the object at a numpy slot (which holds a reference).
void store_object(char *slot, PyObject *object) {
  // Takes over the caller's reference to the new object. The pointers are copied with memcpy
  // because a slot inside a compound need not be aligned, and the old object is released last,
  // since its finalizer may run Python code that looks at the slot.
  PyObject *old;
  std::memcpy(&old, slot, sizeof old);
  std::memcpy(slot, &object, sizeof object);
  Py_XDECREF(old);
}

// The reference returned is borrowed: it lasts as long as the slot keeps the object.
PyObject *object_at(const char *slot) {
  PyObject *object;
  std::memcpy(&object, slot, sizeof object);
  return object;
}

py::object text_of(const char *text) {
  if (text == nullptr) return py::str("");
  // Bytes that are not valid UTF-8 do not fail the read: surrogateescape turns the byte 0xFF, for
  // instance, into the character U+DCFF.
  PyObject *decoded =
      PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(decoded);
}

// Converts one value. Text and elements are copied into new Python objects, so nothing on the
// numpy side points into the library's memory afterwards.
void value_to_python(const TypeLayout &type, const char *library, char *numpy) {
  if (type.plain) {
    std::memcpy(numpy, library, type.size);
    return;
  }
  if (type.type_class == TL_STRING) {
    char *text;
    std::memcpy(&text, library, sizeof text);
    store_object(numpy, text_of(text).release().ptr());
  } else if (type.type_class == TL_VLEN) {
    tl_vlen_t value;
    std::memcpy(&value, library, sizeof value);
    // Three values of a plain four-byte base give an array of length 3, filled by three copies at
    // steps of 4 bytes. A length of zero gives an empty array and the pointer is never read.
    py::array elements = new_values(*type.base, value.len);
    values_to_python(*type.base, static_cast<const char *>(value.p),
                     static_cast<char *>(elements.mutable_data()), value.len);
    // The slot takes over the array's reference. If the conversion above throws, the array is
    // still owned locally and is freed.
    store_object(numpy, elements.release().ptr());
  } else {  // a compound with pointers in some field
    // The same offset serves both sides because read_compound gave numpy the library's offsets;
    // the steps within an array field may still differ.
    for (const TypeLayout::Field &field : type.fields)
      values_to_python(*field.type, library + field.offset, numpy + field.offset, field.count);
  }
}

void value_release(const TypeLayout &type, char *library) {
  if (type.plain) return;
  if (type.type_class == TL_STRING) {
    tl_free_string(1, reinterpret_cast<char **>(library));
  } else if (type.type_class == TL_VLEN) {
    auto *value = reinterpret_cast<tl_vlen_t *>(library);
    // Inner values go first: the block freed by tl_free_vlen holds the pointers to them, so the
    // reverse order would read freed memory.
    if (value->p) release_values(*type.base, static_cast<char *>(value->p), value->len);
    tl_free_vlen(value);
  } else {
    for (const TypeLayout::Field &field : type.fields)
      release_values(*field.type, library + field.offset, field.count);
  }
}

// The UTF-8 bytes of a str (kept by the str itself) or of bytes.
const char *utf8_of(PyObject *object) {
  // No copy is made, so the pointer is good only while the object lives; the caller has to keep it
  // alive until the library has finished with it.
  if (PyUnicode_Check(object)) {
    const char *text = PyUnicode_AsUTF8(object);
    if (text == nullptr) throw py::error_already_set();
    return text;
  }
  if (PyBytes_Check(object)) return PyBytes_AS_STRING(object);
  throw py::type_error("string values must be str or bytes, not " +
                       std::string(Py_TYPE(object)->tp_name));
}

// Prepares one value for a put call. Strings and sequences are passed as pointers into memory held
// by Python or by keep, so release_values must not be run on the result.
void value_from_python(const TypeLayout &type, const char *numpy, char *library, KeepAlive &keep) {
  if (type.plain) {
    std::memcpy(library, numpy, type.size);
    return;
  }
  if (type.type_class == TL_STRING) {
    PyObject *object = object_at(numpy);
    // A null slot is written as an empty string, whereas None is an object that is neither str nor
    // bytes and raises TypeError.
    const char *text = object == nullptr ? "" : utf8_of(object);
    std::memcpy(library, &text, sizeof text);
  } else if (type.type_class == TL_VLEN) {
    PyObject *object = object_at(numpy);
    if (object == nullptr || object == Py_None)
      throw py::type_error("a variable-length value must be a sequence, not None");
    // Converts a sequence to the base dtype in one contiguous block, so its data pointer can go
    // straight to the library. A bare 5 becomes an array of length 1 and is accepted; [[1, 2], [3,
    // 4]] has two dimensions and is refused below.
    py::array values =
        numpy_function("ascontiguousarray")(py::handle(object), type.base->dtype).cast<py::array>();
    if (values.ndim() != 1)
      throw py::value_error("a variable-length value must be one-dimensional");
    const auto n = static_cast<std::size_t>(values.size());
    tl_vlen_t vlen{n, nullptr};
    if (type.base->plain) {
      vlen.p = const_cast<void *>(values.data());
    } else {
      // Elements that are not plain need a second block in the library's form. The minimum of one
      // byte keeps the allocation from being empty when the sequence is.
      auto buffer = std::make_unique<char[]>(std::max<std::size_t>(n * type.base->size, 1));
      values_from_python(*type.base, static_cast<const char *>(values.data()), buffer.get(), n,
                         keep);
      vlen.p = buffer.get();
      // Moving the unique_ptr does not move the block, so the address just stored in vlen.p stays
      // valid, even when the vector grows later.
      keep.buffers.push_back(std::move(buffer));
    }
    // Kept in both cases: a plain base points straight into this array, and otherwise its elements
    // own the text or sequences that the buffer points to.
    keep.objects.push_back(std::move(values));
    std::memcpy(library, &vlen, sizeof vlen);
  } else {
    // Copies the whole compound first, which settles the plain fields. The others then hold Python
    // object pointers that mean nothing to the library, and the loop overwrites them.
    std::memcpy(library, numpy, type.size);
    for (const TypeLayout::Field &field : type.fields)
      if (!field.type->plain)
        values_from_python(*field.type, numpy + field.offset, library + field.offset, field.count,
                           keep);
  }
}

}  // namespace

// The two pointers advance by different steps. With a size of 16 and a numpy_size of 8, the value
// at index 2 is read at byte 32 and written at byte 16.
void values_to_python(const TypeLayout &type, const char *library, char *numpy, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    value_to_python(type, library + i * type.size, numpy + i * type.numpy_size);
}

// Frees what the values point to, not the array at library itself, which stays with the caller.
void release_values(const TypeLayout &type, char *library, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) value_release(type, library + i * type.size);
}

void values_from_python(const TypeLayout &type, const char *numpy, char *library, std::size_t n,
                        KeepAlive &keep) {
  for (std::size_t i = 0; i < n; ++i)
    value_from_python(type, numpy + i * type.numpy_size, library + i * type.size, keep);
}

void bind_types(py::module_ &m) {
  m.attr("TYPE_CHAR") = TL_CHAR;
  m.attr("TYPE_STRING") = TL_STRING;
  m.attr("LAST_CLASSIC_TYPE") = TL_DOUBLE;  // the classic types are the codes up to it
  m.def(
      "numeric_dtypes",
      [] {
        py::dict dtypes;
        for (const NumericType *t : numeric_types()) dtypes[py::int_(t->code)] = numeric_dtype(*t);
        return dtypes;
      },
      "The numpy dtype of every numeric type code of the library.");
  m.def(
      "classic_attribute_type",
      [](int code) {
        const NumericType *row = numeric_type(code);
        // A code without a numeric row is handed back unchanged.
        return row ? row->classic_attribute : code;
      },
      "The classic type that values of a numeric type get in a file of the classic model.");
  // The argument may be anything numpy.dtype accepts, such as the string "f8", because from_args
  // converts it first.
  m.def(
      "atomic_code",
      [](const py::object &dtype) { return atomic_code_of(py::dtype::from_args(dtype)); },
      "The library's code of the atomic type of a dtype, or 0 for none.");
}

}  // namespace telvar::python
