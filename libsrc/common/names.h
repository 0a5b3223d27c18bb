// The name rules both engines share: which names may be defined, the NFC
// form a name is stored in, and the key a lookup compares stored names with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libsrc/common/status.h"

namespace telvar {

// The attribute that holds a variable's fill value, in both formats.
inline constexpr const char *kFillValueAttribute = "_FillValue";

// TL_OK, TL_ERR_BAD_NAME or TL_ERR_MAX_NAME.
[[nodiscard]] int tl_check_name(const char *name);

// The NFC form of a zero-terminated UTF-8 name; nullopt when the text is not
// valid UTF-8.  Running out of memory throws std::bad_alloc.
std::optional<std::string> tl_normalize_name(const char *name);

// The key a lookup compares stored names with: the NFC form of the query,
// or the raw bytes when the query is not valid UTF-8 (names read from a
// file keep their bytes exactly, valid or not).
std::string tl_lookup_key(const char *name);
// The same without a copy where the name is its own key (plain ASCII);
// otherwise the key is made in storage.
std::string_view tl_lookup_view(const char *name, std::string &storage);

// A name being defined by a call: the character rules, then NFC, then the
// length of the normalised form (TL_ERR_MAX_NAME over TL_MAX_NAME bytes).
[[nodiscard]] int tl_check_stored_name(const char *name, std::string *out);
// A name being looked up by a call: NFC (or the bytes as given when not
// UTF-8); TL_ERR_BAD_NAME for null, TL_ERR_MAX_NAME when too long.
[[nodiscard]] int tl_name_lookup_key(const char *name, std::string *out);

}  // namespace telvar
