// Classic metadata records: name rules, NFC lookup, shapes and sizes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "libsrc/common/name_index.h"
#include "libsrc/records.h"
#include "libsrc/tlx.h"

namespace telvar {
namespace {

// Runs the record types in memory, with no dataset file opened, through tables of cases, fixed
// scenarios and seeded random runs. Name tests feed byte strings to the checker and then look
// names up in either Unicode form. Index tests compare lookups with a slower reference, a std::map
// for the bare table and an in-order scan for the lists, after changes of many kinds. Shape tests
// build dimensions first, then a variable that refers to them by position, and only then compute
// its shape. The tests share no mutable state, only constants and the small helpers between them,
// so they can run in any order.
struct NameCase {
  std::string name;
  int status;
};

// Builds names whose byte length grows by a fixed amount per piece: 127 pieces of two bytes give
// 254, and the "_" put in front by the caller makes 255.
std::string repeated(const char *piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// U+0344 is stored as the two characters it decomposes into: 2 bytes given,
// 4 stored.  An e with a combining accent composes: 3 bytes given, 2 stored.
constexpr const char *kDecomposing = "\xCD\x84";
constexpr const char *kComposing = "e\xCC\x81";

TEST(NameRules, AcceptedAndRefused) {
  const NameCase cases[] = {
      {"temperature", TL_OK},
      {"_hidden", TL_OK},
      {"2m_temp", TL_OK},
      {"air temp", TL_OK},
      {"air-temp", TL_OK},
      {"caf\xC3\xA9", TL_OK},               // é as two bytes
      {"\xE6\xB8\xA9\xE5\xBA\xA6", TL_OK},  // a three-byte first character
      {"", TL_ERR_BAD_NAME},
      {"a/b", TL_ERR_BAD_NAME},
      {" lead", TL_ERR_BAD_NAME},
      {"trail ", TL_ERR_BAD_NAME},
      {"trail\t", TL_ERR_BAD_NAME},
      {"del\x7F", TL_ERR_BAD_NAME},
      {"ctl\x01x", TL_ERR_BAD_NAME},
      {"-dash", TL_ERR_BAD_NAME},
      {"bad\xC3", TL_ERR_BAD_NAME},    // truncated sequence
      {"\x80start", TL_ERR_BAD_NAME},  // continuation byte first
      {"over\xC0\xAFlong", TL_ERR_BAD_NAME},
      {std::string(256, 'x'), TL_OK},
      {std::string(257, 'x'), TL_ERR_MAX_NAME},
      {std::string(254, 'x') + "\xC3\xA9", TL_OK},  // exactly 256 bytes
      {std::string(255, 'x') + "\xC3\xA9", TL_ERR_MAX_NAME},
      // The limit holds for the stored (NFC) form as well as the given one.
      {std::string(252, 'x') + kDecomposing, TL_OK},            // 254 given, 256 stored
      {std::string(253, 'x') + kDecomposing, TL_ERR_MAX_NAME},  // 255 given, 257 stored
      {"_" + repeated(kDecomposing, 127), TL_ERR_MAX_NAME},     // 255 given, 509 stored
      {repeated(kComposing, 86), TL_ERR_MAX_NAME},              // 258 given, 172 stored
      // So do the character rules: U+037E is stored as ';'.
      {"\xCD\xBE"
       "abc",
       TL_ERR_BAD_NAME},
      {"a\xCD\xBE", TL_OK},
  };
  // The name goes in as a C string, so a case can't hold an embedded zero byte. Expectations don't
  // stop the loop, so one run reports every failing case.
  for (const auto &c : cases) EXPECT_EQ(tl_check_name(c.name.c_str()), c.status) << c.name;
}

// The name is given in 6 bytes and kept in 5. Both spellings must reach that one stored form,
// while the bare "cafe" is a different name and must not match.
TEST(NameRules, StoredComposedAndFoundUnderEitherForm) {
  const char *decomposed = "cafe\xCC\x81";  // e + combining acute accent
  const char *composed = "caf\xC3\xA9";
  TL_dimarray dims;
  dims.append(tl_dim_new(decomposed, 3));
  EXPECT_EQ(dims.elem(0)->name->visible(), composed);
  EXPECT_EQ(tl_dimarray_find(dims, composed), 0);
  EXPECT_EQ(tl_dimarray_find(dims, decomposed), 0);
  EXPECT_EQ(tl_dimarray_find(dims, "cafe"), -1);
}

TEST(NameRules, StoredFormOfAnAcceptedNameFitsTheLimit) {
  const std::string name = std::string(252, 'x') + kDecomposing;
  ASSERT_EQ(tl_check_name(name.c_str()), TL_OK);
  auto var = tl_var_new(name.c_str(), TL_INT, 0, nullptr);
  EXPECT_EQ(var->name->nchars, std::size_t{TL_MAX_NAME});
}

// Renaming in place keeps the nine-byte allocation: "abc" leaves nchars at 9 and zeroes the other
// six bytes, and the visible name ends before them. The full nine bytes can therefore be used
// again later, while ten are refused and leave the old name as it was.
TEST(NameRules, VisibleLengthAfterInPlaceRename) {
  auto name = tl_string_new(9, "ninechars");
  EXPECT_EQ(tl_string_set(*name, "abc"), TL_OK);
  EXPECT_EQ(name->nchars, 9u);
  EXPECT_EQ(name->visible(), "abc");
  EXPECT_EQ(std::string(name->chars.data() + 3, 6), std::string(6, '\0'));
  EXPECT_EQ(tl_string_set(*name, "ninechars"), TL_OK);
  EXPECT_EQ(tl_string_set(*name, "tencharsxx"), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(name->visible(), "ninechars");
}

// The byte FF never occurs in valid UTF-8, so this name has no normalized form and has to match
// byte for byte. The literal is split before "b" because b is a hex digit and would otherwise be
// read as part of the escape.
TEST(NameRules, RawNamesFromFilesAreFoundByTheirBytes) {
  TL_dimarray dims;
  dims.append(tl_dim_new_from_string(tl_string_new(3,
                                                   "a\xFF"
                                                   "b")));
  EXPECT_EQ(tl_dimarray_find(dims,
                             "a\xFF"
                             "b"),
            0);
}

// ---------------------------------------------------------------------------
// The name index of a list, against a scan of the list in order
// ---------------------------------------------------------------------------

int scan(const TL_dimarray &list, std::string_view key) {
  // Going from the front makes the first of several equal names win, which is the answer the index
  // has to give for duplicates.
  for (std::size_t i = 0; i < list.nelems(); ++i)
    if (list.elem(static_cast<std::int64_t>(i))->name->visible() == key) return static_cast<int>(i);
  return -1;
}

// Names absent from the list are checked too, with -1 expected. A failed assertion leaves only
// this helper, not the test that called it.
void expect_index_matches_scan(const TL_dimarray &list, const std::vector<std::string> &names,
                               const std::string &step) {
  for (const std::string &name : names)
    ASSERT_EQ(list.find_key(name), scan(list, name)) << step << ", name " << name;
}

std::unique_ptr<TL_dim> raw_dim(const std::string &name) {
  return tl_dim_new_from_string(tl_string_new(name.size(), name));
}

// The table itself against a map: names come and go in long probe runs
// (every erase moves later names of its run back), through growth and
// clearing.
TEST(NameIndex, TableAgreesWithAMap) {
  // The empty string is a key like any other here, and the longest name is there to exceed inline
  // storage.
  std::vector<std::string> names = {"", "a", "a_name_longer_than_the_small_buffer"};
  for (int i = 0; i < 300; ++i) names.push_back("v" + std::to_string(i));
  std::mt19937 random(7);
  // n must not be zero, since n - 1 would wrap round to the largest size_t.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  NameIndex<std::size_t> index;
  std::map<std::string, std::size_t> model;
  for (int step = 0; step < 40000; ++step) {
    const std::string &name = names[pick(names.size())];
    const std::size_t value = pick(4);
    switch (pick(8)) {
      case 0:
      case 1:
      case 2:
        index.set(name, value);
        model[name] = value;
        break;
      case 3:
        index.erase(name);
        model.erase(name);
        break;
      case 4:
        // Values run from 0 to 3, so a name that is present matches about one time in four;
        // otherwise the entry has to stay.
        index.erase_if(name, value);
        // The count comes first because operator[] on a missing name would insert it into the
        // model.
        if (model.count(name) && model[name] == value) model.erase(name);
        break;
      case 5:
        // Clearing is kept rare, about 25 times in 40000 steps (one in 8, then one in 200), so
        // that the table has time to fill up between clears.
        if (pick(200) == 0) {
          index.clear();
          model.clear();
        } else if (pick(50) == 0) {
          index.reserve(pick(400));
        }
        break;
      default:
        break;
    }
    ASSERT_EQ(index.size(), model.size()) << "step " << step;
    const std::string &probe = names[pick(names.size())];
    const auto it = model.find(probe);
    // 99 is the fallback returned for a missing name; stored values stay below 4, so the two can't
    // be confused.
    ASSERT_EQ(index.find(probe, 99), it == model.end() ? 99 : it->second) << "step " << step;
    ASSERT_EQ(index.contains(probe), it != model.end()) << "step " << step;
  }
  // Each step probes just one name, so this last pass looks up everything still stored.
  for (const auto &[name, value] : model) EXPECT_EQ(index.find(name, 99), value) << name;
}

// Short lists are scanned, longer ones indexed: the tests run on both.
constexpr std::size_t kIndexed = TL_dimarray::kIndexedFrom;

// A list that begins with `padding` records named "pad<i>".
TL_dimarray padded(std::size_t padding) {
  TL_dimarray dims;
  for (std::size_t i = 0; i < padding; ++i) dims.append(raw_dim("pad" + std::to_string(i)));
  return dims;
}

// With no padding the list goes a b a a, then c b a a after the rename, c b a after the erase and
// c b d after the replacement. The first "a" is thus found at 0, 2, 2 and finally nowhere. Padding
// shifts these positions by kIndexed.
TEST(NameIndex, DuplicatesReadFromAFileResolveToTheFirst) {
  for (const std::size_t pad : {std::size_t{0}, kIndexed}) {
    SCOPED_TRACE(pad);
    TL_dimarray dims = padded(pad);
    for (const char *name : {"a", "b", "a", "a"}) dims.append(raw_dim(name));
    const int at = static_cast<int>(pad);
    EXPECT_EQ(dims.find("a"), at);
    ASSERT_EQ(dims.rename(pad, "c", false), TL_OK);
    EXPECT_EQ(dims.find("a"), at + 2);
    dims.erase(pad + 2);
    EXPECT_EQ(dims.find("a"), at + 2);  // the former fourth record
    EXPECT_EQ(dims.find("c"), at);
    dims.replace(pad + 2, raw_dim("d"));
    EXPECT_EQ(dims.find("a"), -1);
    EXPECT_EQ(dims.find("d"), at + 2);
  }
}

TEST(NameIndex, InPlaceRenameIsFoundByItsVisibleName) {
  for (const std::size_t pad : {std::size_t{0}, kIndexed}) {
    SCOPED_TRACE(pad);
    TL_dimarray dims = padded(pad);
    dims.append(tl_dim_new("ninechars", 1));
    const int at = static_cast<int>(pad);
    // Ten bytes don't fit the nine allocated, and the refused rename must leave the old name
    // findable.
    EXPECT_EQ(dims.rename(pad, "tencharsxx", true), TL_ERR_NOT_IN_DEFINE);
    EXPECT_EQ(dims.find("ninechars"), at);
    ASSERT_EQ(dims.rename(pad, "abc", true), TL_OK);
    EXPECT_EQ(dims.elem(at)->name->nchars, 9u);
    EXPECT_EQ(dims.find("abc"), at);
    EXPECT_EQ(dims.find("ninechars"), -1);
  }
}

// Random appends (some of them duplicates, as a file may hold), renames in
// both modes, replacements and deletions, on lists that grow past the
// indexed length and shrink again; after each change every name must be
// found where a scan in order finds it.
TEST(NameIndex, ExactThroughRandomChanges) {
  std::vector<std::string> names = {"a", "ab", "abc", "long_name_0"};
  for (std::size_t i = 0; i < 2 * kIndexed; ++i) names.push_back("n" + std::to_string(i));
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  TL_dimarray dims;
  for (int step = 0; step < 6000; ++step) {
    // Appends outweigh deletions, so lists pass the indexed length.
    const std::size_t op = pick(6);
    const std::string &name = names[pick(names.size())];
    // An empty list always gets an append, because the other operations pick a position and
    // pick(0) is not valid.
    if (op <= 1 || dims.nelems() == 0) {
      dims.append(raw_dim(name));
    } else if (op == 2) {
      dims.erase(pick(dims.nelems()));
    } else if (op == 3) {
      dims.replace(pick(dims.nelems()), raw_dim(name));
    } else {
      (void)dims.rename(pick(dims.nelems()), name, op == 5);  // in place fails when too long
    }
    expect_index_matches_scan(dims, names, "step " + std::to_string(step));
    // Clearing here bounds the cost of the scans and sends the list back through the short,
    // unindexed lengths.
    if (dims.nelems() > 3 * kIndexed) dims.clear();
  }
}

TEST(NameIndex, CopiesAndMovesKeepTheirIndex) {
  TL_var var;
  var.name = tl_string_new(1, "v");
  for (const char *name : {"units", "scale", "offset"})
    var.attrs.append(tl_attr_new(name, TL_INT, 1));
  // Erasing the first attribute shifts the others down before the copy and the move, so a stale
  // position in either list would show up as "scale" at 1.
  var.attrs.erase(0);
  TL_attrarray copy = tl_attrarray_dup(var.attrs);
  TL_attrarray moved = std::move(var.attrs);
  for (const TL_attrarray *list : {&copy, &moved}) {
    EXPECT_EQ(tl_attrarray_find(*list, "scale"), 0);
    EXPECT_EQ(tl_attrarray_find(*list, "offset"), 1);
    EXPECT_EQ(tl_attrarray_find(*list, "units"), -1);
  }
}

// products[i] multiplies the sizes from dimension i to the last, leaving out a leading record
// dimension: {0, 2, 3} gives 6, 6, 3. len is products[0], or 1 for a scalar, times the element
// size, rounded up to a multiple of 4: five chars take 8 bytes and one short takes 4.
struct ShapeCase {
  int type;
  std::vector<std::size_t> dim_sizes;  // 0 is the record dimension
  std::size_t len;
  std::vector<std::size_t> products;
};

TEST(Shapes, LengthsAndProducts) {
  const ShapeCase cases[] = {
      {TL_SHORT, {}, 4, {}},
      {TL_CHAR, {0, 5}, 8, {5, 5}},
      {TL_BYTE, {0, 3}, 4, {3, 3}},
      {TL_INT, {10, 20}, 800, {200, 20}},
      {TL_DOUBLE, {0, 2, 3}, 48, {6, 6, 3}},
      // Sizes beyond 32 bits are counted exactly.
      {TL_DOUBLE, {65536, 65536}, 34359738368u, {4294967296u, 65536}},
  };
  for (const auto &c : cases) {
    TL_dimarray dims;
    std::vector<int> ids;
    for (std::size_t size : c.dim_sizes) {
      // The id is the position the dimension is about to take, so it has to be read before the
      // append.
      ids.push_back(static_cast<int>(dims.nelems()));
      dims.append(tl_dim_new(("d" + std::to_string(ids.size())).c_str(), size));
    }
    auto var = tl_var_new("v", c.type, ids.size(), ids.data());
    ASSERT_EQ(compute_var_shape(*var, dims), TL_OK);
    EXPECT_EQ(var->len, c.len) << c.type;
    EXPECT_EQ(var->products, c.products) << c.type;
    EXPECT_EQ(var->xsz, tlx_szof(c.type));
  }
}

// Two dimensions exist, so id 2 is the first one out of range. The record dimension, id 0, may
// only come first, which makes {1, 0} a position error and not a bad id.
TEST(Shapes, BadDimensionsAndRecordPosition) {
  TL_dimarray dims;
  dims.append(tl_dim_new("time", 0));
  dims.append(tl_dim_new("x", 4));
  const int bad_id[] = {1, 2};
  const int negative[] = {-1};
  const int record_second[] = {1, 0};
  EXPECT_EQ(compute_var_shape(*tl_var_new("a", TL_INT, 2, bad_id), dims), TL_ERR_BAD_DIM);
  EXPECT_EQ(compute_var_shape(*tl_var_new("b", TL_INT, 1, negative), dims), TL_ERR_BAD_DIM);
  EXPECT_EQ(compute_var_shape(*tl_var_new("c", TL_INT, 2, record_second), dims), TL_ERR_UNLIM_POS);
}

// One record is 1000000 doubles of 8 bytes, exactly 8000000. The limit is inclusive, so one byte
// less must fail.
TEST(Shapes, SizeFitsMeasuresOneRecord) {
  TL_dimarray dims;
  dims.append(tl_dim_new("time", 0));
  dims.append(tl_dim_new("big", 1000000));
  const int ids[] = {0, 1};
  auto var = tl_var_new("v", TL_DOUBLE, 2, ids);
  ASSERT_EQ(compute_var_shape(*var, dims), TL_OK);
  EXPECT_TRUE(var_size_fits(*var, 8000000));
  EXPECT_FALSE(var_size_fits(*var, 7999999));
}

// Sizes are padded to 4 bytes: five chars and three shorts (6 bytes) both take 8, and no values
// take none.
TEST(Attributes, ExternalSizeAndLists) {
  EXPECT_EQ(tl_attr_new("five", TL_CHAR, 5)->xsz, 8u);
  EXPECT_EQ(tl_attr_new("none", TL_DOUBLE, 0)->xsz, 0u);
  EXPECT_EQ(tl_attr_new("shorts", TL_SHORT, 3)->xsz, 8u);

  TL tl;
  tl.attrs.append(tl_attr_new("g", TL_INT, 1));
  tl.vars.append(tl_var_new("v", TL_INT, 0, nullptr));
  tl.vars.elem(0)->attrs.append(tl_attr_new("units", TL_CHAR, 1));
  EXPECT_EQ(tl_attrs_of(tl, TL_GLOBAL), &tl.attrs);
  EXPECT_EQ(tl_attrs_of(tl, 0), &tl.vars.elem(0)->attrs);
  // One variable exists, so id 1 is just past the end. TL_GLOBAL selects the dataset's own
  // attributes but is no variable, hence the null from the variable lookup below.
  EXPECT_EQ(tl_attrs_of(tl, 1), nullptr);
  EXPECT_EQ(tl_attrs_of(tl, -2), nullptr);
  EXPECT_EQ(tl_lookup_var(tl, TL_GLOBAL), nullptr);

  // Copies are deep.
  TL_attrarray copy = tl_attrarray_dup(tl.attrs);
  // Writing through the copy would show in the original if the two shared a value buffer.
  copy.elem(0)->xvalue[0] = 1;
  EXPECT_EQ(tl.attrs.elem(0)->xvalue[0], 0);
}

}  // namespace
}  // namespace telvar
