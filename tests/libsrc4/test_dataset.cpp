// Classic datasets through the public interface: ids, modes and formats,
// file kinds, layout, define mode, limits, names and attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"
#include "type_codes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using telvar::testing::read_file;
using telvar::testing::temp_path;
using telvar::testing::write_file;

// Success of stat() is the whole test. Since stat() follows symbolic links, a link counts as
// existing only while its target does.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Reads four bytes as a big-endian number: 00 00 10 00 gives 4096. Each byte that is shifted is
// widened to 32 unsigned bits first, because an unsigned char would otherwise promote to int, and
// a top byte of 0x80 shifted by 24 does not fit one. There is no bounds check, so at + 4 may not
// exceed the size of b.
std::uint32_t be32_at(const Bytes &b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// ---------------------------------------------------------------------------
// Ids
// ---------------------------------------------------------------------------

TEST(Registry, NumberingStartsAgainWhenNothingIsOpen) {
  const std::string path = temp_path("ids");
  int a = 0, b = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &a), TL_OK);
  // The upper 16 bits of an id are a file index and the first index given out is 1, so the first
  // id is 1 << 16 = 0x10000.
  EXPECT_EQ(a, 0x10000);
  // A system error comes back as its plain positive errno value; 2 is ENOENT. FileKinds checks the
  // same thing by name.
  EXPECT_EQ(tl_open("/nonexistent/file", 0, &b), 2);  // a failed open uses no number
  // This create runs while the first file is still open, and a create over an open file is
  // refused. So the test relies on temp_path returning a different path for each call, even with
  // the same stem.
  ASSERT_EQ(tl_create(temp_path("ids").c_str(), 0, &b), TL_OK);
  EXPECT_EQ(b, 0x20000);
  EXPECT_EQ(tl_close(a), TL_OK);
  EXPECT_EQ(tl_close(b), TL_OK);
  // Both datasets are closed by now, so numbering is back at index 1. Had one of them stayed open,
  // the next index would have been 3.
  ASSERT_EQ(tl_open(path.c_str(), 0, &a), TL_OK);
  EXPECT_EQ(a, 0x10000);
  EXPECT_EQ(tl_close(a), TL_OK);
}

TEST(Registry, GroupBitsOfAClassicIdAreIgnored) {
  int id = 0, ndims = -1;
  ASSERT_EQ(tl_create(temp_path("group-bits").c_str(), 0, &id), TL_OK);
  // Adding 5 or 7 changes just the low 16 bits, so these calls reach the same dataset. Adding
  // 0x10000 below changes the index from 1 to 2, which nothing holds, and the lookup fails.
  EXPECT_EQ(tl_def_dim(id + 5, "x", 3, nullptr), TL_OK);
  EXPECT_EQ(tl_inq_ndims(id + 7, &ndims), TL_OK);
  EXPECT_EQ(ndims, 1);
  EXPECT_EQ(tl_inq_ndims(id + 0x10000, &ndims), TL_ERR_BAD_ID);
  // A close through an id with group bits set releases the dataset itself, so the plain id is dead
  // on the next line.
  EXPECT_EQ(tl_close(id + 5), TL_OK);
  EXPECT_EQ(tl_close(id), TL_ERR_BAD_ID);
}

// The 16-bit file index wraps to 1, never to a negative or a held id.
TEST(Registry, WrappedIndicesSkipOpenDatasets) {
  const std::string path = temp_path("wrap");
  int held = 0, id = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &held), TL_OK);
  // Leaving define mode puts a header in the file, which the opens in the loop need in order to
  // recognise it.
  ASSERT_EQ(tl_enddef(held), TL_OK);
  // The held dataset has index 1 and keeps the registry from becoming empty. Each open therefore
  // takes the next index, although the one before it has already been closed. The last index,
  // 32767, gives 0x7FFF0000; one more step would set the sign bit of a 32-bit int.
  for (int i = 2; i <= 32767; ++i) {
    ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
    ASSERT_EQ(id, i << 16);
    ASSERT_EQ(tl_close(id), TL_OK);
  }
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(id, 2 << 16);  // index 1 is held
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(tl_close(held), TL_OK);
}

TEST(Registry, CallsWithoutADataset) {
  int format = 0;
  // With no place to store a result the call succeeds without looking at the id. The same id with
  // a real pointer is looked up and refused, as no dataset has index 32767.
  EXPECT_EQ(tl_inq_format(0x7FFF0000, nullptr), TL_OK);
  EXPECT_EQ(tl_inq_format(0x7FFF0000, &format), TL_ERR_BAD_ID);
  // 12345 is below 65536, so its file index is 0, which is never given out: numbering starts at 1
  // and wraps to 1.
  EXPECT_EQ(tl_redef(12345), TL_ERR_BAD_ID);
  EXPECT_EQ(tl_close(-1), TL_ERR_BAD_ID);
}

// ---------------------------------------------------------------------------
// Modes and formats
// ---------------------------------------------------------------------------

