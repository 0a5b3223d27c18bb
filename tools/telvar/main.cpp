// The telvar command: dump, ls, diff, copy and check datasets of both formats.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "telvar.h"
#include "tools/telvar/check.h"
#include "tools/telvar/copy.h"
#include "tools/telvar/diff.h"
#include "tools/telvar/dump.h"
#include "tools/telvar/error.h"
#include "tools/telvar/filters.h"
#include "tools/telvar/ls.h"
#include "tools/telvar/text.h"

namespace telvar::tool {
namespace {

// An option that takes one value each time it is given, a comma-separated
// list, so that it never swallows the operands after it; repeated, the
// lists add up.
CLI::Option *list_option(CLI::App *app, const std::string &name, std::vector<std::string> &values,
                         const std::string &help) {
  // Given `--var a,b --var c`, values ends up holding a, b and c, while in `--var a,b FILE` the
  // word FILE is left for the positional operand.
  return app->add_option(name, values, help)
      ->type_name("LIST")
      ->expected(1)
      ->allow_extra_args(false)
      ->delimiter(',')
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The schema of the JSON form, installed beside the command.
std::string schema_path() {
  // The binary is expected one directory below the prefix: for /usr/bin/telvar, taking the parent
  // twice gives /usr, and the schema is looked for at /usr/share/telvar/telvar-dump.schema.json.
  const std::string relative = "share/telvar/telvar-dump.schema.json";
  std::error_code error;
  // The error_code overloads here and below report failure instead of throwing. Where /proc cannot
  // be read, or the schema is not installed, the function falls through to the general wording,
  // which is meant for the help text and is not a path to open.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path installed = exe.parent_path().parent_path() / relative;
    if (std::filesystem::exists(installed, error)) return installed.string();
  }
  return relative + " under the installation prefix";
}

// Binds each option to a field of options, and the operand to file, by reference. CLI11 stores the
// values there while it parses, so both must outlive the parse. The returned pointer is owned by
// app and serves later to ask whether this subcommand was given.
CLI::App *add_dump(CLI::App &app, DumpOptions &options, std::string &file) {
  CLI::App *dump = app.add_subcommand("dump", "Print a dataset in text (or JSON) form");
  dump->add_flag("--header", options.header_only, "Definitions only, no data");
  list_option(dump, "--var", options.vars, "Only these variables (NAME or GROUP/NAME)");
  // No delimiter is set, unlike in list_option: a slice such as t[0:2,5] has commas of its own and
  // must arrive as one string. Several slices need the option repeated.
  dump->add_option("--slice", options.slices,
                   "A sub-box of one variable: NAME[start:stop:step,...] as in Python, without "
                   "negative numbers: a part per axis, stop exclusive, each number optional; a "
                   "single index drops its axis; the axes after the last part are whole and a "
                   "part ... stands for the whole axes it leaves out")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The help string is put together when the command line is built, so schema_path runs on each
  // start of the program, whichever subcommand is given.
  dump->add_flag("--json", options.json, "JSON instead of text; its JSON Schema: " + schema_path());
  // 17 significant digits are enough to tell any two IEEE doubles apart, so more would add
  // nothing. The check runs during the parse, so 0 or 18 ends as a usage error before a file is
  // opened.
  dump->add_option("--precision", options.precision,
                   "Significant digits of floats and doubles (default: 7 and 15 in text, "
                   "the shortest exact form in JSON)")
      ->check(CLI::Range(1, 17));
  dump->add_option("FILE", file, "The dataset")->required();
  dump->footer(
      "With --var or --slice only the variables named are shown; the data of a variable "
      "is read and written in pieces of at most 8 MiB.");
  return dump;
}

CLI::App *add_copy(CLI::App &app, CopyOptions &options, std::string &in, std::string &out) {
  CLI::App *copy = app.add_subcommand("copy", "Copy a dataset into a new file");
  // These are the names format_name in model.cpp returns for the four known formats; a format
  // added in one place needs its name in the other.
  copy->add_option("--format", options.format, "Format of the copy (default: the input's)")
      ->check(CLI::IsMember({"classic", "64bit", "enhanced", "enhanced-classic"}));
  copy->add_option("--deflate", options.deflate,
                   "Deflate level of every variable of an enhanced copy (0: none)")
      ->check(CLI::Range(0, 9));
  copy->add_flag("--shuffle", options.shuffle,
                 "Shuffle filter on every variable of an enhanced copy");
  list_option(copy, "--chunk", options.chunks,
              "Chunk lengths of enhanced variables along these dimensions: "
              "DIM=LEN[,DIM=LEN...]");
  // As with --slice there is no delimiter, so a comma stays inside the setting and each occurrence
  // of the option adds one entry. TakeAll keeps the entries in command-line order, which the help
  // text promises to honour.
  copy->add_option("--filter", options.filters,
                   "[VAR:]NAME[=LEVEL|PARAMS]: the filters of VAR (or of every variable) in "
                   "place of the input's, in the order given (repeat the option for several; a "
                   "variable's own take the place of those for every variable); NAME one of " +
                       filter_names())
      ->type_name("SETTING")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  copy->add_option("--quantize", options.quantize,
                   "[VAR:]MODE=N: quantize VAR (or every float and double variable) before it is "
                   "stored, keeping N significant digits (MODE bitgroom, granularbr) or bits "
                   "(bitround); [VAR:]none stops")
      ->type_name("SETTING")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  list_option(copy, "--var", options.vars, "Only these variables (NAME or GROUP/NAME)");
  copy->add_flag("--overwrite", options.overwrite, "Replace OUT once the copy has succeeded");
  copy->add_flag("--drop-incompatible", options.drop_incompatible,
                 "Leave out, with a note, what the output format cannot hold");
  // The pointer is kept so that --quiet can name this flag as its opposite; giving both is a parse
  // error and so a usage error.
  CLI::Option *progress =
      copy->add_flag("--progress", options.progress, "Show progress even when not on a terminal");
  copy->add_flag("--quiet", options.quiet, "Show no progress")->excludes(progress);
  copy->add_option("IN", in, "The dataset to copy")->required();
  copy->add_option("OUT", out, "The new file")->required();
  return copy;
}

CLI::App *add_ls(CLI::App &app, LsOptions &options, std::string &file) {
  CLI::App *ls = app.add_subcommand("ls", "One line per variable: type, shape, storage, fill");
  ls->add_flag("-r,--recursive", options.recursive, "Also the variables of every group");
  ls->add_flag("--json", options.json, "One JSON object per line");
  ls->add_option("FILE", file, "The dataset")->required();
  ls->footer(
      "Each line: path, type, shape with dimension names, storage (contiguous, or chunked with "
      "the chunk lengths, and every filter), the bytes stored with the ratio of the values' "
      "bytes to them, and the fill value.");
  return ls;
}

// A tolerance: a number of 0 or more (CLI11's own check prints the range
// with the largest double written out in full).
const CLI::Validator kTolerance(
    [](std::string &value) -> std::string {
      // strtod leaves end at the first character it did not use, so "1e-3" stops at the terminator
      // and "1e-3x" stops at x and is refused. The empty string needs its own test, since there
      // end is at the terminator too. Writing !(x >= 0) instead of x < 0 also refuses "nan", for
      // which every comparison is false.
      char *end = nullptr;
      const double x = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(x >= 0))
        return "\"" + value + "\" is not a number of 0 or more";
      // For a CLI11 validator an empty string means the value is accepted; any other text is the
      // error shown.
      return "";
    },
    "");

CLI::App *add_diff(CLI::App &app, DiffOptions &options, std::string &a, std::string &b) {
  CLI::App *diff =
      app.add_subcommand("diff", "Compare two datasets: definitions, attributes, values");
  list_option(diff, "--var", options.vars, "Only these variables (NAME or GROUP/NAME)");
  diff->add_flag("--header", options.header_only, "Definitions and attributes only, no values");
  diff->add_option("--atol", options.atol, "Absolute tolerance of float values (default 0)")
      ->type_name("X")
      ->check(kTolerance);
  diff->add_option("--rtol", options.rtol, "Relative tolerance of float values (default 0)")
      ->type_name("X")
      ->check(kTolerance);
  diff->add_option("--max", options.max_shown,
                   "Differing values shown per variable (default 10; all are counted)");
  diff->add_option("A", a, "The first dataset")->required();
  diff->add_option("B", b, "The second dataset")->required();
  diff->footer(
      "Floats are equal when |a - b| <= atol + rtol * |b| (NaN equals NaN). Exit status: 0 equal, "
      "1 different, 2 on any error.");
  return diff;
}

CLI::App *add_check(CLI::App &app, CheckOptions &options, std::string &file) {
  CLI::App *check = app.add_subcommand("check", "Read everything in a dataset and report damage");
  check->add_flag("--repair", options.repair,
                  "Restore a classic file whose header rewrite was interrupted: its version "
                  "mark, or the change of definitions from its journal");
  check->add_option("FILE", file, "The dataset")->required();
  check->footer(
      "Each problem is one line, then a last line sums up. Exit status: 0 sound, 1 damaged or "
      "cannot be opened, 2 for a usage error.");
  return check;
}

// get_subcommand throws for an unknown name, so the exception is the ordinary "no" answer here and
// must not escape.
bool is_subcommand(const CLI::App &app, const std::string &word) {
  try {
    return app.get_subcommand(word) != nullptr;
  } catch (const CLI::OptionNotFound &) {
    return false;
  }
}

// Only the first line carries the program and file name. For file "f" and message "bad\nx\ny" the
// output is "telvar: f: bad", then "x", then "y". With no line break, end is npos, substr takes
// the whole message and the loop does not run.
void report(const std::string &file, const std::string &message) {
  // File names and the names in messages may hold anything; a message of
  // several lines lists things under its first.
  std::size_t begin = 0, end = message.find('\n');
  std::cerr << "telvar: " << printable(file + ": " + message.substr(0, end)) << '\n';
  while (end != std::string::npos) {
    begin = end + 1;
    end = message.find('\n', begin);
    std::cerr << printable(message.substr(begin, end - begin)) << '\n';
  }
}

// The command line: every subcommand with the options it fills.
struct Command {
  // Members are initialised in the order they are declared, so app, the option structs and the
  // strings must stay above the pointers whose initialisers bind to them. The options refer to
  // fields of this very object, so it has to stay where it was built.
  CLI::App app{"telvar: look into, list, compare, convert and check Telvar datasets"};
  DumpOptions dump_options;
  CopyOptions copy_options;
  CheckOptions check_options;
  LsOptions ls_options;
  DiffOptions diff_options;
  // Shared between subcommands: dump, check and ls all write file, copy and diff both write in and
  // out. That works because a run accepts one subcommand only.
  std::string file, in, out;
  CLI::App *dump = add_dump(app, dump_options, file);
  CLI::App *copy = add_copy(app, copy_options, in, out);
  CLI::App *check = add_check(app, check_options, file);
  CLI::App *ls = add_ls(app, ls_options, file);
  // For diff, in holds the first dataset and out the second, which is only read.
  CLI::App *diff = add_diff(app, diff_options, in, out);

