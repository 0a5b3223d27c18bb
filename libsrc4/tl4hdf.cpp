// HDF5 identifiers, the library lifetime, the atomic types, and the
// wrappers of the door that are more than one call.
#include "libsrc4/tl4hdf.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/capi.h"
#include "libsrc/common/failure_cause.h"
#include "telvar.h"

namespace telvar::hdf {

namespace {

// What a walk of HDF5's error stack keeps: the innermost message, and the
// first system error number a message reports ("errno = 28").
struct CauseWalk {
  std::string innermost;
  int system_errno = 0;
};

int errno_in(const char *text) {
  const char *at = std::strstr(text, "errno = ");
  return at == nullptr ? 0 : std::atoi(at + 8);
}

// Runs inside HDF5's walk of its stack, innermost first.
herr_t visit_error(unsigned n, const H5E_error2_t *error, void *data) noexcept {
  auto *walk = static_cast<CauseWalk *>(data);
  const char *text = error->desc ? error->desc : "";
  try {
    if (n == 0) walk->innermost = text;
  } catch (...) {  // no memory for the text: the error number is still told
  }
  if (walk->system_errno == 0) walk->system_errno = errno_in(text);
  return 0;
}

}  // namespace

namespace detail {

void note_failure() noexcept {
  CauseWalk walk;
  if (H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, visit_error, &walk) < 0) return;
  note_failure_cause(std::move(walk.innermost), walk.system_errno);
}

}  // namespace detail

namespace {

using detail::check;
using detail::own;

// Whether the engine is ready: HDF5 running and the engine's own types
// made (from the first start to the next release).
bool started = false;
// Whether HDF5 has been opened by a start: it then runs until the exit.
bool hdf5_opened = false;
bool exit_hook_installed = false;
// Whether this library started HDF5, and so may stop it.
bool owns_library = false;
// Ids of files whose close failed: HDF5 still lists them but has freed
// them, so they are never touched again.
std::unordered_set<hid_t> &failed_files() {
  static auto *ids = new std::unordered_set<hid_t>;
  return *ids;
}
hid_t char_type = 0;    // TL_CHAR: one byte, null-terminated padding
hid_t string_type = 0;  // TL_STRING: variable-length string

[[nodiscard]] int close_file_id(hid_t id) {
  if (H5Fclose(id) >= 0) return TL_OK;
  failed_files().insert(id);
  return TL_ERR_HDF;
}

[[nodiscard]] int close_id(hid_t id) {
  herr_t result = -1;
  switch (H5Iget_type(id)) {
    case H5I_FILE:
      return close_file_id(id);
    case H5I_GROUP:
      result = H5Gclose(id);
      break;
    case H5I_DATASET:
      result = H5Dclose(id);
      break;
    case H5I_DATATYPE:
      result = H5Tclose(id);
      break;
    case H5I_DATASPACE:
      result = H5Sclose(id);
      break;
    case H5I_ATTR:
      result = H5Aclose(id);
      break;
    case H5I_GENPROP_LST:
      result = H5Pclose(id);
      break;
    default:
      result = H5Idec_ref(id);
      break;
  }
  return check(result);
}

void close_string_types() {
  if (char_type > 0) H5Tclose(char_type);
  if (string_type > 0) H5Tclose(string_type);
  char_type = string_type = 0;
}

[[nodiscard]] int make_string_types() {
  char_type = H5Tcopy(H5T_C_S1);
  string_type = H5Tcopy(H5T_C_S1);
  if (char_type < 0 || string_type < 0 || H5Tset_strpad(char_type, H5T_STR_NULLTERM) < 0 ||
      H5Tset_size(string_type, H5T_VARIABLE) < 0) {
    if (char_type < 0) char_type = 0;
    if (string_type < 0) string_type = 0;
    close_string_types();
    return TL_ERR_HDF;
  }
  return TL_OK;
}

// At process exit: files still open are closed one by one (and so flushed)
// and HDF5 is torn down.  A file whose close fails there is left to HDF5 as
// it is, and HDF5 is then never torn down: closing it again would crash.
void close_at_exit() noexcept {
  if (!started) return;
  // A process whose HDF5 was started by another part of it has HDF5's own
  // exit handler for what is left.
  if (!owns_library) return;
  const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
  if (count > 0) {
    std::vector<hid_t> ids(static_cast<std::size_t>(count));
    const ssize_t listed = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, ids.size(), ids.data());
    for (ssize_t i = 0; i < listed; ++i) {
      const hid_t id = ids[static_cast<std::size_t>(i)];
      if (!failed_files().count(id)) (void)close_file_id(id);  // at exit: no one to tell
    }
  }
  if (failed_files().empty()) H5close();
}

}  // namespace