TEST(Modes, RefusedAndAcceptedBits) {
  const std::string path = temp_path("modes");
  int id = 0;
  // Refused for create are TL_WRITE, the two format bits together, the two parallel bits together,
  // and two bare values. No file exists yet, so the status can come from the mode alone.
  for (int mode : {TL_WRITE, TL_OFFSET64 | TL_ENHANCED, TL_PAR_IO1 | TL_PAR_IO2, 0x10000, 0x2})
    EXPECT_EQ(tl_create(path.c_str(), mode, &id), TL_ERR_INVALID_ARG) << mode;
  // Creates the file that the rest of the test opens. It also shows that 0x400 and
  // TL_CLASSIC_MODEL are accepted here, while tl_open refuses both below.
  ASSERT_EQ(tl_create(path.c_str(), 0x400 | TL_CLASSIC_MODEL, &id), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  // The file is present and valid, so these failures are due to the mode bits. The format of an
  // existing file is read from its contents, and a caller may not state it when opening.
  for (int mode : {TL_ENHANCED, TL_OFFSET64, TL_CLASSIC_MODEL, 0x400, TL_PAR_IO1 | TL_PAR_IO2})
    EXPECT_EQ(tl_open(path.c_str(), mode, &id), TL_ERR_INVALID_ARG) << mode;
  ASSERT_EQ(tl_open(path.c_str(), TL_NOCLOBBER | TL_WRITE | TL_SHARE, &id), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
  // TL_NOCLOBBER is accepted and has no effect on an open, but makes a create fail when the file
  // exists. The next create passes mode 0, which overwrites.
  EXPECT_EQ(tl_create(path.c_str(), TL_NOCLOBBER, &id), TL_ERR_EXISTS);
  ASSERT_EQ(tl_create_par(path.c_str(), 0, 0, 0, &id), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(Modes, DefaultFormat) {
  int old = 0, id = 0, format = 0;
  // The refused value 7 changes nothing, yet the current default is still reported through old. A
  // caller can thus read the default by passing a bad format.
  EXPECT_EQ(tl_set_default_format(7, &old), TL_ERR_INVALID_ARG);
  EXPECT_EQ(old, TL_FORMAT_CLASSIC);
  ASSERT_EQ(tl_set_default_format(TL_FORMAT_OFFSET64, &old), TL_OK);
  const std::string path = temp_path("default-format");
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_inq_format(id, &format), TL_OK);
  EXPECT_EQ(format, TL_FORMAT_OFFSET64);
  EXPECT_EQ(tl_close(id), TL_OK);
  // Byte 3 of a classic file is its version number: 2 for the TL_OFFSET64 format.
  EXPECT_EQ(read_file(path)[3], 2);
  // A default of the enhanced format turns a version-2 create into an
  // enhanced one.
  ASSERT_EQ(tl_set_default_format(TL_FORMAT_ENHANCED, &old), TL_OK);
  EXPECT_EQ(old, TL_FORMAT_OFFSET64);
  ASSERT_EQ(tl_create(temp_path("enhanced").c_str(), TL_OFFSET64, &id), TL_OK);
  EXPECT_EQ(tl_inq_format(id, &format), TL_OK);
  EXPECT_EQ(format, TL_FORMAT_ENHANCED);
  EXPECT_EQ(tl_close(id), TL_OK);
  // The default belongs to the process and not to a dataset, so it has to be put back: other tests
  // create files with mode 0 and expect the classic format. Null is accepted when the old value is
  // not wanted.
  ASSERT_EQ(tl_set_default_format(TL_FORMAT_CLASSIC, nullptr), TL_OK);
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  // Index 1 again, so closing the enhanced dataset released its number as well: both kinds share
  // one numbering.
  EXPECT_EQ(id, 0x10000);
  EXPECT_EQ(tl_inq_format(id, &format), TL_OK);
  EXPECT_EQ(format, TL_FORMAT_CLASSIC);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(FileKinds, DetectedFromTheFirstFourBytes) {
  // Each case holds the complete contents of a file and the status that tl_open must return for
  // it. Files of two and four bytes are included to cover input that ends within or right after
  // the bytes examined.
  struct Case {
    Bytes bytes;
    int status;
  } cases[] = {
      {{0x0E, 0x03, 0x13, 0x01, 0, 0, 0, 0}, TL_ERR_NOT_BUILT},  // HDF4
      {{0x89, 'H', 'D', 'F', 0, 0, 0, 0}, TL_ERR_HDF},           // HDF5, damaged
      {{'x', 'H', 'D', 'F'}, TL_ERR_HDF},                        // byte 0 is not examined
      {{'T', 'V'}, TL_ERR_NOT_TELVAR},                           // short file
      {{'T', 'V', 'X', 1, 0, 0, 0, 0}, TL_ERR_NOT_TELVAR},
  };
  for (const auto &c : cases) {
    const std::string path = temp_path("kind");
    write_file(path, c.bytes);
    int id = 0;
    EXPECT_EQ(tl_open(path.c_str(), 0, &id), c.status);
    // tl_delete gives one answer for all these kinds, where tl_open tells them apart. Anything it
    // does not recognise as its own format stays on disk.
    EXPECT_EQ(tl_delete(path.c_str()), TL_ERR_NOT_TELVAR);
    EXPECT_TRUE(exists(path));
  }
  int id = 0;
  EXPECT_EQ(tl_open(temp_path("missing").c_str(), 0, &id), ENOENT);
  ASSERT_EQ(tl_create(temp_path("first").c_str(), 0, &id), TL_OK);
  EXPECT_EQ(id, 0x10000);  // no entry was left behind
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Layout on disk
// ---------------------------------------------------------------------------

// One TL_INT variable of 10 elements behind an 80-byte header.
int make_int_variable(const std::string &path, int *idp) {
  // Leaves the new dataset open in define mode with its id in *idp, so the caller must end define
  // mode, close or abort. Dimension x and variable v are the first of their kinds and both get id
  // 0, which callers use directly. The early returns depend on TL_OK being zero; after a failed
  // definition the dataset is still open.
  int x = 0;
  if (int s = tl_create(path.c_str(), 0, idp)) return s;
  if (int s = tl_def_dim(*idp, "x", 10, &x)) return s;
  return tl_def_var(*idp, "v", TL_INT, 1, &x, nullptr);
}

TEST(Layout, BeginOffsetsAndAlignment) {
  int id = 0;
  const std::string plain = temp_path("layout");
  ASSERT_EQ(make_int_variable(plain, &id), TL_OK);
  // Closing in define mode first ends that mode, which lays out the file, writes the header and
  // prefills v.
  ASSERT_EQ(tl_close(id), TL_OK);
  Bytes file = read_file(plain);
  // 80 bytes of header and 10 elements of 4 bytes make 120. This is an ASSERT because be32_at
  // reads at fixed offsets without checking the length.
  ASSERT_EQ(file.size(), 120u);
  // The begin of v is the last field of the header: four bytes at 76, just before the data at 80.
  EXPECT_EQ(be32_at(file, 76), 80u);  // begin of v
  // With no _FillValue set, a TL_INT element is prefilled with -2147483647, which is 0x80000001 in
  // two's complement. The loop checks each of the ten elements.
  for (std::size_t at = 80; at < 120; at += 4) EXPECT_EQ(be32_at(file, at), 0x80000001u);

  const std::string aligned = temp_path("aligned");
  ASSERT_EQ(make_int_variable(aligned, &id), TL_OK);
  // The four numbers are free space after the header, alignment of the fixed data, free space
  // after that data, and alignment of the records. The header ends at 80, so v moves up to the
  // next multiple of 4096, which is 4096 itself.
  EXPECT_EQ(tl__enddef(id, 0, 4096, 0, 4096), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  file = read_file(aligned);
  EXPECT_EQ(be32_at(file, 76), 4096u);
  EXPECT_EQ(file.size(), 4096u + 40);
}

TEST(Layout, AlignmentZeroOnlyKeepsExistingOffsets) {
  int id = 0;
  const std::string path = temp_path("align-zero");
  ASSERT_EQ(make_int_variable(path, &id), TL_OK);
  // Alignment 0 means "keep the present offset". This dataset has never been laid out, so there is
  // no offset to keep and the call is refused. Each refused call leaves define mode on, so the
  // next one can follow directly.
  EXPECT_EQ(tl__enddef(id, 0, 0, 0, 1), TL_ERR_INVALID_ARG);
  // Free space or alignment beyond any file offset.
  EXPECT_EQ(tl__enddef(id, SIZE_MAX - 1, 4, 0, 4), TL_ERR_INVALID_ARG);
  // With a 64-bit size_t this alignment is 2^63, one more than the largest signed 64-bit offset.
  EXPECT_EQ(tl__enddef(id, 0, SIZE_MAX / 2 + 1, 0, 1), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl__enddef(id, 0, 4, 0x7FFFFFFFFFFFFFF0, 4), TL_ERR_INVALID_ARG);
  // Puts v at 512, the offset that the calls after tl_redef are measured against.
  ASSERT_EQ(tl__enddef(id, 0, 512, 0, 1), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  // 512 still has the room asked for: kept.  A new alignment that the old
  // offset does not meet would move data towards the start: refused.
  EXPECT_EQ(tl__enddef(id, 100, 0, 0, 0), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  // 512 is not a multiple of 300, and the first multiple after the 80-byte header is 300, below
  // the present offset. With 256 on the next line, 512 is a multiple already and stays, although a
  // new file would have placed v at 256.
  EXPECT_EQ(tl__enddef(id, 0, 300, 0, 1), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl__enddef(id, 0, 256, 0, 1), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(be32_at(read_file(path), 76), 512u);
}

TEST(Layout, PrefillPatternsFollowTypeAndFillValue) {
  const std::string path = temp_path("prefill");
  int id = 0, x = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 2, &x), TL_OK);
  // Every classic type, in the order of the table that the tail below follows.
  for (int t : telvar::testing::classic_type_codes())
    ASSERT_EQ(tl_def_var(id, ("v" + std::to_string(t)).c_str(), t, 1, &x, nullptr), TL_OK);
  int custom = 0;
  ASSERT_EQ(tl_def_var(id, "custom", TL_SHORT, 1, &x, &custom), TL_OK);
  // A _FillValue attribute of the variable's own type replaces the default pattern, so the last
  // four bytes of the file must be 00 07 twice.
  const short fill = 7;
  ASSERT_EQ(tl_put_att_short(id, custom, "_FillValue", TL_SHORT, 1, &fill), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  const Bytes file = read_file(path);
  // Two elements per variable, in file order: byte, char, short, int, float, double and the custom
  // short, 4 + 4 + 4 + 8 + 8 + 16 + 4 = 48 bytes. The two bytes and two chars are padded to four,
  // and the padding holds the fill pattern too, hence four times 0x81.
  const Bytes tail = {0x81, 0x81, 0x81, 0x81, 0,    0,    0,    0,    0x80, 0x01, 0x80, 0x01,
                      0x80, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x7C, 0xF0, 0x00, 0x00,
                      0x7C, 0xF0, 0x00, 0x00, 0x47, 0x9E, 0,    0,    0,    0,    0,    0,
                      0x47, 0x9E, 0,    0,    0,    0,    0,    0,    0x00, 0x07, 0x00, 0x07};
  // Guards the iterator arithmetic below, which would start before the vector if the file were
  // shorter than the tail. Comparing from the end keeps the test independent of the header's
  // length.
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(Bytes(file.end() - static_cast<long>(tail.size()), file.end()), tail);
}

TEST(Layout, FillValueOfTheWrongTypeFailsTheEndOfDefineMode) {
  const std::string path = temp_path("bad-fill");
  int id = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 2, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 1, &x, &v), TL_OK);
  const short fill = 1;
  // Storing the attribute succeeds: its type is compared with the variable's when the fill value
  // is needed, not when it is set.
  ASSERT_EQ(tl_put_att_short(id, v, "_FillValue", TL_SHORT, 1, &fill), TL_OK);
  EXPECT_EQ(tl_enddef(id), TL_ERR_BAD_TYPE);
  int old = 0;
  // The failed tl_enddef has left the dataset in define mode, so filling can be turned off and the
  // same call tried again. tl_set_fill hands back the previous setting, which the checks here
  // follow from TL_FILL to TL_NOFILL.
  ASSERT_EQ(tl_set_fill(id, TL_NOFILL, &old), TL_OK);
  EXPECT_EQ(old, TL_FILL);
  EXPECT_EQ(tl_enddef(id), TL_OK);  // nothing to fill
  ASSERT_EQ(tl_set_fill(id, TL_FILL, &old), TL_OK);
  EXPECT_EQ(old, TL_NOFILL);
  EXPECT_EQ(tl_set_fill(id, 5, &old), TL_ERR_INVALID_ARG);
  // The unsuitable _FillValue is still there and filling is on again, but define mode is over, so
  // the close has nothing to prefill and succeeds.
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A record variable is filled only as records appear, so its _FillValue is
// refused then, not at the end of define mode.
TEST(Layout, BadFillValueOfARecordVariableFailsItsGrowth) {
  int id = 0, time = 0, v = 0;
  ASSERT_EQ(tl_create(temp_path("bad-record-fill").c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 1, &time, &v), TL_OK);
  const double fill = 1;
  ASSERT_EQ(tl_put_att_double(id, v, "_FillValue", TL_DOUBLE, 1, &fill), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // Writing record 2 of an empty variable grows it from 0 to 3 records, and records 0 and 1 have
  // to be filled. That is when the TL_DOUBLE fill value is found not to match TL_INT.
  const size_t index = 2;
  const int value = 5;
  EXPECT_EQ(tl_put_var1_int(id, v, &index, &value), TL_ERR_BAD_TYPE);
  ASSERT_EQ(tl_set_fill(id, TL_NOFILL, nullptr), TL_OK);
  // With filling off the same write goes through, which shows that the refused one left the
  // dataset usable.
  EXPECT_EQ(tl_put_var1_int(id, v, &index, &value), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Define mode, close and abort
// ---------------------------------------------------------------------------

TEST(Lifecycle, ModeErrors) {
  const std::string path = temp_path("modes");
  int id = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  // A created dataset starts in define mode, so entering it again is an error, and so is a sync
  // before the header is settled.
  EXPECT_EQ(tl_redef(id), TL_ERR_IN_DEFINE);
  EXPECT_EQ(tl_sync(id), TL_ERR_IN_DEFINE);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(tl_enddef(id), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_def_dim(id, "x", 1, nullptr), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_sync(id), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  // Without TL_WRITE, entering define mode, changing the fill setting, putting attributes and
  // renaming are each refused with the same status.
  EXPECT_EQ(tl_redef(id), TL_ERR_READ_ONLY);
  EXPECT_EQ(tl_set_fill(id, TL_NOFILL, nullptr), TL_ERR_READ_ONLY);
  EXPECT_EQ(tl_put_att_text(id, TL_GLOBAL, "a", 1, "x"), TL_ERR_READ_ONLY);
  EXPECT_EQ(tl_rename_dim(id, 0, "y"), TL_ERR_READ_ONLY);
  int pe = -1;
  EXPECT_EQ(tl_inq_base_pe(id, &pe), TL_OK);
  EXPECT_EQ(pe, 0);
  // Accepted even for a value other than the 0 reported above, and on a read-only dataset.
  EXPECT_EQ(tl_set_base_pe(id, 3), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(Lifecycle, AbortRightAfterCreateDeletesTheFile) {
  const std::string path = temp_path("abort-new");
  int id = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 1, nullptr), TL_OK);
  // The dataset has never left define mode, so nothing in the file is worth keeping: abort removes
  // it and releases the id.
  EXPECT_EQ(tl_abort(id), TL_OK);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(tl_close(id), TL_ERR_BAD_ID);
}

TEST(Lifecycle, AbortAfterRedefLeavesTheFileAsItWas) {
  const std::string path = temp_path("abort-redef");
  int id = 0;
  ASSERT_EQ(make_int_variable(path, &id), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  const Bytes before = read_file(path);
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "y", 4, nullptr), TL_OK);
  // The new dimension and a 40-byte attribute would not fit in the 80 bytes before the data of v.
  // Had any of the redefinition been written or the data moved, the byte comparison below would
  // show it.
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "history", 40, std::string(40, 'h').c_str()), TL_OK);
  EXPECT_EQ(tl_abort(id), TL_OK);
  EXPECT_EQ(read_file(path), before);
}

TEST(Lifecycle, DataModeRenamesSurviveAnAbortAfterRedef) {
  const std::string path = temp_path("abort-rename");
  int id = 0;
  ASSERT_EQ(make_int_variable(path, &id), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // The new name is as long as the old one, so the rename is allowed outside define mode. It has
  // to reach the file by the time of the abort, which throws away just what was defined after
  // tl_redef.
  ASSERT_EQ(tl_rename_var(id, 0, "w"), TL_OK);  // data mode: header only marked dirty
  ASSERT_EQ(tl_redef(id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "later", 2, nullptr), TL_OK);
  ASSERT_EQ(tl_abort(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  int varid = -1, ndims = 0;
  EXPECT_EQ(tl_inq_varid(id, "w", &varid), TL_OK);
  EXPECT_EQ(tl_inq_ndims(id, &ndims), TL_OK);
  // One dimension: x is there and "later" went with the abort. Reopening the file makes these
  // checks read what is on disk, not what the aborted dataset held in memory.
  EXPECT_EQ(ndims, 1);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(Lifecycle, CloseOfAnOversizedNewDatasetDeletesIt) {
  const std::string path = temp_path("too-big");
  int id = 0, big = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  // Each variable takes 2,000,000,000 * 8 = 16 * 10^9 bytes. That puts the start of b far beyond
  // what the 4-byte begin field of version 1 can hold.
  ASSERT_EQ(tl_def_dim(id, "big", 2000000000, &big), TL_OK);
  ASSERT_EQ(tl_def_var(id, "a", TL_DOUBLE, 1, &big, &v), TL_OK);
  ASSERT_EQ(tl_def_var(id, "b", TL_DOUBLE, 1, &big, &v), TL_OK);
  // The close ends define mode first, and the layout fails there. The id is released and the new
  // file removed even though an error is returned, so the caller has nothing left to abort.
  EXPECT_EQ(tl_close(id), TL_ERR_VAR_SIZE);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(tl_close(id), TL_ERR_BAD_ID);
}

TEST(Lifecycle, Version1SizeLimits) {
  int id = 0, rows = 0, cols = 0, dims[2] = {0, 0};
  ASSERT_EQ(tl_create(temp_path("v1-limits").c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "rows", 3000, &rows), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "cols", 1000000, &cols), TL_OK);
  dims[0] = rows;
  dims[1] = cols;
  // 3000 * 1,000,000 bytes is 3 * 10^9, more than 2^31 - 1. The variable's own start is still just
  // after the header, and the limit applies to starts.
  ASSERT_EQ(tl_def_var(id, "big", TL_BYTE, 2, dims, nullptr), TL_OK);
  // Must come before tl_enddef, which would otherwise write three billion fill bytes.
  ASSERT_EQ(tl_set_fill(id, TL_NOFILL, nullptr), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);  // the last fixed variable may be large
  ASSERT_EQ(tl_redef(id), TL_OK);
  // Now "big" is no longer the last fixed variable, and the new one would have to start beyond 3 *
  // 10^9. The same definitions become invalid through what follows them.
  ASSERT_EQ(tl_def_var(id, "after", TL_BYTE, 1, &rows, nullptr), TL_OK);
  EXPECT_EQ(tl_enddef(id), TL_ERR_VAR_SIZE);
  EXPECT_EQ(tl_abort(id), TL_OK);
}

// Sizes past the range of file offsets are refused where they are made, in
// both versions (with fill on: nothing is prefilled), and what was refused
// leaves a dataset that closes and opens again.
TEST(Lifecycle, SizesPastTheRangeOfFileOffsetsAreRefused) {
  struct Case {
    const char *name;
    std::vector<std::size_t> lengths;  // TL_UNLIMITED first makes a record variable
    int type;
    int def_status;  // of tl_def_var; when TL_OK, tl_enddef refuses
  };
  // 2^30 is a valid dimension length in both versions, so a refusal is due to the product of the
  // lengths, not to one of them.
  const std::size_t g = std::size_t{1} << 30;
  // The products show why each row is refused. 2^1023 elements and 2^90 floats are far out of
  // range. 2^60 * 8 bytes is exactly 2^63, and so is one record of 2^61 floats. The last row has
  // (2^30 - 1)(2^30 + 1) = 2^60 - 1 doubles, or 2^63 - 8 bytes: a size that fits by itself but not
  // once the header in front of it is added.
  const std::vector<Case> cases = {
      {"1023 dimensions of 2", std::vector<std::size_t>(1023, 2), TL_BYTE, TL_ERR_VAR_SIZE},
      {"three of 2^30 floats", {g, g, g}, TL_FLOAT, TL_ERR_VAR_SIZE},
      {"2^63 bytes", {g, g, 8}, TL_BYTE, TL_ERR_VAR_SIZE},
      {"records of 2^63 bytes", {TL_UNLIMITED, g, g, 2}, TL_FLOAT, TL_ERR_VAR_SIZE},
      {"2^63 - 8 bytes: the end passes 2^63", {g - 1, g + 1}, TL_DOUBLE, TL_OK},
  };
  for (const int version : {0, TL_OFFSET64}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (version ? " (version 2)" : " (version 1)"));
      const std::string path = temp_path("offset-range");
      int id = -1;
      ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER | version, &id), TL_OK);
      std::vector<int> dims(c.lengths.size());
      for (std::size_t i = 0; i < c.lengths.size(); ++i)
        ASSERT_EQ(tl_def_dim(id, ("d" + std::to_string(i)).c_str(), c.lengths[i], &dims[i]), TL_OK);
      const int ndims = static_cast<int>(dims.size());
      ASSERT_EQ(tl_def_var(id, "v", c.type, ndims, dims.data(), nullptr), c.def_status);
      if (c.def_status == TL_OK) {
        // The failed tl_enddef keeps the dataset in define mode. The close then tries the same
        // layout, fails in the same way and removes the new file.
        EXPECT_EQ(tl_enddef(id), TL_ERR_VAR_SIZE);
        EXPECT_EQ(tl_close(id), TL_ERR_VAR_SIZE);
        EXPECT_FALSE(exists(path));
        continue;
      }
      int one = -1;
      // For the other rows the refused variable must have left no trace. A further dimension and
      // variable can be added, the close succeeds, and the reopened file has one variable. The
      // dimensions made for the refused variable do remain.
      ASSERT_EQ(tl_def_dim(id, "one", 1, &one), TL_OK);
      ASSERT_EQ(tl_def_var(id, "small", TL_INT, 1, &one, nullptr), TL_OK);
      ASSERT_EQ(tl_close(id), TL_OK);
      ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
      int nvars = 0;
      EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
      EXPECT_EQ(nvars, 1);
      EXPECT_EQ(tl_close(id), TL_OK);
    }
  }
}

// A file shorter than its layout (cut by another process, or a hostile
// header): a reader that is neither writable nor in share mode gets every
// byte before the end and TL_ERR_TRUNC for a read that needs more; share
// mode and writable datasets read zeros; a writable open that writes
// nothing leaves the file as short as it was, one that writes pads only
// to what it wrote.
TEST(Lifecycle, ReadsPastTheEndOfAShortFile) {
  const std::string path = temp_path("short");
  constexpr int kN = 4096;
  int id = -1, n = -1, v = -1;
  ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "n", kN, &n), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 1, &n, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  std::vector<int> values(kN);
  // Element i holds i + 1, so no stored element is 0 and a zero read later can only stand for a
  // missing one.
  for (int i = 0; i < kN; ++i) values[static_cast<std::size_t>(i)] = i + 1;
  ASSERT_EQ(tl_put_var_int(id, v, values.data()), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  const Bytes whole = read_file(path);
  // Removes 4 * 2048 = 8192 bytes from the end. Elements 0 to 2047 stay in the file, 2048 to 4095
  // are gone, and the header still declares 4096.
  const std::size_t cut = whole.size() - 4 * (kN / 2);  // half the values are gone
  write_file(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));

  const std::size_t last_present = kN / 2 - 1, first_missing = kN / 2, all = kN;
  const std::size_t zero = 0;
  int value = 0;
  std::vector<int> got(kN);
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  EXPECT_EQ(tl_get_var1_int(id, v, &last_present, &value), TL_OK);
  // The last element present has index 2047 and value 2048, so the cut falls exactly between it
  // and the first missing one.
  EXPECT_EQ(value, kN / 2);
  EXPECT_EQ(tl_get_var1_int(id, v, &first_missing, &value), TL_ERR_TRUNC);
  // A range that begins inside the file and runs past its end is reported as truncated too; the
  // part that is there does not turn it into a success.
  EXPECT_EQ(tl_get_vara_int(id, v, &zero, &all, got.data()), TL_ERR_TRUNC);
  EXPECT_EQ(tl_get_var_int(id, v, got.data()), TL_ERR_TRUNC);
  EXPECT_EQ(tl_close(id), TL_OK);

  // Both modes read a missing element as 0 and report success. The size check after each close
  // shows that a writable open by itself does not extend the file.
  for (const int mode : {TL_READONLY | TL_SHARE, TL_WRITE}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(tl_open(path.c_str(), mode, &id), TL_OK);
    EXPECT_EQ(tl_get_var1_int(id, v, &first_missing, &value), TL_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(tl_close(id), TL_OK);
    EXPECT_EQ(read_file(path).size(), cut) << "the damage must stay visible";
  }

  const std::size_t middle = kN * 3 / 4;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  EXPECT_EQ(tl_put_var1_int(id, v, &middle, &value), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
  // Element 3072 was written, so the file now ends right after it and lacks the 4096 - 3072 - 1 =
  // 1023 elements behind: 4092 bytes short of the whole. Padding covers the gap from 2048 to 3071.
  EXPECT_EQ(read_file(path).size(), whole.size() - 4 * (kN - middle - 1));
}

// A hostile header declaring far more records than the file holds.
TEST(Lifecycle, RecordsDeclaredPastTheEndAreRefused) {
  const std::string path = temp_path("short-records");
  int id = -1, t = -1, v = -1;
  ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "t", TL_UNLIMITED, &t), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_DOUBLE, 1, &t, &v), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  Bytes bytes = read_file(path);
  // Bytes 4 to 7 of the header are the record count, most significant byte first. The dataset was
  // closed with no records, so the file has no data at all behind its header.
  bytes[4] = 0x7f, bytes[5] = bytes[6] = bytes[7] = 0xff;  // 2^31 - 1 records
  write_file(path, bytes);
  // The open succeeds: the declared count is not held against the length of the file until
  // something is read.
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  const std::size_t first = 0, far = 123456789;
  double value = 0;
  // Both indices are below the declared 2^31 - 1, so they pass as valid records and fail for lack
  // of data. Record 0 is already past the end.
  EXPECT_EQ(tl_get_var1_double(id, v, &first, &value), TL_ERR_TRUNC);
  EXPECT_EQ(tl_get_var1_double(id, v, &far, &value), TL_ERR_TRUNC);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(Lifecycle, ReadOnlySyncSeesAWritersChanges) {
  const std::string path = temp_path("reader-sync");
  int writer = 0, reader = 0, ndims = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &writer), TL_OK);
  // Gives the file a header, without which the reader could not open it.
  ASSERT_EQ(tl_enddef(writer), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &reader), TL_OK);
  ASSERT_EQ(tl_redef(writer), TL_OK);
  ASSERT_EQ(tl_def_dim(writer, "x", 5, nullptr), TL_OK);
  ASSERT_EQ(tl_def_var(writer, "v", TL_FLOAT, 0, nullptr, nullptr), TL_OK);
  ASSERT_EQ(tl_enddef(writer), TL_OK);
  // The order matters: the writer has to flush its new header before the reader's sync can pick it
  // up.
  ASSERT_EQ(tl_sync(writer), TL_OK);
  int varid = -1;
  EXPECT_EQ(tl_inq_ndims(reader, &ndims), TL_OK);
  // The reader works from the header it read when opening, so it still has no dimension and no
  // variable until its own tl_sync reads the header again.
  EXPECT_EQ(ndims, 0);
  EXPECT_EQ(tl_inq_varid(reader, "v", &varid), TL_ERR_NO_VAR);
  ASSERT_EQ(tl_sync(reader), TL_OK);
  EXPECT_EQ(tl_inq_ndims(reader, &ndims), TL_OK);
  EXPECT_EQ(ndims, 1);
  EXPECT_EQ(tl_inq_varid(reader, "v", &varid), TL_OK);
  EXPECT_EQ(varid, 0);
  EXPECT_EQ(tl_close(reader), TL_OK);
  EXPECT_EQ(tl_close(writer), TL_OK);
}

// Two datasets on one file, neither in share mode: the reader reads two
// values far apart in turn, often enough for the file layer to keep their
// blocks; once the writer has changed both and synced, each read that moves
// the reader's window sees the new value.
TEST(Lifecycle, AReaderSeesASyncedWriteOnceItsWindowMoves) {
  constexpr size_t kValues = 100000;  // 400000 bytes: far more than a window
  // Elements 100 and 99999 are 99,899 * 4 = 399,596 bytes apart, so one window cannot hold both
  // and alternating between them moves it with each read.
  const size_t at[] = {100, kValues - 1};
  const struct {
    const char *name;
    bool through_a_link;  // the reader opens the file by another name
  } cases[] = {{"same_name", false}, {"symbolic_link", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("two-datasets");
    std::string reader_path = path;
    // The second case reaches the same file by another path, so it would fail if the two datasets
    // were matched by comparing names.
    if (c.through_a_link) {
      reader_path = temp_path("two-datasets-link");
      ASSERT_EQ(symlink(path.c_str(), reader_path.c_str()), 0);
    }
    int writer = 0, reader = 0, dim = 0, var = 0;
    ASSERT_EQ(tl_create(path.c_str(), 0, &writer), TL_OK);
    ASSERT_EQ(tl_def_dim(writer, "x", kValues, &dim), TL_OK);
    ASSERT_EQ(tl_def_var(writer, "v", TL_INT, 1, &dim, &var), TL_OK);
    ASSERT_EQ(tl_enddef(writer), TL_OK);
    const std::vector<int> initial(kValues, 7);
    ASSERT_EQ(tl_put_var_int(writer, var, initial.data()), TL_OK);
    ASSERT_EQ(tl_sync(writer), TL_OK);
    ASSERT_EQ(tl_open(reader_path.c_str(), TL_READONLY, &reader), TL_OK);

    // Reads the near and the far element in turn, twice. The second round goes back to places that
    // have just been read, where a kept block with old contents would show up.
    auto expect_reads = [&](int first, int last) {
      for (int round = 0; round < 2; ++round) {
        int value = 0;
        EXPECT_EQ(tl_get_var1_int(reader, var, &at[0], &value), TL_OK);
        EXPECT_EQ(value, first) << "round " << round;
        EXPECT_EQ(tl_get_var1_int(reader, var, &at[1], &value), TL_OK);
        EXPECT_EQ(value, last) << "round " << round;
      }
    };
    // Besides checking the start values, this loads both places on the reader's side, so that
    // there is something old to be replaced.
    expect_reads(7, 7);
    // Two different new values, so that a mix-up of the two places would not pass unnoticed.
    const int changed[] = {-1, -2};
    ASSERT_EQ(tl_put_var1_int(writer, var, &at[0], &changed[0]), TL_OK);
    ASSERT_EQ(tl_put_var1_int(writer, var, &at[1], &changed[1]), TL_OK);
    ASSERT_EQ(tl_sync(writer), TL_OK);
    // The reader is never synced or reopened here. The writer's sync and the moving window must be
    // enough.
    expect_reads(-1, -2);

    EXPECT_EQ(tl_close(reader), TL_OK);
    EXPECT_EQ(tl_close(writer), TL_OK);
  }
}

// A create with TL_CLOBBER of a file that a dataset of the process has
// open, of either format and under any of its names, is refused before
// the file is touched: the open dataset keeps its file and goes on.
TEST(Lifecycle, CreateRefusesAFileOpenInTheProcess) {
  struct Case {
    const char *name;
    int open_format;  // mode bits of the dataset held open
    int create_mode;  // of the refused create
    bool by_link;     // the create names the file through a symbolic link
    bool classic_interface;
  };
  const Case cases[] = {
      {"classic over classic", 0, TL_CLOBBER, false, false},
      {"enhanced over enhanced", TL_ENHANCED, TL_CLOBBER | TL_ENHANCED, false, false},
      {"classic over enhanced", TL_ENHANCED, TL_CLOBBER, false, false},
      {"enhanced over classic", TL_OFFSET64, TL_CLOBBER | TL_ENHANCED, false, false},
      {"through a link", TL_ENHANCED | TL_CLASSIC_MODEL, TL_CLOBBER, true, false},
      {"the classic interface", 0, TL_CLOBBER, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("held-open"), link = path + ".link";
    int id = -1, dim = -1, var = -1;
    ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER | c.open_format, &id), TL_OK);
    ASSERT_EQ(tl_def_dim(id, "x", 3, &dim), TL_OK);
    ASSERT_EQ(tl_def_var(id, "v", TL_INT, 1, &dim, &var), TL_OK);
    ASSERT_EQ(tl_enddef(id), TL_OK);
    const int values[3] = {7, 8, 9};
    ASSERT_EQ(tl_put_var_int(id, var, values), TL_OK);
    // Puts the values on disk before the copy is taken. Without it a later flush by the open
    // dataset could change the file, and the comparison after the refused create would fail for
    // the wrong reason.
    ASSERT_EQ(tl_sync(id), TL_OK);
    const Bytes before = read_file(path);
    // symlink() fails when the name exists, so a link left by an earlier run is removed first. Its
    // result is ignored because there is usually none.
    std::remove(link.c_str());
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    const std::string &named = c.by_link ? link : path;
    int other = -1;
    const int status = c.classic_interface ? tl3_create(named.c_str(), c.create_mode, &other)
                                           : tl_create(named.c_str(), c.create_mode, &other);
    EXPECT_EQ(status, TL_ERR_IN_USE);
    // Equal bytes show that the refusal came before any truncation, which would have destroyed the
    // values of the open dataset.
    EXPECT_EQ(read_file(path), before);
    int back[3] = {};
    // The open dataset must still work in full: it reads its values, accepts a write and closes,
    // and the reopened file has the new 10 in place of the 9.
    EXPECT_EQ(tl_get_var_int(id, var, back), TL_OK);
    EXPECT_EQ(back[2], 9);
    const size_t last = 2;
    const int changed = 10;
    EXPECT_EQ(tl_put_var1_int(id, var, &last, &changed), TL_OK);
    EXPECT_EQ(tl_close(id), TL_OK);
    ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
    EXPECT_EQ(tl_get_var_int(id, var, back), TL_OK);
    EXPECT_EQ(back[2], 10);
    // Another reader of the file holds it too; once nothing does, the
    // create replaces it.
    EXPECT_EQ(tl_create(named.c_str(), c.create_mode, &other), TL_ERR_IN_USE);
    EXPECT_EQ(tl_close(id), TL_OK);
    ASSERT_EQ(tl_create(named.c_str(), c.create_mode, &other), TL_OK);
    EXPECT_EQ(tl_close(other), TL_OK);
    std::remove(link.c_str());
  }
}

TEST(Lifecycle, DeleteChecksTheHeader) {
  const std::string path = temp_path("delete");
  int id = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  // A second argument other than 0 is refused before anything is removed. The plain tl_delete then
  // succeeds on the same file, so it was the argument and not the header that stood in the way.
  EXPECT_EQ(tl_delete_mp(path.c_str(), 1), TL_ERR_INVALID_ARG);
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(tl_delete(path.c_str()), TL_OK);
  EXPECT_FALSE(exists(path));
}

// ---------------------------------------------------------------------------
// Dimensions and variables
// ---------------------------------------------------------------------------

TEST(Definitions, DimensionRulesAndLimits) {
  int id = 0, id2 = 0, dim = 0;
  ASSERT_EQ(tl_create(temp_path("dims").c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &dim), TL_OK);
  // A classic dataset has at most one unlimited dimension. The refused calls in this block use up
  // no dimension id, which the loop below depends on.
  EXPECT_EQ(tl_def_dim(id, "time2", TL_UNLIMITED, &dim), TL_ERR_UNLIMIT);
  EXPECT_EQ(tl_def_dim(id, "time", 3, &dim), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_def_dim(id, "bad/name", 3, &dim), TL_ERR_BAD_NAME);
  // One more than the longest name allowed, which is 256 bytes.
  EXPECT_EQ(tl_def_dim(id, std::string(257, 'n').c_str(), 3, &dim), TL_ERR_MAX_NAME);
  // The version 1 limit is 2^31 - 4, the largest multiple of 4 in a signed 32-bit number. Version
  // 2 below allows 2^32 - 4, the same for an unsigned one.
  EXPECT_EQ(tl_def_dim(id, "v1max", 2147483644, &dim), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "v1over", 2147483645, &dim), TL_ERR_DIM_SIZE);
  // Starts at 2 because "time" and "v1max" are dimensions 0 and 1, so the table is exactly full
  // when the loop ends.
  for (int i = 2; i < TL_MAX_DIMS; ++i)
    ASSERT_EQ(tl_def_dim(id, ("d" + std::to_string(i)).c_str(), 1, nullptr), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "one_too_many", 1, nullptr), TL_ERR_MAX_DIMS);
  int unlimited = -1, count = -1, ids[2] = {-1, -1};
  EXPECT_EQ(tl_inq_unlimdim(id, &unlimited), TL_OK);
  EXPECT_EQ(unlimited, 0);
  EXPECT_EQ(tl_inq_unlimdims(id, &count, ids), TL_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ids[0], 0);
  size_t len = 1;
  EXPECT_EQ(tl_inq_dimlen(id, 0, &len), TL_OK);
  EXPECT_EQ(len, 0u);  // no records yet
  EXPECT_EQ(tl_inq_dimlen(id, TL_MAX_DIMS, &len), TL_ERR_BAD_DIM);
  EXPECT_EQ(tl_abort(id), TL_OK);

  ASSERT_EQ(tl_create(temp_path("dims64").c_str(), TL_OFFSET64, &id2), TL_OK);
  EXPECT_EQ(tl_def_dim(id2, "v2max", 4294967292u, &dim), TL_OK);
  EXPECT_EQ(tl_def_dim(id2, "v2over", 4294967293u, &dim), TL_ERR_DIM_SIZE);
  EXPECT_EQ(tl_abort(id2), TL_OK);
}

TEST(Definitions, VariableRules) {
  int id = 0, time = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(temp_path("vars").c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 4, &x), TL_OK);
  const int record_second[] = {x, time};
  const int good[] = {time, x};
  // The unlimited dimension may only come first in a variable's list. The same two ids the other
  // way round are accepted as "good" further down.
  EXPECT_EQ(tl_def_var(id, "bad", TL_INT, 2, record_second, &v), TL_ERR_UNLIM_POS);
  EXPECT_EQ(tl_def_var(id, "bad", TL_UBYTE, 2, good, &v), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_def_var(id, "bad", TL_INT, -1, good, &v), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_def_var(id, "bad", TL_INT, 2, nullptr, &v), TL_ERR_INVALID_ARG);
  const int missing[] = {7};
  EXPECT_EQ(tl_def_var(id, "bad", TL_INT, 1, missing, &v), TL_ERR_BAD_DIM);
  // One id more than a variable may have. The ids are valid and the array is as long as the count
  // says, so the count is what gets refused.
  const std::vector<int> too_many(TL_MAX_VAR_DIMS + 1, x);
  EXPECT_EQ(tl_def_var(id, "bad", TL_INT, TL_MAX_VAR_DIMS + 1, too_many.data(), &v),
            TL_ERR_MAX_DIMS);
  int nvars = -1;
  EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
  // None of the refused definitions left a variable behind, which is why "good" can be checked as
  // variable 0.
  EXPECT_EQ(nvars, 0);
  ASSERT_EQ(tl_def_var(id, "good", TL_INT, 2, good, &v), TL_OK);
  EXPECT_EQ(tl_def_var(id, "good", TL_INT, 2, good, &v), TL_ERR_NAME_IN_USE);
  // "good" takes the first place, so starting at 1 fills the table to TL_MAX_VARS. Scalars keep
  // these variables free of any dimension.
  for (int i = 1; i < TL_MAX_VARS; ++i)
    ASSERT_EQ(tl_def_var(id, ("s" + std::to_string(i)).c_str(), TL_BYTE, 0, nullptr, nullptr),
              TL_OK);
  EXPECT_EQ(tl_def_var(id, "one_too_many", TL_BYTE, 0, nullptr, nullptr), TL_ERR_MAX_VARS);

  char name[TL_MAX_NAME + 1];
  int type = 0, ndims = 0, dimids[2] = {0, 0}, natts = -1;
  ASSERT_EQ(tl_inq_var(id, 0, name, &type, &ndims, dimids, &natts), TL_OK);
  EXPECT_STREQ(name, "good");
  EXPECT_EQ(type, TL_INT);
  EXPECT_EQ(ndims, 2);
  EXPECT_EQ(dimids[0], time);
  EXPECT_EQ(dimids[1], x);
  EXPECT_EQ(natts, 0);
  // TL_GLOBAL names the dataset's own attributes and is no variable, so a variable inquiry refuses
  // it.
  EXPECT_EQ(tl_inq_var(id, TL_GLOBAL, name, nullptr, nullptr, nullptr, nullptr), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_inq_varid(id, nullptr, &v), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_inq_varid(id, "nothing", &v), TL_ERR_NO_VAR);
  int storage = 0, deflate = -1;
  // Inquiries about enhanced storage have an answer for a classic variable: contiguous and not
  // deflated. The calls that would change such settings are refused below, even in define mode.
  EXPECT_EQ(tl_inq_var_chunking(id, 0, &storage, nullptr), TL_OK);
  EXPECT_EQ(storage, TL_CONTIGUOUS);
  EXPECT_EQ(tl_inq_var_deflate(id, 0, nullptr, &deflate, nullptr), TL_OK);
  EXPECT_EQ(deflate, 0);
  EXPECT_EQ(tl_def_var_deflate(id, 0, 1, 1, 5), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_def_var_chunking(id, 0, TL_CHUNKED, nullptr), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_set_var_chunk_cache(id, 0, 1, 1, 0.5f), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_abort(id), TL_OK);
}

TEST(Definitions, RenamesInDefineAndDataMode) {
  const std::string path = temp_path("renames");
  int id = 0, d = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "ninechars", 3, &d), TL_OK);
  ASSERT_EQ(tl_def_var(id, "var", TL_INT, 1, &d, &v), TL_OK);
  // A variable's own present name counts as taken, so renaming it to the same name is an error and
  // not a silent success.
  EXPECT_EQ(tl_rename_var(id, v, "var"), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_rename_var(id, v, "bad name "), TL_ERR_BAD_NAME);
  EXPECT_EQ(tl_rename_var(id, 9, "other"), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_rename_dim(id, 9, "other"), TL_ERR_BAD_DIM);
  // In define mode a name may grow, since the header is laid out again afterwards.
  EXPECT_EQ(tl_rename_var(id, v, "a_much_longer_name"), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // In data mode the header cannot grow, but a shorter name fits in the 9 bytes reserved for
  // "ninechars". The reserved room does not shrink with it, so 9 characters fit again later and 10
  // do not.
  EXPECT_EQ(tl_rename_dim(id, d, "abc"), TL_OK);
  char name[TL_MAX_NAME + 1];
  EXPECT_EQ(tl_inq_dimname(id, d, name), TL_OK);
  EXPECT_STREQ(name, "abc");
  EXPECT_EQ(tl_rename_dim(id, d, "ninechar2"), TL_OK);  // the stored length stays 9
  EXPECT_EQ(tl_rename_dim(id, d, "tencharsxx"), TL_ERR_NOT_IN_DEFINE);
  int found = -1;
  EXPECT_EQ(tl_inq_dimid(id, "ninechar2", &found), TL_OK);
  EXPECT_EQ(tl_inq_dimid(id, "abc", &found), TL_ERR_BAD_DIM);
  EXPECT_EQ(tl_inq_varid(id, "var", &found), TL_ERR_NO_VAR);
  ASSERT_EQ(tl_close(id), TL_OK);
  // Opens the file again to show that both renames reached the disk, the one made in data mode
  // included.
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_inq_dimid(id, "ninechar2", &d), TL_OK);
  EXPECT_EQ(tl_inq_varid(id, "a_much_longer_name", &v), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// U+0344 is stored as the two characters it decomposes into (4 bytes for
// 2): a name may fit the limit as given and not once normalised.
std::string decomposing_name(std::size_t prefix, std::size_t count) {
  // Gives prefix + 2 * count bytes, which become prefix + 4 * count once normalised. The two
  // escapes are the UTF-8 form of U+0344.
  std::string s(prefix, '_');
  for (std::size_t i = 0; i < count; ++i) s += "\xCD\x84";
  return s;
}

TEST(Definitions, NamesLongerOnceNormalisedAreRefusedEverywhere) {
  const std::string path = temp_path("nfc-long");
  const std::string too_long = decomposing_name(1, 127);  // 255 bytes given, 509 stored
  const std::string longest = decomposing_name(252, 1);   // 254 bytes given, 256 stored
  int id = 0, x = 0, v = 0, out = -1;
  const int one = 1;
  ASSERT_EQ(tl_create(path.c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 2, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 1, &x, &v), TL_OK);
  ASSERT_EQ(tl_put_att_int(id, v, "a", TL_INT, 1, &one), TL_OK);
  const char *name = too_long.c_str();
  struct Call {
    const char *what;
    int in_define;  // status in define mode
    int in_data;    // and in data mode, where new definitions are refused first
  };
  const Call calls[] = {
      {"def_dim", TL_ERR_MAX_NAME, TL_ERR_NOT_IN_DEFINE},
      {"def_var", TL_ERR_MAX_NAME, TL_ERR_NOT_IN_DEFINE},
      {"rename_dim", TL_ERR_MAX_NAME, TL_ERR_MAX_NAME},
      {"rename_var", TL_ERR_MAX_NAME, TL_ERR_MAX_NAME},
      {"put_att_text", TL_ERR_MAX_NAME, TL_ERR_MAX_NAME},
      {"put_att_int", TL_ERR_MAX_NAME, TL_ERR_NOT_IN_DEFINE},
      {"put_att", TL_ERR_MAX_NAME, TL_ERR_NOT_IN_DEFINE},
      {"rename_att", TL_ERR_MAX_NAME, TL_ERR_MAX_NAME},
  };
  // Makes the call that a row names, each time with the overlong name and otherwise valid
  // arguments, so the name is the one thing to refuse in define mode. The same list can then be
  // run in both modes.
  auto run = [&](const std::string &what) {
    if (what == "def_dim") return tl_def_dim(id, name, 3, &out);
    if (what == "def_var") return tl_def_var(id, name, TL_INT, 1, &x, &out);
    if (what == "rename_dim") return tl_rename_dim(id, x, name);
    if (what == "rename_var") return tl_rename_var(id, v, name);
    if (what == "put_att_text") return tl_put_att_text(id, v, name, 1, "t");
    if (what == "put_att_int") return tl_put_att_int(id, TL_GLOBAL, name, TL_INT, 1, &one);
    if (what == "put_att") return tl_put_att(id, v, name, TL_INT, 1, &one);
    return tl_rename_att(id, v, "a", name);
  };
  for (const Call &c : calls) EXPECT_EQ(run(c.what), c.in_define) << c.what;
  // No attribute can have such a name, so there is none to copy.
  EXPECT_EQ(tl_copy_att(id, v, name, id, TL_GLOBAL), TL_ERR_NO_ATT);
  int ndims = 0, nvars = 0, ngatts = 0, natts = 0;
  EXPECT_EQ(tl_inq(id, &ndims, &nvars, &ngatts, nullptr), TL_OK);
  EXPECT_EQ(tl_inq_varnatts(id, v, &natts), TL_OK);
  // One dimension, one variable, no global attribute and one attribute of v: just what was set up
  // before the refused calls.
  EXPECT_EQ((std::vector<int>{ndims, nvars, ngatts, natts}), (std::vector<int>{1, 1, 0, 1}));
  EXPECT_EQ(tl_inq_dimid(id, "x", &out), TL_OK);
  EXPECT_EQ(tl_inq_varid(id, "v", &out), TL_OK);
  EXPECT_EQ(tl_inq_attid(id, v, "a", &out), TL_OK);

  // The longest stored name fits a caller's buffer of TL_MAX_NAME + 1 bytes.
  int w = 0;
  ASSERT_EQ(tl_def_var(id, longest.c_str(), TL_INT, 0, nullptr, &w), TL_OK);
  // The 16 extra '#' bytes are a guard behind a buffer of the documented size. The 256-byte name
  // and its terminator must leave them unchanged.
  std::vector<char> buffer(TL_MAX_NAME + 1 + 16, '#');
  ASSERT_EQ(tl_inq_varname(id, w, buffer.data()), TL_OK);
  EXPECT_EQ(std::strlen(buffer.data()), std::size_t{TL_MAX_NAME});
  EXPECT_EQ(std::string(buffer.begin() + TL_MAX_NAME + 1, buffer.end()), std::string(16, '#'));
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // The statuses now depend on which check comes first. Text attributes and renames look at the
  // name before the mode; definitions and the other attribute calls look at the mode first.
  for (const Call &c : calls) EXPECT_EQ(run(c.what), c.in_data) << c.what;
  ASSERT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  // The lookup passes the 254-byte spelling and finds the name stored with 256 bytes, so names are
  // normalised when searched for as well as when stored.
  EXPECT_EQ(tl_inq_varid(id, longest.c_str(), &out), TL_OK);
  EXPECT_EQ(out, w);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(Definitions, GroupCallsSeeOneRootGroup) {
  int id = 0, n = -1, ids[3] = {-1, -1, -1}, grp = 0;
  ASSERT_EQ(tl_create(temp_path("groups").c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "a", 1, nullptr), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "b", 1, nullptr), TL_OK);
  EXPECT_EQ(tl_inq_dimids(id, &n, ids, 1), TL_OK);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(tl_inq_varids(id, &n, ids), TL_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tl_inq_grps(id, &n, nullptr), TL_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tl_inq_typeids(id, &n, nullptr), TL_OK);
  EXPECT_EQ(n, 0);
  char name[TL_MAX_NAME + 1];
  size_t len = 0;
  EXPECT_EQ(tl_inq_grpname(id, name), TL_OK);
  EXPECT_STREQ(name, "/");
  EXPECT_EQ(tl_inq_grpname_full(id, &len, name), TL_OK);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(tl_inq_grp_parent(id, &grp), TL_ERR_NO_GROUP);
  EXPECT_EQ(tl_inq_grp_full_tlid(id, "/", &grp), TL_OK);
  // A classic dataset is its own root group, so the path "/" leads back to the same id. The root
  // has no parent, and other groups can be neither found nor defined.
  EXPECT_EQ(grp, id);
  EXPECT_EQ(tl_inq_grp_full_tlid(id, "x", &grp), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_def_grp(id, "g", &grp), TL_ERR_NOT_TL4);
  // A classic file leaves nothing out.
  EXPECT_EQ(tl_inq_num_omitted(id, &n), TL_OK);
  EXPECT_EQ(n, 0);
  // With nothing omitted, even index 0 is out of range.
  EXPECT_EQ(tl_inq_omitted(id, 0, &len, name, &len, name), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_abort(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

class Attributes : public ::testing::Test {
 protected:
  // When this ASSERT fails, the test body is skipped. The tests start in define mode, where new
  // attributes may be added.
  void SetUp() override { ASSERT_EQ(tl_create(temp_path("atts").c_str(), 0, &id), TL_OK); }
  // Aborting in define mode deletes the new file. The status is ignored because this also runs
  // after a failed SetUp, when id is still 0 and names no dataset.
  void TearDown() override { tl_abort(id); }
  int id = 0;
};

TEST_F(Attributes, EveryMemoryTypeWithRangeReports) {
  const short shorts[] = {1, 2, 300};
  // A range error does not stop the store. 300 does not fit a signed byte and is kept as its low
  // eight bits, 300 - 256 = 44, and the attribute has all three elements.
  EXPECT_EQ(tl_put_att_short(id, TL_GLOBAL, "b", TL_BYTE, 3, shorts), TL_ERR_RANGE);
  signed char bytes[3] = {};
  EXPECT_EQ(tl_get_att_schar(id, TL_GLOBAL, "b", bytes), TL_OK);
  EXPECT_EQ(bytes[2], 44);
  size_t len = 0;
  EXPECT_EQ(tl_inq_attlen(id, TL_GLOBAL, "b", &len), TL_OK);
  EXPECT_EQ(len, 3u);

  // Unsigned bytes keep their value in wider types and their bits in TL_BYTE.
  const unsigned char u = 200;
  EXPECT_EQ(tl_put_att_uchar(id, TL_GLOBAL, "us", TL_SHORT, 1, &u), TL_OK);
  short s = 0;
  EXPECT_EQ(tl_get_att_short(id, TL_GLOBAL, "us", &s), TL_OK);
  EXPECT_EQ(s, 200);
  unsigned char ub = 0;
  EXPECT_EQ(tl_get_att_ubyte(id, TL_GLOBAL, "us", &ub), TL_OK);
  EXPECT_EQ(ub, 200);
  EXPECT_EQ(tl_put_att_ubyte(id, TL_GLOBAL, "ub", TL_BYTE, 1, &u), TL_OK);
  EXPECT_EQ(tl_get_att_schar(id, TL_GLOBAL, "ub", bytes), TL_OK);
  // The byte 0xC8 is 200 unsigned and -56 signed. Unsigned memory types and TL_BYTE exchange the
  // bits without a range error in either direction.
  EXPECT_EQ(bytes[0], -56);
  EXPECT_EQ(tl_get_att_uchar(id, TL_GLOBAL, "ub", &ub), TL_OK);
  EXPECT_EQ(ub, 200);

  const double d[] = {1.5, -2.0e10, 1e300};
  // 1e300 is beyond the range of a float and is stored as infinity, with a range report. The other
  // two values fit.
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_FLOAT, 3, d), TL_ERR_RANGE);
  float f[3];
  EXPECT_EQ(tl_get_att_float(id, TL_GLOBAL, "d", f), TL_OK);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_TRUE(std::isinf(f[2]));
  long l[3];
  // The stored infinity fits no integer type, which makes both reads report a range error. The
  // elements that do fit are still converted, with 1.5 cut to 1.
  EXPECT_EQ(tl_get_att_long(id, TL_GLOBAL, "d", l), TL_ERR_RANGE);
  EXPECT_EQ(l[0], 1);
  int i[3];
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "d", i), TL_ERR_RANGE);

  const long big = 3000000000L;
  // 3,000,000,000 is larger than 2^31 - 1, so TL_INT reports it, while a double holds it exactly.
  EXPECT_EQ(tl_put_att_long(id, TL_GLOBAL, "l", TL_INT, 1, &big), TL_ERR_RANGE);
  EXPECT_EQ(tl_put_att_long(id, TL_GLOBAL, "l2", TL_DOUBLE, 1, &big), TL_OK);
  double back = 0;
  EXPECT_EQ(tl_get_att_double(id, TL_GLOBAL, "l2", &back), TL_OK);
  EXPECT_EQ(back, 3e9);
}

