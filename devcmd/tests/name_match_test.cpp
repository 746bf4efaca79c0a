#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "command_table.h"
#include "run_dispatch.h"
#include "usage_copy.h"

// Run under each of its names with arguments and without: exactly the 82
// header-only commands send their bare header both times, whatever follows.
TEST(CommandTable, HeaderOnlyCommandsIgnoreTheirArguments) {
  int header_only = 0;
  for (int i = 0; i < g_command_count; ++i) {
    const std::string name = g_commands[i].name;
    Outcome bare_run = dispatch({name});
    Outcome with_args = dispatch({name, "1", "2", "3"});
    if (bare_run.sends && bare_run.bytes.size() == 12 && with_args.bytes == bare_run.bytes) {
      EXPECT_EQ(bare_run.bytes.substr(8), be32(0)) << name;
      ++header_only;
    }
  }
  EXPECT_EQ(header_only, 82);
}

// Every installed link name must reach its own row, or the table order hides it.
TEST(CommandTable, EveryNameSelectsItsOwnRow) {
  for (int i = 0; i < g_command_count; ++i)
    EXPECT_EQ(find_command(g_commands[i].name), &g_commands[i]) << g_commands[i].name;
}

TEST(CommandTable, MatchesByComparedCharactersInTableOrder) {
  struct Case {
    const char* argv0;
    const char* row;
  } cases[] = {
      {"getIpAddress", "getIp"},           // prefix rule
      {"/usr/bin/getIp", nullptr},         // the directory is not removed
      {"printPartFile", "printPartFile"},  // longer name before its prefix
      {"printPartX", "printPart"},
      {"getPreviewStatus_inner", "getPreviewStatus_inner"},
      {"getPreviewStatusX", "getPreviewStatus"},
      {"testOneKeyStart", "testOneKeyStart"},
      {"testOneKeyStop", "testOneKey"},
      {"InquireFanXYZ", "InquireFanSwitch"},  // first 8 characters only
      {"InquireF", "InquireFanSwitch"},
      {"Inquire", nullptr},
      {"ezoom", "ezoomlens_start_t2_test"},  // first 5 characters only
      {"ezoo", nullptr},
      {"getSca", "getScan"},  // first 6 characters only
      {"getSc", nullptr},
      {"setLensZoomPos", "setLensZoomPos"},  // whole string only
      {"setLensZoomPos2", nullptr},
      {"getLensZoomPosX", nullptr},
      {"getlp", nullptr},  // case matters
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