int Hid::close() noexcept {
  const hid_t id = std::exchange(id_, 0);
  return id > 0 ? close_id(id) : TL_OK;
}

namespace {

// Whether the calling thread has HDF5's automatic error printing off: HDF5
// keeps that switch with each thread's error stack.
thread_local bool thread_silenced = false;

void silence_now() {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  thread_silenced = true;
}

}  // namespace

void silence_this_thread() noexcept {
  // Before the start the call would start HDF5 itself, ahead of the start's
  // own checks; the start silences its thread.
  if (started && !thread_silenced) silence_now();
}

namespace {

// Opens HDF5 once: its version checked, and its own exit handler kept out
// when this library is the one that starts it (the call fails when HDF5
// runs already: then another part of the process started it and owns its
// lifetime).
int open_hdf5() {
  if (hdf5_opened) return TL_OK;
  owns_library = H5dont_atexit() >= 0;
  if (!exit_hook_installed) {
    std::atexit(close_at_exit);
    exit_hook_installed = true;
  }
  TL_TRY(check(H5open()));
  unsigned major = 0, minor = 0, release = 0;
  TL_TRY(check(H5get_libversion(&major, &minor, &release)));
  if (major < 1 || (major == 1 && (minor < 8 || (minor == 8 && release < 4)))) return TL_ERR_HDF;
  hdf5_opened = true;
  return TL_OK;
}

}  // namespace

int start(bool *started_now) {
  if (started_now) *started_now = false;
  if (started) {
    silence_this_thread();
    return TL_OK;
  }
  TL_TRY(open_hdf5());
  // Expected failures (probes for optional features, lookups of names that
  // are not there) must not print.
  silence_now();
  TL_TRY(make_string_types());
  started = true;
  if (started_now) *started_now = true;
  return TL_OK;
}

// HDF5 keeps running after the last close: stopping it would take the ids
// of any other user of HDF5 in the process from under it (a binding of a
// scripting language loaded beside the library), and HDF5 1.10 has no way
// to tell whether there is one (it refuses to count the ids of its own
// kinds).  The engine's own types are closed, and what the closed files
// held goes back from HDF5's free lists.
int release() {
  if (!started) return TL_OK;
  close_string_types();
  started = false;
  return check(H5garbage_collect());
}

int close_file(Hid &file) {
  if (!file) return TL_OK;
  const int flushed = check(H5Fflush(file.get(), H5F_SCOPE_LOCAL));
  const int closed = close_file_id(file.release());
  return flushed != TL_OK ? flushed : closed;
}

bool has_failed_file_close() { return !failed_files().empty(); }

namespace {
FileAccessHook file_access_hook = nullptr;
}  // namespace

void set_file_access_hook(FileAccessHook hook) { file_access_hook = hook; }
int apply_file_access_hook(hid_t fapl) { return file_access_hook ? file_access_hook(fapl) : TL_OK; }

// The HDF5 types of the table's last three columns (type_table.h).
#define TL_HDF5_MEMORY_TYPE(code, text, CType, classic, fill, suffix, fortran, native, ...) \
  case code:                                                                                \
    return H5T_##native;
#define TL_HDF5_FILE_TYPE(code, text, CType, classic, fill, suffix, fortran, native, le, be) \
  case code:                                                                                 \
    return little ? H5T_##le : H5T_##be;

hid_t memory_type(int code, bool is_long) {
  if (code == TL_INT && is_long) return H5T_NATIVE_LONG;
  // Characters and strings have types of the engine's own.
  if (code == TL_CHAR) return char_type;
  if (code == TL_STRING) return string_type;
  switch (code) {
    TL_ATOMIC_TYPES_ALL(TL_HDF5_MEMORY_TYPE)
    default:
      return 0;
  }
}

hid_t file_type(int code, int endianness) {
  if (endianness == 0 || code == TL_CHAR || code == TL_STRING) return memory_type(code);
  const bool little = endianness == 1;
  switch (code) {
    TL_ATOMIC_TYPES_ALL(TL_HDF5_FILE_TYPE)
    default:
      return 0;
  }
}

