// Message texts of the classic status codes and of operating-system errors.
#include <string.h>

#include <array>
#include <cstddef>

#include "libsrc/common/capi.h"

namespace {

// Maps a status number to a fixed message. Positive numbers are taken as operating-system errors
// and answered by the C library, while negative codes in the classic range index the table below.
// This text stands in wherever neither source has an answer, so callers get a non-null string,
// which they must not free.
constexpr const char *kUnknownError = "Unknown Error";

// Texts of the classic codes -33 .. -77, indexed by -(code) - 33.
constexpr std::array<const char *, 45> kClassicMessages = {
    "Telvar: Not a valid ID",
    "Telvar: Too many files open",
    "Telvar: File exists && TL_NOCLOBBER",
    "Telvar: Invalid argument",
    "Telvar: Write to read only",
    "Telvar: Operation not allowed in data mode",
    "Telvar: Operation not allowed in define mode",
    "Telvar: Index exceeds dimension bound",
    "Telvar: TL_MAX_DIMS exceeded",
    "Telvar: String match to name in use",
    "Telvar: Attribute not found",
    "Telvar: TL_MAX_ATTRS exceeded",
    "Telvar: Not a valid data type or _FillValue type mismatch",
    "Telvar: Invalid dimension ID or name",
    "Telvar: TL_UNLIMITED in the wrong index",
    "Telvar: TL_MAX_VARS exceeded",
    "Telvar: Variable not found",
    "Telvar: Action prohibited on TL_GLOBAL varid",
    "Telvar: Unknown file format",
    "Telvar: In Fortran, string too short",
    "Telvar: TL_MAX_NAME exceeded",
    "Telvar: TL_UNLIMITED size already in use",
    "Telvar: tl_rec op when there are no record vars",
    "Telvar: Attempt to convert between text & numbers",
    "Telvar: Start+count exceeds dimension bound",
    "Telvar: Illegal stride",
    "Telvar: Name contains illegal characters",
    "Telvar: Numeric conversion not representable",
    "Telvar: Memory allocation (malloc) failure",
    "Telvar: One or more variable sizes violate format constraints",
    "Telvar: Invalid dimension size",
    "Telvar: File likely truncated or possibly corrupted",
    "Telvar: Illegal axis type",
    "Telvar: DAP failure",
    "Telvar: libcurl failure",
    "Telvar: I/O failure",
    "Telvar: Variable has no data in DAP request",
    "Telvar: DAP server error",
    "Telvar: Malformed or inaccessible DAP DAS",
    "Telvar: Malformed or inaccessible DAP DDS",
    "Telvar: Malformed or inaccessible DAP DATADDS",
    "Telvar: Malformed DAP URL",
    "Telvar: Malformed DAP Constraint",
    "Telvar: A change of definitions was interrupted: run telvar check --repair on the file",
    "Telvar: File is open in this process: close it before creating a dataset in its place",
};

// The operating system's own text, or null when it has none for the number.
// strerrordesc_np neither allocates nor depends on the locale, so the result
// is static as the interface promises.
const char *system_message(int errnum) { return strerrordesc_np(errnum); }

}  // namespace

// The sign of the status picks the source of the text; no state is read or changed, so calls may
// come in any order.
TL_API const char *tl3_strerror(int status) {
  if (status > 0) {
    const char *text = system_message(status);
    // The library returns null for a number it does not know, and passing that on would hand
    // callers a null string.
    return text ? text : kUnknownError;
  }
  if (status == TL_OK) return "No error";
  // Codes are negative, so the first test is the upper bound and the second the lower, both
  // inclusive. Code -36 gives 36 - 33 = 3, the fourth entry, "Invalid argument"; -77 gives 44, the
  // last. A new code at the end needs its text, the array size and this bound changed together.
  if (status <= TL_ERR_BAD_ID && status >= TL_ERR_IN_USE)
    return kClassicMessages[static_cast<std::size_t>(-status + TL_ERR_BAD_ID)];
  // Reached by negative codes on either side of the table, such as -1 or -78.
  return kUnknownError;
}
