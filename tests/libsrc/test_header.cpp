// The classic header: byte-exact encoding in both versions, values larger
// than a window, and the reader's behaviour on damaged or hostile headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libsrc/tl3internal.h"
#include "test_util.h"

namespace telvar {
namespace {

using Bytes = std::vector<unsigned char>;
using telvar::testing::read_file;
using telvar::testing::temp_path;
using telvar::testing::write_file;

// Big-endian building blocks of a hand-written header.
void be32(Bytes &b, std::uint32_t v) {
  // Shifts of 24, 16, 8 and 0 send the most significant byte first whatever the host's byte order,
  // so 0x01020304 becomes 01 02 03 04; the cast keeps the low eight bits of each shifted value.
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}
void be64(Bytes &b, std::uint64_t v) {
  be32(b, static_cast<std::uint32_t>(v >> 32));
  be32(b, static_cast<std::uint32_t>(v));
}
// The length counts the characters alone, not the padding. Padding goes by the size of the whole
// buffer, so it is right only while everything before the name fills whole 4-byte words: "time"
// takes 4 + 4 bytes, "title" takes 4 + 5 and then 3 zeros.
void name(Bytes &b, const std::string &s) {
  be32(b, static_cast<std::uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  while (b.size() % 4) b.push_back(0);
}
// The one field whose width depends on the version: 4 bytes in version 1, 8 in version 2.
// Everything after a variable's begin therefore moves by 4 bytes between the versions.
void offset(Bytes &b, std::uint64_t v, int version) {
  if (version == 1)
    be32(b, static_cast<std::uint32_t>(v));
  else
    be64(b, v);
}

// Header of: dimensions time (record) and x = 3; global attribute
// title = "abc"; variables v(time, x) int with units = "m", and s scalar
// short, laid out with the default alignment.
Bytes expected_header(int version) {
  // The header's own length, where the fixed data starts. Two variables each store one begin
  // offset, 4 bytes wider in version 2, hence 176 + 2 * 4 = 184. A change to any name, attribute
  // or variable below changes both numbers.
  const std::uint64_t xsz = version == 1 ? 176 : 184;
  Bytes b = {'T', 'V', 'L', static_cast<unsigned char>(version)};
  be32(b, 0);               // numrecs
  be32(b, 10), be32(b, 2);  // dimensions
  name(b, "time"), be32(b, 0);
  name(b, "x"), be32(b, 3);
  be32(b, 12), be32(b, 1);  // global attributes
  name(b, "title"), be32(b, TL_CHAR), be32(b, 3);
  b.insert(b.end(), {'a', 'b', 'c', 0});
  be32(b, 11), be32(b, 2);  // variables
  name(b, "v"), be32(b, 2), be32(b, 0), be32(b, 1);
  be32(b, 12), be32(b, 1);
  name(b, "units"), be32(b, TL_CHAR), be32(b, 1);
  b.insert(b.end(), {'m', 0, 0, 0});
  // The size, 12, covers one record: 3 ints of 4 bytes, with the record dimension left out. The
  // data begins 4 bytes after the header because the fixed variable s is laid out first, although
  // it is defined second.
  be32(b, TL_INT), be32(b, 12), offset(b, xsz + 4, version);
  name(b, "s"), be32(b, 0), be32(b, 0), be32(b, 0);
  // A short takes 2 bytes, but the size is rounded up to 4, which is also why the records start at
  // xsz + 4.
  be32(b, TL_SHORT), be32(b, 4), offset(b, xsz, version);
  return b;
}

// The order of the definitions fixes the ids and the order in the header: time is dimension 0 and
// x is 1, v is variable 0 and s is 1. expected_header writes those numbers out, so the two
// functions must change together.
int create_small_dataset(const std::string &path, int mode) {
  int id = -1, time = -1, x = -1, v = -1, s = -1;
  TL_TRY(tl3::create(path.c_str(), mode, 0, 0, nullptr, &id));
  TL_TRY(tl3::def_dim(id, "time", 0, &time));
  TL_TRY(tl3::def_dim(id, "x", 3, &x));
  TL_TRY(tl3::put_att_text(id, TL_GLOBAL, "title", 3, "abc"));
  const int dims[] = {time, x};
  TL_TRY(tl3::def_var(id, "v", TL_INT, 2, dims, &v));
  TL_TRY(tl3::put_att_text(id, v, "units", 1, "m"));
  TL_TRY(tl3::def_var(id, "s", TL_SHORT, 0, nullptr, &s));
  // No call ends the definitions explicitly; the tests rely on the close to write the header and
  // the prefilled data.
  return tl3_close(id);
}

TEST(HeaderEncoding, ByteExactInBothVersions) {
  for (int version : {1, 2}) {
    const std::string path = temp_path("header");
    ASSERT_EQ(create_small_dataset(path, version == 2 ? TL_OFFSET64 : 0), TL_OK);
    Bytes file = read_file(path);
    const Bytes header = expected_header(version);
    // Must stop the test on failure, since the iterator ranges below would otherwise run past the
    // end of a short file.
    ASSERT_GE(file.size(), header.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(header.size())), header)
        << "version " << version;
    // The scalar short follows the header, prefilled (and its padding too);
    // no records exist, so the file ends there.
    const Bytes fill = {0x80, 0x01, 0x80, 0x01};
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(header.size()), file.end()), fill);
  }
}

