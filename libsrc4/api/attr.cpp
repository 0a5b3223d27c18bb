// Public attribute calls.  Classic datasets are served by the classic
// engine's attribute operations, chosen by the caller's memory type;
// enhanced ones by the enhanced engine's.  Copies are built on the public
// calls, so they work between any two open datasets.
#include <cstring>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/tl3.h"
#include "libsrc4/api/classic_types.h"
#include "libsrc4/api/memtypes.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4.h"

namespace telvar {
namespace {

// Shared by all the put calls. A mem_type of TL_NOTYPE means that the values are already in the
// file type, so no memory type is chosen for them.
[[nodiscard]] int put_att_typed(int tlid, int varid, const char *name, int file_type, int mem_type,
                                int is_long, size_t len, const void *values) {
  if (name == nullptr || std::strlen(name) > TL_MAX_NAME) return TL_ERR_BAD_NAME;
  // The length must fit a signed 32-bit integer. A null pointer is accepted only together with a
  // length of zero, which writes an empty attribute.
  if (len > 2147483647u || (len > 0 && values == nullptr)) return TL_ERR_INVALID_ARG;
  return route(
      tlid,
      [&](int id) {
        if (mem_type == TL_NOTYPE)
          return tl3::put_att_untyped(id, varid, name, file_type, len, values);
        // The body is instantiated once for each classic memory type, with Mem as the C++ type. A
        // type that only the enhanced engine knows never reaches it and gives TL_ERR_BAD_TYPE.
        return with_classic_memory_type(mem_type, is_long, [&](auto tag) {
          using Mem = typename decltype(tag)::type;
          // Text has a call of its own that takes no file type, so file_type is dropped here. The
          // constexpr branch also keeps put_att from being instantiated for char.
          if constexpr (std::is_same_v<Mem, char>)
            return tl3::put_att_text(id, varid, name, len, static_cast<const char *>(values));
          else
            return tl3::put_att<Mem>(id, varid, name, file_type, len,
                                     static_cast<const Mem *>(values));
        });
      },
      [&](const EnhancedGroup &t) {
        // The untyped write takes values in the file type itself.
        const int memory = mem_type == TL_NOTYPE ? file_type : mem_type;
        return tl4_put_att(t, varid, name, {file_type, memory, is_long != 0, len, values});
      });
}

// A read needs room for the values, unless the attribute has none.
[[nodiscard]] int check_room_for_values(int tlid, int varid, const char *name, const void *values) {
  if (values != nullptr) return TL_OK;
  size_t len = 0;
  // The inquiry's own failure, such as a missing attribute, is returned as it is. A null pointer
  // for an empty attribute passes, and the read goes on with it.
  TL_TRY(tl_inq_attlen(tlid, varid, name, &len));
  return len > 0 ? TL_ERR_INVALID_ARG : TL_OK;
}

// Shared by all the get calls. The caller's buffer must hold the whole attribute, since no length
// is passed down to limit the read.
[[nodiscard]] int get_att_typed(int tlid, int varid, const char *name, int mem_type, int is_long,
                                void *values) {
  if (name == nullptr) return TL_ERR_BAD_NAME;
  TL_TRY(check_room_for_values(tlid, varid, name, values));
  return route(
      tlid,
      [&](int id) {
        if (mem_type == TL_NOTYPE) return tl3::get_att_untyped(id, varid, name, values);
        return with_classic_memory_type(mem_type, is_long, [&](auto tag) {
          using Mem = typename decltype(tag)::type;
          if constexpr (std::is_same_v<Mem, char>)
            return tl3::get_att_text(id, varid, name, static_cast<char *>(values));
          else
            return tl3::get_att<Mem>(id, varid, name, static_cast<Mem *>(values));
        });
      },
      [&](const EnhancedGroup &t) {
        // The three null pointers are the type, length and number that inq_att asks of this same
        // engine call; here only the values are wanted.
        return tl4_get_att(t, varid, name, mem_type, is_long != 0, nullptr, nullptr, nullptr,
                           values);
      });
}

[[nodiscard]] int inq_att(int tlid, int varid, const char *name, int *xtypep, size_t *lenp,
                          int *attnump) {
  if (name == nullptr) return TL_ERR_BAD_NAME;
  return route(
      tlid,
      [&](int id) {
        // The classic engine answers for the number and for the type and length in separate calls.
        // When attnump is given, xtypep and lenp are not filled, so callers must ask for one or
        // the other.
        if (attnump) return tl3::inq_attid(id, varid, name, attnump);
        return tl3::inq_att(id, varid, name, xtypep, lenp);
      },
      [&](const EnhancedGroup &t) {
        return tl4_get_att(t, varid, name, TL_NOTYPE, false, xtypep, lenp, attnump, nullptr);
      });
}

// The file of an enhanced dataset of the full model.
[[nodiscard]] int full_model_file(int tlid, const tl4_file **file) {
  // The pointer handed out is borrowed from the open dataset and must not be used after it is
  // closed.
  return route_full_model(tlid, [&](const EnhancedGroup &t) {
    *file = &t.file;
    return TL_OK;
  });
}

// The destination's type for values of the source type xtype: one of the
// same name and layout in the destination group or below it, else in the
// groups above it; TL_ERR_BAD_TYPE when none is.
[[nodiscard]] int find_equal_type(int tlid_in, int xtype, int tlid_out, int *out_type) {
  if (xtype <= TL_NOTYPE) return TL_ERR_INVALID_ARG;
  // An atomic type keeps its code in the destination, so neither dataset is looked at.
  if (is_atomic_type(xtype)) {
    *out_type = xtype;
    return TL_OK;
  }
  const tl4_file *src = nullptr;
  TL_TRY(full_model_file(tlid_in, &src));
  // The code must name a type of the source file before its equal is sought from the destination
  // group t.
  if (!tl4_has_user_type(*src, xtype)) return TL_ERR_INVALID_ARG;
  return route_full_model(tlid_out, [&](const EnhancedGroup &t) {
    return tl4_find_equal_type(*src, xtype, t, out_type);
  });
}

[[nodiscard]] int copy_user_att(int tlid_in, int varid_in, const char *name, int type, size_t len,
                                int tlid_out, int varid_out) {
  int out_type = 0;
  // A user type's code belongs to its own file, so the destination's code is found first. If there
  // is none, the copy ends before anything has been read.
  TL_TRY(find_equal_type(tlid_in, type, tlid_out, &out_type));
  const tl4_file *src = nullptr;
  TL_TRY(full_model_file(tlid_in, &src));
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(*src, type, false, &size));
  // The values are held in their memory layout: 3 values of a 16-byte type take 48 bytes.
  std::vector<unsigned char> buffer(len * size);
  TL_TRY(tl_get_att(tlid_in, varid_in, name, buffer.data()));
  // The status is kept rather than returned at once, because the memory that the values refer to
  // must be released whether or not the write succeeds. The vector frees only the buffer itself.
  const int status = tl_put_att(tlid_out, varid_out, name, out_type, len, buffer.data());
  tl4_release_nested(*src, type, len, buffer.data());
  return status;
}

// Built on the public calls, so it works between any two open datasets.
[[nodiscard]] int copy_att(int tlid_in, int varid_in, const char *name, int tlid_out,
                           int varid_out) {
  int type = 0;
  size_t len = 0;
  TL_TRY(tl_inq_att(tlid_in, varid_in, name, &type, &len));
  // Tested after the inquiry, so copying an attribute onto itself still fails when it does not
  // exist.
  if (tlid_in == tlid_out && varid_in == varid_out) return TL_OK;
  // Types below TL_STRING have a fixed size, so one flat buffer does: 3 doubles take 24 bytes.
  // Both calls are untyped and convert nothing. For an empty attribute data() may be null, which
  // the read and the write both accept at length zero.
  if (type < TL_STRING) {
    std::vector<unsigned char> buffer(len * atomic_type_size(type));
    TL_TRY(tl_get_att(tlid_in, varid_in, name, buffer.data()));
    return tl_put_att(tlid_out, varid_out, name, type, len, buffer.data());
  }
  if (type == TL_STRING) {
    std::vector<char *> strings(len, nullptr);
    TL_TRY(tl_get_att_string(tlid_in, varid_in, name, strings.data()));
    // As in copy_user_att, the status waits until the strings that the read allocated are freed.
    const int status = tl_put_att_string(tlid_out, varid_out, name, len,
                                         const_cast<const char **>(strings.data()));
    tl_free_string(len, strings.data());
    return status;
  }
  return copy_user_att(tlid_in, varid_in, name, type, len, tlid_out, varid_out);
}

}  // namespace
}  // namespace telvar

