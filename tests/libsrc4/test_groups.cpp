// Groups of enhanced files: ids, names and paths, the shared name space,
// dimensions seen from the groups below, the numbering of a file read back,
// classic datasets answering as one root group, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enhanced_files.h"
#include "telvar.h"
#include "test_util.h"

namespace telvar::testing {
namespace {

// Returns the new id by value, so the check is an EXPECT: gtest's ASSERT macros return without a
// value and compile only in void functions. After a failed definition the caller goes on with the
// id left here, which starts as -1.
int child(int parent, const char *name) {
  int id = -1;
  EXPECT_EQ(tl_def_grp(parent, name, &id), TL_OK) << name;
  return id;
}

// Asks for the length first, then fetches the path into a buffer one char longer for the
// terminating zero: "/a/b" has length 4 and needs 5. Both calls must report the same length. The
// buffer starts zeroed, so a fetch that writes nothing yields an empty string.
std::string full_name(int grp) {
  size_t len = 0;
  EXPECT_EQ(tl_inq_grpname_len(grp, &len), TL_OK);
  std::string name(len, '?');
  size_t again = 0;
  std::vector<char> buffer(len + 1);
  EXPECT_EQ(tl_inq_grpname_full(grp, &again, buffer.data()), TL_OK);
  EXPECT_EQ(again, len);
  return buffer.data();
}

TEST(Groups, IdsCountPerFileAndPathsResolveFromTheGroupGiven) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("groups"), TL_ENHANCED), TL_OK);
  const int a = child(f, "a");
  const int b = child(a, "b");
  const int c = child(f, "c");
  // Ids follow the order of definition over the whole file, not per parent: b lies inside a and
  // takes 2, so c, the root's second child, gets 3.
  EXPECT_EQ(a, f.id() + 1);
  EXPECT_EQ(b, f.id() + 2);
  EXPECT_EQ(c, f.id() + 3);
  EXPECT_EQ(full_name(f), "/");
  EXPECT_EQ(full_name(b), "/a/b");
  char name[TL_MAX_NAME + 1] = {};
  ASSERT_EQ(tl_inq_grpname(b, name), TL_OK);
  EXPECT_STREQ(name, "b");
  struct Case {
    int from;
    const char *path;
    int status;
    int found;
  };
  // Leading, doubled and trailing slashes are ignored, but a leading slash does not mean the root:
  // from a, "/b" finds /a/b and "c" finds nothing. An empty path or "/" gives the root only when
  // asked from the root; from a, "/" is refused. The 0 in the refused rows is a filler.
  const Case cases[] = {{f, "a/b", TL_OK, b},        {f, "/a/b", TL_OK, b},
                        {f, "//a//b/", TL_OK, b},    {f, "/", TL_OK, f},
                        {f, "", TL_OK, f},           {a, "/", TL_ERR_NO_GROUP, 0},
                        {a, "/b", TL_OK, b},         {a, "c", TL_ERR_NO_GROUP, 0},
                        {f, "b", TL_ERR_NO_GROUP, 0}};
  for (const Case &k : cases) {
    int found = 0;
    EXPECT_EQ(tl_inq_grp_full_tlid(k.from, k.path, &found), k.status) << k.path;
    // A refused lookup promises nothing about its output, so the id is compared only on success.
    if (k.status == TL_OK) {
      EXPECT_EQ(found, k.found) << k.path;
    }
  }
  int found = 0;
  EXPECT_EQ(tl_inq_grp_full_tlid(f, nullptr, &found), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_inq_grp_tlid(f, nullptr, &found), TL_ERR_INVALID_ARG);
  // The two lookups by name answer the same 300-character name with different statuses, and both
  // are pinned here.
  EXPECT_EQ(tl_inq_tlid(f, std::string(300, 'x').c_str(), &found), TL_ERR_MAX_NAME);
  EXPECT_EQ(tl_inq_grp_tlid(f, std::string(300, 'x').c_str(), &found), TL_ERR_INVALID_ARG);
  ASSERT_EQ(tl_inq_tlid(f, "c", &found), TL_OK);
  EXPECT_EQ(found, c);
  int parent = 0;
  EXPECT_EQ(tl_inq_grp_parent(b, &parent), TL_OK);
  EXPECT_EQ(parent, a);
  EXPECT_EQ(tl_inq_grp_parent(f, &parent), TL_ERR_NO_GROUP);
  int count = 0, ids[2] = {};
  // Only direct children are listed, in the order they were created: b belongs to a and is left
  // out, so two places are enough.
  ASSERT_EQ(tl_inq_grps(f, &count, ids), TL_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ids[0], a);
  EXPECT_EQ(ids[1], c);
  EXPECT_EQ(tl_inq_grpname(f.id() + 40, name), TL_ERR_BAD_GROUP_ID);
}

