// The small timing harness shared by the benchmark and its baselines.
//
// A workload is set up once, then run once to warm caches and five times
// under the clock; the median is printed as one line
//
//     name seconds bytes [key=value ...]
//
// Only `work` is timed (create through close, or the data calls alone);
// `prepare` runs before every run and `finish` after it, `setup`/`verify`
// once, around the warm-up, all outside the clock.
// A program either runs the workloads it is given, or serves single runs to
// the comparison driver (compare.cpp), which alternates the library and its
// baseline run by run.  The programs share only this header, so that the
// baselines link no part of the library.
#pragma once

#include <linux/magic.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// ---------------------------------------------------------------------------
// Shapes of the workloads (both sides must do the same work)
// ---------------------------------------------------------------------------

inline constexpr std::size_t kGridSide = 4096;    // classic-write / -read / -strided
inline constexpr std::size_t kMappedSide = 2048;  // classic-mapped
inline constexpr std::size_t kRecords = 100000;   // classic-records
inline constexpr std::size_t kPoints = 1000000;   // classic-point-*
inline constexpr std::size_t kMetaVars = 2000;    // classic-meta-*
inline constexpr std::size_t kMetaAtts = 5;
inline constexpr std::size_t kMetaRows = 4;  // shape of each metadata variable
inline constexpr std::size_t kMetaCols = 8;
inline constexpr std::size_t kScaleSmall = 1000;  // classic-meta-define-* / -lookup-*
inline constexpr std::size_t kScaleLarge = 8000;
inline constexpr std::size_t kScaleLength = 4;
inline constexpr std::uint64_t kIndexSeed = 0x5eed2024;
inline constexpr std::size_t kChunkSide = 256;      // enhanced-chunked-*
inline constexpr std::size_t kRecordWidth = 3;      // enhanced-records: floats per record
inline constexpr std::size_t kPointReads = 100000;  // enhanced-point-get, of kPoints values
inline constexpr std::size_t kManyHandles = 100;    // classic-many-handles
inline constexpr std::size_t kManyReads = 20000;    // reads per handle
inline constexpr std::size_t kManyValues = std::size_t{4} << 20;    // 4-byte values: 16 MiB
inline constexpr std::size_t kCopyValues = std::size_t{256} << 20;  // tool-copy: 1 GiB of floats
inline constexpr std::size_t kMoveBytes = std::size_t{1} << 30;     // classic-redef-move-1g
inline constexpr std::size_t kMoveHeaderGrowth =
    600;  // bytes of the attribute that grows the header
inline constexpr std::size_t kCopyChunk = std::size_t{16} << 10;  // its chunks: 64 KiB, the default
// The copies of enhanced files (tool-copy-*): the same values in one
// variable or in kCopyManyVars of equal length, in chunks of kCopyChunk;
// the references copy kCopyPiece values at a time, the pieces of the copy.
inline constexpr int kCopyManyVars = 32;
inline constexpr std::size_t kCopyPiece = std::size_t{1} << 20;  // 4 MiB of floats
// The name of variable (and dataset) k of n: v when alone, else v00 ...
inline std::string copy_var_name(int k, int n) {
  char name[16];
  std::snprintf(name, sizeof name, "v%02d", k);
  return n == 1 ? std::string("v") : std::string(name);
}
inline constexpr std::size_t kSlabRows = 64;  // enhanced-write-nofill: rows per write
// enhanced-read-deflated: a float variable (time, y, x) of kDeflatedSteps
// x kDeflatedSide x kDeflatedSide (4 GiB) in chunks of one step (4 MiB),
// deflate level 1, read one step a call.  Its values are smooth enough to
// shrink tenfold.
inline constexpr std::size_t kDeflatedSteps = 1024, kDeflatedSide = 1024;
inline float deflated_value(std::size_t step, std::size_t k) {
  return static_cast<float>((k % kDeflatedSide) + step) * 0.1f +
         static_cast<float>(k / kDeflatedSide);
}

