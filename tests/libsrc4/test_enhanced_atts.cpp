// Attributes on both kinds of dataset through the public calls: the typed
// families, text and strings, user-defined types, empty attributes,
// numbering, renames and deletions, copies between datasets, the fill
// value attribute and the define-mode rules of each model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/api/memtypes.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::temp_path;

// The dataset flavours under test. The first two differ in file format, while enhanced_classic is
// the enhanced format created with TL_CLASSIC_MODEL, so the tests hold it to classic rules on
// types and growth.
enum class Kind { classic, enhanced, enhanced_classic };

// Returns the id of a new dataset, which starts in define mode, so callers define variables and
// attributes without calling tl_redef first. The check is an EXPECT because an ASSERT can only be
// used in a function returning void.
int create(Kind kind, const std::string &path) {
  const int mode = kind == Kind::classic    ? 0
                   : kind == Kind::enhanced ? TL_ENHANCED
                                            : TL_ENHANCED | TL_CLASSIC_MODEL;
  int id = -1;
  EXPECT_EQ(tl_create(path.c_str(), mode, &id), TL_OK);
  return id;
}

// The default mode of 0 opens the file read-only, which several tests rely on to see
// TL_ERR_READ_ONLY. Pass TL_WRITE to change the file; it then opens in data mode.
int reopen(const std::string &path, int mode = 0) {
  int id = -1;
  EXPECT_EQ(tl_open(path.c_str(), mode, &id), TL_OK);
  return id;
}

// ---------------------------------------------------------------------------
// The typed families on every kind of dataset
// ---------------------------------------------------------------------------

// One member of the typed family: writes the values {1, 2, 100} as its
// memory type into a file type, reads them back as its memory type.
struct Family {
  // Builds the attribute names own_<suffix> and wide_<suffix> and labels failed checks, so it has
  // to be unique among the members.
  const char *suffix;
  int natural_type;     // the file type of the memory type itself
  bool classic_memory;  // the classic engine has routines for it
  // Arguments are dataset id, variable id, attribute name, file type and length. The length may
  // not exceed 3, the size of the array behind it.
  std::function<int(int, int, const char *, int, size_t)> put;
  // Hands the values back as doubles so that one comparison serves all memory types. The attribute
  // may hold at most three values, since the typed read is given no length.
  std::function<int(int, int, const char *, std::vector<double> *)> get;
};

// Erases the memory type T, so that calls with different value types fit in one vector. The
// lambdas capture the function pointers by value because they outlive this call.
template <class T>
Family family(const char *suffix, int natural, bool classic,
              int (*put)(int, int, const char *, int, size_t, const T *),
              int (*get)(int, int, const char *, T *)) {
  return {suffix, natural, classic,
          [put](int id, int varid, const char *name, int xtype, size_t len) {
            // 1, 2 and 100 fit even a signed char, whose maximum is 127, and are exact in float
            // and double, so no conversion in the round trip may report a range error.
            const T values[3] = {T(1), T(2), T(100)};
            return put(id, varid, name, xtype, len, values);
          },
          [get](int id, int varid, const char *name, std::vector<double> *out) {
            // Starting from zeros means a failed read gives {0, 0, 0}, which cannot pass for the
            // expected {1, 2, 100}.
            T values[3] = {T(0), T(0), T(0)};
            const int status = get(id, varid, name, values);
            out->assign({double(values[0]), double(values[1]), double(values[2])});
            return status;
          }};
}

