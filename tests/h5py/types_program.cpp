// The library's side of the h5py checks of user-defined types.
//
//   types_program write PATH   writes a file with a type of every class,
//                              variables and attributes of them
//   types_program read PATH    reads the file types_check.py wrote with
//                              h5py and checks every value
//
// Exits 0 when everything matched; prints what did not and exits 1.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_checks.h"
#include "telvar.h"

namespace {

// Writes one dataset with compound, variable-length, opaque and enumeration types, and checks two
// kinds of h5py file by reading them back through the public calls. The structs fix the memory
// layout the compound types are declared with, so sizes and offsets come from sizeof and offsetof.
// Type ids feed the definitions of variables and attributes, so types are defined or looked up
// first. A failed check does not stop a function: it is counted in the shared counter behind
// checks_status, whose result becomes the exit status.
struct Inner {
  short s;
  double d;
};
// The array, the nested struct and the lone last byte leave padding inside and at the end on
// common ABIs. The members are declared to the library one by one in write_file, so a member
// changed here needs its insert call changed too.
struct Record {
  int i;
  float f[2][3];
  Inner inner;
  unsigned char tail;
};

// Derives each member from k alone, so a reader can recompute the values. For k = 2: i = 102,
// f[1][2] = 20 + 3 + 2 + 0.5 = 25.5, inner.s = -2, inner.d = 2.5 and tail = 202. A k above 55
// would wrap tail.
Record record(int k) {
  Record r;
  // Clears the padding along with the members, because the records go to the library as raw memory
  // of sizeof(Record) bytes each.
  std::memset(&r, 0, sizeof r);
  r.i = 100 + k;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 3; ++b) r.f[a][b] = static_cast<float>(k * 10 + a * 3 + b) + 0.5f;
  r.inner.s = static_cast<short>(-k);
  r.inner.d = k * 1.25;
  r.tail = static_cast<unsigned char>(200 + k);
  return r;
}

