#include "tools/telvar/copy.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "libsrc/common/atomic_types.h"
#include "telvar.h"
#include "tools/telvar/error.h"
#include "tools/telvar/filters.h"
#include "tools/telvar/model.h"
#include "tools/telvar/pieces.h"
#include "tools/telvar/progress.h"
#include "tools/telvar/text.h"
#include "tools/telvar/values.h"

namespace telvar::tool {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------

int format_named(const std::string &name, int input_format) {
  // No name means that the copy keeps the input's format.
  if (name.empty()) return input_format;
  for (const int f :
       {TL_FORMAT_CLASSIC, TL_FORMAT_OFFSET64, TL_FORMAT_ENHANCED, TL_FORMAT_ENHANCED_CLASSIC})
    if (format_name(f) == name) return f;
  throw UsageError("no format called " + name);
}

int create_mode(int format) {
  switch (format) {
    case TL_FORMAT_OFFSET64:
      return TL_OFFSET64;
    case TL_FORMAT_ENHANCED:
      return TL_ENHANCED;
    case TL_FORMAT_ENHANCED_CLASSIC:
      return TL_ENHANCED | TL_CLASSIC_MODEL;
    // The classic format needs no flag of its own; TemporaryOutput adds TL_NOCLOBBER to whatever
    // comes from here.
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Where definitions live, and which of them the copy takes
// ---------------------------------------------------------------------------

struct Index {
  std::map<const Group *, const Group *> parent;  // the root's is null
  // From the id of a dimension or type back to the group that defines it. SubsetSelector uses this
  // to take a type's group along, and Copier to define the type in the matching group.
  std::map<int, const Group *> dim_group, type_group;
  std::vector<const Group *> groups;  // tree order, the root first

  explicit Index(const Dataset &ds) { add(ds.root, nullptr); }

 private:
  void add(const Group &g, const Group *up) {
    parent[&g] = up;
    // Added before its children, which gives the order that groups promises.
    groups.push_back(&g);
    for (const Dim &d : g.dims) dim_group[d.id] = &g;
    for (const Type &t : g.types) type_group[t.id] = &g;
    for (const Group &child : g.children) add(child, &g);
  }
};

// A variable in the root is named alone, as "t"; one in group "/a/b" gives "/a/b/t".
std::string var_path(const Group &g, const Var &v) {
  return g.full_name == "/" ? v.name : g.full_name + "/" + v.name;
}

struct Selection {
  std::set<const Group *> groups;
  std::set<const Var *> vars;
  std::set<int> dims, types;
  std::set<const Att *> left_out_atts;  // of groups and variables that are copied

  bool has(const Group &g) const { return groups.count(&g) != 0; }
  bool has(const Var &v) const { return vars.count(&v) != 0; }
  bool has(const Att &a) const { return left_out_atts.count(&a) == 0; }
};

Selection select_all(const Index &ix) {
  Selection sel;
  for (const Group *g : ix.groups) {
    sel.groups.insert(g);
    for (const Var &v : g->vars) sel.vars.insert(&v);
    for (const Dim &d : g->dims) sel.dims.insert(d.id);
    for (const Type &t : g->types) sel.types.insert(t.id);
  }
  return sel;
}

// The named variables with the groups on their paths, their dimensions and
// every user-defined type that they, their attributes or the attributes of
// those groups use (and the groups those types live in, whose attributes
// may use more types).
class SubsetSelector {
 public:
  SubsetSelector(const Dataset &ds, const Index &ix) : ds_(ds), ix_(ix) {}

  Selection select(const std::vector<std::string> &paths) {
    for (const std::string &path : paths) {
      const Group *g = nullptr;
      const Var *v = find_var(ds_, path, &g);
      if (v == nullptr) throw UsageError("no variable " + path + " in the input");
      sel_.vars.insert(v);
      // Takes the groups above it as well, without which define_group could not reach this one.
      add_group(g);
      for (const int d : v->dimids) sel_.dims.insert(d);
    }
    std::size_t before = 0;
    // Taking a type can bring in its group, and that group's attributes can use further types, so
    // this repeats until a pass adds nothing. Both sets only grow, so comparing the sum of their
    // sizes is enough: 3, then 5, then 5 again ends the loop.
    do {
      before = sel_.groups.size() + sel_.types.size();
      for (const Var *v : sel_.vars) {
        add_type(v->type);
        for (const Att &a : v->atts) add_type(a.type);
      }
      // A copy, because add_type can insert into sel_.groups during the loop; groups added on this
      // pass are looked at on the next.
      const std::set<const Group *> groups = sel_.groups;
      for (const Group *g : groups)
        for (const Att &a : g->atts) add_type(a.type);
    } while (sel_.groups.size() + sel_.types.size() != before);
    return sel_;
  }

 private:
  void add_group(const Group *g) {
    // Climbs until the null parent of the root, so the root is part of any subset.
    for (; g != nullptr; g = ix_.parent.at(g)) sel_.groups.insert(g);
  }

  void add_type(int id) {
    const Type *t = ds_.type(id);
    // A null result means a type the dataset does not define itself, which needs no copy. The
    // failed insert for a type already taken ends the recursion.
    if (t == nullptr || !sel_.types.insert(id).second) return;
    add_group(ix_.type_group.at(id));
    // The base of a vlen may be user-defined and must then exist in the copy. An enum's base is
    // not followed, since define_type hands it on unchanged.
    if (t->type_class == TL_VLEN) add_type(t->base);
    for (const Field &f : t->fields) add_type(f.type);
  }

  const Dataset &ds_;
  const Index &ix_;
  Selection sel_;
};

// ---------------------------------------------------------------------------
// What the output format cannot hold, refused before anything is written
// ---------------------------------------------------------------------------

// What the output format cannot hold: each object with the reason, and
// the selection without them (and without what needs them).
class Incompatible {
 public:
  Incompatible(const Dataset &ds, const Index &ix, Selection &sel, int format)
      : ds_(ds), ix_(ix), sel_(sel), format_(format) {}

  std::vector<std::string> find_and_leave_out() {
    if (format_ == TL_FORMAT_ENHANCED) return {};
    for (const Group *g : ix_.groups)
      if (g != &ds_.root && sel_.has(*g)) leave_out_group(*g);
    for (const Group *g : ix_.groups)
      if (sel_.has(*g)) group_contents(*g);
    unlimited_dimensions();
    return found_;
  }

 private:
  void note(const std::string &what) { found_.push_back(what); }

  // A group with everything inside it.
  void leave_out_group(const Group &g) {
    if (!sel_.groups.erase(&g)) return;
    note("group " + g.full_name + " (groups)");
    drop_inside(g);
  }
  void drop_inside(const Group &g) {
    for (const Var &v : g.vars) sel_.vars.erase(&v);
    for (const Dim &d : g.dims) sel_.dims.erase(d.id);
    for (const Type &t : g.types) sel_.types.erase(t.id);
    for (const Group &child : g.children) {
      sel_.groups.erase(&child);
      drop_inside(child);
    }
  }

  std::string type_text(int type) const { return type_name(ds_, type); }

  void group_contents(const Group &g) {
    for (const Type &t : g.types)
      if (sel_.types.erase(t.id)) note("user-defined type " + t.name + " (user-defined types)");
    for (const Att &a : g.atts)
      if (!is_classic_type(a.type)) leave_out_att(a, "attribute :" + a.name);
    const bool classic = !is_enhanced_format(format_);
    for (const Var &v : g.vars) {
      if (!sel_.has(v)) continue;
      const std::string path = var_path(g, v);
      if (!is_classic_type(v.type)) {
        sel_.vars.erase(&v);
        note("variable " + path + " of type " + type_text(v.type) + " (" + type_text(v.type) +
             " values)");
        continue;
      }
      bool late_unlimited = false;
      for (std::size_t i = 1; classic && i < v.dimids.size(); ++i)
        late_unlimited = late_unlimited || ds_.dim(v.dimids[i]).unlimited;
      if (late_unlimited) {
        sel_.vars.erase(&v);
        note("variable " + path + " (an unlimited dimension other than a variable's first)");
        continue;
      }
      for (const Att &a : v.atts)
        if (!is_classic_type(a.type)) leave_out_att(a, "attribute " + path + ":" + a.name);
    }
  }

  void leave_out_att(const Att &a, const std::string &what) {
    sel_.left_out_atts.insert(&a);
    note(what + " of type " + type_text(a.type) + " (" + type_text(a.type) + " values)");
  }

  // One unlimited dimension is kept, the first in the file; the others go
  // with the variables that use them.
  void unlimited_dimensions() {
    const Dim *kept = nullptr;
    for (const Group *g : ix_.groups) {
      if (!sel_.has(*g)) continue;
      for (const Dim &d : g->dims) {
        if (!d.unlimited || !sel_.dims.count(d.id)) continue;
        if (kept == nullptr) {
          kept = &d;
          continue;
        }
        sel_.dims.erase(d.id);
        note("unlimited dimension " + d.name + " (more than one unlimited dimension; " +
             kept->name + " is kept)");
        drop_vars_using(d.id);
      }
    }
  }
  void drop_vars_using(int dimid) {
    for (const Group *g : ix_.groups)
      for (const Var &v : g->vars)
        if (sel_.has(v) && std::count(v.dimids.begin(), v.dimids.end(), dimid)) {
          sel_.vars.erase(&v);
          note("variable " + var_path(*g, v) + " (it uses the unlimited dimension " +
               ds_.dim(dimid).name + ")");
        }
  }

  const Dataset &ds_;
  const Index &ix_;
  Selection &sel_;
  const int format_;
  std::vector<std::string> found_;
};

// Refuses, naming every object, unless they are to be left out; then
// says what is left out.
void leave_out_what_cannot_be_held(const Dataset &ds, const Index &ix, Selection &sel, int format,
                                   bool drop, const std::string &in) {
  const std::vector<std::string> found = Incompatible(ds, ix, sel, format).find_and_leave_out();
  if (found.empty()) return;
  const std::string cannot = "the " + format_name(format) + " format cannot hold ";
  if (!drop) {
    std::string message = cannot + std::to_string(found.size()) +
                          (found.size() == 1 ? " object" : " objects") +
                          " of the input (--drop-incompatible leaves them out):";
    for (const std::string &what : found) message += "\n  " + what;
    throw UsageError(message);
  }
  for (const std::string &what : found)
    std::cerr << printable("telvar: " + in + ": left out, as " + cannot + "it: " + what) << '\n';
}

// The objects the library left out of the input (which the data model
// cannot express) are not in the copy either: each is named, with why.
void note_what_the_input_left_out(const Dataset &ds, const std::string &in) {
  for (const Omitted &o : ds.omitted)
    std::cerr << printable("telvar: " + in + ": left out " + o.path + ", which the data model " +
                           "cannot express (" + o.reason + "): the copy does not hold it")
              << '\n';
}

void refuse_storage_options(const CopyOptions &options, int format) {
  if (is_enhanced_format(format)) return;
  const char *option = options.deflate >= 0       ? "--deflate"
                       : options.shuffle          ? "--shuffle"
                       : !options.chunks.empty()  ? "--chunk"
                       : !options.filters.empty() ? "--filter"
                                                  : nullptr;
  if (option != nullptr)
    throw UsageError(std::string(option) + " needs an enhanced output format, not " +
                     format_name(format));
}

// --chunk DIM=LEN,...: lengths by dimension name.
std::map<std::string, std::size_t> chunk_requests(const std::vector<std::string> &requests,
                                                  const Dataset &ds) {
  std::map<std::string, std::size_t> lengths;
  for (const std::string &request : requests) {
    const std::size_t eq = request.find('=');
    std::size_t len = 0;
    // Without an equals sign the range to parse is empty, which keeps the pointer inside the
    // string; the test below then refuses the request.
    const char *first =
        eq == std::string::npos ? request.data() + request.size() : request.data() + eq + 1;
    const char *last = request.data() + request.size();
    const auto [end, error] = std::from_chars(first, last, len);
    // Comparing end with last refuses trailing text: "time=10" gives 10, while "time=10x" stops
    // before the x and is an error. Length 0 is refused because piece_elements divides by a
    // product of chunk lengths.
    if (eq == std::string::npos || error != std::errc() || end != last || len == 0)
      throw UsageError("--chunk " + request + ": give DIM=LEN with a length of at least 1");
    const std::string name = request.substr(0, eq);
    // A name counts as known if a dimension in any group bears it, and define_storage later
    // applies the length to each dimension of that name.
    const bool known = std::any_of(ds.dims.begin(), ds.dims.end(),
                                   [&](const auto &entry) { return entry.second.name == name; });
    if (!known) throw UsageError("--chunk " + request + ": no dimension " + name + " in the input");
    // When a dimension is named twice, the later request replaces the earlier one.
    lengths[name] = len;
  }
  return lengths;
}

// --filter and --quantize, by variable: what a variable's own requests
// say, else what those for every variable say.
class StorageRequests {
 public:
  StorageRequests(const CopyOptions &options, const Dataset &ds, const Selection &sel) {
    for (const std::string &text : options.filters) {
      const FilterRequest r = parse_filter_request(text);
      const std::string path = checked_path(ds, sel, r.var, "--filter " + text);
      if (!path.empty() && var_at(ds, path).dimids.empty())
        throw UsageError("--filter " + text + ": " + path +
                         " is a scalar variable, which has no chunks to filter");
      filters_[path].push_back(r);
    }
    for (const std::string &text : options.quantize) {
      const QuantizeRequest r = parse_quantize_request(text);
      const std::string path = checked_path(ds, sel, r.var, "--quantize " + text);
      if (!path.empty() && !quantizable(var_at(ds, path).type))
        throw UsageError("--quantize " + text + ": " + path + " is not a float or double variable");
      quantize_[path] = r;
    }
  }

  // The filters asked for the variable, in their order; false when none
  // were (the input's stay).
  bool filters(const std::string &path, std::vector<Filter> *pipeline) const {
    auto found = filters_.find(path);
    if (found == filters_.end()) found = filters_.find("");
    if (found == filters_.end()) return false;
    pipeline->clear();
    for (const FilterRequest &r : found->second) {
      if (r.none)
        pipeline->clear();
      else
        pipeline->push_back(r.filter);
    }
    return true;
  }

  // The quantization asked for a variable of that type, if any.
  const QuantizeRequest *quantize(const std::string &path, int type) const {
    if (const auto found = quantize_.find(path); found != quantize_.end()) return &found->second;
    const auto every = quantize_.find("");
    if (every == quantize_.end() || !quantizable(type)) return nullptr;
    return &every->second;
  }

 private:
  // Quantization keeps digits or bits of floating-point values only.
  static bool quantizable(int type) { return type == TL_FLOAT || type == TL_DOUBLE; }

  static const Var &var_at(const Dataset &ds, const std::string &path) {
    const Group *g = nullptr;
    return *find_var(ds, path, &g);
  }

  // The request's variable, which must be one the copy takes ("" for all).
  static std::string checked_path(const Dataset &ds, const Selection &sel, const std::string &var,
                                  const std::string &request) {
    if (var.empty()) return var;
    const Group *g = nullptr;
    const Var *v = find_var(ds, var, &g);
    if (v == nullptr) throw UsageError(request + ": no variable " + var + " in the input");
    if (!sel.has(*v)) throw UsageError(request + ": variable " + var + " is not copied");
    return var_path(*g, *v);
  }

  std::map<std::string, std::vector<FilterRequest>> filters_;
  std::map<std::string, QuantizeRequest> quantize_;
};

// Why a filter of the input cannot be given to the copy as it is, or null
// when it can: szip is never written, and zfp stores its own header in
// place of the parameters it was given (the mode comes first in those).
const char *not_given_again(const Filter &f) {
  if (f.id == TL_FILTER_SZIP) return "which is read but never written";
  constexpr unsigned kZfpModes = 5;
  if (f.id == TL_FILTER_ZFP && (f.params.empty() || f.params[0] > kZfpModes))
    return "whose parameters are zfp's stored header, not a mode";
  return nullptr;
}

// The pipeline with --deflate and --shuffle over it: a deflate level in
// place of the pipeline's (0 takes deflate away), shuffle added.
void apply_deflate_options(const CopyOptions &options, std::vector<Filter> *pipeline) {
  const auto is = [](unsigned id) { return [id](const Filter &f) { return f.id == id; }; };
  if (options.deflate >= 0) {
    std::erase_if(*pipeline, is(TL_FILTER_DEFLATE));
    if (options.deflate > 0)
      pipeline->push_back({TL_FILTER_DEFLATE, {static_cast<unsigned>(options.deflate)}});
  }
  if (options.shuffle && std::none_of(pipeline->begin(), pipeline->end(), is(TL_FILTER_SHUFFLE)))
    pipeline->push_back({TL_FILTER_SHUFFLE, {}});
}

// ---------------------------------------------------------------------------
// Chunks and pieces
// ---------------------------------------------------------------------------

// Values per piece: the byte budget, rounded down to whole rows of chunks
// along the axis the pieces step on, when such a row fits.
std::size_t piece_elements(const std::vector<std::size_t> &lengths,
                           const std::vector<std::size_t> &chunks, std::size_t value_size,
                           std::size_t piece_bytes) {
  const std::size_t budget = std::max<std::size_t>(1, piece_bytes / value_size);
  // Contiguous storage has no chunk borders to respect, so the whole budget is used.
  if (chunks.empty()) return budget;
  for (std::size_t a = 0; a < lengths.size(); ++a) {
    std::size_t inner = 1;
    for (std::size_t b = a + 1; b < lengths.size(); ++b) inner *= lengths[b];
    // Looks for the outermost axis of which at least one full step fits the budget; that is the
    // axis the pieces step on.
    if (inner > budget) continue;
    // An inner axis of length 0 makes inner 0, and raising it to 1 keeps the division below from
    // dividing by zero.
    const std::size_t row = std::max<std::size_t>(inner, 1) * chunks[a];
    // Lengths 100, 500 and 1000 with a first chunk length of 1 make a row of 500000 values. A
    // budget of 2097152 then holds 4 rows, and pieces have 2000000 values.
    return row <= budget ? budget / row * row : budget;
  }
  return budget;
}

// ---------------------------------------------------------------------------
// The output under a temporary name
// ---------------------------------------------------------------------------

// The temporary file's name for the signal handler, which removes it when
// the copy is interrupted.
std::array<char, 4096> g_pending_path{};
// The handler reads the path only while this is set, so arm writes the path first and disarm
// clears the flag before it restores the old handlers.
volatile sig_atomic_t g_pending = 0;
// The same list serves to block, install and restore, and its indexes match those of previous_.
constexpr std::array kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};

// Keeps to calls that are allowed inside a signal handler. Raising the signal again under its
// default action lets the process end as one killed by that signal, which is what its parent then
// sees.
extern "C" void remove_pending_and_reraise(int sig) {
  if (g_pending) ::unlink(g_pending_path.data());
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The flags come from the caller because commit flushes a directory as well as a file.
void sync_path(const std::string &path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + path + " to flush it: " + std::strerror(errno));
  const int status = ::fsync(fd);
  // Saved before close, which may set errno itself.
  const int saved = errno;
  ::close(fd);
  if (status != 0) throw Failure("cannot flush " + path + ": " + std::strerror(saved));
}

// A new dataset beside out, renamed onto out by commit; until then
// destruction (or an interrupting signal) removes it.
class TemporaryOutput {
 public:
  TemporaryOutput(const std::string &out, int format) : out_(out) {
    const fs::path target(out);
    // A bare file name has no parent path and means the current directory. The temporary file must
    // lie in the target's own directory, as rename does not work across file systems.
    dir_ = target.has_parent_path() ? target.parent_path().string() : ".";
    std::random_device seed;
    std::mt19937 random(seed());
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The range includes both ends, and sizeof counts the terminating zero: 62 letters and digits
    // make sizeof 63, so the last index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    // The interrupting signals wait until the new file is known to the
    // handler that removes it.
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    for (const int sig : kCleanupSignals) sigaddset(&blocked, sig);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
    // For a target "out.x" the name starts with ".out.x.telvar-", and six random characters
    // follow.
    const std::string stem = std::string(".").append(target.filename().string()) + ".telvar-";
    // Set to this value so that the loop is entered. It goes round again only when the name was
    // taken; any other error ends it at once.
    int status = TL_ERR_EXISTS;
    for (int attempt = 0; attempt < 100 && status == TL_ERR_EXISTS; ++attempt) {
      std::string name = stem;
      for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
      temp_ = (fs::path(dir_) / name).string();
      // TL_NOCLOBBER makes the creation itself the test for a free name, with no gap between
      // looking and creating.
      status = tl_create(temp_.c_str(), create_mode(format) | TL_NOCLOBBER, &tlid_);
    }
    if (status == TL_OK) arm();
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    // Checked after the signal mask is restored, because an exception thrown earlier would leave
    // the signals blocked in the caller.
    check(status, "cannot create the copy in " + dir_);
  }

  // After a commit the id is -1 and committed_ is set, so nothing is aborted or removed. Otherwise
  // the file goes first and the handlers are taken down last, which keeps it covered against a
  // signal until it is gone.
  ~TemporaryOutput() {
    if (tlid_ >= 0) tl_abort(tlid_);
    if (!committed_) ::unlink(temp_.c_str());
    disarm();
  }

  // Two objects with one temporary file would both try to remove it.
  TemporaryOutput(const TemporaryOutput &) = delete;
  TemporaryOutput &operator=(const TemporaryOutput &) = delete;

  int tlid() const { return tlid_; }

  // Closes the copy and puts it in out's place.  When it replaces a file,
  // its data reaches the disk first, so that a crash cannot leave a
  // replaced file without its copy.
  void commit(bool replacing) {
    const int status = tl_close(tlid_);
    tlid_ = -1;
    check(status, "closing the copy");
    if (replacing) sync_path(temp_, O_RDONLY);
    // What took out's place meanwhile is not replaced either.
    struct stat now {};
    if (::lstat(out_.c_str(), &now) == 0 && !S_ISREG(now.st_mode))
      throw Failure("output " + out_ + " is no longer a regular file: it is left as it is");
    if (::rename(temp_.c_str(), out_.c_str()) != 0)
      throw Failure("cannot rename the copy to " + out_ + ": " + std::strerror(errno));
    committed_ = true;
    disarm();
    if (replacing) sync_path(dir_, O_RDONLY | O_DIRECTORY);
  }

 private:
  void arm() {
    // A path that does not fit with its terminating zero is left to the destructor alone, and no
    // handlers are installed.
    if (temp_.size() >= g_pending_path.size()) return;
    std::memcpy(g_pending_path.data(), temp_.c_str(), temp_.size() + 1);
    g_pending = 1;
    struct sigaction action {};
    action.sa_handler = remove_pending_and_reraise;
    sigemptyset(&action.sa_mask);
    // The handlers in force before are kept in previous_, so that disarm can put them back.
    for (std::size_t i = 0; i < kCleanupSignals.size(); ++i)
      ::sigaction(kCleanupSignals[i], &action, &previous_[i]);
    armed_ = true;
  }

  void disarm() {
    // commit and the destructor both come here, and the flag makes the second call do nothing.
    if (!armed_) return;
    g_pending = 0;
    for (std::size_t i = 0; i < kCleanupSignals.size(); ++i)
      ::sigaction(kCleanupSignals[i], &previous_[i], nullptr);
    armed_ = false;
  }

  std::string out_, dir_, temp_;
  int tlid_ = -1;
  bool committed_ = false, armed_ = false;
  std::array<struct sigaction, kCleanupSignals.size()> previous_{};
};

// ---------------------------------------------------------------------------
// The copy: definitions, then the data
// ---------------------------------------------------------------------------

struct VarCopy {
  // One entry per variable taken, made by define_var and read again when the values are copied.
  const Group *group = nullptr;
  const Var *var = nullptr;
  int out_group = -1, out_var = -1;
  std::vector<std::size_t> out_chunks;  // empty: contiguous
};

class Copier {
 public:
  Copier(const Dataset &ds, const Index &ix, const Selection &sel, const CopyOptions &options,
         std::map<std::string, std::size_t> chunk_lengths, const StorageRequests &requests,
         int format, int out)
      : ds_(ds),
        ix_(ix),
        sel_(sel),
        options_(options),
        requests_(requests),
        format_(format),
        out_(out),
        chunk_lengths_(std::move(chunk_lengths)) {}

  void define() {
    define_group(ds_.root, out_);
    for (const Group *g : ix_.groups)
      if (sel_.has(*g)) define_dims(*g);
    for (const auto &[id, type] : ds_.types)  // by id: a type's parts come before it
      if (sel_.types.count(id)) define_type(type);
    for (const Group *g : ix_.groups) {
      if (!sel_.has(*g)) continue;
      const int gout = groups_.at(g->tlid);
      copy_atts(g->tlid, TL_GLOBAL, gout, TL_GLOBAL, g->atts, "");
      for (const Var &v : g->vars)
        if (sel_.has(v)) define_var(*g, v, gout);
    }
    // Once every variable and attribute of the input is defined: the
    // quantization replaces what the copied attributes record, and its
    // container variable may be one of the input's.
    for (const VarCopy &c : vars_) quantize(c);
  }

  std::uint64_t total_bytes() const {
    // Counts bytes of values in memory, the same measure that copy_values reports to progress.
    std::uint64_t total = 0;
    for (const VarCopy &c : vars_)
      total += Box::whole(var_lengths(c.group->tlid, c.var->dimids)).elements() *
               value_size(ds_, c.var->type);
    return total;
  }

  void copy_data(Progress &progress) {
    for (const VarCopy &c : vars_) copy_values(c, progress);
  }

 private:
  // The dataset's own types are translated and other codes pass unchanged. at throws if a type was
  // not defined in the copy beforehand.
  int out_type(int type) const { return ds_.type(type) ? types_.at(type) : type; }

  void define_group(const Group &g, int gout) {
    groups_[g.tlid] = gout;
    for (const Group &child : g.children) {
      // Leaving out a child leaves out everything below it; no selected group is lost, because the
      // selection holds the parents of each group it holds.
      if (!sel_.has(child)) continue;
      int id = -1;
      check(tl_def_grp(gout, child.name.c_str(), &id), "defining group " + child.full_name);
      define_group(child, id);
    }
  }

  void define_dims(const Group &g) {
    for (const Dim &d : g.dims) {
      if (!sel_.dims.count(d.id)) continue;
      int id = -1;
      // An unlimited dimension is defined without its present length and gets it back as the
      // values are written.
      check(tl_def_dim(groups_.at(g.tlid), d.name.c_str(), d.unlimited ? TL_UNLIMITED : d.len, &id),
            "defining dimension " + d.name);
      dims_[d.id] = id;
    }
  }

  void define_type(const Type &t) {
    const Group &g = *ix_.type_group.at(t.id);
    const int gout = groups_.at(g.tlid);
    const std::string doing = "defining type " + t.name;
    int id = -1;
    switch (t.type_class) {
      case TL_COMPOUND:
        check(tl_def_compound(gout, t.size, t.name.c_str(), &id), doing);
        for (const Field &f : t.fields) {
          // A field may itself be of a user-defined type, which has to be in types_ by now.
          const int ftype = out_type(f.type);
          if (f.shape.empty())
            check(tl_insert_compound(gout, id, f.name.c_str(), f.offset, ftype), doing);
          else
            check(tl_insert_array_compound(gout, id, f.name.c_str(), f.offset, ftype,
                                           static_cast<int>(f.shape.size()), f.shape.data()),
                  doing);
        }
        break;
      case TL_ENUM:
        check(tl_def_enum(gout, t.base, t.name.c_str(), &id), doing);
        for (std::size_t i = 0; i < t.members.size(); ++i) {
          // The member's value as stored, in the base type's own bytes.
          std::array<char, TL_MAX_NAME + 1> name{};
          // Room for the widest integer a base type can have.
          std::array<unsigned char, 8> value{};
          check(tl_inq_enum_member(g.tlid, t.id, static_cast<int>(i), name.data(), value.data()),
                doing);
          check(tl_insert_enum(gout, id, name.data(), value.data()), doing);
        }
        break;
      case TL_VLEN:
        check(tl_def_vlen(gout, t.name.c_str(), out_type(t.base), &id), doing);
        break;
      default:
        check(tl_def_opaque(gout, t.size, t.name.c_str(), &id), doing);
    }
    // Recorded for out_type, which later types, attributes and variables go through.
    types_[t.id] = id;
  }

  void copy_atts(int in, int in_var, int out, int out_var, const std::vector<Att> &atts,
                 const std::string &owner) {
    for (const Att &a : atts) {
      if (!sel_.has(a)) continue;
      const std::string what = "attribute " + owner + ":" + a.name;
      Values values(ds_, a.type, a.len);
      check(tl_get_att(in, in_var, a.name.c_str(), values.data()), "reading " + what);
      check(tl_put_att(out, out_var, a.name.c_str(), out_type(a.type), a.len, values.data()),
            "writing " + what);
    }
  }

  void define_var(const Group &g, const Var &v, int gout) {
    const std::string path = var_path(g, v);
    std::vector<int> dimids;
    // The dimension may be defined in another group than the variable, so the lookup goes by id
    // alone.
    for (const int d : v.dimids) dimids.push_back(dims_.at(d));
    VarCopy c;
    c.group = &g;
    c.var = &v;
    c.out_group = gout;
    check(tl_def_var(gout, v.name.c_str(), out_type(v.type), static_cast<int>(dimids.size()),
                     dimids.data(), &c.out_var),
          "defining variable " + path);
    // A scalar has no axes to cut into chunks, so its list stays empty and piece_elements treats
    // it as contiguous.
    if (is_enhanced_format(format_) && !v.dimids.empty()) c.out_chunks = define_storage(c, path);
    if (is_enhanced_format(format_) && ds_.enhanced()) copy_fill_mode(c, path);
    copy_atts(g.tlid, v.id, gout, c.out_var, v.atts, path);
    vars_.push_back(std::move(c));
  }

  // The filters of an enhanced copy, in pipeline order: those --filter
  // asks for, else the input's (without szip, which is never written);
  // then --deflate and --shuffle.
  std::vector<Filter> pipeline_of(const Var &v, const std::string &path) const {
    std::vector<Filter> pipeline;
    if (!requests_.filters(path, &pipeline)) {
      for (const Filter &f : v.storage.filters) {
        if (const char *why = not_given_again(f)) {
          std::cerr << printable("telvar: " + path + ": left out " + filter_text(f) + ", " + why +
                                 ": the copy holds its values unfiltered (--filter " + path +
                                 ":NAME gives it one)")
                    << '\n';
          continue;
        }
        pipeline.push_back(f);
      }
    }
    apply_deflate_options(options_, &pipeline);
    return pipeline;
  }

  // Chunking and filters of an enhanced copy: the input's (pipeline_of),
  // with the options' chunk lengths over them.  Returns the chunks, empty
  // for contiguous storage.
  std::vector<std::size_t> define_storage(const VarCopy &c, const std::string &path) {
    const Var &v = *c.var;
    const Storage &in = v.storage;
    const std::vector<Filter> pipeline = pipeline_of(v, path);
    bool unlimited = false, named = false;
    for (const int d : v.dimids) {
      unlimited = unlimited || ds_.dim(d).unlimited;
      named = named || chunk_lengths_.count(ds_.dim(d).name);
    }
    const std::string doing = "storage of variable " + path;
    if (in.endianness != TL_ENDIAN_NATIVE)
      check(tl_def_var_endian(c.out_group, c.out_var, in.endianness), doing);
    if (!(in.chunked || unlimited || named || !pipeline.empty())) return {};
    // The input's chunks, or the library's default ones, with the lengths
    // the options name over them.
    std::vector<std::size_t> chunks = in.chunks;
    if (!in.chunked) {
      chunks.assign(v.dimids.size(), 0);
      int storage = TL_CHUNKED;
      check(tl_def_var_chunking(c.out_group, c.out_var, TL_CHUNKED, nullptr), doing);
      check(tl_inq_var_chunking(c.out_group, c.out_var, &storage, chunks.data()), doing);
    }
    for (std::size_t a = 0; a < chunks.size(); ++a) {
      const Dim &d = ds_.dim(v.dimids[a]);
      if (const auto found = chunk_lengths_.find(d.name); found != chunk_lengths_.end())
        chunks[a] = found->second;
      if (!d.unlimited) chunks[a] = std::min(chunks[a], std::max<std::size_t>(d.len, 1));
    }
    check(tl_def_var_chunking(c.out_group, c.out_var, TL_CHUNKED, chunks.data()), doing);
    for (const Filter &f : pipeline)
      check(tl_def_var_filter(c.out_group, c.out_var, f.id, f.params.size(), f.params.data()),
            doing + " (" + filter_text(f) + ")");
    return chunks;
  }

  void quantize(const VarCopy &c) {
    const std::string path = var_path(*c.group, *c.var);
    const QuantizeRequest *q = requests_.quantize(path, c.var->type);
    if (q == nullptr) return;
    const std::string what =
        q->mode == TL_NOQUANTIZE
            ? std::string("none")
            : std::to_string(q->nsd) + (q->mode == TL_QUANTIZE_BITROUND ? " bits" : " digits");
    check(tl_def_var_quantize(c.out_group, c.out_var, q->mode, q->nsd),
          "quantization of " + path + " (" + what + ")");
  }

  // A variable written without fill values stays so; fill values
  // themselves travel as the _FillValue attribute.
  void copy_fill_mode(const VarCopy &c, const std::string &path) {
    int no_fill = 0;
    check(tl_inq_var_fill(c.group->tlid, c.var->id, &no_fill, nullptr), "fill of " + path);
    if (no_fill) check(tl_def_var_fill(c.out_group, c.out_var, 1, nullptr), "fill of " + path);
  }

  void copy_values(const VarCopy &c, Progress &progress) {
    const Var &v = *c.var;
    const std::string path = var_path(*c.group, v);
    const std::vector<std::size_t> lengths = var_lengths(c.group->tlid, v.dimids);
    const Box box = Box::whole(lengths);
    const std::size_t size = value_size(ds_, v.type);
    const std::size_t max = piece_elements(lengths, c.out_chunks, size, options_.piece_bytes);
    const ChunkCacheBound cache(c.out_group, c.out_var, size);
    read_in_pieces(
        ds_, c.group->tlid, v.id, v.type, box, max, "reading variable " + path,
        [&](const Values &values, const Box &piece) {
          // A scalar's box has no axes; the call still wants arrays.
          std::vector<std::size_t> start = piece.start, count = piece.count;
          start.push_back(0);
          count.push_back(1);
          check(tl_put_vara(c.out_group, c.out_var, start.data(), count.data(), values.data()),
                "writing variable " + path +
                    (piece.start.empty() ? "" : " at " + position_of(piece.start)));
          progress.advance(piece.elements() * size);
        });
  }

  const Dataset &ds_;
  const Index &ix_;
  const Selection &sel_;
  const CopyOptions &options_;
  const StorageRequests &requests_;
  // The format and the root id of the copy.
  const int format_, out_;
  const std::map<std::string, std::size_t> chunk_lengths_;
  std::map<int, int> groups_, dims_, types_;  // input ids to the copy's
  std::vector<VarCopy> vars_;
};

// What a path is, for messages; empty for a regular file or nothing.
std::string kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a directory";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::regular:
    case fs::file_type::not_found:
      return "";
    default:
      return "not a regular file";
  }
}

