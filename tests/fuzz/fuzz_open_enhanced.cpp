// Enhanced files of any shape: the input drives a small generator that
// writes an HDF5 file with HDF5's own calls (groups, datasets of any rank
// and type, dimension scales attached right or wrong, the convention
// attributes with any type, rank and value, committed types of every
// class, hard links making cycles, soft, dangling and external links,
// names of any bytes).  The library then opens the file, walks every
// inquiry, reads every variable and attribute and closes.  Every fourth
// input also opens the file for writing, adds a dimension, a variable and
// an attribute, writes a value into every variable and closes; a file
// whose close succeeded must open and walk again.
#include <hdf5.h>
#include <hdf5_hl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "enhanced_walk.h"
#include "telvar.h"

namespace {

using telvar::fuzz::EnhancedWalk;

class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  unsigned below(unsigned n) { return n == 0 ? 0 : byte() % n; }
  bool flag() { return byte() & 1; }
  std::vector<unsigned char> bytes(std::size_t n) {
    std::vector<unsigned char> out(n, 0);
    for (std::size_t i = 0; i < n && !done(); ++i) out[i] = byte();
    return out;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Closes an HDF5 id of any kind.
void close_id(hid_t id) {
  if (id < 0) return;
  switch (H5Iget_type(id)) {
    case H5I_FILE:
      H5Fclose(id);
      break;
    case H5I_GROUP:
      H5Gclose(id);
      break;
    case H5I_DATASET:
      H5Dclose(id);
      break;
    case H5I_DATATYPE:
      H5Tclose(id);
      break;
    case H5I_DATASPACE:
      H5Sclose(id);
      break;
    case H5I_ATTR:
      H5Aclose(id);
      break;
    case H5I_GENPROP_LST:
      H5Pclose(id);
      break;
    default:
      break;
  }
}

struct Id {
  hid_t id = -1;
  explicit Id(hid_t i = -1) : id(i) {}
  Id(const Id &) = delete;
  Id &operator=(const Id &) = delete;
  ~Id() { close_id(id); }
  operator hid_t() const { return id; }  // NOLINT
};

const char *const kConventionNames[] = {
    "_Telvar4Dimid",  "_Telvar4Coordinates", "_tl3_strict", "_FillValue",
    "DIMENSION_LIST", "REFERENCE_LIST",      "CLASS",       "NAME",
    "units",          "_tl4_non_coord_x",
};

struct Dataset {
  hid_t id;
  int rank;
};

class Generator {
 public:
  Generator(Input &in, hid_t file) : in_(in) {
    groups_.push_back(H5Gopen2(file, "/", H5P_DEFAULT));
  }
  ~Generator() {
    for (hid_t id : groups_) close_id(id);
    for (const Dataset &d : datasets_) close_id(d.id);
    for (hid_t id : types_) close_id(id);
  }

  void run() {
    for (int op = 0; op < 48 && !in_.done(); ++op) step();
  }

 private:
  void step() {
    switch (in_.below(14)) {
      case 0:
        make_group();
        break;
      case 1:
      case 2:
        make_dataset();
        break;
      case 3:
        set_scale();
        break;
      case 4:
        attach_scale();
        break;
      case 5:
      case 6:
        convention_attribute();
        break;
      case 7:
        commit_type();
        break;
      case 8:
        hard_link();
        break;
      case 9:
        soft_or_external_link();
        break;
      case 10:
        extend_and_write();
        break;
      case 11:
        delete_link();
        break;
      case 12:
        dimension_list_by_hand();
        break;
      default:
        detach_scale();
        break;
    }
  }

  // Names of any bytes: mostly short, now and then past the limit.
  std::string name() {
    const unsigned kind = in_.below(16);
    if (kind == 0) return std::string(250 + in_.below(60), static_cast<char>('a' + in_.below(26)));
    if (kind == 1) return kConventionNames[in_.below(std::size(kConventionNames))];
    if (kind == 2) return "phony_dim_" + std::to_string(in_.below(4));
    std::string out;
    const unsigned n = in_.below(6);
    for (unsigned i = 0; i < n; ++i) {
      const char c = static_cast<char>(in_.byte());
      out += kind < 8 ? static_cast<char>('a' + static_cast<unsigned char>(c) % 6) : c;
    }
    return out.empty() ? "v" : out;
  }

  hid_t group() { return groups_[in_.below(static_cast<unsigned>(groups_.size()))]; }
  const Dataset *dataset() {
    if (datasets_.empty()) return nullptr;
    return &datasets_[in_.below(static_cast<unsigned>(datasets_.size()))];
  }
  hid_t object() {
    const Dataset *d = in_.flag() ? dataset() : nullptr;
    return d ? d->id : group();
  }

  hid_t creation_order_list(hid_t cls, bool links) {
    const hid_t list = H5Pcreate(cls);
    if (in_.below(4) != 0) {
      const unsigned order =
          in_.flag() ? H5P_CRT_ORDER_TRACKED : H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED;
      if (links) H5Pset_link_creation_order(list, order);
      H5Pset_attr_creation_order(list, order);
    }
    return list;
  }

  void make_group() {
    if (groups_.size() > 12) return;
    const std::string n = name();
    Id gcpl(creation_order_list(H5P_GROUP_CREATE, true));
    const hid_t g = H5Gcreate2(group(), n.c_str(), H5P_DEFAULT, gcpl, H5P_DEFAULT);
    if (g >= 0) groups_.push_back(g);
  }

  // A type of any class; the caller closes it.
  hid_t make_type(int depth = 0) {
    static const hid_t *const kAtomic[] = {
        &H5T_NATIVE_SCHAR_g, &H5T_NATIVE_UCHAR_g,  &H5T_NATIVE_SHORT_g, &H5T_NATIVE_USHORT_g,
        &H5T_NATIVE_INT_g,   &H5T_NATIVE_UINT_g,   &H5T_NATIVE_LLONG_g, &H5T_NATIVE_ULLONG_g,
        &H5T_NATIVE_FLOAT_g, &H5T_NATIVE_DOUBLE_g, &H5T_STD_I32BE_g,    &H5T_STD_U16BE_g,
        &H5T_IEEE_F64BE_g,   &H5T_IEEE_F32BE_g,    &H5T_STD_I64BE_g,    &H5T_NATIVE_LDOUBLE_g,
        &H5T_NATIVE_B8_g,    &H5T_STD_REF_OBJ_g,
    };
    const unsigned kind = depth > 2 ? in_.below(3) : in_.below(12);
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3:
        return H5Tcopy(*kAtomic[in_.below(std::size(kAtomic))]);
      case 4: {  // strings: one character, several, variable; ASCII or UTF-8
        const hid_t s = H5Tcopy(H5T_C_S1);
        const unsigned size = in_.below(4);
        H5Tset_size(s, size == 0 ? H5T_VARIABLE : size);
        H5Tset_strpad(s, static_cast<H5T_str_t>(in_.below(3)));
        if (in_.flag()) H5Tset_cset(s, H5T_CSET_UTF8);
        return s;
      }
      case 5: {  // a committed type
        if (types_.empty()) return H5Tcopy(H5T_NATIVE_INT);
        return H5Tcopy(types_[in_.below(static_cast<unsigned>(types_.size()))]);
      }
      case 6: {  // compound
        // Members HDF5 can place: only types of a sane size go in, each at
        // its own offset, and no enumeration without members (HDF5 crashes
        // inserting one next to compound members).
        const unsigned n = in_.below(4);
        std::vector<hid_t> members;
        std::size_t size = 0;
        for (unsigned i = 0; i < n; ++i) {
          const hid_t member = placeable(make_type(depth + 1));
          const std::size_t s = member < 0 ? 0 : H5Tget_size(member);
          const bool empty_enum =
              member >= 0 && H5Tget_class(member) == H5T_ENUM && H5Tget_nmembers(member) == 0;
          if (s == 0 || s >= 4096 || empty_enum) {
            close_id(member);
            continue;
          }
          members.push_back(member);
          size += s;
        }
        const hid_t c = H5Tcreate(H5T_COMPOUND, std::max<std::size_t>(size, 1));
        std::size_t offset = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
          const std::string field = in_.flag() ? name() : "f" + std::to_string(i);
          H5Tinsert(c, field.c_str(), offset, members[i]);
          offset += H5Tget_size(members[i]);
          close_id(members[i]);
        }
        return c;
      }
      case 7: {  // enumeration
        static const hid_t *const kBases[] = {&H5T_NATIVE_SCHAR_g, &H5T_NATIVE_SHORT_g,
                                              &H5T_NATIVE_INT_g, &H5T_STD_U16BE_g,
                                              &H5T_NATIVE_ULLONG_g};
        const hid_t e = H5Tenum_create(*kBases[in_.below(std::size(kBases))]);
        const unsigned n = in_.below(5);
        for (unsigned i = 0; i < n; ++i) {
          const std::string member = in_.flag() ? name() : "m" + std::to_string(i);
          long long value = static_cast<signed char>(in_.byte());
          std::vector<unsigned char> raw(16, 0);
          std::memcpy(raw.data(), &value, sizeof value);
          H5Tenum_insert(e, member.c_str(), raw.data());
        }
        return e;
      }
      case 8: {  // variable-length
        Id base(placeable(make_type(depth + 1)));
        return H5Tvlen_create(base);
      }
      case 9: {  // array
        Id base(placeable(make_type(depth + 1)));
        hsize_t dims[3] = {1 + in_.below(3), 1 + in_.below(3), 1 + in_.below(2)};
        return H5Tarray_create2(base, 1 + in_.below(3), dims);
      }
      case 10: {  // opaque
        const hid_t o = H5Tcreate(H5T_OPAQUE, 1 + in_.below(9));
        if (in_.flag()) H5Tset_tag(o, "tag");
        return o;
      }
      default: {  // floats of odd precision
        const hid_t f = H5Tcopy(H5T_IEEE_F32LE);
        H5Tset_fields(f, 15, 10, 5, 0, 10);
        H5Tset_size(f, 2);
        H5Tset_ebias(f, 15);
        return f;
      }
    }
  }

