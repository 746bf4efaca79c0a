#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "command_table.h"
#include "run_dispatch.h"
#include "usage_copy.h"

TEST(CommandTable, HoldsEveryKindInItsNumber) {
  int kinds[4] = {0, 0, 0, 0};
  std::set<std::string> names;
  for (int i = 0; i < g_command_count; ++i) {
    ++kinds[g_commands[i].kind];
    EXPECT_TRUE(names.insert(g_commands[i].name).second) << g_commands[i].name;
  }
  EXPECT_EQ(g_command_count, 175);
  EXPECT_EQ(kinds[KIND_HEADER], 82);
  EXPECT_EQ(kinds[KIND_GENERIC], 68);
  EXPECT_EQ(kinds[KIND_SPECIAL], 21);
  EXPECT_EQ(kinds[KIND_LOCAL], 4);
}

// Every installed link name must reach its own row, or the table order hides it.
TEST(CommandTable, EveryNameSelectsItsOwnRow) {
  for (int i = 0; i < g_command_count; ++i)
    EXPECT_EQ(find_command(g_commands[i].name), &g_commands[i]) << g_commands[i].name;
}

TEST(CommandTable, MatchesByComparedCharactersInTableOrder) {
  struct Case { const char* argv0; const char* row; } cases[] = {
      {"getIpAddress", "getIp"},                  // prefix rule
      {"/usr/bin/getIp", nullptr},                // the directory is not removed
      {"printPartFile", "printPartFile"},         // longer name before its prefix
      {"printPartX", "printPart"},
      {"getPreviewStatus_inner", "getPreviewStatus_inner"},
      {"getPreviewStatusX", "getPreviewStatus"},
      {"testOneKeyStart", "testOneKeyStart"},
      {"testOneKeyStop", "testOneKey"},
      {"InquireFanXYZ", "InquireFanSwitch"},      // first 8 characters only
      {"InquireF", "InquireFanSwitch"},
      {"Inquire", nullptr},
      {"ezoom", "ezoomlens_start_t2_test"},       // first 5 characters only
      {"ezoo", nullptr},
      {"getSca", "getScan"},                      // first 6 characters only
      {"getSc", nullptr},
      {"setLensZoomPos", "setLensZoomPos"},       // whole string only
      {"setLensZoomPos2", nullptr},
      {"getLensZoomPosX", nullptr},
      {"getlp", nullptr},                         // case matters
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const Command* row = find_command(c.argv0);
    if (c.row)
      EXPECT_TRUE(row && strcmp(row->name, c.row) == 0) << c.argv0;
    else
      EXPECT_EQ(row, nullptr) << c.argv0 << " matched " << row->name;
  }
}

TEST(Dispatch, UnknownNameGetsInputErrorAndUsage) {
  for (std::string name : {std::string("/usr/bin/getIp"), std::string(5000, 'x'), std::string()}) {
    Outcome o = dispatch({name});
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(o.sends);
    EXPECT_EQ(o.out, "Input error argv[0]=" + name + ".\n" + expected_usage());
  }
  Outcome o = dispatch({});  // an empty vector from exec
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Input error argv[0]=.\n" + expected_usage());
}
