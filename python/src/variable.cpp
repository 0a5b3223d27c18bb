#include "python/src/variable.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace telvar::python {

namespace {

// A short vector kept inline for the common small ranks.
template <class T, std::size_t N = 8>
class Inline {
 public:
  explicit Inline(std::size_t n) : size_(n) {
    if (n > N) heap_ = std::make_unique<T[]>(n);
    std::fill(data(), data() + n, T{});
  }
  T *data() { return heap_ ? heap_.get() : inline_; }
  const T *data() const { return heap_ ? heap_.get() : inline_; }
  T &operator[](std::size_t i) { return data()[i]; }
  const T &operator[](std::size_t i) const { return data()[i]; }
  std::size_t size() const { return size_; }

 private:
  T inline_[N];
  std::unique_ptr<T[]> heap_;
  std::size_t size_;
};

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

enum class Part : char { index, slice, newaxis, ellipsis };

struct KeyPart {
  Part part = Part::slice;
  PyObject *object = nullptr;  // the slice (borrowed from the key)
  Py_ssize_t index = 0;
};

// The structure of a key, before the variable's lengths are known.
struct Key {
  explicit Key(std::size_t n) : parts(n) {}
  Inline<KeyPart> parts;
  bool fancy = false;   // holds sequences or arrays
  bool scalar = false;  // every axis by an integer: numpy gives a scalar
  int result_ndim = 0;
};

[[noreturn]] void index_error(const std::string &text) { throw py::index_error(text); }

// Sequences and arrays of one or more axes select as numpy's integer and
// boolean arrays do (in Python); numpy's scalars and 0-d arrays of
// integers are integers.
bool is_fancy(PyObject *item) {
  if (PyList_Check(item) || PyTuple_Check(item)) return true;
  PyObject *ndim = PyObject_GetAttrString(item, "ndim");
  if (ndim == nullptr) {
    PyErr_Clear();
    return false;
  }
  const long axes = PyLong_Check(ndim) ? PyLong_AsLong(ndim) : 0;
  Py_DECREF(ndim);
  return axes > 0;
}

void index_of(PyObject *item, KeyPart &part) {
  const Py_ssize_t index = PyNumber_AsSsize_t(item, PyExc_IndexError);
  if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
  part.part = Part::index;
  part.index = index;
}

// Classifies one part of a key; false when it is a sequence or array.
bool classify(PyObject *item, KeyPart &part) {
  if (PyLong_CheckExact(item)) {
    index_of(item, part);
    return true;
  }
  if (PySlice_Check(item)) {
    part.part = Part::slice;
    part.object = item;
    return true;
  }
  if (item == Py_None) {
    part.part = Part::newaxis;
    return true;
  }
  if (item == Py_Ellipsis) {
    part.part = Part::ellipsis;
    return true;
  }
  if (PyBool_Check(item)) throw py::type_error("boolean scalars are not valid indices");
  if (is_fancy(item)) return false;
  if (PyIndex_Check(item)) {
    index_of(item, part);
    return true;
  }
  throw py::type_error(std::string("only integers, slices (`:`), ellipsis (`...`), "
                                   "numpy.newaxis (`None`) and integer or boolean arrays are "
                                   "valid indices, not ") +
                       Py_TYPE(item)->tp_name);
}

Key parse_key(py::handle key, int ndims) {
  PyObject *k = key.ptr();
  const bool tuple = PyTuple_Check(k);
  const std::size_t n = tuple ? static_cast<std::size_t>(PyTuple_GET_SIZE(k)) : 1;
  Key parsed(n);
  int real = 0, ellipses = 0, integers = 0, slices = 0, newaxes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject *item = tuple ? PyTuple_GET_ITEM(k, static_cast<Py_ssize_t>(i)) : k;
    KeyPart &part = parsed.parts[i];
    if (!classify(item, part)) {
      parsed.fancy = true;
      return parsed;
    }
    switch (part.part) {
      case Part::index:
        ++real, ++integers;
        break;
      case Part::slice:
        ++real, ++slices;
        break;
      case Part::newaxis:
        ++newaxes;
        break;
      case Part::ellipsis:
        ++ellipses;
        break;
    }
  }
  if (ellipses > 1) index_error("an index can only have a single ellipsis ('...')");
  if (real > ndims)
    index_error("too many indices for variable: variable is " + std::to_string(ndims) +
                "-dimensional, but " + std::to_string(real) + " were indexed");
  parsed.scalar = ellipses == 0 && newaxes == 0 && integers == ndims;
  parsed.result_ndim = newaxes + slices + (ndims - real);
  return parsed;
}

