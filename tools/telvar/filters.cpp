/*
 * Translates filter settings between command-line text and HDF5 ids with parameter lists, in both
 * directions. One table drives both: parsing splits off the variable, finds a row by name and
 * calls its maker for the parameters, while printing finds a row by id and follows its display
 * rule. An id without a row still works both ways, with its parameters as plain integers. Quantize
 * requests share the splitting of the variable but have their own list of modes. Input that does
 * not parse ends in a UsageError quoting the request.
 */
#include "tools/telvar/filters.h"

#include <charconv>
#include <cstring>

#include "telvar.h"
#include "tools/telvar/error.h"
#include "tools/telvar/text.h"

namespace telvar::tool {
namespace {

using Params = std::vector<unsigned>;

// How dump and ls show a filter's parameters.
enum class Shown {
  none,   // not at all (shuffle's is the value size HDF5 adds)
  level,  // the one parameter, a level (as an int for zstd)
  list,   // all of them, in parentheses
};

// One name --filter takes: the filter it names, how the value after '='
// (null: none given) makes its parameters, and how they are shown.  The
// first row of an id names it in dump and ls.
struct NamedFilter {
  const char *name;
  unsigned id;
  // request is the whole text, for messages only. A null value differs from an empty one:
  // "deflate" gets the default level, while "deflate=" is refused because an empty string is no
  // integer.
  Params (*make)(const std::string &request, const std::string *value);
  Shown shown;
  const char *help;  // what the value is
};

// Makers depend on this not returning: raw_needed and zfp_real dereference value right after the
// null check that calls it.
[[noreturn]] void refuse(const std::string &request, const std::string &why) {
  throw UsageError("--filter " + request + ": " + why);
}

long long integer_of(const std::string &request, const std::string &text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so end must be tested too: "4x"
  // parses as 4 with the x left over.
  if (error != std::errc() || end != text.data() + text.size())
    refuse(request, "\"" + text + "\" is not an integer");
  return value;
}

double real_of(const std::string &request, const std::string &text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Written as !(value > 0) so that NaN, for which the comparison is false, is refused along with
  // zero and negatives.
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0))
    refuse(request, "\"" + text + "\" is not a positive number");
  return value;
}

// PARAMS: comma-separated integers, each an unsigned or an int's bits.
Params raw_params(const std::string &request, const std::string &text) {
  Params params;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    // Without a further comma the count passed to substr is huge and stops at the end of the text.
    // A trailing comma, as in "1,", leaves an empty last piece, which integer_of refuses.
    const long long value = integer_of(request, text.substr(begin, comma - begin));
    if (value < -2147483648LL || value > 4294967295LL)
      refuse(request, "parameter " + std::to_string(value) + " is not a 32-bit value");
    params.push_back(static_cast<unsigned>(value));
    if (comma == std::string::npos) return params;
    begin = comma + 1;
  }
}

// A value that is a list is the parameters themselves, for every name.
bool is_list(const std::string *value) {
  return value != nullptr && value->find(',') != std::string::npos;
}

long long level_of(const std::string &request, const std::string &value, long long low,
                   long long high) {
  const long long level = integer_of(request, value);
  if (level < low || level > high)
    refuse(request, "the level is " + std::to_string(low) + " to " + std::to_string(high));
  return level;
}

