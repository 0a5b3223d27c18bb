// Messages of failures that a status alone cannot tell.
//
// A status has one fixed text (tl_strerror).  Some failures need more
// words: a filter that is not available says which filter it is and why.
// The code that fails records such a message with the status it returns;
// tl_errmsg hands the message of the latest such failure out for that
// status.  Only TL_ERR_FILTER carries messages, and every failure with it
// records one, so the message the caller sees is always its own failure's.
// Per thread: the calls of threads run one after another under the lock
// of the exported calls, and each thread reads its own failure's message.
#pragma once

#include <string>

namespace telvar {

// Records text as the message of a failure with status; returns status.
[[nodiscard]] int fail_with_message(int status, std::string text);
// The message recorded for status, or null when none is.
const char *recorded_message(int status);

}  // namespace telvar