// One member per numeric memory type of the typed calls' table.
std::vector<Family> families() {
  // The table macro calls TL_TEST_FAMILY once per row. The memory type T comes from stripping the
  // pointer off GET_PTR, and the suffix is pasted onto tl_put_att_ and tl_get_att_ to name the
  // functions. A new row in the table is thus tested without a change here.
  std::vector<Family> members;
#define TL_TEST_FAMILY(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype)      \
  members.push_back(family<std::remove_pointer_t<GET_PTR>>(                          \
      #suffix, code, telvar::is_classic_memory_type<std::remove_pointer_t<GET_PTR>>, \
      tl_put_att_##suffix, tl_get_att_##suffix));
  TL_NUMERIC_MEMORY_TYPES(TL_TEST_FAMILY)
#undef TL_TEST_FAMILY
  return members;
}

// Carries only the Kind parameter. The tests create, reopen and close their own datasets, as there
// is no shared setup or teardown.
class EveryKind : public ::testing::TestWithParam<Kind> {};

// Each member writes into its own type and into double, on a variable and
// globally; everything reads back after reopen.
TEST_P(EveryKind, TypedFamiliesRoundTrip) {
  const Kind kind = GetParam();
  const std::string path = temp_path("families");
  int id = create(kind, path), varid = 0;
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 0, nullptr, &varid), TL_OK);
  // True for the classic format and for the classic model on the enhanced format, the two kinds
  // that refuse file types beyond TL_DOUBLE.
  const bool strict = kind != Kind::enhanced;
  for (const Family &f : families()) {
    // The classic engine has no unsigned memory types beyond bytes; the
    // classic model has no file types beyond double.
    const bool refused = (kind == Kind::classic && !f.classic_memory);
    // Depends on the type codes being ordered, with the classic types up to TL_DOUBLE. A strict
    // kind cannot store a later type, so that member writes into TL_BYTE instead, where 100 still
    // fits.
    const int own_type = strict && f.natural_type > TL_DOUBLE ? TL_BYTE : f.natural_type;
    const std::string own = std::string("own_") + f.suffix, wide = std::string("wide_") + f.suffix;
    // A refused write must leave no attribute to read back, so the loop after reopening skips the
    // same members.
    EXPECT_EQ(f.put(id, varid, own.c_str(), own_type, 3), refused ? TL_ERR_BAD_TYPE : TL_OK)
        << f.suffix;
    EXPECT_EQ(f.put(id, TL_GLOBAL, wide.c_str(), TL_DOUBLE, 3), refused ? TL_ERR_BAD_TYPE : TL_OK)
        << f.suffix;
    // Only failure is required here, not a particular code, because a member may be refused for
    // its memory type as well as for TL_UINT64.
    if (strict) {
      EXPECT_NE(f.put(id, TL_GLOBAL, "never", TL_UINT64, 1), TL_OK) << f.suffix;
    }
    // TL_NOTYPE is no file type, so this gives the same error for every member and kind, including
    // members whose memory type is accepted.
    EXPECT_EQ(f.put(id, TL_GLOBAL, "never", TL_NOTYPE, 1), TL_ERR_BAD_TYPE) << f.suffix;
  }
  ASSERT_EQ(tl_close(id), TL_OK);

  id = reopen(path);
  for (const Family &f : families()) {
    // The same condition as refused in the writing loop; these attributes were never stored.
    if (kind == Kind::classic && !f.classic_memory) continue;
    const std::string own = std::string("own_") + f.suffix, wide = std::string("wide_") + f.suffix;
    std::vector<double> values;
    EXPECT_EQ(f.get(id, varid, own.c_str(), &values), TL_OK) << f.suffix;
    EXPECT_EQ(values, (std::vector<double>{1, 2, 100})) << f.suffix;
    EXPECT_EQ(f.get(id, TL_GLOBAL, wide.c_str(), &values), TL_OK) << f.suffix;
    EXPECT_EQ(values, (std::vector<double>{1, 2, 100})) << f.suffix;
    int xtype = 0;
    size_t len = 0;
    // The file type is the one asked for in the write, not the memory type of the call, so it is
    // TL_DOUBLE for each suffix.
    EXPECT_EQ(tl_inq_att(id, TL_GLOBAL, wide.c_str(), &xtype, &len), TL_OK);
    EXPECT_EQ(xtype, TL_DOUBLE);
    EXPECT_EQ(len, 3u);
  }
  // The file was reopened with mode 0, so define mode is refused.
  ASSERT_EQ(tl_redef(id), TL_ERR_READ_ONLY);
  EXPECT_EQ(tl_close(id), TL_OK);
  // Out-of-range values are stored converted and reported, as are reads
  // that do not fit.
  id = reopen(path, TL_WRITE);
  // New attributes follow, and the classic kinds accept those only in define mode.
  ASSERT_EQ(tl_redef(id), TL_OK);
  // 300 does not fit a signed byte and wraps to 300 - 256 = 44, while -1 fits. One bad value is
  // enough for TL_ERR_RANGE, yet the attribute is written and can be read afterwards.
  const int big[2] = {300, -1};
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "range", TL_BYTE, 2, big), TL_ERR_RANGE);
  signed char bytes[2] = {0, 0};
  EXPECT_EQ(tl_get_att_schar(id, TL_GLOBAL, "range", bytes), TL_OK);
  EXPECT_EQ(bytes[0], 44);
  // Far above the largest 64-bit integer, about 9.2e18, so it is fine as a double but cannot be
  // read as a long.
  const double huge = 1e20;
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "huge", TL_DOUBLE, 1, &huge), TL_OK);
  long as_long = 0;
  EXPECT_EQ(tl_get_att_long(id, TL_GLOBAL, "huge", &as_long), TL_ERR_RANGE);
  // long is 64 bits: whole values pass through a double attribute.
  const long wide_long = 3000000000L;
  ASSERT_EQ(tl_put_att_long(id, TL_GLOBAL, "l", TL_DOUBLE, 1, &wide_long), TL_OK);
  EXPECT_EQ(tl_get_att_long(id, TL_GLOBAL, "l", &as_long), TL_OK);
  EXPECT_EQ(as_long, 3000000000L);
  EXPECT_EQ(tl_put_att_long(id, TL_GLOBAL, "l32", TL_INT, 1, &wide_long), TL_ERR_RANGE);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Text, empty attributes and the mixing rules behave alike everywhere.
