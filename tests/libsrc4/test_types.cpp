// User-defined types of enhanced files: definitions and their refusals,
// inquiries, lookups by name and id, equality, and variables and
// attributes of every class written, reopened and read back.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::temp_path;

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns int. id starts at -1, so if tl_create fails without storing an id the
// caller goes on with -1 and its own calls report the error.
int create_enhanced(const std::string &path, int extra_mode = 0) {
  int id = -1;
  EXPECT_EQ(tl_create(path.c_str(), TL_ENHANCED | extra_mode, &id), TL_OK);
  return id;
}

// Mode 0 opens the file for reading: ModelsModesAndDatasets gets TL_ERR_READ_ONLY for a definition
// in a file opened this way.
int reopen(const std::string &path, int mode = 0) {
  int id = -1;
  EXPECT_EQ(tl_open(path.c_str(), mode, &id), TL_OK);
  return id;
}

// A record as a caller lays it out: an array field, a nested record and a
// gap at the end.
struct Inner {
  // Where doubles are aligned to 8 bytes, d sits at offset 8 and the 6 bytes after s are padding.
  // The tests therefore take every offset in this struct from offsetof and never add up field
  // sizes.
  short s;
  double d;
};
// With 4-byte ints and floats and 8-byte aligned doubles, i is at 0, f covers 4 to 28, inner
// starts at 32, tail is at 48 and the size is 56. That leaves a gap before inner and another after
// tail, so a definition that packed its fields would not match.
struct Record {
  int i;
  float f[2][3];
  Inner inner;
  unsigned char tail;
};

// Defines the two record types in `id`; *inner and *outer get their ids.
void define_records(int id, int *inner, int *outer) {
  // A failed ASSERT here leaves this helper but not the test that called it. inner_t has to come
  // first, because its id is the type code of the "inner" field of record_t below.
  ASSERT_EQ(tl_def_compound(id, sizeof(Inner), "inner_t", inner), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, *inner, "s", offsetof(Inner, s), TL_SHORT), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, *inner, "d", offsetof(Inner, d), TL_DOUBLE), TL_OK);
  ASSERT_EQ(tl_def_compound(id, sizeof(Record), "record_t", outer), TL_OK);
  const int dims[2] = {2, 3};
  ASSERT_EQ(tl_insert_compound(id, *outer, "i", offsetof(Record, i), TL_INT), TL_OK);
  // The field type is the element type and dims gives the shape, so the field takes 2 * 3 floats,
  // 24 bytes with 4-byte floats, just like the C array.
  ASSERT_EQ(tl_insert_array_compound(id, *outer, "f", offsetof(Record, f), TL_FLOAT, 2, dims),
            TL_OK);
  ASSERT_EQ(tl_insert_compound(id, *outer, "inner", offsetof(Record, inner), *inner), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, *outer, "tail", offsetof(Record, tail), TL_UBYTE), TL_OK);
}

// Gives each k its own value in every field, so swapped or shifted records show up. For k = 2: i
// is 102, f[1][2] is 20 + 3 + 2 + 0.5 = 25.5, inner.s is -2, inner.d is 2.5 and tail is 202. k has
// to stay at 55 or below, or tail wraps past 255.
Record make_record(int k) {
  Record r;
  // Clears the padding too, so the bytes handed to the library are all initialised.
  std::memset(&r, 0, sizeof r);
  r.i = 100 + k;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 3; ++b) r.f[a][b] = static_cast<float>(k * 10 + a * 3 + b) + 0.5f;
  r.inner.s = static_cast<short>(-k);
  r.inner.d = k * 1.25;
  r.tail = static_cast<unsigned char>(200 + k);
  return r;
}

