// The bindings of files, groups, dimensions, variable definitions, types
// and attributes.
#pragma once

#include <pybind11/pybind11.h>

#include "python/src/library.h"

namespace telvar::python {

void bind_dataset(py::module_ &m);
// The filters of a variable's pipeline, in its order: (id, parameters).
py::list pipeline(int tlid, int varid);
void bind_attributes(py::module_ &m);

}  // namespace telvar::python
