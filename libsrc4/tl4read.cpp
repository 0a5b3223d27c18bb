// Reading single HDF5 objects into tree records: attributes, the type and
// fill value of a variable, the scales attached to an axis.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/capi.h"
#include "libsrc4/tl4meta.h"
#include "libsrc4/tl4udt.h"

namespace telvar {
namespace {

namespace h5a = hdf::h5a;
namespace h5s = hdf::h5s;
namespace h5t = hdf::h5t;
using hdf::report_as;

// How many values an attribute holds, and whether its characters come as
// one fixed-length string (TL_CHAR) or an array of them (TL_STRING).
struct AttShape {
  // Counts characters for a single text and strings for an array: a scalar 5-byte string gives 5,
  // a list of three such strings gives 3 with fixed_size 5.
  std::size_t len = 0;
  std::size_t fixed_size = 0;  // bytes of one fixed-length string; 0 otherwise
  // Set for any one-dimensional TL_CHAR attribute, even one holding a single string.
  bool string_array = false;
};

// space is the attribute's dataspace.
[[nodiscard]] int att_shape(hid_t space, hid_t native, int code, AttShape *shape) {
  if (code == TL_CHAR) {
    shape->fixed_size = h5t::get_size(native).value_or(0);
    if (shape->fixed_size == 0) return TL_ERR_ATT_META;
  }
  const std::optional<H5S_class_t> kind = h5s::get_simple_extent_type(space);
  const std::optional<hssize_t> points = h5s::get_simple_extent_npoints(space);
  if (!kind || !points) return TL_ERR_ATT_META;
  if (*kind == H5S_NULL) return TL_OK;
  if (*kind == H5S_SCALAR) {
    // One string of fixed_size characters, or one value of any other type
    // (as other writers store single numbers).
    shape->len = code == TL_CHAR ? shape->fixed_size : 1;
    return TL_OK;
  }
  if (h5s::get_simple_extent_ndims(space) != 1) return TL_ERR_ATT_META;
  shape->len = static_cast<std::size_t>(*points);
  shape->string_array = code == TL_CHAR;
  return TL_OK;
}

// Fixed-length strings become separately allocated strings of their own.
[[nodiscard]] int read_string_array(hid_t attribute, hid_t native, const AttShape &shape,
                                    tl4_values *values) {
  if (shape.fixed_size != 0 && shape.len > SIZE_MAX / shape.fixed_size) return TL_ERR_ATT_META;
  std::vector<char> scratch(shape.len * shape.fixed_size);
  TL_TRY(report_as(TL_ERR_ATT_META, h5a::read(attribute, native, scratch.data())));
  values->xtype = TL_STRING;
  values->bytes.assign(shape.len * sizeof(char *), 0);
  for (std::size_t i = 0; i < shape.len; ++i) {
    const char *text = scratch.data() + i * shape.fixed_size;
    const std::size_t n = strnlen(text, shape.fixed_size);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy == nullptr) {
      values->count = i;
      return TL_ERR_NO_MEM;
    }
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    std::memcpy(values->bytes.data() + i * sizeof copy, &copy, sizeof copy);
  }
  values->count = shape.len;
  return TL_OK;
}

// Releases the strings copied so far when read_string_array fails; the file is needed to look up
// types.
void clear_partial(const tl4_file &file, tl4_values &values) { tl4_release_values(file, values); }

// Values that hold strings or variable-length values: H5Aread takes no
// transfer list, so HDF5 allocates what they point to its own way; the tree
// keeps malloc'd copies, and HDF5 reclaims its own.
[[nodiscard]] int read_nested_values(const tl4_file &file, hid_t attribute, hid_t memory, int code,
                                     std::size_t len, tl4_values *values) {
  std::vector<unsigned char> scratch(values->bytes.size(), 0);
  TL_TRY(report_as(TL_ERR_ATT_META, h5a::read(attribute, memory, scratch.data())));
  const int copied = tl4_copy_values(file, code, len, scratch.data(), values);
  Hid space;
  const hsize_t extent = len;
  int reclaimed = h5s::create_simple(1, &extent, nullptr, &space);
  if (reclaimed == TL_OK) reclaimed = hdf::h5d::vlen_reclaim(memory, space.get(), scratch.data());
  return copied != TL_OK ? copied : reclaimed;
}

}  // namespace