TEST_P(EveryKind, TextEmptyAndMixing) {
  const std::string path = temp_path("text");
  int id = create(GetParam(), path);
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "title", 5, "hello"), TL_OK);
  // A null value pointer is accepted when the length is 0, for text and for numbers.
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "blank", 0, nullptr), TL_OK);
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "none", TL_DOUBLE, 0, nullptr), TL_OK);
  const signed char b = 5;
  ASSERT_EQ(tl_put_att_schar(id, TL_GLOBAL, "b", TL_BYTE, 1, &b), TL_OK);
  const int one = 1;
  // Numbers are never converted to characters, even when the value would fit; the reads below
  // check the same rule in the other direction.
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "x", TL_CHAR, 1, &one), TL_ERR_CHAR);
  ASSERT_EQ(tl_close(id), TL_OK);

  id = reopen(path);
  // The stored text is five characters without a terminator, so the zeroed buffer supplies the one
  // EXPECT_STREQ needs.
  char text[8] = {0};
  EXPECT_EQ(tl_get_att_text(id, TL_GLOBAL, "title", text), TL_OK);
  EXPECT_STREQ(text, "hello");
  // The start values are markers: len must change from 9 to 0, while value must still be 42 after
  // reading an empty attribute, which succeeds without writing anything.
  int xtype = 0, value = 42;
  size_t len = 9;
  EXPECT_EQ(tl_inq_att(id, TL_GLOBAL, "blank", &xtype, &len), TL_OK);
  EXPECT_EQ(xtype, TL_CHAR);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(tl_inq_att(id, TL_GLOBAL, "none", &xtype, &len), TL_OK);
  EXPECT_EQ(xtype, TL_DOUBLE);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "none", &value), TL_OK);
  EXPECT_EQ(value, 42);
  // Bytes are numbers, not text, so a TL_BYTE attribute cannot be read through the text call.
  EXPECT_EQ(tl_get_att_text(id, TL_GLOBAL, "b", text), TL_ERR_CHAR);
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "title", &value), TL_ERR_CHAR);
  EXPECT_EQ(tl_inq_att(id, TL_GLOBAL, "b", &xtype, &len), TL_OK);
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "missing", &value), TL_ERR_NO_ATT);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Runs both tests above once per kind, so an expectation in them has to hold for all three or
// depend on GetParam().
INSTANTIATE_TEST_SUITE_P(Attributes, EveryKind,
                         ::testing::Values(Kind::classic, Kind::enhanced, Kind::enhanced_classic));

// ---------------------------------------------------------------------------
// Enhanced attributes
// ---------------------------------------------------------------------------

class EnhancedAtts : public ::testing::Test {
 protected:
  // Leaves a full-model enhanced dataset in define mode for the test body.
  void SetUp() override {
    path = temp_path("enhanced-atts");
    id = create(Kind::enhanced, path);
  }
  // Also runs after a failed ASSERT, so a test may simply leave its dataset open. A test that
  // closes or aborts id itself has to give it a new value first, or this would abort a dead id.
  void TearDown() override {
    if (id >= 0) tl_abort(id);
  }
  // Saves the dataset and opens it again in data mode, which makes later checks see what the file
  // holds rather than what memory holds. Ids of groups and types must be looked up again
  // afterwards. A failed ASSERT in here leaves only this helper, not the calling test.
  void close_and_reopen(int mode = TL_WRITE) {
    ASSERT_EQ(tl_close(id), TL_OK);
    id = reopen(path, mode);
  }
  std::string path;
  // Negative means no dataset is open, and TearDown then has nothing to abort.
  int id = -1;
};

