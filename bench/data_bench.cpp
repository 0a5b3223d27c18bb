// The enhanced-format data workloads, through the public C interface only.
//
// The clock runs around the data calls only, and for writes the flush
// that takes them to the file (tl_sync): the file is created and defined
// (or opened) before, and closed after, outside it, so that the figures
// are those of the transfers.  hdf5_data_baseline.cpp does the same
// work with HDF5 directly.
#include <telvar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/harness.h"
#include "bench/library_calls.h"

namespace {

using bench::Workload;

using bench::ok;

// Plain ids with no destructor, so whoever fills one in has to call tl_close. The -1 marks an id
// not yet set.
struct GridFile {
  int id = -1;
  int var = -1;
};

// Selects filters along with the layout: create_grid adds deflate settings to a chunked grid,
// whereas a contiguous one gets no storage calls at all and keeps what the library gives a
// fixed-size variable.
enum class Storage { contiguous, chunked };

// An enhanced file with one TL_FLOAT variable side x side, in data mode.
GridFile create_grid(const std::string &path, Storage storage) {
  GridFile f;
  ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &f.id), "tl_create");
  std::array<int, 2> dims{};
  // The order in dims is the order of the variable's dimensions, y before x. The value at (y, x)
  // is thus element y * kGridSide + x of the flat buffers, which the strided check depends on.
  ok(tl_def_dim(f.id, "y", bench::kGridSide, &dims[0]), "tl_def_dim");
  ok(tl_def_dim(f.id, "x", bench::kGridSide, &dims[1]), "tl_def_dim");
  ok(tl_def_var(f.id, "v", TL_FLOAT, 2, dims.data(), &f.var), "tl_def_var");
  if (storage == Storage::chunked) {
    const std::array<size_t, 2> chunks{bench::kChunkSide, bench::kChunkSide};
    ok(tl_def_var_chunking(f.id, f.var, 0 /* chunked */, chunks.data()), "tl_def_var_chunking");
    // The three settings match the baseline's shuffle and deflate level 1 for this grid.
    // read_deflated passes 0 as the first of them, where the baseline sets no shuffle.
    ok(tl_def_var_deflate(f.id, f.var, 1, 1, 1), "tl_def_var_deflate");
  }
  // Ends the definitions here, so that the timed work of grid_write begins with the data call.
  ok(tl_enddef(f.id), "tl_enddef");
  return f;
}

// Shared by the grid workloads: floats is the source and the reference, doubles feeds the
// converting write, and read_back is overwritten by each grid read, so a check is valid only until
// the next one.
struct GridData {
  std::vector<float> floats = bench::patterned<float>(bench::kGridSide * bench::kGridSide);
  std::vector<double> doubles = bench::patterned<double>(bench::kGridSide * bench::kGridSide);
  std::vector<float> read_back = std::vector<float>(bench::kGridSide * bench::kGridSide);
};

// Makes the input file for a read during setup. It closes the file without a separate tl_sync, as
// no time is measured here.
void write_grid(const std::string &path, Storage storage, const GridData &data) {
  const GridFile f = create_grid(path, storage);
  ok(tl_put_var_float(f.id, f.var, data.floats.data()), "tl_put_var_float");
  ok(tl_close(f.id), "tl_close");
}

GridFile open_first_var(const std::string &path) {
  GridFile f;
  ok(tl_open(path.c_str(), TL_READONLY, &f.id), "tl_open");
  // Variable ids are taken to start at 0 in order of definition. The files made here define one
  // variable each, so no lookup by name is needed, and it works for "position" as well as for "v".
  // A second variable defined ahead of it would break this.
  f.var = 0;
  return f;
}