// ---------------------------------------------------------------------------
// Selections
// ---------------------------------------------------------------------------

// The box of a key over the current lengths.  Axes of the result keep the
// variable's order; an axis with a negative step is read or written
// backwards through the map.
struct Selection {
  explicit Selection(std::size_t ndims, std::size_t result_ndim)
      : start(ndims),
        count(ndims),
        stride(ndims),
        reversed(ndims),
        result_axis(ndims),
        shape(result_ndim) {}
  Inline<std::size_t> start, count;
  Inline<std::ptrdiff_t> stride;
  Inline<char> reversed;
  Inline<int> result_axis;  // -1 for an axis an integer drops
  Inline<py::ssize_t> shape;
  bool strided = false;
  bool any_reversed = false;
  bool empty = false;
  std::size_t values = 1;
};

// The extents of the value being written, aligned with the result's axes
// (-1 where the value has none).
struct Extents {
  const py::ssize_t *shape = nullptr;
  int ndim = 0;
  int result_ndim = 0;
  py::ssize_t at(int result_axis) const {
    const int axis = result_axis - (result_ndim - ndim);
    return shape && axis >= 0 ? shape[axis] : -1;
  }
};

struct AxisSpan {
  std::size_t start = 0, count = 0;
  std::ptrdiff_t stride = 1;
  bool reversed = false;
};

AxisSpan span_of_index(Py_ssize_t index, std::size_t length, bool growable, int axis) {
  const auto len = static_cast<Py_ssize_t>(length);
  Py_ssize_t position = index < 0 ? index + len : index;
  if (position < 0 || (!growable && position >= len))
    index_error("index " + std::to_string(index) + " is out of bounds for axis " +
                std::to_string(axis) + " with size " + std::to_string(length));
  return {static_cast<std::size_t>(position), 1, 1, false};
}

// A slice over an axis; on an unlimited axis being written it is not cut
// at the current length: an explicit stop beyond it, or a value longer
// than what is left, writes new records.
AxisSpan span_of_slice(PyObject *slice, std::size_t length, bool growable, py::ssize_t extent) {
  Py_ssize_t start, stop, step;
  if (PySlice_Unpack(slice, &start, &stop, &step) < 0) throw py::error_already_set();
  const auto len = static_cast<Py_ssize_t>(length);
  Py_ssize_t count;
  if (growable && step > 0) {
    const bool open_end = reinterpret_cast<PySliceObject *>(slice)->stop == Py_None;
    if (start < 0) start = std::max<Py_ssize_t>(start + len, 0);
    if (open_end) {
      stop = len;
    } else if (stop < 0) {
      stop = std::max<Py_ssize_t>(stop + len, 0);
    }
    count = stop > start ? (stop - start - 1) / step + 1 : 0;
    if (open_end && extent > count) count = extent;
  } else {
    count = PySlice_AdjustIndices(len, &start, &stop, step);
  }
  AxisSpan span;
  span.count = static_cast<std::size_t>(count);
  if (count == 0) return span;
  if (step > 0) {
    span.start = static_cast<std::size_t>(start);
    span.stride = count > 1 ? step : 1;
  } else {
    span.start = static_cast<std::size_t>(start + (count - 1) * step);
    span.stride = count > 1 ? -step : 1;
    span.reversed = count > 1;
  }
  return span;
}

