// The definitions of an open dataset, read once through the public C
// interface: groups, dimensions, user-defined types, variables and
// attributes, in the order the library lists them.  Every subcommand works
// from this tree; values are read separately, in pieces (pieces.h).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tools/telvar/filters.h"

namespace telvar::tool {

struct Dim {
  int id = -1;
  std::string name;
  std::size_t len = 0;  // current length (records written, when unlimited)
  bool unlimited = false;
};

struct Field {  // of a compound type
  std::string name;
  std::size_t offset = 0;
  int type = 0;
  std::vector<int> shape;  // empty for a single value
};

struct Member {  // of an enumeration
  std::string name;
  long long value = 0;
};

struct Type {
  int id = 0;
  std::string name;
  int type_class = 0;  // TL_COMPOUND, TL_ENUM, TL_VLEN or TL_OPAQUE
  std::size_t size = 0;
  int base = 0;  // of an enumeration or a variable-length type
  std::vector<Field> fields;
  std::vector<Member> members;
};

struct Att {
  std::string name;
  int type = 0;
  std::size_t len = 0;
};

// Storage properties of an enhanced variable (defaults for classic ones).
struct Storage {
  bool chunked = false;
  std::vector<std::size_t> chunks;
  bool shuffle = false;
  int deflate_level = 0;  // 0: no deflate
  bool fletcher32 = false;
  int endianness = 0;
  std::vector<Filter> filters;  // the whole pipeline, in its order
};

struct Var {
  int id = -1;
  std::string name;
  int type = 0;
  std::vector<int> dimids;
  std::vector<Att> atts;
  Storage storage;
};

struct Group {
  int tlid = -1;
  std::string name;       // "/" for the root
  std::string full_name;  // "/" or "/a/b"
  std::vector<Dim> dims;  // defined in this group
  std::vector<Type> types;
  std::vector<Var> vars;
  std::vector<Att> atts;
  std::vector<Group> children;
};

// An object of the file that the library left out (the data model has no
// form for it): its path in the file and why.
struct Omitted {
  std::string path;
  std::string reason;
};

struct Dataset {
  int tlid = -1;
  int format = 0;  // TL_FORMAT_*
  Group root;
  std::vector<Omitted> omitted;
  // Every dimension and user-defined type of the file, by id.
  std::map<int, Dim> dims;
  std::map<int, Type> types;

  const Type *type(int id) const;
  const Dim &dim(int id) const;
  bool enhanced() const;
};

// A dataset opened read-only, closed on every path.
class OpenDataset {
 public:
  explicit OpenDataset(const std::string &path);
  ~OpenDataset();
  OpenDataset(const OpenDataset &) = delete;
  OpenDataset &operator=(const OpenDataset &) = delete;
  int id() const { return tlid_; }

 private:
  int tlid_ = -1;
};

// True when the file at path starts as a classic file whose version byte
// is 0: a header rewrite that was cut short leaves it so.
bool unmarked_classic(const std::string &path);

// Reads every definition of the open dataset tlid.
Dataset read_definitions(int tlid);

// The name of a type as the text form writes it ("int", "double", or a
// user-defined type's own name).
std::string type_name(const Dataset &ds, int type);

// The value of an enumeration member stored in its base type.
long long enum_value(int base, const void *raw);

// True for the two enhanced formats.
bool is_enhanced_format(int format);

// The name of a format ("classic", "64bit", "enhanced", "enhanced-classic").
std::string format_name(int format);

// Finds a variable by "NAME" or "GROUP/NAME" (also "/GROUP/NAME");
// nullptr when there is none.  Sets *group to the group that holds it.
const Var *find_var(const Dataset &ds, const std::string &path, const Group **group);

}  // namespace telvar::tool