#undef TL_HDF5_MEMORY_TYPE
#undef TL_HDF5_FILE_TYPE

namespace {

// The numeric code whose C type has a native HDF5 type of this class
// (floating or not), size and sign; TL_NOTYPE for none.
int numeric_code_of(bool floating, std::size_t size, bool is_signed) {
#define TL_NATIVE_NUMBER(code, text, CType, ...)                                    \
  if (AtomicType<code>::is_number && floating == std::is_floating_point_v<CType> && \
      size == sizeof(CType) && (floating || is_signed == std::is_signed_v<CType>))  \
    return code;
  TL_ATOMIC_TYPES_ALL(TL_NATIVE_NUMBER)
#undef TL_NATIVE_NUMBER
  return TL_NOTYPE;
}

}  // namespace

int atomic_code_of(hid_t native_type) {
  const H5T_class_t type_class = H5Tget_class(native_type);
  if (type_class == H5T_STRING) {
    const htri_t variable = H5Tis_variable_str(native_type);
    return variable < 0 ? TL_NOTYPE : variable > 0 ? TL_STRING : TL_CHAR;
  }
  if (type_class != H5T_INTEGER && type_class != H5T_FLOAT) return TL_NOTYPE;
  // A native numeric type is told apart by its size and sign (one call
  // each instead of a comparison with every native type); a float of
  // another size (long double) matches nothing.
  const bool floating = type_class == H5T_FLOAT;
  const std::size_t size = H5Tget_size(native_type);
  return numeric_code_of(floating, size, !floating && H5Tget_sign(native_type) == H5T_SGN_2);
}

int standard_numeric_code(hid_t type) {
  const H5T_class_t type_class = H5Tget_class(type);
  if (type_class != H5T_INTEGER && type_class != H5T_FLOAT) return TL_NOTYPE;
  const bool floating = type_class == H5T_FLOAT;
  const int code =
      numeric_code_of(floating, H5Tget_size(type), !floating && H5Tget_sign(type) == H5T_SGN_2);
  if (code == TL_NOTYPE) return code;
  const bool standard =
      H5Tequal(type, file_type(code, 1)) > 0 || H5Tequal(type, file_type(code, 2)) > 0;
  return standard ? code : TL_NOTYPE;
}

bool numeric_bits_inside(hid_t type, int code) {
  if (code == TL_CHAR || code == TL_STRING || !is_atomic_type(code)) return true;
  // Nearly every file stores the standard layout of the code: one
  // comparison instead of a look at each field.
  if (H5Tequal(type, file_type(code, 1)) > 0 || H5Tequal(type, file_type(code, 2)) > 0) return true;
  const H5T_class_t type_class = H5Tget_class(type);
  if (type_class != H5T_INTEGER && type_class != H5T_FLOAT) return true;
  const std::size_t bits = 8 * H5Tget_size(type);
  const std::size_t precision = H5Tget_precision(type);
  const int offset = H5Tget_offset(type);
  if (precision == 0 || offset < 0 || static_cast<std::size_t>(offset) + precision > bits)
    return false;
  if (type_class == H5T_INTEGER) return true;
  std::size_t sign = 0, exponent = 0, exponent_bits = 0, mantissa = 0, mantissa_bits = 0;
  if (H5Tget_fields(type, &sign, &exponent, &exponent_bits, &mantissa, &mantissa_bits) < 0)
    return false;
  return sign < precision && exponent_bits > 0 && exponent + exponent_bits <= precision &&
         mantissa_bits > 0 && mantissa + mantissa_bits <= precision;
}

bool members_inside(hid_t type) {
  if (H5Tget_class(type) != H5T_COMPOUND) return true;
  const std::size_t size = H5Tget_size(type);
  const int count = H5Tget_nmembers(type);
  if (count < 0) return false;
  for (int i = 0; i < count; ++i) {
    const auto index = static_cast<unsigned>(i);
    const std::size_t offset = H5Tget_member_offset(type, index);
    Hid member;
    if (own(H5Tget_member_type(type, index), &member) != TL_OK) return false;
    const std::size_t member_size = H5Tget_size(member.get());
    if (member_size == 0 || offset > size || member_size > size - offset) return false;
  }
  return true;
}