TEST_F(EnhancedAtts, StringsAndOwnership) {
  // The empty string in the middle has to come back as "" and not as a null pointer; EXPECT_STREQ
  // tells the two apart.
  const char *words[3] = {"alpha", "", "gamma delta"};
  ASSERT_EQ(tl_put_att_string(id, TL_GLOBAL, "words", 3, words), TL_OK);
  // Null values are refused once the count is above 0.
  EXPECT_EQ(tl_put_att_string(id, TL_GLOBAL, "w", 1, nullptr), TL_ERR_INVALID_ARG);
  close_and_reopen();
  // The read fills in pointers to strings allocated by the library. They belong to the caller, who
  // returns them with tl_free_string and the same count.
  char *back[3] = {nullptr, nullptr, nullptr};
  ASSERT_EQ(tl_get_att_string(id, TL_GLOBAL, "words", back), TL_OK);
  EXPECT_STREQ(back[0], "alpha");
  EXPECT_STREQ(back[1], "");
  EXPECT_STREQ(back[2], "gamma delta");
  EXPECT_EQ(tl_free_string(3, back), TL_OK);
  int value = 0;
  // Strings are not parsed as numbers, so the numeric call refuses the type.
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "words", &value), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_att_text(id, TL_GLOBAL, "words", 2, "ab"), TL_OK);  // replaced by text
  char text[3] = {0};
  EXPECT_EQ(tl_get_att_text(id, TL_GLOBAL, "words", text), TL_OK);
  EXPECT_STREQ(text, "ab");
}

// A typed write never reads the caller's values as a user-defined type.
TEST_F(EnhancedAtts, TypedCallsRefuseUserTypes) {
  int opaque = 0;
  // The opaque type is 64 bytes while an int is 4 bytes: accepting the typed write below would
  // mean reading 60 bytes past small.
  ASSERT_EQ(tl_def_opaque(id, 64, "big_t", &opaque), TL_OK);
  const int small = 1;
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "o", opaque, 1, &small), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_att_text(id, TL_GLOBAL, "o", 1, "x"), TL_OK);
  // An id that names no type gives TL_ERR_BAD_TYPE_ID, unlike the known but unsuitable type above,
  // which gives TL_ERR_BAD_TYPE.
  EXPECT_EQ(tl_put_att(id, TL_GLOBAL, "u", 99, 1, &small), TL_ERR_BAD_TYPE_ID);
  unsigned char blob[64] = {7};
  // The untyped call takes values already laid out as the type says, so a user-defined type is
  // allowed here.
  ASSERT_EQ(tl_put_att(id, TL_GLOBAL, "blob", opaque, 1, blob), TL_OK);
  int out = 0;
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "blob", &out), TL_ERR_BAD_TYPE);
}

TEST_F(EnhancedAtts, NumberingRenameAndDelete) {
  int varid = 0;
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 0, nullptr, &varid), TL_OK);
  const int v = 1;
  for (const char *name : {"a", "b", "c"})
    ASSERT_EQ(tl_put_att_int(id, varid, name, TL_INT, 1, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  ASSERT_EQ(tl_del_att(id, varid, "b"), TL_OK);  // enters define mode
  EXPECT_EQ(tl_redef(id), TL_ERR_IN_DEFINE);
  int number = -1;
  char name[TL_MAX_NAME + 1];
  // Numbers stay dense: with "b" gone, "c" moves from 2 to 1 and number 2 no longer exists.
  EXPECT_EQ(tl_inq_attid(id, varid, "c", &number), TL_OK);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(tl_inq_attname(id, varid, 2, name), TL_ERR_NO_ATT);
  // Renaming an attribute to its own current name counts as a clash too.
  EXPECT_EQ(tl_rename_att(id, varid, "c", "c"), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_rename_att(id, varid, "c", "a"), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_rename_att(id, varid, "zz", "y"), TL_ERR_NO_ATT);
  EXPECT_EQ(tl_rename_att(id, 7, "a", "y"), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_del_att(id, varid, "b"), TL_ERR_NO_ATT);
  ASSERT_EQ(tl_rename_att(id, varid, "c", "renamed"), TL_OK);
  // The dataset is still in define mode here; closing it ends that mode and saves the deletion and
  // the rename.
  close_and_reopen();
  EXPECT_EQ(tl_inq_attname(id, varid, 0, name), TL_OK);
  EXPECT_STREQ(name, "a");
  EXPECT_EQ(tl_inq_attname(id, varid, 1, name), TL_OK);
  EXPECT_STREQ(name, "renamed");
  EXPECT_EQ(tl_inq_attid(id, varid, "b", &number), TL_ERR_NO_ATT);
  int natts = 0;
  EXPECT_EQ(tl_inq_varnatts(id, varid, &natts), TL_OK);
  EXPECT_EQ(natts, 2);
}

// A stored attribute replaced by one of another type or length keeps its
// number after reopen, in a file reopened once more too.
TEST_F(EnhancedAtts, ReplacedAttributesKeepTheirNumbers) {
  const int one = 1;
  for (const char *name : {"a", "b", "c"})
    ASSERT_EQ(tl_put_att_int(id, TL_GLOBAL, name, TL_INT, 1, &one), TL_OK);
  close_and_reopen();
  // Changes both the type and the length of "a", from one int to two doubles. "b" is replaced in a
  // session of its own, so the order has to survive two rounds of replacing and reopening.
  const double pair[2] = {0.5, 1.5};
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "a", TL_DOUBLE, 2, pair), TL_OK);
  close_and_reopen();
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "b", 3, "xyz"), TL_OK);
  close_and_reopen();
  // Replacing must not move an attribute to the end: "b", "c", "a" would be wrong.
  const char *expected[3] = {"a", "b", "c"};
  for (int n = 0; n < 3; ++n) {
    char name[TL_MAX_NAME + 1];
    ASSERT_EQ(tl_inq_attname(id, TL_GLOBAL, n, name), TL_OK);
    EXPECT_STREQ(name, expected[n]);
  }
  double back[2] = {0, 0};
  EXPECT_EQ(tl_get_att_double(id, TL_GLOBAL, "a", back), TL_OK);
  EXPECT_EQ(back[1], 1.5);
  char text[4] = {0};
  EXPECT_EQ(tl_get_att_text(id, TL_GLOBAL, "b", text), TL_OK);
  EXPECT_STREQ(text, "xyz");
  int c = 0;
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "c", &c), TL_OK);
  EXPECT_EQ(c, 1);
}