// Times one write of the whole grid. The variable is TL_FLOAT for either T, so values given as
// double are converted by the library within the timed call.
template <class T>
Workload grid_write(const std::string &name, const std::string &path, Storage storage,
                    const std::vector<T> &values) {
  Workload w;
  w.name = name;
  // Uses the size of the stored type: 1000 doubles count as 4000 bytes, just as 1000 floats do,
  // which keeps the two write rates comparable.
  w.bytes = values.size() * sizeof(float);
  // Prepare, work and finish are separate closures that run after this function returns, so they
  // share the ids through a shared pointer.
  auto f = std::make_shared<GridFile>();
  w.prepare = [path, storage, f] {
    bench::remove_file(path);
    *f = create_grid(path, storage);
  };
  w.work = [f, &values] {
    // Chosen when the template is compiled, because the C interface has a separate function for
    // each element type. Any T other than float takes the double branch.
    if constexpr (std::is_same_v<T, float>)
      ok(tl_put_var_float(f->id, f->var, values.data()), "tl_put_var_float");
    else
      ok(tl_put_var_double(f->id, f->var, values.data()), "tl_put_var_double");
    // Inside the timed part, so that the figure includes taking the data to the file and matches
    // the H5Fflush of the baseline.
    ok(tl_sync(f->id), "tl_sync");
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  return w;
}

// The grid written in slabs of kSlabRows rows into a variable defined
// after tl_set_fill(TL_NOFILL): the bytes passed to write() are the data's
// and the metadata's only.
Workload grid_write_nofill(const std::string &path, const std::vector<float> &values) {
  Workload w;
  w.name = "enhanced-write-nofill";
  w.bytes = values.size() * sizeof(float);
  auto f = std::make_shared<GridFile>();
  auto written = std::make_shared<bench::WrittenBytes>();
  w.prepare = [path, f] {
    bench::remove_file(path);
    ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &f->id), "tl_create");
    ok(tl_set_fill(f->id, TL_NOFILL, nullptr), "tl_set_fill");
    std::array<int, 2> dims{};
    ok(tl_def_dim(f->id, "y", bench::kGridSide, &dims[0]), "tl_def_dim");
    ok(tl_def_dim(f->id, "x", bench::kGridSide, &dims[1]), "tl_def_dim");
    ok(tl_def_var(f->id, "v", TL_FLOAT, 2, dims.data(), &f->var), "tl_def_var");
    ok(tl_enddef(f->id), "tl_enddef");
  };
  w.work = [f, written, &values] {
    // Counting begins here and not in prepare, so what creating and defining the file writes
    // before this point is left out.
    written->start();
    std::array<size_t, 2> start{0, 0};
    const std::array<size_t, 2> count{bench::kSlabRows, bench::kGridSide};
    // Only whole slabs are written, so kSlabRows must divide kGridSide. With 10 rows and slabs of
    // 4, the pass starting at row 8 would ask for rows up to 11.
    for (std::size_t row = 0; row < bench::kGridSide; row += bench::kSlabRows) {
      start[0] = row;
      ok(tl_put_vara_float(f->id, f->var, start.data(), count.data(),
                           values.data() + row * bench::kGridSide),
         "tl_put_vara_float");
    }
    // Comes before stop(), so that bytes the library was still holding are included in the count.
    ok(tl_sync(f->id), "tl_sync");
    written->stop();
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  // The byte count is copied into the closure, as w is a local of this function.
  w.figures = [written, bytes = w.bytes] { return written->figures(bytes); };
  return w;
}

