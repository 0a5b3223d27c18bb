// telvar._core: the compiled part of the telvar package.
#include <pybind11/pybind11.h>

#include "python/src/dataset.h"
#include "python/src/library.h"
#include "python/src/types.h"
#include "python/src/variable.h"

PYBIND11_MODULE(_core, m) {
  using namespace telvar::python;
  m.doc() =
      "The compiled part of the telvar package: calls of the C library, made one thread "
      "at a time.";
  // Comes first: it imports telvar._errors, so if that import fails, the import of _core fails
  // too, before anything is bound.
  register_errors(m);
  bind_types(m);
  bind_dataset(m);
  bind_attributes(m);
  bind_variable(m);
}
