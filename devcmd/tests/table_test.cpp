/*
 * Pins the command table's size, so adding or removing entries fails here.
 */
#include <gtest/gtest.h>
#include "command_table.h"
TEST(X, Y) { EXPECT_EQ(g_command_count, 175); }
