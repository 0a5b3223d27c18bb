// The library's side of the checks of files other writers made with h5py:
// the public calls that the telvar command does not make.
//
//   foreign_program omitted PATH
//       prints the objects the library left out, one "PATH<TAB>REASON" a
//       line, after checking both forms of tl_inq_omitted and its refusal
//       of an index outside the list
//   foreign_program write PATH NAME...
//       opens PATH for writing; each NAME is the name of an object (or,
//       with a leading '@', of a global attribute) that was left out, whose
//       definitions must all be refused; then adds a dimension, a variable
//       with values and an attribute, and closes
//   foreign_program strings PATH VAR TEXT...
//       opens PATH for writing, writes the TEXTs into the first values of
//       the string variable VAR, and prints the status
//
// Exits 0 when every call answered as expected; prints what did not and
// exits 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "program_checks.h"
#include "telvar.h"

namespace {

int list_omitted(const char *path) {
  int id = 0, count = -1;
  CALL(tl_open(path, TL_READONLY, &id));
  CALL(tl_inq_num_omitted(id, &count));
  for (int i = 0; i < count; ++i) {
    std::size_t path_len = 0, reason_len = 0;
    CALL(tl_inq_omitted(id, i, &path_len, nullptr, &reason_len, nullptr));
    std::vector<char> where(path_len + 1, 'x'), why(reason_len + 1, 'x');
    CALL(tl_inq_omitted(id, i, nullptr, where.data(), nullptr, why.data()));
    EXPECT(where[path_len] == '\0' && std::strlen(where.data()) == path_len);
    EXPECT(why[reason_len] == '\0' && std::strlen(why.data()) == reason_len);
    std::printf("%s\t%s\n", where.data(), why.data());
  }
  EXPECT(tl_inq_omitted(id, count, nullptr, nullptr, nullptr, nullptr) == TL_ERR_INVALID_ARG);
  EXPECT(tl_inq_omitted(id, -1, nullptr, nullptr, nullptr, nullptr) == TL_ERR_INVALID_ARG);
  CALL(tl_close(id));
  return telvar::testing::checks_status();
}

// Every definition of a name that a left-out object holds is refused.
void refuse_names(int id, const std::vector<std::string> &names) {
  int dim = 0, var = 0, grp = 0, type = 0;
  CALL(tl_def_dim(id, "free_name", 3, &dim));
  for (const std::string &name : names) {
    if (name[0] == '@') {
      const int one = 1;
      EXPECT(tl_put_att_int(id, TL_GLOBAL, name.c_str() + 1, TL_INT, 1, &one) ==
             TL_ERR_NAME_IN_USE);
      continue;
    }
    const char *n = name.c_str();
    EXPECT(tl_def_var(id, n, TL_INT, 1, &dim, &var) == TL_ERR_NAME_IN_USE);
    EXPECT(tl_def_dim(id, n, 2, &dim) == TL_ERR_NAME_IN_USE);
    EXPECT(tl_def_grp(id, n, &grp) == TL_ERR_NAME_IN_USE);
    EXPECT(tl_def_opaque(id, 4, n, &type) == TL_ERR_NAME_IN_USE);
  }
}

int write_beside(const char *path, const std::vector<std::string> &names) {
  int id = 0, dim = 0, var = 0;
  CALL(tl_open(path, TL_WRITE, &id));
  refuse_names(id, names);
  CALL(tl_inq_dimid(id, "free_name", &dim));
  CALL(tl_def_var(id, "added", TL_INT, 1, &dim, &var));
  const int values[3] = {7, 8, 9};
  CALL(tl_put_var_int(id, var, values));
  CALL(tl_put_att_text(id, TL_GLOBAL, "note", 5, "added"));
  CALL(tl_close(id));
  return telvar::testing::checks_status();
}

int write_strings(const char *path, const char *name, std::vector<const char *> texts) {
  int id = 0, var = 0;
  CALL(tl_open(path, TL_WRITE, &id));
  CALL(tl_inq_varid(id, name, &var));
  const std::size_t start = 0, count = texts.size();
  std::printf("%d\n", tl_put_vara_string(id, var, &start, &count, texts.data()));
  std::vector<char *> back(texts.size(), nullptr);
  CALL(tl_get_vara_string(id, var, &start, &count, back.data()));
  for (char *text : back) std::printf("%s\n", text ? text : "(null)");
  CALL(tl_free_string(back.size(), back.data()));
  CALL(tl_close(id));
  return telvar::testing::checks_status();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "omitted") == 0) return list_omitted(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "write") == 0)
    return write_beside(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (argc >= 4 && std::strcmp(argv[1], "strings") == 0)
    return write_strings(argv[2], argv[3], std::vector<const char *>(argv + 4, argv + argc));
  std::fprintf(stderr, "usage: foreign_program omitted|write|strings PATH ...\n");
  return 2;
}
