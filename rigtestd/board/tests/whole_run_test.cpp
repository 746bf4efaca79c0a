// Every board test in one session, on a healthy, a failing and an empty
// board: no descriptor is left open, nothing stays mounted, and the shell
// commands reach the main application in order.
#include <gtest/gtest.h>

#include "board_rig.h"

namespace {

struct Request {
  int code;
  const char* parameters;
};

// Order matters: the expected main application requests at the end of the test follow this table,
// so moving or adding a row that sends one means changing that list too.
const Request kEveryTest[] = {
    {0x201, nullptr},  {0x203, nullptr},  {0x400, nullptr},  {0x600, nullptr},  {0x700, nullptr},
    {0x800, nullptr},  {0x900, nullptr},  {0xa00, nullptr},  {0xb00, nullptr},  {0xc00, nullptr},
    {0x1000, nullptr}, {0x1100, nullptr}, {0x1d02, nullptr}, {0x1d03, nullptr}, {0x1d04, nullptr},
    {0x1d05, nullptr}, {0x1d08, nullptr}, {0x1d09, nullptr}, {0x1d10, nullptr}, {0x3400, nullptr},
    {0xff0003, "2"},   {0xff0005, "60"},
};

// healthy only switches on the check for Pass; the descriptor, mount and request-order checks hold
// for each board.
struct BoardCase {
  const char* name;
  const char* scenario;
  bool healthy;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

class WholeRun : public testing::TestWithParam<BoardCase> {};

TEST_P(WholeRun, NoDescriptorOrMountOutlivesATest) {
  const BoardCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  int fds_before = testkit::count_fds(rig.server_pid());
  // Without this, a count that failed the same way twice would satisfy the equality check below.
  ASSERT_GT(fds_before, 0);
  for (const Request& r : kEveryTest) {
    std::string doc = rig.run(r.code, r.parameters);
    // to_string writes decimal, so 0x201 is looked for as 513; the failure message shows hex to
    // match the table.
    ASSERT_NE(doc.find("<TestCode>" + std::to_string(r.code) + "</TestCode>"), std::string::npos)
        << std::hex << r.code;
    if (c.healthy && r.code != 0x1000 && r.code != 0x1d02) {
      EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{"Pass"}) << std::hex << r.code;
    }
  }
  // Equality also catches a test that closes a descriptor it did not open.
  EXPECT_EQ(testkit::count_fds(rig.server_pid()), fds_before);
  EXPECT_EQ(boardrig::card_mounts(), 0);

  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  // Each IR-cut test's moves in table order, then the aging commands.
  const std::string day = "55 []", night = "56 []";
  // The arguments 2 and 60 of the last two table rows come back here as requests 43 and 45.
  std::vector<std::string> expected = {"112 [\"0\"]", "112 [\"1\"]", day, night, day,          night,
                                       day,           night,         day, night, "43 [\"2\"]", "45 [\"60\"]"};
  EXPECT_EQ(rig.mainapp_requests(), expected);
}

const BoardCase kBoards[] = {
    {"healthy", "", true},
    {"failing",
     "pin 69 stuck 1\nuart2_answer silent\nsd_layout nofs\nrtc_fail 2\nabf idle\n"
     "kesio_fail GET 49 2\nstm8_fail READ * 1 2 3 4 5 6 7 8 ret -1",
     false},
    {"without_devices", "kesio absent\nstm8 absent\nuart2 absent\nrtc absent\nabf absent\nsd absent", false},
};

INSTANTIATE_TEST_SUITE_P(Board, WholeRun, testing::ValuesIn(kBoards),
                         [](const testing::TestParamInfo<BoardCase>& i) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here, which limits what BoardCase::name may hold.
                           return std::string(i.param.name);
                         });

}  // namespace