Selection select(const Key &key, const std::size_t *lengths, const char *unlimited,
                 std::size_t ndims, bool write, const Extents &extents) {
  Selection s(ndims, static_cast<std::size_t>(key.result_ndim));
  std::size_t axis = 0;
  int result = 0;
  auto place = [&](const AxisSpan &span, bool kept) {
    s.start[axis] = span.start;
    s.count[axis] = span.count;
    s.stride[axis] = span.stride;
    s.reversed[axis] = span.reversed;
    s.strided = s.strided || span.stride != 1;
    s.any_reversed = s.any_reversed || span.reversed;
    s.values *= span.count;
    s.result_axis[axis] = kept ? result : -1;
    if (kept) s.shape[static_cast<std::size_t>(result++)] = static_cast<py::ssize_t>(span.count);
    ++axis;
  };
  auto whole = [&] {
    const bool growable = write && unlimited[axis];
    static PyObject *const all = PySlice_New(nullptr, nullptr, nullptr);
    place(span_of_slice(all, lengths[axis], growable, extents.at(result)), true);
  };
  int real = 0;
  for (std::size_t i = 0; i < key.parts.size(); ++i)
    if (key.parts[i].part == Part::index || key.parts[i].part == Part::slice) ++real;
  for (std::size_t i = 0; i < key.parts.size(); ++i) {
    const KeyPart &part = key.parts[i];
    switch (part.part) {
      case Part::newaxis:
        s.shape[static_cast<std::size_t>(result++)] = 1;
        break;
      case Part::ellipsis:
        for (int k = 0; k < static_cast<int>(ndims) - real; ++k) whole();
        break;
      case Part::index:
        place(span_of_index(part.index, lengths[axis], write && unlimited[axis],
                            static_cast<int>(axis)),
              false);
        break;
      case Part::slice:
        place(
            span_of_slice(part.object, lengths[axis], write && unlimited[axis], extents.at(result)),
            true);
        break;
    }
  }
  while (axis < ndims) whole();
  s.empty = s.values == 0;
  return s;
}

// The map (in elements) of a selection onto an array of the result's
// shape whose result axis r steps step_of(r) elements (zero where
// broadcast); reversed axes run backwards from their far end, and offset
// is where the first value of the box goes.
template <class StepOf>
void fill_map(const Selection &s, StepOf &&step_of, Inline<std::ptrdiff_t> &map,
              std::ptrdiff_t &offset) {
  offset = 0;
  for (std::size_t d = 0; d < map.size(); ++d) {
    const int r = s.result_axis[d];
    map[d] = r < 0 ? 0 : step_of(static_cast<std::size_t>(r));
    if (r >= 0 && s.reversed[d]) {
      offset += (static_cast<std::ptrdiff_t>(s.count[d]) - 1) * map[d];
      map[d] = -map[d];
    }
  }
}

// The map of the C-ordered result array itself.
void natural_map(const Selection &s, Inline<std::ptrdiff_t> &map, std::ptrdiff_t &offset) {
  Inline<std::ptrdiff_t> step(s.shape.size());
  std::ptrdiff_t size = 1;
  for (std::size_t r = s.shape.size(); r-- > 0;) {
    step[r] = size;
    size *= s.shape[r];
  }
  fill_map(
      s, [&](std::size_t r) { return step[r]; }, map, offset);
}

// The map of a value array of the result's shape with its own strides;
// false when a stride is not a whole number of elements.
bool strided_map(const Selection &s, const py::array &value, Inline<std::ptrdiff_t> &map,
                 std::ptrdiff_t &offset) {
  const auto itemsize = static_cast<std::ptrdiff_t>(value.itemsize());
  for (std::size_t r = 0; r < s.shape.size(); ++r)
    if (value.strides(static_cast<py::ssize_t>(r)) % itemsize != 0) return false;
  fill_map(
      s, [&](std::size_t r) { return value.strides(static_cast<py::ssize_t>(r)) / itemsize; }, map,
      offset);
  return true;
}

