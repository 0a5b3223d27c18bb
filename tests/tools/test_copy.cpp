// telvar copy.
#include <gtest/gtest.h>

TEST(ToolCopy, Builds) { SUCCEED(); }
