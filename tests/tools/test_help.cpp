// The help of each subcommand, the README's synopsis and the man page's
// name the same options, and the README and the man page the filter names
// copy takes, so that none of them falls behind.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "tools/telvar/filters.h"

namespace {

std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The options (-r, --json ...) a text names, --help aside: a dash or two
// after anything but a word character or dash, then a word of small
// letters and dashes.
std::set<std::string> options_in(const std::string &text) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const auto small = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
  std::set<std::string> found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && (word(text[i - 1]) || text[i - 1] == '-'))) continue;
    std::size_t end = i + (i + 1 < text.size() && text[i + 1] == '-' ? 2 : 1);
    if (end >= text.size() || text[end] < 'a' || text[end] > 'z') continue;
    while (end < text.size() && small(text[end])) ++end;
    const std::string option = text.substr(i, end - i);
    if (option != "--help" && option != "-h") found.insert(option);
    i = end;
  }
  return found;
}

// What follows the line starting with `head`, up to the first line that
// is empty or starts with `stop`.
std::string block_after(const std::string &text, const std::string &head, const std::string &stop) {
  std::istringstream lines(text);
  std::string line, block;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (inside && (line.empty() || line.rfind(stop, 0) == 0)) break;
    if (line.rfind(head, 0) == 0) {
      inside = true;
      line = line.substr(head.size());
    }
    if (inside) block += line + "\n";
  }
  return block;
}

// The text of roff: its dashes as dashes, its font changes (\fB ...) left out.
std::string unescaped_roff(std::string text) {
  for (const char *escape : {"\\fB", "\\fI", "\\fR", "\\fP"})
    for (std::size_t at; (at = text.find(escape)) != std::string::npos;) text.erase(at, 3);
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

// The names of the list that follows "NAME one of: " after `anchor`, up to
// the next ';', whatever the line breaks.
std::vector<std::string> names_listed(const std::string &text, const std::string &anchor) {
  const std::string head = "NAME one of: ";
  const std::size_t begin = text.find(head, text.find(anchor));
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find(';', begin);
  std::vector<std::string> names;
  std::istringstream list(text.substr(begin + head.size(), end - begin - head.size()));
  for (std::string name; std::getline(list, name, ',');) {
    name.erase(0, name.find_first_not_of(" \n"));
    name.erase(name.find_last_not_of(" \n") + 1);
    names.push_back(name);
  }
  return names;
}

// Long and short forms of one flag are one option: -r,--recursive.
std::set<std::string> help_options(const std::string &subcommand) {
  const std::string help =
      telvar::testing::run_command(std::string(TELVAR_COMMAND) + " " + subcommand + " --help")
          .output;
  std::set<std::string> found = options_in(block_after(help, "Options:", "Subcommands:"));
  if (found.count("-r") != 0) found.erase("--recursive");
  return found;
}

TEST(ToolHelp, HelpReadmeAndManualNameTheSameOptions) {
  const std::string readme = file_text(std::string(TELVAR_SOURCE_DIR) + "/README.md");
  const std::string manual =
      unescaped_roff(file_text(std::string(TELVAR_SOURCE_DIR) + "/docs/telvar.1"));
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (const std::string subcommand : {"dump", "copy", "check", "ls", "diff"}) {
    const std::set<std::string> help = help_options(subcommand);
    ASSERT_FALSE(help.empty()) << subcommand;
    const std::set<std::string> in_readme =
        options_in(block_after(readme, "    telvar " + subcommand + " ", "    telvar "));
    const std::set<std::string> in_manual =
        options_in(block_after(manual, ".B telvar " + subcommand, ".br"));
    EXPECT_EQ(in_readme, help) << "the README's synopsis of telvar " << subcommand;
    EXPECT_EQ(in_manual, help) << "the man page's synopsis of telvar " << subcommand;
  }
}

TEST(ToolHelp, ReadmeAndManualNameTheFiltersCopyTakes) {
  const std::vector<std::string> taken = telvar::tool::filter_name_list();
  ASSERT_FALSE(taken.empty());
  const std::string readme = file_text(std::string(TELVAR_SOURCE_DIR) + "/README.md");
  const std::string manual =
      unescaped_roff(file_text(std::string(TELVAR_SOURCE_DIR) + "/docs/telvar.1"));
  EXPECT_EQ(names_listed(readme, "    --filter [VAR:]"), taken) << "the README's copy --filter";
  EXPECT_EQ(names_listed(manual, ".B copy"), taken) << "the man page's copy --filter";
}

}  // namespace