TEST_F(Attributes, TypeRules) {
  const int one = 1;
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "n", TL_NOTYPE, 1, &one), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "n", TL_CHAR, 1, &one), TL_ERR_CHAR);
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "n", TL_UINT, 1, &one), TL_ERR_BAD_TYPE);
  const unsigned short us = 1;
  // The memory type is refused here: unsigned short has no classic counterpart, even though the
  // value 1 and the type TL_SHORT would be fine.
  EXPECT_EQ(tl_put_att_ushort(id, TL_GLOBAL, "n", TL_SHORT, 1, &us), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_att_string(id, TL_GLOBAL, "n", 0, nullptr), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "n", TL_INT, 2147483648u, &one), TL_ERR_INVALID_ARG);
  // 2^29 doubles take 2^32 bytes. The size is refused before the data is looked at, so the null
  // pointer is never read.
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "n", TL_DOUBLE, 536870912, nullptr),
            TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, nullptr, TL_INT, 1, &one), TL_ERR_BAD_NAME);
  EXPECT_EQ(tl_put_att_int(id, 3, "n", TL_INT, 1, &one), TL_ERR_NO_VAR);
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "t", 5, "hello"), TL_OK);
  ASSERT_EQ(tl_put_att_int(id, TL_GLOBAL, "n", TL_INT, 1, &one), TL_OK);
  int value = 0;
  // Zeroed because the attribute holds five characters and no terminator; the comparison as a
  // string needs one after them.
  char text[8] = {};
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "t", &value), TL_ERR_CHAR);
  EXPECT_EQ(tl_get_att_text(id, TL_GLOBAL, "n", text), TL_ERR_CHAR);
  EXPECT_EQ(tl_get_att_text(id, TL_GLOBAL, "t", text), TL_OK);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "missing", &value), TL_ERR_NO_ATT);
  // The untyped calls use the attribute's own type.
  ASSERT_EQ(tl_put_att(id, TL_GLOBAL, "raw", TL_SHORT, 1, &us), TL_OK);
  short raw = 0;
  EXPECT_EQ(tl_get_att(id, TL_GLOBAL, "raw", &raw), TL_OK);
  EXPECT_EQ(raw, 1);
  EXPECT_EQ(tl_put_att(id, TL_GLOBAL, "raw", TL_UBYTE, 1, &us), TL_ERR_BAD_TYPE);
  // Empty attributes leave the output untouched.
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "empty", TL_DOUBLE, 0, nullptr), TL_OK);
  // A marker value: a read of zero elements must succeed and leave the 42 alone.
  value = 42;
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "empty", &value), TL_OK);
  EXPECT_EQ(value, 42);
}

