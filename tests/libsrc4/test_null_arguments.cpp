// Null pointers in every interface: each pointer that telvar.h does not
// document as optional is refused with TL_ERR_INVALID_ARG before anything
// moves, and each that it does is skipped.  The data calls are tried in
// every memory form and shape, on both engines and through the classic
// engine's own calls; the other interfaces (version-2 C, the Fortran
// binding, the version-2 Fortran routines) by their entries of each kind.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/api/memtypes.h"
#include "telvar.h"
#include "test_util.h"

using telvar::testing::temp_path;

// The Fortran entries, as a C caller reaches them (tf_len hidden lengths
// last).
extern "C" {
// Hands null pointers to the library's entries, mostly one at a time, and checks whether the
// answer is a refusal or not. Calls of differing signatures are wrapped into one function type
// taking an Args, so that check_family can put whole families through the same questions; it reads
// off a member's name which pointers that member uses. Calls that fit no family are listed as
// cases with their expected answers. The calls run against a small Dataset, which its constructor
// leaves in data mode and which the test itself must close.
int tf_put_vara_int_(const int *, const int *, const int *, const int *, const int *);
// Fortran passes its arguments by reference, so even the dataset and variable ids are pointers
// here and can be missing.
int tf_get_var1_double_(const int *, const int *, const int *, double *);
// The last argument is the length of the name, passed by value. It must be right, since a Fortran
// string carries no terminator.
int tf_def_dim_(const int *, const char *, const int *, int *, std::size_t);
int tf_inq_varid_(const int *, const char *, int *, std::size_t);
// A subroutine with no return value: its status comes back through the last pointer, which is
// itself one of those that can be null.
void tlvpt_(const int *, const int *, const int *, const int *, const void *, int *);
// Unlike tlvpt_, this one returns its result, the variable id or -1, and has a status pointer
// besides.
int tlvid_(const int *, const char *, int *, std::size_t);
}