// An attribute replaced by one of an equal type that another group defines
// names the new type after reopen: equal types are still different types.
TEST_F(EnhancedAtts, ReplacedWithAnEqualTypeOfAnotherGroup) {
  // The enum's base type is TL_INT64, so members and values are passed as long long. The values
  // repeat 1, the only member's value.
  const long long one = 1, values[3] = {1, 1, 1};
  int root_type = 0, child_type = 0, child = 0, var = 0;
  ASSERT_EQ(tl_def_enum(id, TL_INT64, "e", &root_type), TL_OK);
  ASSERT_EQ(tl_insert_enum(id, root_type, "a", &one), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 0, nullptr, &var), TL_OK);
  ASSERT_EQ(tl_put_att(id, var, "x", root_type, 3, values), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "g", &child), TL_OK);
  // Same name, base type and member as root_type, so only the defining group tells the two apart.
  ASSERT_EQ(tl_def_enum(child, TL_INT64, "e", &child_type), TL_OK);
  ASSERT_EQ(tl_insert_enum(child, child_type, "a", &one), TL_OK);
  // A variable in the root group may use a type defined in a child group. Length and bytes equal
  // those of the first write, so the type is the only thing that changes.
  ASSERT_EQ(tl_put_att(id, var, "x", child_type, 3, values), TL_OK);
  close_and_reopen(TL_READONLY);
  // Ids from before the reopening are not reused; the group is found by name and its type through
  // tl_inq_typeids. One int is room enough because the group defines a single type.
  ASSERT_EQ(tl_inq_grp_tlid(id, "g", &child), TL_OK);
  int n = 0;
  ASSERT_EQ(tl_inq_typeids(child, &n, &child_type), TL_OK);
  int xtype = 0;
  size_t len = 0;
  ASSERT_EQ(tl_inq_att(id, var, "x", &xtype, &len), TL_OK);
  EXPECT_EQ(xtype, child_type);
  EXPECT_EQ(len, 3u);
}

// A stored attribute renamed in data mode is renamed in the file at once:
// an abort keeps it under its new name.
TEST_F(EnhancedAtts, RenameSurvivesAbort) {
  const double d = 2.5;
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "old", TL_DOUBLE, 1, &d), TL_OK);
  // A second attribute makes the order check at the end meaningful: had the rename moved the
  // attribute behind "after", its number would be 1 instead of 0.
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "after", TL_DOUBLE, 1, &d), TL_OK);
  close_and_reopen();
  ASSERT_EQ(tl_rename_att(id, TL_GLOBAL, "old", "new_name"), TL_OK);
  // Reopening through id afterwards also gives TearDown a live dataset to abort.
  ASSERT_EQ(tl_abort(id), TL_OK);
  id = reopen(path);
  double back = 0;
  EXPECT_EQ(tl_get_att_double(id, TL_GLOBAL, "new_name", &back), TL_OK);
  EXPECT_EQ(back, 2.5);
  EXPECT_EQ(tl_get_att_double(id, TL_GLOBAL, "old", &back), TL_ERR_NO_ATT);
  int number = -1;
  EXPECT_EQ(tl_inq_attid(id, TL_GLOBAL, "new_name", &number), TL_OK);
  EXPECT_EQ(number, 0);  // its place in the order is kept
}