TEST_F(Attributes, DataModeRewritesMayNotGrow) {
  const double four[] = {1, 2, 3, 4};
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 4, four), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 2, four), TL_OK);
  // Three values would have fitted the original four, but the rewrite before this one shrank the
  // attribute to two. The limit is its present size, not the largest it ever had.
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 3, four), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_put_att_double(id, TL_GLOBAL, "new", TL_DOUBLE, 1, four), TL_ERR_NOT_IN_DEFINE);
  // The text call finds the bad name first. The numeric call on the next line has a null pointer
  // for one value as well, and that is what it reports.
  EXPECT_EQ(tl_put_att_text(id, TL_GLOBAL, "bad name ", 1, "x"), TL_ERR_BAD_NAME);
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "bad name ", TL_INT, 1, nullptr), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_del_att(id, TL_GLOBAL, "d"), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_rename_att(id, TL_GLOBAL, "d", "e"), TL_OK);
  EXPECT_EQ(tl_rename_att(id, TL_GLOBAL, "e", "longer"), TL_ERR_NOT_IN_DEFINE);
  size_t len = 0;
  EXPECT_EQ(tl_inq_attlen(id, TL_GLOBAL, "e", &len), TL_OK);
  EXPECT_EQ(len, 2u);
  // Deleting changes the header's layout and therefore has to wait for define mode. It also leaves
  // the dataset in the mode that TearDown's abort expects.
  ASSERT_EQ(tl_redef(id), TL_OK);
  EXPECT_EQ(tl_del_att(id, TL_GLOBAL, "e"), TL_OK);
  EXPECT_EQ(tl_del_att(id, TL_GLOBAL, "e"), TL_ERR_NO_ATT);
}