TEST(HeaderEncoding, EmptyDatasetIs32Bytes) {
  const std::string path = temp_path("empty");
  int id = -1;
  ASSERT_EQ(tl3::create(path.c_str(), 0, 0, 0, nullptr, &id), TL_OK);
  ASSERT_EQ(tl3_close(id), TL_OK);
  // Magic and version, the record count and three absent lists of two zero words each: 4 + 4 + 3 *
  // 8 = 32 bytes.
  Bytes expected = {'T', 'V', 'L', 1};
  expected.resize(32, 0);
  EXPECT_EQ(read_file(path), expected);
}

TEST(HeaderDecoding, ReadsBackWhatWasWritten) {
  const std::string path = temp_path("roundtrip");
  ASSERT_EQ(create_small_dataset(path, TL_OFFSET64), TL_OK);
  int id = -1;
  ASSERT_EQ(tl3::open(path.c_str(), 0, 0, nullptr, &id), TL_OK);
  int ndims = 0, nvars = 0, natts = 0, unlim = 0, format = 0;
  ASSERT_EQ(tl3::inq(id, &ndims, &nvars, &natts, &unlim), TL_OK);
  EXPECT_EQ(ndims, 2);
  EXPECT_EQ(nvars, 2);
  EXPECT_EQ(natts, 1);
  // This is the id of the record dimension, time, not its length. The attribute count above is 1
  // because units belongs to v and is not a global attribute.
  EXPECT_EQ(unlim, 0);
  ASSERT_EQ(tl3::inq_format(id, &format), TL_OK);
  EXPECT_EQ(format, TL_FORMAT_OFFSET64);
  // The attribute was stored as one character without a terminator, so the zeros in this buffer
  // are what end the string for the comparison.
  char text[TL_MAX_NAME + 1] = {};
  ASSERT_EQ(tl3::get_att_text(id, 0, "units", text), TL_OK);
  EXPECT_STREQ(text, "m");
  EXPECT_EQ(tl3_close(id), TL_OK);
}

// A value larger than a window, and an item (the dimension ids of a
// variable of many dimensions) larger than the smallest block size.
TEST(HeaderDecoding, ItemsLargerThanAWindowCrossWindows) {
  for (std::size_t hint : {std::size_t{0}, std::size_t{256}}) {
    const std::string path = temp_path("large-items");
    int id = -1;
    std::size_t chunk = hint;
    ASSERT_EQ(tl3::create(path.c_str(), 0, 0, 0, &chunk, &id), TL_OK);
    std::string value(20000, ' ');
    // The alphabet repeats every 26 bytes, which divides no power of two: a piece misplaced by 256
    // bytes is off by 22 letters and one misplaced by 8192 by 2, so the comparison sees it.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(tl3::put_att_text(id, TL_GLOBAL, "history", value.size(), value.data()), TL_OK);
    int one = -1;
    ASSERT_EQ(tl3::def_dim(id, "one", 1, &one), TL_OK);
    // Repeating a dimension of length 1 makes the list of ids as long as permitted while the
    // variable itself holds a single byte.
    const std::vector<int> dims(TL_MAX_VAR_DIMS, one);
    ASSERT_EQ(tl3::def_var(id, "many", TL_BYTE, TL_MAX_VAR_DIMS, dims.data(), nullptr), TL_OK);
    ASSERT_EQ(tl3_close(id), TL_OK);

    // The size is passed by address and may have been replaced by the create, so the hint is set
    // again before the open.
    chunk = hint;
    ASSERT_EQ(tl3::open(path.c_str(), 0, 0, &chunk, &id), TL_OK);
    std::string back(value.size(), '\0');
    ASSERT_EQ(tl3::get_att_text(id, TL_GLOBAL, "history", back.data()), TL_OK);
    EXPECT_EQ(back, value);
    int ndims = 0;
    std::vector<int> ids(TL_MAX_VAR_DIMS, -1);
    ASSERT_EQ(tl3::inq_var(id, 0, nullptr, nullptr, &ndims, ids.data(), nullptr), TL_OK);
    EXPECT_EQ(ndims, TL_MAX_VAR_DIMS);
    EXPECT_EQ(ids, dims);
    EXPECT_EQ(tl3_close(id), TL_OK);
  }
}

// Puts the bytes in a scratch file and returns the status of opening it read-only. A dataset that
// does open is closed at once, so the callers can run many cases without holding handles.
int open_bytes(const Bytes &bytes) {
  const std::string path = temp_path("hostile");
  write_file(path, bytes);
  int id = -1;
  const int status = tl3::open(path.c_str(), 0, 0, nullptr, &id);
  if (status == TL_OK) tl3_close(id);
  return status;
}

