// telvar check.
#include <gtest/gtest.h>

TEST(ToolCheck, Builds) { SUCCEED(); }