namespace {

// Why a member's name or values have no form; empty when they have one.
std::string inexpressible_member(hid_t type, unsigned index) {
  char *text = H5Tget_member_name(type, index);
  if (text == nullptr) return {};  // damaged: the read-in reports it
  const std::string name = text;
  H5free_memory(text);
  if (name.size() > TL_MAX_NAME)
    return "a member name longer than " + std::to_string(TL_MAX_NAME) + " bytes";
  if (H5Tget_class(type) == H5T_ENUM) return {};
  Hid member;
  if (own(H5Tget_member_type(type, index), &member) != TL_OK) return {};
  // An array member is a field with dimensions of its element type.
  Hid element;
  if (H5Tget_class(member.get()) == H5T_ARRAY && own(H5Tget_super(member.get()), &element) == TL_OK)
    std::swap(member, element);
  const std::string why = inexpressible(member.get());
  return why.empty() ? why : "member \"" + name + "\": " + why;
}

std::string inexpressible_number(hid_t type, bool integer) {
  const std::size_t size = H5Tget_size(type);
  // Numbers of the sizes of the atomic types always have a form (HDF5
  // converts other layouts of them): no native type needs making.
  if (size == 4 || size == 8 || (integer && (size == 1 || size == 2))) return {};
  const char *kind = integer ? "an integer type" : "a floating-point type";
  Hid native;
  if (own(H5Tget_native_type(type, H5T_DIR_DEFAULT), &native) != TL_OK) return {};
  if (atomic_code_of(native.get()) != TL_NOTYPE) return {};
  return std::string(kind) + " of " + std::to_string(size) + " bytes";
}

}  // namespace

std::string inexpressible(hid_t type) {
  switch (H5Tget_class(type)) {
    case H5T_INTEGER:
      return inexpressible_number(type, true);
    case H5T_FLOAT:
      return inexpressible_number(type, false);
    case H5T_STRING:
    case H5T_OPAQUE:
    case H5T_NO_CLASS:  // damaged: the read-in reports it
      return {};
    case H5T_REFERENCE:
      return H5Tequal(type, H5T_STD_REF_OBJ) > 0 ? "object references" : "region references";
    case H5T_TIME:
      return "a time type";
    case H5T_BITFIELD:
      return "a bitfield type";
    case H5T_ARRAY:
      return "an array type";
    case H5T_ENUM:
    case H5T_COMPOUND: {
      const int count = H5Tget_nmembers(type);
      for (int i = 0; i < count; ++i) {
        std::string why = inexpressible_member(type, static_cast<unsigned>(i));
        if (!why.empty()) return why;
      }
      return {};
    }
    case H5T_VLEN: {
      Hid base;
      if (own(H5Tget_super(type), &base) != TL_OK) return {};
      const std::string why = inexpressible(base.get());
      return why.empty() ? why : "sequences of " + why;
    }
    default:
      return "a type of class " + std::to_string(static_cast<int>(H5Tget_class(type)));
  }
}

namespace h5p {

int set_creation_order(hid_t plist, bool links) {
  constexpr unsigned kOrder = H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED;
  if (links) TL_TRY(check(H5Pset_link_creation_order(plist, kOrder)));
  return check(H5Pset_attr_creation_order(plist, kOrder));
}

int set_metadata_cache_bound(hid_t fapl, std::size_t max_bytes) {
  H5AC_cache_config_t config{};
  config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
  TL_TRY(check(H5Pget_mdc_config(fapl, &config)));
  config.max_size = max_bytes;
  config.min_size = std::min(config.min_size, max_bytes);
  config.set_initial_size = true;
  config.initial_size = std::min(config.initial_size, max_bytes);
  return check(H5Pset_mdc_config(fapl, &config));
}

int get_filter(hid_t dcpl, unsigned index, Filter *filter) {
  // A first call with room for the usual parameters; a second one when
  // the filter has more.
  unsigned flags = 0, config = 0;
  std::size_t count = 8;
  std::vector<unsigned> params(count, 0);
  H5Z_filter_t id = H5Pget_filter2(dcpl, index, &flags, &count, params.data(), 0, nullptr, &config);
  TL_TRY(check(id));
  if (count > params.size()) {
    params.assign(count, 0);
    id = H5Pget_filter2(dcpl, index, &flags, &count, params.data(), 0, nullptr, &config);
    TL_TRY(check(id));
  }
  params.resize(count);
  filter->id = static_cast<unsigned>(id);
  filter->flags = flags;
  filter->params = std::move(params);
  return TL_OK;
}

namespace {

// Values of variable length that reads make are allocated with malloc,
// which the release calls of the library match.
void *malloc_for_hdf5(std::size_t size, void *) noexcept { return std::malloc(size); }
void free_for_hdf5(void *memory, void *) noexcept { std::free(memory); }

}  // namespace

int set_malloc_for_vlen(hid_t dxpl) {
  return check(H5Pset_vlen_mem_manager(dxpl, malloc_for_hdf5, nullptr, free_for_hdf5, nullptr));
}

}  // namespace h5p