  Command() {
    // Exactly one subcommand must be given; run_subcommand relies on this when it tests the parsed
    // flags one after another.
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 when all went well, 1 when the file is damaged or the work failed, 2 "
        "for a usage error (diff: 0 equal, 1 different, 2 on any error). telvar SUBCOMMAND "
        "--help lists the options of each; man telvar tells more.");
    app.set_version_flag("--version", std::string("telvar ") + TELVAR_PACKAGE_VERSION +
                                          " (library: " + tl_inq_libvers() + ")");
  }
};

// CLI11 would answer a word that names no subcommand with "A subcommand
// is required".
bool refuse_unknown_subcommand(const CLI::App &app, int argc, char **argv) {
  // Looks at the first word only. No word at all, or one starting with a dash such as --help, is
  // left to CLI11.
  if (argc < 2 || argv[1][0] == '-' || is_subcommand(app, argv[1])) return false;
  std::cerr << "telvar: " << printable(argv[1])
            << " is not a subcommand (dump, copy, check, ls, diff)\n"
               "Run with --help for more information.\n";
  return true;
}

// The exit status of the subcommand parsed; failures propagate.
int run_subcommand(Command &c) {
  // dump, copy and ls return no status: they signal failure by throwing, and otherwise reach the
  // shared end below. check and diff return their own.
  if (c.dump->parsed()) run_dump(c.file, c.dump_options, std::cout);
  if (c.copy->parsed()) run_copy(c.in, c.out, c.copy_options);
  if (c.check->parsed()) return run_check(c.file, c.check_options, std::cout);
  if (c.ls->parsed()) run_ls(c.file, c.ls_options, std::cout);
  if (c.diff->parsed()) {
    const int status = run_diff(c.in, c.out, c.diff_options, std::cout);
    std::cout.flush();
    // The flush before this makes a late write error, such as a full disk, show in the stream
    // state. Such an error replaces the comparison's result, so lost output is not taken for
    // "equal" or "different".
    return std::cout ? status : kExitUsage;
  }
  std::cout.flush();
  return std::cout ? kExitOk : kExitDamaged;
}