TEST(Groups, ShareTheirNameSpaceWithVariablesTypesAndDimensions) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("names"), TL_ENHANCED), TL_OK);
  int dim = 0;
  ASSERT_EQ(tl_def_dim(f, "x", 3, &dim), TL_OK);
  ASSERT_EQ(tl_def_var(f, "v", TL_INT, 1, &dim, nullptr), TL_OK);
  ASSERT_EQ(tl_put_att_text(f, TL_GLOBAL, "note", 2, "hi"), TL_OK);
  int id = 0;
  EXPECT_EQ(tl_def_grp(f, "v", &id), TL_ERR_NAME_IN_USE);
  // The dimension's scale is a dataset "x" of the group, which a group "x"
  // would collide with at every write of the file.
  EXPECT_EQ(tl_def_grp(f, "x", &id), TL_ERR_NAME_IN_USE);
  // Attributes are outside the shared name space: the global attribute "note" does not stop a
  // group of that name. The second attempt fails because the group now exists.
  EXPECT_EQ(tl_def_grp(f, "note", &id), TL_OK);
  EXPECT_EQ(tl_def_grp(f, "note", &id), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_def_grp(f, "y", &id), TL_OK);
  EXPECT_EQ(tl_def_grp(f, "bad/name", &id), TL_ERR_BAD_NAME);
  EXPECT_EQ(tl_def_grp(f, std::string(257, 'g').c_str(), &id), TL_ERR_MAX_NAME);
  int type = 0;
  const int defined = tl_def_opaque(f, 4, "blob", &type);
  // A build may lack user-defined types; the type's share of the name space is then skipped and
  // the rest of the test still runs.
  if (defined != TL_ERR_NOT_BUILT) {
    ASSERT_EQ(defined, TL_OK);
    EXPECT_EQ(tl_def_grp(f, "blob", &id), TL_ERR_NAME_IN_USE);
    int ntypes = 0, typeids[1] = {};
    ASSERT_EQ(tl_inq_typeids(f, &ntypes, typeids), TL_OK);
    EXPECT_EQ(ntypes, 1);
    EXPECT_EQ(typeids[0], type);
  }
  int count = 0;
  ASSERT_EQ(tl_inq_grps(f, &count, nullptr), TL_OK);
  // Only "note" and "y" were accepted, so the count also shows that the refused definitions left
  // no group behind.
  EXPECT_EQ(count, 2);
}

