// Tests of the buffered file layer on real files: block sizes, the window
// and share strategies (checked against an in-memory model of the file),
// moves, direct transfers, and failures injected through tlio_sys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libsrc/posixio.h"

namespace telvar {
namespace {

using Bytes = std::vector<unsigned char>;
// Drives tlio handles through regions, moves, direct transfers and syncs, and compares what they
// return, and mostly the file after closing, with a byte vector changed in the same way. Small
// helpers pair a get with its release, so that no region stays held between steps. Faults and call
// counts come from swapping the function pointers in the process-wide tlio_sys, with the plans in
// globals; the fixture puts the real calls back. The budget of cached copies is process-wide too,
// so a handle left open in one test would disturb another.
constexpr std::size_t kBlock = TLIO_DEFAULT_BLKSZ;

// ---------------------------------------------------------------------------
// Scratch files
// ---------------------------------------------------------------------------

class ScratchDir {
 public:
  // Prefers the directory named by the environment, which is created if needed and left in place
  // afterwards. Otherwise it makes a fresh temporary one that the destructor removes.
  ScratchDir() {
    // A variable that is set but empty counts as not set.
    if (const char *env = std::getenv("TELVAR_TEST_TMP"); env != nullptr && *env != '\0') {
      path_ = env;
      std::filesystem::create_directories(path_);
      return;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "telvar-posixio-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable, and it holds
    // the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    owned_ = true;
  }
  ~ScratchDir() {
    // The overload with an error code does not throw for a failed removal, which a destructor must
    // not let escape.
    std::error_code ignored;
    if (owned_) std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  // True only for a directory made here by mkdtemp, so a directory supplied from outside is not
  // deleted.
  bool owned_ = false;
};

// The directory is made on first use, shared by the tests of this process and removed when its
// statics are destroyed.
const std::string &scratch_dir() {
  static const ScratchDir dir;
  return dir.path();
}

// A file that cannot be opened gives an empty vector, not an error, so a missing file looks the
// same as an empty one.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held; an empty vector leaves a file of length 0.
void write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Returns -1 when stat fails, which tells a missing file from an empty one.
off64 size_on_disk(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<off64>(st.st_size) : -1;
}

// Advances the caller's generator, so successive calls give different bytes while a fixed seed
// makes the whole run repeatable.
Bytes random_bytes(std::size_t n, std::mt19937 &rng) {
  Bytes bytes(n);
  // Never 0, so that zeros where data belongs stand out.
  for (auto &b : bytes) b = static_cast<unsigned char>(rng() % 255 + 1);
  return bytes;
}

// Starts a new generator on each call, so equal seeds give equal bytes and a shorter pattern is a
// prefix of a longer one. Where new bytes must differ from old ones, the tests pass another seed.
Bytes pattern(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  return random_bytes(n, rng);
}

// The file must equal the model; bytes the model has beyond the end of the
// file must be zeros (nothing written was lost).
void expect_file_matches(const std::string &path, const Bytes &model) {
  const Bytes file = read_file(path);
  // The file may end before the model but not after it. The ASSERTs leave only this helper, so a
  // caller that must stop has to ask HasFatalFailure.
  ASSERT_LE(file.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) {
    const unsigned char expected = model[i];
    const unsigned char actual = i < file.size() ? file[i] : 0;
    ASSERT_EQ(actual, expected) << "at byte " << i << " (file size " << file.size() << ")";
  }
}

// ---------------------------------------------------------------------------
// Handles and regions
// ---------------------------------------------------------------------------

struct Closer {
  // Tests that check the close call close_handle; a handle left to the
  // deleter may be one whose writes a test made fail on purpose.
  void operator()(tlio *p) const { (void)tlio_close(p, 0); }
};
using Handle = std::unique_ptr<tlio, Closer>;

// A hint of 0 picks the default block size. The other zeros ask for no first region, so nothing
// needs releasing. A failed open is recorded and gives a null handle.
Handle open_file(const std::string &path, int flags, std::size_t hint = 0) {
  tlio *io = nullptr;
  EXPECT_EQ(tlio_open(path.c_str(), flags, 0, 0, &hint, &io, nullptr), TL_OK) << path;
  return Handle(io);
}

// The three zeros are the initial size and the offset and extent of a first region: the new file
// stays empty and no region is held.
Handle create_file(const std::string &path, int flags, std::size_t hint = 0) {
  tlio *io = nullptr;
  EXPECT_EQ(tlio_create(path.c_str(), flags, 0, 0, 0, &hint, &io, nullptr), TL_OK) << path;
  return Handle(io);
}

// Gives up ownership before closing, so the deleter does not close the same handle again, even
// when the close reports an error.
int close_handle(Handle &h) { return tlio_close(h.release(), 0); }

// Copies the bytes before the release, since the region's memory belongs to the handle and may
// hold other data later. A failed get returns an empty vector, which then fails the caller's
// comparison.
Bytes get_bytes(tlio *io, off64 offset, std::size_t n) {
  void *region = nullptr;
  EXPECT_EQ(tlio_get(io, offset, n, 0, &region), TL_OK);
  if (region == nullptr) return {};
  const auto *bytes = static_cast<const unsigned char *>(region);
  Bytes copy(bytes, bytes + n);
  EXPECT_EQ(tlio_rel(io, offset, 0), TL_OK);
  return copy;
}

// The release with RGN_MODIFIED is what makes the change count. In window mode the bytes stay in
// memory until the window moves, syncs or closes; in share mode the release writes them.
void put_bytes(tlio *io, off64 offset, const Bytes &bytes) {
  void *region = nullptr;
  ASSERT_EQ(tlio_get(io, offset, bytes.size(), RGN_WRITE, &region), TL_OK);
  std::memcpy(region, bytes.data(), bytes.size());
  ASSERT_EQ(tlio_rel(io, offset, RGN_MODIFIED), TL_OK);
}

// The model is not extended here: it must already reach offset plus the number of bytes.
void put_model(tlio *io, Bytes &model, off64 offset, const Bytes &bytes) {
  put_bytes(io, offset, bytes);
  std::copy(bytes.begin(), bytes.end(), model.begin() + offset);
}

off64 length(const Bytes &bytes) { return static_cast<off64>(bytes.size()); }

// The range must lie inside the model, as the iterators are not checked.
Bytes slice(const Bytes &model, off64 offset, std::size_t n) {
  return Bytes(model.begin() + offset, model.begin() + offset + static_cast<off64>(n));
}

// Everything about a window that a failed call must leave alone.
struct WindowSnapshot {
  off64 bf_offset;
  std::size_t bf_extent, bf_cnt;
  int bf_rflags, bf_refcount;
  Bytes buffer;
  // Compares the fields and the buffer's contents, so a single changed byte in the window shows.
  bool operator==(const WindowSnapshot &) const = default;
};

// Only for a handle in window mode: share mode has no window state, and the pointer would be null.
WindowSnapshot snapshot(const tlio *io) {
  const tlio_window *w = tlio_window_state(io);
  Bytes buffer;
  // The buffer holds two blocks side by side, hence twice blksz. Before it has been allocated, the
  // snapshot carries an empty vector.
  if (w->bf_base) buffer.assign(w->bf_base.get(), w->bf_base.get() + 2 * w->blksz);
  return {w->bf_offset, w->bf_extent, w->bf_cnt, w->bf_rflags, w->bf_refcount, buffer};
}

// ---------------------------------------------------------------------------
// Fault injection: the N-th pread/pwrite fails, or every call is cut short.
// ---------------------------------------------------------------------------

struct FaultPlan {
  int fail_call = 0;          // 1-based call number that fails; 0: none
  int error = 0;              // errno of the failing call
  std::size_t max_bytes = 0;  // cap on the bytes of each call; 0: none
  // Starts at 0 in each new plan, so installing a plan also resets the count.
  int calls = 0;
};
// Globals, because the entries of tlio_sys are plain function pointers that cannot carry a plan
// with them.
FaultPlan pread_plan, pwrite_plan;
int close_calls = 0;

// Counts the call, then decides. With the plan {2, EIO, 100} the first call transfers at most 100
// bytes, the second fails with EIO, and later ones work again under the same cap.
template <class Buffer, class Call>
ssize_t with_plan(FaultPlan &plan, Call real, int fd, Buffer buf, std::size_t n, off_t offset) {
  // The count is raised before the comparison, so it is at least 1 and a fail_call of 0 matches no
  // call.
  if (++plan.calls == plan.fail_call) {
    errno = plan.error;
    return -1;
  }
  // pread and pwrite may transfer less than asked for, so a capped call is a legal result that the
  // file layer has to continue from.
  if (plan.max_bytes != 0) n = std::min(n, plan.max_bytes);
  return real(fd, buf, n, offset);
}

// Passes on to the default table and not to tlio_sys, whose entry is this very function while
// faults are installed.
ssize_t faulty_pread(int fd, void *buf, std::size_t n, off_t offset) {
  return with_plan(pread_plan, tlio_default_syscalls.pread, fd, buf, n, offset);
}
ssize_t faulty_pwrite(int fd, const void *buf, std::size_t n, off_t offset) {
  return with_plan(pwrite_plan, tlio_default_syscalls.pwrite, fd, buf, n, offset);
}
int counting_close(int fd) {
  ++close_calls;
  return tlio_default_syscalls.close(fd);
}

// Empty plans inject nothing but still count the calls. Only pread and pwrite are replaced, so
// another replacement, such as counting_close, stays in force.
void install_faults(FaultPlan reads, FaultPlan writes) {
  pread_plan = reads;
  pwrite_plan = writes;
  tlio_sys.pread = faulty_pread;
  tlio_sys.pwrite = faulty_pwrite;
}

// ---------------------------------------------------------------------------
// Fixture: one scratch file per test, removed afterwards; the real system
// calls are restored even when a test fails half-way.
// ---------------------------------------------------------------------------

class Posixio : public ::testing::Test {
 protected:
  void TearDown() override {
    tlio_sys = tlio_default_syscalls;
    // Removing a path that no longer exists is no error, so a test may delete its own file.
    for (const auto &p : paths_) std::filesystem::remove(p);
  }

  // Builds the name from the suite, the test, the tag and the process id, so processes sharing a
  // directory do not collide. A test that wants two files needs two tags: the same tag gives the
  // same path and removes the first file.
  std::string scratch_path(const std::string &tag = "") {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + tag;
    // Names of parameterized tests contain slashes, which would otherwise be taken for
    // directories.
    std::replace(name.begin(), name.end(), '/', '_');
    paths_.push_back(scratch_dir() + "/posixio_" + name + "_" + std::to_string(getpid()) + ".tl");
    std::filesystem::remove(paths_.back());
    return paths_.back();
  }

  std::string file_with(const Bytes &content, const std::string &tag = "") {
    std::string path = scratch_path(tag);
    write_file(path, content);
    return path;
  }

 private:
  std::vector<std::string> paths_;
};

// ---------------------------------------------------------------------------
// Block size
// ---------------------------------------------------------------------------

TEST_F(Posixio, BlockSizeHintIsClampedAndRoundedToEight) {
  // Hints below 256 or above 268435456 give way to the default of 8192; those between are rounded
  // up to a multiple of 8. So 1000 stays, 1001 and 1007 become 1008, and 255 becomes 8192.
  const struct {
    std::size_t hint, chosen;
  } cases[] = {{0, 8192},
               {255, 8192},
               {256, 256},
               {1000, 1000},
               {1001, 1008},
               {1007, 1008},
               {268435456, 268435456},
               {268435457, 8192}};
  const std::string path = file_with(Bytes(10));
  for (const auto &c : cases) {
    // The open writes the chosen size back through the pointer, so it gets a copy and the table
    // stays constant.
    std::size_t hint = c.hint;
    tlio *io = nullptr;
    ASSERT_EQ(tlio_open(path.c_str(), 0, 0, 0, &hint, &io, nullptr), TL_OK);
    EXPECT_EQ(hint, c.chosen) << "hint " << c.hint;
    EXPECT_EQ(tlio_window_state(io)->blksz, c.chosen);
    EXPECT_EQ(tlio_close(io, 0), TL_OK);
  }
}

// ---------------------------------------------------------------------------
// Window strategy
// ---------------------------------------------------------------------------

TEST_F(Posixio, GetAcrossBlockBoundaryUsesBothHalvesOfTheWindow) {
  const std::string path = scratch_path();
  Handle io = create_file(path, 0);
  void *first = nullptr;
  // Finds out where byte 0 of the window lies in memory; after the release the pointer serves only
  // for address arithmetic.
  ASSERT_EQ(tlio_get(io.get(), 0, 1, 0, &first), TL_OK);
  ASSERT_EQ(tlio_rel(io.get(), 0, 0), TL_OK);

  void *spanning = nullptr;
  // Bytes 8190 to 8199 put two bytes in block 0 and eight in block 1. The region is one contiguous
  // piece only if both blocks sit next to each other in the buffer.
  ASSERT_EQ(tlio_get(io.get(), 8190, 10, RGN_WRITE, &spanning), TL_OK);
  EXPECT_EQ(spanning, static_cast<unsigned char *>(first) + 8190);
  const Bytes bytes = pattern(10);
  std::memcpy(spanning, bytes.data(), bytes.size());
  ASSERT_EQ(tlio_rel(io.get(), 8190, RGN_MODIFIED), TL_OK);
  ASSERT_EQ(close_handle(io), TL_OK);

  // The file ends with the last written byte, at 8200, and the 8190 bytes before the change read
  // as zeros.
  Bytes model(8200);
  std::copy(bytes.begin(), bytes.end(), model.begin() + 8190);
  EXPECT_EQ(read_file(path), model);
}

TEST_F(Posixio, GetNeedingThreeBlocksIsRefusedAndChangesNothing) {
  Handle io = create_file(scratch_path(), 0);
  // Leaves a modified window behind, so that the snapshot has something to lose.
  put_bytes(io.get(), 8000, pattern(100));
  const WindowSnapshot before = snapshot(io.get());
  void *region = nullptr;
  // 8191 + 8194 = 16385, one byte past the end of block 1, so a third block would be needed. The
  // get below asks for one byte less, ends exactly at 16384 and fits.
  EXPECT_EQ(tlio_get(io.get(), 8191, 8194, 0, &region), E2BIG);
  EXPECT_EQ(region, nullptr);
  EXPECT_EQ(snapshot(io.get()), before);
  EXPECT_EQ(tlio_get(io.get(), 8191, 8193, 0, &region), TL_OK);
  EXPECT_EQ(tlio_rel(io.get(), 8191, 0), TL_OK);
}

// Each step names where the window must be afterwards, so the sliding
// paths are really taken; every get checks the bytes against the file.
TEST_F(Posixio, WindowSlidesUpAndDownKeepingTheData) {
  const Bytes content = pattern(5 * kBlock);
  const std::string path = file_with(content);
  Handle io = open_file(path, TL_WRITE);
  Bytes model = content;
  // The window starts on a block boundary and covers one or two blocks. After the jump to block 4
  // it holds one block; the last get, in block 3, moves it down by one and keeps block 4 as its
  // upper half.
  const struct {
    off64 offset;
    std::size_t extent;
    bool write;
    off64 window_at;
    std::size_t window_extent;
  } steps[] = {
      {100, 50, true, 0, kBlock},                       // first read: one block
      {8000, 400, true, 0, 2 * kBlock},                 // grows to two blocks
      {kBlock + 8000, 400, false, kBlock, 2 * kBlock},  // slides up
      {2 * kBlock + 10, 30, true, kBlock, 2 * kBlock},  // inside the upper half
      {3 * kBlock - 5, 10, true, 2 * kBlock, 2 * kBlock},
      {kBlock + 20, 8000, false, kBlock, 2 * kBlock},  // slides down
      {90, 8192, true, 0, 2 * kBlock},                 // slides down again
      {4 * kBlock + 1, 99, true, 4 * kBlock, kBlock},  // jumps
      {3 * kBlock + 7, 5, false, 3 * kBlock, 2 * kBlock},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE("get at " + std::to_string(s.offset));
    // The offset serves as the seed, so each write step brings bytes of its own and a piece left
    // in the wrong place is noticed.
    if (s.write)
      put_model(io.get(), model, s.offset, pattern(s.extent, static_cast<unsigned>(s.offset)));
    else
      EXPECT_EQ(get_bytes(io.get(), s.offset, s.extent), slice(model, s.offset, s.extent));
    EXPECT_EQ(tlio_window_state(io.get())->bf_offset, s.window_at);
    EXPECT_EQ(tlio_window_state(io.get())->bf_extent, s.window_extent);
  }
  // Sweeps the whole file through the same handle before it is closed, to find damage outside the
  // ranges the steps touched.
  for (off64 offset = 0; offset < length(model); offset += 4096)
    EXPECT_EQ(get_bytes(io.get(), offset, 4096), slice(model, offset, 4096)) << offset;
  ASSERT_EQ(close_handle(io), TL_OK);
  expect_file_matches(path, model);
}

TEST_F(Posixio, WindowOfANewFileSlidesUpWithoutStaleBytes) {
  const std::string path = scratch_path();
  Handle io = create_file(path, 0);
  Bytes model(3 * kBlock);
  // Only the lower half gets valid bytes, so the slide below moves an upper
  // half that holds none: the moved lower half must read as zeros.
  put_model(io.get(), model, 0, pattern(100));
  // Bytes 8202 to 16393 lie in blocks 1 and 2, so the window has to move up by one block.
  put_model(io.get(), model, kBlock + 10, pattern(kBlock, 3));
  ASSERT_EQ(close_handle(io), TL_OK);
  expect_file_matches(path, model);
}

TEST_F(Posixio, ChangesStayInTheWindowUntilItMovesUp) {
  const std::string path = scratch_path();
  Handle io = create_file(path, 0);
  const Bytes bytes = pattern(100);
  put_bytes(io.get(), 0, bytes);
  // The release only marked the window as modified, so the file is still empty.
  EXPECT_EQ(size_on_disk(path), 0);

  void *region = nullptr;
  // This region ends at 16394 and needs blocks 1 and 2. Block 0 must leave the window, and its
  // change has to be written first.
  ASSERT_EQ(tlio_get(io.get(), 8202, 8192, 0, &region), TL_OK);
  const Bytes on_disk = read_file(path);
  // Only a lower bound, because the write may cover more of the block than the 100 changed bytes.
  ASSERT_GE(on_disk.size(), bytes.size());
  EXPECT_EQ(slice(on_disk, 0, bytes.size()), bytes);
  EXPECT_EQ(tlio_rel(io.get(), 8202, 0), TL_OK);
}

// Writes through a descriptor of its own, past the tlio layer, as another process would. An open
// handle is not told and goes on using what it holds.
void overwrite_file_at(const std::string &path, off64 offset, const Bytes &bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST_F(Posixio, SyncWritesChangesOrForgetsAReadOnlyWindow) {
  const std::string written = scratch_path("_rw");
  Handle rw = create_file(written, 0);
  const Bytes bytes = pattern(100);
  put_bytes(rw.get(), 0, bytes);
  EXPECT_EQ(size_on_disk(written), 0);
  ASSERT_EQ(tlio_sync(rw.get()), TL_OK);
  EXPECT_EQ(read_file(written), bytes);

  const Bytes content = pattern(200);
  const std::string read_only = file_with(content, "_ro");
  Handle ro = open_file(read_only, 0);
  EXPECT_EQ(get_bytes(ro.get(), 0, 16), slice(content, 0, 16));
  // With the default seed these would equal the first 16 bytes of content, and a stale read could
  // not be told from a fresh one.
  const Bytes changed = pattern(16, 99);
  overwrite_file_at(read_only, 0, changed);
  EXPECT_EQ(get_bytes(ro.get(), 0, 16), slice(content, 0, 16));  // still cached
  // A handle without write access has nothing to write, so its sync drops the window and the next
  // get reads the file again.
  ASSERT_EQ(tlio_sync(ro.get()), TL_OK);
  EXPECT_EQ(get_bytes(ro.get(), 0, 16), changed);
}

// ---------------------------------------------------------------------------
// Both strategies
// ---------------------------------------------------------------------------

const struct {
  const char *name;
  int flags;
} kStrategies[] = {{"window", 0}, {"share", TL_SHARE}};

TEST_F(Posixio, ReadOnlyHandleRefusesEveryWrite) {
  const Bytes content = pattern(3 * kBlock);
  for (const auto &strategy : kStrategies) {
    SCOPED_TRACE(strategy.name);
    const std::string path = file_with(content, strategy.name);
    Handle io = open_file(path, strategy.flags);
    void *region = nullptr;
    ASSERT_EQ(tlio_get(io.get(), 0, 100, 0, &region), TL_OK);
    const auto *bytes = static_cast<const unsigned char *>(region);
    EXPECT_EQ(Bytes(bytes, bytes + 100), slice(content, 0, 100));
    // The refused release leaves the region held, so the plain release after it still has one to
    // give back.
    EXPECT_EQ(tlio_rel(io.get(), 0, RGN_MODIFIED), EPERM);
    EXPECT_EQ(tlio_rel(io.get(), 0, 0), TL_OK);
    // Only window mode has a state to compare; in share mode the bytes of the file are the
    // evidence.
    const bool window = tlio_window_state(io.get()) != nullptr;
    const WindowSnapshot before = window ? snapshot(io.get()) : WindowSnapshot{};

    region = nullptr;
    EXPECT_EQ(tlio_get(io.get(), 0, 100, RGN_WRITE, &region), EPERM);
    EXPECT_EQ(region, nullptr);
    EXPECT_EQ(tlio_move(io.get(), 10, 0, 100, 0), EPERM);
    // Longer than one block, so the refusal is seen for a large move as well as for one that fits
    // a single region.
    EXPECT_EQ(tlio_move(io.get(), 2 * kBlock, 0, kBlock + 1, RGN_WRITE), EPERM);
    EXPECT_EQ(tlio_write_direct(io.get(), 0, 4, "abcd"), EPERM);
    EXPECT_EQ(tlio_pad_length(io.get(), 10 * kBlock), EPERM);
    if (window) {
      EXPECT_EQ(snapshot(io.get()), before);
    }
    ASSERT_EQ(close_handle(io), TL_OK);
    EXPECT_EQ(read_file(path), content);
  }
}

TEST_F(Posixio, BytesPastTheEndOfTheFileReadAsZeros) {
  const Bytes content = pattern(100);
  for (const auto &strategy : kStrategies) {
    SCOPED_TRACE(strategy.name);
    const std::string path = file_with(content, strategy.name);
    Handle io = open_file(path, strategy.flags | TL_WRITE);
    // The file has 100 bytes: a get of 50 to 249 must give the 50 that exist, followed by 150
    // zeros.
    Bytes expected = slice(content, 50, 50);
    expected.resize(200, 0);
    EXPECT_EQ(get_bytes(io.get(), 50, 200), expected);
    EXPECT_EQ(get_bytes(io.get(), 100000, 16), Bytes(16));
    // Filled with 0xff first, so zeros in the result must have been stored by the call.
    Bytes direct(20, 0xff);
    ASSERT_EQ(tlio_read_direct(io.get(), 90, direct.size(), direct.data()), TL_OK);
    expected = slice(content, 90, 10);
    expected.resize(20, 0);
    EXPECT_EQ(direct, expected);
    ASSERT_EQ(close_handle(io), TL_OK);
    EXPECT_EQ(read_file(path), content);  // reading never grows the file
  }
}

TEST_F(Posixio, MovesMatchACopyThroughASeparateBuffer) {
  struct Move {
    off64 to, from;
    std::size_t n;
  };
  // The overlapping moves shift 20000 bytes by 4096, so source and destination share most of their
  // range. Going up, copying from the front would overwrite source bytes not yet moved; going
  // down, copying from the back would.
  const struct {
    const char *name;
    std::vector<Move> moves;
  } cases[] = {
      {"up_overlapping", {{4196, 100, 20000}}},
      {"down_overlapping", {{100, 4196, 20000}}},
      {"there_and_back", {{4196, 100, 20000}, {100, 4196, 20000}}},
      {"up_by_a_few_bytes", {{110, 100, 3 * kBlock}}},
      {"within_one_block", {{10, 0, 100}}},
      {"far_apart", {{30000, 10, 9000}}},
  };
  const Bytes content = pattern(40000);
  for (const auto &strategy : kStrategies) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(strategy.name) + " " + c.name);
      const std::string path = file_with(content, std::string(strategy.name) + c.name);
      Handle io = open_file(path, strategy.flags | TL_WRITE);
      Bytes model = content;
      // A change not yet written out, inside every source range.
      put_model(io.get(), model, 150, pattern(64, 5));
      for (const Move &m : c.moves) {
        ASSERT_EQ(tlio_move(io.get(), m.to, m.from, m.n, 0), TL_OK);
        // Takes the source out before storing it, so the model is right for overlapping ranges as
        // well.
        const Bytes piece = slice(model, m.from, m.n);
        std::copy(piece.begin(), piece.end(), model.begin() + m.to);
      }
      EXPECT_EQ(get_bytes(io.get(), 4000, 500), slice(model, 4000, 500));
      ASSERT_EQ(close_handle(io), TL_OK);
      expect_file_matches(path, model);
    }
  }
}

TEST_F(Posixio, ShareModeWritesAtReleaseAndReadsAfresh) {
  const std::string path = scratch_path();
  Handle io = create_file(path, TL_SHARE);
  const Bytes bytes = pattern(20);
  put_bytes(io.get(), 10, bytes);
  Bytes model(30);
  std::copy(bytes.begin(), bytes.end(), model.begin() + 10);
  // Read while the handle is still open: ten zeros and then the 20 bytes, already written by the
  // release.
  EXPECT_EQ(read_file(path), model);

  const Bytes changed = pattern(10, 42);
  overwrite_file_at(path, 10, changed);
  // In share mode no earlier bytes are reused, so a change made behind the handle appears in the
  // next get without a sync.
  EXPECT_EQ(get_bytes(io.get(), 10, 10), changed);
}

// ---------------------------------------------------------------------------
// Random access against a model of the file
// ---------------------------------------------------------------------------

struct ModelCase {
  const char *name;
  int flags;
  std::size_t block;
  bool new_file;
};

// Holds one handle and the model of its file as members, and each step applies one operation to
// both. The generator has a fixed seed, so a failing operation number comes back on the next run.
class PosixioModel : public Posixio, public ::testing::WithParamInterface<ModelCase> {
 protected:
  void SetUp() override {
    const ModelCase &c = GetParam();
    blksz_ = c.block;
    span_ = 6 * blksz_;
    // The steps stay below span_, but the file may end later where whole blocks were written. The
    // two extra blocks of zeros allow for that in expect_file_matches.
    model_.assign(span_ + 2 * blksz_, 0);
    path_ = scratch_path();
    tlio *io = nullptr;
    std::size_t hint = blksz_;
    if (c.new_file) {
      ASSERT_EQ(tlio_create(path_.c_str(), c.flags, 0, 0, 0, &hint, &io, nullptr), TL_OK);
    } else {
      // Four blocks of content under a span of six, so the steps also read, write and move across
      // the old end of the file.
      const Bytes content = pattern(4 * blksz_);
      write_file(path_, content);
      std::copy(content.begin(), content.end(), model_.begin());
      ASSERT_EQ(tlio_open(path_.c_str(), c.flags | TL_WRITE, 0, 0, &hint, &io, nullptr), TL_OK);
    }
    // The block sizes of the cases must be taken unchanged, or the steps would aim at the wrong
    // boundaries.
    ASSERT_EQ(hint, blksz_);
    io_.reset(io);
  }