namespace h5t {

int get_member_name(hid_t type, unsigned index, std::string *name) {
  char *text = H5Tget_member_name(type, index);
  if (text == nullptr) return TL_ERR_BAD_NAME;
  const std::size_t length = std::strlen(text);
  if (length <= TL_MAX_NAME) name->assign(text, length);
  H5free_memory(text);
  return length <= TL_MAX_NAME ? TL_OK : TL_ERR_BAD_NAME;
}

}  // namespace h5t

namespace h5o {

int object_id(hid_t object, ObjectId *id) {
  H5O_info_t info;
  TL_TRY(check(H5Oget_info2(object, &info, H5O_INFO_BASIC)));
  id->fileno = info.fileno;
  id->addr = info.addr;
  return TL_OK;
}

int open_dataset_at(hid_t location, haddr_t address, Hid *dataset) {
  H5I_type_t kind = H5I_BADID;
  TL_TRY(open_at(location, address, dataset, &kind));
  if (kind == H5I_DATASET) return TL_OK;
  (void)dataset->close();
  return TL_ERR_HDF;
}

bool same_type_object(hid_t a, hid_t b) {
  const bool a_committed = H5Tcommitted(a) > 0, b_committed = H5Tcommitted(b) > 0;
  if (a_committed != b_committed) return false;
  if (!a_committed) return true;
  ObjectId x, y;
  return object_id(a, &x) == TL_OK && object_id(b, &y) == TL_OK && x == y;
}

}  // namespace h5o

namespace {

struct AttributeWalk {
  const std::function<int(hid_t, const char *)> *visit;
  int status = TL_OK;
  bool visited = false;
};

// Runs inside HDF5's iteration: nothing may be thrown through it.
herr_t visit_attribute(hid_t location, const char *name, const H5A_info_t *, void *data) noexcept {
  auto *walk = static_cast<AttributeWalk *>(data);
  walk->visited = true;
  walk->status = guarded([&] {
    Hid attribute;
    TL_TRY(own(H5Aopen(location, name, H5P_DEFAULT), &attribute));
    return (*walk->visit)(attribute.get(), name);
  });
  return walk->status == TL_OK ? 0 : -1;
}

struct LinkWalk {
  const std::function<int(const char *, const H5L_info_t &)> *visit;
  int status = TL_OK;
};

herr_t visit_link(hid_t, const char *name, const H5L_info_t *info, void *data) noexcept {
  auto *walk = static_cast<LinkWalk *>(data);
  walk->status = guarded([&] { return (*walk->visit)(name, *info); });
  return walk->status == TL_OK ? 0 : -1;
}

}  // namespace

namespace h5a {

int for_each(hid_t object, const std::function<int(hid_t attribute, const char *name)> &visit) {
  for (const H5_index_t order : {H5_INDEX_CRT_ORDER, H5_INDEX_NAME}) {
    AttributeWalk walk{&visit};
    hsize_t index = 0;
    const herr_t result = H5Aiterate2(object, order, H5_ITER_INC, &index, visit_attribute, &walk);
    if (walk.status != TL_OK) return walk.status;
    if (result >= 0) return TL_OK;
    // Without a creation-order index the walk fails before its first visit.
    if (walk.visited) return TL_ERR_HDF;
  }
  return TL_ERR_HDF;
}

namespace {

herr_t add_attribute_name(hid_t, const char *name, const H5A_info_t *, void *data) noexcept {
  auto *names = static_cast<std::vector<std::string> *>(data);
  return guarded([&] {
           names->emplace_back(name);
           return TL_OK;
         }) == TL_OK
             ? 0
             : -1;
}

}  // namespace

int names(hid_t object, std::vector<std::string> *names) {
  for (const H5_index_t order : {H5_INDEX_CRT_ORDER, H5_INDEX_NAME}) {
    names->clear();
    hsize_t index = 0;
    if (H5Aiterate2(object, order, H5_ITER_INC, &index, add_attribute_name, names) >= 0)
      return TL_OK;
    // Without a creation-order index the walk fails before its first visit.
    if (!names->empty()) return TL_ERR_HDF;
  }
  return TL_ERR_HDF;
}

int exists(hid_t object, const char *name, bool *found) {
  const htri_t answer = H5Aexists(object, name);
  TL_TRY(check(answer));
  *found = answer > 0;
  return TL_OK;
}

}  // namespace h5a