// Overwrites the big-endian 32-bit word at a byte offset.
Bytes patched(Bytes b, std::size_t at, std::uint32_t value) {
  // The buffer comes in by value, so the caller's bytes stay as they were and calls can be nested
  // to patch two words. The word must lie wholly inside the buffer; nothing here checks it.
  Bytes word;
  be32(word, value);
  std::copy(word.begin(), word.end(), b.begin() + static_cast<long>(at));
  return b;
}

TEST(HeaderDecoding, DamagedHeadersAreRefused) {
  Bytes valid = expected_header(1);
  valid.insert(valid.end(), {0x80, 0x01, 0x80, 0x01});
  // The undamaged bytes must open first, or the refusals below could come from a mistake in the
  // base header instead of the patched word.
  ASSERT_EQ(open_bytes(valid), TL_OK);

  Bytes version3 = valid;
  version3[3] = 3;
  Bytes version0 = valid;
  version0[3] = 0;
  Bytes magic = valid;
  magic[0] = 'X';
  // The patch offsets hold for version 1 only. Word 8 is the dimension tag, 12 its count, 16 the
  // length of "time", 60 and 64 the type and length of title, 76 the variable count, 88 to 96 the
  // rank and ids of v, 132 and 140 its type and begin, and 172 the begin of s.
  struct Case {
    const char *what;
    Bytes bytes;
    int status;
  } cases[] = {
      {"version 3", version3, TL_ERR_NOT_TELVAR},
      {"version 0", version0, TL_ERR_NOT_TELVAR},
      {"magic", magic, TL_ERR_NOT_TELVAR},
      {"three bytes", Bytes{'T', 'V', 'L'}, TL_ERR_NOT_TELVAR},
      {"empty file", Bytes{}, TL_ERR_NOT_TELVAR},
      {"attribute tag in dimension position", patched(valid, 8, 12), EINVAL},
      {"dimension count beyond the file", patched(valid, 12, 0xFFFFFFFF), TL_ERR_NOT_TELVAR},
      {"name length beyond the file", patched(valid, 16, 0xFFFFFFF0), TL_ERR_NOT_TELVAR},
      {"name longer than any name", patched(valid, 16, 300), TL_ERR_NOT_TELVAR},
      {"attribute type 7", patched(valid, 60, 7), TL_ERR_NOT_TELVAR},
      {"attribute type 0", patched(valid, 60, 0), TL_ERR_NOT_TELVAR},
      {"attribute count beyond the file", patched(valid, 64, 0x7FFFFFFF), TL_ERR_NOT_TELVAR},
      {"variable count beyond the file", patched(valid, 76, 0x10000000), TL_ERR_NOT_TELVAR},
      {"ndims beyond the limit", patched(valid, 88, 5000), TL_ERR_NOT_TELVAR},
      {"dimension id out of range", patched(valid, 96, 2), TL_ERR_BAD_DIM},
      {"record dimension second", patched(patched(valid, 92, 1), 96, 0), TL_ERR_UNLIM_POS},
      {"variable type 9", patched(valid, 132, 9), TL_ERR_NOT_TELVAR},
      {"begin inside the header", patched(valid, 172, 8), TL_ERR_NOT_TELVAR},
      {"begin negative", patched(valid, 172, 0x80000000), TL_ERR_NOT_TELVAR},
      {"records before the fixed data", patched(valid, 140, 100), TL_ERR_NOT_TELVAR},
  };
  for (const auto &c : cases) EXPECT_EQ(open_bytes(c.bytes), c.status) << c.what;
}

TEST(HeaderDecoding, AbsentListsMayUseEitherTag) {
  Bytes b = {'T', 'V', 'L', 1};
  be32(b, 0);
  be32(b, 10), be32(b, 0);  // dimension tag, no elements
  be32(b, 0), be32(b, 0);
  be32(b, 0), be32(b, 0);
  // An empty list is accepted with its own tag or with zero, whereas a wrong tag before a list
  // that has elements is refused above with EINVAL.
  EXPECT_EQ(open_bytes(b), TL_OK);
  // A header that ends after the record count reads its lists as absent.
  EXPECT_EQ(open_bytes(Bytes{'T', 'V', 'L', 2, 0, 0, 0, 0}), TL_OK);
}

TEST(HeaderDecoding, EveryTruncationFailsCleanlyOrOpens) {
  Bytes valid = expected_header(2);
  valid.insert(valid.end(), {0x80, 0x01, 0x80, 0x01});
  // Runs from the empty file up to one byte short of the complete one: 184 + 4 bytes give 188
  // prefixes. Which of them open is left free, as some cuts fall where the remaining lists read as
  // absent.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    const int status = open_bytes(Bytes(valid.begin(), valid.begin() + static_cast<long>(n)));
    EXPECT_TRUE(status == TL_OK || status == TL_ERR_NOT_TELVAR || status == TL_ERR_BAD_DIM ||
                status == EINVAL)
        << "prefix of " << n << " bytes gave " << status;
  }
}

}  // namespace
}  // namespace telvar