// Makers of the table's rows.
template <long long Low, long long High, long long Default>
Params level(const std::string &request, const std::string *value) {
  // A list skips the Low to High check; its entries need only fit 32 bits. is_list is false for
  // null, so the dereference is covered.
  if (is_list(value)) return raw_params(request, *value);
  const long long chosen = value ? level_of(request, *value, Low, High) : Default;
  return {static_cast<unsigned>(chosen)};
}
// zstd: the level is optional, the library's default without it.
Params zstd(const std::string &request, const std::string *value) {
  if (value == nullptr) return {};
  if (is_list(value)) return raw_params(request, *value);
  // A negative level is stored as its bits, -3 as 4294967293; filter_text turns it back for
  // display.
  return {static_cast<unsigned>(level_of(request, *value, -131072, 22))};
}
Params nothing(const std::string &request, const std::string *value) {
  if (value != nullptr) refuse(request, "this filter takes no value");
  return {};
}
// A filter whose parameters are given as they are (or none).
Params raw(const std::string &request, const std::string *value) {
  return value ? raw_params(request, *value) : Params{};
}
Params raw_needed(const std::string &request, const std::string *value) {
  if (value == nullptr) refuse(request, "give its parameters: NAME=P1,P2,...");
  return raw_params(request, *value);
}
// blosc with one of its compressors: the level, and the byte shuffle.
template <unsigned Compressor>
Params blosc(const std::string &request, const std::string *value) {
  if (is_list(value)) return raw_params(request, *value);
  const long long chosen = value ? level_of(request, *value, 0, 9) : 5;
  // The level goes in the fifth place, the shuffle in the sixth and the compressor in the seventh:
  // blosc-zstd=7 gives {0, 0, 0, 0, 7, 1, 5}, and without a value the level is 5.
  return {0, 0, 0, 0, static_cast<unsigned>(chosen), 1, Compressor};
}
// zfp's modes: the mode, a zero, then the mode's value (a double in two
// places, or the precision).
template <unsigned Mode>
Params zfp_real(const std::string &request, const std::string *value) {
  if (value == nullptr) refuse(request, "give its value: NAME=X");
  const double x = real_of(request, *value);
  Params params{Mode, 0, 0, 0};
  // The eight bytes of the double fill params[2] and params[3] exactly, so the vector must already
  // have four elements. The halves lie in the host's byte order: on a little-endian machine
  // zfp-rate=8 gives {1, 0, 0, 1075838976}.
  std::memcpy(&params[2], &x, sizeof x);
  return params;
}
Params zfp_precision(const std::string &request, const std::string *value) {
  if (value == nullptr) refuse(request, "give the bits kept: zfp-precision=N");
  return {2, 0, static_cast<unsigned>(level_of(request, *value, 1, 64))};
}
Params zfp_reversible(const std::string &request, const std::string *value) {
  nothing(request, value);
  return {5};
}

constexpr unsigned kBitshuffle = 32008;

// Order matters where rows share an id: row_of_id takes the first, so "blosc" and "zfp" must stand
// before their variants, or a pipeline would be shown under a variant's name. The help text is
// appended directly to the name, hence its leading "=", and the defaults it quotes must be kept in
// step with the makers, such as the 4 in level<0, 9, 4>.
const NamedFilter kNamedFilters[] = {
    {"shuffle", TL_FILTER_SHUFFLE, nothing, Shown::none, ""},
    {"deflate", TL_FILTER_DEFLATE, level<0, 9, 4>, Shown::level, "=LEVEL 0-9 (4)"},
    {"fletcher32", TL_FILTER_FLETCHER32, nothing, Shown::none, ""},
    {"szip", TL_FILTER_SZIP, raw, Shown::list, ""},
    {"nbit", TL_FILTER_NBIT, nothing, Shown::none, ""},
    {"scaleoffset", TL_FILTER_SCALEOFFSET, raw_needed, Shown::list, "=TYPE,FACTOR"},
    {"zstd", TL_FILTER_ZSTD, zstd, Shown::level, "=LEVEL -131072-22 (3)"},
    {"lz4", TL_FILTER_LZ4, raw, Shown::list, "=BLOCK_BYTES"},
    {"bzip2", TL_FILTER_BZIP2, level<1, 9, 9>, Shown::level, "=LEVEL 1-9 (9)"},
    {"lzf", TL_FILTER_LZF, nothing, Shown::list, ""},
    {"blosc", TL_FILTER_BLOSC, blosc<0>, Shown::list, "=LEVEL 0-9 (5; blosclz)"},
    {"blosc-lz4", TL_FILTER_BLOSC, blosc<1>, Shown::list, "=LEVEL"},
    {"blosc-lz4hc", TL_FILTER_BLOSC, blosc<2>, Shown::list, "=LEVEL"},
    {"blosc-zlib", TL_FILTER_BLOSC, blosc<4>, Shown::list, "=LEVEL"},
    {"blosc-zstd", TL_FILTER_BLOSC, blosc<5>, Shown::list, "=LEVEL"},
    {"zfp", TL_FILTER_ZFP, raw_needed, Shown::list, "=PARAMS"},
    {"zfp-rate", TL_FILTER_ZFP, zfp_real<1>, Shown::list, "=BITS_PER_VALUE"},
    {"zfp-precision", TL_FILTER_ZFP, zfp_precision, Shown::list, "=BITS"},
    {"zfp-accuracy", TL_FILTER_ZFP, zfp_real<3>, Shown::list, "=TOLERANCE"},
    {"zfp-reversible", TL_FILTER_ZFP, zfp_reversible, Shown::list, ""},
    {"bitshuffle", kBitshuffle, raw, Shown::list, "=PARAMS"},
};

const NamedFilter *row_of_id(unsigned id) {
  for (const NamedFilter &row : kNamedFilters)
    if (row.id == id) return &row;
  return nullptr;
}

const NamedFilter *row_of_name(const std::string &name) {
  for (const NamedFilter &row : kNamedFilters)
    if (name == row.name) return &row;
  return nullptr;
}