py::object scalar_of(const py::array &array) {
  PyObject *empty = PyTuple_New(0);
  PyObject *scalar = PyObject_GetItem(array.ptr(), empty);
  Py_DECREF(empty);
  if (scalar == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(scalar);
}

// Reversed result axes as a key of slices (for the types read without a map).
py::tuple flip_key(const Selection &s) {
  py::tuple key(s.shape.size());
  for (std::size_t r = 0; r < s.shape.size(); ++r)
    key[r] = py::slice(py::none(), py::none(), py::none());
  for (std::size_t d = 0; d < s.reversed.size(); ++d)
    if (s.reversed[d])
      key[static_cast<std::size_t>(s.result_axis[d])] =
          py::slice(py::none(), py::none(), py::int_(-1));
  return key;
}

// The box of the reads programs make most: a key of plain integers and
// slices of positive step, one per leading axis (the others whole).  It is
// found without the general key's bookkeeping; any other key, or an index
// out of range (whose error the general path raises), is not simple.
constexpr std::size_t kSimpleRank = 8;

}  // namespace

struct SimpleBox {
  std::size_t start[kSimpleRank], count[kSimpleRank];
  std::ptrdiff_t stride[kSimpleRank];
  py::ssize_t shape[kSimpleRank];
  std::size_t result_ndim = 0;
  std::size_t values = 1;
  bool strided = false;
};