  // Mostly near the last access, so that windows slide as often as they jump.
  off64 pick_offset(std::size_t n) {
    // Sizes go up to three blocks and the span is six, so the unsigned subtraction cannot wrap.
    const off64 last_start = static_cast<off64>(span_ - n);
    const off64 block = static_cast<off64>(blksz_);
    off64 at = 0;
    // One pick in four lands anywhere. The others move by -1, 0 or 1 block and then by up to half
    // a block either way: with blocks of 1000 and the cursor at 2500 they fall in 1000 to 3999.
    if (rng_() % 4 == 0)
      at = static_cast<off64>(rng_() % (span_ - n + 1));
    else
      at = cursor_ + (static_cast<off64>(rng_() % 3) - 1) * block +
           static_cast<off64>(rng_() % blksz_) - block / 2;
    // The sum may be negative or too near the end. The cursor keeps the clamped value, so the next
    // pick starts from a real access.
    cursor_ = std::clamp<off64>(at, 0, last_start);
    return cursor_;
  }

  // Gives 1 up to and including largest, so no operation is empty.
  std::size_t pick_size(std::size_t largest) { return 1 + rng_() % largest; }

  void region_step() {
    // At most one block long, so the region touches no more than two blocks wherever it starts,
    // which is the most a window can hold.
    const std::size_t n = pick_size(blksz_);
    const off64 at = pick_offset(n);
    if (rng_() % 2)
      put_model(io_.get(), model_, at, random_bytes(n, rng_));
    else
      ASSERT_EQ(get_bytes(io_.get(), at, n), slice(model_, at, n));
  }

