// The name rules.
#include "libsrc/common/names.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace telvar {

namespace {

// Length of the UTF-8 character that starts with lead, or 0 when lead
// cannot start one.
std::size_t utf8_char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 0;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_alnum_or_underscore(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The rules on the bytes of one form of a name, valid UTF-8.
[[nodiscard]] int check_characters(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return TL_ERR_BAD_NAME;
  const auto *p = reinterpret_cast<const unsigned char *>(name.data());
  const std::size_t first = utf8_char_length(*p);
  if (first == 0 || (first == 1 && !is_ascii_alnum_or_underscore(*p))) return TL_ERR_BAD_NAME;
  std::size_t consumed = first;
  unsigned char last = *p;
  while (consumed < name.size()) {
    const unsigned char c = p[consumed];
    const std::size_t n = utf8_char_length(c);
    if (n == 0 || (n == 1 && (c < 0x20 || c > 0x7E))) return TL_ERR_BAD_NAME;
    consumed += n;
    last = c;
    if (consumed > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  }
  if (is_ascii_space(last)) return TL_ERR_BAD_NAME;
  return TL_OK;
}

}  // namespace

// A name is stored in its NFC form, which may be longer than the name as
// given (some characters decompose into two) or begin with another
// character: the rules hold for both forms, so that no stored name is
// longer than TL_MAX_NAME bytes.
int tl_check_name(const char *name) {
  if (name == nullptr) return TL_ERR_BAD_NAME;
  const std::string_view given(name);
  if (is_ascii(given)) return check_characters(given);  // its own NFC form
  const std::optional<std::string> stored = tl_normalize_name(name);
  if (!stored) return TL_ERR_BAD_NAME;  // not valid UTF-8
  TL_TRY(check_characters(given));
  return check_characters(*stored);
}

std::optional<std::string> tl_normalize_name(const char *name) {
  const std::string_view given(name);
  if (is_ascii(given)) return std::string(given);  // its own NFC form
  utf8proc_uint8_t *nfc = nullptr;
  const auto options =
      static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(name), 0, &nfc, options);
  if (n < 0) {
    if (n == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
    return std::nullopt;
  }
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(nfc, &std::free);
  return std::string(reinterpret_cast<const char *>(nfc), static_cast<std::size_t>(n));
}

std::string tl_lookup_key(const char *name) {
  std::string storage;
  return std::string(tl_lookup_view(name, storage));
}

// ASCII text is unchanged by NFC, so most lookups need no normalisation.
std::string_view tl_lookup_view(const char *name, std::string &storage) {
  const std::string_view raw(name);
  if (is_ascii(raw)) return raw;
  if (auto nfc = tl_normalize_name(name)) {
    storage = std::move(*nfc);
    return storage;
  }
  return raw;
}

int tl_check_stored_name(const char *name, std::string *out) {
  if (name == nullptr) return TL_ERR_BAD_NAME;
  if (std::strlen(name) > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  TL_TRY(tl_check_name(name));
  std::optional<std::string> nfc = tl_normalize_name(name);
  if (!nfc) return TL_ERR_INVALID_ARG;
  if (nfc->size() > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  *out = std::move(*nfc);
  return TL_OK;
}

int tl_name_lookup_key(const char *name, std::string *out) {
  if (name == nullptr) return TL_ERR_BAD_NAME;
  std::string key = tl_lookup_key(name);
  if (key.size() > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  *out = std::move(key);
  return TL_OK;
}

}  // namespace telvar
