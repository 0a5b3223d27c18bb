// Helpers shared by the test programs.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace telvar::testing {

// A fresh directory for one test program's files: below $TELVAR_TEST_TMP
// when CTest sets it, else below the system's temporary directory.
inline const std::string &scratch_dir() {
  static const std::string dir = [] {
    const char *base = std::getenv("TELVAR_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string templ = (root / "tvXXXXXX").string();
    if (!mkdtemp(templ.data())) std::perror("mkdtemp");
    return templ;
  }();
  return dir;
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
