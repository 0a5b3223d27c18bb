// The messages of the enhanced-format status codes and the library version
// text.
#include <array>
#include <cstddef>

#include "libsrc/common/capi.h"
#include "libsrc/common/failure_cause.h"
#include "libsrc/common/failure_message.h"

namespace {

// Texts of the enhanced codes -100 .. -134, indexed by -(code) - 100.
constexpr std::array<const char *, 35> kEnhancedMessages = {
    "Unknown error",
    "HDF error",
    "Can't read file",
    "Can't write file",
    "Can't create file",
    "Can't add HDF5 file metadata",
    "Can't define dimensional metadata",
    "Can't open HDF5 attribute",
    "Problem with variable metadata.",
    "Can't create HDF5 compound type",
    "Attempt to create attribute that alread exists",
    "Attempting telvar-4 operation on telvar-3 file",
    "Attempting telvar-4 operation on strict tl3 telvar-4 file",
    "Attempting telvar-3 operation on telvar-4 file",
    "Parallel operation on file opened for non-parallel access",
    "Error initializing for parallel access",
    "Bad group ID",
    "Bad type ID",
    "Type has already been defined and may not be edited",
    "Bad field ID",
    "Bad class",
    "Mapped access for atomic types only",
    "Attempt to define fill value when data already exists.",
    "Attempt to define var properties, like deflate, after enddef.",
    "Probem with HDF5 dimscales.",
    "No group found.",
    "Cannot specify both contiguous and chunking.",
    "Bad chunk sizes.",
    "Attempt to use feature that was not turned on when Telvar was built.",
    "Classic datasets cannot be opened for parallel access",
    "A collective call failed or differed on another process",
    "Writes of filtered variables and growth of unlimited dimensions need collective access",
    "Parallel HDF5 cannot write these values: variable-length, or converted for a filtered "
    "variable",
    "Filter not available or not in the variable's pipeline",
    "Too many groups: a file holds at most 32767 groups below its root group",
};

// tl_inq_libvers returns this text, and container_of in filter.cpp stores it in an attribute of a
// new quantization container, so a change here also shows in files written afterwards.
constexpr const char *kLibraryVersion = "4.0.1-beta3 of Jun  7 2010 08:23:53 $";

}  // namespace

TL_API const char *tl_strerror(int status) {
  // Codes are negative, so TL_ERR_UNKNOWN is the upper bound and TL_ERR_MAX_GROUPS the lower.
  // Status -102 gives index 102 - 100 = 2, "Can't read file". A code added past the lower bound
  // needs this test, the table and its size changed together; a status outside the range goes to
  // tl3_strerror.
  if (status <= TL_ERR_UNKNOWN && status >= TL_ERR_MAX_GROUPS)
    return kEnhancedMessages[static_cast<std::size_t>(-status + TL_ERR_UNKNOWN)];
  return tl3_strerror(status);
}

TL_API const char *tl_errmsg(int status) {
  // A recorded message can be more specific than the fixed text for the code; null means there is
  // none, and tl_strerror answers.
  const char *recorded = telvar::recorded_message(status);
  return recorded ? recorded : tl_strerror(status);
}

TL_API const char *tl_errcause(int *errnop) {
  // The cause is held by reference and the result points into its string, so the caller must not
  // free the text and should copy it if it is to outlast a change of that record.
  const telvar::FailureCause &cause = telvar::latest_failure_cause();
  if (errnop) *errnop = cause.system_errno;
  return cause.message.c_str();
}

TL_API const char *tl_inq_libvers(void) { return kLibraryVersion; }