TEST(Groups, DimensionsOfParentsAreSeenAndGrownFromBelow) {
  const std::string path = temp_path("dims");
  OpenFile f;
  ASSERT_EQ(f.create(path, TL_ENHANCED), TL_OK);
  int time = 0, x = 0, inner_x = 0, y = 0;
  ASSERT_EQ(tl_def_dim(f, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_dim(f, "x", 2, &x), TL_OK);
  const int g = child(f, "g");
  const int h = child(g, "h");
  ASSERT_EQ(tl_def_dim(g, "x", 3, &inner_x), TL_OK);
  ASSERT_EQ(tl_def_dim(h, "y", 4, &y), TL_OK);
  int found = -1;
  ASSERT_EQ(tl_inq_dimid(h, "x", &found), TL_OK);
  EXPECT_EQ(found, inner_x);  // the nearest definition hides the root's
  ASSERT_EQ(tl_inq_dimid(h, "time", &found), TL_OK);
  EXPECT_EQ(found, time);
  // The search goes upwards only: a dimension of h is not seen from the root.
  EXPECT_EQ(tl_inq_dimid(f, "y", &found), TL_ERR_BAD_DIM);
  int ndims = 0, dimids[4] = {};
  // With 1 as last argument the parents' dimensions are listed too, from the root down. The root's
  // x is there although g's x hides it from a lookup by name. With 0, only h's own y remains.
  ASSERT_EQ(tl_inq_dimids(h, &ndims, dimids, 1), TL_OK);
  EXPECT_EQ(std::vector<int>(dimids, dimids + ndims), (std::vector<int>{time, x, inner_x, y}));
  ASSERT_EQ(tl_inq_dimids(h, &ndims, dimids, 0), TL_OK);
  EXPECT_EQ(std::vector<int>(dimids, dimids + ndims), (std::vector<int>{y}));
  const int dims[2] = {time, inner_x};
  int var = 0;
  ASSERT_EQ(tl_def_var(h, "series", TL_INT, 2, dims, &var), TL_OK);
  int nvars = 0, varids[1] = {-1};
  ASSERT_EQ(tl_inq_varids(h, &nvars, varids), TL_OK);
  EXPECT_EQ(nvars, 1);
  EXPECT_EQ(varids[0], var);
  ASSERT_EQ(tl_inq_varids(f, &nvars, nullptr), TL_OK);
  EXPECT_EQ(nvars, 0);
  const int values[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const size_t start[2] = {0, 0}, count[2] = {5, 3};
  // Five records of three values make the 15 written. The write goes through h, yet it grows time,
  // which the root owns, from 0 to 5; each group must then report the same length.
  ASSERT_EQ(tl_put_vara_int(h, var, start, count, values), TL_OK);
  for (int grp : {f.id(), g, h}) {
    size_t len = 0;
    ASSERT_EQ(tl_inq_dimlen(grp, time, &len), TL_OK);
    EXPECT_EQ(len, 5u);
  }
  ASSERT_EQ(f.close(), TL_OK);
  OpenFile again;
  ASSERT_EQ(again.open(path, TL_READONLY), TL_OK);
  // The ids are looked up afresh by path and name, as those from before the close belong to the
  // earlier opening.
  int h_again = 0, var_again = 0;
  ASSERT_EQ(tl_inq_grp_full_tlid(again, "/g/h", &h_again), TL_OK);
  ASSERT_EQ(tl_inq_varid(h_again, "series", &var_again), TL_OK);
  int got[15] = {};
  ASSERT_EQ(tl_get_var_int(h_again, var_again, got), TL_OK);
  EXPECT_EQ(std::vector<int>(got, got + 15), std::vector<int>(values, values + 15));
  size_t len = 0;
  ASSERT_EQ(tl_inq_dimid(h_again, "time", &found), TL_OK);
  ASSERT_EQ(tl_inq_dimlen(again, found, &len), TL_OK);
  EXPECT_EQ(len, 5u);
}

// Group ids are not stored: a file read back numbers its groups depth first
// in the order they were created.
TEST(Groups, AFileReadBackNumbersItsGroupsDepthFirst) {
  const std::string path = temp_path("renumber");
  OpenFile f;
  ASSERT_EQ(f.create(path, TL_ENHANCED), TL_OK);
  const int a = child(f, "a");
  const int b = child(f, "b");
  const int c = child(a, "c");
  EXPECT_EQ(c - f.id(), 3);
  ASSERT_EQ(f.close(), TL_OK);
  OpenFile again;
  ASSERT_EQ(again.open(path, TL_READONLY), TL_OK);
  // While the file was being written the order was a, b, c, numbered 1, 2, 3. Read back, a's child
  // comes before a's sibling, so /a/c moves from 3 to 2 and /b from 2 to 3.
  for (const auto &[path_name, number] :
       {std::pair{"/a", 1}, std::pair{"/a/c", 2}, std::pair{"/b", 3}}) {
    int found = 0;
    ASSERT_EQ(tl_inq_grp_full_tlid(again, path_name, &found), TL_OK) << path_name;
    EXPECT_EQ(found - again.id(), number) << path_name;
  }
  (void)b;
}

TEST(Groups, RefusedWhereTheModelHasNone) {
  const std::string path = temp_path("strict");
  {
    OpenFile strict;
    ASSERT_EQ(strict.create(path, TL_ENHANCED | TL_CLASSIC_MODEL), TL_OK);
    int id = 0;
    EXPECT_EQ(tl_def_grp(strict, "g", &id), TL_ERR_STRICT_TL3);
    int count = -1;
    ASSERT_EQ(tl_inq_grps(strict, &count, nullptr), TL_OK);
    EXPECT_EQ(count, 0);
  }
  {
    OpenFile read_only;
    ASSERT_EQ(read_only.open(path, TL_READONLY), TL_OK);
    int id = 0;
    // The classic model is remembered by the file, as this open does not pass the flag. Its status
    // also takes precedence over the read-only one, which the ordinary file below gets for the
    // same call.
    EXPECT_EQ(tl_def_grp(read_only, "g", &id), TL_ERR_STRICT_TL3);
  }
  const std::string full = temp_path("readonly");
  {
    OpenFile f;
    ASSERT_EQ(f.create(full, TL_ENHANCED), TL_OK);
  }
  OpenFile read_only;
  ASSERT_EQ(read_only.open(full, TL_READONLY), TL_OK);
  int id = 0;
  EXPECT_EQ(tl_def_grp(read_only, "g", &id), TL_ERR_READ_ONLY);
  // Starting from -1 shows that the 0 was written by the call.
  int count = -1;
  ASSERT_EQ(tl_inq_grps(read_only, &count, nullptr), TL_OK);
  EXPECT_EQ(count, 0);
}

TEST(Groups, AClassicDatasetIsOneRootGroup) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("classic"), TL_CLOBBER), TL_OK);
  int dims[2];
  ASSERT_EQ(tl_def_dim(f, "a", 2, &dims[0]), TL_OK);
  ASSERT_EQ(tl_def_dim(f, "b", 3, &dims[1]), TL_OK);
  ASSERT_EQ(tl_def_var(f, "v", TL_INT, 2, dims, nullptr), TL_OK);
  int id = 0, count = -1;
  EXPECT_EQ(tl_def_grp(f, "g", &id), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_inq_grp_tlid(f, "g", &id), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_inq_grp_full_tlid(f, "x", &id), TL_ERR_NOT_TL4);
  // "/" is the one path a classic dataset resolves, giving its own id; any group name is refused
  // with TL_ERR_NOT_TL4 rather than reported as missing.
  ASSERT_EQ(tl_inq_grp_full_tlid(f, "/", &id), TL_OK);
  EXPECT_EQ(id, f.id());
  EXPECT_EQ(tl_inq_grp_parent(f, &id), TL_ERR_NO_GROUP);
  ASSERT_EQ(tl_inq_grps(f, &count, nullptr), TL_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(tl_inq_typeids(f, &count, nullptr), TL_OK);
  EXPECT_EQ(count, 0);
  char name[TL_MAX_NAME + 1] = {};
  ASSERT_EQ(tl_inq_grpname(f, name), TL_OK);
  EXPECT_STREQ(name, "/");
  EXPECT_EQ(full_name(f), "/");
  int ids[2] = {-1, -1};
  ASSERT_EQ(tl_inq_dimids(f, &count, ids, 1), TL_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ids[1], 1);
  // The array is reused: the single variable overwrites only the first place, with id 0.
  ASSERT_EQ(tl_inq_varids(f, &count, ids), TL_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ids[0], 0);
}