using namespace telvar;

// ---------------------------------------------------------------------------
// The typed families, one member per memory type.
// ---------------------------------------------------------------------------
#define TL_ATT_NUMERIC_CALLS(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype)          \
  TL_API int tl_put_att_##suffix(int tlid, int varid, const char *name, int xtype, size_t len, \
                                 PUT_PTR op) {                                                 \
    if (refuses_notype && xtype == TL_NOTYPE) return TL_ERR_BAD_TYPE;                          \
    TL_FORWARD(put_att_typed(tlid, varid, name, xtype, code, is_long, len, op));               \
  }                                                                                            \
  TL_API int tl_get_att_##suffix(int tlid, int varid, const char *name, GET_PTR ip) {          \
    TL_FORWARD(get_att_typed(tlid, varid, name, code, is_long, ip));                           \
  }

// A text put has no xtype parameter: code serves as both file type and memory type. The parameter
// list matches that of the numeric macro, and refuses_notype has no part here as there is no type
// to refuse.
#define TL_ATT_TEXT_CALLS(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype)                \
  TL_API int tl_put_att_##suffix(int tlid, int varid, const char *name, size_t len, PUT_PTR op) { \
    TL_FORWARD(put_att_typed(tlid, varid, name, code, code, is_long, len, op));                   \
  }                                                                                               \
  TL_API int tl_get_att_##suffix(int tlid, int varid, const char *name, GET_PTR ip) {             \
    TL_FORWARD(get_att_typed(tlid, varid, name, code, is_long, ip));                              \
  }

