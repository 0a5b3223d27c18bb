#include <gtest/gtest.h>
TEST(Placeholder, posixio) {}