TEST_F(EnhancedAtts, DefineModeRulesOfTheFullModel) {
  const double four[4] = {1, 2, 3, 4};
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 4, four), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // Two doubles take 16 bytes where four took 32, so the write is done in data mode; the refused
  // tl_enddef below proves the mode did not change.
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 2, four), TL_OK);  // no growth
  EXPECT_EQ(tl_enddef(id), TL_ERR_NOT_IN_DEFINE);
  // Growth is measured against the current length of 2, not the original 4, so three values enter
  // define mode by themselves.
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 3, four),
            TL_OK);  // grows: define mode
  EXPECT_EQ(tl_redef(id), TL_ERR_IN_DEFINE);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const char *s = "x";
  ASSERT_EQ(tl_put_att_string(id, TL_GLOBAL, "s", 1, &s), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // The very same string again still enters define mode, as the refused tl_redef shows.
  EXPECT_EQ(tl_put_att_string(id, TL_GLOBAL, "s", 1, &s),
            TL_OK);  // strings always count as growing
  EXPECT_EQ(tl_redef(id), TL_ERR_IN_DEFINE);
  close_and_reopen();
  // Holds the three values of the last write, so back[2] is 3.
  double back[3] = {0, 0, 0};
  EXPECT_EQ(tl_get_att_double(id, TL_GLOBAL, "d", back), TL_OK);
  EXPECT_EQ(back[2], 3);
  close_and_reopen(0);
  // One value would not grow the attribute, but a read-only dataset refuses the write all the
  // same.
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 1, four), TL_ERR_READ_ONLY);
  EXPECT_EQ(tl_rename_att(id, TL_GLOBAL, "d", "e"), TL_ERR_READ_ONLY);
  EXPECT_EQ(tl_del_att(id, TL_GLOBAL, "d"), TL_ERR_READ_ONLY);
}

// The classic model on the enhanced format never enters define mode by itself: where the full
// model would switch over, these calls return TL_ERR_NOT_IN_DEFINE.
TEST(ClassicModelAtts, DataModeRefusesGrowth) {
  const std::string path = temp_path("strict-atts");
  const int id = create(Kind::enhanced_classic, path);
  const double four[4] = {1, 2, 3, 4};
  const long long big = 1;
  // 64-bit integers are outside the classic model, though the file format beneath could store
  // them.
  EXPECT_EQ(tl_put_att_longlong(id, TL_GLOBAL, "i64", TL_INT64, 1, &big), TL_ERR_STRICT_TL3);
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 4, four), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 2, four), TL_OK);
  // After the shrink to two values, three count as growth even though four were stored before.
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 3, four), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "new", TL_DOUBLE, 1, four), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_del_att(id, TL_GLOBAL, "d"), TL_ERR_NOT_IN_DEFINE);
  // A rename in data mode passes while the new name is no longer than the old: "d" to "e" keeps
  // one character, "longer" needs six.
  EXPECT_EQ(tl_rename_att(id, TL_GLOBAL, "d", "e"), TL_OK);
  EXPECT_EQ(tl_rename_att(id, TL_GLOBAL, "e", "longer"), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// The fill value attribute
// ---------------------------------------------------------------------------

TEST_F(EnhancedAtts, FillValueRules) {
  int dim = 0, f = 0, g = 0;
  ASSERT_EQ(tl_def_dim(id, "n", 4, &dim), TL_OK);
  ASSERT_EQ(tl_def_var(id, "f", TL_FLOAT, 1, &dim, &f), TL_OK);
  ASSERT_EQ(tl_def_var(id, "g", TL_INT, 1, &dim, &g), TL_OK);
  const double d = 0.1;
  const int three[3] = {-5, 6, 7};
  // The attribute must have the variable's own type, so TL_DOUBLE on a float variable is refused,
  // and so is an empty value of the right type.
  EXPECT_EQ(tl_put_att_double(id, f, "_FillValue", TL_DOUBLE, 1, &d), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_put_att_double(id, f, "_FillValue", TL_FLOAT, 0, nullptr), TL_ERR_INVALID_ARG);
  size_t len = 0;
  EXPECT_EQ(tl_inq_attlen(id, f, "_FillValue", &len), TL_ERR_NO_ATT);  // nothing changed
  // Only the file type has to match; the memory type may differ, and the double 0.1 is stored as
  // 0.1f.
  ASSERT_EQ(tl_put_att_double(id, f, "_FillValue", TL_FLOAT, 1, &d), TL_OK);
  ASSERT_EQ(tl_put_att_int(id, g, "_FillValue", TL_INT, 3, three),
            TL_OK);  // the first value counts
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "_FillValue", TL_DOUBLE, 1, &d),
            TL_OK);  // just a name
  // Starts at 1 so that the 0 read back shows that filling is really on.
  int no_fill = 1;
  float fill = 0;
  EXPECT_EQ(tl_inq_var_fill(id, f, &no_fill, &fill), TL_OK);
  EXPECT_EQ(no_fill, 0);
  EXPECT_EQ(fill, 0.1f);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // Once the dataset exists its fill value is fixed.
  EXPECT_EQ(tl_put_att_float(id, f, "_FillValue", TL_FLOAT, 1, &fill), TL_ERR_LATE_FILL);
  // Writes only element 1 of g, which leaves the other elements to show the fill value: -5, 1, -5,
  // -5. f is never written, so it reads as 0.1f throughout.
  const size_t start = 1, count = 1;
  const int one = 1;
  ASSERT_EQ(tl_put_vara_int(id, g, &start, &count, &one), TL_OK);
  close_and_reopen();
  int values[4] = {0, 0, 0, 0};
  ASSERT_EQ(tl_get_var_int(id, g, values), TL_OK);
  EXPECT_EQ(values[0], -5);
  EXPECT_EQ(values[1], 1);
  float floats[4] = {0, 0, 0, 0};
  ASSERT_EQ(tl_get_var_float(id, f, floats), TL_OK);
  EXPECT_EQ(floats[3], 0.1f);
  // The value stays fixed after reopening with write access as well.
  EXPECT_EQ(tl_put_att_int(id, g, "_FillValue", TL_INT, 1, &one), TL_ERR_LATE_FILL);
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