// Matches whole names and case: "NAME" is hidden, "Name" is not.
bool tl4_is_hidden_attribute(std::string_view name) {
  return name == "REFERENCE_LIST" || name == "CLASS" || name == "DIMENSION_LIST" ||
         name == "NAME" || name == kCoordinatesAttribute || name == kDimidAttribute;
}

int tl4_code_of_hdf_type(const tl4_file &file, hid_t native_type, int *code) {
  *code = hdf::atomic_code_of(native_type);
  if (*code != TL_NOTYPE) return TL_OK;
  // User types in the order they were read: depth first from the root.
  for (int id = TL4_FIRST_USER_TYPE; id < file.next_type_id; ++id) {
    const tl4_type *type = tl4_find_type_by_id(file, id);
    if (type == nullptr || !type->native_typeid) continue;
    const std::optional<bool> equal = h5t::equal(native_type, type->native_typeid.get());
    if (!equal) break;
    if (*equal) {
      *code = id;
      return TL_OK;
    }
  }
  return TL_ERR_BAD_TYPE_ID;
}

namespace {

// Why an attribute has no form in the data model (a type without one, or
// several dimensions); empty when it has one.
[[nodiscard]] int att_rank_left_out(hid_t space, std::string *why) {
  const std::optional<int> rank = h5s::get_simple_extent_ndims(space);
  if (!rank) return TL_ERR_ATT_META;
  if (*rank > 1) *why = "an attribute of " + std::to_string(*rank) + " dimensions";
  return TL_OK;
}

[[nodiscard]] int att_left_out(hid_t file_type, hid_t space, std::string *why) {
  *why = hdf::inexpressible(file_type);
  if (!why->empty()) return TL_OK;
  return att_rank_left_out(space, why);
}

}  // namespace

int tl4_read_att(tl4_group &grp, hid_t attribute, tl4_att &att, std::string *left_out) {
  const tl4_file &file = *grp.info;
  Hid file_type, native;
  TL_TRY(report_as(TL_ERR_ATT_META, h5a::get_type(attribute, &file_type)));
  Hid space;
  TL_TRY(report_as(TL_ERR_ATT_META, h5a::get_space(attribute, &space)));
  // Numbers in a standard layout need none of the checks and the adoption
  // other types go through.
  int code = h5t::committed(file_type.get()).value_or(true)
                 ? TL_NOTYPE
                 : hdf::standard_numeric_code(file_type.get());
  if (code == TL_NOTYPE) {
    TL_TRY(att_left_out(file_type.get(), space.get(), left_out));
    if (!left_out->empty()) return TL_OK;
    TL_TRY(h5t::get_native_type(file_type.get(), &native));
    TL_TRY(tl4_code_adopting(grp, file_type.get(), att.name, &code, native.get()));
  } else {
    TL_TRY(att_rank_left_out(space.get(), left_out));
    if (!left_out->empty()) return TL_OK;
  }
  AttShape shape;
  TL_TRY(att_shape(space.get(), native.get(), code, &shape));
  att.xtype = shape.string_array ? TL_STRING : code;
  att.len = shape.len;
  if (const tl4_type *type = tl4_find_type_by_id(file, code)) att.att_class = type->type_class;
  if (shape.len == 0) return TL_OK;
  if (shape.string_array) {
    const int status = read_string_array(attribute, native.get(), shape, &att.value);
    if (status != TL_OK) clear_partial(file, att.value);
    return status;
  }
  if (code == TL_CHAR) {
    att.value.xtype = TL_CHAR;
    att.value.bytes.resize(shape.len);
    TL_TRY(report_as(TL_ERR_ATT_META, h5a::read(attribute, native.get(), att.value.bytes.data())));
    att.value.count = shape.len;
    return TL_OK;
  }
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(file, code, false, &size));
  if (size != 0 && shape.len > SIZE_MAX / size) return TL_ERR_ATT_META;
  // Strings are read in the file's character set: HDF5 converts none to
  // another (other writers store UTF-8).
  const hid_t memory = code == TL_STRING ? native.get() : tl4_memory_type(file, code);
  if (memory <= 0) return TL_ERR_BAD_TYPE_ID;
  att.value.xtype = code;
  att.value.bytes.assign(shape.len * size, 0);
  if (!tl4_has_nested(file, code)) {
    TL_TRY(report_as(TL_ERR_ATT_META, h5a::read(attribute, memory, att.value.bytes.data())));
    att.value.count = shape.len;
    return TL_OK;
  }
  return read_nested_values(file, attribute, memory, code, shape.len, &att.value);
}

