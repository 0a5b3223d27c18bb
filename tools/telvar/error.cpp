/*
 * Builds the text that check() puts after what was being done: the status's message, then, in one
 * parenthesis, an HDF5 message and a system error if present.
 */
#include "error.h"

namespace telvar::tool {

std::string failure_cause(int status) {
  int system_errno = 0;
  const char *message = tl_errcause(&system_errno);
  std::string text;
  if (message != nullptr && *message != '\0') text = std::string("HDF5: ") + message;
  if (system_errno > 0 && system_errno != status)
    text += (text.empty() ? "" : "; ") + std::string("system: ") + tl_strerror(system_errno);
  return text.empty() ? text : " (" + text + ")";
}

std::string failure_text(int status) { return tl_errmsg(status) + failure_cause(status); }

}  // namespace telvar::tool
