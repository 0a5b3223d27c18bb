// Status messages, version text, classic type sizes and default fill values,
// through the public interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "telvar.h"

namespace {

// Pins down what the library answers to questions that need no open dataset. A table of codes and
// texts is walked by one test, and the tests around it probe the edges the table can't show: the
// narrower classic lookup, gaps between named codes, positive codes and pointer identity. The fill
// values are compared as bit patterns through the two bits_of overloads, because a comparison of
// values would hide a difference in representation. No test leaves state behind for another, so
// they may run in any order.
struct NamedMessage {
  int code;
  const char *text;
};

// Every named code with its exact text.
const NamedMessage kMessages[] = {
    {TL_OK, "No error"},
    {TL_ERR_BAD_ID, "Telvar: Not a valid ID"},
    {TL_ERR_TOO_MANY_OPEN, "Telvar: Too many files open"},
    {TL_ERR_EXISTS, "Telvar: File exists && TL_NOCLOBBER"},
    {TL_ERR_INVALID_ARG, "Telvar: Invalid argument"},
    {TL_ERR_READ_ONLY, "Telvar: Write to read only"},
    {TL_ERR_NOT_IN_DEFINE, "Telvar: Operation not allowed in data mode"},
    {TL_ERR_IN_DEFINE, "Telvar: Operation not allowed in define mode"},
    {TL_ERR_INDEX_BOUND, "Telvar: Index exceeds dimension bound"},
    {TL_ERR_MAX_DIMS, "Telvar: TL_MAX_DIMS exceeded"},
    {TL_ERR_NAME_IN_USE, "Telvar: String match to name in use"},
    {TL_ERR_NO_ATT, "Telvar: Attribute not found"},
    {TL_ERR_MAX_ATTS, "Telvar: TL_MAX_ATTRS exceeded"},
    {TL_ERR_BAD_TYPE, "Telvar: Not a valid data type or _FillValue type mismatch"},
    {TL_ERR_BAD_DIM, "Telvar: Invalid dimension ID or name"},
    {TL_ERR_UNLIM_POS, "Telvar: TL_UNLIMITED in the wrong index"},
    {TL_ERR_MAX_VARS, "Telvar: TL_MAX_VARS exceeded"},
    {TL_ERR_NO_VAR, "Telvar: Variable not found"},
    {TL_ERR_GLOBAL, "Telvar: Action prohibited on TL_GLOBAL varid"},
    {TL_ERR_NOT_TELVAR, "Telvar: Unknown file format"},
    {TL_ERR_STRING_SHORT, "Telvar: In Fortran, string too short"},
    {TL_ERR_MAX_NAME, "Telvar: TL_MAX_NAME exceeded"},
    {TL_ERR_UNLIMIT, "Telvar: TL_UNLIMITED size already in use"},
    {TL_ERR_NO_REC_VARS, "Telvar: tl_rec op when there are no record vars"},
    {TL_ERR_CHAR, "Telvar: Attempt to convert between text & numbers"},
    {TL_ERR_EDGE, "Telvar: Start+count exceeds dimension bound"},
    {TL_ERR_STRIDE, "Telvar: Illegal stride"},
    {TL_ERR_BAD_NAME, "Telvar: Name contains illegal characters"},
    {TL_ERR_RANGE, "Telvar: Numeric conversion not representable"},
    {TL_ERR_NO_MEM, "Telvar: Memory allocation (malloc) failure"},
    {TL_ERR_VAR_SIZE, "Telvar: One or more variable sizes violate format constraints"},
    {TL_ERR_DIM_SIZE, "Telvar: Invalid dimension size"},
    {TL_ERR_TRUNC, "Telvar: File likely truncated or possibly corrupted"},
    {TL_ERR_AXIS_TYPE, "Telvar: Illegal axis type"},
    {TL_ERR_DAP, "Telvar: DAP failure"},
    {TL_ERR_CURL, "Telvar: libcurl failure"},
    {TL_ERR_IO, "Telvar: I/O failure"},
    {TL_ERR_NO_DATA, "Telvar: Variable has no data in DAP request"},
    {TL_ERR_DAP_SERVER, "Telvar: DAP server error"},
    {TL_ERR_DAS, "Telvar: Malformed or inaccessible DAP DAS"},
    {TL_ERR_DDS, "Telvar: Malformed or inaccessible DAP DDS"},
    {TL_ERR_DATADDS, "Telvar: Malformed or inaccessible DAP DATADDS"},
    {TL_ERR_DAP_URL, "Telvar: Malformed DAP URL"},
    {TL_ERR_DAP_CONSTRAINT, "Telvar: Malformed DAP Constraint"},
    {TL_ERR_INTERRUPTED,
     "Telvar: A change of definitions was interrupted: run telvar check --repair on the file"},
    {TL_ERR_IN_USE,
     "Telvar: File is open in this process: close it before creating a dataset in its place"},
    {TL_ERR_UNKNOWN, "Unknown error"},
    {TL_ERR_HDF, "HDF error"},
    {TL_ERR_FILE_READ, "Can't read file"},
    {TL_ERR_FILE_WRITE, "Can't write file"},
    {TL_ERR_FILE_CREATE, "Can't create file"},
    {TL_ERR_FILE_META, "Can't add HDF5 file metadata"},
    {TL_ERR_DIM_META, "Can't define dimensional metadata"},
    {TL_ERR_ATT_META, "Can't open HDF5 attribute"},
    {TL_ERR_VAR_META, "Problem with variable metadata."},
    {TL_ERR_COMPOUND_TYPE, "Can't create HDF5 compound type"},
    {TL_ERR_ATT_EXISTS, "Attempt to create attribute that alread exists"},
    {TL_ERR_NOT_TL4, "Attempting telvar-4 operation on telvar-3 file"},
    {TL_ERR_STRICT_TL3, "Attempting telvar-4 operation on strict tl3 telvar-4 file"},
    {TL_ERR_NOT_TL3, "Attempting telvar-3 operation on telvar-4 file"},
    {TL_ERR_NO_PAR, "Parallel operation on file opened for non-parallel access"},
    {TL_ERR_PAR_INIT, "Error initializing for parallel access"},
    {TL_ERR_BAD_GROUP_ID, "Bad group ID"},
    {TL_ERR_BAD_TYPE_ID, "Bad type ID"},
    {TL_ERR_TYPE_DEFINED, "Type has already been defined and may not be edited"},
    {TL_ERR_BAD_FIELD, "Bad field ID"},
    {TL_ERR_BAD_CLASS, "Bad class"},
    {TL_ERR_MAP_TYPE, "Mapped access for atomic types only"},
    {TL_ERR_LATE_FILL, "Attempt to define fill value when data already exists."},
    {TL_ERR_LATE_DEF, "Attempt to define var properties, like deflate, after enddef."},
    {TL_ERR_DIM_SCALE, "Probem with HDF5 dimscales."},
    {TL_ERR_NO_GROUP, "No group found."},
    {TL_ERR_STORAGE, "Cannot specify both contiguous and chunking."},
    {TL_ERR_BAD_CHUNK, "Bad chunk sizes."},
    {TL_ERR_NOT_BUILT, "Attempt to use feature that was not turned on when Telvar was built."},
    {TL_ERR_PAR_CLASSIC, "Classic datasets cannot be opened for parallel access"},
    {TL_ERR_PAR_MISMATCH, "A collective call failed or differed on another process"},
    {TL_ERR_PAR_INDEPENDENT,
     "Writes of filtered variables and growth of unlimited dimensions need collective access"},
    {TL_ERR_PAR_TYPE,
     "Parallel HDF5 cannot write these values: variable-length, or converted for a filtered "
     "variable"},
    {TL_ERR_FILTER, "Filter not available or not in the variable's pipeline"},
    {TL_ERR_MAX_GROUPS, "Too many groups: a file holds at most 32767 groups below its root group"},
};

// The comparison is character by character, down to final periods and double spaces, so rewording
// a message in the library means changing its row here as well. A code added to the library goes
// unchecked until it gets a row. The code is appended to the failure output because a text alone
// may not tell which row failed.
TEST(Messages, EveryNamedCodeHasItsText) {
  for (const auto &m : kMessages) EXPECT_STREQ(tl_strerror(m.code), m.text) << m.code;
}

// The classic lookup knows fewer codes than tl_strerror. TL_ERR_UNKNOWN and TL_ERR_NOT_TL3 have
// texts of their own in the table above, yet here both must come back as the general answer.
TEST(Messages, ClassicEntryAnswersClassicCodesOnly) {
  EXPECT_STREQ(tl3_strerror(TL_OK), "No error");
  EXPECT_STREQ(tl3_strerror(TL_ERR_NOT_TELVAR), "Telvar: Unknown file format");
  // The capital E matters: tl_strerror gives "Unknown error" for this code, so a classic entry
  // that merely forwarded to tl_strerror would fail on this line.
  EXPECT_STREQ(tl3_strerror(TL_ERR_UNKNOWN), "Unknown Error");
  EXPECT_STREQ(tl3_strerror(TL_ERR_NOT_TL3), "Unknown Error");
}

TEST(Messages, UnnamedRangesAreUnknownErrorWithCapitalE) {
  // The smallest int is spelled as a subtraction because 2147483648 does not fit an int: its
  // negation would have a wider type, and the list would no longer have one element type to
  // deduce. It also exercises a lookup that negates the code to get an index, since that negation
  // overflows. The values -98 and -99 lie right beside -100, which is named.
  for (int code : {-1, -31, -32, -78, -98, -99, -135, -1000, -2147483647 - 1})
    EXPECT_STREQ(tl_strerror(code), "Unknown Error") << code;
  // -100 is named and differs from the unnamed text only in case.
  EXPECT_STREQ(tl_strerror(-100), "Unknown error");
}

TEST(Messages, PositiveCodesAreOperatingSystemTexts) {
  // The expected text is asked of strerror at run time, not written out, because its wording
  // belongs to the platform's C library.
  EXPECT_STREQ(tl_strerror(22), strerror(22));
  EXPECT_STREQ(tl_strerror(2), strerror(2));
  // No system error has this number. C libraries have their own wording for such numbers, and
  // tl_strerror must answer with its own general text instead.
  EXPECT_STREQ(tl_strerror(100000), "Unknown Error");
}

TEST(Messages, TextsAreStatic) {
  // EXPECT_EQ on two char pointers compares addresses, not characters. A lookup that built its
  // text in a fresh buffer on each call would pass the tests above and fail here.
  EXPECT_EQ(tl_strerror(TL_ERR_RANGE), tl_strerror(TL_ERR_RANGE));
  EXPECT_EQ(tl_inq_libvers(), tl_inq_libvers());
}

TEST(Version, FixedText) {
  // The string is a constant that must not follow the date of the build, and the two spaces before
  // the day are part of it.
  EXPECT_STREQ(tl_inq_libvers(), "4.0.1-beta3 of Jun  7 2010 08:23:53 $");
}

TEST(TypeLength, ClassicTypesOnly) {
  // The index is the type number, so expected[5] = 4 is the size of type 5. Types 1 to 6 have
  // sizes; 0 and 7 to 16 answer -1. The loop bound below must stay in step with these 17 entries.
  const int expected[] = {-1, 1, 1, 2, 4, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int t = 0; t <= 16; ++t) EXPECT_EQ(tltypelen(t), expected[t]) << t;
  // Numbers on either side of the known types must be answered with -1 too, so the lookup has to
  // check its range before it uses the number as an index.
  EXPECT_EQ(tltypelen(-1), -1);
  EXPECT_EQ(tltypelen(100), -1);
}

// Copying the bytes keeps the representation, where a cast would convert the value: 1.0f gives
// 0x3F800000 here, not 1. Reading through a cast pointer instead would break the aliasing rules.
uint32_t bits_of(float value) {
  uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

// The argument's type picks the overload, so the checks below also depend on the type of the
// constants: a TL_FILL_FLOAT of type double would land here and not match its 32-bit pattern.
uint64_t bits_of(double value) {
  uint64_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

TEST(FillValues, BitPatterns) {
  // Exponent field 249 less the bias 127 gives 122, and the fraction is 0.875, so the value is
  // 1.875 * 2^122. The double below has exponent field 1145 less 1023, again 122, with the same
  // fraction; this is why the two can be equal exactly.
  EXPECT_EQ(bits_of(TL_FILL_FLOAT), 0x7CF00000u);
  EXPECT_EQ(bits_of(TL_FILL_DOUBLE), 0x479E000000000000ull);
  EXPECT_EQ(static_cast<double>(TL_FILL_FLOAT), TL_FILL_DOUBLE);
  // The signed fills are cast to unsigned to show their two's complement bits: 0x81 is -127, one
  // above the smallest value of 8 bits. The 16- and 32-bit ones follow the same pattern.
  EXPECT_EQ(static_cast<uint8_t>(TL_FILL_BYTE), 0x81u);
  EXPECT_EQ(static_cast<uint16_t>(TL_FILL_SHORT), 0x8001u);
  EXPECT_EQ(static_cast<uint32_t>(TL_FILL_INT), 0x80000001u);
  EXPECT_EQ(TL_FILL_CHAR, 0);
  EXPECT_EQ(TL_FILL_UBYTE, 0xFF);
  EXPECT_EQ(TL_FILL_USHORT, 0xFFFF);
  EXPECT_EQ(TL_FILL_UINT, 0xFFFFFFFFu);
  // This one is two above the smallest value, not one as in the narrower signed types. Likewise
  // the unsigned 64-bit fill is one below the largest value, where the narrower unsigned fills are
  // the largest itself.
  EXPECT_EQ(static_cast<uint64_t>(TL_FILL_INT64), 0x8000000000000002ull);
  EXPECT_EQ(TL_FILL_UINT64, 0xFFFFFFFFFFFFFFFEull);
  EXPECT_STREQ(TL_FILL_STRING, "");
  // EXPECT_EQ compares values and says nothing of width, so the widths are checked separately,
  // when the test is compiled.
  static_assert(sizeof(TL_FILL_INT64) == 8 && sizeof(TL_FILL_UINT64) == 8);
}

}  // namespace
