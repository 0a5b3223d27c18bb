// Compiled as C++: the parallel header must declare C linkage by itself.
#include <cstring>
#include <type_traits>

#include "telvar_par.h"

static_assert(std::is_same_v<decltype(&tl_create_mpi),
                             int (*)(const char *, int, MPI_Comm, MPI_Info, int *)>);
static_assert(
    std::is_same_v<decltype(&tl_open_mpi), int (*)(const char *, int, MPI_Comm, MPI_Info, int *)>);

int main() { return std::strcmp(tl_strerror(TL_OK), "No error") == 0 ? 0 : 1; }
