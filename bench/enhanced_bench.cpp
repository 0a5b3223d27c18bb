// The library's enhanced-file workloads, through the public interface (the
// file of another writer that enhanced-open reads is made with HDF5's own
// calls, outside the clock): create and close an empty file; define many
// variables with attributes on two shared dimensions; open a file of them
// and inquire everything.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/enhanced_fixture.h"
#include "bench/enhanced_shapes.h"
#include "bench/harness.h"
#include "bench/library_calls.h"
#include "telvar.h"

namespace {

namespace shapes = bench::enhanced;
using bench::Workload;

using bench::ok;

// Dimensions come first because each tl_def_var needs their ids. All definitions are made before
// tl_enddef, and no variable data is written, so the work is metadata alone.
void define_file(const std::string &path, const std::vector<std::string> &names) {
  int id = 0, rows = 0, cols = 0;
  ok(tl_create(path.c_str(), TL_ENHANCED, &id), "tl_create");
  ok(tl_def_dim(id, "rows", shapes::kRows, &rows), "tl_def_dim");
  ok(tl_def_dim(id, "cols", shapes::kCols, &cols), "tl_def_dim");
  // The order matters to walk_file, which asks for the length of dims[0], here the rows.
  const int dims[2] = {rows, cols};
  for (std::size_t v = 0; v < names.size(); ++v) {
    int varid = 0;
    const int code = static_cast<int>(v);
    ok(tl_def_var(id, names[v].c_str(), TL_FLOAT, 2, dims, &varid), "tl_def_var");
    // The text length is passed explicitly, so the 7 has to change together with shapes::kUnits,
    // here and in define_scale_file.
    ok(tl_put_att_text(id, varid, "units", 7, shapes::kUnits), "tl_put_att_text");
    // The value repeats the variable's own name, so its length follows the name and the text
    // differs for each variable.
    ok(tl_put_att_text(id, varid, "long_name", names[v].size(), names[v].c_str()),
       "tl_put_att_text");
    ok(tl_put_att_double(id, varid, "scale_factor", TL_DOUBLE, 1, &shapes::kScale),
       "tl_put_att_double");
    ok(tl_put_att_float(id, varid, "valid_range", TL_FLOAT, 2, shapes::kRange), "tl_put_att_float");
    ok(tl_put_att_int(id, varid, "code", TL_INT, 1, &code), "tl_put_att_int");
  }
  ok(tl_enddef(id), "tl_enddef");
  ok(tl_close(id), "tl_close");
}

// A file to walk, opened for reading: it must hold the variables expected.
int open_walked(const std::string &path, std::size_t expected_vars, int *nvars) {
  // Hands back the id of a file that is still open; the caller has to close it. The count is also
  // stored through nvars, to bound the caller's loop.
  int id = 0;
  ok(tl_open(path.c_str(), TL_READONLY, &id), "tl_open");
  ok(tl_inq_nvars(id, nvars), "tl_inq_nvars");
  bench::check(static_cast<std::size_t>(*nvars) == expected_vars, "wrong number of variables");
  return id;
}

// Every attribute of variable v: its name, type and length (at most
// max_len values, 256 at the most) and its value, as text or as doubles.
std::uint64_t read_attributes(int id, int v, int natts, std::size_t max_len) {
  // Sums one small number per attribute, so that each value read is used. Attributes are found by
  // position: the position gives the name, and the name gives type, length and value.
  std::uint64_t seen = 0;
  for (int a = 0; a < natts; ++a) {
    char att[TL_MAX_NAME + 1];
    int att_type = 0;
    size_t att_len = 0;
    ok(tl_inq_attname(id, v, a, att), "tl_inq_attname");
    ok(tl_inq_att(id, v, att, &att_type, &att_len), "tl_inq_att");
    // Has to come before the reads, which fill fixed buffers with att_len values. Zero is refused
    // because the first element is used below, and max_len must not exceed 256, the size of
    // values.
    bench::check(att_len > 0 && att_len <= max_len, "unexpected attribute size");
    if (att_type == TL_CHAR) {
      char text[257];
      ok(tl_get_att_text(id, v, att, text), "tl_get_att_text");
      // Only the first character is used, so the text needs no terminator.
      seen += static_cast<unsigned char>(text[0]);
    } else {
      double values[256];
      // Numbers of other types are converted to double: an int "code" of 7 arrives as 7.0 and adds
      // 7.
      ok(tl_get_att_double(id, v, att, values), "tl_get_att_double");
      seen += static_cast<std::uint64_t>(values[0]);
    }
  }
  return seen;
}

// Every name, type and shape, and every attribute's name, type, length and
// value.
void walk_file(const std::string &path, std::size_t expected_vars) {
  int nvars = 0;
  const int id = open_walked(path, expected_vars, &nvars);
  std::uint64_t seen = 0;
  for (int v = 0; v < nvars; ++v) {
    char name[TL_MAX_NAME + 1];
    // dims has room for two ids, which matches the two dimensions define_file gives each variable.
    // A walked file with more dimensions per variable would need a larger array.
    int type = 0, ndims = 0, dims[2] = {0, 0}, natts = 0;
    ok(tl_inq_var(id, v, name, &type, &ndims, dims, &natts), "tl_inq_var");
    size_t len = 0;
    // Only the first dimension's length is asked for; the second contributes its id alone, through
    // tl_inq_var.
    ok(tl_inq_dimlen(id, dims[0], &len), "tl_inq_dimlen");
    seen += static_cast<std::uint64_t>(type + ndims) + len + static_cast<unsigned char>(name[0]);
    // 256 is the most that the buffers in read_attributes can take.
    seen += read_attributes(id, v, natts, 256);
  }
  ok(tl_close(id), "tl_close");
  bench::keep(seen);
}

// prepare matters here: define_file creates with TL_ENHANCED alone, without the TL_CLOBBER that
// define_scale_file passes, so the old file is removed first. Path and names are captured by value
// because they must outlive this call.
Workload define_workload(const std::string &dir, const char *name, std::size_t count) {
  const std::string path = dir + "/" + name + ".h5";
  const std::vector<std::string> names = shapes::var_names(count);
  Workload w = bench::named_workload(name, count);
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, names] { define_file(path, names); };
  return w;
}