// enhanced-timeseries: a float variable (time, y, x) in chunks of
// (256, 16, 16), read one value per time step along the whole time axis at
// each of kSeriesPoints fixed points (y, x) in turn.
inline constexpr std::size_t kSeriesSteps = 4096, kSeriesSide = 64;
inline constexpr std::size_t kSeriesChunk[3] = {256, 16, 16};
inline constexpr std::size_t kSeriesPoints = 4;
inline std::size_t series_point(std::size_t p) { return 5 + p * 17; }  // its y and its x

// The appends of enhanced-records*: kRecords records of kRecordWidth floats,
// one call each, in chunks of `chunk` records, in order, or backwards (the
// first call makes the variable kRecords long, each later one lands before
// the one before it).
struct RecordAppends {
  const char *suffix;  // of the workload's name
  std::size_t chunk;
  bool backwards;
  std::size_t record_at(std::size_t call) const { return backwards ? kRecords - 1 - call : call; }
};
// The library's default chunks for such a variable: 64 KiB of records.
inline constexpr RecordAppends kAppendsDefault{"", 65536 / (kRecordWidth * sizeof(float)), false};
inline constexpr RecordAppends kAppends1024{"-1024", 1024, false};
inline constexpr RecordAppends kAppendsJump{"-jump", 1024, true};

// A record variable of doubles appended one record at a time with the
// library's default chunks (enhanced-append-* and enhanced-series-read-*):
// one value a record (rank 1), or inner x inner values (rank 3).
struct RecordSeries {
  const char *suffix;
  int rank;
  std::size_t inner;
  std::size_t records;
  std::size_t chunk_records;  // the library's default chunk along the records
  std::size_t values_per_record() const { return rank == 1 ? 1 : inner * inner; }
  std::size_t values() const { return records * values_per_record(); }
};
inline constexpr RecordSeries kSeries1d{"1d", 1, 1, 100000, 8192};
inline constexpr RecordSeries kSeries3d{"3d", 3, 16, 20000, 32};

// The chunk sweep (sweep-*, run when asked for by the name chunk-sweep):
// those series in chunks of one record, then of 4 KiB to 1 MiB along the
// records, each appended, read whole and read by kSweepReads records at
// pseudo-random places.
struct SweepChunk {
  const char *suffix;  // of the workloads' names
  std::size_t bytes;   // 0: one record
};
inline constexpr SweepChunk kSweepChunks[] = {{"record", 0},  {"4k", 4096},     {"16k", 16384},
                                              {"64k", 65536}, {"256k", 262144}, {"1m", 1048576}};
inline constexpr std::size_t kSweepReads = 1000;
// The series in chunks of that size.
inline RecordSeries swept(const RecordSeries &series, const SweepChunk &chunk) {
  const std::size_t record_bytes = series.values_per_record() * sizeof(double);
  RecordSeries s = series;
  s.chunk_records = std::max<std::size_t>(1, chunk.bytes / record_bytes);
  return s;
}
// The name of a sweep workload: sweep-WHAT-1d-4k, its reference's with a
// prefix.
inline std::string sweep_name(const char *prefix, const char *what, const RecordSeries &series,
                              const SweepChunk &chunk) {
  return std::string(prefix) + "sweep-" + what + "-" + series.suffix + "-" + chunk.suffix;
}

// ---------------------------------------------------------------------------
// Failures: every call of the timed work is checked; a failing benchmark
// stops the program rather than reporting the time of an error path.
// ---------------------------------------------------------------------------

[[noreturn]] inline void fail(const std::string &what) { throw std::runtime_error(what); }

inline void check(bool ok, const char *what) {
  if (!ok) [[unlikely]]
    fail(what);
}

// Checks that read_back holds, in turn, the given records of the series'
// values.
inline void check_records_read(const RecordSeries &series, const std::vector<std::size_t> &records,
                               const std::vector<double> &values,
                               const std::vector<double> &read_back) {
  const std::size_t n = series.values_per_record();
  for (std::size_t k = 0; k < records.size(); ++k)
    check(std::equal(read_back.begin() + k * n, read_back.begin() + (k + 1) * n,
                     values.begin() + records[k] * n),
          "records read back differ from those written");
}

// ---------------------------------------------------------------------------
// Data patterns, made outside the clock
// ---------------------------------------------------------------------------