TEST_F(Attributes, DeleteRenumbersAndListLimit) {
  const int v = 1;
  for (const char *name : {"first", "second", "third"})
    ASSERT_EQ(tl_put_att_int(id, TL_GLOBAL, name, TL_INT, 1, &v), TL_OK);
  ASSERT_EQ(tl_del_att(id, TL_GLOBAL, "first"), TL_OK);
  int number = -1;
  char name[TL_MAX_NAME + 1];
  EXPECT_EQ(tl_inq_attid(id, TL_GLOBAL, "second", &number), TL_OK);
  // Attribute numbers are positions in the list, so removing the first moves the others down:
  // "second" becomes 0 and "third" becomes 1. Numbers kept from before a delete are no longer
  // valid.
  EXPECT_EQ(number, 0);
  EXPECT_EQ(tl_inq_attname(id, TL_GLOBAL, 1, name), TL_OK);
  EXPECT_STREQ(name, "third");
  EXPECT_EQ(tl_inq_attname(id, TL_GLOBAL, 2, name), TL_ERR_NO_ATT);
  EXPECT_EQ(tl_inq_attid(id, TL_GLOBAL, "first", &number), TL_ERR_NO_ATT);
  // Two attributes remain, so starting at 2 gives "a" + i the number i and fills the list. The
  // last is a8191, which makes the limit 8192.
  for (int i = 2; i < TL_MAX_ATTRS; ++i)
    ASSERT_EQ(tl_put_att_int(id, TL_GLOBAL, ("a" + std::to_string(i)).c_str(), TL_INT, 1, &v),
              TL_OK);
  EXPECT_EQ(tl_inq_attid(id, TL_GLOBAL, "third", &number), TL_OK);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(tl_inq_attid(id, TL_GLOBAL, "a8191", &number), TL_OK);
  EXPECT_EQ(number, TL_MAX_ATTRS - 1);
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "full", TL_INT, 1, &v), TL_ERR_MAX_ATTS);
  EXPECT_EQ(tl_put_att_int(id, TL_GLOBAL, "second", TL_INT, 1, &v), TL_OK);  // replacing fits
}