// enhanced-meta-define-N: N variables on one dimension, three attributes
// each, create through close.
void define_scale_file(const std::string &path, const std::vector<std::string> &names) {
  int id = 0, n = 0;
  ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), "tl_create");
  // A single dimension is shared by all the variables, so the number of dimensions does not grow
  // with names.
  ok(tl_def_dim(id, "n", shapes::kScaleLength, &n), "tl_def_dim");
  for (std::size_t v = 0; v < names.size(); ++v) {
    int varid = 0;
    const int code = static_cast<int>(v);
    // With a rank of 1, the address of n serves as the array of dimension ids.
    ok(tl_def_var(id, names[v].c_str(), TL_FLOAT, 1, &n, &varid), "tl_def_var");
    ok(tl_put_att_text(id, varid, "units", 7, shapes::kUnits), "tl_put_att_text");
    ok(tl_put_att_double(id, varid, "scale_factor", TL_DOUBLE, 1, &shapes::kScale),
       "tl_put_att_double");
    ok(tl_put_att_int(id, varid, "code", TL_INT, 1, &code), "tl_put_att_int");
  }
  ok(tl_enddef(id), "tl_enddef");
  ok(tl_close(id), "tl_close");
}

// enhanced-meta-open-N: every name, type, shape, dimension and attribute
// value.
void walk_scale_file(const std::string &path, std::size_t expected_vars) {
  int nvars = 0;
  const int id = open_walked(path, expected_vars, &nvars);
  std::uint64_t seen = 0;
  for (int v = 0; v < nvars; ++v) {
    char name[TL_MAX_NAME + 1], dim_name[TL_MAX_NAME + 1];
    int type = 0, ndims = 0, dim = 0, natts = 0;
    // dim stands in for a one-element array, enough because define_scale_file gives each variable
    // one dimension.
    ok(tl_inq_var(id, v, name, &type, &ndims, &dim, &natts), "tl_inq_var");
    size_t len = 0;
    // Unlike walk_file, this asks for the dimension's name along with its length.
    ok(tl_inq_dim(id, dim, dim_name, &len), "tl_inq_dim");
    seen += static_cast<std::uint64_t>(type + ndims) + len + static_cast<unsigned char>(name[0]);
    // The longest attribute define_scale_file writes is the 7 characters of "units", so 16 leaves
    // room and still catches an unexpected file.
    seen += read_attributes(id, v, natts, 16);
  }
  ok(tl_close(id), "tl_close");
  bench::keep(seen);
}

