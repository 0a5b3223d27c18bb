// The baseline of the enhanced data workloads: the same work done with
// HDF5 directly, in files of the same properties as the library makes
// (the 1.8 formats, strong close, creation order tracked and indexed, the
// same file-level chunk cache, the variables' fill values, layouts,
// chunks and filters).  It does none of the library's own metadata
// (dimension scales, attributes): only the dataset and its data.  As on
// the library's side, the clock runs around the data calls only, and for
// writes the flush that takes them to the file.
#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/harness.h"
#include "bench/hdf5_calls.h"

namespace {

using bench::Workload;

using bench::h5::ok;
using bench::h5::ok_id;

// Passed with H5T_NATIVE_FLOAT wherever it is used. create_series keeps the same number as a
// double for H5T_NATIVE_DOUBLE, so a change to the fill has to be made in both places.
constexpr float kFloatFill = 9.9692099683868690e+36f;
// Lies outside the values point_get stores, which run from 0 up to kPoints - 1, so a stored value
// can't be mistaken for the fill.
constexpr int kIntFill = -2147483647;

// Shared by create_file and open_file, so files are made and reopened under the same access
// settings. The timed open in read_deflated bypasses it on purpose, to run with HDF5's own
// defaults.
hid_t file_access_list() { return bench::h5::library_file_access_list(); }

hid_t create_file(const std::string &path) {
  return bench::h5::create_file(path, file_access_list());
}

hid_t open_file(const std::string &path) { return bench::h5::open_file(path, file_access_list()); }

using bench::h5::creation_list;

// Picks the filters as well as the layout: create_grid gives a chunked grid shuffle and deflate,
// while a contiguous one has neither, since HDF5 filters work on chunks.
enum class Storage { contiguous, chunked };

// Makes the square float dataset "v" in a file the caller has already created. The returned
// dataset id is the caller's to close; the file id stays with the caller too.
hid_t create_grid(hid_t file, Storage storage) {
  const hid_t dcpl = creation_list(H5T_NATIVE_FLOAT, kFloatFill);
  if (storage == Storage::chunked) {
    const std::array<hsize_t, 2> chunks{bench::kChunkSide, bench::kChunkSide};
    ok(H5Pset_chunk(dcpl, 2, chunks.data()), "H5Pset_chunk");
    // HDF5 runs filters on write in the order they are set. Shuffle has to come before deflate,
    // because it groups bytes of equal significance so that deflate finds longer runs; the other
    // way round it would only reorder compressed bytes.
    ok(H5Pset_shuffle(dcpl), "H5Pset_shuffle");
    ok(H5Pset_deflate(dcpl, 1), "H5Pset_deflate");
  } else {
    ok(H5Pset_layout(dcpl, H5D_CONTIGUOUS), "H5Pset_layout");
  }
  const std::array<hsize_t, 2> shape{bench::kGridSide, bench::kGridSide};
  // A null maximum makes the maximum shape equal to the current one. The contiguous layout needs
  // this, as only chunked datasets can grow.
  const hid_t space = ok_id(H5Screate_simple(2, shape.data(), nullptr), "H5Screate_simple");
  const hid_t dataset = ok_id(
      H5Dcreate2(file, "v", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), "H5Dcreate2");
  // The dataset keeps its own description of shape and properties, so both helper ids can go
  // before it is used.
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Pclose(dcpl), "H5Pclose");
  return dataset;
}

// Source and target buffers for the whole-grid workloads. The doubles feed the converting write,
// the floats are both the plain source and the reference for checks, and read_back is overwritten
// by each workload that reads a grid.
struct GridData {
  std::vector<float> floats = bench::patterned<float>(bench::kGridSide * bench::kGridSide);
  std::vector<double> doubles = bench::patterned<double>(bench::kGridSide * bench::kGridSide);
  std::vector<float> read_back = std::vector<float>(bench::kGridSide * bench::kGridSide);
};

using Open = bench::h5::OpenDataset;

// Opens any file here whose dataset is called "v": grids, series, points and the time series
// alike. A file made by records() would fail, because its dataset is called "position".
Open open_grid(const std::string &path) {
  Open o;
  o.file = open_file(path);
  o.dataset = ok_id(H5Dopen2(o.file, "v", H5P_DEFAULT), "H5Dopen2");
  return o;
}

// Gives the HDF5 type of the values in memory, not in the file. Any T but float is taken for
// double, so instantiate it with those two only: an int buffer would be read as 8-byte elements,
// past its end. The H5T_NATIVE names are ids found at run time, hence no constexpr.
template <class T>
hid_t memory_type_of() {
  return std::is_same_v<T, float> ? H5T_NATIVE_FLOAT : H5T_NATIVE_DOUBLE;
}