  void move_step() {
    const std::size_t n = pick_size(3 * blksz_);
    const off64 from = pick_offset(n);
    // The destination lies up to two blocks below the source or just under two above it, so
    // overlaps in both directions come up. The upper limit keeps the moved bytes inside the span.
    const off64 to = std::clamp<off64>(
        from + static_cast<off64>(rng_() % (4 * blksz_)) - 2 * static_cast<off64>(blksz_), 0,
        static_cast<off64>(span_ - n));
    ASSERT_EQ(tlio_move(io_.get(), to, from, n, 0), TL_OK);
    const Bytes piece = slice(model_, from, n);
    std::copy(piece.begin(), piece.end(), model_.begin() + to);
  }

  void direct_step(bool write) {
    const std::size_t n = pick_size(3 * blksz_);
    const off64 at = pick_offset(n);
    if (write) {
      const Bytes bytes = random_bytes(n, rng_);
      ASSERT_EQ(tlio_write_direct(io_.get(), at, n, bytes.data()), TL_OK);
      std::copy(bytes.begin(), bytes.end(), model_.begin() + at);
    } else {
      // The filler shows up as a mismatch wherever the call leaves a byte unset.
      Bytes got(n, 0xAA);
      ASSERT_EQ(tlio_read_direct(io_.get(), at, n, got.data()), TL_OK);
      ASSERT_EQ(got, slice(model_, at, n));
    }
  }