// Each entry of these lists becomes one put and get pair that differs from the others only in its
// pointer types, code and long flag.
TL_TEXT_MEMORY_TYPES(TL_ATT_TEXT_CALLS)
TL_NUMERIC_MEMORY_TYPES(TL_ATT_NUMERIC_CALLS)

TL_API int tl_put_att(int tlid, int varid, const char *name, int xtype, size_t len,
                      const void *op) {
  // With TL_NOTYPE as memory type, xtype describes the values in memory as well as in the file.
  TL_FORWARD(put_att_typed(tlid, varid, name, xtype, TL_NOTYPE, 0, len, op));
}
TL_API int tl_get_att(int tlid, int varid, const char *name, void *ip) {
  TL_FORWARD(get_att_typed(tlid, varid, name, TL_NOTYPE, 0, ip));
}

// ---------------------------------------------------------------------------
// Inquiries, copy, rename, delete
// ---------------------------------------------------------------------------

TL_API int tl_inq_att(int tlid, int varid, const char *name, int *xtypep, size_t *lenp) {
  TL_FORWARD(inq_att(tlid, varid, name, xtypep, lenp, nullptr));
}
TL_API int tl_inq_atttype(int tlid, int varid, const char *name, int *xtypep) {
  // Goes through the public call, which does the forwarding; the null pointer leaves the length
  // out.
  return tl_inq_att(tlid, varid, name, xtypep, nullptr);
}
TL_API int tl_inq_attlen(int tlid, int varid, const char *name, size_t *lenp) {
  return tl_inq_att(tlid, varid, name, nullptr, lenp);
}
TL_API int tl_inq_attid(int tlid, int varid, const char *name, int *attnump) {
  TL_FORWARD(inq_att(tlid, varid, name, nullptr, nullptr, attnump));
}
TL_API int tl_inq_attname(int tlid, int varid, int attnum, char *name) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_attname(id, varid, attnum, name); },
      [&](const EnhancedGroup &t) { return tl4_inq_attname(t, varid, attnum, name); }));
}
TL_API int tl_copy_att(int tlid_in, int varid_in, const char *name, int tlid_out, int varid_out) {
  TL_FORWARD(copy_att(tlid_in, varid_in, name, tlid_out, varid_out));
}
TL_API int tl_rename_att(int tlid, int varid, const char *name, const char *newname) {
  // The refusal has to leave the function here, because the length test below reads newname.
  if (name == nullptr || newname == nullptr)
    TL_FORWARD(refuse_collective(tlid, TL_ERR_INVALID_ARG));
  // A name of exactly TL_MAX_NAME bytes is still accepted. A longer one gives TL_ERR_MAX_NAME,
  // whereas the put calls answer TL_ERR_BAD_NAME.
  if (std::strlen(newname) > TL_MAX_NAME) TL_FORWARD(refuse_collective(tlid, TL_ERR_MAX_NAME));
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::rename_att(id, varid, name, newname); },
      [&](const EnhancedGroup &t) { return tl4_rename_att(t, varid, name, newname); }));
}
TL_API int tl_del_att(int tlid, int varid, const char *name) {
  // A null name is TL_ERR_INVALID_ARG here and in the rename, but TL_ERR_BAD_NAME in the put, get
  // and inquiry calls that take a name.
  if (name == nullptr) TL_FORWARD(refuse_collective(tlid, TL_ERR_INVALID_ARG));
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::del_att(id, varid, name); },
      [&](const EnhancedGroup &t) { return tl4_del_att(t, varid, name); }));
}