// Where the copy goes: out itself, or the file a symbolic link out leads
// to (the link stays), and whether a file is there to be replaced.
struct OutputTarget {
  std::string path;
  bool replacing = false;
};

// Follows the symbolic links from path to the name they end on (which
// need not exist).
fs::path follow_links(fs::path path) {
  for (int hops = 0;; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    if (hops == 40) throw UsageError("output " + path.string() + ": too many symbolic links");
    const fs::path next = fs::read_symlink(path, error);
    if (error) throw Failure("output " + path.string() + ": " + error.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

// Only a regular file is ever replaced: a device, FIFO, socket or
// directory is refused before anything is written, and so is a symbolic
// link without --overwrite (with it, the link is kept and what it leads to
// is written).
OutputTarget check_output(const std::string &out, bool overwrite) {
  std::error_code error;
  const bool link = fs::is_symlink(fs::symlink_status(out, error));
  if (link && !overwrite)
    throw UsageError("output " + out +
                     " is a symbolic link (give --overwrite to write the file it leads to)");
  const fs::path target = link ? follow_links(out) : fs::path(out);
  const fs::file_status status = fs::symlink_status(target, error);
  if (const std::string kind = kind_of(status.type()); !kind.empty())
    throw UsageError("output " + out + (link ? " leads to " + target.string() + ", which" : "") +
                     " is " + kind + ": only a regular file is replaced");
  const bool exists = status.type() == fs::file_type::regular;
  if (exists && !overwrite)
    throw UsageError("output " + out + " exists (give --overwrite to replace it)");
  return {target.string(), exists};
}

}  // namespace

void run_copy(const std::string &in, const std::string &out, const CopyOptions &options) {
  const OutputTarget target = check_output(out, options.overwrite);
  const OpenDataset input(in);
  const Dataset ds = read_definitions(input.id());
  const int format = format_named(options.format, ds.format);
  refuse_storage_options(options, format);
  const Index ix(ds);
  Selection sel =
      options.vars.empty() ? select_all(ix) : SubsetSelector(ds, ix).select(options.vars);
  leave_out_what_cannot_be_held(ds, ix, sel, format, options.drop_incompatible, in);
  note_what_the_input_left_out(ds, in);
  auto chunk_lengths = chunk_requests(options.chunks, ds);
  const StorageRequests requests(options, ds, sel);
  TemporaryOutput output(target.path, format);
  // Every value is written, so prefilling classic variables would only
  // write them twice.
  if (!is_enhanced_format(format))
    check(tl_set_fill(output.tlid(), TL_NOFILL, nullptr), "fill mode");
  Copier copier(ds, ix, sel, options, std::move(chunk_lengths), requests, format, output.tlid());
  copier.define();
  check(tl_enddef(output.tlid()), "defining the copy");
  Progress progress(copier.total_bytes(), progress_wanted(options.progress, options.quiet));
  copier.copy_data(progress);
  output.commit(target.replacing);
  progress.finish();
}

}  // namespace telvar::tool
