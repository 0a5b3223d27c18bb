// telvar dump.
#include <gtest/gtest.h>

TEST(ToolDump, Builds) { SUCCEED(); }