  void sync_step() {
    // After a sync the file itself must agree with the model, although the handle stays open.
    ASSERT_EQ(tlio_sync(io_.get()), TL_OK);
    expect_file_matches(path_, model_);
  }

  std::size_t blksz_ = 0, span_ = 0;
  // Start of the last access, from which pick_offset takes its next step.
  off64 cursor_ = 0;
  Bytes model_;
  std::string path_;
  Handle io_;
  std::mt19937 rng_{20240601};
};

TEST_P(PosixioModel, EveryAccessMatchesTheModel) {
  // An ASSERT inside a step returns from that step only, so the loop has to look for the failure
  // itself.
  for (int op = 0; op < 3000 && !HasFatalFailure(); ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    // Out of 100: 55 region steps, 15 moves, 10 syncs, 10 direct reads (80 to 89) and 10 direct
    // writes (90 to 99).
    const unsigned kind = rng_() % 100;
    if (kind < 55)
      region_step();
    else if (kind < 70)
      move_step();
    else if (kind < 80)
      sync_step();
    else
      direct_step(kind >= 90);
  }
  if (HasFatalFailure()) return;
  ASSERT_EQ(close_handle(io_), TL_OK);
  expect_file_matches(path_, model_);
}

// Blocks of 1000 bytes are not a power of two, so finding a block by masking bits of the offset
// would fail here.
INSTANTIATE_TEST_SUITE_P(Strategies, PosixioModel,
                         ::testing::Values(ModelCase{"window_new_file", 0, 8192, true},
                                           ModelCase{"window_existing_file", 0, 8192, false},
                                           ModelCase{"window_odd_block_new", 0, 1000, true},
                                           ModelCase{"window_odd_block_existing", 0, 1000, false},
                                           ModelCase{"share_existing_file", TL_SHARE, 1000, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Direct transfers
// ---------------------------------------------------------------------------

TEST_F(Posixio, DirectTransfersStayCoherentWithADirtyWindow) {
  // The window has a change at bytes 50 to 149 when the direct write comes. The cases put that
  // write over part of the change, over the window's end at 8192, over all of it, just past the
  // file's end, and in a block the new file does not have yet.
  const struct {
    const char *name;
    bool new_file;
    off64 offset;
    std::size_t n;
  } cases[] = {
      {"inside_the_window", false, 80, 40},
      {"across_the_window_end", false, 8000, 1000},
      {"over_the_whole_window", false, 0, 3 * kBlock},
      {"past_the_end_of_a_new_file", true, 200, 50},
      {"upper_half_of_a_new_file", true, kBlock + 808, 100},
  };
  const Bytes content = pattern(4 * kBlock);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // One block more than the file, so that bytes past its end are expected as zeros.
    Bytes model(5 * kBlock);
    std::string path;
    Handle io;
    if (c.new_file) {
      path = scratch_path(c.name);
      io = create_file(path, 0);
    } else {
      path = file_with(content, c.name);
      std::copy(content.begin(), content.end(), model.begin());
      io = open_file(path, TL_WRITE);
    }
    // One generator supplies the bytes of a whole case, so successive writes differ even where
    // they cover the same place.
    std::mt19937 rng(11);
    put_model(io.get(), model, 50, random_bytes(100, rng));
    const Bytes direct = random_bytes(c.n, rng);
    ASSERT_EQ(tlio_write_direct(io.get(), c.offset, c.n, direct.data()), TL_OK);
    std::copy(direct.begin(), direct.end(), model.begin() + c.offset);
    const Bytes on_disk = read_file(path);  // the window's change went out first
    ASSERT_GE(on_disk.size(), 150u);
    EXPECT_EQ(slice(on_disk, 50, 100), slice(model, 50, 100));
    // A get is limited by the window, so of the three-block write only the first block is looked
    // at here.
    const std::size_t shown = std::min(c.n, kBlock);
    EXPECT_EQ(get_bytes(io.get(), c.offset, shown), slice(model, c.offset, shown));

    // The window is modified again, and the direct read must return this change too, although it
    // has not been written out by a release.
    put_model(io.get(), model, 60, random_bytes(10, rng));
    Bytes read(3 * kBlock);
    ASSERT_EQ(tlio_read_direct(io.get(), 0, read.size(), read.data()), TL_OK);
    EXPECT_EQ(read, slice(model, 0, read.size()));

    // A dirty window that slides up and then jumps writes out whole halves:
    // none of it may be stale over the direct bytes.
    put_model(io.get(), model, 70, random_bytes(10, rng));
    put_model(io.get(), model, kBlock + 8000, random_bytes(400, rng));
    put_model(io.get(), model, 3 * kBlock + 5, random_bytes(10, rng));
    ASSERT_EQ(close_handle(io), TL_OK);
    expect_file_matches(path, model);
  }
}

// ---------------------------------------------------------------------------
// Block cache: blocks 0 and 3 are far apart, so every read of one of them
// moves the window away from the other.
// ---------------------------------------------------------------------------

// Reads a whole block, checking its bytes and whether the file was read.
void expect_block_read(tlio *io, const Bytes &model, off64 block, bool from_file) {
  const off64 at = block * static_cast<off64>(kBlock);
  // Empty plans fail nothing; they are installed for their counters, which start again at zero.
  install_faults({}, {});  // counts the reads
  EXPECT_EQ(get_bytes(io, at, kBlock), slice(model, at, kBlock));
  // Only whether the file was read matters, not in how many calls. A block still in the window
  // would also need none, so the cases go to another block in between.
  EXPECT_EQ(pread_plan.calls > 0, from_file) << "block " << block;
  tlio_sys = tlio_default_syscalls;
}

// Another handle of this process writes bytes at offset and is closed.
void write_through_another_handle(const std::string &path, int flags, off64 offset,
                                  const Bytes &bytes) {
  Handle other = open_file(path, TL_WRITE | flags);
  ASSERT_TRUE(other);
  put_bytes(other.get(), offset, bytes);
  // The close brings the bytes to the file, so they are there when the first handle reads next.
  ASSERT_EQ(close_handle(other), TL_OK);
}

enum class CacheStep {
  read_from_file,        // a checked read of the block that must read the file
  read_from_cache,       // one that must not
  put,                   // a change through the window
  write_direct,          // a direct write into the block
  failing_write_direct,  // one that fails after writing part of its bytes
  change_on_disk,        // another process changes the block
  // Writes out the changes and forgets the cached blocks of the handle.
  sync,
  other_handle_writes,  // a window handle of the file, by another name, writes the block
  share_handle_writes,  // a share-mode handle of the file writes the block
  other_file_written,   // a handle of another file writes
  recreated_empty,      // another handle creates the file anew: it is empty
};

struct CacheAction {
  CacheStep step;
  // Selects where the step works; sync and recreated_empty act on the whole file and ignore it.
  off64 block;
};

void run_cache_action(tlio *io, const std::string &path, Bytes &model, const CacheAction &a) {
  const off64 at = a.block * static_cast<off64>(kBlock);
  // The seed depends on the block, so two blocks get different bytes. The kinds of step also write
  // at different places in the block: 10, 20, 100 or 200 bytes from its start.
  const Bytes bytes = pattern(300, static_cast<unsigned>(model.size() + at));
  switch (a.step) {
    case CacheStep::read_from_file:
    case CacheStep::read_from_cache:
      expect_block_read(io, model, a.block, a.step == CacheStep::read_from_file);
      break;
    case CacheStep::put:
      put_model(io, model, at + 100, bytes);
      break;
    case CacheStep::write_direct:
      ASSERT_EQ(tlio_write_direct(io, at + 200, bytes.size(), bytes.data()), TL_OK);
      std::copy(bytes.begin(), bytes.end(), model.begin() + at + 200);
      break;
    case CacheStep::failing_write_direct:
      // The first pwrite takes 100 of the 300 bytes and the second fails, so the file holds a
      // mixture that a copy made earlier does not match.
      install_faults({}, {2, EIO, 100});
      EXPECT_EQ(tlio_write_direct(io, at + 200, bytes.size(), bytes.data()), EIO);
      model = read_file(path);  // part of the bytes went out: the file is the truth
      break;
    case CacheStep::change_on_disk:
      overwrite_file_at(path, at + 10, bytes);
      std::copy(bytes.begin(), bytes.end(), model.begin() + at + 10);
      break;
    case CacheStep::sync:
      ASSERT_EQ(tlio_sync(io), TL_OK);
      break;
    case CacheStep::other_handle_writes:
    case CacheStep::share_handle_writes: {
      const std::string link = path + ".link";  // one inode, two names
      ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
      const int flags = a.step == CacheStep::share_handle_writes ? TL_SHARE : 0;
      // The write goes through the second name, so recognising the file by its path alone would
      // miss it and leave old copies in use.
      write_through_another_handle(link, flags, at + 20, bytes);
      std::filesystem::remove(link);
      std::copy(bytes.begin(), bytes.end(), model.begin() + at + 20);
      break;
    }
    case CacheStep::other_file_written: {
      const std::string other = path + ".other";
      // The other file starts with the same size and contents, so what tells the two apart is
      // their identity.
      write_file(other, model);
      write_through_another_handle(other, 0, at + 20, bytes);
      std::filesystem::remove(other);
      break;
    }
    case CacheStep::recreated_empty: {
      tlio *fresh = nullptr;
      std::size_t hint = 0;
      // Truncates the file while the first handle is open on it. That handle must then read zeros
      // where its copies held data.
      ASSERT_EQ(tlio_create(path.c_str(), 0, 0, 0, 0, &hint, &fresh, nullptr), TL_OK);
      ASSERT_EQ(tlio_close(fresh, 0), TL_OK);
      // The model keeps its length, because bytes past the end of the file read as zeros.
      std::fill(model.begin(), model.end(), 0);
      break;
    }
  }
  // Ends the faults that a step installed; for the other steps this changes nothing.
  tlio_sys = tlio_default_syscalls;
}

TEST_F(Posixio, BlocksReadTwiceComeFromTheCacheAndStayCurrent) {
  using S = CacheStep;
  // Both blocks read from the file twice: the second reads keep copies.
  const std::vector<CacheAction> kept = {{S::read_from_file, 0},
                                         {S::read_from_file, 3},
                                         {S::read_from_file, 0},
                                         {S::read_from_file, 3}};
  // Puts the four warming reads in front of a case's own steps. They end with the window on block
  // 3 and copies of blocks 0 and 3 in the cache.
  const auto then = [&](std::vector<CacheAction> more) {
    std::vector<CacheAction> steps = kept;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  // The first read of a block is only noted, the second one makes the copy, and the third is the
  // first that needs no file access. Each list is traced against that rule, with the window moving
  // away between reads of a block.
  const struct {
    const char *name;
    std::vector<CacheAction> steps;
  } cases[] = {
      {"a_block_read_once_is_read_again",
       {{S::read_from_file, 0}, {S::read_from_file, 3}, {S::read_from_file, 0}}},
      {"kept_blocks_are_not_read_again", then({{S::read_from_cache, 0}, {S::read_from_cache, 3}})},
      {"written_out_changes_reach_the_copy", then({{S::read_from_cache, 0},
                                                   {S::put, 0},
                                                   {S::read_from_cache, 3},
                                                   {S::read_from_cache, 0}})},
      {"direct_writes_reach_the_copy", then({{S::write_direct, 0}, {S::read_from_cache, 0}})},
      {"a_failed_write_drops_the_copy",
       then({{S::failing_write_direct, 0}, {S::read_from_file, 0}, {S::read_from_cache, 3}})},
      {"a_sync_forgets_the_copies",
       then(
           {{S::change_on_disk, 0}, {S::sync, 0}, {S::read_from_file, 0}, {S::read_from_file, 3}})},
      // Other handles of the file in this process: their writes reach the
      // file, and no copy may outlive them.
      {"another_handle's_write_drops_the_copies",
       then({{S::other_handle_writes, 0}, {S::read_from_file, 0}})},
      {"a_share_handle's_write_drops_the_copies",
       then({{S::share_handle_writes, 3}, {S::read_from_file, 0}, {S::read_from_file, 3}})},
      {"a_new_empty_file_drops_the_copies",
       then({{S::recreated_empty, 0}, {S::read_from_file, 0}})},
      {"writes_to_another_file_keep_the_copies",
       then({{S::other_file_written, 0}, {S::read_from_cache, 0}, {S::read_from_cache, 3}})},
      // Both blocks were read twice before: one more read keeps them again.
      {"after_the_drop_blocks_are_kept_again", then({{S::other_handle_writes, 3},
                                                     {S::read_from_file, 0},
                                                     {S::read_from_file, 3},
                                                     {S::read_from_cache, 0},
                                                     {S::read_from_cache, 3}})},
      // A sync forgets the reads seen as well: each block is read from the
      // file twice again, with its new bytes, before it is kept.
      {"after_a_sync_blocks_are_kept_on_their_second_read_again", then({{S::change_on_disk, 0},
                                                                        {S::change_on_disk, 3},
                                                                        {S::sync, 0},
                                                                        {S::read_from_file, 0},
                                                                        {S::read_from_file, 3},
                                                                        {S::read_from_file, 0},
                                                                        {S::read_from_file, 3},
                                                                        {S::read_from_cache, 0},
                                                                        {S::read_from_cache, 3}})},
      // The slot table starts with room for blocks 0 to 7; blocks 20 and 39
      // make it grow twice, and the copies and reads seen move with it.
      {"copies_stay_current_when_the_table_grows", then({{S::read_from_file, 20},
                                                         {S::read_from_cache, 0},
                                                         {S::put, 3},
                                                         {S::read_from_file, 39},
                                                         {S::read_from_file, 20},
                                                         {S::read_from_cache, 3},
                                                         {S::read_from_cache, 20},
                                                         {S::read_from_file, 39},
                                                         {S::write_direct, 20},
                                                         {S::read_from_cache, 20},
                                                         {S::read_from_cache, 39},
                                                         {S::other_handle_writes, 20},
                                                         {S::read_from_file, 20},
                                                         {S::read_from_file, 39},
                                                         {S::read_from_file, 0}})},
      {"reads_forgotten_by_a_sync_stay_forgotten_when_the_table_grows",
       {{S::read_from_file, 0},
        {S::sync, 0},
        {S::read_from_file, 20},
        {S::read_from_file, 0},
        {S::read_from_file, 3},
        {S::read_from_file, 0},
        {S::read_from_file, 3},
        {S::read_from_cache, 0},
        {S::read_from_cache, 3}}},
  };
  // Forty blocks, because the cases go up to block 39.
  const Bytes content = pattern(40 * kBlock);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file_with(content, c.name);
    Handle io = open_file(path, TL_WRITE);
    Bytes model = content;
    for (std::size_t i = 0; i < c.steps.size() && !HasFatalFailure(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      run_cache_action(io.get(), path, model, c.steps[i]);
    }
    ASSERT_EQ(close_handle(io), TL_OK);
    expect_file_matches(path, model);
  }
}

// The slot table of a handle's cache has room for the blocks the handle
// has read, rounded up to a power of two (at least 8), and never more than
// the reach: a handle of a small file costs a small table, whatever the
// block size.
TEST_F(Posixio, TheSlotTableGrowsWithTheBlocksReadUpToTheReach) {
  constexpr std::size_t kLargeBlock = std::size_t{256} << 10;  // a reach of 32 blocks
  // Block n needs n + 1 slots, rounded up: block 8 needs 9 and gets 16, block 20 gets 32 and block
  // 39 gets 64. Block 9 afterwards does not shrink the table. With large blocks the limit is 32,
  // so block 39 finds no room and the table stays.
  const struct {
    const char *name;
    std::size_t block_size;
    off64 file_blocks;
    std::vector<std::pair<off64, std::size_t>> reads;  // a block read, then the slots
  } cases[] = {
      {"a_small_file_of_small_blocks", 256, 4, {{0, 8}, {3, 8}, {0, 8}, {3, 8}}},
      {"doubling_as_reads_go_further", kBlock, 40, {{3, 8}, {8, 16}, {20, 32}, {39, 64}, {9, 64}}},
      {"at_most_the_reach", kLargeBlock, 40, {{0, 8}, {31, 32}, {39, 32}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_path(c.name);
    write_file(path, {});
    // Sets the length without writing data, so even the file of large blocks is made quickly and
    // reads as zeros.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.file_blocks) * c.block_size);
    Handle io = open_file(path, 0, c.block_size);
    EXPECT_EQ(tlio_cache_slots(io.get()), 0u);  // nothing read yet
    for (const auto &[block, slots] : c.reads) {
      EXPECT_EQ(get_bytes(io.get(), block * static_cast<off64>(c.block_size), c.block_size),
                Bytes(c.block_size, 0));
      EXPECT_EQ(tlio_cache_slots(io.get()), slots) << "after block " << block;
    }
    EXPECT_EQ(tlio_sync(io.get()), TL_OK);  // forgets, and keeps the table
    EXPECT_EQ(tlio_cache_slots(io.get()), c.reads.back().second);
  }

  // Handles that read nothing whole make no table.
  Handle writer = create_file(scratch_path("writer"), 0);
  // A change of 100 bytes is less than a block, so neither it nor the sync brings a whole block
  // for the cache to note.
  put_bytes(writer.get(), 5 * static_cast<off64>(kBlock), pattern(100));
  ASSERT_EQ(tlio_sync(writer.get()), TL_OK);
  EXPECT_EQ(tlio_cache_slots(writer.get()), 0u);
}

// Sets the process-wide budget of kept copies for one test.
class KeptBudget {
 public:
  // Setting a budget returns the previous one, which the destructor puts back, also when an ASSERT
  // ends the test early.
  explicit KeptBudget(std::size_t bytes) : before_(tlio_set_kept_bytes_budget(bytes)) {}
  ~KeptBudget() { tlio_set_kept_bytes_budget(before_); }
  // A copy would restore the old budget a second time, possibly in the middle of another test.
  KeptBudget(const KeptBudget &) = delete;
  KeptBudget &operator=(const KeptBudget &) = delete;

 private:
  std::size_t before_;
};

TEST_F(Posixio, KeptCopiesShareOneBudgetLeastRecentlyUsedFirst) {
  // The count covers all handles of the process, so the exact figures below need it to start at
  // zero.
  ASSERT_EQ(tlio_kept_bytes(), 0u) << "a handle of an earlier test is still open";
  // Two handles with two blocks each compete for three places, so one copy has to give way.
  const KeptBudget budget(3 * kBlock);
  const Bytes content = pattern(4 * kBlock);
  Handle a = open_file(file_with(content, "a"), 0);
  Handle b = open_file(file_with(content, "b"), 0);
  // The first read of a block keeps nothing, so the count rises only from the third step. The last
  // step puts b0 in the place of b3, which leaves a3, a0 and b0 from oldest to newest.
  const struct {
    tlio *io;
    off64 block;
    bool from_file;
    std::size_t kept_blocks;  // afterwards, over both handles
  } steps[] =
      {
          {a.get(), 0, true, 0},  {a.get(), 3, true, 0}, {a.get(), 0, true, 1},
          {a.get(), 3, true, 2},  {b.get(), 0, true, 2}, {b.get(), 3, true, 2},
          {b.get(), 0, true, 3},   // the budget is full: a0, a3, b0
          {a.get(), 0, false, 3},  // a0 used again: a3 is now the oldest
          {b.get(), 3, true, 3},   // kept in place of a3
          {a.get(), 3, true, 3},   // kept again, in place of b0
          {a.get(), 0, false, 3},  // a0 stayed, being used
          {b.get(), 0, true, 3},
      };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    expect_block_read(steps[i].io, content, steps[i].block, steps[i].from_file);
    EXPECT_EQ(tlio_kept_bytes(), steps[i].kept_blocks * kBlock);
  }

  // A smaller budget drops the oldest copies at once; a closed handle's
  // copies go back.
  tlio_set_kept_bytes_budget(2 * kBlock);
  EXPECT_EQ(tlio_kept_bytes(), 2 * kBlock);  // a0 and b0; a3 went
  // Block 3 of a was read often enough before, so this read keeps it again, in place of a0, the
  // oldest. Closing b then gives back b0 and leaves one block.
  expect_block_read(a.get(), content, 3, true);
  expect_block_read(b.get(), content, 0, false);
  ASSERT_EQ(close_handle(b), TL_OK);
  EXPECT_EQ(tlio_kept_bytes(), kBlock);
  ASSERT_EQ(close_handle(a), TL_OK);
  EXPECT_EQ(tlio_kept_bytes(), 0u);
}

TEST_F(Posixio, ABudgetBelowOneBlockKeepsNothing) {
  // One byte short of a block, the closest budget that still has no room for a copy.
  const KeptBudget budget(kBlock - 1);
  const Bytes content = pattern(4 * kBlock);
  Handle io = open_file(file_with(content), 0);
  // With room for copies the third round would need no file access, so three rounds show that
  // repeated reads do not help here.
  for (int round = 0; round < 3; ++round) {
    expect_block_read(io.get(), content, 0, true);
    expect_block_read(io.get(), content, 3, true);
  }
  EXPECT_EQ(tlio_kept_bytes(), 0u);
}

// ---------------------------------------------------------------------------
// Create, open, close, pad
// ---------------------------------------------------------------------------

TEST_F(Posixio, CreateRespectsNoClobberAndTruncatesOtherwise) {
  const Bytes content = pattern(300);
  const std::string path = file_with(content);
  tlio *io = nullptr;
  std::size_t hint = 0;
  // System errors come back as plain errno values, beside the library's own status codes.
  EXPECT_EQ(tlio_create(path.c_str(), TL_NOCLOBBER, 0, 0, 0, &hint, &io, nullptr), EEXIST);
  EXPECT_EQ(io, nullptr);
  EXPECT_EQ(read_file(path), content);

  ASSERT_EQ(tlio_create(path.c_str(), 0, 0, 0, 0, &hint, &io, nullptr), TL_OK);
  // A created handle can be written to although the flags passed did not say so.
  EXPECT_EQ(io->flags & TL_WRITE, TL_WRITE);
  EXPECT_EQ(size_on_disk(path), 0);
  EXPECT_EQ(tlio_close(io, 0), TL_OK);
  // Closing a handle that wrote nothing leaves the file empty.
  EXPECT_EQ(size_on_disk(path), 0);
}

TEST_F(Posixio, CreateGrowsTheFileAndHandsOutTheFirstRegion) {
  for (const auto &strategy : kStrategies) {
    SCOPED_TRACE(strategy.name);
    const std::string path = scratch_path(strategy.name);
    tlio *io = nullptr;
    void *first = nullptr;
    std::size_t hint = 0;
    // Asks for a file of 1000 bytes and, in the same call, a region of 100 bytes at offset 16. The
    // region is writable and must be released like one from tlio_get.
    ASSERT_EQ(
        tlio_create(path.c_str(), strategy.flags | TL_NOCLOBBER, 1000, 16, 100, &hint, &io, &first),
        TL_OK);
    off64 size = 0;
    EXPECT_EQ(tlio_filesize(io, &size), TL_OK);
    // The full size is there before the region has been filled or released.
    EXPECT_EQ(size, 1000);
    const Bytes header = pattern(100);
    std::memcpy(first, header.data(), header.size());
    EXPECT_EQ(tlio_rel(io, 16, RGN_MODIFIED), TL_OK);
    EXPECT_EQ(tlio_close(io, 0), TL_OK);
    Bytes model(1000);
    std::copy(header.begin(), header.end(), model.begin() + 16);
    EXPECT_EQ(read_file(path), model);
  }
  // The first region reaching past the initial size raises it.
  const std::string path = scratch_path("_raised");
  tlio *io = nullptr;
  void *first = nullptr;
  std::size_t hint = 0;
  // The region ends at 4000 + 100 = 4100, which is more than the 10 bytes asked for, so 4100
  // becomes the size.
  ASSERT_EQ(tlio_create(path.c_str(), 0, 10, 4000, 100, &hint, &io, &first), TL_OK);
  EXPECT_EQ(size_on_disk(path), 4100);
  EXPECT_EQ(tlio_rel(io, 4000, 0), TL_OK);
  EXPECT_EQ(tlio_close(io, 0), TL_OK);
}

TEST_F(Posixio, OpenReadsTheFirstRegionAndCloseCanDelete) {
  const Bytes content = pattern(500);
  const std::string path = file_with(content);
  tlio *io = nullptr;
  void *first = nullptr;
  std::size_t hint = 0;
  ASSERT_EQ(tlio_open(path.c_str(), 0, 100, 50, &hint, &io, &first), TL_OK);
  const auto *bytes = static_cast<const unsigned char *>(first);
  EXPECT_EQ(Bytes(bytes, bytes + 50), slice(content, 100, 50));
  EXPECT_EQ(tlio_rel(io, 100, 0), TL_OK);
  // A nonzero second argument removes the file along with the handle.
  EXPECT_EQ(tlio_close(io, 1), TL_OK);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Posixio, BadPathsAndMissingHandlesAreRefused) {
  const std::string missing = scratch_path();
  std::size_t hint = 0;
  tlio *io = nullptr;
  off64 size = 0;
  const struct {
    const char *name;
    // A common type for lambdas with and without captures, so that calls with different arguments
    // fit in one table.
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"create, empty path", [&] { return tlio_create("", 0, 0, 0, 0, &hint, &io, nullptr); },
       EINVAL},
      {"create, no path", [&] { return tlio_create(nullptr, 0, 0, 0, 0, &hint, &io, nullptr); },
       EINVAL},
      {"open, empty path", [&] { return tlio_open("", 0, 0, 0, &hint, &io, nullptr); }, EINVAL},
      {"open, missing file",
       [&] { return tlio_open(missing.c_str(), 0, 0, 0, &hint, &io, nullptr); }, ENOENT},
      {"close, no handle", [] { return tlio_close(nullptr, 0); }, EINVAL},
      {"pad, no handle", [] { return tlio_pad_length(nullptr, 10); }, EINVAL},
      {"filesize, no handle", [&] { return tlio_filesize(nullptr, &size); }, EINVAL},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.name;
    // The cases share this pointer, so it must still be null after each of them.
    EXPECT_EQ(io, nullptr) << c.name;
  }
}

TEST_F(Posixio, PadLengthOnlyEverGrowsTheFile) {
  const Bytes content = pattern(100);
  const std::string path = file_with(content);
  Handle io = open_file(path, TL_WRITE);
  // 50 is below the present 100, so the call succeeds and cuts nothing off.
  ASSERT_EQ(tlio_pad_length(io.get(), 50), TL_OK);
  EXPECT_EQ(read_file(path), content);

  Bytes model = content;
  put_model(io.get(), model, 10, pattern(5, 3));  // must reach the file first
  model.resize(5000, 0);
  // Afterwards the file holds the changed bytes, written out from the window, and zeros from 100
  // to 4999.
  ASSERT_EQ(tlio_pad_length(io.get(), 5000), TL_OK);
  EXPECT_EQ(read_file(path), model);
  ASSERT_EQ(close_handle(io), TL_OK);
  EXPECT_EQ(read_file(path), model);
}

// ---------------------------------------------------------------------------
// Injected faults
// ---------------------------------------------------------------------------

enum class Step { slide_up, slide_down, jump, sync };

// Runs the step on a window prepared for it; a get also checks its bytes.
int run_step(tlio *io, Step step, const Bytes &model) {
  if (step == Step::sync) return tlio_sync(io);
  // Slide up: bytes 16382 to 16391 cross from block 1 into block 2, so a window on blocks 0 and 1
  // moves by one. Slide down: byte 100 is in block 0, below a window that starts at block 1. Jump:
  // block 3 shares nothing with blocks 0 and 1.
  const off64 at = step == Step::slide_up     ? kBlock + 8190
                   : step == Step::slide_down ? 100
                                              : 3 * kBlock + 5;
  void *region = nullptr;
  const int status = tlio_get(io, at, 10, 0, &region);
  // A failed get holds no region, so there is nothing to release.
  if (status != TL_OK) return status;
  const auto *bytes = static_cast<const unsigned char *>(region);
  EXPECT_EQ(Bytes(bytes, bytes + 10), slice(model, at, 10));
  EXPECT_EQ(tlio_rel(io, at, 0), TL_OK);
  return status;
}

// How many calls a step must make for the plan to have done anything.
int calls_that_hit(const FaultPlan &plan) {
  // The failing call's number is the least that must be reached: 2 for {2, EIO, 100}. A cap alone
  // needs two calls, as a transfer that was cut short has to go on, and an empty plan needs none.
  if (plan.fail_call != 0) return plan.fail_call;
  return plan.max_bytes != 0 ? 2 : 0;
}

TEST_F(Posixio, InjectedFaultsAreReportedAndLoseNothing) {
  const struct {
    const char *name;
    Step step;
    FaultPlan reads, writes;
    int expected;
    // Set where writing out the old window fails: that comes before the window is changed, so it
    // must be exactly as it was. When the read fails later, its contents may differ, and only the
    // bytes read back afterwards count.
    bool window_unchanged;
  } cases[] = {
      {"slide_up_write_out_fails", Step::slide_up, {}, {1, EIO}, EIO, true},
      {"slide_up_read_fails_midway", Step::slide_up, {2, EIO, 100}, {}, EIO, false},
      {"slide_down_write_out_fails", Step::slide_down, {}, {1, ENOSPC}, ENOSPC, true},
      {"slide_down_read_fails_midway", Step::slide_down, {2, EIO, 100}, {}, EIO, false},
      {"jump_write_out_fails", Step::jump, {}, {1, EIO}, EIO, true},
      {"jump_read_fails_midway", Step::jump, {2, EIO, 100}, {}, EIO, false},
      {"sync_write_fails", Step::sync, {}, {1, ENOSPC}, ENOSPC, true},
      {"short_writes_are_continued", Step::sync, {}, {0, 0, 3}, TL_OK, false},
      {"short_reads_are_continued", Step::jump, {0, 0, 100}, {}, TL_OK, false},
      {"interrupted_calls_are_retried", Step::slide_up, {1, EINTR}, {1, EINTR}, TL_OK, false},
  };
  const Bytes content = pattern(4 * kBlock);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file_with(content, c.name);
    Handle io = open_file(path, TL_WRITE);
    Bytes model = content;
    // A modified two-block window: at 0 for sliding up, jumping and syncing,
    // one block higher for sliding down.
    put_model(io.get(), model, c.step == Step::slide_down ? kBlock + 8000 : 8000, pattern(400, 9));
    const WindowSnapshot before = snapshot(io.get());

    install_faults(c.reads, c.writes);
    const int status = run_step(io.get(), c.step, model);
    // The real calls return before any check, while the plans keep their counts for the
    // comparisons below.
    tlio_sys = tlio_default_syscalls;
    EXPECT_EQ(status, c.expected);
    EXPECT_GE(pread_plan.calls, calls_that_hit(c.reads));
    EXPECT_GE(pwrite_plan.calls, calls_that_hit(c.writes));
    if (c.window_unchanged) {
      EXPECT_EQ(snapshot(io.get()), before);
    }
    if (status != TL_OK) {
      // Whatever the failure left in the window, the bytes still read right
      // and the step succeeds once the fault is gone.
      for (off64 at = 0; at < 3 * static_cast<off64>(kBlock); at += 4096)
        EXPECT_EQ(get_bytes(io.get(), at, 4096), slice(model, at, 4096)) << at;
      // Repeats the step without faults on the same handle, which shows that the failure left it
      // usable.
      EXPECT_EQ(run_step(io.get(), c.step, model), TL_OK);
    }
    ASSERT_EQ(close_handle(io), TL_OK);
    expect_file_matches(path, model);
  }
}

TEST_F(Posixio, FailuresWhileMakingAHandleLeaveNoHandle) {
  const std::string path = scratch_path();
  std::size_t hint = 0;
  tlio *io = nullptr;
  // Without captures the lambda converts to the plain function pointer the table needs.
  tlio_sys.open = [](const char *, int, mode_t) -> int {
    errno = EMFILE;
    return -1;
  };
  EXPECT_EQ(tlio_create(path.c_str(), 0, 0, 0, 0, &hint, &io, nullptr), EMFILE);
  EXPECT_EQ(io, nullptr);

  // After the open, every failure closes the descriptor and frees the handle.
  tlio_sys = tlio_default_syscalls;
  tlio_sys.close = counting_close;
  // The open itself works and fstat fails after it, so there is a descriptor that the create has
  // to close.
  tlio_sys.fstat = [](int, struct stat *) -> int {
    errno = EIO;
    return -1;
  };
  close_calls = 0;
  EXPECT_EQ(tlio_create(path.c_str(), 0, 4096, 0, 0, &hint, &io, nullptr), EIO);
  EXPECT_EQ(io, nullptr);
  EXPECT_EQ(close_calls, 1);
  // The file made by the open stays; only the handle is given up.
  EXPECT_TRUE(std::filesystem::exists(path));

  // Only fstat goes back to the real call. The counting close stays and its count goes on, which
  // is why 2 is expected below.
  tlio_sys.fstat = tlio_default_syscalls.fstat;
  install_faults({1, EIO}, {});
  // Asking for a first region of ten bytes makes the open read the file, so the injected fault
  // strikes inside the open.
  EXPECT_EQ(tlio_open(path.c_str(), TL_SHARE, 0, 10, &hint, &io, nullptr), EIO);
  EXPECT_EQ(io, nullptr);
  EXPECT_EQ(close_calls, 2);
}

TEST_F(Posixio, ShareReleaseReportsAFailedWriteAndForgetsTheRegion) {
  const std::string path = scratch_path();
  Handle io = create_file(path, TL_SHARE);
  install_faults({}, {1, ENOSPC});
  void *region = nullptr;
  ASSERT_EQ(tlio_get(io.get(), 0, 10, RGN_WRITE, &region), TL_OK);
  std::memset(region, 1, 10);
  // In share mode the bytes go out at the release, so a full disk is reported here and not at the
  // close.
  EXPECT_EQ(tlio_rel(io.get(), 0, RGN_MODIFIED), ENOSPC);
  tlio_sys = tlio_default_syscalls;

  // A new get at the same offset works only if the failed release has given up the old region; the
  // file then holds these bytes and none of the failed ones.
  const Bytes bytes = pattern(10);
  put_bytes(io.get(), 0, bytes);
  EXPECT_EQ(read_file(path), bytes);
}

}  // namespace
}  // namespace telvar
