#include <gtest/gtest.h>
TEST(Placeholder, putget) {}