Workload grid_read(const std::string &name, const std::string &path, Storage storage,
                   GridData &data) {
  Workload w;
  w.name = name;
  w.bytes = data.floats.size() * sizeof(float);
  auto f = std::make_shared<GridFile>();
  // The data is captured by reference, so it must outlive the workload; enhanced_workloads passes
  // a static object.
  w.setup = [path, storage, &data] { write_grid(path, storage, data); };
  w.prepare = [path, f] { *f = open_first_var(path); };
  w.work = [f, &data] {
    ok(tl_get_var_float(f->id, f->var, data.read_back.data()), "tl_get_var_float");
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  w.verify = [&data] {
    // Floats are compared exactly, because the values are written and read as float and nothing on
    // the way may change them.
    bench::check(data.read_back == data.floats, "read back differs from what was written");
  };
  return w;
}

// Reads every second row and column, so the wanted elements never lie next to each other in the
// file. The result is packed densely at the front of read_back.
Workload grid_strided(const std::string &path, GridData &data) {
  Workload w;
  w.name = "enhanced-strided";
  constexpr std::size_t half = bench::kGridSide / 2;
  w.bytes = half * half * sizeof(float);
  auto f = std::make_shared<GridFile>();
  w.setup = [path, &data] { write_grid(path, Storage::contiguous, data); };
  w.prepare = [path, f] { *f = open_first_var(path); };
  w.work = [f, &data] {
    const std::array<size_t, 2> start{0, 0}, count{half, half};
    // Strides have their own signed type in this interface, hence the array apart from start and
    // count.
    const std::array<ptrdiff_t, 2> stride{2, 2};
    ok(tl_get_vars_float(f->id, f->var, start.data(), count.data(), stride.data(),
                         data.read_back.data()),
       "tl_get_vars_float");
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  w.verify = [&data] {
    for (std::size_t r = 0; r < half; ++r)
      for (std::size_t c = 0; c < half; ++c)
        bench::check(data.read_back[r * half + c] == data.floats[2 * r * bench::kGridSide + 2 * c],
                     "strided read differs from what was written");
  };
  return w;
}

// Times single-record appends in the order the pattern gives. No call here sets the length:
// writing to a record of the unlimited dimension is enough, where the baseline has to extend the
// dataset by hand.
Workload records(const std::string &dir, const bench::RecordAppends &appends,
                 const std::vector<float> &values) {
  Workload w;
  w.name = std::string("enhanced-records") + appends.suffix;
  w.bytes = bench::kRecords * bench::kRecordWidth * sizeof(float);
  w.ops = bench::kRecords;
  // Built from the name with its suffix, so the append patterns don't overwrite each other's
  // files.
  const std::string path = dir + "/" + w.name + ".h5";
  auto f = std::make_shared<GridFile>();
  w.prepare = [path, f, appends] {
    bench::remove_file(path);
    ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &f->id), "tl_create");
    std::array<int, 2> dims{};
    // Unlimited, so the variable starts without records and grows with the writes.
    ok(tl_def_dim(f->id, "time", TL_UNLIMITED, &dims[0]), "tl_def_dim");
    ok(tl_def_dim(f->id, "xyz", bench::kRecordWidth, &dims[1]), "tl_def_dim");
    ok(tl_def_var(f->id, "position", TL_FLOAT, 2, dims.data(), &f->var), "tl_def_var");
    const std::array<size_t, 2> chunks{appends.chunk, bench::kRecordWidth};
    ok(tl_def_var_chunking(f->id, f->var, TL_CHUNKED, chunks.data()), "tl_def_var_chunking");
    ok(tl_enddef(f->id), "tl_enddef");
  };
  w.work = [f, appends, &values] {
    std::array<size_t, 2> start{0, 0};
    const std::array<size_t, 2> count{1, bench::kRecordWidth};
    for (std::size_t call = 0; call < bench::kRecords; ++call) {
      // The pattern, not the loop counter, decides which record is written, so this may run ahead
      // and come back.
      start[0] = appends.record_at(call);
      // Takes the data by record number. Whatever the order of the calls, the finished variable
      // should equal values from beginning to end, and verify relies on that.
      ok(tl_put_vara_float(f->id, f->var, start.data(), count.data(),
                           values.data() + start[0] * bench::kRecordWidth),
         "tl_put_vara_float");
    }
    ok(tl_sync(f->id), "tl_sync");
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  w.verify = [path, &values] {
    // Opens the file afresh by its path instead of using the ids in f, so the check sees what
    // reached the file. It belongs after finish, which closes the writer.
    GridFile g = open_first_var(path);
    std::vector<float> back(values.size());
    ok(tl_get_var_float(g.id, g.var, back.data()), "tl_get_var_float");
    ok(tl_close(g.id), "tl_close");
    // Also catches a record that was never written, since its place would not hold the expected
    // values.
    bench::check(back == values, "records read back differ from those appended");
  };
  return w;
}

// Whose chunks a record series is stored in.
enum class Chunks { library_default, series };

// A record series (bench::RecordSeries) in an enhanced file, in data mode,
// in the library's default chunks or in the series' own.
GridFile create_series(const std::string &path, const bench::RecordSeries &series,
                       Chunks chunks = Chunks::library_default) {
  GridFile f;
  ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &f.id), "tl_create");
  // Room for three dimensions; a series of rank 1 uses only the first.
  std::array<int, 3> dims{};
  ok(tl_def_dim(f.id, "time", TL_UNLIMITED, &dims[0]), "tl_def_dim");
  // Only ranks 1 and 3 are provided for. A rank of 2 would hand tl_def_var a second dimension id
  // that was never defined.
  if (series.rank == 3) {
    ok(tl_def_dim(f.id, "y", series.inner, &dims[1]), "tl_def_dim");
    ok(tl_def_dim(f.id, "x", series.inner, &dims[2]), "tl_def_dim");
  }
  ok(tl_def_var(f.id, "v", TL_DOUBLE, series.rank, dims.data(), &f.var), "tl_def_var");
  // For library_default no chunking call is made, which leaves the choice to the library; that
  // choice is what those workloads measure.
  if (chunks == Chunks::series) {
    const std::array<size_t, 3> lengths{series.chunk_records, series.inner, series.inner};
    ok(tl_def_var_chunking(f.id, f.var, TL_CHUNKED, lengths.data()), "tl_def_var_chunking");
  }
  ok(tl_enddef(f.id), "tl_enddef");
  return f;
}