// Goes straight from create to close, with no definitions and no tl_enddef between them.
void create_close(const std::string &path) {
  int id = 0;
  ok(tl_create(path.c_str(), TL_ENHANCED, &id), "tl_create");
  ok(tl_close(id), "tl_close");
}

std::vector<Workload> workloads(const std::string &dir) {
  const std::string empty = dir + "/enhanced-empty.h5";
  const std::string foreign = dir + "/hdf5-conventions.h5";
  const std::string reopened = dir + "/enhanced-reopen.h5";
  std::vector<Workload> all;
  Workload create = bench::named_workload("enhanced-create-close", 1);
  create.prepare = [empty] { bench::remove_file(empty); };
  create.work = [empty] { create_close(empty); };
  all.push_back(create);
  // With another dataset open, HDF5 stays up between the files.
  auto held = std::make_shared<int>(-1);
  const std::string holder = dir + "/enhanced-holder.h5";
  // The copy keeps prepare, work and the file name, so the two workloads differ only in the setup
  // that opens the holder first.
  Workload create_held = create;
  create_held.name = "enhanced-create-close-held";
  create_held.setup = [held, holder] {
    // The id is stored through a shared pointer, so copies of the workload refer to the same int
    // and it remains valid after this function returns.
    ok(tl_create(holder.c_str(), TL_ENHANCED, held.get()), "tl_create");
  };
  all.push_back(create_held);
  all.push_back(define_workload(dir, "enhanced-define", shapes::kVars));
  all.push_back(define_workload(dir, "enhanced-define-500", shapes::kFewVars));
  all.push_back(define_workload(dir, "enhanced-define-4000", shapes::kManyVars));
  Workload open = bench::named_workload("enhanced-open", shapes::kVars);
  open.setup = [foreign] {
    // The file is made only when absent and is kept for later runs. The baseline's
    // "hdf5-open-walk" uses the same name, so with the same directory both walk the same file.
    if (!bench::file_exists(foreign)) shapes::make_conventions_file(foreign, shapes::kVars);
  };
  open.work = [foreign] { walk_file(foreign, shapes::kVars); };
  all.push_back(open);
  Workload reopen = bench::named_workload("enhanced-reopen", shapes::kVars);
  // Written anew by each setup, so the walk reads what the library writes now. The baseline's
  // "hdf5-reopen-walk" needs this file to be there.
  reopen.setup = [reopened] { define_file(reopened, shapes::var_names(shapes::kVars)); };
  reopen.work = [reopened] { walk_file(reopened, shapes::kVars); };
  all.push_back(reopen);
  // Each N gets a define and an open workload from these two functions; a change to what one
  // writes has to be matched in what the other expects.
  shapes::add_scale_workloads(dir, "enhanced-meta-define-", "enhanced-meta-open-",
                              define_scale_file, walk_scale_file, &all);
  return all;
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, workloads); }