namespace {

// A dataset with a variable of three values and a scalar, both of TL_INT,
// and an attribute of one value on the first.
struct Dataset {
  // They start at -1 so that an id which a failed call never wrote is not mistaken for variable 0.
  int id = -1, var = -1, scalar = -1;
  // The checks here are EXPECT and not ASSERT because a fatal assertion returns from the function,
  // which GoogleTest cannot do in a constructor. There is no destructor that closes the dataset:
  // whoever builds one calls tl_close, or tl3_close if classic_engine was set.
  Dataset(const std::string &path, int mode, bool classic_engine = false) {
    int dim = -1;
    const int one = 1, three[3] = {1, 2, 3};
    if (classic_engine) {
      EXPECT_EQ(tl3_create(path.c_str(), mode, &id), TL_OK);
      EXPECT_EQ(tl3_def_dim(id, "d", 3, &dim), TL_OK);
      EXPECT_EQ(tl3_def_var(id, "v", TL_INT, 1, &dim, &var), TL_OK);
      // With 0 dimensions there are no ids to read, so the null here is a permitted one. The
      // resulting scalar is what check_family uses to show that positions may be missing.
      EXPECT_EQ(tl3_def_var(id, "s", TL_INT, 0, nullptr, &scalar), TL_OK);
      EXPECT_EQ(tl3_put_att_int(id, var, "a", TL_INT, 1, &one), TL_OK);
      // Definitions must end before values are written, or the write below would be refused as an
      // operation in define mode.
      EXPECT_EQ(tl3_enddef(id), TL_OK);
      EXPECT_EQ(tl3_put_var_int(id, var, three), TL_OK);
      return;
    }
    // The same steps through the public calls, where mode decides the format. Both branches must
    // build the same content, as check_family makes no difference between them.
    EXPECT_EQ(tl_create(path.c_str(), mode, &id), TL_OK);
    EXPECT_EQ(tl_def_dim(id, "d", 3, &dim), TL_OK);
    EXPECT_EQ(tl_def_var(id, "v", TL_INT, 1, &dim, &var), TL_OK);
    EXPECT_EQ(tl_def_var(id, "s", TL_INT, 0, nullptr, &scalar), TL_OK);
    EXPECT_EQ(tl_put_att_int(id, var, "a", TL_INT, 1, &one), TL_OK);
    EXPECT_EQ(tl_enddef(id), TL_OK);
    EXPECT_EQ(tl_put_var_int(id, var, three), TL_OK);
  }
};

// The arguments of one data call: any of them may be null.
struct Args {
  // A member passes on the pointers its call has and ignores the others, so a null in an ignored
  // one proves nothing. check_family therefore picks its questions by shape.
  const size_t *start, *count;
  const ptrdiff_t *stride, *imap;
  // Not const, so that one field serves as the source of a put and the destination of a get.
  void *values;
};
using DataCall = std::function<int(int id, int varid, const Args &)>;

// One member of a data family: a name and its call.
struct Member {
  // More than a label: check_family searches it for the shape, so a member with a misspelled name
  // would be asked the wrong questions.
  std::string name;
  DataCall call;
};

// Every typed and untyped call of the public data family, put and get, in
// each shape.
std::vector<Member> public_data_calls() {
  std::vector<Member> calls;
// One expansion adds ten members, a put and a get in each of five shapes. The suffix is both
// pasted onto the function and turned into text for the name; when it is empty, the text is empty
// too and the name is that of the untyped call. The lambdas capture nothing, so the returned
// vector depends on no local of this function.
#define TL_NULL_DATA_CALLS(suffix, code, PUT_PTR, GET_PTR)                                       \
  calls.push_back({"tl_put_var1" #suffix, [](int id, int v, const Args &a) {                     \
                     return tl_put_var1##suffix(id, v, a.start, static_cast<PUT_PTR>(a.values)); \
                   }});                                                                          \
  calls.push_back({"tl_get_var1" #suffix, [](int id, int v, const Args &a) {                     \
                     return tl_get_var1##suffix(id, v, a.start, static_cast<GET_PTR>(a.values)); \
                   }});                                                                          \
  calls.push_back({"tl_put_vara" #suffix, [](int id, int v, const Args &a) {                     \
                     return tl_put_vara##suffix(id, v, a.start, a.count,                         \
                                                static_cast<PUT_PTR>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl_get_vara" #suffix, [](int id, int v, const Args &a) {                     \
                     return tl_get_vara##suffix(id, v, a.start, a.count,                         \
                                                static_cast<GET_PTR>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl_put_vars" #suffix, [](int id, int v, const Args &a) {                     \
                     return tl_put_vars##suffix(id, v, a.start, a.count, a.stride,               \
                                                static_cast<PUT_PTR>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl_get_vars" #suffix, [](int id, int v, const Args &a) {                     \
                     return tl_get_vars##suffix(id, v, a.start, a.count, a.stride,               \
                                                static_cast<GET_PTR>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl_put_varm" #suffix, [](int id, int v, const Args &a) {                     \
                     return tl_put_varm##suffix(id, v, a.start, a.count, a.stride, a.imap,       \
                                                static_cast<PUT_PTR>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl_get_varm" #suffix, [](int id, int v, const Args &a) {                     \
                     return tl_get_varm##suffix(id, v, a.start, a.count, a.stride, a.imap,       \
                                                static_cast<GET_PTR>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl_put_var" #suffix, [](int id, int v, const Args &a) {                      \
                     return tl_put_var##suffix(id, v, static_cast<PUT_PTR>(a.values));           \
                   }});                                                                          \
  calls.push_back({"tl_get_var" #suffix, [](int id, int v, const Args &a) {                      \
                     return tl_get_var##suffix(id, v, static_cast<GET_PTR>(a.values));           \
                   }});