// Builds the types from the inside out, defines five variables over one dimension, attaches the
// attributes, ends the definitions and then writes the data.
int write_file(const char *path) {
  int id = 0, inner = 0, outer = 0, seq = 0, blob = 0, colour = 0, dim = 0;
  CALL(tl_create(path, TL_ENHANCED, &id));
  // sizeof counts the padding between s and d, which lets consecutive elements of a C array be
  // read with the right stride.
  CALL(tl_def_compound(id, sizeof(Inner), "inner_t", &inner));
  CALL(tl_insert_compound(id, inner, "s", offsetof(Inner, s), TL_SHORT));
  CALL(tl_insert_compound(id, inner, "d", offsetof(Inner, d), TL_DOUBLE));
  CALL(tl_def_compound(id, sizeof(Record), "record_t", &outer));
  const int dims[2] = {2, 3};
  CALL(tl_insert_compound(id, outer, "i", offsetof(Record, i), TL_INT));
  // The two extents are in C order and match f[2][3]; the offset is that of the whole array.
  CALL(tl_insert_array_compound(id, outer, "f", offsetof(Record, f), TL_FLOAT, 2, dims));
  // The member's type is the id of inner_t, which is why that type got its own members first.
  CALL(tl_insert_compound(id, outer, "inner", offsetof(Record, inner), inner));
  CALL(tl_insert_compound(id, outer, "tail", offsetof(Record, tail), TL_UBYTE));
  CALL(tl_def_vlen(id, "seq_t", TL_INT, &seq));
  CALL(tl_def_opaque(id, 3, "blob_t", &blob));
  CALL(tl_def_enum(id, TL_BYTE, "colour_t", &colour));
  // The values are handed over by pointer, so these variables must have the enumeration's base
  // type, one signed byte. A negative value and the gap between 0 and 7 show that members are not
  // just numbered.
  const signed char red = -1, green = 0, blue = 7;
  CALL(tl_insert_enum(id, colour, "red", &red));
  CALL(tl_insert_enum(id, colour, "green", &green));
  CALL(tl_insert_enum(id, colour, "blue", &blue));
  CALL(tl_def_dim(id, "n", 3, &dim));
  int v_rec = 0, v_seq = 0, v_blob = 0, v_colour = 0, v_words = 0;
  CALL(tl_def_var(id, "records", outer, 1, &dim, &v_rec));
  CALL(tl_def_var(id, "seqs", seq, 1, &dim, &v_seq));
  CALL(tl_def_var(id, "blobs", blob, 1, &dim, &v_blob));
  CALL(tl_def_var(id, "colours", colour, 1, &dim, &v_colour));
  CALL(tl_def_var(id, "words", TL_STRING, 1, &dim, &v_words));

  const Record records[3] = {record(1), record(2), record(3)};
  int s0[1] = {7}, s2[4] = {1, -2, 3, -4};
  // The middle sequence has length 0 and no memory. The other two point into s0 and s2, which must
  // live until the last call that takes seqs.
  const tl_vlen_t seqs[3] = {{1, s0}, {0, nullptr}, {4, s2}};
  // Nine bytes are three blobs of three bytes each: 1 2 3, 4 5 6 and 7 8 9.
  const unsigned char blobs[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const signed char colours[3] = {blue, red, green};
  const char *words[3] = {"alpha", "", "gamma delta"};
  // Attributes of every atomic type, text, strings and each class.
  const signed char b[2] = {-128, 127};
  const short sh[2] = {-32768, 32767};
  // The smallest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus sign is applied; the 64-bit minimum below is built the same way.
  const int in[2] = {-2147483647 - 1, 2147483647};
  const float fl[2] = {1.5f, -2.25f};
  // One third needs the full double precision and -1e300 lies outside the range of float, so a
  // detour through float would change both.
  const double db[2] = {1.0 / 3, -1e300};
  const unsigned char ub[2] = {0, 255};
  const unsigned short us[2] = {0, 65535};
  const unsigned ui[2] = {0, 4294967295u};
  const long long i64[2] = {-9223372036854775807ll - 1, 9223372036854775807ll};
  const unsigned long long u64[2] = {0, 18446744073709551615ull};
  CALL(tl_put_att_schar(id, TL_GLOBAL, "a_byte", TL_BYTE, 2, b));
  CALL(tl_put_att_short(id, TL_GLOBAL, "a_short", TL_SHORT, 2, sh));
  CALL(tl_put_att_int(id, TL_GLOBAL, "a_int", TL_INT, 2, in));
  CALL(tl_put_att_float(id, TL_GLOBAL, "a_float", TL_FLOAT, 2, fl));
  CALL(tl_put_att_double(id, TL_GLOBAL, "a_double", TL_DOUBLE, 2, db));
  CALL(tl_put_att_ubyte(id, TL_GLOBAL, "a_ubyte", TL_UBYTE, 2, ub));
  CALL(tl_put_att_ushort(id, TL_GLOBAL, "a_ushort", TL_USHORT, 2, us));
  CALL(tl_put_att_uint(id, TL_GLOBAL, "a_uint", TL_UINT, 2, ui));
  CALL(tl_put_att_longlong(id, TL_GLOBAL, "a_int64", TL_INT64, 2, i64));
  CALL(tl_put_att_ulonglong(id, TL_GLOBAL, "a_uint64", TL_UINT64, 2, u64));
  // The length counts the five characters without the terminating zero.
  CALL(tl_put_att_text(id, TL_GLOBAL, "a_text", 5, "hello"));
  CALL(tl_put_att_string(id, TL_GLOBAL, "a_strings", 3, words));
  // One element, records[1], which is record(2), so its i is 102.
  CALL(tl_put_att(id, v_rec, "a_record", outer, 1, &records[1]));
  CALL(tl_put_att(id, v_seq, "a_seqs", seq, 3, seqs));
  // A count of 1 takes only the first blob, the bytes 1 2 3.
  CALL(tl_put_att(id, v_blob, "a_blob", blob, 1, blobs));
  // The first two colours only: blue (7), then red (-1).
  CALL(tl_put_att(id, v_colour, "a_colour", colour, 2, colours));
  CALL(tl_enddef(id));
  CALL(tl_put_var(id, v_rec, records));
  CALL(tl_put_var(id, v_seq, seqs));
  CALL(tl_put_var(id, v_blob, blobs));
  CALL(tl_put_var(id, v_colour, colours));
  CALL(tl_put_var_string(id, v_words, words));
  CALL(tl_close(id));
  return telvar::testing::checks_status();
}

// What types_check.py writes: committed types, datasets of them with the
// values below, and attributes.
int read_file(const char *path) {
  int id = 0, point = 0, seq = 0, blob = 0, level = 0, varid = 0;
  CALL(tl_open(path, 0, &id));
  // These types were committed under names, so they are found by name; read_plain_file has to
  // start from a variable instead.
  CALL(tl_inq_typeid(id, "point_t", &point));
  CALL(tl_inq_typeid(id, "seq_t", &seq));
  CALL(tl_inq_typeid(id, "blob_t", &blob));
  CALL(tl_inq_typeid(id, "level_t", &level));
  struct Point {
    int x;
    double y[2];
    signed char tag;
  };
  size_t size = 0, nfields = 0, offset = 0;
  int cls = 0, ndims = 0, dim_sizes[1] = {0}, ftype = 0;
  char name[TL_MAX_NAME + 1];
  // A null pointer skips an answer that is not wanted. The size returned here is the element
  // stride for the buffer below.
  CALL(tl_inq_user_type(id, point, nullptr, &size, nullptr, &nfields, &cls));
  EXPECT(cls == TL_COMPOUND && nfields == 3);
  // h5py stores numpy's packed layout; the native form the library reads
  // has the same field order.
  CALL(tl_inq_compound_field(id, point, 1, name, &offset, &ftype, &ndims, dim_sizes));
  EXPECT(std::strcmp(name, "y") == 0 && ftype == TL_DOUBLE && ndims == 1 && dim_sizes[0] == 2);
  // Room for two elements by the library's own element size, so the check does not depend on how a
  // C struct would be padded.
  std::string bytes(size * 2, '\0');
  CALL(tl_inq_varid(id, "points", &varid));
  CALL(tl_get_var(id, varid, bytes.data()));
  size_t off_x = 0, off_y = 0, off_tag = 0;
  CALL(tl_inq_compound_fieldoffset(id, point, 0, &off_x));
  CALL(tl_inq_compound_fieldoffset(id, point, 1, &off_y));
  CALL(tl_inq_compound_fieldoffset(id, point, 2, &off_tag));
  int x = 0;
  double y[2] = {0, 0};
  signed char tag = 0;
  // Adding size skips element 0, so the second point is compared. memcpy is used because a field
  // in a byte buffer need not be aligned for its type.
  std::memcpy(&x, bytes.data() + size + off_x, sizeof x);
  std::memcpy(y, bytes.data() + size + off_y, sizeof y);
  std::memcpy(&tag, bytes.data() + size + off_tag, sizeof tag);
  EXPECT(x == -5 && y[0] == 2.5 && y[1] == -0.125 && tag == 9);

  tl_vlen_t seqs[2];
  CALL(tl_inq_varid(id, "seqs", &varid));
  CALL(tl_get_var(id, varid, seqs));
  EXPECT(seqs[0].len == 3 && seqs[1].len == 0);
  // The value is above the 32-bit int maximum of 2147483647, so it survives only as a 64-bit
  // element. The length test keeps a short sequence from being indexed.
  if (seqs[0].len == 3) EXPECT(static_cast<long long *>(seqs[0].p)[2] == 3000000000ll);
  // The library allocated the sequences' elements during the read, so they are given back to it.
  CALL(tl_free_vlens(2, seqs));

  unsigned char blobs[4] = {0, 0, 0, 0};
  CALL(tl_inq_opaque(id, blob, nullptr, &size));
  EXPECT(size == 2);
  CALL(tl_inq_varid(id, "blobs", &varid));
  CALL(tl_get_var(id, varid, blobs));
  // The first byte of the first blob and the last byte of the second: a wrong element size or
  // count would disturb one of them.
  EXPECT(blobs[0] == 0xAB && blobs[3] == 0x01);

  int base = 0;
  size_t members = 0;
  CALL(tl_inq_enum(id, level, nullptr, &base, nullptr, &members));
  EXPECT(base == TL_USHORT && members == 3);
  // 60000 needs the unsigned 16-bit base type; taken as signed it would turn into -5536 and match
  // no such member.
  CALL(tl_inq_enum_ident(id, level, 60000, name));
  EXPECT(std::strcmp(name, "high") == 0);
  unsigned short levels[3] = {0, 0, 0};
  CALL(tl_inq_varid(id, "levels", &varid));
  CALL(tl_get_var(id, varid, levels));
  EXPECT(levels[0] == 60000 && levels[1] == 1 && levels[2] == 0);

  // Strings in UTF-8, as h5py stores them.
  char *texts[3] = {nullptr, nullptr, nullptr};
  CALL(tl_inq_varid(id, "texts", &varid));
  CALL(tl_get_var_string(id, varid, texts));
  EXPECT(texts[2] != nullptr && std::strcmp(texts[2], "three") == 0);
  tl_free_string(3, texts);

  // Attributes: a scalar string, a string array, numbers, a compound.
  char *title = nullptr;
  CALL(tl_get_att_string(id, TL_GLOBAL, "title", &title));
  EXPECT(title != nullptr && std::strcmp(title, "made by h5py") == 0);
  tl_free_string(1, &title);
  char *names[2] = {nullptr, nullptr};
  CALL(tl_get_att_string(id, TL_GLOBAL, "names", names));
  EXPECT(names[1] != nullptr && std::strcmp(names[1], "second") == 0);
  tl_free_string(2, names);
  unsigned long long big = 0;
  CALL(tl_get_att_ulonglong(id, TL_GLOBAL, "big", &big));
  // The largest unsigned 64-bit value, which neither a signed integer nor a double holds exactly.
  EXPECT(big == 18446744073709551615ull);
  int att_type = 0;
  size_t att_len = 0;
  CALL(tl_inq_att(id, TL_GLOBAL, "origin", &att_type, &att_len));
  // Equal ids mean that the attribute refers to the committed point_t and not to a second type
  // with the same fields.
  EXPECT(att_type == point && att_len == 1);
  CALL(tl_get_att(id, TL_GLOBAL, "origin", bytes.data()));
  // Only element 0 was filled this time, so the offset is used without adding size.
  std::memcpy(&x, bytes.data() + off_x, sizeof x);
  EXPECT(x == 11);
  CALL(tl_close(id));
  return telvar::testing::checks_status();
}

}  // namespace

