// Helpers shared by the test programs.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace telvar::testing {

// What a shell command did: its exit status (-1 when it did not exit) and
// its standard output and error together.
struct CommandOutcome {
  int status = -1;
  std::string output;
};

inline CommandOutcome run_command(const std::string &command) {
  CommandOutcome outcome;
  FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    outcome.output.append(buffer, n);
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// A fresh directory for one test program's files: below $TELVAR_TEST_TMP
// when CTest sets it, else below the system's temporary directory.  It is
// removed when the program ends normally (some tests write files of
// gigabytes), unless $TELVAR_KEEP_TEST_FILES is set; a child process that
// exits leaves it to the parent.
class ScratchDir {
 public:
  ScratchDir() : owner_(getpid()) {
    const char *base = std::getenv("TELVAR_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    path_ = (root / "tvXXXXXX").string();
    if (!mkdtemp(path_.data())) std::perror("mkdtemp");
  }
  ~ScratchDir() {
    if (getpid() != owner_ || std::getenv("TELVAR_KEEP_TEST_FILES") != nullptr) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  pid_t owner_;
  std::string path_;
};

inline const std::string &scratch_dir() {
  static const ScratchDir dir;
  return dir.path();
}

// A path in the scratch directory, distinct for every call.
inline std::string temp_path(const std::string &stem) {
  static int counter = 0;
  return scratch_dir() + "/" + stem + "-" + std::to_string(++counter) + ".tvl";
}

inline std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace telvar::testing