namespace h5l {

int for_each(hid_t group, H5_index_t order,
             const std::function<int(const char *name, const H5L_info_t &info)> &visit) {
  LinkWalk walk{&visit};
  hsize_t index = 0;
  const herr_t result = H5Literate(group, order, H5_ITER_INC, &index, visit_link, &walk);
  if (walk.status != TL_OK) return walk.status;
  return check(result);
}

}  // namespace h5l

namespace {

// Attribute `name` of the object as text, when it is one null-terminated
// string (of fixed or variable length) that reads; else *is_text is false.
[[nodiscard]] int one_string_attribute(hid_t object, const char *name, std::string *text,
                                       bool *is_text) {
  text->clear();
  *is_text = false;
  Hid attribute, type, space;
  TL_TRY(own(H5Aopen(object, name, H5P_DEFAULT), &attribute));
  TL_TRY(own(H5Aget_type(attribute.get()), &type));
  TL_TRY(own(H5Aget_space(attribute.get()), &space));
  if (H5Tget_class(type.get()) != H5T_STRING || H5Sget_simple_extent_npoints(space.get()) != 1)
    return TL_OK;
  const htri_t variable = H5Tis_variable_str(type.get());
  TL_TRY(check(variable));
  if (variable > 0) {
    char *value = nullptr;
    *is_text = H5Aread(attribute.get(), type.get(), &value) >= 0 && value != nullptr;
    if (*is_text) text->assign(value);
    H5free_memory(value);
    return TL_OK;
  }
  if (H5Tget_strpad(type.get()) != H5T_STR_NULLTERM) return TL_OK;
  std::vector<char> value(H5Tget_size(type.get()) + 1, '\0');
  *is_text = H5Aread(attribute.get(), type.get(), value.data()) >= 0;
  if (*is_text) text->assign(value.data());
  return TL_OK;
}

}  // namespace

// HDF5's own test walks every attribute of the dataset to find "CLASS" and
// frees its buffer twice when the value does not read; its rule is kept: a
// "CLASS" that is not one string that reads fails the test, and the text
// matches when it agrees with "DIMENSION_SCALE" over the shorter length.
namespace h5ds {

int is_scale(hid_t dataset, bool *scale) {
  *scale = false;
  bool has_class = false;
  TL_TRY(h5a::exists(dataset, "CLASS", &has_class));
  if (!has_class) return TL_OK;
  std::string text;
  bool is_text = false;
  TL_TRY(one_string_attribute(dataset, "CLASS", &text, &is_text));
  if (!is_text) return TL_ERR_HDF;
  const std::string_view expected = "DIMENSION_SCALE";
  const std::size_t n = std::min(expected.size(), text.size());
  *scale = expected.substr(0, n) == std::string_view(text).substr(0, n);
  return TL_OK;
}

// HDF5's own reader of "NAME" sizes its buffer for one fixed string and
// reads the whole attribute into it, overrunning it for a list of
// strings.  A name that is not one string that reads is no name, as for
// HDF5's reader.
int get_scale_name(hid_t dataset, std::string *name) {
  name->clear();
  bool exists = false;
  TL_TRY(h5a::exists(dataset, "NAME", &exists));
  if (!exists) return TL_OK;
  bool is_text = false;
  return one_string_attribute(dataset, "NAME", name, &is_text);
}

}  // namespace h5ds

namespace h5pl {

std::string search_path() {
  unsigned count = 0;
  if (H5PLsize(&count) < 0) return {};
  std::string path;
  for (unsigned i = 0; i < count; ++i) {
    const ssize_t length = H5PLget(i, nullptr, 0);
    if (length <= 0) continue;
    std::string folder(static_cast<std::size_t>(length) + 1, '\0');
    if (H5PLget(i, folder.data(), folder.size()) < 0) continue;
    folder.resize(static_cast<std::size_t>(length));
    path += (path.empty() ? "" : ":") + folder;
  }
  return path;
}

std::string library_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&H5open), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace h5pl

}  // namespace telvar::hdf
