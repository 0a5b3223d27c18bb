// The table of atomic types against HDF5: every row's HDF5 types hold its
// C type, in the byte orders its columns say, and the door reads each
// native type back as the row's code.
#include <gtest/gtest.h>

#include <type_traits>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/tl4hdf.h"

namespace {

using namespace telvar;

class TypeTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(hdf::start(), TL_OK); }
  void TearDown() override { EXPECT_EQ(hdf::release(), TL_OK); }
};

// The HDF5 types of a numeric row: its native type and both byte orders.
template <class Atomic>
void check_number_row() {
  using CType = typename Atomic::type;
  SCOPED_TRACE(Atomic::name);
  for (const hid_t type : {hdf::memory_type(Atomic::tl_code), hdf::file_type(Atomic::tl_code, 1),
                           hdf::file_type(Atomic::tl_code, 2)}) {
    ASSERT_GT(type, 0);
    EXPECT_EQ(H5Tget_size(type), sizeof(CType));
    if constexpr (std::is_floating_point_v<CType>) {
      EXPECT_EQ(H5Tget_class(type), H5T_FLOAT);
    } else {
      EXPECT_EQ(H5Tget_class(type), H5T_INTEGER);
      EXPECT_EQ(H5Tget_sign(type), std::is_signed_v<CType> ? H5T_SGN_2 : H5T_SGN_NONE);
    }
  }
  EXPECT_EQ(H5Tget_order(hdf::file_type(Atomic::tl_code, 1)), H5T_ORDER_LE);
  EXPECT_EQ(H5Tget_order(hdf::file_type(Atomic::tl_code, 2)), H5T_ORDER_BE);
}

TEST_F(TypeTable, NumbersHaveTheirCTypesInEveryByteOrder) {
  int numbers = 0;
  for (int code = TL_FIRST_ATOMIC; code <= TL_LAST_ATOMIC; ++code)
    numbers += visit_atomic_type(code, [](auto atomic) {
      if constexpr (decltype(atomic)::is_number) {
        check_number_row<decltype(atomic)>();
        return 1;
      } else {
        return 0;
      }
    });
  EXPECT_EQ(numbers, 10);
}

TEST_F(TypeTable, EveryCodeReadsBackFromItsNativeType) {
  for (int code = TL_FIRST_ATOMIC; code <= TL_LAST_ATOMIC; ++code) {
    SCOPED_TRACE(atomic_type_name(code));
    EXPECT_EQ(hdf::atomic_code_of(hdf::memory_type(code)), code);
    EXPECT_EQ(hdf::file_type(code, 0), hdf::memory_type(code));
  }
  EXPECT_EQ(hdf::atomic_code_of(hdf::memory_type(TL_INT, true)), TL_INT64);
  EXPECT_EQ(hdf::memory_type(TL_NOTYPE), 0);
  EXPECT_EQ(hdf::file_type(TL_STRING + 1, 1), 0);
}

}  // namespace