// Adapts the columns of TL_MEMORY_TYPES to the macro above: it puts the underscore before the
// suffix, reorders the pointer types and drops the last two columns. Its parameters must follow
// the column order of that list.
#define TL_NULL_TYPED_CALLS(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype) \
  TL_NULL_DATA_CALLS(_##suffix, code, PUT_PTR, GET_PTR)
  // The empty first argument yields the untyped calls, whose values are plain void pointers.
  TL_NULL_DATA_CALLS(, TL_NOTYPE, const void *, void *)
  TL_MEMORY_TYPES(TL_NULL_TYPED_CALLS)
#undef TL_NULL_TYPED_CALLS
#undef TL_NULL_DATA_CALLS
  return calls;
}

// The classic engine's own data calls, in its memory types.
std::vector<Member> classic_data_calls() {
  std::vector<Member> calls;
// Five members for each memory type, so that every shape is tried once, some as a put and some as
// a get. Mem is not const because the same cast must serve the gets; a put accepts the pointer as
// well.
#define TL3_NULL_DATA_CALLS(suffix, Mem)                                                         \
  calls.push_back({"tl3_put_var1_" #suffix, [](int id, int v, const Args &a) {                   \
                     return tl3_put_var1_##suffix(id, v, a.start, static_cast<Mem *>(a.values)); \
                   }});                                                                          \
  calls.push_back({"tl3_get_vara_" #suffix, [](int id, int v, const Args &a) {                   \
                     return tl3_get_vara_##suffix(id, v, a.start, a.count,                       \
                                                  static_cast<Mem *>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl3_put_vars_" #suffix, [](int id, int v, const Args &a) {                   \
                     return tl3_put_vars_##suffix(id, v, a.start, a.count, a.stride,             \
                                                  static_cast<Mem *>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl3_get_varm_" #suffix, [](int id, int v, const Args &a) {                   \
                     return tl3_get_varm_##suffix(id, v, a.start, a.count, a.stride, a.imap,     \
                                                  static_cast<Mem *>(a.values));                 \
                   }});                                                                          \
  calls.push_back({"tl3_get_var_" #suffix, [](int id, int v, const Args &a) {                    \
                     return tl3_get_var_##suffix(id, v, static_cast<Mem *>(a.values));           \
                   }});
  // This list supplies two columns, a suffix and a memory type, in contrast to the seven of
  // TL_MEMORY_TYPES.
  TL_CLASSIC_MEMORY_TYPES(TL3_NULL_DATA_CALLS)
#undef TL3_NULL_DATA_CALLS
  calls.push_back({"tl3_put_vara", [](int id, int v, const Args &a) {
                     return tl3_put_vara(id, v, a.start, a.count, a.values);
                   }});
  // The two untyped calls are written by hand, as they have no suffix to paste and need no cast.
  calls.push_back({"tl3_get_var1", [](int id, int v, const Args &a) {
                     return tl3_get_var1(id, v, a.start, a.values);
                   }});
  return calls;
}

// Which pointers of a call's shape (read off its name) are asked for.
bool takes(const std::string &name, const char *shape) {
  // A plain substring search, so the shape must be given with its last letter: "var" would match
  // every member. The whole-variable calls, such as tl_get_var_int, contain none of var1, vara,
  // vars and varm, and so are asked neither for positions nor for counts.
  return name.find(shape) != std::string::npos;
}