TEST_F(Attributes, CopyBetweenFormatsKeepsTheBytes) {
  int other = 0, v = 0;
  ASSERT_EQ(tl_create(temp_path("atts64").c_str(), TL_OFFSET64, &other), TL_OK);
  ASSERT_EQ(tl_def_var(other, "v", TL_INT, 0, nullptr, &v), TL_OK);
  // Values that a conversion or a plain comparison could spoil: a fraction that needs the full
  // precision, a negative zero, and a number too small for the normal range of a double.
  const double values[] = {1.0 / 3, -0.0, 1e-310};
  ASSERT_EQ(tl_put_att_double(id, TL_GLOBAL, "d", TL_DOUBLE, 3, values), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "t", 3, "abc"), TL_OK);
  // Source and target may differ in dataset, format and owner: here a global attribute becomes one
  // of the variable v.
  EXPECT_EQ(tl_copy_att(id, TL_GLOBAL, "d", other, v), TL_OK);
  EXPECT_EQ(tl_copy_att(id, TL_GLOBAL, "t", other, TL_GLOBAL), TL_OK);
  EXPECT_EQ(tl_copy_att(id, TL_GLOBAL, "missing", other, v), TL_ERR_NO_ATT);
  double back[3];
  ASSERT_EQ(tl_get_att_double(other, v, "d", back), TL_OK);
  // Compared as bytes because -0.0 == 0.0 holds, so comparing the numbers would miss a lost sign.
  EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);
  char text[4] = {};
  ASSERT_EQ(tl_get_att_text(other, TL_GLOBAL, "t", text), TL_OK);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(tl_copy_att(id, TL_GLOBAL, "d", id, TL_GLOBAL), TL_OK);  // onto itself
  EXPECT_EQ(tl_abort(other), TL_OK);
}

}  // namespace