// Group ids fill the low 16 bits of a tlid: past the last one a definition
// is refused and every id handed out still names its own group.
TEST(Groups, TheGroupPastTheLastIdIsRefused) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("many"), TL_ENHANCED), TL_OK);
  int last = 0;
  // The root has offset 0, so these groups take offsets 1 to 32767 from its id. The ASSERT stops
  // at the first failure instead of reporting thousands.
  for (int i = 1; i <= 32767; ++i)
    ASSERT_EQ(tl_def_grp(f, ("g" + std::to_string(i)).c_str(), &last), TL_OK) << i;
  EXPECT_EQ(last, f.id() + 32767);
  int refused = 0;
  EXPECT_EQ(tl_def_grp(f, "one_too_many", &refused), TL_ERR_MAX_GROUPS);
  // The refused name must not be findable afterwards, and the count below must stay at 32767.
  EXPECT_EQ(tl_inq_grp_tlid(f, "one_too_many", &refused), TL_ERR_NO_GROUP);
  char name[TL_MAX_NAME + 1] = {};
  ASSERT_EQ(tl_inq_grpname(last, name), TL_OK);
  EXPECT_STREQ(name, "g32767");
  int count = 0;
  ASSERT_EQ(tl_inq_grps(f, &count, nullptr), TL_OK);
  EXPECT_EQ(count, 32767);
  EXPECT_EQ(tl_abort(f), TL_OK);
}

}  // namespace
}  // namespace telvar::testing