  // HDF5 writes a sequence or array of a compound or enumeration without
  // members, and then cannot read the object that holds it (and crashes
  // releasing the attribute table it failed to build): such a base becomes
  // an int.
  static hid_t placeable(hid_t type) {
    if (type < 0) return type;
    const H5T_class_t cls = H5Tget_class(type);
    if ((cls != H5T_COMPOUND && cls != H5T_ENUM) || H5Tget_nmembers(type) > 0) return type;
    close_id(type);
    return H5Tcopy(H5T_NATIVE_INT);
  }

  // Values that hold pointers (or references) are left as zeros.  A string
  // inside another type may be variable: counted as holding pointers.
  static bool holds_pointers(hid_t type) {
    if (H5Tdetect_class(type, H5T_VLEN) > 0 || H5Tdetect_class(type, H5T_REFERENCE) > 0)
      return true;
    if (H5Tget_class(type) == H5T_STRING) return H5Tis_variable_str(type) > 0;
    return H5Tdetect_class(type, H5T_STRING) > 0;
  }

  // Deterministic bytes for values that hold no pointers.
  std::vector<unsigned char> values_for(hid_t type, std::size_t count) {
    const std::size_t size = H5Tget_size(type);
    std::vector<unsigned char> out(std::max<std::size_t>(size * count, 1), 0);
    const std::vector<unsigned char> seed = in_.bytes(8);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<unsigned char>(seed[i % 8] + i);
    return out;
  }

