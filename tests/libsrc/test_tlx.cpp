#include <gtest/gtest.h>
TEST(Placeholder, tlx) {}
