// The enhanced workloads through the shared library and the public header:
// attributes of many variables, and a large variable of a compound type.
// Their reference is enhanced_hdf5_baseline.cpp; see README.md.
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/library_calls.h"
#include "bench/types_shapes.h"
#include "telvar.h"

namespace {

using bench::Workload;

using bench::ok;

// ---------------------------------------------------------------------------
// enhanced-atts: 2000 variables with 5 attributes each, written, reopened
// and every attribute read back
// ---------------------------------------------------------------------------

void write_atts_file(const std::string &path, const std::vector<std::string> &names) {
  // Only definitions and attributes are written here; no variable gets any data before the file is
  // closed.
  int id = 0;
  ok(tl_create(path.c_str(), TL_ENHANCED, &id), "tl_create");
  for (std::size_t v = 0; v < names.size(); ++v) {
    int varid = 0;
    // No dimensions and a null list make the variable a scalar, the counterpart of the scalar
    // dataspace in the HDF5 reference.
    ok(tl_def_var(id, names[v].c_str(), TL_FLOAT, 0, nullptr, &varid), "tl_def_var");
    const int code = static_cast<int>(v);
    // Lengths are passed without the terminating zero, so the stored text is exactly the visible
    // characters.
    ok(tl_put_att_text(id, varid, "units", std::strlen(bench::kUnitsText), bench::kUnitsText),
       "units");
    ok(tl_put_att_text(id, varid, "long_name", names[v].size(), names[v].c_str()), "long_name");
    ok(tl_put_att_double(id, varid, "scale_factor", TL_DOUBLE, 1, &bench::kScaleFactor),
       "scale_factor");
    ok(tl_put_att_float(id, varid, "valid_range", TL_FLOAT, 2, bench::kValidRange), "valid_range");
    ok(tl_put_att_int(id, varid, "code", TL_INT, 1, &code), "code");
  }
  ok(tl_close(id), "tl_close");
}

// Finds everything by number, the way a program that does not know the file would, and returns a
// sum so that the reads have a result.
std::uint64_t read_atts_file(const std::string &path) {
  int id = 0, nvars = 0;
  ok(tl_open(path.c_str(), 0, &id), "tl_open");
  ok(tl_inq_nvars(id, &nvars), "tl_inq_nvars");
  // The count is signed; after the cast a negative one would become huge and fail the comparison
  // as well.
  bench::check(static_cast<std::size_t>(nvars) == bench::kMetaVars, "wrong number of variables");
  std::uint64_t seen = 0;
  for (int v = 0; v < nvars; ++v) {
    int natts = 0;
    ok(tl_inq_varnatts(id, v, &natts), "tl_inq_varnatts");
    for (int a = 0; a < natts; ++a) {
      char name[TL_MAX_NAME + 1];
      int xtype = 0;
      size_t len = 0;
      // Attributes are numbered, but the later calls take names, so the number is turned into a
      // name first. Type and length then decide how to read it.
      ok(tl_inq_attname(id, v, a, name), "tl_inq_attname");
      ok(tl_inq_att(id, v, name, &xtype, &len), "tl_inq_att");
      if (xtype == TL_CHAR) {
        char text[TL_MAX_NAME + 1];
        ok(tl_get_att_text(id, v, name, text), "tl_get_att_text");
        seen += static_cast<unsigned char>(text[0]);
      } else {
        double values[8];
        // Checked before the read because tl_get_att_double is given no buffer size and values has
        // room for 8.
        bench::check(len <= 8, "attribute too long");
        // The double form is used for int, float and double attributes alike, so a single buffer
        // serves the three types.
        ok(tl_get_att_double(id, v, name, values), "tl_get_att_double");
        seen += static_cast<std::uint64_t>(values[0]);
      }
      // Adding the length makes the inquiry count too: valid_range contributes 2 plus its first
      // value.
      seen += len;
    }
  }
  ok(tl_close(id), "tl_close");
  return seen;
}

Workload atts(const std::string &path) {
  // Static, so the list is built once and the lambda can refer to it after the return.
  static const std::vector<std::string> names = bench::meta_var_names();
  Workload w;
  w.name = "enhanced-atts";
  w.ops = bench::kMetaVars;
  w.prepare = [path] { bench::remove_file(path); };
  // The file is closed and reopened between the two halves, so reading starts from a new handle.
  w.work = [path] {
    write_atts_file(path, names);
    bench::keep(read_atts_file(path));
  };
  return w;
}

// ---------------------------------------------------------------------------
// enhanced-compound-write / -read: 1000000 elements of a 3-field compound
// ---------------------------------------------------------------------------

int define_sample_type(int id) {
  // The returned type id is obtained for the file given by id, so it is defined anew for each file
  // written.
  int type = 0;
  // The size is that of the struct with its padding, and the offsets below come from the same
  // struct, so an array of Sample3 can be passed unchanged.
  ok(tl_def_compound(id, sizeof(bench::Sample3), "sample_t", &type), "tl_def_compound");
  ok(tl_insert_compound(id, type, "id", offsetof(bench::Sample3, id), TL_INT), "id");
  ok(tl_insert_compound(id, type, "value", offsetof(bench::Sample3, value), TL_DOUBLE), "value");
  ok(tl_insert_compound(id, type, "weight", offsetof(bench::Sample3, weight), TL_FLOAT), "weight");
  return type;
}

// The order matters: the type and the dimension must exist before the variable that uses them, and
// the definitions end before the data is put.
void write_compound_file(const std::string &path, const std::vector<bench::Sample3> &data) {
  int id = 0, dim = 0, varid = 0;
  ok(tl_create(path.c_str(), TL_ENHANCED, &id), "tl_create");
  const int type = define_sample_type(id);
  ok(tl_def_dim(id, "n", data.size(), &dim), "tl_def_dim");
  ok(tl_def_var(id, "samples", type, 1, &dim, &varid), "tl_def_var");
  ok(tl_enddef(id), "tl_enddef");
  // The call takes an untyped pointer and no count; the number of elements follows from the
  // dimension, which was set to data.size().
  ok(tl_put_var(id, varid, data.data()), "tl_put_var");
  ok(tl_close(id), "tl_close");
}

// data must be sized for the whole variable beforehand, as tl_get_var receives only a pointer.
void read_compound_file(const std::string &path, std::vector<bench::Sample3> *data) {
  int id = 0, varid = 0;
  ok(tl_open(path.c_str(), 0, &id), "tl_open");
  ok(tl_inq_varid(id, "samples", &varid), "tl_inq_varid");
  ok(tl_get_var(id, varid, data->data()), "tl_get_var");
  ok(tl_close(id), "tl_close");
}

std::vector<bench::Sample3> &samples() {
  // Built on the first call only; later calls return the same vector.
  static std::vector<bench::Sample3> data = [] {
    std::vector<bench::Sample3> d(bench::kCompoundElements);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = bench::sample_at(i);
    return d;
  }();
  return data;
}

void verify_samples(const std::vector<bench::Sample3> &back) {
  // Checks a sample of the elements to stay quick. With 1000000 elements it looks at 1004 of them,
  // the last being 999991.
  for (std::size_t i = 0; i < back.size(); i += 997) {
    const bench::Sample3 want = bench::sample_at(i);
    // The fields are compared exactly, since each is stored in its own type and should come back
    // unrounded. Field by field also leaves the padding bytes out.
    bench::check(
        back[i].id == want.id && back[i].value == want.value && back[i].weight == want.weight,
        "compound values differ");
  }
}

Workload compound_write(const std::string &path) {
  Workload w;
  w.name = "enhanced-compound-write";
  w.bytes = bench::kCompoundElements * sizeof(bench::Sample3);
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path] { write_compound_file(path, samples()); };
  // Reads the file into a new vector, so the check covers what was stored and not what is still in
  // memory.
  w.verify = [path] {
    std::vector<bench::Sample3> back(bench::kCompoundElements);
    read_compound_file(path, &back);
    verify_samples(back);
  };
  return w;
}

Workload compound_read(const std::string &path) {
  // Shared by work and verify, which both run after this function has returned, hence static.
  static std::vector<bench::Sample3> back(bench::kCompoundElements);
  Workload w;
  w.name = "enhanced-compound-read";
  w.bytes = bench::kCompoundElements * sizeof(bench::Sample3);
  w.setup = [path] { write_compound_file(path, samples()); };
  w.work = [path] { read_compound_file(path, &back); };
  // Looks at what the latest read left in the buffer, without opening the file again.
  w.verify = [] { verify_samples(back); };
  return w;
}

std::vector<Workload> enhanced_workloads(const std::string &dir) {
  // Each workload gets its own file, so removing or rewriting one does not disturb the others.
  return {atts(dir + "/enhanced-atts.h5"), compound_write(dir + "/enhanced-compound-write.h5"),
          compound_read(dir + "/enhanced-compound-read.h5")};
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, enhanced_workloads); }
