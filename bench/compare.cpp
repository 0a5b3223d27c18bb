// The comparison driver: every library workload beside its reference (the
// raw baseline, the HDF5 baseline, or another library workload), the two
// alternating run by run so that both see the same machine state (page
// cache, load from other processes).  Each side's median line is printed,
// the library's with the ratio and whether its target is met.
//
// The programs run as servers (their --serve mode), so that each keeps its
// data arrays and warm state across runs while the driver interleaves them.
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness.h"

namespace {

// One run as reported by a server, parsed from a single reply line.
struct Sample {
  double seconds = 0;
  unsigned long long bytes = 0;
  unsigned long long ops = 0;
  std::string extra;  // the workload's own fields (" key=value ...")
};

// One benchmark program in its serving mode, fed through a pipe.
class Server {
 public:
  // Starts the program with its standard input and output joined to two pipes. requests carries
  // workload names to the child and replies carries result lines back; in each pair, entry 0 is
  // the read end and entry 1 the write end.
  Server(const std::string &program, const std::string &dir) : program_(program) {
    int requests[2];
    int replies[2];
    bench::check(::pipe(requests) == 0 && ::pipe(replies) == 0, "pipe failed");
    pid_ = ::fork();
    bench::check(pid_ >= 0, "fork failed");
    if (pid_ == 0) {
      ::dup2(requests[0], STDIN_FILENO);
      ::dup2(replies[1], STDOUT_FILENO);
      // Standard input and output now refer to the pipes, so the originals can go. If the child
      // kept requests[1], it would hold a write end of its own input and would not see the end of
      // the requests.
      for (const int fd : {requests[0], requests[1], replies[0], replies[1]}) ::close(fd);
      ::execl(program.c_str(), program.c_str(), "--serve", "--dir", dir.c_str(),
              static_cast<char *>(nullptr));
      // Reached only if execl failed. _Exit leaves without flushing the output buffers copied from
      // the driver, and the driver then finds the reply pipe ended in run().
      std::perror(program.c_str());
      std::_Exit(127);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    // Servers started later must not hold this one's pipes open: it only
    // exits when its requests end.
    ::fcntl(requests[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(replies[0], F_SETFD, FD_CLOEXEC);
    // From here on the streams own the two remaining descriptors, and closing the streams closes
    // them.
    to_ = ::fdopen(requests[1], "w");
    from_ = ::fdopen(replies[0], "r");
    bench::check(to_ && from_, "fdopen failed");
  }
  // A copy would close the same streams and wait for the same process a second time, so a server
  // is held by pointer instead.
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  ~Server() {
    std::fclose(to_);  // end of requests: the server exits
    std::fclose(from_);
    // The wait has to follow the closing of to_. waitpid blocks until the child exits, and the
    // child stays alive while its requests are open.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one workload name and blocks until its reply line arrives, so there is at most one
  // request outstanding per server.
  Sample run(const std::string &workload) {
    std::fprintf(to_, "%s\n", workload.c_str());
    // A stream on a pipe is buffered. Without the flush the name could stay in this process while
    // both sides wait for each other.
    std::fflush(to_);
    // Holds one line including its newline. A reply of 512 characters or more would be split, and
    // its rest would be taken for the next reply.
    std::array<char, 512> reply{};
    if (std::fgets(reply.data(), reply.size(), from_) == nullptr)
      bench::fail(program_ + " stopped while running " + workload);
    Sample s;
    int parsed = 0;
    // %n stores how many characters have been consumed and does not add to the return value, so
    // success is 3. For "ok 0.5 4096 8 rss_grown_mib=1.0" parsed becomes 13, and extra is
    // everything from the space before rss_grown_mib. A reply in any other form is reported as the
    // failure text.
    if (std::sscanf(reply.data(), "ok %lf %llu %llu%n", &s.seconds, &s.bytes, &s.ops, &parsed) != 3)
      bench::fail(program_ + " " + workload + ": " + reply.data());
    s.extra = reply.data() + parsed;
    // The line ending is dropped because extra is printed in the middle of an output line, with
    // the verdict after it.
    while (!s.extra.empty() && (s.extra.back() == '\n' || s.extra.back() == '\r'))
      s.extra.pop_back();
    return s;
  }

 private:
  // Kept for the error messages in run().
  std::string program_;
  pid_t pid_ = -1;
  FILE *to_ = nullptr;
  FILE *from_ = nullptr;
};

// ---------------------------------------------------------------------------
// The comparisons and their targets
// ---------------------------------------------------------------------------

// The programs the workloads run in.
constexpr const char *kClassic = "telvar_bench";
constexpr const char *kRaw = "telvar_raw_baseline";
constexpr const char *kHdf5 = "telvar_hdf5_baseline";
constexpr const char *kEnhanced = "telvar_enhanced_bench";
constexpr const char *kEnhancedHdf5 = "telvar_enhanced_baseline";
constexpr const char *kTypes = "telvar_types_bench";
constexpr const char *kTypesHdf5 = "telvar_types_baseline";
constexpr const char *kData = "telvar_data_bench";
constexpr const char *kDataHdf5 = "telvar_data_baseline";
constexpr const char *kCopy = "telvar_copy_bench";
constexpr const char *kCopyHdf5 = "telvar_copy_baseline";
constexpr const char *kPython = "telvar_python_bench";
constexpr const char *kPythonC = "telvar_python_reference";
constexpr const char *kH5py = "telvar_h5py_reference";
constexpr const char *kFortran = "telvar_fortran_bench";  // built with a Fortran compiler
constexpr const char *kFilter = "telvar_filter_bench";
constexpr const char *kFilterHdf5 = "telvar_filter_baseline";

enum class Target {
  none,                  // reported only
  ratio_at_most,         // library seconds / reference seconds <= limit
  ns_per_op_below,       // library nanoseconds per call < limit
  per_op_ratio_at_most,  // library ns per call / reference ns per call <= limit
  compression_at_least   // library compression ratio / reference's >= limit
};

// One row of the table. The reference may live in the same program as the workload, as for
// classic-strided, and then one server runs both.
struct Comparison {
  const char *program;
  const char *workload;
  const char *reference_program;
  const char *reference;
  Target target;
  // Its unit depends on target: a ratio for the two ratio kinds and nanoseconds for
  // ns_per_op_below. It is ignored for none, where the rows give 0.
  double limit;
};

constexpr std::array kComparisons = {
    Comparison{kClassic, "classic-write", kRaw, "raw-write", Target::ratio_at_most, 1.5},
    Comparison{kClassic, "classic-write-prefill", kRaw, "raw-write", Target::none, 0},
    Comparison{kClassic, "classic-convert-write", kRaw, "raw-convert-write", Target::ratio_at_most,
               2.0},
    Comparison{kClassic, "classic-read", kRaw, "raw-read", Target::ratio_at_most, 1.5},
    Comparison{kClassic, "classic-records", kRaw, "raw-records", Target::ns_per_op_below, 250},
    Comparison{kClassic, "classic-records-xyz", kRaw, "raw-records-xyz", Target::ratio_at_most,
               2.0},
    Comparison{kClassic, "classic-records-share", kRaw, "raw-records-share", Target::ratio_at_most,
               1.2},
    Comparison{kClassic, "classic-redef-move-1g", kRaw, "raw-redef-move-1g", Target::none, 0},
    Comparison{kClassic, "classic-point-seq-put", kRaw, "raw-pwrite-seq", Target::ns_per_op_below,
               100},
    Comparison{kClassic, "classic-point-seq-get", kRaw, "raw-pread-seq", Target::ns_per_op_below,
               100},
    Comparison{kClassic, "classic-point-rand-put", kRaw, "raw-pwrite-rand", Target::ratio_at_most,
               1.0},
    Comparison{kClassic, "classic-point-rand-get", kRaw, "raw-pread-rand", Target::ratio_at_most,
               1.0},
    Comparison{kClassic, "classic-many-handles", kRaw, "raw-many-handles", Target::none, 0},
    Comparison{kClassic, "classic-strided", kClassic, "classic-read", Target::ratio_at_most, 2.0},
    Comparison{kClassic, "classic-mapped", kClassic, "classic-read-2048", Target::ratio_at_most,
               3.0},
    Comparison{kClassic, "classic-meta-create", kHdf5, "hdf5-meta-create", Target::ratio_at_most,
               0.2},
    Comparison{kClassic, "classic-meta-open", kHdf5, "hdf5-meta-open", Target::ratio_at_most, 0.2},
    // The cost per variable may not grow with the number of variables.
    Comparison{kClassic, "classic-meta-define-8000", kClassic, "classic-meta-define-1000",
               Target::per_op_ratio_at_most, 3.0},
    Comparison{kClassic, "classic-meta-lookup-8000", kClassic, "classic-meta-lookup-1000",
               Target::per_op_ratio_at_most, 3.0},
    // Enhanced files beside HDF5 doing the same work.
    Comparison{kEnhanced, "enhanced-create-close", kEnhancedHdf5, "hdf5-create-close-release",
               Target::ratio_at_most, 1.5},
    Comparison{kEnhanced, "enhanced-create-close-held", kEnhancedHdf5, "hdf5-create-close",
               Target::ratio_at_most, 1.5},
    Comparison{kEnhanced, "enhanced-open", kEnhancedHdf5, "hdf5-open-walk", Target::ratio_at_most,
               1.2},
    Comparison{kEnhanced, "enhanced-define", kEnhancedHdf5, "hdf5-define", Target::ratio_at_most,
               1.2},
    Comparison{kEnhanced, "enhanced-define-500", kEnhancedHdf5, "hdf5-define-500", Target::none, 0},
    Comparison{kEnhanced, "enhanced-define-4000", kEnhancedHdf5, "hdf5-define-4000", Target::none,
               0},
    Comparison{kEnhanced, "enhanced-reopen", kEnhancedHdf5, "hdf5-reopen-walk",
               Target::ratio_at_most, 1.2},
    // Metadata at scale: N variables on one dimension beside raw HDF5
    // making the same datasets and attributes without dimension scales.
    Comparison{kEnhanced, "enhanced-meta-define-1000", kEnhancedHdf5, "h5n-define-1000",
               Target::none, 0},
    Comparison{kEnhanced, "enhanced-meta-open-1000", kEnhancedHdf5, "h5n-open-1000", Target::none,
               0},
    Comparison{kEnhanced, "enhanced-meta-define-10000", kEnhancedHdf5, "h5n-define-10000",
               Target::none, 0},
    Comparison{kEnhanced, "enhanced-meta-open-10000", kEnhancedHdf5, "h5n-open-10000", Target::none,
               0},
    Comparison{kEnhanced, "enhanced-meta-define-50000", kEnhancedHdf5, "h5n-define-50000",
               Target::ratio_at_most, 2.0},
    Comparison{kEnhanced, "enhanced-meta-open-50000", kEnhancedHdf5, "h5n-open-50000",
               Target::ratio_at_most, 1.5},
    Comparison{kTypes, "enhanced-atts", kTypesHdf5, "hdf5-atts", Target::ratio_at_most, 1.2},
    Comparison{kTypes, "enhanced-compound-write", kTypesHdf5, "hdf5-compound-write",
               Target::ratio_at_most, 1.1},
    Comparison{kTypes, "enhanced-compound-read", kTypesHdf5, "hdf5-compound-read",
               Target::ratio_at_most, 1.1},
    Comparison{kData, "enhanced-write", kDataHdf5, "hdf5-write", Target::ratio_at_most, 1.05},
    Comparison{kData, "enhanced-read", kDataHdf5, "hdf5-read", Target::ratio_at_most, 1.05},
    Comparison{kData, "enhanced-write-nofill", kDataHdf5, "hdf5-write-nofill",
               Target::ratio_at_most, 1.05},
    Comparison{kData, "enhanced-convert-write", kDataHdf5, "hdf5-convert-write",
               Target::ratio_at_most, 1.1},
    Comparison{kData, "enhanced-chunked-write", kDataHdf5, "hdf5-chunked-write",
               Target::ratio_at_most, 1.05},
    Comparison{kData, "enhanced-chunked-read", kDataHdf5, "hdf5-chunked-read",
               Target::ratio_at_most, 1.05},
    Comparison{kData, "enhanced-records", kDataHdf5, "hdf5-records", Target::ratio_at_most, 1.2},
    // Appends gathered into whole chunks: under 250 ns a record, and five
    // times HDF5's speed; appends that jump around no slower than HDF5's.
    Comparison{kData, "enhanced-records-1024", kDataHdf5, "hdf5-records-1024",
               Target::ns_per_op_below, 250},
    Comparison{kData, "enhanced-records-1024", kDataHdf5, "hdf5-records-1024",
               Target::ratio_at_most, 0.2},
    Comparison{kData, "enhanced-records-jump", kDataHdf5, "hdf5-records-jump",
               Target::ratio_at_most, 1.2},
    Comparison{kData, "enhanced-strided", kDataHdf5, "hdf5-strided", Target::ratio_at_most, 1.2},
    Comparison{kData, "enhanced-point-get", kDataHdf5, "hdf5-point-get", Target::ratio_at_most,
               1.2},
    // Single values of a chunked variable served from its decoded chunks.
    Comparison{kData, "enhanced-timeseries", kDataHdf5, "hdf5-timeseries", Target::ns_per_op_below,
               500},
    Comparison{kData, "enhanced-timeseries", kDataHdf5, "hdf5-timeseries", Target::none, 0},
    // Record variables in the library's default chunks, beside HDF5 in the
    // same chunks.
    Comparison{kData, "enhanced-append-1d", kDataHdf5, "hdf5-append-1d", Target::ratio_at_most,
               1.2},
    Comparison{kData, "enhanced-append-3d", kDataHdf5, "hdf5-append-3d", Target::ratio_at_most,
               1.2},
    Comparison{kData, "enhanced-series-read-1d", kDataHdf5, "hdf5-series-read-1d", Target::none, 0},
    Comparison{kData, "enhanced-series-read-3d", kDataHdf5, "hdf5-series-read-3d", Target::none, 0},
    // The telvar command: a 1 GiB classic file copied to enhanced with deflate 1;
    // 1 GiB enhanced files, plain, deflated, and in 32 deflated variables,
    // copied to enhanced (and to 64bit), beside HDF5 copying the same
    // datasets piece by piece.
    Comparison{kCopy, "tool-copy", kCopyHdf5, "hdf5-copy-write", Target::ratio_at_most, 1.3},
    Comparison{kCopy, "tool-copy-enhanced", kCopyHdf5, "hdf5-copy-dataset", Target::none, 0},
    Comparison{kCopy, "tool-copy-enhanced", kCopyHdf5, "h5repack-copy", Target::ratio_at_most, 1.0},
    Comparison{kCopy, "tool-copy-deflated", kCopyHdf5, "hdf5-copy-deflated", Target::none, 0},
    Comparison{kCopy, "tool-copy-deflated-64bit", kCopyHdf5, "hdf5-copy-deflated-to-raw",
               Target::none, 0},
    Comparison{kCopy, "tool-copy-32-deflated", kCopyHdf5, "hdf5-copy-32-deflated", Target::none, 0},
    Comparison{kData, "enhanced-read-deflated", kDataHdf5, "hdf5-read-deflated", Target::none, 0},
#if TELVAR_BENCH_PYTHON
    // The Python package beside the C interface doing the same work, and
    // beside h5py for the box reads.
    Comparison{kPython, "python-read-1g-classic", kPythonC, "c-read-1g-classic",
               Target::ratio_at_most, 1.05},
    Comparison{kPython, "python-read-1g-enhanced", kPythonC, "c-read-1g-enhanced",
               Target::ratio_at_most, 1.05},
    Comparison{kPython, "python-write-1g-classic", kPythonC, "c-write-1g-classic",
               Target::ratio_at_most, 1.05},
    Comparison{kPython, "python-write-1g-enhanced", kPythonC, "c-write-1g-enhanced",
               Target::ratio_at_most, 1.05},
    Comparison{kPython, "python-box-enhanced", kH5py, "h5py-box-enhanced", Target::ratio_at_most,
               0.5},
    Comparison{kPython, "python-box-enhanced", kPythonC, "c-box-enhanced", Target::ratio_at_most,
               1.5},
    Comparison{kPython, "python-box-classic", kPythonC, "c-box-classic", Target::ns_per_op_below,
               3000},
    // The same on a variable too big for the caches: each read goes to the
    // file (reported).
    Comparison{kPython, "python-box-4096-enhanced", kH5py, "h5py-box-4096-enhanced", Target::none,
               0},
    Comparison{kPython, "python-box-4096-enhanced", kPythonC, "c-box-4096-enhanced", Target::none,
               0},
    Comparison{kPython, "python-box-4096-classic", kPythonC, "c-box-4096-classic", Target::none, 0},
    Comparison{kPython, "python-open-2000-enhanced", kPythonC, "c-open-2000-enhanced",
               Target::ratio_at_most, 1.2},
    Comparison{kPython, "python-open-2000-classic", kPythonC, "c-open-2000-classic", Target::none,
               0},
    // What xarray alone costs to open those 2000 variables (from memory).
    Comparison{kPython, "xarray-decode-2000", kPythonC, "c-open-2000-enhanced", Target::none, 0},
#endif
// Filters: a 1 GiB float variable through each pipeline, on a smooth
// field and on random floats, beside HDF5 with the same filters.
// clang-format off
#define TELVAR_FILTER_PAIR(field, pipeline)                                   \
    Comparison{kFilter, "filter-write-" field "-" pipeline, kFilterHdf5,      \
               "hdf5-filter-write-" field "-" pipeline, Target::ratio_at_most, 1.05}, \
    Comparison{kFilter, "filter-read-" field "-" pipeline, kFilterHdf5,       \
               "hdf5-filter-read-" field "-" pipeline, Target::ratio_at_most, 1.05}
    TELVAR_FILTER_PAIR("smooth", "deflate1"),
    TELVAR_FILTER_PAIR("smooth", "shuffle-deflate1"),
    TELVAR_FILTER_PAIR("smooth", "zstd3"),
    TELVAR_FILTER_PAIR("smooth", "shuffle-zstd3"),
    TELVAR_FILTER_PAIR("smooth", "blosc-lz4-shuffle"),
    TELVAR_FILTER_PAIR("smooth", "bitround12-zstd3"),
    TELVAR_FILTER_PAIR("random", "deflate1"),
    TELVAR_FILTER_PAIR("random", "shuffle-deflate1"),
    TELVAR_FILTER_PAIR("random", "zstd3"),
    TELVAR_FILTER_PAIR("random", "shuffle-zstd3"),
    TELVAR_FILTER_PAIR("random", "blosc-lz4-shuffle"),
    TELVAR_FILTER_PAIR("random", "bitround12-zstd3"),
#undef TELVAR_FILTER_PAIR
    // clang-format on
    // The goals on the smooth field: shuffle + zstd writes at least 3 times
    // as fast as deflate 1, shrinking the values as much or more; BitRound
    // of 12 bits before it shrinks them at least twice as much again.
    Comparison{kFilter, "filter-write-smooth-shuffle-zstd3", kFilter,
               "filter-write-smooth-deflate1", Target::ratio_at_most, 1.0 / 3},
    Comparison{kFilter, "filter-write-smooth-shuffle-zstd3", kFilter,
               "filter-write-smooth-deflate1", Target::compression_at_least, 1.0},
    Comparison{kFilter, "filter-write-smooth-bitround12-zstd3", kFilter,
               "filter-write-smooth-shuffle-zstd3", Target::compression_at_least, 2.0},
    // The Fortran module beside the same C calls, in one program.
    Comparison{kFortran, "fortran-module-write", kFortran, "fortran-c-write", Target::ratio_at_most,
               1.05},
    Comparison{kFortran, "fortran-module-read", kFortran, "fortran-c-read", Target::ratio_at_most,
               1.05},
    Comparison{kFortran, "fortran-section-write", kFortran, "fortran-c-mapped-write",
               Target::ratio_at_most, 1.05},
    Comparison{kFortran, "fortran-section-read", kFortran, "fortran-c-mapped-read",
               Target::ratio_at_most, 1.05},
    Comparison{kFortran, "fortran-enhanced-module-write", kFortran, "fortran-enhanced-c-write",
               Target::ratio_at_most, 1.05},
    Comparison{kFortran, "fortran-enhanced-module-read", kFortran, "fortran-enhanced-c-read",
               Target::ratio_at_most, 1.05},
    Comparison{kFortran, "fortran-enhanced-section-write", kFortran,
               "fortran-enhanced-c-mapped-write", Target::ratio_at_most, 1.05},
    Comparison{kFortran, "fortran-enhanced-section-read", kFortran,
               "fortran-enhanced-c-mapped-read", Target::ratio_at_most, 1.05},
};

// The default-chunk sweep, run when named (chunk-sweep, or a workload of
// it): record variables in chunks of one record to 1 MiB, appended, read
// whole and read by 1000 records at random, beside HDF5 in the same chunks
// (bench::kSweepChunks).
constexpr const char *kSweepGroup = "chunk-sweep";

const std::vector<Comparison> &sweep_comparisons() {
  static std::deque<std::string> names;  // the comparisons point into it
  static const std::vector<Comparison> comparisons = [] {
    std::vector<Comparison> list;
    for (const bench::RecordSeries &series : {bench::kSeries1d, bench::kSeries3d})
      for (const bench::SweepChunk &chunk : bench::kSweepChunks)
        for (const char *what : {"append", "read", "records"}) {
          const std::string &ours = names.emplace_back(bench::sweep_name("", what, series, chunk));
          const std::string &reference =
              names.emplace_back(bench::sweep_name("hdf5-", what, series, chunk));
          list.push_back(
              Comparison{kData, ours.c_str(), kDataHdf5, reference.c_str(), Target::none, 0});
        }
    return list;
  }();
  return comparisons;
}

// Peak resident memory the workload's last run may reach (its
// peak_rss_mib), in MB of 10^6 bytes.
struct PeakLimit {
  const char *workload;
  double megabytes;
};
constexpr std::array kPeakLimits = {
    PeakLimit{"tool-copy", 100},
    PeakLimit{"tool-copy-enhanced", 100},
    PeakLimit{"tool-copy-deflated", 100},
    PeakLimit{"tool-copy-deflated-64bit", 100},
    PeakLimit{"tool-copy-32-deflated", 100},
};

struct Series {
  std::vector<double> times;
  // Supplies bytes, ops and the extra fields for the whole series. Only the times are kept for
  // each run, so a field such as memory growth shows the final run's value.
  Sample last;
  void add(const Sample &s) {
    times.push_back(s.seconds);
    last = s;
  }
  std::string line(const std::string &name) const {
    return bench::format_result(name, last.bytes, last.ops, times, last.extra);
  }

  // Uses the median time: 0.002 s for 10000 operations gives 200 ns. A workload that reports no
  // operations gives 0, which avoids a division by zero.
  double ns_per_op() const {
    return last.ops ? bench::median(times) * 1e9 / static_cast<double>(last.ops) : 0;
  }

  // A figure the last run printed ( key=X), or 0.
  double figure(const std::string &key) const {
    const std::size_t at = last.extra.find(" " + key + "=");
    return at == std::string::npos ? 0 : std::atof(last.extra.c_str() + at + key.size() + 2);
  }
  double compression() const { return figure("compression"); }
};

// The peak limit of a workload's last run, judged: " peak_mb=X
// target=peak<LIMITMB met=yes|NO", empty without a limit.  *judged tells
// whether there was one.
std::string peak_verdict(const std::string &workload, const Series &ours, bool *judged, bool *met) {
  *judged = false;
  for (const PeakLimit &limit : kPeakLimits) {
    if (workload != limit.workload) continue;
    const double megabytes = ours.figure("peak_rss_mib") * 1.048576;
    *judged = true;
    *met = megabytes > 0 && megabytes < limit.megabytes;
    char text[96];
    std::snprintf(text, sizeof text, " peak_mb=%.1f target=peak<%gMB met=%s", megabytes,
                  limit.megabytes, *met ? "yes" : "NO");
    return text;
  }
  return "";
}

std::string verdict(const Comparison &c, const Series &ours, const Series &reference, bool *met) {
  char text[128];
  const double ratio = bench::median(ours.times) / bench::median(reference.times);
  const double ns_per_op = ours.ns_per_op();
  switch (c.target) {
    case Target::none:
      *met = true;
      std::snprintf(text, sizeof text, " ratio=%.3f target=none", ratio);
      break;
    case Target::ratio_at_most:
      *met = ratio <= c.limit;
      std::snprintf(text, sizeof text, " ratio=%.3f target=ratio<=%g met=%s", ratio, c.limit,
                    *met ? "yes" : "NO");
      break;
    case Target::ns_per_op_below:
      *met = ns_per_op < c.limit;
      std::snprintf(text, sizeof text, " ratio=%.3f target=ns/op<%g met=%s", ratio, c.limit,
                    *met ? "yes" : "NO");
      break;
    case Target::compression_at_least: {
      const double of =
          reference.compression() > 0 ? ours.compression() / reference.compression() : 0;
      *met = of >= c.limit;
      std::snprintf(text, sizeof text,
                    " compression-ratio=%.3f target=compression-ratio>=%g met=%s", of, c.limit,
                    *met ? "yes" : "NO");
      break;
    }
    case Target::per_op_ratio_at_most: {
      const double per_op = reference.ns_per_op() > 0 ? ns_per_op / reference.ns_per_op() : 0;
      *met = per_op <= c.limit;
      std::snprintf(text, sizeof text, " per-op-ratio=%.3f target=per-op-ratio<=%g met=%s", per_op,
                    c.limit, *met ? "yes" : "NO");
      break;
    }
  }
  return text;
}

// The servers, started when a comparison first needs them.
class Programs {
 public:
  Programs(std::string bin, std::string dir) : bin_(std::move(bin)), dir_(std::move(dir)) {}
  // The map is keyed by the name's text, and looking up a new name inserts an empty pointer that
  // the next line fills. The returned reference stays valid as more programs are added, because
  // each Server is allocated on its own.
  Server &of(const char *program) {
    auto &server = servers_[program];
    if (!server) server = std::make_unique<Server>(bin_ + "/" + program, dir_);
    return *server;
  }

 private:
  std::string bin_, dir_;
  // Owns the servers, which keep running between comparisons and are shut down when this object is
  // destroyed.
  std::map<std::string, std::unique_ptr<Server>> servers_;
};

// The targets judged and met so far.
struct Tally {
  int met = 0;
  int considered = 0;
  void add(bool met_now) {
    ++considered;
    met += met_now ? 1 : 0;
  }
};

// Runs the pair alternately, prints both lines; counts the targets.
void compare(Programs &programs, const Comparison &c, int runs, Tally &tally) {
  Series ours;
  Series reference;
  for (int r = 0; r < runs; ++r) {
    ours.add(programs.of(c.program).run(c.workload));
    reference.add(programs.of(c.reference_program).run(c.reference));
  }
  bool met = false;
  std::string outcome = verdict(c, ours, reference, &met);
  if (c.target != Target::none) tally.add(met);
  bool judged = false;
  outcome += peak_verdict(c.workload, ours, &judged, &met);
  if (judged) tally.add(met);
  std::printf("%s vs=%s%s\n", ours.line(c.workload).c_str(), c.reference, outcome.c_str());
  std::printf("%s\n", reference.line(c.reference).c_str());
  std::fflush(stdout);
}

// Takes the text before the last slash, so "build/compare" gives "build" and a bare name gives
// ".". For "/compare" the result is empty, which still works because Programs adds the slash
// itself.
std::string directory_of(const char *program) {
  const std::string path(program);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char **argv) {
  try {
    const bench::Options options = bench::parse_options(argc, argv);
    const std::string dir = bench::choose_directory(options.dir);
    const std::string bin = directory_of(argv[0]);
    Programs programs(bin, dir);
    Tally tally;
    const auto named = [&options](const char *name) {
      return std::find(options.names.begin(), options.names.end(), name) != options.names.end();
    };
    const auto run = [&](const Comparison &c) {
      // A program that was not built (the Fortran one without a Fortran
      // compiler) leaves its comparisons out.
      if (::access((bin + "/" + c.program).c_str(), X_OK) != 0) {
        std::printf("%s skipped: no %s\n", c.workload, c.program);
        return;
      }
      compare(programs, c, options.runs, tally);
    };
    for (const Comparison &c : kComparisons)
      if (options.names.empty() || named(c.workload)) run(c);
    for (const Comparison &c : sweep_comparisons())
      if (named(kSweepGroup) || named(c.workload)) run(c);
    std::printf("targets met: %d of %d\n", tally.met, tally.considered);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