// VAR:SETTING, or SETTING alone: the variable's path ends at the last ':' before
// any '='.
void split_request(const std::string &text, std::string *var, std::string *setting) {
  // Cutting at '=' first keeps a colon in the value from being taken for the separator.
  // "/g/a:b:zstd=3" gives the variable "/g/a:b" and the setting "zstd=3"; "zstd=3" alone gives an
  // empty variable.
  const std::size_t colon = text.substr(0, text.find('=')).rfind(':');
  *var = colon == std::string::npos ? "" : text.substr(0, colon);
  *setting = colon == std::string::npos ? text : text.substr(colon + 1);
}

}  // namespace

std::string filter_name(unsigned id) {
  const NamedFilter *row = row_of_id(id);
  return row ? row->name : "filter " + std::to_string(id);
}

std::string filter_text(const Filter &filter) {
  const NamedFilter *row = row_of_id(filter.id);
  std::string text = filter_name(filter.id);
  const Shown shown = row ? row->shown : Shown::list;
  // The bare level form needs exactly one parameter. A deflate with two, 4 and 1, falls through to
  // "deflate (4, 1)", and a zstd with none prints as "zstd".
  if (shown == Shown::level && filter.params.size() == 1) {
    int level = 0;
    std::memcpy(&level, filter.params.data(), sizeof level);
    return text + " " +
           std::to_string(filter.id == TL_FILTER_ZSTD ? level
                                                      : static_cast<long long>(filter.params[0]));
  }
  if (shown == Shown::none || filter.params.empty()) return text;
  return text + " (" + joined(filter.params) + ")";
}

std::vector<std::string> filter_name_list() {
  std::vector<std::string> names;
  for (const NamedFilter &row : kNamedFilters) names.emplace_back(row.name);
  return names;
}

std::string filter_names() {
  std::string names;
  for (const NamedFilter &row : kNamedFilters)
    names += std::string(names.empty() ? "" : ", ") + row.name + row.help;
  return names + ", a filter id (=PARAMS), none";
}

FilterRequest parse_filter_request(const std::string &text) {
  FilterRequest request;
  std::string setting;
  split_request(text, &request.var, &setting);
  const std::size_t eq = setting.find('=');
  const std::string name = setting.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : setting.substr(eq + 1);
  // Null means no '=' was typed. The pointer is to a local string, so a maker may use it only
  // during the call.
  const std::string *given = eq == std::string::npos ? nullptr : &value;
  if (name == "none") {
    if (given) refuse(text, "none takes no value");
    request.none = true;
    return request;
  }
  if (const NamedFilter *row = row_of_name(name)) {
    request.filter = {row->id, row->make(text, given)};
    return request;
  }
  const bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
  // Fewer than seven digits cannot overflow; longer numbers and other names become -1, which the
  // range test below refuses. "300=1,2" passes as id 300 with parameters 1 and 2.
  const long long id = numeric && name.size() < 7 ? integer_of(text, name) : -1;
  if (id < 1 || id > 65535)
    refuse(text, "no filter called " + name + " (known: " + filter_names() + ")");
  request.filter = {static_cast<unsigned>(id), raw(text, given)};
  return request;
}

QuantizeRequest parse_quantize_request(const std::string &text) {
  QuantizeRequest request;
  std::string setting;
  split_request(text, &request.var, &setting);
  // mode stays 0 here, the sign of "none". Further down a mode still at 0 means that no name
  // matched, and is refused.
  if (setting == "none") return request;
  const std::size_t eq = setting.find('=');
  const std::string mode = setting.substr(0, eq);
  static const std::pair<const char *, int> kModes[] = {
      {"bitgroom", TL_QUANTIZE_BITGROOM},
      {"granularbr", TL_QUANTIZE_GRANULARBR},
      {"granular_bitround", TL_QUANTIZE_GRANULARBR},
      {"bitround", TL_QUANTIZE_BITROUND}};
  for (const auto &[name, code] : kModes)
    if (mode == name) request.mode = code;
  if (request.mode == 0)
    throw UsageError("--quantize " + text +
                     ": give MODE=N with MODE bitgroom, granularbr or bitround, or none");
  if (eq == std::string::npos) throw UsageError("--quantize " + text + ": give MODE=N");
  const std::string digits = setting.substr(eq + 1);
  int nsd = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), nsd);
  if (error != std::errc() || end != digits.data() + digits.size() || nsd < 1)
    throw UsageError("--quantize " + text + ": N is a number of digits or bits, at least 1");
  request.nsd = nsd;
  return request;
}

}  // namespace telvar::tool