// Types h5py stores with its datasets and attributes only: the library
// lists them as unnamed types of the group.
int read_plain_file(const char *path) {
  // With no names to look up, each type id is taken from a variable's type and then queried like
  // that of a named type.
  int id = 0, varid = 0, xtype = 0, klass = 0;
  size_t size = 0, nfields = 0;
  CALL(tl_open(path, TL_READONLY, &id));
  CALL(tl_inq_varid(id, "points", &varid));
  CALL(tl_inq_vartype(id, varid, &xtype));
  CALL(tl_inq_user_type(id, xtype, nullptr, &size, nullptr, &nfields, &klass));
  EXPECT(klass == TL_COMPOUND && nfields == 3);
  std::vector<unsigned char> bytes(2 * size);
  CALL(tl_get_var(id, varid, bytes.data()));
  size_t off_y = 0;
  CALL(tl_inq_compound_fieldoffset(id, xtype, 1, &off_y));
  double y[2] = {0, 0};
  std::memcpy(y, bytes.data() + size + off_y, sizeof y);
  EXPECT(y[0] == 2.5 && y[1] == -0.125);
  int att_type = 0;
  CALL(tl_inq_atttype(id, TL_GLOBAL, "origin", &att_type));
  EXPECT(att_type == xtype);  // the same type, found again
  CALL(tl_inq_varid(id, "levels", &varid));
  // xtype held the compound type until here; the comparison with the attribute's type had to come
  // before this reuse.
  CALL(tl_inq_vartype(id, varid, &xtype));
  char name[TL_MAX_NAME + 1];
  CALL(tl_inq_enum_ident(id, xtype, 2, name));
  EXPECT(std::strcmp(name, "b") == 0);
  signed char levels[2] = {0, 0};
  CALL(tl_get_var(id, varid, levels));
  EXPECT(levels[0] == 2 && levels[1] == 0);
  CALL(tl_close(id));
  return telvar::testing::checks_status();
}

// Returns 2 for a wrong argument count or an unknown mode, which keeps usage errors apart from the
// 1 of failed checks.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s write|read PATH\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "write") == 0) return write_file(argv[2]);
  if (std::strcmp(argv[1], "read") == 0) return read_file(argv[2]);
  if (std::strcmp(argv[1], "read-plain") == 0) return read_plain_file(argv[2]);
  return 2;
}