// Writes the records in rising order, one call each, to a variable that create_series has just
// made. It neither syncs nor closes, so that series_append can time the sync and write_series can
// simply close.
void append_series(const GridFile &f, const bench::RecordSeries &series,
                   const std::vector<double> &values) {
  std::array<size_t, 3> start{0, 0, 0};
  // One record in full. For rank 1 the inner entries are ignored, as the variable has a single
  // dimension.
  const std::array<size_t, 3> count{1, series.inner, series.inner};
  const std::size_t per_record = series.values_per_record();
  for (std::size_t r = 0; r < series.records; ++r) {
    start[0] = r;
    // Source offset in elements: with 16 values in a record, record 3 begins at element 48.
    ok(tl_put_vara_double(f.id, f.var, start.data(), count.data(), values.data() + r * per_record),
       "tl_put_vara_double");
  }
}

Workload series_append(const std::string &name, const std::string &path,
                       const bench::RecordSeries &series, Chunks chunks,
                       const std::vector<double> &values) {
  Workload w;
  w.name = name;
  w.bytes = series.values() * sizeof(double);
  w.ops = series.records;
  auto f = std::make_shared<GridFile>();
  // The series is copied into the closures because add_sweep passes a local variable.
  w.prepare = [path, f, series, chunks] {
    bench::remove_file(path);
    *f = create_series(path, series, chunks);
  };
  w.work = [f, series, &values] {
    append_series(*f, series, values);
    ok(tl_sync(f->id), "tl_sync");
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  // Adds the size of the file to the report, as a chunk length that appends quickly may still cost
  // space.
  w.figures = [path] { return bench::file_size_figure(path); };
  return w;
}

// Writes the file a read of the series needs.
void write_series(const std::string &path, const bench::RecordSeries &series, Chunks chunks,
                  const std::vector<double> &values) {
  const GridFile made = create_series(path, series, chunks);
  append_series(made, series, values);
  // Closed here so that prepare can open the finished file read-only.
  ok(tl_close(made.id), "tl_close");
}

// Reads the entire variable in one call, from a file setup has written in the given chunks.
// read_back needs room for series.values() values.
Workload series_read(const std::string &name, const std::string &path,
                     const bench::RecordSeries &series, Chunks chunks,
                     const std::vector<double> &values, std::vector<double> &read_back) {
  Workload w;
  w.name = name;
  w.bytes = series.values() * sizeof(double);
  auto f = std::make_shared<GridFile>();
  w.setup = [path, series, chunks, &values] { write_series(path, series, chunks, values); };
  w.prepare = [path, f] { *f = open_first_var(path); };
  w.work = [f, &read_back] {
    ok(tl_get_var_double(f->id, f->var, read_back.data()), "tl_get_var_double");
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  w.verify = [&values, &read_back, series] {
    // Compares only the series' own length. Both vectors are sized for the larger series, so if
    // they hold 100 values and this series 60, elements 60 to 99 don't belong to it.
    bench::check(std::equal(values.begin(), values.begin() + series.values(), read_back.begin()),
                 "read back differs from what was written");
  };
  return w;
}

// kSweepReads whole records at pseudo-random places, one call each.
Workload series_records(const std::string &name, const std::string &path,
                        const bench::RecordSeries &series, const std::vector<double> &values,
                        std::vector<double> &read_back) {
  Workload w;
  w.name = name;
  // Set before the byte count and the index list, which both use it.
  w.ops = bench::kSweepReads;
  w.bytes = w.ops * series.values_per_record() * sizeof(double);
  // Drawn once and shared by work and verify, so that the check can match each place in the buffer
  // with the record read into it.
  const auto records =
      std::make_shared<std::vector<std::size_t>>(bench::random_indexes(w.ops, series.records));
  auto f = std::make_shared<GridFile>();
  // Always in the series' own chunks, since this workload occurs only in the chunk sweep.
  w.setup = [path, series, &values] { write_series(path, series, Chunks::series, values); };
  w.prepare = [path, f] { *f = open_first_var(path); };
  w.work = [f, series, records, &read_back] {
    std::array<size_t, 3> start{0, 0, 0};
    const std::array<size_t, 3> count{1, series.inner, series.inner};
    double *out = read_back.data();
    for (const std::size_t record : *records) {
      start[0] = record;
      ok(tl_get_vara_double(f->id, f->var, start.data(), count.data(), out), "tl_get_vara_double");
      // Results are laid out in the order of reading. A record drawn twice is stored twice, so the
      // buffer must hold kSweepReads records, however many the series has.
      out += series.values_per_record();
    }
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  w.verify = [series, records, &values, &read_back] {
    bench::check_records_read(series, *records, values, read_back);
  };
  return w;
}

// The default-chunk sweep of one series at one chunk size.
void add_sweep(std::vector<Workload> &to, const std::string &dir, const bench::RecordSeries &base,
               const bench::SweepChunk &chunk, const std::vector<double> &values,
               std::vector<double> &read_back) {
  // The local series carries the chunk length under test; the three workloads copy it and use
  // Chunks::series so that it takes effect.
  const bench::RecordSeries series = bench::swept(base, chunk);
  const auto name = [&](const char *what) { return bench::sweep_name("", what, series, chunk); };
  // Derived from the workload's name, so the append, read and records workloads each have their
  // own file and don't depend on each other's order.
  const auto path = [&](const char *what) { return dir + "/" + name(what) + ".h5"; };
  to.push_back(series_append(name("append"), path("append"), series, Chunks::series, values));
  to.push_back(series_read(name("read"), path("read"), series, Chunks::series, values, read_back));
  to.push_back(series_records(name("records"), path("records"), series, values, read_back));
}

// One value per time step at fixed points of a chunked 3-D variable.
Workload timeseries(const std::string &path, const std::vector<float> &values) {
  Workload w;
  w.name = "enhanced-timeseries";
  w.bytes = bench::kSeriesPoints * bench::kSeriesSteps * sizeof(float);
  w.ops = bench::kSeriesPoints * bench::kSeriesSteps;
  auto f = std::make_shared<GridFile>();
  w.setup = [path, &values] {
    int id = -1, var = -1;
    std::array<int, 3> dims{};
    ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), "tl_create");
    // Fixed in length, not unlimited, as the baseline's dataset has a fixed shape too.
    ok(tl_def_dim(id, "time", bench::kSeriesSteps, &dims[0]), "tl_def_dim");
    ok(tl_def_dim(id, "y", bench::kSeriesSide, &dims[1]), "tl_def_dim");
    ok(tl_def_dim(id, "x", bench::kSeriesSide, &dims[2]), "tl_def_dim");
    ok(tl_def_var(id, "v", TL_FLOAT, 3, dims.data(), &var), "tl_def_var");
    ok(tl_def_var_chunking(id, var, TL_CHUNKED, bench::kSeriesChunk), "tl_def_var_chunking");
    ok(tl_enddef(id), "tl_enddef");
    ok(tl_put_var_float(id, var, values.data()), "tl_put_var_float");
    ok(tl_close(id), "tl_close");
  };
  w.prepare = [path, f] { *f = open_first_var(path); };
  w.work = [f, &values] {
    double sum = 0;
    // Goes through all steps of one point before moving to the next. Successive reads then mostly
    // stay in one chunk, so the cost depends on the library keeping that chunk at hand between
    // calls.
    for (std::size_t p = 0; p < bench::kSeriesPoints; ++p) {
      std::array<size_t, 3> at{0, bench::series_point(p), bench::series_point(p)};
      for (std::size_t t = 0; t < bench::kSeriesSteps; ++t) {
        at[0] = t;
        float value = 0;
        ok(tl_get_var1_float(f->id, f->var, at.data(), &value), "tl_get_var1_float");
        sum += value;
      }
    }
    // Uses the values read, so that the loop has a result. The cast drops the fraction and
    // requires a sum within the unsigned range.
    bench::keep(static_cast<std::uint64_t>(sum));
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  w.verify = [path, &values] {
    GridFile g = open_first_var(path);
    const std::size_t p = bench::series_point(1), side = bench::kSeriesSide;
    // Samples one point at every 97th step instead of repeating all the reads. The flat index is
    // row-major: with side 10, p = 3 and t = 2 it is (2 * 10 + 3) * 10 + 3 = 233.
    for (std::size_t t = 0; t < bench::kSeriesSteps; t += 97) {
      const std::array<size_t, 3> at{t, p, p};
      float value = 0;
      ok(tl_get_var1_float(g.id, g.var, at.data(), &value), "tl_get_var1_float");
      bench::check(value == values[(t * side + p) * side + p], "time series value differs");
    }
    ok(tl_close(g.id), "tl_close");
  };
  return w;
}

Workload point_get(const std::string &path, const std::vector<std::size_t> &indexes) {
  Workload w;
  w.name = "enhanced-point-get";
  w.bytes = indexes.size() * sizeof(int);
  w.ops = indexes.size();
  auto f = std::make_shared<GridFile>();
  w.setup = [path] {
    int id = -1, dim = -1, var = -1;
    ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), "tl_create");
    ok(tl_def_dim(id, "n", bench::kPoints, &dim), "tl_def_dim");
    ok(tl_def_var(id, "v", TL_INT, 1, &dim, &var), "tl_def_var");
    std::vector<int> values(bench::kPoints);
    // Stores each element's own index, the same contents as in the baseline, so kPoints has to
    // stay within the range of int.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i);
    ok(tl_put_var_int(id, var, values.data()), "tl_put_var_int");
    ok(tl_close(id), "tl_close");
  };
  w.prepare = [path, f] { *f = open_first_var(path); };
  w.work = [f, &indexes] {
    std::uint64_t sum = 0;
    for (const std::size_t index : indexes) {
      int value = 0;
      // The variable has one dimension, so the address of the index can serve directly as the
      // coordinate array.
      ok(tl_get_var1_int(f->id, f->var, &index, &value), "tl_get_var1_int");
      sum += static_cast<std::uint64_t>(value);
    }
    bench::keep(sum);
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  return w;
}

// A 4 GiB deflated variable read one step a call into one buffer.
Workload read_deflated(const std::string &path) {
  Workload w;
  w.name = "enhanced-read-deflated";
  w.bytes = bench::kDeflatedSteps * bench::kDeflatedSide * bench::kDeflatedSide * sizeof(float);
  // One buffer of a single step for both setup and work, which keeps the benchmark's own memory
  // small beside the peak it measures.
  auto step = std::make_shared<std::vector<float>>(bench::kDeflatedSide * bench::kDeflatedSide);
  auto f = std::make_shared<GridFile>();
  auto peak = std::make_shared<bench::PeakGrowthFigure>();
  w.setup = [path, step] {
    int id = -1, var = -1;
    std::array<int, 3> dims{};
    ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), "tl_create");
    ok(tl_def_dim(id, "time", TL_UNLIMITED, &dims[0]), "tl_def_dim");
    ok(tl_def_dim(id, "y", bench::kDeflatedSide, &dims[1]), "tl_def_dim");
    ok(tl_def_dim(id, "x", bench::kDeflatedSide, &dims[2]), "tl_def_dim");
    ok(tl_def_var(id, "v", TL_FLOAT, 3, dims.data(), &var), "tl_def_var");
    // No chunking call is made in this setup, so the chunk shape is the library's choice.
    ok(tl_def_var_deflate(id, var, 0, 1, 1), "tl_def_var_deflate");
    ok(tl_enddef(id), "tl_enddef");
    for (std::size_t t = 0; t < bench::kDeflatedSteps; ++t) {
      for (std::size_t k = 0; k < step->size(); ++k) (*step)[k] = bench::deflated_value(t, k);
      const std::array<size_t, 3> start{t, 0, 0},
          count{1, bench::kDeflatedSide, bench::kDeflatedSide};
      ok(tl_put_vara_float(id, var, start.data(), count.data(), step->data()), "tl_put_vara_float");
    }
    ok(tl_close(id), "tl_close");
  };
  w.prepare = [path, f, peak] {
    // Begins before the open, so that memory the library takes for opening is part of the measured
    // growth.
    peak->start();
    *f = open_first_var(path);
  };
  w.work = [f, step] {
    for (std::size_t t = 0; t < bench::kDeflatedSteps; ++t) {
      const std::array<size_t, 3> start{t, 0, 0},
          count{1, bench::kDeflatedSide, bench::kDeflatedSide};
      ok(tl_get_vara_float(f->id, f->var, start.data(), count.data(), step->data()),
         "tl_get_vara_float");
      // Has to be done within the loop, as the next step reuses the buffer. It looks at a single
      // element, number t of step t, to add little to the timed work; the steps must therefore not
      // outnumber the values in a step.
      bench::check((*step)[t] == bench::deflated_value(t, t), "deflated values differ");
    }
  };
  w.finish = [f, peak] {
    ok(tl_close(f->id), "tl_close");
    // Stopped after the close, so the peak covers everything between open and close.
    peak->stop();
  };
  w.figures = [peak] { return peak->figures(); };
  return w;
}

