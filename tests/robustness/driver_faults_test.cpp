// Every driver request a board test makes, failing in turn: whichever one
// fails, the test answers with its own result document and a failure, closes
// every device it opened, and the session goes on to the next request.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "board_rig.h"
#include "testkit.h"

namespace {

using boardrig::Rig;

struct SweepCase {
  const char* name;
  int code;
  const char* fail_value;  // the Value of its failure
};

// Test names carry the case's name; so do failure messages.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// The tests whose work is driver requests and whose document can show a
// failure. The two-channel alarm test runs the one-channel loop twice, at
// several minutes a sweep, so the one-channel test stands for both. The
// rest are covered by the device-level faults of their own tests (clock,
// card, key devices, port); the reset key's document shows only the key's
// level per sample, never whether a read failed.
const SweepCase kSweep[] = {
    {"alarm_one_channel", 0x201, "Fail"}, {"rs485", 0x400, "Fail"},
    {"front_heater_on", 0x1d03, "Fail"},  {"board_heater_off", 0x1d08, "Fail"},
    {"fan_on", 0x1d09, "Fail"},           {"board_temperature", 0x1d02, "获取温度失败"},
};

struct Request {
  std::string device;  // "kesio" or "stm8"
  std::string req;     // DIR_IN, DIR_OUT, GET, SET, READ, WRITE
  int ordinal;         // 1-based among the session's requests of this kind
  std::string line;
};

// The driver requests of a run, in order, from the board's log.
std::vector<Request> driver_requests(const boardrig::BoardLog& log) {
  std::vector<Request> out;
  for (const boardrig::LogRecord& l : log.records()) {
    if (l.dev != "kesio" && l.dev != "stm8") continue;
    int n = 1;
    for (const Request& r : out)
      if (r.device == l.dev && r.req == l.what) ++n;
    out.push_back({l.dev, l.what, n, l.line});
  }
  return out;
}

std::string fail_line(const Request& r) {
  if (r.device == "kesio") return "kesio_fail " + r.req + " * " + std::to_string(r.ordinal);
  return "stm8_fail " + r.req + " * " + std::to_string(r.ordinal) + " ret -1";
}

class DriverFaults : public testing::TestWithParam<SweepCase> {};

TEST_P(DriverFaults, EachRequestFailingInTurn) {
  const SweepCase& c = GetParam();
  std::vector<Request> requests;
  std::string name;
  {
    BOARD_SESSION(rig, "");
    std::string doc = rig.run(c.code);
    ASSERT_FALSE(doc.empty());
    name = boardrig::test_name(doc);
    boardrig::BoardLog log;
    std::string out;
    boardrig::finish(rig, &log, &out);
    requests = driver_requests(log);
  }
  ASSERT_FALSE(requests.empty()) << c.name << " made no driver request";

  for (const Request& r : requests) {
    SCOPED_TRACE(fail_line(r) + "   (" + r.line + ")");
    BOARD_SESSION(rig, fail_line(r));
    std::string doc = rig.run(c.code);
    ASSERT_FALSE(doc.empty()) << "no result document";
    EXPECT_EQ(boardrig::test_name(doc), name);
    std::vector<std::string> v = boardrig::values(doc);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0], c.fail_value) << testkit::utf8_from_gbk(rig.output());
    // The session goes on: the next request is served as ever.
    std::string next = rig.run(0x1d01);
    EXPECT_EQ(boardrig::values(next), std::vector<std::string>{"获取温度失败"});
    boardrig::BoardLog log;
    std::string out;
    boardrig::finish(rig, &log, &out);
    EXPECT_GE(log.count("kesio * (failing)") + log.count("stm8 * (failing)"), 1)
        << "the fault was not reached";
  }
}

INSTANTIATE_TEST_SUITE_P(Board, DriverFaults, testing::ValuesIn(kSweep),
                         [](const testing::TestParamInfo<SweepCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