TEST(AttributeCopies, BetweenEveryPairOfKinds) {
  // Nine pairs in total, including copies between two datasets of the same kind.
  const Kind kinds[] = {Kind::classic, Kind::enhanced, Kind::enhanced_classic};
  for (Kind from : kinds)
    for (Kind to : kinds) {
      const int src = create(from, temp_path("copy-src")), dst = create(to, temp_path("copy-dst"));
      int varid = 0;
      // The variable's type has no bearing on the copy: a double attribute lands on a short
      // variable and stays double.
      ASSERT_EQ(tl_def_var(dst, "v", TL_SHORT, 0, nullptr, &varid), TL_OK);
      // Values that a detour through another type or through text could spoil: 1/3 uses the full
      // precision, -0.0 carries a sign, and 1e-310 is subnormal. The memcmp below compares bytes
      // because == would take -0.0 and 0.0 as equal.
      const double values[3] = {1.0 / 3, -0.0, 1e-310};
      ASSERT_EQ(tl_put_att_double(src, TL_GLOBAL, "d", TL_DOUBLE, 3, values), TL_OK);
      ASSERT_EQ(tl_put_att_text(src, TL_GLOBAL, "t", 3, "abc"), TL_OK);
      ASSERT_EQ(tl_put_att_text(src, TL_GLOBAL, "empty", 0, nullptr), TL_OK);
      EXPECT_EQ(tl_copy_att(src, TL_GLOBAL, "d", dst, varid), TL_OK);
      EXPECT_EQ(tl_copy_att(src, TL_GLOBAL, "t", dst, TL_GLOBAL), TL_OK);
      EXPECT_EQ(tl_copy_att(src, TL_GLOBAL, "empty", dst, TL_GLOBAL), TL_OK);
      EXPECT_EQ(tl_copy_att(src, TL_GLOBAL, "missing", dst, TL_GLOBAL), TL_ERR_NO_ATT);
      double back[3] = {0, 0, 0};
      EXPECT_EQ(tl_get_att_double(dst, varid, "d", back), TL_OK);
      EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);
      char text[4] = {0};
      EXPECT_EQ(tl_get_att_text(dst, TL_GLOBAL, "t", text), TL_OK);
      EXPECT_STREQ(text, "abc");
      // String attributes exist only in the full model, so both classic-style destinations must
      // refuse the copy. The check leaves the error code open.
      if (from == Kind::enhanced && to != Kind::enhanced) {
        const char *s = "x";
        ASSERT_EQ(tl_put_att_string(src, TL_GLOBAL, "s", 1, &s), TL_OK);
        EXPECT_NE(tl_copy_att(src, TL_GLOBAL, "s", dst, TL_GLOBAL), TL_OK);
      }
      EXPECT_EQ(tl_abort(src), TL_OK);
      EXPECT_EQ(tl_abort(dst), TL_OK);
    }
}