// Runs the subcommand parsed, reporting a failure under the file it
// concerns.
int run_reporting_failures(Command &c) {
  // copy is reported under its input; diff concerns two files, so its own name stands in for
  // either.
  const std::string subject = c.copy->parsed() ? c.in : c.diff->parsed() ? "diff" : c.file;
  // diff keeps 1 for "different": its errors are 2.
  const int failed = c.diff->parsed() ? kExitUsage : kExitDamaged;
  try {
    // The UsageError handler comes before the general one, so a usage error gives the same status
    // for every subcommand, while other failures take the status chosen above.
    return run_subcommand(c);
  } catch (const UsageError &e) {
    report(subject, e.what());
    return kExitUsage;
  } catch (const std::exception &e) {
    report(subject, e.what());
    return failed;
  }
}

}  // namespace
}  // namespace telvar::tool

// The unknown-word test has to come before the parse, or CLI11's own message would win. Parsing
// only fills the fields of command; files are opened afterwards, in run_reporting_failures.
int main(int argc, char **argv) {
  using namespace telvar::tool;
  Command command;
  if (refuse_unknown_subcommand(command.app, argc, argv)) return kExitUsage;
  try {
    command.app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 also throws for --help and --version. exit prints the text or the error and returns 0
    // for those two; its various nonzero codes are all folded into kExitUsage.
    return command.app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  return run_reporting_failures(command);
}