int tl4_read_coordinates(hid_t dataset, std::size_t rank, std::vector<int> *ids) {
  bool exists = false;
  TL_TRY(report_as(TL_ERR_ATT_META, h5a::exists(dataset, kCoordinatesAttribute, &exists)));
  if (!exists) return TL_ERR_ATT_META;
  Hid attribute, space;
  TL_TRY(report_as(TL_ERR_ATT_META, h5a::open(dataset, kCoordinatesAttribute, &attribute)));
  TL_TRY(report_as(TL_ERR_ATT_META, h5a::get_space(attribute.get(), &space)));
  if (h5s::get_simple_extent_ndims(space.get()) != 1 ||
      h5s::get_simple_extent_npoints(space.get()) != static_cast<hssize_t>(rank))
    return TL_ERR_ATT_META;
  std::vector<int> values(rank);
  TL_TRY(report_as(TL_ERR_ATT_META,
                   h5a::read(attribute.get(), hdf::memory_type(TL_INT), values.data())));
  if (std::any_of(values.begin(), values.end(), [](int id) { return id < 0; }))
    return TL_ERR_ATT_META;
  *ids = std::move(values);
  return TL_OK;
}

int tl4_read_var_type(tl4_group &grp, hid_t type, tl4_var &var) {
  const tl4_file &file = *grp.info;
  Hid native;
  const std::optional<H5T_class_t> type_class = h5t::get_class(type);
  if (!type_class) return TL_ERR_HDF;
  int code = TL_NOTYPE;
  if (type_class == H5T_STRING && !h5t::is_variable_str(type).value_or(false) &&
      h5t::get_size(type) != 1) {
    // Strings of several bytes each are TL_STRING values (TL_CHAR values
    // are single characters), which HDF5 does not convert to the
    // variable-length strings of memory: the data calls do.
    var.fixed_string_size = h5t::get_size(type).value_or(0);
    if (var.fixed_string_size == 0) return TL_ERR_HDF;
    var.fixed_string_pad = h5t::get_strpad(type).value_or(H5T_STR_NULLPAD);
    var.xtype = TL_STRING;
    return TL_OK;
  }
  if (!h5t::committed(type).value_or(true)) code = hdf::standard_numeric_code(type);
  if (code == TL_NOTYPE) {
    TL_TRY(h5t::get_native_type(type, &native));
    TL_TRY(tl4_code_adopting(grp, type, var.name, &code, native.get()));
  }
  var.xtype = code;
  if (type_class == H5T_INTEGER || type_class == H5T_FLOAT) {
    const H5T_order_t order = h5t::get_order(type).value_or(H5T_ORDER_ERROR);
    var.endianness = order == H5T_ORDER_LE ? 1 : order == H5T_ORDER_BE ? 2 : 0;
  }
  if (type_class == H5T_INTEGER) {
    const std::size_t bits = h5t::get_precision(type).value_or(0);
    if (bits > 0 && bits < 8 * h5t::get_size(type).value_or(0)) var.stored_bits = bits;
  }
  var.type_info = tl4_find_type_by_id(file, code);
  return TL_OK;
}