// Cheap, never constant, and exact in float so both sides can compare.
inline float pattern_value(std::size_t i) {
  return static_cast<float>(i % 65521) * 0.25f - 1000.0f;
}

template <class T>
std::vector<T> patterned(std::size_t n) {
  std::vector<T> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<T>(pattern_value(i));
  return values;
}

// The same pseudo-random element indexes for every program (splitmix64).
inline std::vector<std::size_t> random_indexes(std::size_t n, std::size_t limit) {
  std::vector<std::size_t> indexes(n);
  std::uint64_t state = kIndexSeed;
  for (auto &index : indexes) {
    state += 0x9e3779b97f4a7c15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    index = static_cast<std::size_t>((z ^ (z >> 31)) % limit);
  }
  return indexes;
}

inline std::vector<std::size_t> sequential_indexes(std::size_t n) {
  std::vector<std::size_t> indexes(n);
  for (std::size_t i = 0; i < n; ++i) indexes[i] = i;
  return indexes;
}

// A name per metadata variable, made outside the clock.
inline std::vector<std::string> meta_var_names() {
  std::vector<std::string> names(kMetaVars);
  for (std::size_t v = 0; v < kMetaVars; ++v) names[v] = "variable_" + std::to_string(v);
  return names;
}

// count variable names, made outside the clock.
inline std::vector<std::string> scale_var_names(std::size_t count) {
  std::vector<std::string> names(count);
  for (std::size_t v = 0; v < count; ++v) names[v] = "series_" + std::to_string(v);
  return names;
}

// Keeps a computed value alive so that reads cannot be optimised away.
inline void keep(std::uint64_t value) {
  static volatile std::uint64_t sink;
  sink = sink + value;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

inline void remove_file(const std::string &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + path);
}

inline bool file_exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// " file_kib=N": the size of a file, as a figure.
inline std::string file_size_figure(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail("cannot stat " + path);
  char text[64];
  std::snprintf(text, sizeof text, " file_kib=%.1f", static_cast<double>(st.st_size) / 1024);
  return text;
}

// The directory of the benchmark files: --dir, else TELVAR_BENCH_DIR, else a
// fresh directory under the current one.  A memory-backed file system is
// reported, since it hides the cost of the page cache's write-back.
inline std::string choose_directory(const std::string &given) {
  std::string dir = given;
  if (dir.empty()) {
    if (const char *env = std::getenv("TELVAR_BENCH_DIR"); env && *env) dir = env;
  }
  if (dir.empty()) {
    char pattern[] = "telvar-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("mkdtemp failed");
    dir = pattern;
  }
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) fail("cannot stat the file system of " + dir);
  if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)
    std::fprintf(stderr, "note: %s is memory-backed (tmpfs); figures are not those of a disk\n",
                 dir.c_str());
  return dir;
}

// ---------------------------------------------------------------------------
// Resident memory
// ---------------------------------------------------------------------------

// Resident memory of this process in bytes (/proc/self/statm).
inline std::uint64_t resident_bytes() {
  FILE *statm = std::fopen("/proc/self/statm", "r");
  check(statm != nullptr, "cannot open /proc/self/statm");
  unsigned long long pages = 0, resident = 0;
  const int fields = std::fscanf(statm, "%llu %llu", &pages, &resident);
  std::fclose(statm);
  check(fields == 2, "cannot read /proc/self/statm");
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// How much a stretch of work grows the resident memory.  Free heap pages go
// back to the system first, so that what earlier runs freed cannot hide
// the growth.
class ResidentGrowth {
 public:
  void start() {
    ::malloc_trim(0);
    before_ = resident_bytes();
  }
  // Growth since start, in MiB.
  double mib_now() const {
    const std::uint64_t now = resident_bytes();
    return now > before_ ? static_cast<double>(now - before_) / (1 << 20) : 0.0;
  }

 private:
  std::uint64_t before_ = 0;
};

// The peak resident memory of a stretch of work: the kernel's high-water
// mark is reset before it (writing 5 to /proc/self/clear_refs) and read
// after it (VmHWM of /proc/self/status).  It counts the whole process, its
// code and libraries too.
class PeakResident {
 public:
  void start() {
    ::malloc_trim(0);
    FILE *clear = std::fopen("/proc/self/clear_refs", "w");
    check(clear != nullptr, "cannot open /proc/self/clear_refs");
    const bool reset = std::fputs("5", clear) >= 0;
    check(std::fclose(clear) == 0 && reset, "cannot reset the peak resident memory");
  }
  // The peak since start, in MiB.
  double mib() const {
    FILE *status = std::fopen("/proc/self/status", "r");
    check(status != nullptr, "cannot open /proc/self/status");
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) break;
    std::fclose(status);
    return static_cast<double>(kib) / 1024;
  }
};

