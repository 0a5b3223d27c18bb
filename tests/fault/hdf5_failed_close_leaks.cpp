// Leak checking of the programs that make HDF5 fail a file close.
//
// A file whose close failed stays open inside HDF5 with its caches, and the
// library then leaves HDF5 running rather than shut down over a file it could
// not write out, so those caches are still allocated at exit. The memory
// tests count HDF5's objects and watch growth; here only allocations made
// inside HDF5 are excused, and ours are still reported.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libhdf5_serial.so\n"; }