namespace {

// One string of a fixed-length string dataset in memory: its bytes, and
// the text up to its padding.
[[nodiscard]] int fixed_string_type(const tl4_var &var, Hid *type) {
  TL_TRY(h5t::copy(h5t::c_string(), type));
  TL_TRY(h5t::set_size(type->get(), var.fixed_string_size));
  return h5t::set_strpad(type->get(), var.fixed_string_pad);
}

// The fill value of a fixed-length string dataset as a string of its own.
[[nodiscard]] int read_fixed_string_fill(const tl4_file &file, hid_t dcpl, tl4_var &var) {
  Hid type;
  TL_TRY(fixed_string_type(var, &type));
  std::vector<char> bytes(var.fixed_string_size);
  TL_TRY(hdf::h5p::get_fill_value(dcpl, type.get(), bytes.data()));
  const std::string text = tl4_fixed_string_text(bytes.data(), bytes.size(), var.fixed_string_pad);
  const char *value = text.c_str();
  tl4_values fill;
  TL_TRY(tl4_copy_values(file, TL_STRING, 1, &value, &fill));
  tl4_release_values(file, var.fill_value);
  var.fill_value = std::move(fill);
  return TL_OK;
}

}  // namespace

int tl4_read_fill(const tl4_file &file, hid_t dcpl, tl4_var &var) {
  H5D_fill_value_t defined = H5D_FILL_VALUE_UNDEFINED;
  TL_TRY(hdf::h5p::fill_value_defined(dcpl, &defined));
  if (defined != H5D_FILL_VALUE_USER_DEFINED) {
    var.no_fill = true;
    return TL_OK;
  }
  if (var.fixed_string_size > 0) return read_fixed_string_fill(file, dcpl, var);
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(file, var.xtype, false, &size));
  const hid_t memory = tl4_memory_type(file, var.xtype);
  if (memory <= 0) return TL_ERR_BAD_TYPE_ID;
  tl4_values fill;
  fill.xtype = var.xtype;
  fill.bytes.assign(std::max<std::size_t>(size, 1), 0);
  TL_TRY(hdf::h5p::get_fill_value(dcpl, memory, fill.bytes.data()));
  fill.count = 1;
  tl4_release_values(file, var.fill_value);
  var.fill_value = std::move(fill);
  return TL_OK;
}

int tl4_read_attached_scales(hid_t dataset, int ndims, unsigned long fileno,
                             std::vector<hdf::ObjectId> *ids, std::vector<char> *found) {
  ids->assign(static_cast<std::size_t>(ndims), {});
  found->assign(static_cast<std::size_t>(ndims), 0);
  if (ndims == 0) return TL_OK;  // a scalar has no axes to list
  // One list of object references per axis.  An object reference of this
  // HDF5 is the address of the object in the same file, so identities
  // come without opening the scales.
  Hid attribute, space, list_type;
  TL_TRY(h5a::open(dataset, "DIMENSION_LIST", &attribute));
  TL_TRY(h5a::get_space(attribute.get(), &space));
  if (h5s::get_simple_extent_npoints(space.get()) != ndims) return TL_ERR_DIM_SCALE;
  TL_TRY(h5t::vlen_create(h5t::object_reference(), &list_type));
  std::vector<hvl_t> lists(static_cast<std::size_t>(ndims), hvl_t{0, nullptr});
  TL_TRY(h5a::read(attribute.get(), list_type.get(), lists.data()));
  for (std::size_t d = 0; d < lists.size(); ++d) {
    if (lists[d].len > 0 && lists[d].p != nullptr) {
      (*ids)[d] = {fileno, *static_cast<const hobj_ref_t *>(lists[d].p)};
      (*found)[d] = 1;
    }
  }
  (void)hdf::h5d::vlen_reclaim(list_type.get(), space.get(), lists.data());
  return TL_OK;
}

}  // namespace telvar