// What every member says to each case of missing pointers on a dataset.
void check_family(const std::vector<Member> &family, const Dataset &ds) {
  // 512 bytes. The largest transfer below is that of the strided and mapped calls with all vectors
  // defaulted, which cover the whole variable of three values, so even wide memory types have
  // ample room.
  std::vector<unsigned char> room(64 * 8, 0);
  void *values = room.data();
  const size_t start[1] = {0}, count[1] = {1}, none[1] = {0};
  // Both maps describe the same layout, neighbouring values: 1 counted in elements is sizeof(int)
  // counted in bytes, as the variable is a TL_INT.
  const ptrdiff_t stride[1] = {1}, element_map[1] = {1}, byte_map[1] = {sizeof(int)};
  for (const Member &m : family) {
    SCOPED_TRACE(m.name);
    // The untyped mapped calls count their map in bytes.
    const bool untyped_map = m.name == "tl_put_varm" || m.name == "tl_get_varm";
    const ptrdiff_t *imap = untyped_map ? byte_map : element_map;
    // These shapes take a count, and so can be asked to move nothing. A var1 call moves exactly
    // one value and a whole-variable call has no count to set to 0.
    const bool boxed = takes(m.name, "vara") || takes(m.name, "vars") || takes(m.name, "varm");
    const bool var1 = takes(m.name, "var1");
    // Values that would move need room for them.
    EXPECT_EQ(m.call(ds.id, ds.var, {start, count, stride, imap, nullptr}), TL_ERR_INVALID_ARG);
    // The strided and mapped shapes are left out, since a null start has a meaning there, which
    // the last block checks.
    if (var1 || takes(m.name, "vara")) {
      // An index, start or count names positions of a variable with
      // dimensions.
      EXPECT_EQ(m.call(ds.id, ds.var, {nullptr, count, stride, imap, values}), TL_ERR_INVALID_ARG);
      if (!var1) {
        // A var1 call is not asked this, because its wrapper never passes the count on and a null
        // there could not be noticed.
        EXPECT_EQ(m.call(ds.id, ds.var, {start, nullptr, stride, imap, values}),
                  TL_ERR_INVALID_ARG);
      }
    }
    // What the pointer rules allow is not refused for its pointers (the
    // call may still refuse its memory type or the variable's).
    const int scalar = m.call(ds.id, ds.scalar, {nullptr, nullptr, nullptr, nullptr, values});
    EXPECT_NE(scalar, TL_ERR_INVALID_ARG) << "a variable without dimensions needs no positions";
    if (boxed) {
      // The same null values pointer was refused above with a count of 1. The count decides, so
      // the library has to look at it before it judges the pointer.
      EXPECT_NE(m.call(ds.id, ds.var, {start, none, stride, imap, nullptr}), TL_ERR_INVALID_ARG)
          << "a count of 0 moves nothing";
    }
    if (takes(m.name, "vars") || takes(m.name, "varm")) {
      EXPECT_NE(m.call(ds.id, ds.var, {nullptr, nullptr, nullptr, nullptr, values}),
                TL_ERR_INVALID_ARG)
          << "strided and mapped calls default every vector";
    }
  }
}

TEST(NullArguments, PublicDataCallsOfEveryFormAndShapeOnBothEngines) {
  const std::vector<Member> family = public_data_calls();
  // Ten members for each of 14 memory types and ten untyped ones: 10 * 14 + 10 = 150. A type added
  // to or lost from TL_MEMORY_TYPES shows up here, and the number must then be changed with it.
  EXPECT_EQ(family.size(), 150u);  // 140 typed and 10 untyped
  for (const int mode : {TL_CLOBBER, TL_CLOBBER | TL_ENHANCED}) {
    SCOPED_TRACE(mode);
    // The mode becomes part of the file name, so the two rounds don't share a file.
    Dataset ds(temp_path("null_public" + std::to_string(mode)), mode);
    check_family(family, ds);
    EXPECT_EQ(tl_close(ds.id), TL_OK);
  }
}

TEST(NullArguments, ClassicEngineDataCalls) {
  // The third argument sends the constructor through the tl3_ calls, and the dataset must be
  // closed by tl3_close to match.
  Dataset ds(temp_path("null_classic"), TL_CLOBBER, true);
  check_family(classic_data_calls(), ds);
  EXPECT_EQ(tl3_close(ds.id), TL_OK);
}

// One call of another kind with one null pointer, and its answer.
struct Case {
  const char *what;
  // Takes the dataset as an argument, so that a list can be built before any dataset exists and
  // run again on a second one.
  std::function<int(const Dataset &)> call;
  int expected;
};

// Cases run in list order on one dataset, and the order counts: the attribute "b" that one case
// creates with no values is read by a later case, which would not find it otherwise.
void run_cases(const std::vector<Case> &cases, const Dataset &ds) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(ds), c.expected);
  }
}