// The bytes this process has passed to write() and its kin so far
// (wchar of /proc/self/io), whether or not they reached the disk yet.
inline std::uint64_t bytes_passed_to_write() {
  FILE *io = std::fopen("/proc/self/io", "r");
  check(io != nullptr, "cannot open /proc/self/io");
  char line[256];
  unsigned long long bytes = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, io) != nullptr)
    found = std::sscanf(line, "wchar: %llu", &bytes) == 1;
  std::fclose(io);
  check(found, "cannot read wchar of /proc/self/io");
  return bytes;
}

// The bytes written during the last run of a workload, as a figure.
class WrittenBytes {
 public:
  void start() { before_ = bytes_passed_to_write(); }
  void stop() { last_ = bytes_passed_to_write() - before_; }
  std::string figures(std::uint64_t data_bytes) const {
    char text[96];
    std::snprintf(text, sizeof text, " written_mib=%.1f data_mib=%.1f",
                  static_cast<double>(last_) / (1 << 20),
                  static_cast<double>(data_bytes) / (1 << 20));
    return text;
  }

 private:
  std::uint64_t before_ = 0, last_ = 0;
};

// The peak resident memory of each run, as a figure: reset before the work
// (in prepare) and read after it (in finish).
class PeakFigure {
 public:
  void start() { peak_.start(); }
  void stop() { last_ = peak_.mib(); }
  std::string figures() const {
    char text[64];
    std::snprintf(text, sizeof text, " peak_rss_mib=%.1f", last_);
    return text;
  }

 private:
  PeakResident peak_;
  double last_ = 0;
};

// How far above the resident memory at its start each run peaked, as a
// figure: what the run itself holds at most, whatever the program held
// before (the data of other workloads).
class PeakGrowthFigure {
 public:
  void start() {
    peak_.start();
    before_ = static_cast<double>(resident_bytes()) / (1 << 20);
  }
  void stop() { last_ = std::max(peak_.mib() - before_, 0.0); }
  std::string figures() const {
    char text[64];
    std::snprintf(text, sizeof text, " peak_grown_mib=%.1f", last_);
    return text;
  }

 private:
  PeakResident peak_;
  double before_ = 0, last_ = 0;
};

// ---------------------------------------------------------------------------
// Workloads and their timing
// ---------------------------------------------------------------------------

struct Workload {
  std::string name;
  std::uint64_t bytes = 0;               // bytes of data the work moves
  std::uint64_t ops = 0;                 // calls made per run, for ns/op; 0: not reported
  std::function<void()> setup;           // once, untimed (files a read needs)
  std::function<void()> prepare;         // before every run, untimed
  std::function<void()> work;            // timed
  std::function<void()> finish;          // after every run, untimed
  std::function<void()> verify;          // once after the warm-up run, untimed
  std::function<std::string()> figures;  // extra " key=value" fields of the last run
};

// A workload of the given name and calls per run, its steps to be set.
inline Workload named_workload(std::string name, std::uint64_t ops) {
  Workload w;
  w.name = std::move(name);
  w.ops = ops;
  return w;
}

struct Options {
  std::string dir;
  int runs = 5;
  std::vector<std::string> names;  // empty: every workload
  bool list = false;
  bool serve = false;
};

inline Options parse_options(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      options.dir = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--serve") {
      options.serve = true;
    } else if (arg.starts_with("--")) {
      fail("usage: " + std::string(argv[0]) +
           " [--dir DIR] [--runs N] [--list] [--serve] [WORKLOAD...]");
    } else {
      options.names.emplace_back(arg);
    }
  }
  return options;
}

