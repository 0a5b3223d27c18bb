// The bindings of files, groups, dimensions, variable definitions, types
// and attributes.
#pragma once

#include <pybind11/pybind11.h>

#include "python/src/library.h"

namespace telvar::python {

void bind_dataset(py::module_ &m);
void bind_attributes(py::module_ &m);

}  // namespace telvar::python