TEST(NullArguments, AttributesAndDatasetsOfEveryInterface) {
  const std::string path = temp_path("null_made");
  // Receives an id only if a create that should be refused succeeds. The lambdas refer to this and
  // the other locals, which must therefore outlive the list.
  int out = 0;
  // One more than the longest name, for the terminator.
  char name[TL_MAX_NAME + 1];
  const std::vector<Case> cases = {
      {"tl_create path", [&](const Dataset &) { return tl_create(nullptr, TL_CLOBBER, &out); },
       TL_ERR_INVALID_ARG},
      {"tl_create tlidp",
       [&](const Dataset &) { return tl_create(path.c_str(), TL_CLOBBER, nullptr); },
       TL_ERR_INVALID_ARG},
      {"tl3_create idp",
       [&](const Dataset &) { return tl3_create(path.c_str(), TL_CLOBBER, nullptr); },
       TL_ERR_INVALID_ARG},
      {"tl_put_att values",
       [](const Dataset &ds) { return tl_put_att_int(ds.id, ds.var, "b", TL_INT, 2, nullptr); },
       TL_ERR_INVALID_ARG},
      {"tl_put_att no values",
       [](const Dataset &ds) { return tl_put_att_int(ds.id, ds.var, "b", TL_INT, 0, nullptr); },
       TL_OK},
      {"tl_get_att values",
       [](const Dataset &ds) { return tl_get_att(ds.id, ds.var, "a", nullptr); },
       TL_ERR_INVALID_ARG},
      {"tl_get_att_double values",
       [](const Dataset &ds) { return tl_get_att_double(ds.id, ds.var, "a", nullptr); },
       TL_ERR_INVALID_ARG},
      {"tl_get_att of no values",
       [](const Dataset &ds) { return tl_get_att_int(ds.id, ds.var, "b", nullptr); }, TL_OK},
      {"tl_def_var dimids",
       [](const Dataset &ds) { return tl_def_var(ds.id, "w", TL_INT, 1, nullptr, nullptr); },
       TL_ERR_INVALID_ARG},
      // Outputs of inquiries are skipped.
      {"tl_inq outputs",
       [](const Dataset &ds) { return tl_inq(ds.id, nullptr, nullptr, nullptr, nullptr); }, TL_OK},
      {"tl_inq_var outputs",
       [](const Dataset &ds) {
         return tl_inq_var(ds.id, ds.var, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       TL_OK},
      {"tl_inq_att outputs",
       [](const Dataset &ds) { return tl_inq_att(ds.id, ds.var, "a", nullptr, nullptr); }, TL_OK},
      {"tl_inq_attname output",
       [&](const Dataset &ds) { return tl_inq_attname(ds.id, ds.var, 0, nullptr); }, TL_OK},
      {"tl_inq_dim outputs",
       [&](const Dataset &ds) { return tl_inq_dim(ds.id, 0, nullptr, nullptr); }, TL_OK},
      {"tl_inq_attname into room",
       [&](const Dataset &ds) { return tl_inq_attname(ds.id, ds.var, 0, name); }, TL_OK},
  };
  for (const int mode : {TL_CLOBBER, TL_CLOBBER | TL_ENHANCED}) {
    SCOPED_TRACE(mode);
    Dataset ds(temp_path("null_others" + std::to_string(mode)), mode);
    // The constructor left the dataset in data mode, but the cases add an attribute and try to
    // define a variable. Without this a classic file could answer that it is not in define mode,
    // and the pointer check would go unseen. The close below then has to succeed from define mode.
    EXPECT_EQ(tl_redef(ds.id), TL_OK);
    run_cases(cases, ds);
    EXPECT_EQ(tl_close(ds.id), TL_OK);
  }
}

TEST(NullArguments, VersionTwoCallsReportThem) {
  Dataset ds(temp_path("null_v2"), TL_CLOBBER);
  // The version-2 calls take their vectors as long, not as the size_t of the newer ones.
  const long start[1] = {0}, count[1] = {1};
  int value = 0;
  const std::vector<Case> cases = {
      {"tlvarput values",
       [&](const Dataset &d) { return tlvarput(d.id, d.var, start, count, nullptr); }, -1},
      {"tlvarget start",
       [&](const Dataset &d) { return tlvarget(d.id, d.var, nullptr, count, &value); }, -1},
      {"tlvarget1 index", [&](const Dataset &d) { return tlvarget1(d.id, d.var, nullptr, &value); },
       -1},
      {"tlattget values", [&](const Dataset &d) { return tlattget(d.id, d.var, "a", nullptr); },
       -1},
      {"tlcreate path", [&](const Dataset &) { return tlcreate(nullptr, TL_CLOBBER); }, -1},
  };
  // This loop stands in for run_cases because the return value is just -1 for each failure; the
  // reason is in the global tlerr, which has to be looked at after each call.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared first, or the code left by the previous case would satisfy the check below even if
    // this call set nothing.
    tlerr = 0;
    EXPECT_EQ(c.call(ds), c.expected);
    EXPECT_EQ(tlerr, TL_ERR_INVALID_ARG);
  }
  EXPECT_EQ(tl_close(ds.id), TL_OK);
}

TEST(NullArguments, FortranEntriesRefuseMissingArguments) {
  Dataset ds(temp_path("null_fortran"), TL_CLOBBER);
  // Fortran counts variables and positions from 1, so the C id is raised by one, and the single 1
  // in one[] can serve as the first index, as a count and as a value.
  const int tlid = ds.id, varid = ds.var + 1, one[1] = {1}, len = 2;
  double value = 0;
  int id = 0, rcode = 0;
  EXPECT_EQ(tf_put_vara_int_(&tlid, &varid, nullptr, one, one), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tf_put_vara_int_(nullptr, &varid, one, one, one), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tf_put_vara_int_(&tlid, &varid, one, one, nullptr), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tf_get_var1_double_(&tlid, nullptr, one, &value), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tf_def_dim_(&tlid, nullptr, &len, &id, 1), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tf_inq_varid_(&tlid, "v", nullptr, 1), TL_ERR_INVALID_ARG);
  // The one complete call of this group. It shows that the refusals came from the missing pointers
  // and not from the dataset or the name.
  EXPECT_EQ(tf_inq_varid_(&tlid, "v", &id, 1), TL_OK);
  // The id comes back counted from 1, equal to varid and not to ds.var.
  EXPECT_EQ(id, varid);
  // The version-2 routines report through rcode; without it, nothing.
  tlvpt_(&tlid, &varid, nullptr, one, one, &rcode);
  EXPECT_EQ(rcode, TL_ERR_INVALID_ARG);
  // Reset so that the second check can't pass on the status of the first call.
  rcode = 0;
  tlvpt_(&tlid, &varid, one, one, nullptr, &rcode);
  EXPECT_EQ(rcode, TL_ERR_INVALID_ARG);
  // With no place for a status there is nothing to compare; the check is that the call returns at
  // all.
  tlvpt_(&tlid, &varid, one, one, one, nullptr);
  EXPECT_EQ(tlvid_(nullptr, "v", &rcode, 1), -1);
  EXPECT_EQ(tlvid_(&tlid, "v", nullptr, 1), -1);
  // The helpers give no vector for a missing one.
  std::size_t c[1];
  // Here the vector to convert is missing; in the next line it is the room for the result. Either
  // one gives a null result.
  EXPECT_EQ(f2c_coords(ds.id, ds.var, nullptr, c), nullptr);
  EXPECT_EQ(f2c_counts(ds.id, ds.var, one, nullptr), nullptr);
  // With both present the helper returns the caller's own room, so this compares addresses.
  EXPECT_EQ(f2c_coords(ds.id, ds.var, one, c), c);
  EXPECT_EQ(tl_close(ds.id), TL_OK);
}

}  // namespace