  void make_dataset() {
    if (datasets_.size() > 24) return;
    const std::string n = name();
    Id type(make_type());
    if (type < 0) return;
    int rank = static_cast<int>(in_.below(5));
    if (in_.below(16) == 0) rank = 5 + static_cast<int>(in_.below(4));
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank)), maxdims(dims.size()),
        chunks(dims.size());
    bool chunked = false;
    for (int d = 0; d < rank; ++d) {
      const auto i = static_cast<std::size_t>(d);
      dims[i] = rank > 4 ? 1 + in_.below(2) : in_.below(6);
      maxdims[i] = dims[i];
      if (in_.below(4) == 0) {
        maxdims[i] = H5S_UNLIMITED;
        chunked = true;
      }
      chunks[i] = 1 + in_.below(4);
    }
    Id dcpl(creation_order_list(H5P_DATASET_CREATE, false));
    const unsigned filters = rank > 0 ? in_.below(8) : 0;
    if (filters != 0 || (rank > 0 && in_.below(4) == 0)) chunked = true;
    if (chunked && rank > 0) H5Pset_chunk(dcpl, rank, chunks.data());
    if (chunked && (filters & 1)) H5Pset_shuffle(dcpl);
    if (chunked && (filters & 2)) H5Pset_deflate(dcpl, in_.below(10));
    if (chunked && (filters & 4)) H5Pset_fletcher32(dcpl);
    if (in_.below(3) == 0 && !holds_pointers(type)) {
      const std::vector<unsigned char> fill = values_for(type, 1);
      H5Pset_fill_value(dcpl, type, fill.data());
    }
    Id space(rank == 0 ? (in_.below(8) == 0 ? H5Screate(H5S_NULL) : H5Screate(H5S_SCALAR))
                       : H5Screate_simple(rank, dims.data(), maxdims.data()));
    const hid_t d = H5Dcreate2(group(), n.c_str(), type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (d < 0) return;
    datasets_.push_back({d, rank});
    hsize_t points = 1;
    for (hsize_t len : dims) points *= len;
    if (in_.flag() && !holds_pointers(type) && points > 0) {
      const std::vector<unsigned char> data = values_for(type, points);
      H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data());
    }
  }

  void set_scale() {
    const Dataset *d = dataset();
    if (d == nullptr) return;
    switch (in_.below(3)) {
      case 0: {
        char text[96];
        std::snprintf(text, sizeof text,
                      "This is a Telvar dimension but not a Telvar variable.%10d",
                      static_cast<int>(in_.byte()));
        H5DSset_scale(d->id, text);
        break;
      }
      case 1:
        H5DSset_scale(d->id, name().c_str());
        break;
      default:
        H5DSset_scale(d->id, nullptr);
        break;
    }
  }

  std::pair<const Dataset *, const Dataset *> two_datasets() {
    const Dataset *a = dataset();
    const Dataset *b = dataset();
    return {a, b};
  }

  // HDF5's dimension-scale calls trust the attributes they keep: they are
  // not called on datasets whose such attributes this generator forged
  // (they crash in HDF5 on a list of another type or shape).
  void attach_scale() {
    const auto [var, scale] = two_datasets();
    if (var == nullptr || var == scale || forged(var->id) || forged(scale->id)) return;
    const unsigned axis = in_.below(static_cast<unsigned>(var->rank) + 1);
    H5DSattach_scale(var->id, scale->id, axis);
  }

  // No detach: HDF5's H5DSdetach_scale overruns the lists it reads even for
  // a pair it attached itself (kept in tests/fuzz/hdf5_faults/); scales are
  // detached by hand-written lists instead.
  void detach_scale() { dimension_list_by_hand(); }

  // An attribute of any name (the conventions' among them), type, rank and
  // value.
  void convention_attribute() {
    const hid_t target = object();
    const std::string n =
        in_.below(3) != 0 ? kConventionNames[in_.below(std::size(kConventionNames))] : name();
    Id type(in_.below(3) == 0 ? make_type() : H5Tcopy(in_.flag() ? H5T_NATIVE_INT : H5T_STD_I64BE));
    if (type < 0) return;
    const unsigned rank = in_.below(4);
    hsize_t dims[2] = {in_.below(5), 1 + in_.below(3)};
    Id space(rank == 0   ? H5Screate(H5S_SCALAR)
             : rank == 3 ? H5Screate(H5S_NULL)
                         : H5Screate_simple(static_cast<int>(rank), dims, nullptr));
    if (n == "DIMENSION_LIST" || n == "REFERENCE_LIST" || n == "CLASS" || n == "NAME")
      forged_.push_back(target);
    H5Adelete(target, n.c_str());
    Id attribute(H5Acreate2(target, n.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT));
    if (attribute < 0) return;
    const hssize_t points = H5Sget_simple_extent_npoints(space);
    if (points <= 0 || holds_pointers(type) || !in_.flag()) return;  // pointer values stay zero
    const std::vector<unsigned char> values = values_for(type, static_cast<std::size_t>(points));
    H5Awrite(attribute, type, values.data());
  }

  void commit_type() {
    if (types_.size() > 8) return;
    const hid_t type = make_type();
    if (type < 0) return;
    const std::string n = name();
    if (H5Tcommit2(group(), n.c_str(), type, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT) >= 0) {
      types_.push_back(type);
    } else {
      close_id(type);
    }
  }

  void hard_link() {
    const hid_t target = object();
    H5Lcreate_hard(target, ".", group(), name().c_str(), H5P_DEFAULT, H5P_DEFAULT);
  }

  void soft_or_external_link() {
    static const char *const kTargets[] = {"/", "/a", "..", "nowhere", "/v/v", ""};
    const char *path = kTargets[in_.below(std::size(kTargets))];
    if (in_.flag()) {
      H5Lcreate_soft(path, group(), name().c_str(), H5P_DEFAULT, H5P_DEFAULT);
    } else {
      H5Lcreate_external("elsewhere.h5", path, group(), name().c_str(), H5P_DEFAULT, H5P_DEFAULT);
    }
  }

  void extend_and_write() {
    const Dataset *d = dataset();
    if (d == nullptr || d->rank == 0 || d->rank > 4) return;
    std::vector<hsize_t> dims(static_cast<std::size_t>(d->rank));
    for (hsize_t &len : dims) len = in_.below(7);
    H5Dset_extent(d->id, dims.data());
  }

  void delete_link() { H5Ldelete(group(), name().c_str(), H5P_DEFAULT); }

  // A DIMENSION_LIST of references to any objects, one list per axis, some
  // empty: scales attached without HDF5's own checks.
  void dimension_list_by_hand() {
    const Dataset *d = dataset();
    if (d == nullptr) return;
    const hsize_t axes = in_.flag() ? static_cast<hsize_t>(d->rank) : in_.below(4);
    if (axes == 0) return;
    Id reference_list(H5Tvlen_create(H5T_STD_REF_OBJ));
    Id space(H5Screate_simple(1, &axes, nullptr));
    std::vector<hobj_ref_t> references(axes * 2);
    std::vector<hvl_t> lists(axes);
    for (hsize_t a = 0; a < axes; ++a) {
      const Dataset *scale = dataset();
      const unsigned n = in_.below(3);
      for (unsigned i = 0; i < n; ++i)
        H5Rcreate(&references[a * 2 + i], scale->id, ".", H5R_OBJECT, -1);
      lists[a] = {n, n ? &references[a * 2] : nullptr};
    }
    forged_.push_back(d->id);
    H5Adelete(d->id, "DIMENSION_LIST");
    Id attribute(
        H5Acreate2(d->id, "DIMENSION_LIST", reference_list, space, H5P_DEFAULT, H5P_DEFAULT));
    if (attribute >= 0) H5Awrite(attribute, reference_list, lists.data());
  }

  bool forged(hid_t object) const {
    return std::find(forged_.begin(), forged_.end(), object) != forged_.end();
  }

  Input &in_;
  std::vector<hid_t> groups_;
  std::vector<Dataset> datasets_;
  std::vector<hid_t> types_;
  std::vector<hid_t> forged_;  // objects with dimension-scale attributes made by hand
};

