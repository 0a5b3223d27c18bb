/*
 * Turns an open dataset into a tree of plain structs and answers lookups on it. read_definitions
 * asks for the format, then read_group fills the root with dimensions, variables and attributes;
 * in enhanced files it also reads types and storage and descends through read_children, which
 * calls it again for each child group. Dimensions and types are stored twice, in their group and
 * in maps by id on the Dataset, which the lookups by id use. The Dataset keeps the file's id
 * without owning it, so the OpenDataset behind it must stay open while the id is used, as in
 * type_name.
 */
#include "tools/telvar/model.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "telvar.h"
#include "tools/telvar/error.h"

namespace telvar::tool {
namespace {

using NameBuffer = std::array<char, TL_MAX_NAME + 1>;

// Attributes are numbered from 0 to natts - 1, but type and length are asked for by name, so the
// name has to be fetched first. varid may be TL_GLOBAL for the attributes of a group. Values are
// not read here.
std::vector<Att> read_atts(int tlid, int varid, int natts) {
  std::vector<Att> atts(static_cast<std::size_t>(natts));
  for (int i = 0; i < natts; ++i) {
    NameBuffer name{};
    check(tl_inq_attname(tlid, varid, i, name.data()), "attribute names");
    Att &att = atts[static_cast<std::size_t>(i)];
    att.name = name.data();
    check(tl_inq_att(tlid, varid, name.data(), &att.type, &att.len), "attribute " + att.name);
  }
  return atts;
}

Storage read_storage(int tlid, int varid, std::size_t ndims) {
  Storage s;
  int storage = 0, shuffle = 0, deflate = 0, level = 0, fletcher = 0;
  // The library writes one length per axis, so the vector must have its full size before the call.
  // It is emptied again for contiguous storage, where the lengths mean nothing.
  s.chunks.assign(ndims, 0);
  check(tl_inq_var_chunking(tlid, varid, &storage, s.chunks.data()), "chunking");
  s.chunked = storage == TL_CHUNKED;  // any other value: contiguous
  if (!s.chunked) s.chunks.clear();
  check(tl_inq_var_deflate(tlid, varid, &shuffle, &deflate, &level), "deflate");
  s.shuffle = shuffle != 0;
  // The level counts only when deflate is on; otherwise 0 is stored, which the struct defines as
  // no deflate.
  s.deflate_level = deflate ? level : 0;
  check(tl_inq_var_fletcher32(tlid, varid, &fletcher), "checksum");
  s.fletcher32 = fletcher != 0;
  check(tl_inq_var_endian(tlid, varid, &s.endianness), "byte order");
  std::size_t n = 0;
  std::vector<unsigned> ids(TL_MAX_FILTERS);
  check(tl_inq_var_filter_ids(tlid, varid, &n, ids.data()), "filters");
  // n is what the library reports and ids is a fixed buffer, so the loop is held to both.
  for (std::size_t i = 0; i < n && i < ids.size(); ++i) {
    Filter f{ids[i], {}};
    std::size_t nparams = 0;
    // The first call, with a null buffer, only gets the number of parameters; the second fills the
    // vector sized from it.
    check(tl_inq_var_filter_info(tlid, varid, f.id, &nparams, nullptr), "filter parameters");
    f.params.resize(nparams);
    check(tl_inq_var_filter_info(tlid, varid, f.id, &nparams, f.params.data()),
          "filter parameters");
    s.filters.push_back(std::move(f));
  }
  return s;
}

// The rank is asked for on its own first, because tl_inq_var writes that many dimension ids into
// dimids. Classic variables skip read_storage and keep the defaults of Storage.
Var read_var(int tlid, int varid, bool enhanced) {
  Var var;
  var.id = varid;
  NameBuffer name{};
  int ndims = 0, natts = 0;
  check(tl_inq_varndims(tlid, varid, &ndims), "variables");
  var.dimids.assign(static_cast<std::size_t>(ndims), -1);
  check(tl_inq_var(tlid, varid, name.data(), &var.type, &ndims, var.dimids.data(), &natts),
        "variables");
  var.name = name.data();
  var.atts = read_atts(tlid, varid, natts);
  if (enhanced) var.storage = read_storage(tlid, varid, var.dimids.size());
  return var;
}

Type read_type(int tlid, int id) {
  Type type;
  type.id = id;
  NameBuffer name{};
  std::size_t count = 0;
  check(tl_inq_user_type(tlid, id, name.data(), &type.size, &type.base, &count, &type.type_class),
        "types");
  type.name = name.data();
  // count is the number of fields or of members, depending on the class. For variable-length and
  // opaque types neither branch applies, so both lists stay empty.
  for (std::size_t i = 0; i < count; ++i) {
    const int index = static_cast<int>(i);
    NameBuffer part{};
    if (type.type_class == TL_COMPOUND) {
      Field field;
      int ndims = 0;
      check(tl_inq_compound_field(tlid, id, index, part.data(), &field.offset, &field.type, &ndims,
                                  nullptr),
            "fields of " + type.name);
      // The call above passes null for the lengths and learns only the rank; a second call gets
      // them once shape has room. A single value has rank 0 and skips it.
      field.shape.assign(static_cast<std::size_t>(ndims), 0);
      if (ndims > 0)
        check(tl_inq_compound_fielddim_sizes(tlid, id, index, field.shape.data()),
              "fields of " + type.name);
      field.name = part.data();
      type.fields.push_back(std::move(field));
    } else if (type.type_class == TL_ENUM) {
      // Members are read as the widest integer; the base type says how
      // many bytes of it are the value.
      long long value = 0;
      std::array<unsigned char, 8> raw{};
      check(tl_inq_enum_member(tlid, id, index, part.data(), raw.data()),
            "members of " + type.name);
      // With a two-byte base type, enum_value reads the first two bytes of raw and ignores the
      // other six.
      value = enum_value(type.base, raw.data());
      type.members.push_back({part.data(), value});
    }
  }
  return type;
}

// The group's dimensions (its own: an enhanced group's parents list theirs).
void read_dims(Dataset &ds, Group &group, int ndims, bool enhanced) {
  const int tlid = group.tlid;
  // At least one element, so that a group without dimensions still passes a real buffer.
  std::vector<int> unlimited(static_cast<std::size_t>(std::max(ndims, 1)));
  int nunlimited = 0;
  check(tl_inq_unlimdims(tlid, &nunlimited, unlimited.data()), "unlimited dimensions");
  unlimited.resize(static_cast<std::size_t>(nunlimited));
  std::vector<int> dimids(static_cast<std::size_t>(ndims));
  if (enhanced) {
    check(tl_inq_dimids(tlid, &ndims, dimids.data(), 0), "dimensions");
    dimids.resize(static_cast<std::size_t>(ndims));
  } else {
    // Classic ids are simply 0 to ndims - 1; in an enhanced file ids need not start at 0 in each
    // group, so there the library is asked.
    for (int d = 0; d < ndims; ++d) dimids[static_cast<std::size_t>(d)] = d;
  }
  for (const int id : dimids) {
    Dim dim;
    dim.id = id;
    NameBuffer name{};
    check(tl_inq_dim(tlid, id, name.data(), &dim.len), "dimensions");
    dim.name = name.data();
    for (const int u : unlimited) dim.unlimited = dim.unlimited || u == id;
    group.dims.push_back(dim);
    // The copy by id lets a variable in a child group find a dimension defined in a parent. It is
    // separate from the one in group.dims, so a change to one does not reach the other.
    ds.dims[id] = dim;
  }
}

void read_types(Dataset &ds, Group &group) {
  int ntypes = 0;
  check(tl_inq_typeids(group.tlid, &ntypes, nullptr), "types");
  std::vector<int> typeids(static_cast<std::size_t>(ntypes));
  check(tl_inq_typeids(group.tlid, &ntypes, typeids.data()), "types");
  for (const int id : typeids) {
    group.types.push_back(read_type(group.tlid, id));
    ds.types[id] = group.types.back();
  }
}

// Declared ahead because read_children and read_group call each other.
void read_group(Dataset &ds, Group &group, bool enhanced);

void read_children(Dataset &ds, Group &group) {
  int ngroups = 0;
  check(tl_inq_grps(group.tlid, &ngroups, nullptr), "groups");
  std::vector<int> children(static_cast<std::size_t>(ngroups));
  check(tl_inq_grps(group.tlid, &ngroups, children.data()), "groups");
  for (const int child : children) {
    Group g;
    g.tlid = child;
    NameBuffer name{};
    check(tl_inq_grpname(child, name.data()), "groups");
    g.name = name.data();
    // The root's "/" is dropped before joining: a child a of the root becomes "/a", not "//a", and
    // its child b becomes "/a/b".
    g.full_name = (group.full_name == "/" ? "" : group.full_name) + "/" + g.name;
    read_group(ds, g, true);
    group.children.push_back(std::move(g));
  }
}

void read_group(Dataset &ds, Group &group, bool enhanced) {
  const int tlid = group.tlid;
  int ndims = 0, nvars = 0, natts = 0;
  check(tl_inq(tlid, &ndims, &nvars, &natts, nullptr), "inquiry");
  read_dims(ds, group, ndims, enhanced);
  if (enhanced) read_types(ds, group);
  std::vector<int> varids(static_cast<std::size_t>(nvars));
  // These ids are final for a classic file; for an enhanced one they only size the buffer that the
  // next call overwrites.
  for (int v = 0; v < nvars; ++v) varids[static_cast<std::size_t>(v)] = v;
  if (enhanced) check(tl_inq_varids(tlid, &nvars, varids.data()), "variables");
  for (const int id : varids) group.vars.push_back(read_var(tlid, id, enhanced));
  group.atts = read_atts(tlid, TL_GLOBAL, natts);
  if (enhanced) read_children(ds, group);
}

// Takes one group name off the path per call: "a/b/t" looks for child a, then "b/t" in it, then
// "t" in b. *holder is set only when the variable is found. The results point into the tree, so
// they last only as long as it does.
const Var *find_in(const Group &group, const std::string &path, const Group **holder) {
  const std::size_t slash = path.find('/');
  if (slash == std::string::npos) {
    for (const Var &var : group.vars)
      if (var.name == path) {
        *holder = &group;
        return &var;
      }
    return nullptr;
  }
  const std::string head = path.substr(0, slash);
  for (const Group &child : group.children)
    if (child.name == head) return find_in(child, path.substr(slash + 1), holder);
  return nullptr;
}

}  // namespace

namespace {

// Values inside compound fields need not be aligned.
template <typename T>
long long load_as(const void *raw) {
  T v;
  std::memcpy(&v, raw, sizeof v);
  return static_cast<long long>(v);
}

}  // namespace

// The type is chosen at compile time from the tag the visitor passes, so load_as is instantiated
// for integer types only; a floating-point base gives 0.
long long enum_value(int base, const void *raw) {
  return telvar::visit_atomic_type(
      base,
      [raw](auto atomic) -> long long {
        if constexpr (decltype(atomic)::is_integer)
          return load_as<typename decltype(atomic)::type>(raw);
        else
          return 0;
      },
      0LL);
}

// A null result is an ordinary answer, meaning the id is not a user-defined type; type_name then
// turns to the library. dim below throws instead, since the ids given to it are expected to be in
// the map.
const Type *Dataset::type(int id) const {
  const auto found = types.find(id);
  return found == types.end() ? nullptr : &found->second;
}

const Dim &Dataset::dim(int id) const {
  const auto found = dims.find(id);
  if (found == dims.end()) throw Failure("dimension id " + std::to_string(id) + " is not listed");
  return found->second;
}

bool is_enhanced_format(int format) {
  return format == TL_FORMAT_ENHANCED || format == TL_FORMAT_ENHANCED_CLASSIC;
}

bool Dataset::enhanced() const { return is_enhanced_format(format); }

bool unmarked_classic(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char bytes[4];
  const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  // memcmp over four bytes, because the last one is a zero that a string comparison would take for
  // the end. A file shorter than four bytes fails the test on n.
  return n == 4 && std::memcmp(bytes, "TVL\0", 4) == 0;
}

// When this throws, the destructor does not run, so tl_close is called only for an id that was
// really opened. The library's status travels in the Failure beside the text.
OpenDataset::OpenDataset(const std::string &path) {
  const int status = tl_open(path.c_str(), TL_READONLY, &tlid_);
  if (status == TL_OK) return;
  std::string message = std::string("cannot be opened: ") + failure_text(status);
  if (unmarked_classic(path))
    message +=
        " (its version byte is 0: a header rewrite was interrupted; telvar check --repair "
        "may restore it)";
  throw Failure(message, status);
}

OpenDataset::~OpenDataset() { tl_close(tlid_); }

namespace {

void read_omitted(Dataset &ds) {
  int count = 0;
  check(tl_inq_num_omitted(ds.tlid, &count), "objects left out");
  for (int i = 0; i < count; ++i) {
    std::size_t path_len = 0, reason_len = 0;
    check(tl_inq_omitted(ds.tlid, i, &path_len, nullptr, &reason_len, nullptr), "objects left out");
    // One byte more than each length, for the terminator. The strings are then built with the
    // explicit length and so do not depend on finding it.
    std::vector<char> path(path_len + 1), reason(reason_len + 1);
    check(tl_inq_omitted(ds.tlid, i, nullptr, path.data(), nullptr, reason.data()),
          "objects left out");
    ds.omitted.push_back({{path.data(), path_len}, {reason.data(), reason_len}});
  }
}

}  // namespace

Dataset read_definitions(int tlid) {
  Dataset ds;
  ds.tlid = tlid;
  // The format must be known before read_group, since ds.enhanced() decides which library calls
  // are made for the whole tree.
  check(tl_inq_format(tlid, &ds.format), "format");
  ds.root.tlid = tlid;
  // Built from a string, not assigned from a literal: GCC 12 at -O3 warns
  // (-Wrestrict) about its own inlined copy of the literal.
  ds.root.name = std::string(1, '/');
  ds.root.full_name = ds.root.name;
  read_group(ds, ds.root, ds.enhanced());
  read_omitted(ds);
  return ds;
}

std::string type_name(const Dataset &ds, int type) {
  if (const Type *t = ds.type(type)) return t->name;
  NameBuffer name{};
  std::size_t size = 0;
  // The status is tested here rather than passed to check, so an id the library does not know
  // still gets a printable name: 99 becomes "type99".
  if (tl_inq_type(ds.tlid, type, name.data(), &size) != TL_OK) return "type" + std::to_string(type);
  return name.data();
}

std::string format_name(int format) {
  switch (format) {
    case TL_FORMAT_CLASSIC:
      return "classic";
    case TL_FORMAT_OFFSET64:
      return "64bit";
    case TL_FORMAT_ENHANCED:
      return "enhanced";
    case TL_FORMAT_ENHANCED_CLASSIC:
      return "enhanced-classic";
    default:
      return "unknown";
  }
}

const Var *find_var(const Dataset &ds, const std::string &path, const Group **group) {
  // Only one leading slash is removed: "/g/t" becomes "g/t", but "//t" becomes "/t", whose first
  // part is empty and matches only a child with an empty name.
  const std::string relative = !path.empty() && path[0] == '/' ? path.substr(1) : path;
  return find_in(ds.root, relative, group);
}

}  // namespace telvar::tool
