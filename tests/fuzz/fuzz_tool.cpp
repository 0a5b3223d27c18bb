// The telvar command's own code on arbitrary bytes as a file, classic or
// enhanced: check reads every definition, attribute and value (each value
// put into its text form) and the classic layout, dump and ls show the
// definitions, and diff finds the file equal to itself; then a copy of a classic
// input with its version byte cleared goes through --repair, whose header
// parser is the command's own.  Output goes nowhere.  Nothing may crash,
// leak or hang, and a header the repair accepts must open in the library
// once its version byte is back.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>
#include <streambuf>
#include <string>

#include "input_file.h"
#include "telvar.h"
#include "tools/telvar/check.h"
#include "tools/telvar/diff.h"
#include "tools/telvar/dump.h"
#include "tools/telvar/error.h"
#include "tools/telvar/ls.h"
#include "tools/telvar/values.h"

namespace {

namespace tool = telvar::tool;

// Values read of each variable and attribute: a header may declare huge
// (sparse) variables, and reading more of them finds nothing new.
constexpr std::size_t kMaxValues = 256;

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

std::string file_path(const char *what) {
  const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/fuzz-tool-" + std::to_string(getpid()) + "-" + what;
}

unsigned char version_byte(const std::string &path) {
  unsigned char bytes[4] = {};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || read(fd, bytes, 4) != 4) bytes[3] = 0xff;
  if (fd >= 0) close(fd);
  return bytes[3];
}

// Runs one subcommand; its failures are what main turns into an exit
// status.
template <class Subcommand>
void guarded(Subcommand run) {
  try {
    run();
  } catch (const std::exception &) {
  }
}

// The subcommands that read a file, as the command runs them, each in its
// own guard.
void run_readers(const std::string &path, const tool::CheckOptions &options, std::ostream &out) {
  std::string text;
  const tool::TextStyle style;
  const auto put_in_text = [&](const tool::Dataset &ds, int type, const tool::Values &values,
                               std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      text.clear();
      tool::append_text(text, ds, type, values.at(i), style);
    }
  };
  guarded([&] { tool::run_check(path, options, out, put_in_text); });
  // dump's definitions in both forms; the text forms of values are the
  // ones the check's visitor covers above, within the check's budget.
  for (const bool json : {false, true}) {
    tool::DumpOptions dump;
    dump.header_only = true;
    dump.json = json;
    guarded([&] { tool::run_dump(path, dump, out); });
    tool::LsOptions ls;
    ls.recursive = true;
    ls.json = json;
    guarded([&] { tool::run_ls(path, ls, out); });
  }
  // A file compared with itself is equal to it.
  tool::DiffOptions diff;
  diff.header_only = true;
  int compared = tool::kExitOk;
  guarded([&] { compared = tool::run_diff(path, path, diff, out); });
  if (compared != tool::kExitOk) __builtin_trap();
}

// A classic input with its version byte cleared: what --repair makes of
// it must open.
void repair_copy(const std::uint8_t *data, std::size_t size, std::ostream &out) {
  const std::string path = file_path("unmarked");
  std::string bytes(reinterpret_cast<const char *>(data), size);
  bytes[3] = 0;
  if (!telvar::fuzz::write_input(path, reinterpret_cast<const std::uint8_t *>(bytes.data()), size))
    return;
  int verdict = 0;
  guarded([&] { verdict = tool::judge_unmarked_header(path).version; });
  tool::CheckOptions options;
  options.repair = true;
  options.max_values = kMaxValues;
  run_readers(path, options, out);
  // check puts the byte back to 0 when the file does not open after all.
  if (verdict != 0 && version_byte(path) != verdict) __builtin_trap();
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  NullBuffer buffer;
  std::ostream out(&buffer);
  const std::string path = file_path("input");
  if (!telvar::fuzz::write_input(path, data, size)) return 0;
  tool::CheckOptions options;
  options.max_values = kMaxValues;
  run_readers(path, options, out);
  unlink(path.c_str());
  if (size >= 4 && data[0] == 'T' && data[1] == 'V' && data[2] == 'L') repair_copy(data, size, out);
  return 0;
}