const std::string &file_path() {
  static const std::string path = [] {
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/fuzz-enhanced-" + std::to_string(getpid()) + ".h5";
  }();
  return path;
}

bool generate(Input &in, const std::string &path) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Id fapl(H5Pcreate(H5P_FILE_ACCESS));
  const unsigned bounds = in.below(3);
  if (bounds == 1) H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_V18);
  if (bounds == 2) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  Id fcpl(H5Pcreate(H5P_FILE_CREATE));
  if (in.below(4) != 0) {
    H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_attr_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  }
  Id file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl));
  if (file < 0) return false;
  Generator(in, file).run();
  return true;
}

// TELVAR_FUZZ_TRACE=1 prints the statuses of a reproducer's opens and closes.
bool tracing() {
  static const bool on = std::getenv("TELVAR_FUZZ_TRACE") != nullptr;
  return on;
}

int traced(const char *what, int status) {
  if (tracing()) std::fprintf(stderr, "%s: %d\n", what, status);
  return status;
}

// Adds definitions and writes one value into every variable it can.
int extend(const std::string &path) {
  int id = -1;
  if (traced("open for writing", tl_open(path.c_str(), TL_WRITE, &id)) != TL_OK) return -1;
  int nvars = 0;
  tl_inq_nvars(id, &nvars);
  int dim = -1, var = -1;
  tl_redef(id);  // a classic-model file must be taken back to define mode
  tl_def_dim(id, "tv_added", 3, &dim);
  tl_def_var(id, "tv_added_var", TL_INT, 1, &dim, &var);
  tl_put_att_text(id, TL_GLOBAL, "tv_added_att", 2, "ok");
  tl_enddef(id);
  for (int v = 0; v <= nvars; ++v) {
    int type = 0, ndims = 0;
    if (tl_inq_vartype(id, v, &type) != TL_OK || type <= 0 || type >= TL_STRING) continue;
    if (tl_inq_varndims(id, v, &ndims) != TL_OK) continue;
    std::vector<std::size_t> start(static_cast<std::size_t>(ndims), 0), count(start.size(), 1);
    const double value = 7;
    tl_put_vara_double(id, v, start.data(), count.data(), &value);
  }
  const int status = traced("close after writing", tl_close(id));
  if (status != TL_OK) traced("abort", tl_abort(id));
  return status;
}

// TELVAR_FUZZ_KEEP=PATH keeps a copy of a reproducer's generated file there.
void keep_copy(const std::string &path) {
  const char *keep = std::getenv("TELVAR_FUZZ_KEEP");
  if (keep == nullptr) return;
  std::ifstream from(path, std::ios::binary);
  std::ofstream to(keep, std::ios::binary);
  to << from.rdbuf();
}

void walk_file(const std::string &path) {
  int id = -1;
  if (traced("open", tl_open(path.c_str(), TL_READONLY, &id)) != TL_OK) return;
  EnhancedWalk(id).run();
  if (tl_close(id) != TL_OK) telvar::fuzz::fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const bool write_too = (in.byte() & 3) == 0;
  const std::string &path = file_path();
  if (!generate(in, path)) return 0;
  keep_copy(path);
  walk_file(path);
  if (write_too && extend(path) == TL_OK) {
    int id = -1;
    if (tl_open(path.c_str(), TL_READONLY, &id) != TL_OK) telvar::fuzz::fault();  // our own close
    EnhancedWalk(id).run();
    if (tl_close(id) != TL_OK) telvar::fuzz::fault();
  }
  unlink(path.c_str());
  return 0;
}