inline double seconds_of(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(stop - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "name seconds bytes" and the derived fields, for the median of times.
// extra ends the line (" key=value ...").
inline std::string format_result(const std::string &name, std::uint64_t bytes, std::uint64_t ops,
                                 const std::vector<double> &times, const std::string &extra = "") {
  const double seconds = median(times);
  char line[512];
  int used = std::snprintf(line, sizeof line, "%s %.6f %llu", name.c_str(), seconds,
                           static_cast<unsigned long long>(bytes));
  auto append = [&](const char *format, double value) {
    used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, value);
  };
  if (bytes != 0 && seconds > 0) append(" MB/s=%.1f", static_cast<double>(bytes) / seconds / 1e6);
  if (ops != 0) append(" ns/op=%.1f", seconds * 1e9 / static_cast<double>(ops));
  const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
  append(" min=%.6f", *fastest);
  append(" max=%.6f", *slowest);
  append(" runs=%.0f", static_cast<double>(times.size()));
  return line + extra;
}

// Runs a workload's one-time steps and one untimed run, so that caches,
// the allocator and the page cache are in their steady state.
inline void warm_up(const Workload &w) {
  if (w.setup) w.setup();
  if (w.prepare) w.prepare();
  w.work();
  if (w.finish) w.finish();
  if (w.verify) w.verify();
}

inline double timed_run(const Workload &w) {
  if (w.prepare) w.prepare();
  const double seconds = seconds_of(w.work);
  if (w.finish) w.finish();
  return seconds;
}

inline void run_workload(const Workload &w, int runs) {
  warm_up(w);
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) times.push_back(timed_run(w));
  const std::string extra = w.figures ? w.figures() : "";
  std::printf("%s\n", format_result(w.name, w.bytes, w.ops, times, extra).c_str());
  std::fflush(stdout);
}

inline const Workload &find_workload(const std::vector<Workload> &workloads,
                                     const std::string &name) {
  const auto it = std::find_if(workloads.begin(), workloads.end(),
                               [&](const Workload &w) { return w.name == name; });
  if (it == workloads.end()) fail("no workload called " + name);
  return *it;
}

// The serving mode that the comparison driver uses to alternate programs
// run by run: each line of input names a workload, each line of output is
// "ok seconds bytes ops" for one timed run of it (warmed up on first use),
// followed by the workload's extra fields, or "error message".
inline void serve(const std::vector<Workload> &workloads) {
  std::vector<std::string> warmed;
  char request[256];
  while (std::fgets(request, sizeof request, stdin) != nullptr) {
    std::string name(request);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    try {
      const Workload &w = find_workload(workloads, name);
      if (std::find(warmed.begin(), warmed.end(), name) == warmed.end()) {
        warm_up(w);
        warmed.push_back(name);
      }
      const double seconds = timed_run(w);
      const std::string extra = w.figures ? w.figures() : "";
      std::printf("ok %.9f %llu %llu%s\n", seconds, static_cast<unsigned long long>(w.bytes),
                  static_cast<unsigned long long>(w.ops), extra.c_str());
    } catch (const std::exception &e) {
      std::printf("error %s\n", e.what());
    }
    std::fflush(stdout);
  }
}

// Runs the named workloads (all of them when none is named) in the order
// given, or serves requests; returns the exit status of the program.
inline int run_main(int argc, char **argv,
                    const std::function<std::vector<Workload>(const std::string &dir)> &make) {
  try {
    const Options options = parse_options(argc, argv);
    const std::vector<Workload> workloads =
        make(options.list ? "." : choose_directory(options.dir));
    if (options.list) {
      for (const Workload &w : workloads) std::printf("%s\n", w.name.c_str());
    } else if (options.serve) {
      serve(workloads);
    } else if (options.names.empty()) {
      for (const Workload &w : workloads) run_workload(w, options.runs);
    } else {
      for (const std::string &name : options.names)
        run_workload(find_workload(workloads, name), options.runs);
    }
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}

}  // namespace bench