// Values of user-defined types go to the destination's type of the same
// name and layout; a type of the same name but another layout is refused,
// so no bytes are ever read in the wrong places.
TEST(AttributeCopies, UserTypesNeedAnEqualType) {
  const int src = create(Kind::enhanced, temp_path("copy-udt-src"));
  const int dst = create(Kind::enhanced, temp_path("copy-udt-dst"));
  const int other = create(Kind::enhanced, temp_path("copy-udt-other"));
  // The compiler may pad after x, so the definitions below take offsets and size from offsetof and
  // sizeof instead of adding up the fields.
  struct Pair {
    int x;
    double y;
  };
  int pair_src = 0, pair_dst = 0, pair_other = 0, seq_src = 0, seq_dst = 0, sub = 0;
  ASSERT_EQ(tl_def_compound(src, sizeof(Pair), "pair", &pair_src), TL_OK);
  ASSERT_EQ(tl_insert_compound(src, pair_src, "x", offsetof(Pair, x), TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(src, pair_src, "y", offsetof(Pair, y), TL_DOUBLE), TL_OK);
  ASSERT_EQ(tl_def_vlen(src, "seq", TL_STRING, &seq_src), TL_OK);
  // The destination holds its equal types in a child group.
  ASSERT_EQ(tl_def_grp(dst, "sub", &sub), TL_OK);
  // seq sits in the root and pair in the child group, so the lookup is tried both ways: the copy
  // into the root finds pair below it, and the copy into sub finds seq above it.
  ASSERT_EQ(tl_def_vlen(dst, "seq", TL_STRING, &seq_dst), TL_OK);
  ASSERT_EQ(tl_def_compound(sub, sizeof(Pair), "pair", &pair_dst), TL_OK);
  ASSERT_EQ(tl_insert_compound(sub, pair_dst, "x", offsetof(Pair, x), TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(sub, pair_dst, "y", offsetof(Pair, y), TL_DOUBLE), TL_OK);
  // Same name and size, fields the other way round.
  ASSERT_EQ(tl_def_compound(other, sizeof(Pair), "pair", &pair_other), TL_OK);
  // With x at 8 and y at 0, copying the bytes unchanged would put an int where the double belongs.
  // The matching name and size must therefore not be enough.
  ASSERT_EQ(tl_insert_compound(other, pair_other, "x", 8, TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(other, pair_other, "y", 0, TL_DOUBLE), TL_OK);

  const Pair pairs[2] = {{1, 0.5}, {2, -7.25}};
  ASSERT_EQ(tl_put_att(src, TL_GLOBAL, "pairs", pair_src, 2, pairs), TL_OK);
  // Sequences of different lengths, two strings and one, whose elements are themselves pointers,
  // so a correct copy has to follow both levels.
  const char *w0[2] = {"a", "bc"}, *w1[1] = {"def"};
  const tl_vlen_t seqs[2] = {{2, w0}, {1, w1}};
  ASSERT_EQ(tl_put_att(src, TL_GLOBAL, "seqs", seq_src, 2, seqs), TL_OK);
  ASSERT_EQ(tl_enddef(src), TL_OK);

  EXPECT_EQ(tl_copy_att(src, TL_GLOBAL, "pairs", dst, TL_GLOBAL), TL_OK);
  EXPECT_EQ(tl_copy_att(src, TL_GLOBAL, "seqs", sub, TL_GLOBAL), TL_OK);  // found above the group
  EXPECT_EQ(tl_copy_att(src, TL_GLOBAL, "pairs", other, TL_GLOBAL), TL_ERR_BAD_TYPE);
  int xtype = 0;
  EXPECT_EQ(tl_inq_atttype(dst, TL_GLOBAL, "pairs", &xtype), TL_OK);
  // The attribute carries the destination's own type id, not the one from the source.
  EXPECT_EQ(xtype, pair_dst);
  Pair back[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(tl_get_att(dst, TL_GLOBAL, "pairs", back), TL_OK);
  EXPECT_EQ(back[1].x, 2);
  EXPECT_EQ(back[1].y, -7.25);
  tl_vlen_t seq_back[2];
  ASSERT_EQ(tl_get_att(sub, TL_GLOBAL, "seqs", seq_back), TL_OK);
  ASSERT_EQ(seq_back[0].len, 2u);
  EXPECT_STREQ(static_cast<char **>(seq_back[0].p)[1], "bc");
  // The strings are freed first because their pointers are stored in the sequence buffers, which
  // tl_free_vlens releases next.
  for (tl_vlen_t &v : seq_back) tl_free_string(v.len, static_cast<char **>(v.p));
  EXPECT_EQ(tl_free_vlens(2, seq_back), TL_OK);
  EXPECT_EQ(tl_abort(src), TL_OK);
  EXPECT_EQ(tl_abort(dst), TL_OK);
  EXPECT_EQ(tl_abort(other), TL_OK);
}

}  // namespace
