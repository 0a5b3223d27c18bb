// The data of one variable: numpy's basic indexing turned into the
// library's boxes, reads straight into the result's own buffer and writes
// from the caller's buffer (broadcast, strided or reversed through the
// mapped calls rather than copied).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "python/src/library.h"
#include "python/src/types.h"

namespace telvar::python {

struct SimpleBox;

class VariableCore {
 public:
  VariableCore(File file, int tlid, int varid);

  // var[key]: a numpy array, or a numpy scalar when every axis is indexed
  // by an integer.  Keys holding sequences or arrays go to the Python
  // method _fancy_getitem of self.
  py::object read(py::handle self, py::handle key);
  // var[key] = value
  void write(py::handle key, py::handle value);

  py::tuple shape() const;
  std::vector<std::size_t> lengths() const;  // called holding the lock
  int ndim() const { return static_cast<int>(dimids_.size()); }
  const py::object &dtype() const { return layout_->dtype; }
  int tlid() const { return tlid_; }
  int varid() const { return varid_; }
  int xtype() const { return xtype_; }
  const std::vector<int> &dimids() const { return dimids_; }
  const File &file() const { return file_; }

 private:
  // The current lengths, into room for ndim() values; called holding the
  // lock.
  void current_lengths(std::size_t *lengths) const;
  // Reads the box into the result's buffer (offset: elements to where the
  // box's first value goes); the status of the library's call.
  int get_into(py::array &result, std::size_t values, const Box &box, std::ptrdiff_t offset) const;
  // The values of a key of integers and forward slices only.
  py::object read_simple(const SimpleBox &box) const;
  // The value to write, converted to a memory type the library takes for
  // this variable; *strings tells whether it is strings for a char
  // variable (rather than characters).
  py::array prepared_value(py::handle value, bool *strings) const;

  File file_;
  int tlid_;
  int varid_;
  int xtype_ = TL_NOTYPE;
  std::vector<int> dimids_;
  std::vector<char> unlimited_;             // per axis
  bool grows_ = false;                      // along some unlimited dimension
  std::vector<std::size_t> fixed_lengths_;  // when it does not grow
  std::shared_ptr<const TypeLayout> layout_;
  const NumericType *numeric_ = nullptr;
  const MemoryCalls *calls_ = nullptr;  // of the variable's own type
};

void bind_variable(py::module_ &m);

}  // namespace telvar::python
