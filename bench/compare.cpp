// The comparison driver: every library workload beside its reference (the
// raw baseline, the HDF5 baseline, or another library workload), the two
// alternating run by run so that both see the same machine state (page
// cache, load from other processes).  Each side's median line is printed,
// the library's with the ratio and whether its target is met.
//
// The programs run as servers (their --serve mode), so that each keeps its
// data arrays and warm state across runs while the driver interleaves them.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"

namespace {

struct Sample {
  double seconds = 0;
  unsigned long long bytes = 0;
  unsigned long long ops = 0;
  std::string extra;  // the workload's own fields (" key=value ...")
};

// One benchmark program in its serving mode, fed through a pipe.
class Server {
 public:
  Server(const std::string &program, const std::string &dir) : program_(program) {
    int requests[2];
    int replies[2];
    bench::check(::pipe(requests) == 0 && ::pipe(replies) == 0, "pipe failed");
    pid_ = ::fork();
    bench::check(pid_ >= 0, "fork failed");
    if (pid_ == 0) {
      ::dup2(requests[0], STDIN_FILENO);
      ::dup2(replies[1], STDOUT_FILENO);
      for (const int fd : {requests[0], requests[1], replies[0], replies[1]}) ::close(fd);
      ::execl(program.c_str(), program.c_str(), "--serve", "--dir", dir.c_str(),
              static_cast<char *>(nullptr));
      std::perror(program.c_str());
      std::_Exit(127);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    to_ = ::fdopen(requests[1], "w");
    from_ = ::fdopen(replies[0], "r");
    bench::check(to_ && from_, "fdopen failed");
  }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  ~Server() {
    std::fclose(to_);  // end of requests: the server exits
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  Sample run(const std::string &workload) {
    std::fprintf(to_, "%s\n", workload.c_str());
    std::fflush(to_);
    std::array<char, 512> reply{};
    if (std::fgets(reply.data(), reply.size(), from_) == nullptr)
      bench::fail(program_ + " stopped while running " + workload);
    Sample s;
    int parsed = 0;
    if (std::sscanf(reply.data(), "ok %lf %llu %llu%n", &s.seconds, &s.bytes, &s.ops,
                    &parsed) != 3)
      bench::fail(program_ + " " + workload + ": " + reply.data());
    s.extra = reply.data() + parsed;
    while (!s.extra.empty() && (s.extra.back() == '\n' || s.extra.back() == '\r'))
      s.extra.pop_back();
    return s;
  }

 private:
  std::string program_;
  pid_t pid_ = -1;
  FILE *to_ = nullptr;
  FILE *from_ = nullptr;
};

// ---------------------------------------------------------------------------
// The comparisons and their targets
// ---------------------------------------------------------------------------

enum class Side { library, raw, hdf5 };

enum class Target {
  none,            // reported only
  ratio_at_most,   // library seconds / reference seconds <= limit
  ns_per_op_below  // library nanoseconds per call < limit
};

struct Comparison {
  const char *workload;
  Side side;
  const char *reference;
  Target target;
  double limit;
};

constexpr std::array kComparisons = {
    Comparison{"classic-write", Side::raw, "raw-write", Target::ratio_at_most, 1.5},
    Comparison{"classic-write-prefill", Side::raw, "raw-write", Target::none, 0},
    Comparison{"classic-convert-write", Side::raw, "raw-convert-write", Target::ratio_at_most, 2.0},
    Comparison{"classic-read", Side::raw, "raw-read", Target::ratio_at_most, 1.5},
    Comparison{"classic-records", Side::raw, "raw-records", Target::ns_per_op_below, 250},
    Comparison{"classic-point-seq-put", Side::raw, "raw-pwrite-seq", Target::ns_per_op_below, 100},
    Comparison{"classic-point-seq-get", Side::raw, "raw-pread-seq", Target::ns_per_op_below, 100},
    Comparison{"classic-point-rand-put", Side::raw, "raw-pwrite-rand", Target::ratio_at_most, 1.0},
    Comparison{"classic-point-rand-get", Side::raw, "raw-pread-rand", Target::ratio_at_most, 1.0},
    Comparison{"classic-many-handles", Side::raw, "raw-many-handles", Target::none, 0},
    Comparison{"classic-strided", Side::library, "classic-read", Target::ratio_at_most, 2.0},
    Comparison{"classic-mapped", Side::library, "classic-read-2048", Target::ratio_at_most, 3.0},
    Comparison{"classic-meta-create", Side::hdf5, "hdf5-meta-create", Target::ratio_at_most, 0.2},
    Comparison{"classic-meta-open", Side::hdf5, "hdf5-meta-open", Target::ratio_at_most, 0.2},
};

struct Series {
  std::vector<double> times;
  Sample last;
  void add(const Sample &s) {
    times.push_back(s.seconds);
    last = s;
  }
  std::string line(const std::string &name) const {
    return bench::format_result(name, last.bytes, last.ops, times, last.extra);
  }
};

std::string verdict(const Comparison &c, double ratio, const Series &ours, bool *met) {
  char text[128];
  const double ns_per_op =
      ours.last.ops ? bench::median(ours.times) * 1e9 / static_cast<double>(ours.last.ops) : 0;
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
  }
  return text;
}

struct Programs {
  Server library;
  Server raw;
  Server hdf5;
  Server &of(Side side) { return side == Side::library ? library : side == Side::raw ? raw : hdf5; }
};

// Runs the pair alternately, prints both lines; returns whether the target is met.
bool compare(Programs &programs, const Comparison &c, int runs) {
  Series ours;
  Series reference;
  for (int r = 0; r < runs; ++r) {
    ours.add(programs.library.run(c.workload));
    reference.add(programs.of(c.side).run(c.reference));
  }
  const double ratio = bench::median(ours.times) / bench::median(reference.times);
  bool met = false;
  const std::string outcome = verdict(c, ratio, ours, &met);
  std::printf("%s vs=%s%s\n", ours.line(c.workload).c_str(), c.reference, outcome.c_str());
  std::printf("%s\n", reference.line(c.reference).c_str());
  std::fflush(stdout);
  return met;
}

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
    Programs programs{Server(bin + "/telvar_bench", dir), Server(bin + "/telvar_raw_baseline", dir),
                      Server(bin + "/telvar_hdf5_baseline", dir)};
    int met = 0;
    int considered = 0;
    for (const Comparison &c : kComparisons) {
      if (!options.names.empty() &&
          std::find(options.names.begin(), options.names.end(), c.workload) == options.names.end())
        continue;
      const bool ok = compare(programs, c, options.runs);
      if (c.target == Target::none) continue;
      ++considered;
      met += ok ? 1 : 0;
    }
    std::printf("targets met: %d of %d\n", met, considered);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
