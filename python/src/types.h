// The package's types: one table of the library's numeric types (from the
// type codes of telvar.h), from which the numpy dtypes, the typed transfer
// and attribute calls and the choice of memory type are all derived, and
// the layouts of user-defined types (compound, variable-length, opaque,
// enumeration) read from a file.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "python/src/library.h"
#include "telvar.h"

namespace telvar::python {

// The numeric types: type code, C type of one value, suffix of the typed
// calls; then, for files of the classic model, the memory type that stands
// in for it on classic files (whose typed calls take the classic memory
// types only: the stand-in holds every value of the type, or converts as C
// does where a value is beyond every classic integer type anyway) and the
// file type an attribute of its values gets (the library reports the
// values out of its range).
#define TELVAR_PY_NUMERIC_TYPES(X)                      \
  X(TL_BYTE, signed char, schar, TL_BYTE, TL_BYTE)      \
  X(TL_SHORT, short, short, TL_SHORT, TL_SHORT)         \
  X(TL_INT, int, int, TL_INT, TL_INT)                   \
  X(TL_FLOAT, float, float, TL_FLOAT, TL_FLOAT)         \
  X(TL_DOUBLE, double, double, TL_DOUBLE, TL_DOUBLE)    \
  X(TL_UBYTE, unsigned char, ubyte, TL_SHORT, TL_SHORT) \
  X(TL_USHORT, unsigned short, ushort, TL_INT, TL_INT)  \
  X(TL_UINT, unsigned int, uint, TL_DOUBLE, TL_INT)     \
  X(TL_INT64, long long, longlong, TL_DOUBLE, TL_INT)   \
  X(TL_UINT64, unsigned long long, ulonglong, TL_DOUBLE, TL_INT)

// Where and how many values a transfer moves.  A null stride is the plain
// box; a null map is the natural layout (maps are in elements).
struct Box {
  const std::size_t *start = nullptr;
  const std::size_t *count = nullptr;
  const std::ptrdiff_t *stride = nullptr;
  const std::ptrdiff_t *map = nullptr;
};

// The calls of one memory type.  Values of user-defined types go through
// the untyped calls, which take no map.
struct MemoryCalls {
  int (*get)(int tlid, int varid, const Box &box, void *values);
  int (*put)(int tlid, int varid, const Box &box, const void *values);
  int (*get_att)(int tlid, int varid, const char *name, void *values);
  int (*put_att)(int tlid, int varid, const char *name, int xtype, std::size_t len,
                 const void *values);
};

struct NumericType {
  int code;
  const char *name;
  std::size_t size;
  char kind;  // numpy's: 'i', 'u' or 'f'
  int classic_memory;
  int classic_attribute;
  MemoryCalls calls;
};

// The row of a numeric type code, or null for every other code.
const NumericType *numeric_type(int code);
// The row whose values have this numpy dtype (native byte order), or null.
const NumericType *numeric_type_of(const py::dtype &dtype);
// Every row, for listing the package's numeric types.
const std::vector<const NumericType *> &numeric_types();
// The numpy dtype of a numeric row.
py::dtype numeric_dtype(const NumericType &type);

// Text (TL_CHAR, numpy "S1") and strings (TL_STRING, objects holding str).
extern const MemoryCalls kTextCalls;
extern const MemoryCalls kStringCalls;
extern const MemoryCalls kUntypedCalls;

// How the values of one type lie in the library's memory and in numpy's.
struct TypeLayout {
  struct Field {
    std::string name;
    std::size_t offset = 0;
    std::vector<int> shape;  // of an array field; empty for one value
    std::size_t count = 1;   // values in the field
    std::shared_ptr<const TypeLayout> type;
  };
  int id = TL_NOTYPE;  // type code or user type id
  int type_class = 0;  // the code of an atomic type, else TL_COMPOUND, TL_VLEN, ...
  std::string name;
  std::size_t size = 0;        // bytes of one value in the library's layout
  std::size_t numpy_size = 0;  // bytes of one value in numpy's (differs for pointers)
  bool plain = true;           // no pointers inside: numpy's bytes are the library's
  py::object dtype;
  std::vector<Field> fields;                                // compound
  std::shared_ptr<const TypeLayout> base;                   // variable-length and enumeration
  std::vector<std::pair<std::string, py::object>> members;  // enumeration
};

// The layout of type xtype as seen from group tlid (cached in the file for
// user-defined types).  Called holding the lock.
std::shared_ptr<const TypeLayout> layout_of(FileState &file, int tlid, int xtype);

// A new array of the shape (objects start as None, as in numpy's own).
py::array new_array(const TypeLayout &type, const py::ssize_t *shape, std::size_t ndim);
// A new one-dimensional array of n values.
py::array new_values(const TypeLayout &type, std::size_t n);
// The numpy scalar of one value of a plain layout, copied from data.
py::object new_scalar(const TypeLayout &type, const void *data);

// Values of a layout that is not plain: converted between the library's
// buffer and numpy's, and the library's allocations released.
void values_to_python(const TypeLayout &type, const char *library, char *numpy, std::size_t n);
void release_values(const TypeLayout &type, char *library, std::size_t n);
// Builds the library's form of n numpy values into library; what it points
// to is kept alive by keep.
struct KeepAlive {
  std::vector<py::object> objects;
  std::vector<std::unique_ptr<char[]>> buffers;
};
void values_from_python(const TypeLayout &type, const char *numpy, char *library, std::size_t n,
                        KeepAlive &keep);

// The code of the atomic type whose values have this dtype (a numeric
// type, TL_CHAR for "S1", TL_STRING for objects holding str), or TL_NOTYPE.
int atomic_code_of(const py::dtype &dtype);

void bind_types(py::module_ &m);

}  // namespace telvar::python