// Compares field by field, since the padding of a record is not part of its value. memcmp is fine
// for f, which has no gaps between its floats, and exact comparison is fine because the values are
// halves and quarters that binary floating point holds without rounding.
bool same_record(const Record &a, const Record &b) {
  return a.i == b.i && std::memcmp(a.f, b.f, sizeof a.f) == 0 && a.inner.s == b.inner.s &&
         a.inner.d == b.inner.d && a.tail == b.tail;
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

TEST(TypeDefinitions, IdsAreFileWideAndInDefinitionOrder) {
  const int id = create_enhanced(temp_path("ids"));
  int grp = 0, a = 0, b = 0, c = 0;
  ASSERT_EQ(tl_def_grp(id, "g", &grp), TL_OK);
  EXPECT_EQ(tl_def_opaque(id, 4, "a", &a), TL_OK);
  // Defined in the child group between two definitions in the root. It still takes the next
  // number, 18, which shows that one counter serves the whole file.
  EXPECT_EQ(tl_def_vlen(grp, "b", TL_INT, &b), TL_OK);
  EXPECT_EQ(tl_def_enum(id, TL_SHORT, "c", &c), TL_OK);
  EXPECT_EQ(a, 17);
  EXPECT_EQ(b, 18);
  EXPECT_EQ(c, 19);
  int ntypes = 0, ids[4] = {0};
  // The list covers the group's own types: grp reports "b" alone, although the root holds two
  // more.
  EXPECT_EQ(tl_inq_typeids(grp, &ntypes, ids), TL_OK);
  EXPECT_EQ(ntypes, 1);
  EXPECT_EQ(ids[0], b);
  const short one = 1;
  // An enumeration without members makes the write fail, so it needs one before the close can
  // succeed.
  EXPECT_EQ(tl_insert_enum(id, c, "one", &one), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Every refusal happens at the call that would make a type HDF5 cannot
// store, and adds nothing.
TEST(TypeDefinitions, RefusedDefinitions) {
  const int id = create_enhanced(temp_path("refusals"));
  int compound = 0, other = 0, en = 0, vlen = 0, opaque = 0;
  // The layout the cases below rely on: 16 bytes with "x" in bytes 0 to 4, so 4 to 16 is free. A
  // field refused for its place must therefore touch "x" or run past 16.
  ASSERT_EQ(tl_def_compound(id, 16, "c", &compound), TL_OK);
  ASSERT_EQ(tl_def_compound(id, 8, "other", &other), TL_OK);
  ASSERT_EQ(tl_def_enum(id, TL_INT, "e", &en), TL_OK);
  // A sequence of the compound itself; putting it into that compound as a field would make the
  // type contain itself indirectly.
  ASSERT_EQ(tl_def_vlen(id, "v", compound, &vlen), TL_OK);
  ASSERT_EQ(tl_def_opaque(id, 3, "o", &opaque), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, compound, "x", 0, TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, other, "x", 0, TL_DOUBLE), TL_OK);
  const int two[2] = {2, 2}, zero[1] = {0};
  const int many[33] = {1};
  // 33 dimensions of size 1 make an array of a single byte, which would fit at offset 8, so it is
  // the number of dimensions that gets refused.
  std::vector<int> ones(33, 1);
  const int v = 1;
  const std::string long_name(TL_MAX_NAME + 1, 'n');

  struct Case {
    const char *what;
    int status;
    int expected;
  };
  // The calls run while this array is being initialised, from top to bottom, and their results are
  // checked afterwards. All rows work on the same types, so each refusal must leave them unchanged
  // for the rows below. Some placements: an int at 13 ends at 17, past 16; an int at SIZE_MAX - 1
  // has an end that wraps round to 2, which a plain sum would accept; a short at 2 lies inside
  // "x"; the 2 by 2 int array at 4 ends at 20. The vlen field at 0 would also overlap "x", yet the
  // type error is the one expected.
  const Case cases[] = {
      {"compound of size 0", tl_def_compound(id, 0, "z", nullptr), TL_ERR_INVALID_ARG},
      {"opaque of size 0", tl_def_opaque(id, 0, "z", nullptr), TL_ERR_INVALID_ARG},
      {"compound beyond 32-bit sizes", tl_def_compound(id, size_t{1} << 32, "z", nullptr),
       TL_ERR_INVALID_ARG},
      {"enum on float", tl_def_enum(id, TL_FLOAT, "z", nullptr), TL_ERR_BAD_TYPE},
      {"enum on double", tl_def_enum(id, TL_DOUBLE, "z", nullptr), TL_ERR_BAD_TYPE},
      {"enum on char", tl_def_enum(id, TL_CHAR, "z", nullptr), TL_ERR_BAD_TYPE},
      {"enum on string", tl_def_enum(id, TL_STRING, "z", nullptr), TL_ERR_BAD_TYPE},
      {"enum on a user type", tl_def_enum(id, opaque, "z", nullptr), TL_ERR_BAD_TYPE},
      {"vlen of no type", tl_def_vlen(id, "z", TL_NOTYPE, nullptr), TL_ERR_BAD_TYPE},
      {"vlen of a negative code", tl_def_vlen(id, "z", -3, nullptr), TL_ERR_INVALID_ARG},
      {"vlen of an unknown id", tl_def_vlen(id, "z", 99, nullptr), TL_ERR_BAD_TYPE_ID},
      {"name of a type", tl_def_opaque(id, 2, "c", nullptr), TL_ERR_NAME_IN_USE},
      {"bad name", tl_def_opaque(id, 2, "a/b", nullptr), TL_ERR_BAD_NAME},
      {"null name", tl_def_opaque(id, 2, nullptr, nullptr), TL_ERR_BAD_NAME},
      {"field beyond the record", tl_insert_compound(id, compound, "y", 13, TL_INT),
       TL_ERR_BAD_FIELD},
      {"field past size_t", tl_insert_compound(id, compound, "y", SIZE_MAX - 1, TL_INT),
       TL_ERR_BAD_FIELD},
      {"overlapping field", tl_insert_compound(id, compound, "y", 2, TL_SHORT), TL_ERR_BAD_FIELD},
      {"array overlapping", tl_insert_array_compound(id, compound, "y", 4, TL_INT, 2, two),
       TL_ERR_BAD_FIELD},
      {"duplicate field name", tl_insert_compound(id, compound, "x", 8, TL_INT), TL_ERR_BAD_FIELD},
      {"field of no type", tl_insert_compound(id, compound, "y", 8, TL_NOTYPE), TL_ERR_BAD_TYPE},
      {"field of an unknown id", tl_insert_compound(id, compound, "y", 8, 99), TL_ERR_BAD_TYPE_ID},
      {"field holding itself", tl_insert_compound(id, compound, "y", 8, compound), TL_ERR_BAD_TYPE},
      {"field through a vlen", tl_insert_compound(id, compound, "y", 0, vlen), TL_ERR_BAD_TYPE},
      {"array of 33 dims", tl_insert_array_compound(id, compound, "y", 8, TL_BYTE, 33, ones.data()),
       TL_ERR_INVALID_ARG},
      {"negative dims", tl_insert_array_compound(id, compound, "y", 8, TL_BYTE, -1, many),
       TL_ERR_INVALID_ARG},
      {"dimension of 0", tl_insert_array_compound(id, compound, "y", 8, TL_BYTE, 1, zero),
       TL_ERR_INVALID_ARG},
      {"dims without sizes", tl_insert_array_compound(id, compound, "y", 8, TL_BYTE, 1, nullptr),
       TL_ERR_INVALID_ARG},
      {"field into an enum", tl_insert_compound(id, en, "y", 0, TL_INT), TL_ERR_BAD_TYPE},
      {"field into an atomic", tl_insert_compound(id, TL_INT, "y", 0, TL_INT), TL_ERR_BAD_TYPE},
      {"field into a negative id", tl_insert_compound(id, -4, "y", 0, TL_INT), TL_ERR_INVALID_ARG},
      {"field into an unknown id", tl_insert_compound(id, 99, "y", 0, TL_INT), TL_ERR_BAD_TYPE_ID},
      {"member into a compound", tl_insert_enum(id, compound, "m", &v), TL_ERR_BAD_TYPE},
      {"member without value", tl_insert_enum(id, en, "m", nullptr), TL_ERR_INVALID_ARG},
      // A refused name adds nothing: the value stays free for "one" below.
      {"member named a/b", tl_insert_enum(id, en, "a/b", &v), TL_ERR_BAD_NAME},
      {"member of no name", tl_insert_enum(id, en, "", &v), TL_ERR_BAD_NAME},
      {"member of a null name", tl_insert_enum(id, en, nullptr, &v), TL_ERR_BAD_NAME},
      {"member name too long", tl_insert_enum(id, en, long_name.c_str(), &v), TL_ERR_MAX_NAME},
      {"field named a/b", tl_insert_compound(id, compound, "a/b", 8, TL_INT), TL_ERR_BAD_NAME},
      {"field of no name", tl_insert_compound(id, compound, "", 8, TL_INT), TL_ERR_BAD_NAME},
      {"field name too long", tl_insert_compound(id, compound, long_name.c_str(), 8, TL_INT),
       TL_ERR_MAX_NAME},
  };
  for (const Case &c : cases) EXPECT_EQ(c.status, c.expected) << c.what;

  // Succeeds only if none of the refused members above kept the value 1.
  ASSERT_EQ(tl_insert_enum(id, en, "one", &v), TL_OK);
  const int w = 2;
  // Each of the two calls breaks one rule: this one repeats the name with the free value 2, the
  // next repeats the value under a free name.
  EXPECT_EQ(tl_insert_enum(id, en, "one", &w), TL_ERR_INVALID_ARG);  // name taken
  EXPECT_EQ(tl_insert_enum(id, en, "uno", &v), TL_ERR_INVALID_ARG);  // value taken
  size_t nfields = 0, nmembers = 0;
  // One field and one member are left after all the refusals: "x" and "one".
  EXPECT_EQ(tl_inq_compound_nfields(id, compound, &nfields), TL_OK);
  EXPECT_EQ(nfields, 1u);
  EXPECT_EQ(tl_inq_enum(id, en, nullptr, nullptr, nullptr, &nmembers), TL_OK);
  EXPECT_EQ(nmembers, 1u);
  // A field may end exactly at the end of the record, where every refused
  // field was to go.
  EXPECT_EQ(tl_insert_compound(id, compound, "last", 12, TL_INT), TL_OK);
  // The name "y" and bytes 8 to 12 were refused many times above and are still free. Bytes 4 to 8
  // stay a gap, which a compound may have.
  EXPECT_EQ(tl_insert_compound(id, compound, "y", 8, TL_INT), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Walks two empty types through three attempts to end define mode. Both are empty at first, then
// just the enum, then neither, and the third attempt commits them and closes them to further
// inserts.
TEST(TypeDefinitions, EmptyTypesFailTheWriteAndCanBeCompleted) {
  const std::string path = temp_path("empty");
  const int id = create_enhanced(path);
  int compound = 0, en = 0;
  ASSERT_EQ(tl_def_compound(id, 4, "c", &compound), TL_OK);
  ASSERT_EQ(tl_def_enum(id, TL_BYTE, "e", &en), TL_OK);
  EXPECT_EQ(tl_enddef(id), TL_ERR_INVALID_ARG);
  // TL_OK means that the failed tl_enddef had left define mode, because tl_redef answers
  // TL_ERR_IN_DEFINE when already in it.
  ASSERT_EQ(tl_redef(id), TL_OK);
  EXPECT_EQ(tl_insert_compound(id, compound, "x", 0, TL_INT), TL_OK);
  EXPECT_EQ(tl_enddef(id), TL_ERR_INVALID_ARG);  // the enum is still empty
  ASSERT_EQ(tl_redef(id), TL_OK);
  const signed char one = 1;
  EXPECT_EQ(tl_insert_enum(id, en, "one", &one), TL_OK);
  EXPECT_EQ(tl_enddef(id), TL_OK);
  // This field would overlap "x" and the member below would repeat the value 1, but once a type is
  // committed that is what gets reported, before any check of the field or member.
  EXPECT_EQ(tl_insert_compound(id, compound, "y", 0, TL_BYTE), TL_ERR_TYPE_DEFINED);
  EXPECT_EQ(tl_insert_enum(id, en, "two", &one), TL_ERR_TYPE_DEFINED);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Compares three kinds of dataset: one created with mode 0, which has no user types, an enhanced
// one under TL_CLASSIC_MODEL, and a full enhanced one that is later reopened for reading.
TEST(TypeDefinitions, ModelsModesAndDatasets) {
  const std::string path = temp_path("models");
  int classic = 0, strict = 0, full = 0, t = 0;
  ASSERT_EQ(tl_create(temp_path("classic").c_str(), 0, &classic), TL_OK);
  EXPECT_EQ(tl_def_compound(classic, 4, "c", &t), TL_ERR_NOT_TL4);
  // Atomic names are matched by case. "Double" is not one of them, so the search would go on to
  // user types, which this dataset refuses to have; "double" is found first and succeeds.
  EXPECT_EQ(tl_inq_typeid(classic, "Double", &t), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_inq_typeid(classic, "double", &t), TL_OK);
  EXPECT_EQ(t, TL_DOUBLE);
  // An id that belongs to no open dataset gives TL_ERR_BAD_ID, unlike the unknown group inside an
  // open file further down.
  EXPECT_EQ(tl_def_compound(0x7fff0000, 4, "c", &t), TL_ERR_BAD_ID);

  strict = create_enhanced(temp_path("strict"), TL_CLASSIC_MODEL);
  // The classic model lets the compound be defined but refuses to add fields or to describe it, so
  // t stays an empty compound.
  EXPECT_EQ(tl_def_compound(strict, 4, "c", &t), TL_OK);
  EXPECT_EQ(tl_insert_compound(strict, t, "x", 0, TL_INT), TL_ERR_STRICT_TL3);
  EXPECT_EQ(tl_inq_user_type(strict, t, nullptr, nullptr, nullptr, nullptr, nullptr),
            TL_ERR_STRICT_TL3);

  // A definition in data mode enters define mode by itself.
  full = create_enhanced(path);
  ASSERT_EQ(tl_enddef(full), TL_OK);
  EXPECT_EQ(tl_def_opaque(full, 8, "o", &t), TL_OK);
  // Being refused as already in define mode is the proof that the definition above switched modes.
  EXPECT_EQ(tl_redef(full), TL_ERR_IN_DEFINE);
  // full is the root group's id. Nine above it still leads to the open file but to no group in it,
  // hence the group error.
  EXPECT_EQ(tl_def_opaque(full + 9, 8, "p", &t), TL_ERR_BAD_GROUP_ID);
  EXPECT_EQ(tl_close(full), TL_OK);
  const int ro = reopen(path, 0);
  EXPECT_EQ(tl_def_opaque(ro, 8, "p", &t), TL_ERR_READ_ONLY);
  EXPECT_EQ(tl_close(ro), TL_OK);
  // Dropped instead of closed, because it holds a compound without fields and such a type fails
  // the write.
  EXPECT_EQ(tl_abort(strict), TL_OK);
  EXPECT_EQ(tl_close(classic), TL_OK);
}

// ---------------------------------------------------------------------------
// Inquiries
// ---------------------------------------------------------------------------

TEST(TypeInquiries, AtomicTypesNeedNoDataset) {
  char name[TL_MAX_NAME + 1];
  size_t size = 0;
  // No dataset has the id 12345. Atomic types are answered from their code alone, so the id is not
  // looked at. The size of a string is that of the pointer a caller holds, not of the text.
  EXPECT_EQ(tl_inq_type(12345, TL_STRING, name, &size), TL_OK);
  EXPECT_STREQ(name, "string");
  EXPECT_EQ(size, sizeof(char *));
  EXPECT_EQ(tl_inq_type(12345, TL_NOTYPE, name, &size), TL_OK);
  EXPECT_STREQ(name, "none");
  // 17 is the first id a user type gets, so from here on the dataset is needed and the bad id
  // matters.
  EXPECT_EQ(tl_inq_type(12345, 17, name, &size), TL_ERR_BAD_ID);
  int t = 0, equal = -1;
  EXPECT_EQ(tl_inq_typeid(12345, "uint64", &t), TL_OK);
  EXPECT_EQ(t, TL_UINT64);
  EXPECT_EQ(tl_inq_type_equal(1, TL_INT, 2, TL_INT, &equal), TL_OK);
  EXPECT_EQ(equal, 1);
  // An atomic type and a user type can never be equal, so the answer is 0 without opening dataset
  // 2. Codes of zero and below, as in the next two calls, are errors and not merely unequal.
  EXPECT_EQ(tl_inq_type_equal(1, TL_INT, 2, 17, &equal), TL_OK);
  EXPECT_EQ(equal, 0);
  EXPECT_EQ(tl_inq_type_equal(1, 0, 2, TL_INT, &equal), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_inq_type_equal(1, TL_INT, 2, -1, &equal), TL_ERR_INVALID_ARG);
}

// Runs one set of inquiries twice, before and after tl_enddef, so answers taken from definitions
// in memory and those for committed types have to agree.
TEST(TypeInquiries, EveryClassAnswers) {
  const int id = create_enhanced(temp_path("inquiries"));
  int inner = 0, outer = 0, vlen = 0, opaque = 0, en = 0;
  define_records(id, &inner, &outer);
  ASSERT_EQ(tl_def_vlen(id, "seq_t", TL_INT64, &vlen), TL_OK);
  ASSERT_EQ(tl_def_opaque(id, 5, "blob_t", &opaque), TL_OK);
  ASSERT_EQ(tl_def_enum(id, TL_SHORT, "colour_t", &en), TL_OK);
  const short red = -3, green = 7;
  ASSERT_EQ(tl_insert_enum(id, en, "red", &red), TL_OK);
  ASSERT_EQ(tl_insert_enum(id, en, "green", &green), TL_OK);

  for (int pass = 0; pass < 2; ++pass) {  // uncommitted, then committed
    // Declared inside the loop, so the second pass starts from cleared values and cannot succeed
    // on what the first one left behind.
    char name[TL_MAX_NAME + 1];
    size_t size = 0, count = 0, offset = 0;
    int base = 0, cls = 0, ftype = 0, ndims = 0, dims[2] = {0, 0}, fieldid = -1;
    EXPECT_EQ(tl_inq_compound(id, outer, name, &size, &count), TL_OK);
    EXPECT_STREQ(name, "record_t");
    EXPECT_EQ(size, sizeof(Record));
    EXPECT_EQ(count, 4u);
    // Fields are numbered from 0 in the order they were inserted, so 1 is "f".
    EXPECT_EQ(tl_inq_compound_field(id, outer, 1, name, &offset, &ftype, &ndims, dims), TL_OK);
    EXPECT_STREQ(name, "f");
    EXPECT_EQ(offset, offsetof(Record, f));
    EXPECT_EQ(ftype, TL_FLOAT);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 2);
    EXPECT_EQ(dims[1], 3);
    // A nested record reports the id of its own type as the field type, and 0 dimensions as it is
    // not an array.
    EXPECT_EQ(tl_inq_compound_fieldtype(id, outer, 2, &ftype), TL_OK);
    EXPECT_EQ(ftype, inner);
    EXPECT_EQ(tl_inq_compound_fieldndims(id, outer, 2, &ndims), TL_OK);
    EXPECT_EQ(ndims, 0);
    EXPECT_EQ(tl_inq_compound_fieldindex(id, outer, "tail", &fieldid), TL_OK);
    EXPECT_EQ(fieldid, 3);
    EXPECT_EQ(tl_inq_compound_fieldindex(id, outer, "nope", &fieldid), TL_ERR_BAD_FIELD);
    // Four fields make 3 the last index; 4 and -1 are the nearest misses on either side.
    EXPECT_EQ(tl_inq_compound_field(id, outer, 4, name, nullptr, nullptr, nullptr, nullptr),
              TL_ERR_BAD_FIELD);
    EXPECT_EQ(tl_inq_compound_field(id, outer, -1, name, nullptr, nullptr, nullptr, nullptr),
              TL_ERR_BAD_FIELD);
    // An opaque type has no fields, so asking for one gives a field error, not the type error that
    // the class-specific calls below give.
    EXPECT_EQ(tl_inq_compound_field(id, opaque, 0, name, nullptr, nullptr, nullptr, nullptr),
              TL_ERR_BAD_FIELD);

    EXPECT_EQ(tl_inq_vlen(id, vlen, name, &size, &base), TL_OK);
    EXPECT_STREQ(name, "seq_t");
    // The size is that of the descriptor in memory, a length and a pointer, and does not depend on
    // the base type.
    EXPECT_EQ(size, sizeof(tl_vlen_t));
    EXPECT_EQ(base, TL_INT64);
    EXPECT_EQ(tl_inq_type(id, vlen, nullptr, &size), TL_OK);
    EXPECT_EQ(size, sizeof(tl_vlen_t));
    EXPECT_EQ(tl_inq_opaque(id, opaque, name, &size), TL_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(tl_inq_enum(id, en, name, &base, &size, &count), TL_OK);
    EXPECT_EQ(base, TL_SHORT);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(count, 2u);
    short value = 0;
    EXPECT_EQ(tl_inq_enum_member(id, en, 1, name, &value), TL_OK);
    EXPECT_STREQ(name, "green");
    EXPECT_EQ(value, 7);
    // Members are numbered from 0 too, so with two of them 2 is one past the end.
    EXPECT_EQ(tl_inq_enum_member(id, en, 2, name, &value), TL_ERR_INVALID_ARG);
    // Looks up by value where tl_inq_enum_member looks up by index; a value no member has is an
    // error.
    EXPECT_EQ(tl_inq_enum_ident(id, en, -3, name), TL_OK);
    EXPECT_STREQ(name, "red");
    EXPECT_EQ(tl_inq_enum_ident(id, en, 4, name), TL_ERR_INVALID_ARG);
    EXPECT_EQ(tl_inq_user_type(id, en, name, &size, &base, &count, &cls), TL_OK);
    EXPECT_EQ(cls, TL_ENUM);

    // The class-specific calls refuse the other classes.
    EXPECT_EQ(tl_inq_compound(id, en, name, nullptr, nullptr), TL_ERR_BAD_TYPE);
    EXPECT_EQ(tl_inq_vlen(id, outer, name, nullptr, nullptr), TL_ERR_BAD_TYPE);
    EXPECT_EQ(tl_inq_opaque(id, vlen, name, nullptr), TL_ERR_BAD_TYPE);
    EXPECT_EQ(tl_inq_enum(id, opaque, name, nullptr, nullptr, nullptr), TL_ERR_BAD_TYPE);
    // This inquiry gives TL_ERR_BAD_TYPE both for an atomic type and for an unknown id, while the
    // insert calls answer TL_ERR_BAD_TYPE_ID for an unknown one.
    EXPECT_EQ(tl_inq_user_type(id, TL_INT, name, nullptr, nullptr, nullptr, nullptr),
              TL_ERR_BAD_TYPE);
    EXPECT_EQ(tl_inq_user_type(id, 99, name, nullptr, nullptr, nullptr, nullptr), TL_ERR_BAD_TYPE);
    // Commits the types between the passes; a second tl_enddef after the last pass would find the
    // file in data mode already.
    if (pass == 0) {
      ASSERT_EQ(tl_enddef(id), TL_OK);
    }
  }
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Enumeration values widen as their base type reads them.
TEST(TypeInquiries, EnumIdentsWidenByTheBase) {
  const int id = create_enhanced(temp_path("idents"));
  int ub = 0, sb = 0, u64 = 0;
  ASSERT_EQ(tl_def_enum(id, TL_UBYTE, "u", &ub), TL_OK);
  ASSERT_EQ(tl_def_enum(id, TL_BYTE, "s", &sb), TL_OK);
  ASSERT_EQ(tl_def_enum(id, TL_UINT64, "big", &u64), TL_OK);
  // 200 as an unsigned byte and -56 as a signed one are the same bits, 0xC8. Each must be found
  // under its own number and not under the other, so a lookup that compared raw bytes would fail
  // here.
  const unsigned char two_hundred = 200;
  const signed char minus = -56;
  const unsigned long long top = ~0ull;
  ASSERT_EQ(tl_insert_enum(id, ub, "a", &two_hundred), TL_OK);
  ASSERT_EQ(tl_insert_enum(id, sb, "b", &minus), TL_OK);
  ASSERT_EQ(tl_insert_enum(id, u64, "top", &top), TL_OK);
  char name[TL_MAX_NAME + 1];
  EXPECT_EQ(tl_inq_enum_ident(id, ub, 200, name), TL_OK);
  EXPECT_EQ(tl_inq_enum_ident(id, ub, -56, name), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_inq_enum_ident(id, sb, -56, name), TL_OK);
  EXPECT_EQ(tl_inq_enum_ident(id, sb, 200, name), TL_ERR_INVALID_ARG);
  // The lookup takes a signed value, so the largest unsigned 64-bit number, with all bits set, is
  // asked for as -1.
  EXPECT_EQ(tl_inq_enum_ident(id, u64, -1, name), TL_OK);
  EXPECT_STREQ(name, "top");
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A bare name is looked for in the group itself, then in its parents up to the root, and then
// through the whole tree. The types named "t" are placed so that each stage decides one lookup.
TEST(TypeInquiries, NamesResolveUpTheTreeThenDepthFirst) {
  const int id = create_enhanced(temp_path("lookup"));
  int a = 0, b = 0, c = 0, ta = 0, tb = 0, found = 0;
  ASSERT_EQ(tl_def_grp(id, "a", &a), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "b", &b), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "c", &c), TL_OK);
  ASSERT_EQ(tl_def_opaque(a, 2, "t", &ta), TL_OK);
  ASSERT_EQ(tl_def_opaque(b, 2, "t", &tb), TL_OK);
  EXPECT_EQ(tl_inq_typeid(b, "t", &found), TL_OK);
  EXPECT_EQ(found, tb);
  // Neither c nor the root has a "t" yet, so the search of the tree decides. Group a was defined
  // before b, so its type is met first.
  EXPECT_EQ(tl_inq_typeid(c, "t", &found), TL_OK);
  EXPECT_EQ(found, ta);
  // A relative path is refused outright. "/t" is accepted but means the root alone, so it fails
  // even though the bare "t" was just found elsewhere.
  EXPECT_EQ(tl_inq_typeid(c, "a/t", &found), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_inq_typeid(c, "/t", &found), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_inq_typeid(c, "missing", &found), TL_ERR_BAD_TYPE);
  int root_t = 0;
  ASSERT_EQ(tl_def_opaque(id, 2, "t", &root_t), TL_OK);
  // The same call as before now finds another type: a parent's type comes before anything found by
  // searching the tree.
  EXPECT_EQ(tl_inq_typeid(c, "t", &found), TL_OK);
  EXPECT_EQ(found, root_t);
  // Ids reach types in every group from any group of the file.
  char name[TL_MAX_NAME + 1];
  EXPECT_EQ(tl_inq_opaque(c, tb, name, nullptr), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Equality is decided in memory (committed or not) and looks at the layout.
TEST(TypeInquiries, EqualityComparesLayout) {
  // Two files, so that equality cannot rest on ids or on shared definitions.
  const int one = create_enhanced(temp_path("equal-a"));
  const int two = create_enhanced(temp_path("equal-b"));
  int a = 0, b = 0, swapped = 0, equal = -1;
  ASSERT_EQ(tl_def_compound(one, 8, "pair", &a), TL_OK);
  ASSERT_EQ(tl_insert_compound(one, a, "x", 0, TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(one, a, "y", 4, TL_INT), TL_OK);
  ASSERT_EQ(tl_def_compound(two, 8, "pair", &b), TL_OK);
  ASSERT_EQ(tl_insert_compound(two, b, "x", 0, TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(two, b, "y", 4, TL_INT), TL_OK);
  // The same size, field names and field types as "pair", but with the offsets exchanged: x is at
  // 4 and y at 0.
  ASSERT_EQ(tl_def_compound(two, 8, "swapped", &swapped), TL_OK);
  ASSERT_EQ(tl_insert_compound(two, swapped, "x", 4, TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(two, swapped, "y", 0, TL_INT), TL_OK);
  EXPECT_EQ(tl_inq_type_equal(one, a, two, b, &equal), TL_OK);
  EXPECT_EQ(equal, 1);
  EXPECT_EQ(tl_inq_type_equal(one, a, two, swapped, &equal), TL_OK);
  EXPECT_EQ(equal, 0);
  ASSERT_EQ(tl_enddef(one), TL_OK);  // committed against uncommitted
  EXPECT_EQ(tl_inq_type_equal(one, a, two, b, &equal), TL_OK);
  EXPECT_EQ(equal, 1);
  EXPECT_EQ(tl_inq_type_equal(one, a, two, 99, &equal), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_close(one), TL_OK);
  EXPECT_EQ(tl_close(two), TL_OK);
}

// ---------------------------------------------------------------------------
// Memory calls
// ---------------------------------------------------------------------------

TEST(TypeMemory, VlenElementsAndReleases) {
  const int id = create_enhanced(temp_path("elements"));
  int vlen = 0, strings = 0;
  ASSERT_EQ(tl_def_vlen(id, "v", TL_SHORT, &vlen), TL_OK);
  ASSERT_EQ(tl_def_vlen(id, "s", TL_STRING, &strings), TL_OK);
  short data[3] = {1, 2, 3}, out[3] = {0, 0, 0};
  tl_vlen_t element{};
  // Stores the length and the caller's pointer without copying, as the next check shows. data must
  // therefore outlive element, and element must not go to tl_free_vlen, which would free an array
  // on the stack.
  EXPECT_EQ(tl_put_vlen_element(id, vlen, &element, 3, data), TL_OK);
  EXPECT_EQ(element.p, data);
  size_t len = 0;
  // Copies the elements into out, which the caller must have made large enough: three shorts here.
  EXPECT_EQ(tl_get_vlen_element(id, vlen, &element, &len, out), TL_OK);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(tl_get_vlen_element(id, TL_INT, &element, &len, out), TL_ERR_BAD_TYPE);
  // Strings inside come out as copies of their own.
  const char *words[2] = {"alpha", "beta"};
  char *copies[2] = {nullptr, nullptr};
  tl_vlen_t text{2, words};
  EXPECT_EQ(tl_get_vlen_element(id, strings, &text, &len, copies), TL_OK);
  EXPECT_STREQ(copies[1], "beta");
  EXPECT_NE(copies[1], words[1]);
  // Releases the strings and sets their pointers to null; the array that holds them remains the
  // caller's.
  EXPECT_EQ(tl_free_string(2, copies), TL_OK);
  EXPECT_EQ(copies[0], nullptr);

  // The block comes from malloc because the library releases it. The second entry is an empty
  // sequence with nothing to free and has to be accepted as well.
  tl_vlen_t owned[2] = {{2, std::malloc(4)}, {0, nullptr}};
  EXPECT_EQ(tl_free_vlens(2, owned), TL_OK);
  EXPECT_EQ(owned[0].p, nullptr);
  // The length stays at 2 after the release, so p and not len tells whether a sequence still has
  // data.
  EXPECT_EQ(owned[0].len, 2u);
  EXPECT_EQ(tl_free_vlen(&owned[0]), TL_OK);  // harmless again
  EXPECT_EQ(tl_free_vlen(nullptr), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Variables and attributes of every class, written, reopened and read
// ---------------------------------------------------------------------------

TEST(TypeRoundTrip, EveryClassSurvivesReopen) {
  const std::string path = temp_path("round-trip");
  int id = create_enhanced(path);
  int grp = 0, inner = 0, outer = 0, vlen = 0, opaque = 0, en = 0, strings = 0, dim = 0;
  define_records(id, &inner, &outer);
  ASSERT_EQ(tl_def_grp(id, "sub", &grp), TL_OK);
  ASSERT_EQ(tl_def_vlen(grp, "seq_t", TL_INT, &vlen), TL_OK);  // in a child group
  ASSERT_EQ(tl_def_vlen(id, "words_t", TL_STRING, &strings), TL_OK);
  ASSERT_EQ(tl_def_opaque(id, 3, "blob_t", &opaque), TL_OK);
  ASSERT_EQ(tl_def_enum(id, TL_UINT, "state_t", &en), TL_OK);
  // 4000000000 does not fit a signed 32-bit int, so a value read back through the wrong signedness
  // would not match.
  const unsigned on = 1, off = 4000000000u;
  ASSERT_EQ(tl_insert_enum(id, en, "on", &on), TL_OK);
  ASSERT_EQ(tl_insert_enum(id, en, "off", &off), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "n", 3, &dim), TL_OK);
  int v_rec = 0, v_seq = 0, v_blob = 0, v_state = 0;
  ASSERT_EQ(tl_def_var(id, "records", outer, 1, &dim, &v_rec), TL_OK);
  ASSERT_EQ(tl_def_var(id, "seqs", vlen, 1, &dim, &v_seq), TL_OK);  // a type of another group
  ASSERT_EQ(tl_def_var(id, "blobs", opaque, 1, &dim, &v_blob), TL_OK);
  ASSERT_EQ(tl_def_var(id, "states", en, 1, &dim, &v_state), TL_OK);

  const Record records[3] = {make_record(1), make_record(2), make_record(3)};
  int s0[1] = {7}, s2[4] = {1, -2, 3, -4};
  // The middle sequence is empty with a null pointer, so that case is written between two with
  // data.
  tl_vlen_t seqs[3] = {{1, s0}, {0, nullptr}, {4, s2}};
  const char *w0[2] = {"x", "yz"};
  tl_vlen_t words[1] = {{2, w0}};
  const unsigned char blobs[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const unsigned states[3] = {off, on, off};
  // Two of the three records go into the attribute, which is why the check after reopening looks
  // at index 1 and no further.
  ASSERT_EQ(tl_put_att(id, TL_GLOBAL, "record", outer, 2, records), TL_OK);
  ASSERT_EQ(tl_put_att(id, v_seq, "seqs", vlen, 3, seqs), TL_OK);
  ASSERT_EQ(tl_put_att(id, TL_GLOBAL, "words", strings, 1, words), TL_OK);
  ASSERT_EQ(tl_put_att(id, v_blob, "blob", opaque, 1, blobs), TL_OK);
  ASSERT_EQ(tl_put_att(grp, TL_GLOBAL, "state", en, 3, states), TL_OK);
  // Attributes were written in define mode; the data of the variables follows once it has ended.
  ASSERT_EQ(tl_enddef(id), TL_OK);
  ASSERT_EQ(tl_put_var(id, v_rec, records), TL_OK);
  ASSERT_EQ(tl_put_var(id, v_seq, seqs), TL_OK);
  ASSERT_EQ(tl_put_var(id, v_blob, blobs), TL_OK);
  ASSERT_EQ(tl_put_var(id, v_state, states), TL_OK);
  // The cast merely satisfies the parameter type. Values of an enum variable are not converted to
  // or from int, not even with a base type of the same width.
  EXPECT_EQ(tl_put_var_int(id, v_state, reinterpret_cast<const int *>(states)), TL_ERR_BAD_TYPE);
  ASSERT_EQ(tl_close(id), TL_OK);

  id = reopen(path);
  int found = 0;
  ASSERT_EQ(tl_inq_grp_tlid(id, "sub", &grp), TL_OK);
  // Types come back with their ids, names and layouts.
  for (const char *name : {"record_t", "inner_t", "words_t", "blob_t", "state_t"})
    EXPECT_EQ(tl_inq_typeid(id, name, &found), TL_OK) << name;
  // Ids are looked up again by name, so nothing below relies on numbers from before the close.
  ASSERT_EQ(tl_inq_typeid(id, "record_t", &outer), TL_OK);
  ASSERT_EQ(tl_inq_typeid(grp, "seq_t", &vlen), TL_OK);
  ASSERT_EQ(tl_inq_typeid(id, "state_t", &en), TL_OK);
  size_t size = 0, count = 0;
  int base = 0, cls = 0;
  EXPECT_EQ(tl_inq_user_type(id, outer, nullptr, &size, nullptr, &count, &cls), TL_OK);
  EXPECT_EQ(size, sizeof(Record));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(cls, TL_COMPOUND);
  int dims[2] = {0, 0}, ndims = 0, ftype = 0;
  size_t offset = 0;
  EXPECT_EQ(tl_inq_compound_field(id, outer, 1, nullptr, &offset, &ftype, &ndims, dims), TL_OK);
  EXPECT_EQ(offset, offsetof(Record, f));
  EXPECT_EQ(ndims, 2);
  EXPECT_EQ(dims[1], 3);
  EXPECT_EQ(tl_inq_compound_fieldtype(id, outer, 2, &ftype), TL_OK);
  ASSERT_EQ(tl_inq_typeid(id, "inner_t", &found), TL_OK);
  EXPECT_EQ(ftype, found);
  EXPECT_EQ(tl_inq_vlen(grp, vlen, nullptr, nullptr, &base), TL_OK);
  EXPECT_EQ(base, TL_INT);
  EXPECT_EQ(tl_inq_enum(id, en, nullptr, &base, &size, &count), TL_OK);
  EXPECT_EQ(base, TL_UINT);
  EXPECT_EQ(count, 2u);
  char ident[TL_MAX_NAME + 1];
  // The value is passed as long long because it is beyond the range of a 32-bit int.
  EXPECT_EQ(tl_inq_enum_ident(id, en, 4000000000ll, ident), TL_OK);
  EXPECT_STREQ(ident, "off");

  Record back[3];
  std::memset(back, 0, sizeof back);
  ASSERT_EQ(tl_inq_varid(id, "records", &v_rec), TL_OK);
  ASSERT_EQ(tl_get_var(id, v_rec, back), TL_OK);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_record(back[k], records[k])) << k;
  // Cleared so that the attribute check cannot pass on records left from reading the variable.
  std::memset(back, 0, sizeof back);
  ASSERT_EQ(tl_get_att(id, TL_GLOBAL, "record", back), TL_OK);
  EXPECT_TRUE(same_record(back[1], records[1]));

  tl_vlen_t seq_back[3];
  ASSERT_EQ(tl_inq_varid(id, "seqs", &v_seq), TL_OK);
  ASSERT_EQ(tl_get_var(id, v_seq, seq_back), TL_OK);
  EXPECT_EQ(seq_back[0].len, 1u);
  EXPECT_EQ(seq_back[1].len, 0u);
  // Fatal on purpose: the next line reads element 3, which exists only if the length is right.
  ASSERT_EQ(seq_back[2].len, 4u);
  EXPECT_EQ(static_cast<int *>(seq_back[2].p)[3], -4);
  // The read allocated these sequences. They have to be released before the next read puts new
  // pointers into the same array, or the first blocks would leak.
  EXPECT_EQ(tl_free_vlens(3, seq_back), TL_OK);
  ASSERT_EQ(tl_get_att(id, v_seq, "seqs", seq_back), TL_OK);
  EXPECT_EQ(static_cast<int *>(seq_back[2].p)[1], -2);
  EXPECT_EQ(tl_free_vlens(3, seq_back), TL_OK);

  tl_vlen_t words_back[1];
  ASSERT_EQ(tl_get_att(id, TL_GLOBAL, "words", words_back), TL_OK);
  ASSERT_EQ(words_back[0].len, 2u);
  char **texts = static_cast<char **>(words_back[0].p);
  EXPECT_STREQ(texts[1], "yz");
  // The strings go first, then the block of pointers that holds them. In the other order the
  // pointers would be read from freed memory.
  EXPECT_EQ(tl_free_string(2, texts), TL_OK);
  EXPECT_EQ(tl_free_vlen(&words_back[0]), TL_OK);

  unsigned char blob_back[9] = {0};
  ASSERT_EQ(tl_inq_varid(id, "blobs", &v_blob), TL_OK);
  ASSERT_EQ(tl_get_var(id, v_blob, blob_back), TL_OK);
  EXPECT_EQ(std::memcmp(blob_back, blobs, 9), 0);
  // Cleared for the same reason as the records above. The attribute holds one element of 3 bytes,
  // so just those are compared.
  std::memset(blob_back, 0, 9);
  ASSERT_EQ(tl_get_att(id, v_blob, "blob", blob_back), TL_OK);
  EXPECT_EQ(std::memcmp(blob_back, blobs, 3), 0);

  unsigned state_back[3] = {0, 0, 0};
  ASSERT_EQ(tl_inq_varid(id, "states", &v_state), TL_OK);
  ASSERT_EQ(tl_get_var(id, v_state, state_back), TL_OK);
  EXPECT_EQ(state_back[0], off);
  EXPECT_EQ(state_back[1], on);
  int att_type = 0;
  ASSERT_EQ(tl_inq_atttype(grp, TL_GLOBAL, "state", &att_type), TL_OK);
  // The attribute belongs to the child group while its type is defined in the root, and it must
  // still lead back to the same id.
  EXPECT_EQ(att_type, en);
  ASSERT_EQ(tl_get_att(grp, TL_GLOBAL, "state", state_back), TL_OK);
  EXPECT_EQ(state_back[2], off);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Values that hold strings and sequences inside records, along an
// unlimited dimension: positions never written read as empty values, and
// everything read is the caller's to free (the sanitizer build checks).
// Equal types of other names: what uses one of them names that one again
// after reopen, not the first equal type found.
TEST(TypeRoundTrip, UsersOfEqualTypesKeepTheirOwn) {
  const std::string path = temp_path("equal_types");
  int id = 0, g = 0, h = 0, first = 0, second = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "g", &g), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "h", &h), TL_OK);
  ASSERT_EQ(tl_def_compound(id, 4, "first", &first), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, first, "u", 0, TL_UINT), TL_OK);
  // "first" and "second" have the same size and the same field, and differ in name and group. Both
  // users sit in a third group, h, so neither type is near enough to be chosen by its place.
  ASSERT_EQ(tl_def_compound(g, 4, "second", &second), TL_OK);
  ASSERT_EQ(tl_insert_compound(g, second, "u", 0, TL_UINT), TL_OK);
  const unsigned values[2] = {1, 2};
  ASSERT_EQ(tl_put_att(h, TL_GLOBAL, "a", second, 2, values), TL_OK);
  // A variable without dimensions. It is never written, since only its type matters here.
  ASSERT_EQ(tl_def_var(h, "v", second, 0, nullptr, &v), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_inq_grp_tlid(id, "h", &h), TL_OK);
  int att_type = 0, var_type = 0;
  ASSERT_EQ(tl_inq_atttype(h, TL_GLOBAL, "a", &att_type), TL_OK);
  // Variable ids are numbered within a group, so 0 is the first and only variable of h.
  ASSERT_EQ(tl_inq_vartype(h, 0, &var_type), TL_OK);
  char name[TL_MAX_NAME + 1] = {0};
  ASSERT_EQ(tl_inq_compound_name(h, att_type, name), TL_OK);
  EXPECT_STREQ(name, "second");
  EXPECT_EQ(var_type, att_type);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Covers strings inside records and records with strings inside sequences. Releasing what was read
// takes several steps, from the inside out, since the release calls do not look into records.
TEST(TypeRoundTrip, NestedValuesAlongRecords) {
  const std::string path = temp_path("nested");
  int id = create_enhanced(path);
  struct Named {
    int code;
    char *name;
  };
  int named = 0, seq = 0, dim = 0, v_named = 0, v_seq = 0;
  ASSERT_EQ(tl_def_compound(id, sizeof(Named), "named_t", &named), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, named, "code", offsetof(Named, code), TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, named, "name", offsetof(Named, name), TL_STRING), TL_OK);
  ASSERT_EQ(tl_def_vlen(id, "names_t", named, &seq), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &dim), TL_OK);
  ASSERT_EQ(tl_def_var(id, "named", named, 1, &dim, &v_named), TL_OK);
  ASSERT_EQ(tl_def_var(id, "seq", seq, 1, &dim, &v_seq), TL_OK);
  char first[] = "first", second[] = "second";
  Named pair[2] = {{1, first}, {2, second}};
  const tl_vlen_t one{2, pair};
  ASSERT_EQ(tl_put_att(id, v_seq, "sample", seq, 1, &one), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // Writes index 2 alone along the unlimited dimension. This makes its length 3 and leaves
  // positions 0 and 1 unwritten, which are the empty values read below.
  const size_t start = 2, count = 1;
  ASSERT_EQ(tl_put_vara(id, v_named, &start, &count, &pair[1]), TL_OK);
  ASSERT_EQ(tl_put_vara(id, v_seq, &start, &count, &one), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);

  id = reopen(path);
  int ntypes = 0;
  ASSERT_EQ(tl_inq_typeids(id, &ntypes, nullptr), TL_OK);
  EXPECT_EQ(ntypes, 2);
  const size_t all_start = 0, all = 3;
  Named names[3];
  ASSERT_EQ(tl_get_vara(id, v_named, &all_start, &all, names), TL_OK);
  EXPECT_EQ(names[2].code, 2);
  EXPECT_STREQ(names[2].name, "second");
  EXPECT_EQ(names[0].code, 0);
  // Runs over all three records, unwritten ones included, because the read filled every name
  // pointer.
  for (Named &n : names) tl_free_string(1, &n.name);
  tl_vlen_t seqs[3];
  ASSERT_EQ(tl_get_vara(id, v_seq, &all_start, &all, seqs), TL_OK);
  EXPECT_EQ(seqs[0].len, 0u);
  ASSERT_EQ(seqs[2].len, 2u);
  EXPECT_STREQ(static_cast<Named *>(seqs[2].p)[0].name, "first");
  // Frees the strings in each record while the sequence blocks still exist; tl_free_vlens then
  // frees the blocks. The unwritten positions have length 0, so the inner loop skips them.
  for (tl_vlen_t &v : seqs)
    for (size_t i = 0; i < v.len; ++i) tl_free_string(1, &static_cast<Named *>(v.p)[i].name);
  EXPECT_EQ(tl_free_vlens(3, seqs), TL_OK);
  tl_vlen_t sample;
  ASSERT_EQ(tl_get_att(id, v_seq, "sample", &sample), TL_OK);
  ASSERT_EQ(sample.len, 2u);
  EXPECT_STREQ(static_cast<Named *>(sample.p)[1].name, "second");
  // The attribute's sequence was allocated by its own read and needs the same two steps: the names
  // first, then the block.
  for (size_t i = 0; i < sample.len; ++i)
    tl_free_string(1, &static_cast<Named *>(sample.p)[i].name);
  EXPECT_EQ(tl_free_vlen(&sample), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

}  // namespace