namespace {

bool simple_span(PyObject *item, std::size_t length, AxisSpan &span, bool &kept) {
  if (PyLong_CheckExact(item)) {
    const Py_ssize_t index = PyLong_AsSsize_t(item);
    const auto len = static_cast<Py_ssize_t>(length);
    if (index == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    const Py_ssize_t position = index < 0 ? index + len : index;
    if (position < 0 || position >= len) return false;
    span = {static_cast<std::size_t>(position), 1, 1, false};
    kept = false;
    return true;
  }
  if (!PySlice_Check(item)) return false;
  span = span_of_slice(item, length, false, -1);
  kept = true;
  return !span.reversed;
}

bool simple_box(PyObject *key, const std::size_t *lengths, std::size_t ndims, SimpleBox &box) {
  const bool tuple = PyTuple_CheckExact(key);
  const auto given = tuple ? static_cast<std::size_t>(PyTuple_GET_SIZE(key)) : 1;
  if (ndims > kSimpleRank || given > ndims) return false;
  for (std::size_t axis = 0; axis < ndims; ++axis) {
    AxisSpan span{0, lengths[axis], 1, false};
    bool kept = true;
    if (axis < given) {
      PyObject *item = tuple ? PyTuple_GET_ITEM(key, static_cast<Py_ssize_t>(axis)) : key;
      if (!simple_span(item, lengths[axis], span, kept)) return false;
    }
    box.start[axis] = span.start;
    box.count[axis] = span.count;
    box.stride[axis] = span.stride;
    box.strided = box.strided || span.stride != 1;
    box.values *= span.count;
    if (kept) box.shape[box.result_ndim++] = static_cast<py::ssize_t>(span.count);
  }
  return true;
}

std::vector<int> unlimited_ids(int tlid) {
  std::vector<int> ids;
  for (int group = tlid;;) {
    int count = 0;
    check(tl_inq_unlimdims(group, &count, nullptr), "reading the unlimited dimensions");
    std::vector<int> here(static_cast<std::size_t>(count));
    if (count > 0)
      check(tl_inq_unlimdims(group, &count, here.data()), "reading the unlimited dimensions");
    ids.insert(ids.end(), here.begin(), here.end());
    int parent = 0;
    if (tl_inq_grp_parent(group, &parent) != TL_OK) break;
    group = parent;
  }
  return ids;
}

// What a failing transfer was doing, named after the variable.
std::string doing(const char *verb, int tlid, int varid) {
  NameBuffer name{};
  if (tl_inq_varname(tlid, varid, name) != TL_OK) return std::string(verb) + " a variable";
  return std::string(verb) + " " + name;
}

}  // namespace

// ---------------------------------------------------------------------------
// The variable
// ---------------------------------------------------------------------------

VariableCore::VariableCore(File file, int tlid, int varid)
    : file_(std::move(file)), tlid_(tlid), varid_(varid) {
  LibraryLock lock;
  file_->check_open();
  int ndims = 0;
  check(tl_inq_varndims(tlid_, varid_, &ndims), "reading a variable");
  dimids_.assign(static_cast<std::size_t>(ndims), 0);
  check(tl_inq_var(tlid_, varid_, nullptr, &xtype_, &ndims, dimids_.data(), nullptr),
        "reading a variable");
  const std::vector<int> unlimited = unlimited_ids(tlid_);
  for (const int id : dimids_)
    unlimited_.push_back(std::find(unlimited.begin(), unlimited.end(), id) != unlimited.end());
  grows_ = std::find(unlimited_.begin(), unlimited_.end(), 1) != unlimited_.end();
  if (!grows_) {
    fixed_lengths_.resize(dimids_.size());
    for (std::size_t d = 0; d < dimids_.size(); ++d)
      check(tl_inq_dimlen(tlid_, dimids_[d], &fixed_lengths_[d]), "reading a dimension");
  }
  layout_ = layout_of(*file_, tlid_, xtype_);
  numeric_ = numeric_type(xtype_);
  if (numeric_)
    calls_ = &numeric_->calls;
  else if (xtype_ == TL_CHAR)
    calls_ = &kTextCalls;
  else if (xtype_ == TL_STRING)
    calls_ = &kStringCalls;
  else
    calls_ = &kUntypedCalls;
}

void VariableCore::current_lengths(std::size_t *lengths) const {
  if (!grows_) {
    std::copy(fixed_lengths_.begin(), fixed_lengths_.end(), lengths);
    return;
  }
  file_->refresh_shared();
  for (std::size_t d = 0; d < dimids_.size(); ++d)
    check(tl_inq_dimlen(tlid_, dimids_[d], &lengths[d]), "reading a dimension");
}

std::vector<std::size_t> VariableCore::lengths() const {
  std::vector<std::size_t> lengths(dimids_.size());
  current_lengths(lengths.data());
  return lengths;
}

py::tuple VariableCore::shape() const {
  std::vector<std::size_t> current;
  {
    LibraryLock lock;
    file_->check_open();
    current = lengths();
  }
  py::tuple shape(current.size());
  for (std::size_t d = 0; d < current.size(); ++d) shape[d] = current[d];
  return shape;
}

// The values of the box into the result: straight into its buffer, or,
// for values holding pointers, through the library's form of them.
int VariableCore::get_into(py::array &result, std::size_t values, const Box &box,
                           std::ptrdiff_t offset) const {
  char *target = static_cast<char *>(result.mutable_data());
  const std::size_t bytes = values * layout_->size;
  if (layout_->plain)
    return transfer(
        bytes, [&] { return calls_->get(tlid_, varid_, box, target + offset * layout_->size); });
  // Zeroed: pointers the library does not set are null when released.
  auto buffer = std::make_unique<char[]>(bytes);
  const int status = transfer(bytes, [&] {
    return calls_->get(tlid_, varid_, box, buffer.get() + offset * layout_->size);
  });
  if (status == TL_OK) values_to_python(*layout_, buffer.get(), target, values);
  release_values(*layout_, buffer.get(), values);
  return status;
}

py::object VariableCore::read_simple(const SimpleBox &s) const {
  py::array result = new_array(*layout_, s.shape, s.result_ndim);
  if (s.values == 0) return result;
  const Box box{s.start, s.count, s.strided ? s.stride : nullptr, nullptr};
  const int status = get_into(result, s.values, box, 0);
  if (status != TL_OK) throw StatusError(status, doing("reading", tlid_, varid_));
  return s.result_ndim == 0 ? scalar_of(result) : py::object(result);
}

py::object VariableCore::read(py::handle self, py::handle key) {
  Inline<std::size_t> lengths(dimids_.size());
  {
    LibraryLock lock;
    file_->check_open();
    if (file_->writable()) file_->need_data_mode();
    current_lengths(lengths.data());
    SimpleBox box;
    if (simple_box(key.ptr(), lengths.data(), dimids_.size(), box)) return read_simple(box);
  }
  // Other keys, with the lengths just taken (a dimension that grows
  // meanwhile holds those values still).
  const Key parsed = parse_key(key, ndim());
  if (parsed.fancy) return self.attr("_fancy_getitem")(key);
  LibraryLock lock;
  file_->check_open();
  if (file_->writable()) file_->need_data_mode();
  const Selection s = select(parsed, lengths.data(), unlimited_.data(), dimids_.size(), false, {});
  py::array result = new_array(*layout_, s.shape.data(), s.shape.size());
  if (s.empty) return result;
  const bool mapped = s.any_reversed && calls_ != &kUntypedCalls;
  Inline<std::ptrdiff_t> map(dimids_.size());
  std::ptrdiff_t offset = 0;
  if (mapped) natural_map(s, map, offset);
  const Box box{s.start.data(), s.count.data(), s.strided || mapped ? s.stride.data() : nullptr,
                mapped ? map.data() : nullptr};
  const int status = get_into(result, s.values, box, offset);
  if (status != TL_OK) throw StatusError(status, doing("reading", tlid_, varid_));
  if (s.any_reversed && !mapped) result = py::array(result[flip_key(s)]);
  return parsed.scalar ? scalar_of(result) : py::object(result);
}

namespace {

// The value as an array of a memory type the library converts from.
py::array numeric_value(py::handle value, bool classic) {
  py::array array = numpy_function("asarray")(value).cast<py::array>();
  char kind = array.dtype().kind();
  // Python ints that numpy makes objects of (beyond 64 bits) or floats
  // (beyond int64, beside others), whose low bits would be lost.
  const auto beyond_int64 = [&array] {
    return numpy_function("abs")(array).attr("max")().cast<double>() >= 9223372036854775808.0;
  };
  if (!py::isinstance<py::array>(value) &&
      (kind == 'O' || (kind == 'f' && array.size() > 0 && beyond_int64()))) {
    static PyObject *const integer_array =
        py::object(py::module_::import("telvar._types").attr("integer_array")).release().ptr();
    py::object integers = py::reinterpret_borrow<py::object>(integer_array)(value);
    if (!integers.is_none()) {
      array = integers.cast<py::array>();
      kind = array.dtype().kind();
    }
  }
  if (kind == 'b') {
    array = array.attr("astype")("u1").cast<py::array>();
  } else if (kind == 'f' && array.itemsize() == 2) {
    array = array.attr("astype")("f4").cast<py::array>();
  } else if (kind == 'O') {
    array = numpy_function("asarray")(array.attr("tolist")()).cast<py::array>();
    if (array.dtype().kind() == 'O')
      throw py::type_error("values of a numeric variable must be numbers");
    return numeric_value(array, classic);
  } else if (kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::type_error("values of a numeric variable must be numbers, not " +
                         py::str(array.dtype()).cast<std::string>());
  }
  const NumericType *row = numeric_type_of(array.dtype());
  if (row == nullptr) {  // another byte order
    array = array.attr("astype")(array.dtype().attr("newbyteorder")("=")).cast<py::array>();
    row = numeric_type_of(array.dtype());
  }
  if (row == nullptr)
    throw py::type_error("no numeric type of the library holds " +
                         py::str(array.dtype()).cast<std::string>());
  if (classic && row->classic_memory != row->code)
    array =
        array.attr("astype")(numeric_dtype(*numeric_type(row->classic_memory))).cast<py::array>();
  return array;
}

// Text: bytes and str split into characters along a last axis.  Strings
// (bytes, str, arrays of str or of bytes longer than one) set *strings;
// arrays of single bytes are characters.
py::array text_value(py::handle value, bool *strings) {
  py::object object = py::reinterpret_borrow<py::object>(value);
  if (PyUnicode_Check(value.ptr())) object = object.attr("encode")("utf-8");
  *strings = true;
  if (PyBytes_Check(object.ptr()))
    return numpy_function("frombuffer")(object, "S1").cast<py::array>();
  py::array array = numpy_function("asarray")(object).cast<py::array>();
  const char kind = array.dtype().kind();
  if (kind == 'U') {
    array = numpy_function("char").attr("encode")(array, "utf-8").cast<py::array>();
  } else if (kind != 'S') {
    throw py::type_error("values of a char variable must be bytes or str");
  }
  const py::ssize_t width = array.itemsize();
  *strings = kind == 'U' || width > 1;
  if (width == 1) return array;
  std::vector<py::ssize_t> shape(array.shape(), array.shape() + array.ndim());
  shape.push_back(width);
  array = numpy_function("ascontiguousarray")(array);
  return array.attr("view")("S1").attr("reshape")(py::cast(shape)).cast<py::array>();
}

// Strings fill the rows they are written to: one shorter than the
// selection along the variable's last axis is padded with NULs (rather
// than repeated, as numpy broadcasts a string of one character).
py::array padded_rows(py::array array, const Selection &s) {
  const std::size_t ndims = s.result_axis.size();
  if (ndims == 0 || array.ndim() == 0) return array;
  const int axis = s.result_axis[ndims - 1];
  if (axis < 0 || static_cast<std::size_t>(axis) + 1 != s.shape.size()) return array;
  const py::ssize_t have = array.shape(array.ndim() - 1), row = s.shape[s.shape.size() - 1];
  if (have > row)
    throw py::value_error("a string of " + std::to_string(have) + " bytes is longer than the " +
                          std::to_string(row) + " characters it is written to");
  if (have == row) return array;
  std::vector<py::ssize_t> shape(array.shape(), array.shape() + array.ndim());
  shape.back() = row;
  py::array padded = numpy_function("zeros")(py::cast(shape), "S1").cast<py::array>();
  padded[py::make_tuple(py::ellipsis(), py::slice(0, have, 1))] = array;
  return padded;
}

}  // namespace

py::array VariableCore::prepared_value(py::handle value, bool *strings) const {
  *strings = false;
  if (numeric_) return numeric_value(value, file_->classic());
  if (xtype_ == TL_CHAR) return text_value(value, strings);
  py::object dtype = layout_->dtype;
  return numpy_function("asarray")(value, dtype).cast<py::array>();
}

namespace {

// A value laid out for one put: its buffer, and the map through which the
// library takes it when it keeps its own strides (broadcast, strided or
// reversed) rather than being copied.
struct Source {
  py::array array;
  std::unique_ptr<char[]> converted;  // the library's form of values holding pointers
  KeepAlive keep;
  const char *data = nullptr;
  std::size_t element = 0;  // bytes between values in data
  bool mapped = false;
  std::ptrdiff_t offset = 0;  // elements from data to the box's first value
};

py::array contiguous(const py::handle &array) {
  return numpy_function("ascontiguousarray")(array).cast<py::array>();
}

// The value, broadcast to the selection, laid out as the put takes it:
// numbers and text (typed) go with any strides through a map; other values
// are made contiguous and running forwards, and those holding pointers
// (strings, variable-length values) turned into the library's form.
void lay_out(py::array array, const Selection &s, const TypeLayout &type, bool typed,
             Inline<std::ptrdiff_t> &map, Source &source) {
  const bool as_is = (array.flags() & py::array::c_style) != 0 && !s.any_reversed;
  if (typed && !as_is) source.mapped = strided_map(s, array, map, source.offset);
  if (!source.mapped && s.any_reversed) array = py::array(array[flip_key(s)]);
  if (!source.mapped) array = contiguous(array);
  source.data = static_cast<const char *>(array.data());
  source.element = static_cast<std::size_t>(array.itemsize());
  if (!type.plain) {
    source.converted = std::make_unique<char[]>(s.values * type.size);
    values_from_python(type, source.data, source.converted.get(), s.values, source.keep);
    source.data = source.converted.get();
    source.element = type.size;
  }
  source.array = std::move(array);
}

}  // namespace

void VariableCore::write(py::handle key, py::handle value) {
  const Key parsed = parse_key(key, ndim());
  if (parsed.fancy) throw py::type_error("writes take integers, slices, ... and None as indices");
  bool strings = false;
  py::array array = prepared_value(value, &strings);
  LibraryLock lock;
  file_->check_open();
  if (!file_->writable())
    throw StatusError::refusal(TL_ERR_READ_ONLY, "writing to a dataset opened read-only",
                               file_->path());
  file_->need_data_mode();
  // numpy drops leading axes of one value from what it assigns.
  while (array.ndim() > parsed.result_ndim && array.shape(0) == 1)
    array = py::array(array[py::int_(0)]);
  const Extents extents{array.shape(), static_cast<int>(array.ndim()), parsed.result_ndim};
  Inline<std::size_t> lengths(dimids_.size());
  current_lengths(lengths.data());
  const Selection s =
      select(parsed, lengths.data(), unlimited_.data(), dimids_.size(), true, extents);
  const std::vector<py::ssize_t> shape(s.shape.data(), s.shape.data() + s.shape.size());
  if (strings) array = padded_rows(std::move(array), s);
  array = numpy_function("broadcast_to")(array, py::cast(shape)).cast<py::array>();
  if (s.empty) return;
  Inline<std::ptrdiff_t> map(dimids_.size());
  Source source;
  lay_out(std::move(array), s, *layout_, numeric_ != nullptr || xtype_ == TL_CHAR, map, source);
  const Box box{s.start.data(), s.count.data(),
                s.strided || source.mapped ? s.stride.data() : nullptr,
                source.mapped ? map.data() : nullptr};
  // Numbers go in their own memory type, converted by the library.
  const MemoryCalls *calls = numeric_ ? &numeric_type_of(source.array.dtype())->calls : calls_;
  const char *first = source.data + source.offset * static_cast<std::ptrdiff_t>(source.element);
  const int status =
      transfer(s.values * source.element, [&] { return calls->put(tlid_, varid_, box, first); });
  if (status != TL_OK) throw StatusError(status, doing("writing", tlid_, varid_));
}

namespace {

// The VariableCore of self (whose type the method descriptor checked):
// pybind11's simple layout holds the pointer, once __init__ made it.
VariableCore &core_of(PyObject *self) {
  auto *instance = reinterpret_cast<py::detail::instance *>(self);
  if (instance->simple_layout && instance->simple_holder_constructed)
    return *static_cast<VariableCore *>(instance->simple_value_holder[0]);
  return py::handle(self).cast<VariableCore &>();
}

// var[key] as a subscript slot of the C API: reads are the calls a
// program makes most, and pybind11's own dispatch costs more than the
// rest of a small read.
PyObject *getitem_entry(PyObject *self, PyObject *key) {
  try {
    return core_of(self).read(self, key).release().ptr();
  } catch (py::error_already_set &e) {
    e.restore();
  } catch (...) {
    if (!py::detail::apply_exception_translators(
            py::detail::get_local_internals().registered_exception_translators) &&
        !py::detail::apply_exception_translators(
            py::detail::get_internals().registered_exception_translators))
      PyErr_SetString(PyExc_SystemError, "an exception escaped telvar's read");
  }
  return nullptr;
}

}  // namespace

void bind_variable(py::module_ &m) {
  // var[key] is the type's own subscript slot, which Python subclasses
  // inherit as it is (rather than a method looked up at each read).
  auto variable = py::class_<VariableCore>(
      m, "VariableCore", "The data of one variable (the base of telvar.Variable).",
      py::custom_type_setup(
          [](PyHeapTypeObject *type) { type->as_mapping.mp_subscript = getitem_entry; }));
  variable.def(py::init<File, int, int>(), py::arg("file"), py::arg("tlid"), py::arg("varid"))
      .def(
          "__setitem__",
          [](VariableCore &self, py::handle key, py::handle value) { self.write(key, value); },
          py::arg("key"), py::arg("value"),
          "Writes values, broadcast to the selection; writing past the end of an unlimited "
          "dimension grows it.")
      .def_property_readonly("shape", &VariableCore::shape, "The current lengths of the axes.")
      .def_property_readonly("ndim", &VariableCore::ndim, "The number of axes.")
      .def_property_readonly(
          "dtype", [](const VariableCore &v) { return v.dtype(); },
          "The numpy dtype of the values.")
      .def_property_readonly("_tlid", &VariableCore::tlid)
      .def_property_readonly("_varid", &VariableCore::varid)
      .def_property_readonly("_xtype", &VariableCore::xtype)
      .def_property_readonly("_dimids", [](const VariableCore &v) { return v.dimids(); })
      .def_property_readonly("_file", [](const VariableCore &v) { return v.file(); });
}

}  // namespace telvar::python