// Produces the input file for the read workloads from their setup step, so neither the creation
// nor this write counts as the measured read.
void write_whole(const std::string &path, Storage storage, const std::vector<float> &values) {
  // The -1 stands in for the dataset id until create_grid has a file to make it in.
  Open o{create_file(path), -1};
  o.dataset = create_grid(o.file, storage);
  ok(H5Dwrite(o.dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
     "H5Dwrite");
  o.close();
}

// Times one write of the entire grid. The dataset is float whatever T is, so with T = double HDF5
// converts each value during H5Dwrite, and that conversion is part of the measured work.
template <class T>
Workload grid_write(const std::string &name, const std::string &path, Storage storage,
                    const std::vector<T> &values) {
  Workload w;
  w.name = name;
  // Counts bytes as stored, not as held in memory: 1000 doubles count as 4000 bytes, the same as
  // 1000 floats. The converting write can thus be compared directly with the plain one.
  w.bytes = values.size() * sizeof(float);
  // Held by shared pointer because prepare opens the ids, work uses them and finish closes them,
  // and these closures outlive this function.
  auto o = std::make_shared<Open>();
  w.prepare = [path, storage, o] {
    // Clears away the file of an earlier run. Two grid writes also use the same path, so the file
    // found here may be another workload's.
    bench::remove_file(path);
    o->file = create_file(path);
    o->dataset = create_grid(o->file, storage);
  };
  // The values are captured by reference, not copied, so the caller must keep them alive as long
  // as the workload; hdf5_data_workloads passes static data.
  w.work = [o, &values] {
    ok(H5Dwrite(o->dataset, memory_type_of<T>(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
       "H5Dwrite");
    // H5Dwrite may leave data in HDF5's buffers. The flush passes it on within the timed part, so
    // that a write isn't credited for data not yet handed over.
    ok(H5Fflush(o->file, H5F_SCOPE_GLOBAL), "H5Fflush");
  };
  w.finish = [o] { o->close(); };
  return w;
}

// The grid written in slabs of kSlabRows rows into a contiguous dataset
// made without a fill value, which HDF5 then never writes: the floor of a
// writer that needs no fill.
Workload grid_write_nofill(const std::string &path, const std::vector<float> &values) {
  Workload w;
  w.name = "hdf5-write-nofill";
  w.bytes = values.size() * sizeof(float);
  auto o = std::make_shared<Open>();
  auto written = std::make_shared<bench::WrittenBytes>();
  w.prepare = [path, o] {
    bench::remove_file(path);
    o->file = create_file(path);
    // Made directly instead of through creation_list, which takes a fill value. With HDF5's
    // default fill time, fill is written only if the user has set a value, and none is set on this
    // list.
    const hid_t dcpl = ok_id(H5Pcreate(H5P_DATASET_CREATE), "H5Pcreate");
    ok(H5Pset_attr_creation_order(dcpl, bench::h5::kCreationOrder), "H5Pset_attr_creation_order");
    ok(H5Pset_layout(dcpl, H5D_CONTIGUOUS), "H5Pset_layout");
    const std::array<hsize_t, 2> shape{bench::kGridSide, bench::kGridSide};
    const hid_t space = ok_id(H5Screate_simple(2, shape.data(), nullptr), "H5Screate_simple");
    o->dataset =
        ok_id(H5Dcreate2(o->file, "v", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
              "H5Dcreate2");
    ok(H5Sclose(space), "H5Sclose");
    ok(H5Pclose(dcpl), "H5Pclose");
  };
  w.work = [o, written, &values] {
    // Byte counting starts inside the work, after prepare has created the file, so the creation
    // isn't counted in the figures.
    written->start();
    const hid_t file_space = ok_id(H5Dget_space(o->dataset), "H5Dget_space");
    const std::array<hsize_t, 2> count{bench::kSlabRows, bench::kGridSide};
    // One memory space, the shape of a slab, serves each pass of the loop; only the source pointer
    // and the file selection move.
    const hid_t memory = ok_id(H5Screate_simple(2, count.data(), nullptr), "H5Screate_simple");
    // Each pass writes a full slab, so kGridSide has to be a multiple of kSlabRows. With 10 rows
    // and slabs of 4, the last pass would select rows 8 to 11, outside the dataset, and the write
    // would fail.
    for (hsize_t row = 0; row < bench::kGridSide; row += bench::kSlabRows) {
      const std::array<hsize_t, 2> start{row, 0};
      // H5S_SELECT_SET replaces the former selection, which is why a single file space can be
      // reused. OR-ing the slabs together would make the selection larger than the memory space
      // from the second pass on.
      ok(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, count.data(),
                             nullptr),
         "H5Sselect_hyperslab");
      // The offset counts elements, not bytes: row 8 of a grid 100 wide starts at element 800.
      ok(H5Dwrite(o->dataset, H5T_NATIVE_FLOAT, memory, file_space, H5P_DEFAULT,
                  values.data() + row * bench::kGridSide),
         "H5Dwrite");
    }
    ok(H5Sclose(memory), "H5Sclose");
    ok(H5Sclose(file_space), "H5Sclose");
    // Must come before stop(), or bytes still buffered by HDF5 would be missing from the count.
    ok(H5Fflush(o->file, H5F_SCOPE_GLOBAL), "H5Fflush");
    written->stop();
  };
  w.finish = [o] { o->close(); };
  // Copies the byte count by value, since the local w is gone by the time the closure runs.
  w.figures = [written, bytes = w.bytes] { return written->figures(bytes); };
  return w;
}

// Setup writes the file, prepare opens it, work reads it whole into the shared buffer and verify
// compares that buffer with the source. Verify therefore has to run before another grid read
// overwrites read_back.
Workload grid_read(const std::string &name, const std::string &path, Storage storage,
                   GridData &data) {
  Workload w;
  w.name = name;
  w.bytes = data.floats.size() * sizeof(float);
  auto o = std::make_shared<Open>();
  w.setup = [path, storage, &data] { write_whole(path, storage, data.floats); };
  w.prepare = [path, o] { *o = open_grid(path); };
  w.work = [o, &data] {
    ok(H5Dread(o->dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.read_back.data()),
       "H5Dread");
  };
  w.finish = [o] { o->close(); };
  w.verify = [&data] {
    // Exact comparison of floats is right here: no type conversion takes place on the way, and
    // both shuffle and deflate are lossless.
    bench::check(data.read_back == data.floats, "read back differs from what was written");
  };
  return w;
}

// Reads every second row and column of a contiguous grid, a selection with gaps between all its
// elements, so that it can't be served as one continuous run.
Workload grid_strided(const std::string &path, GridData &data) {
  Workload w;
  w.name = "hdf5-strided";
  // Rounds down, which keeps the selection inside the grid. A side of 6 or of 7 gives 3, and the
  // indexes 0, 2 and 4.
  constexpr hsize_t half = bench::kGridSide / 2;
  w.bytes = half * half * sizeof(float);
  auto o = std::make_shared<Open>();
  w.setup = [path, &data] { write_whole(path, Storage::contiguous, data.floats); };
  w.prepare = [path, o] { *o = open_grid(path); };
  w.work = [o, &data] {
    const hid_t space = ok_id(H5Dget_space(o->dataset), "H5Dget_space");
    const std::array<hsize_t, 2> start{0, 0}, stride{2, 2}, count{half, half};
    // The null block means blocks of a single element, so count is the number of elements taken
    // along each dimension.
    ok(H5Sselect_hyperslab(space, H5S_SELECT_SET, start.data(), stride.data(), count.data(),
                           nullptr),
       "H5Sselect_hyperslab");
    // A dense half by half space packs the result at the front of read_back: element (r, c) lands
    // at r * half + c, and the rest of the buffer keeps its old contents.
    const hid_t memory = ok_id(H5Screate_simple(2, count.data(), nullptr), "H5Screate_simple");
    ok(H5Dread(o->dataset, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, data.read_back.data()),
       "H5Dread");
    ok(H5Sclose(memory), "H5Sclose");
    ok(H5Sclose(space), "H5Sclose");
  };
  w.finish = [o] { o->close(); };
  return w;
}

// Appends: extend by one record where the variable grows, select it in the
// new dataspace, write it.
Workload records(const std::string &dir, const bench::RecordAppends &appends,
                 const std::vector<float> &values) {
  Workload w;
  // The suffix goes into the name, and the name into the path, so each append pattern has a file
  // of its own.
  w.name = std::string("hdf5-records") + appends.suffix;
  w.bytes = bench::kRecords * bench::kRecordWidth * sizeof(float);
  w.ops = bench::kRecords;
  const std::string path = dir + "/" + w.name + ".h5";
  auto o = std::make_shared<Open>();
  w.prepare = [path, o, appends] {
    bench::remove_file(path);
    o->file = create_file(path);
    const hid_t dcpl = creation_list(H5T_NATIVE_FLOAT, kFloatFill);
    const std::array<hsize_t, 2> chunks{appends.chunk, bench::kRecordWidth};
    ok(H5Pset_chunk(dcpl, 2, chunks.data()), "H5Pset_chunk");
    // Starts with no records, and with an unlimited first dimension so that H5Dset_extent can add
    // them. HDF5 accepts an unlimited dimension only in a chunked layout, so H5Pset_chunk above
    // can't be dropped.
    const std::array<hsize_t, 2> empty{0, bench::kRecordWidth},
        maxima{H5S_UNLIMITED, bench::kRecordWidth};
    const hid_t space = ok_id(H5Screate_simple(2, empty.data(), maxima.data()), "H5Screate_simple");
    o->dataset = ok_id(
        H5Dcreate2(o->file, "position", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
        "H5Dcreate2");
    ok(H5Sclose(space), "H5Sclose");
    ok(H5Pclose(dcpl), "H5Pclose");
  };
  w.work = [o, appends, &values] {
    const std::array<hsize_t, 2> one{1, bench::kRecordWidth};
    const hid_t memory = ok_id(H5Screate_simple(2, one.data(), nullptr), "H5Screate_simple");
    // Tracks the dataset's extent without asking HDF5. It starts at 0 and so relies on prepare
    // having made an empty dataset; on a filled one the first H5Dset_extent would shrink it and
    // discard records.
    hsize_t length = 0;
    for (std::size_t call = 0; call < bench::kRecords; ++call) {
      // The record written need not be the number of the call, as the append pattern decides the
      // order.
      const hsize_t r = appends.record_at(call);
      const std::array<hsize_t, 2> start{r, 0};
      // Extends only past the current end. If the first record is 5, the length goes from 0 to 6;
      // a later record 2 lies inside and is written without a resize. Resizing to r + 1 regardless
      // would cut off records 3 to 5.
      if (r >= length) {
        length = r + 1;
        const std::array<hsize_t, 2> extent{length, bench::kRecordWidth};
        ok(H5Dset_extent(o->dataset, extent.data()), "H5Dset_extent");
      }
      // Fetched again for each record, because H5Dget_space returns a copy with the extent of that
      // moment; a space taken before the resize would not contain the new record.
      const hid_t file_space = ok_id(H5Dget_space(o->dataset), "H5Dget_space");
      ok(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, one.data(),
                             nullptr),
         "H5Sselect_hyperslab");
      // The source offset follows the record, not the call, so a record gets the same data in
      // whatever order the calls come.
      ok(H5Dwrite(o->dataset, H5T_NATIVE_FLOAT, memory, file_space, H5P_DEFAULT,
                  values.data() + r * bench::kRecordWidth),
         "H5Dwrite");
      ok(H5Sclose(file_space), "H5Sclose");
    }
    ok(H5Sclose(memory), "H5Sclose");
    ok(H5Fflush(o->file, H5F_SCOPE_GLOBAL), "H5Fflush");
  };
  w.finish = [o] { o->close(); };
  return w;
}

// A record series (bench::RecordSeries) in the library's default chunks,
// appended as hdf5-records appends: extend, select the record, write it.
Open create_series(const std::string &path, const bench::RecordSeries &series) {
  Open o{create_file(path), -1};
  const double fill = 9.9692099683868690e+36;
  const hid_t dcpl = creation_list(H5T_NATIVE_DOUBLE, fill);
  const int rank = series.rank;
  // All arrays have room for three dimensions, and rank tells HDF5 how many to read. With rank 1
  // only the first entry counts: the chunk length, 0 records, and no limit.
  const std::array<hsize_t, 3> chunks{series.chunk_records, series.inner, series.inner},
      empty{0, series.inner, series.inner}, maxima{H5S_UNLIMITED, series.inner, series.inner};
  ok(H5Pset_chunk(dcpl, rank, chunks.data()), "H5Pset_chunk");
  const hid_t space =
      ok_id(H5Screate_simple(rank, empty.data(), maxima.data()), "H5Screate_simple");
  o.dataset =
      ok_id(H5Dcreate2(o.file, "v", H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
            "H5Dcreate2");
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Pclose(dcpl), "H5Pclose");
  return o;
}

// Expects the empty dataset create_series returns and writes the records in rising order. It
// doesn't flush: series_append does so within its timed work, while write_series closes the file.
void append_series(const Open &o, const bench::RecordSeries &series,
                   const std::vector<double> &values) {
  const int rank = series.rank;
  const std::array<hsize_t, 3> one{1, series.inner, series.inner};
  const hid_t memory = ok_id(H5Screate_simple(rank, one.data(), nullptr), "H5Screate_simple");
  const std::size_t per_record = series.values_per_record();
  for (hsize_t r = 0; r < series.records; ++r) {
    // The extent is one more than the record's index: for r = 4 the dataset grows to 5 records and
    // the selection starts at 4. The resize must come first, or the selection would lie outside
    // the dataset.
    const std::array<hsize_t, 3> extent{r + 1, series.inner, series.inner}, start{r, 0, 0};
    ok(H5Dset_extent(o.dataset, extent.data()), "H5Dset_extent");
    const hid_t file_space = ok_id(H5Dget_space(o.dataset), "H5Dget_space");
    ok(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, one.data(), nullptr),
       "H5Sselect_hyperslab");
    // With 16 values in a record, record 2 is taken from element 32 onwards.
    ok(H5Dwrite(o.dataset, H5T_NATIVE_DOUBLE, memory, file_space, H5P_DEFAULT,
                values.data() + r * per_record),
       "H5Dwrite");
    ok(H5Sclose(file_space), "H5Sclose");
  }
  ok(H5Sclose(memory), "H5Sclose");
}

Workload series_append(const std::string &name, const std::string &path,
                       const bench::RecordSeries &series, const std::vector<double> &values) {
  Workload w;
  w.name = name;
  w.bytes = series.values() * sizeof(double);
  w.ops = series.records;
  auto o = std::make_shared<Open>();
  // The series is captured by value, which add_sweep depends on: it passes a local that is gone
  // before the workload runs.
  w.prepare = [path, o, series] {
    bench::remove_file(path);
    *o = create_series(path, series);
  };
  w.work = [o, series, &values] {
    append_series(*o, series, values);
    ok(H5Fflush(o->file, H5F_SCOPE_GLOBAL), "H5Fflush");
  };
  w.finish = [o] { o->close(); };
  // Reports the file's size beside the time, since chunk length affects how much space the same
  // records take.
  w.figures = [path] { return bench::file_size_figure(path); };
  return w;
}

// Writes the file a read of the series needs.
void write_series(const std::string &path, const bench::RecordSeries &series,
                  const std::vector<double> &values) {
  Open made = create_series(path, series);
  append_series(made, series, values);
  // The handles must be closed before prepare opens the path again for the read.
  made.close();
}

// Reads the whole series with one call. H5S_ALL fills as many values as the dataset holds, so
// read_back must have room for at least series.values() of them.
Workload series_read(const std::string &name, const std::string &path,
                     const bench::RecordSeries &series, const std::vector<double> &values,
                     std::vector<double> &read_back) {
  Workload w;
  w.name = name;
  w.bytes = series.values() * sizeof(double);
  auto o = std::make_shared<Open>();
  w.setup = [path, series, &values] { write_series(path, series, values); };
  w.prepare = [path, o] { *o = open_grid(path); };
  w.work = [o, &read_back] {
    ok(H5Dread(o->dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, read_back.data()),
       "H5Dread");
  };
  w.finish = [o] { o->close(); };
  return w;
}

// kSweepReads whole records at pseudo-random places: a hyperslab of the
// record and H5Dread each.
Workload series_records(const std::string &name, const std::string &path,
                        const bench::RecordSeries &series, const std::vector<double> &values,
                        std::vector<double> &read_back) {
  Workload w;
  w.name = name;
  w.ops = bench::kSweepReads;
  // Counts what is read, not what the file holds; a record drawn twice counts twice. It uses
  // w.ops, which must be set first.
  w.bytes = w.ops * series.values_per_record() * sizeof(double);
  // The indexes are drawn once, before any timing, and shared by work and verify, so that the
  // check knows which record was read into which place.
  const auto records =
      std::make_shared<std::vector<std::size_t>>(bench::random_indexes(w.ops, series.records));
  auto o = std::make_shared<Open>();
  w.setup = [path, series, &values] { write_series(path, series, values); };
  w.prepare = [path, o] { *o = open_grid(path); };
  w.work = [o, series, records, &read_back] {
    const int rank = series.rank;
    const std::array<hsize_t, 3> one{1, series.inner, series.inner};
    const hid_t memory = ok_id(H5Screate_simple(rank, one.data(), nullptr), "H5Screate_simple");
    // Taken once, unlike in the append loops, because the extent doesn't change while reading.
    const hid_t file_space = ok_id(H5Dget_space(o->dataset), "H5Dget_space");
    double *out = read_back.data();
    for (const std::size_t record : *records) {
      const std::array<hsize_t, 3> start{record, 0, 0};
      ok(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, one.data(),
                             nullptr),
         "H5Sselect_hyperslab");
      ok(H5Dread(o->dataset, H5T_NATIVE_DOUBLE, memory, file_space, H5P_DEFAULT, out), "H5Dread");
      // Packs the records in the order of reading, not of index. With 16 values in a record,
      // reading records 7 and then 2 puts them at elements 0 and 16.
      out += series.values_per_record();
    }
    ok(H5Sclose(file_space), "H5Sclose");
    ok(H5Sclose(memory), "H5Sclose");
  };
  w.finish = [o] { o->close(); };
  w.verify = [series, records, &values, &read_back] {
    bench::check_records_read(series, *records, values, read_back);
  };
  return w;
}

// The default-chunk sweep of one series at one chunk size, in the same
// chunks as the library's side.
void add_sweep(std::vector<Workload> &to, const std::string &dir, const bench::RecordSeries &base,
               const bench::SweepChunk &chunk, const std::vector<double> &values,
               std::vector<double> &read_back) {
  const bench::RecordSeries series = bench::swept(base, chunk);
  // Both helpers capture by reference, which is fine as they are called only before this function
  // returns; the workloads receive finished strings.
  const auto name = [&](const char *what) {
    return bench::sweep_name("hdf5-", what, series, chunk);
  };
  const auto path = [&](const char *what) { return dir + "/" + name(what) + ".h5"; };
  to.push_back(series_append(name("append"), path("append"), series, values));
  to.push_back(series_read(name("read"), path("read"), series, values, read_back));
  to.push_back(series_records(name("records"), path("records"), series, values, read_back));
}

// One value per time step at fixed points, each a one-point selection and
// H5Dread, the dataset opened with the file's chunk cache.
Workload timeseries(const std::string &path, const std::vector<float> &values) {
  Workload w;
  w.name = "hdf5-timeseries";
  w.bytes = bench::kSeriesPoints * bench::kSeriesSteps * sizeof(float);
  w.ops = bench::kSeriesPoints * bench::kSeriesSteps;
  auto o = std::make_shared<Open>();
  w.setup = [path, &values] {
    Open n{create_file(path), -1};
    const hid_t dcpl = creation_list(H5T_NATIVE_FLOAT, kFloatFill);
    // Copied entry by entry, because HDF5 wants hsize_t for its chunk lengths.
    const std::array<hsize_t, 3> chunks{bench::kSeriesChunk[0], bench::kSeriesChunk[1],
                                        bench::kSeriesChunk[2]},
        shape{bench::kSeriesSteps, bench::kSeriesSide, bench::kSeriesSide};
    ok(H5Pset_chunk(dcpl, 3, chunks.data()), "H5Pset_chunk");
    const hid_t space = ok_id(H5Screate_simple(3, shape.data(), nullptr), "H5Screate_simple");
    n.dataset =
        ok_id(H5Dcreate2(n.file, "v", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
              "H5Dcreate2");
    ok(H5Dwrite(n.dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
       "H5Dwrite");
    ok(H5Sclose(space), "H5Sclose");
    ok(H5Pclose(dcpl), "H5Pclose");
    n.close();
  };
  w.prepare = [path, o] { *o = open_grid(path); };
  w.work = [o] {
    const hid_t space = ok_id(H5Dget_space(o->dataset), "H5Dget_space");
    const hsize_t one = 1;
    // The memory space is one-dimensional although the file space has three dimensions. HDF5 asks
    // only that both selections hold the same number of elements, here one.
    const hid_t memory = ok_id(H5Screate_simple(1, &one, nullptr), "H5Screate_simple");
    double sum = 0;
    for (std::size_t p = 0; p < bench::kSeriesPoints; ++p) {
      // The same coordinate serves for both inner dimensions, so the points lie on the diagonal of
      // the grid.
      std::array<hsize_t, 3> at{0, bench::series_point(p), bench::series_point(p)};
      // Time is the inner loop, so neighbouring reads tend to hit the same chunk. With chunks 10
      // steps long, steps 0 to 9 come from one chunk and step 10 from the next, which makes the
      // chunk cache matter.
      for (hsize_t t = 0; t < bench::kSeriesSteps; ++t) {
        at[0] = t;
        ok(H5Sselect_elements(space, H5S_SELECT_SET, 1, at.data()), "H5Sselect_elements");
        float value = 0;
        ok(H5Dread(o->dataset, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, &value), "H5Dread");
        sum += value;
      }
    }
    ok(H5Sclose(memory), "H5Sclose");
    ok(H5Sclose(space), "H5Sclose");
    // Passes on the sum so that the values read are used. The cast drops the fraction and needs a
    // sum that fits the unsigned type.
    bench::keep(static_cast<std::uint64_t>(sum));
  };
  w.finish = [o] { o->close(); };
  return w;
}

// Single values at random indexes, each a one-point selection.
Workload point_get(const std::string &path, const std::vector<std::size_t> &indexes) {
  Workload w;
  w.name = "hdf5-point-get";
  w.bytes = indexes.size() * sizeof(int);
  w.ops = indexes.size();
  auto o = std::make_shared<Open>();
  w.setup = [path] {
    Open n{create_file(path), -1};
    const hid_t dcpl = creation_list(H5T_NATIVE_INT, kIntFill);
    ok(H5Pset_layout(dcpl, H5D_CONTIGUOUS), "H5Pset_layout");
    const hsize_t count = bench::kPoints;
    const hid_t space = ok_id(H5Screate_simple(1, &count, nullptr), "H5Screate_simple");
    n.dataset =
        ok_id(H5Dcreate2(n.file, "v", H5T_NATIVE_INT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
              "H5Dcreate2");
    std::vector<int> values(bench::kPoints);
    // Each element holds its own index, so kPoints must not go beyond what an int can count.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i);
    ok(H5Dwrite(n.dataset, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
       "H5Dwrite");
    ok(H5Sclose(space), "H5Sclose");
    ok(H5Pclose(dcpl), "H5Pclose");
    n.close();
  };
  w.prepare = [path, o] { *o = open_grid(path); };
  w.work = [o, &indexes] {
    const hid_t space = ok_id(H5Dget_space(o->dataset), "H5Dget_space");
    const hsize_t one = 1;
    const hid_t memory = ok_id(H5Screate_simple(1, &one, nullptr), "H5Screate_simple");
    std::uint64_t sum = 0;
    for (const std::size_t index : indexes) {
      // Copied into an hsize_t because H5Sselect_elements takes a pointer to that type, which need
      // not be the same as std::size_t.
      const hsize_t coordinate = index;
      ok(H5Sselect_elements(space, H5S_SELECT_SET, 1, &coordinate), "H5Sselect_elements");
      int value = 0;
      ok(H5Dread(o->dataset, H5T_NATIVE_INT, memory, space, H5P_DEFAULT, &value), "H5Dread");
      sum += static_cast<std::uint64_t>(value);
    }
    ok(H5Sclose(memory), "H5Sclose");
    ok(H5Sclose(space), "H5Sclose");
    bench::keep(sum);
  };
  w.finish = [o] { o->close(); };
  return w;
}

// enhanced-read-deflated with HDF5's defaults (its chunk cache of 1 MiB):
// the same chunks and filter, one step a selection and H5Dread.
Workload read_deflated(const std::string &path) {
  Workload w;
  w.name = "hdf5-read-deflated";
  w.bytes = bench::kDeflatedSteps * bench::kDeflatedSide * bench::kDeflatedSide * sizeof(float);
  // A single step's worth of values, filled by setup and reused by work, so that the buffer
  // doesn't grow with the number of steps.
  auto step = std::make_shared<std::vector<float>>(bench::kDeflatedSide * bench::kDeflatedSide);
  auto o = std::make_shared<Open>();
  auto peak = std::make_shared<bench::PeakGrowthFigure>();
  // Used as the chunk shape, the initial dataset shape and the selection. Each step is therefore
  // exactly one chunk, and a read decompresses one chunk.
  const std::array<hsize_t, 3> count{1, bench::kDeflatedSide, bench::kDeflatedSide};
  w.setup = [path, step, count] {
    Open n{create_file(path), -1};
    const hid_t dcpl = creation_list(H5T_NATIVE_FLOAT, kFloatFill);
    const std::array<hsize_t, 3> most{H5S_UNLIMITED, count[1], count[2]};
    ok(H5Pset_chunk(dcpl, 3, count.data()), "H5Pset_chunk");
    ok(H5Pset_deflate(dcpl, 1), "H5Pset_deflate");
    const hid_t space = ok_id(H5Screate_simple(3, count.data(), most.data()), "H5Screate_simple");
    n.dataset =
        ok_id(H5Dcreate2(n.file, "v", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
              "H5Dcreate2");
    ok(H5Sclose(space), "H5Sclose");
    ok(H5Pclose(dcpl), "H5Pclose");
    const std::array<hsize_t, 3> shape{bench::kDeflatedSteps, count[1], count[2]};
    // The dataset is made one step long and extended here to its full length at once. The file
    // space below is taken afterwards, so it covers all steps.
    ok(H5Dset_extent(n.dataset, shape.data()), "H5Dset_extent");
    const hid_t file_space = ok_id(H5Dget_space(n.dataset), "H5Dget_space");
    const hid_t memory = ok_id(H5Screate_simple(3, count.data(), nullptr), "H5Screate_simple");
    for (std::size_t t = 0; t < bench::kDeflatedSteps; ++t) {
      for (std::size_t k = 0; k < step->size(); ++k) (*step)[k] = bench::deflated_value(t, k);
      const std::array<hsize_t, 3> start{t, 0, 0};
      ok(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, count.data(),
                             nullptr),
         "H5Sselect_hyperslab");
      ok(H5Dwrite(n.dataset, H5T_NATIVE_FLOAT, memory, file_space, H5P_DEFAULT, step->data()),
         "H5Dwrite");
    }
    ok(H5Sclose(memory), "H5Sclose");
    ok(H5Sclose(file_space), "H5Sclose");
    n.close();
  };
  w.prepare = [path, o, peak] {
    // Started before the file is opened, so that memory taken by the open counts towards the peak.
    peak->start();
    // Opened with the default access list instead of open_file's, because this workload is meant
    // to show HDF5's own chunk cache.
    o->file = ok_id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), "H5Fopen");
    o->dataset = ok_id(H5Dopen2(o->file, "v", H5P_DEFAULT), "H5Dopen2");
  };
  w.work = [o, step, count] {
    const hid_t file_space = ok_id(H5Dget_space(o->dataset), "H5Dget_space");
    const hid_t memory = ok_id(H5Screate_simple(3, count.data(), nullptr), "H5Screate_simple");
    for (std::size_t t = 0; t < bench::kDeflatedSteps; ++t) {
      const std::array<hsize_t, 3> start{t, 0, 0};
      ok(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, count.data(),
                             nullptr),
         "H5Sselect_hyperslab");
      ok(H5Dread(o->dataset, H5T_NATIVE_FLOAT, memory, file_space, H5P_DEFAULT, step->data()),
         "H5Dread");
      // Checks one element a step, inside the loop because the next step overwrites the buffer.
      // The element index is t itself, so there may not be more steps than values in a step.
      bench::check((*step)[t] == bench::deflated_value(t, t), "deflated values differ");
    }
    ok(H5Sclose(memory), "H5Sclose");
    ok(H5Sclose(file_space), "H5Sclose");
  };
  w.finish = [o, peak] {
    // Closing comes first, so the measured span covers the file's whole open life.
    o->close();
    peak->stop();
  };
  w.figures = [peak] { return peak->figures(); };
  return w;
}

// Builds the list for run_main. The data is static because the workloads hold references to it and
// run after this function has returned.
std::vector<Workload> hdf5_data_workloads(const std::string &dir) {
  // Switches off HDF5's automatic printing of its error stack.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  static GridData grid;
  static const std::vector<float> record_values =
      bench::patterned<float>(bench::kRecords * bench::kRecordWidth);
  static const std::vector<std::size_t> points =
      bench::random_indexes(bench::kPointReads, bench::kPoints);
  // Sized for the larger of the two series; the smaller one uses only the front part. series_back
  // has the same length and is shared by the series reads.
  static const std::vector<double> series_values =
      bench::patterned<double>(std::max(bench::kSeries1d.values(), bench::kSeries3d.values()));
  static std::vector<double> series_back(series_values.size());
  static const std::vector<float> series_grid =
      bench::patterned<float>(bench::kSeriesSteps * bench::kSeriesSide * bench::kSeriesSide);
  const auto series = [](const char *what, const bench::RecordSeries &s) {
    return std::string("hdf5-") + what + "-" + s.suffix;
  };
  const auto series_path = [&dir](const char *what, const bench::RecordSeries &s) {
    return dir + "/hdf5-" + what + "-" + s.suffix + ".h5";
  };
  // Some paths occur twice. Both contiguous writes remove the file before making it, and the plain
  // and strided reads each write the same grid to theirs in setup.
  std::vector<Workload> workloads{
      grid_write("hdf5-write", dir + "/hdf5-grid.h5", Storage::contiguous, grid.floats),
      grid_read("hdf5-read", dir + "/hdf5-grid-read.h5", Storage::contiguous, grid),
      grid_write_nofill(dir + "/hdf5-grid-nofill.h5", grid.floats),
      grid_write("hdf5-convert-write", dir + "/hdf5-grid.h5", Storage::contiguous, grid.doubles),
      grid_write("hdf5-chunked-write", dir + "/hdf5-chunked.h5", Storage::chunked, grid.floats),
      grid_read("hdf5-chunked-read", dir + "/hdf5-chunked-read.h5", Storage::chunked, grid),
      records(dir, bench::kAppendsDefault, record_values),
      records(dir, bench::kAppends1024, record_values),
      records(dir, bench::kAppendsJump, record_values),
      grid_strided(dir + "/hdf5-grid-read.h5", grid),
      point_get(dir + "/hdf5-points.h5", points),
      timeseries(dir + "/hdf5-timeseries.h5", series_grid),
      read_deflated(dir + "/hdf5-deflated.h5"),
  };
  for (const bench::RecordSeries &s : {bench::kSeries1d, bench::kSeries3d})
    workloads.push_back(
        series_append(series("append", s), series_path("append", s), s, series_values));
  for (const bench::RecordSeries &s : {bench::kSeries1d, bench::kSeries3d})
    workloads.push_back(series_read(series("series-read", s), series_path("series", s), s,
                                    series_values, series_back));
  // Adds an append, a read and a random-record workload for each pair of series and chunk size.
  for (const bench::RecordSeries &s : {bench::kSeries1d, bench::kSeries3d})
    for (const bench::SweepChunk &chunk : bench::kSweepChunks)
      add_sweep(workloads, dir, s, chunk, series_values, series_back);
  return workloads;
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, hdf5_data_workloads); }