// Called through run_main. The buffers and index lists are static because the returned workloads
// refer to them without owning them.
std::vector<Workload> enhanced_workloads(const std::string &dir) {
  static GridData grid;
  static const std::vector<float> record_values =
      bench::patterned<float>(bench::kRecords * bench::kRecordWidth);
  static const std::vector<std::size_t> points =
      bench::random_indexes(bench::kPointReads, bench::kPoints);
  // Long enough for either series; each uses as many values from the front as it needs.
  static const std::vector<double> series_values =
      bench::patterned<double>(std::max(bench::kSeries1d.values(), bench::kSeries3d.values()));
  static std::vector<double> series_back(series_values.size());
  static const std::vector<float> series_grid =
      bench::patterned<float>(bench::kSeriesSteps * bench::kSeriesSide * bench::kSeriesSide);
  const auto series = [](const char *what, const bench::RecordSeries &s) {
    return std::string("enhanced-") + what + "-" + s.suffix;
  };
  const auto series_path = [&dir](const char *what, const bench::RecordSeries &s) {
    return dir + "/enhanced-" + what + "-" + s.suffix + ".h5";
  };
  // Where two entries share a path, each makes the file itself: the writes in prepare, the reads
  // in setup. Their order in the list therefore doesn't matter.
  std::vector<Workload> workloads{
      grid_write("enhanced-write", dir + "/enhanced-grid.h5", Storage::contiguous, grid.floats),
      grid_read("enhanced-read", dir + "/enhanced-grid-read.h5", Storage::contiguous, grid),
      grid_write_nofill(dir + "/enhanced-grid-nofill.h5", grid.floats),
      grid_write("enhanced-convert-write", dir + "/enhanced-grid.h5", Storage::contiguous,
                 grid.doubles),
      grid_write("enhanced-chunked-write", dir + "/enhanced-chunked.h5", Storage::chunked,
                 grid.floats),
      grid_read("enhanced-chunked-read", dir + "/enhanced-chunked-read.h5", Storage::chunked, grid),
      records(dir, bench::kAppendsDefault, record_values),
      records(dir, bench::kAppends1024, record_values),
      records(dir, bench::kAppendsJump, record_values),
      grid_strided(dir + "/enhanced-grid-read.h5", grid),
      point_get(dir + "/enhanced-points.h5", points),
      timeseries(dir + "/enhanced-timeseries.h5", series_grid),
      read_deflated(dir + "/enhanced-deflated.h5"),
  };
  for (const bench::RecordSeries &s : {bench::kSeries1d, bench::kSeries3d})
    workloads.push_back(series_append(series("append", s), series_path("append", s), s,
                                      Chunks::library_default, series_values));
  for (const bench::RecordSeries &s : {bench::kSeries1d, bench::kSeries3d})
    workloads.push_back(series_read(series("series-read", s), series_path("series", s), s,
                                    Chunks::library_default, series_values, series_back));
  // Every series is combined with every sweep chunk size, and add_sweep appends three workloads
  // for each pair.
  for (const bench::RecordSeries &s : {bench::kSeries1d, bench::kSeries3d})
    for (const bench::SweepChunk &chunk : bench::kSweepChunks)
      add_sweep(workloads, dir, s, chunk, series_values, series_back);
  return workloads;
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, enhanced_workloads); }
