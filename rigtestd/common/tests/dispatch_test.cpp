// The dispatcher: how the code and parameter are read, the idle count, and
// the answers that need no board. What each board test, lens step and
// shell command does for its code is checked where it is driven: the board
// tests, the main-application requests and the demo's every-code run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "t1_catalogue.h"
#include "rigtestd.h"
#include "session_fixture.h"
#include "t1_wire.h"

namespace {

// The log line is compared byte for byte, colour sequences included, so spacing counts: 0x700 ends
// the colour before its name, the other rows after it. 0x1901, 0x1909 and 0x1e00 have names in the
// enum yet log as default, just as 0 does. The row for -1 pins the unsigned hex form, 0xffffffff.
TEST(DispatchLog, ColouredLineNamesTheCode) {
  struct Case {
    int code;
    const char* line;
  } cases[] = {
      {0x201, "\033[1;31;40m testcode:0x201 T1_TESTCODE_ARLARM_ONE \033[0m \n"},
      {0x203, "\033[1;31;40m testcode:0x203 T1_TESTCODE_ARLARM_TWO \033[0m \n"},
      {0x400, "\033[1;31;40m testcode:0x400 T1_TESTCODE_RS485 \033[0m \n"},
      {0x600, "\033[1;31;40m testcode:0x600 T1_TESTCODE_RTC \033[0m \n"},
      {0x700, "\033[1;31;40m testcode:0x700 \033[0m T1_TESTCODE_GUN_LR \n"},
      {0x800, "\033[1;31;40m testcode:0x800 T1_TESTCODE_GUN_L \033[0m \n"},
      {0x900, "\033[1;31;40m testcode:0x900 T1_TESTCODE_GUN_R \033[0m \n"},
      {0xa00, "\033[1;31;40m testcode:0xa00 T1_TESTCODE_DOME_LR \033[0m \n"},
      {0xb00, "\033[1;31;40m testcode:0xb00 T1_TESTCODE_DOME_L \033[0m \n"},
      {0xc00, "\033[1;31;40m testcode:0xc00 T1_TESTCODE_DOME_R \033[0m \n"},
      {0xf00, "\033[1;31;40m testcode:0xf00 T1_TESTCODE_RESET \033[0m \n"},
      {0x1000, "\033[1;31;40m testcode:0x1000 T1_TESTCODE_MANUAL_RESET \033[0m \n"},
      {0x1100, "\033[1;31;40m testcode:0x1100 T1_TESTCODE_SD \033[0m \n"},
      {0x1b01, "\033[1;31;40m testcode:0x1b01 T1_TC_LENS_CRV_VERIFY_INIT \033[0m \n"},
      {0x1b02, "\033[1;31;40m testcode:0x1b02 T1_TC_LENS_CRV_VERIFY_SAVE \033[0m \n"},
      {0x1b03, "\033[1;31;40m testcode:0x1b03 T1_TC_LENS_CRV_VERIFY_FAR \033[0m \n"},
      {0x1b04, "\033[1;31;40m testcode:0x1b04 T1_TC_LENS_CRV_VERIFY_1P5 \033[0m \n"},
      {0x1b05, "\033[1;31;40m testcode:0x1b05 T1_TC_LENS_CRV_FOCUS_CHECK \033[0m \n"},
      {0x1d01, "\033[1;31;40m testcode:0x1d01 T1_TC_GET_CURR_TEMP_FRONT \033[0m \n"},
      {0x1d02, "\033[1;31;40m testcode:0x1d02 T1_TC_GET_CURR_TEMP_MAIN \033[0m \n"},
      {0x1d03, "\033[1;31;40m testcode:0x1d03 T1_TC_OPEN_FRONT_HEATER \033[0m \n"},
      {0x1d04, "\033[1;31;40m testcode:0x1d04 T1_TC_CLOSE_FRONT_HEATER \033[0m \n"},
      {0x1d05, "\033[1;31;40m testcode:0x1d05 T1_TC_OPEN_MAINB_HEATER \033[0m \n"},
      {0x1d08, "\033[1;31;40m testcode:0x1d08 T1_TC_CLOSE_MAINB_HEATER \033[0m \n"},
      {0x1d09, "\033[1;31;40m testcode:0x1d09 T1_TC_OPEN_FAN \033[0m \n"},
      {0x1d10, "\033[1;31;40m testcode:0x1d10 T1_TC_CLOSE_FAN \033[0m \n"},
      {0x3400, "\033[1;31;40m testcode:0x3400 T1_TC_TEST_ABF_KEY \033[0m \n"},
      {0xf300, "\033[1;31;40m testcode:0xf300 T1_TESTCODE_QUIT \033[0m \n"},
      {0xff0002, "\033[1;31;40m testcode:0xff0002 T1_TC_TEST_GET_AGINGMODE \033[0m \n"},
      {0xff0003, "\033[1;31;40m testcode:0xff0003 T1_TC_TEST_SET_AGINGMODE \033[0m \n"},
      {0xff0004, "\033[1;31;40m testcode:0xff0004 T1_TC_TEST_GET_AGINGTIME \033[0m \n"},
      {0xff0005, "\033[1;31;40m testcode:0xff0005 T1_TC_TEST_SET_AGINGTIME \033[0m \n"},
      {0x1901, "\033[1;31;40m testcode:0x1901 default \033[0m \n"},
      {0x1909, "\033[1;31;40m testcode:0x1909 default \033[0m \n"},
      {0x1e00, "\033[1;31;40m testcode:0x1e00 default \033[0m \n"},
      {0, "\033[1;31;40m testcode:0x0 default \033[0m \n"},
      {-1, "\033[1;31;40m testcode:0xffffffff default \033[0m \n"},
  };
  for (const Case& c : cases) {
    // Capture starts afresh for each row, so a comparison sees the output of one call only.
    testing::internal::CaptureStdout();
    debug_info(c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

// Reading stops at the first character that is not a digit: "0x1000" gives 0 and "12abc" gives 12.
// A sign counts only when a digit follows it directly, so "- 5" gives 0. One past either end of
// the int range stays at that end.
TEST(DispatchDecimal, ReadsAsAtoiWithoutOverflow) {
  struct Case {
    const char* text;
    // The lowest int is written in the rows as -2147483647 - 1 because 2147483648 itself does not
    // fit an int.
    int value;
  } cases[] = {
      {"1536", 1536},
      {"  \t\r\n4096", 4096},
      {"+7", 7},
      {"-5", -5},
      {"0x1000", 0},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(t1_atoi(c.text), c.value) << c.text;
  EXPECT_EQ(t1_atoi(nullptr), 0);
}

// Calls the dispatcher directly, without the receive step, and reads its answer at the peer end as
// the tool would.
class Dispatch : public SessionPair {
 protected:
  // Runs one request; returns the dispatcher's result, the log it printed
  // and the document the tool received ("" for none); what went to standard
  // error when err is given.
  int Run(const std::string& text, std::string* log, std::string* doc, std::string* err = nullptr) {
    // The dispatcher takes a writable char*, so it gets a copy, padded with zeros to the size of
    // the server's own receive buffer. A text must not exceed T1_MAX_REQ_LEN: resize would cut the
    // copy while the full text.size() was still passed on.
    std::string buf = text;
    buf.resize(T1_MAX_REQ_LEN + 1, '\0');
    testing::internal::CaptureStdout();
    if (err) testing::internal::CaptureStderr();
    // The length is that of the text, not of the padded buffer, so a zero byte inside a binary
    // request counts as part of it.
    int r = process_client_operation(&buf[0], (int)text.size());
    *log = testing::internal::GetCapturedStdout();
    if (err) *err = testing::internal::GetCapturedStderr();
    // Cleared first, so that a request without an answer leaves "" and not the document of an
    // earlier run. The result of the read is ignored because no document is a valid outcome, as
    // for quit.
    doc->clear();
    t1wire::read_frame(peer, doc, 200);
    return r;
  }
};

// Codes travel as decimal text: 7425 is 0x1d01, while "0x1000" stops at the x and is answered as
// code 0. A request with no readable code is answered as code 0 too, and an overflowing one
// carries the saturated 2147483647 back in its answer. The binary row gives its length, 5, or the
// string would end at the zero byte.
TEST_F(Dispatch, AnswersThatNeedNoBoard) {
  struct Case {
    const char* name;
    std::string request;
    int code;
    const char* test_name;
    const char* value;
  } cases[] = {
      {"hex text reads as 0", "<T><TestCode>0x1000</TestCode></T>", 0, "不支持的测试项", "Fail"},
      {"sensor reset keeps its name", t1wire::request(0xf00), 0xf00, "测试sensor reset", "Fail"},
      {"front temperature answers at once", t1wire::request(0x1d01), 0x1d01, "获取前端板温度",
       "获取温度失败"},
      {"white space before the code", "<T><TestCode>\r\n  7425</TestCode></T>", 0x1d01, "获取前端板温度",
       "获取温度失败"},
      {"remote learning", t1wire::request(0x1901), 0x1901, "学习遥控器", "Fail"},
      {"door learning 1", t1wire::request(0x1902), 0x1902, "学习无线门磁1", "Fail"},
      {"door learning 2", t1wire::request(0x1903), 0x1903, "学习无线门磁2", "Fail"},
      {"door learning 3", t1wire::request(0x1904), 0x1904, "学习无线门磁3", "Fail"},
      {"door learning 4", t1wire::request(0x1905), 0x1905, "学习无线门磁4", "Fail"},
      {"door learning 5", t1wire::request(0x1906), 0x1906, "学习无线门磁5", "Fail"},
      {"door learning 6", t1wire::request(0x1907), 0x1907, "学习无线门磁6", "Fail"},
      {"door learning 7", t1wire::request(0x1908), 0x1908, "学习无线门磁7", "Fail"},
      {"door learning 8", t1wire::request(0x1909), 0x1909, "学习无线门磁8", "Fail"},
      {"the WPS key has no test", t1wire::request(0x1e00), 0x1e00, "测试WPS键", "0"},
      // Neighbours of codes that have a test belong to none.
      {"below the first code", t1wire::request(0xff), 0xff, "不支持的测试项", "Fail"},
      {"between the heater codes", t1wire::request(0x1d06), 0x1d06, "不支持的测试项", "Fail"},
      {"below the aging codes", t1wire::request(0xff0001), 0xff0001, "不支持的测试项", "Fail"},
      {"empty request", "", 0, "不支持的测试项", "Fail"},
      {"missing code", "<T><Parameters>3</Parameters></T>", 0, "不支持的测试项", "Fail"},
      {"malformed", "<T><TestCode>7425</T>", 0, "不支持的测试项", "Fail"},
      {"binary", std::string("\x01\xff<\x00>", 5), 0, "不支持的测试项", "Fail"},
      {"overflowing code", "<T><TestCode>99999999999</TestCode></T>", 2147483647, "不支持的测试项", "Fail"},
      {"negative code", "<T><TestCode>-7425</TestCode></T>", -7425, "不支持的测试项", "Fail"},
  };
  for (const Case& c : cases) {
    std::string log, doc, err;
    // The dispatcher returns 0 even when the document says Fail: the return value tells a handled
    // request from quit, not a pass from a failure.
    EXPECT_EQ(Run(c.request, &log, &doc, &err), 0) << c.name;
    std::vector<std::string> values = {c.value};
    // A key test reports five samples, one Value element each, so a result of 0 appears as five
    // "0" values instead of one.
    if (c.code == 0x1e00) values.assign(5, "0");
    EXPECT_EQ(doc, t1wire::result_doc(c.code, c.test_name, values)) << c.name;
    // Nothing ran but the answer: the code's log line and the document sent
    // are all there is. A test wired to the code would have tried the board
    // (none here) and said so, even where its failure answer reads the same.
    size_t after = log.find('\n', log.find(" testcode:"));
    // If the testcode line is missing, both searches end in npos and this stops the test. Without
    // it, after + 1 would wrap to 0 and the whole log would be compared.
    ASSERT_NE(after, std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(log.substr(after + 1), doc + "\n") << c.name;
    EXPECT_EQ(err, "") << c.name;
  }
}

// FindChildElem only searches forward from the current child, so once TestCode is current, a
// Parameters element ahead of it is out of reach. Code 0 has no test, which keeps the board out of
// it. The space before -12 is skipped as atoi skips it.
TEST_F(Dispatch, ParameterIsReadOnlyAfterTheCode) {
  std::string log, doc;
  Run("<T><TestCode>0</TestCode><Parameters> -12</Parameters></T>", &log, &doc);
  EXPECT_NE(log.find("get param info: -12.\n"), std::string::npos) << log;
  Run("<T><Parameters>3</Parameters><TestCode>0</TestCode></T>", &log, &doc);
  EXPECT_EQ(log.find("get param info"), std::string::npos) << log;
}

TEST_F(Dispatch, QuitSendsNothingAndNullIsRefused) {
  std::string log, doc;
  EXPECT_EQ(Run(t1wire::request(0xf300), &log, &doc), T1_OPERATION_QUIT);
  EXPECT_NE(log.find("recv quit command\n"), std::string::npos);
  EXPECT_EQ(doc, "");
  // Called without Run, which always passes a real buffer. The length still claims 10 bytes, so it
  // is the null pointer that brings the refusal, and nothing is logged.
  testing::internal::CaptureStdout();
  EXPECT_EQ(process_client_operation(nullptr, 10), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Served means that the code has a test, not that the test passed: 0x1d01 answers with a failed
// temperature reading and still clears the count. Quit leaves it alone.
TEST_F(Dispatch, OnlyServedRequestsClearTheIdleCount) {
  struct Case {
    int code;
    int count_after;
  } cases[] = {
      {0, 10}, {0xf00, 10}, {0x1e00, 10}, {0x1901, 10}, {0xf300, 10}, {0x1d01, 0},
  };
  for (const Case& c : cases) {
    // Set again for each row, since a served request leaves 0 behind. 10 is below
    // T1_MAX_TIME_COUNT, so it is distinct from both a cleared count and an ended session.
    g_iTimeCount = 10;
    std::string log, doc;
    Run(t1wire::request(c.code), &log, &doc);
    EXPECT_EQ(g_iTimeCount, c.count_after) << std::hex << c.code;
  }
}

TEST_F(Dispatch, UnsupportedRequestDoesNotPostponeTheIdleEnd) {
  // Ten empty reads, an unsupported request, eight more: the session ends.
  g_iTimeCount = 10;
  std::string log, doc;
  Run(t1wire::request(0x1e00), &log, &doc);
  // Closed only after Run has read its answer from the peer. From here on each read meets the end
  // of the stream at once instead of waiting out its budget of 100 seconds.
  ClosePeer();
  char buf[T1_MAX_REQ_LEN + 1];
  testing::internal::CaptureStdout();
  int reads = 0, r;
  while ((r = recv_client_operation(buf)) == -2) ++reads;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, -1);
  // The call that returns -1 is not counted in the loop, hence the + 1: seven reads give -2 and
  // the eighth ends the session, 10 + 8 being T1_MAX_TIME_COUNT. Had the request cleared the
  // count, it would have taken 18.
  EXPECT_EQ(reads + 1, 8);
}

}  // namespace

namespace {

// Requests stitched from XML fragments, entities, binary bytes and odd
// numbers: every one is answered with exactly one well-formed document.
// Under the sanitizer build this is the crash and leak check of the parser
// path. Fixed seed: a failure repeats.
TEST_F(Dispatch, StitchedGarbageIsAnsweredOnce) {
  // One piece declares an entity x and another refers to it, so both can meet in one request. The
  // zero byte needs its explicit length, or the piece would be an empty string.
  const std::string pieces[] = {
      "<",
      ">",
      "</",
      "/>",
      "TestItem",
      "TestCode",
      "Parameters",
      "<TestCode>",
      "</TestCode>",
      "<Parameters>",
      "</Parameters>",
      "7425",
      "0",
      "-1",
      "99999999999",
      "0x1000",
      " ",
      "\r\n",
      "&#55;",
      "&lt;",
      "&amp;",
      "&x;",
      "&#xFFFFFFFF;",
      "<!DOCTYPE a [<!ENTITY x \"7425\">]>",
      "<![CDATA[",
      "]]>",
      "<?xml version=\"1.0\" encoding=\"GBK\"?>",
      "<!--",
      "-->",
      "=\"",
      "\"",
      std::string("\xff\xfe", 2),
      std::string("\0", 1),
      "\xb2\xe2\xca\xd4",
  };
  const size_t kPieces = sizeof pieces / sizeof pieces[0];
  unsigned seed = 12345;
  // The comma steps the seed first and then yields its bits 16 to 30, a number from 0 to 32767.
  // The low bits of such a generator repeat after short cycles, so they are dropped; the unsigned
  // product wraps by definition.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 1500; ++i) {
    std::string req;
    // From 0 to 39 pieces; an empty request must be answered as well.
    size_t n = next() % 40;
    for (size_t k = 0; k < n; ++k) req += pieces[next() % kPieces];
    // Keeps to the limit Run relies on. The cut may fall inside a tag or an entity, which is one
    // more kind of broken input.
    if (req.size() > T1_MAX_REQ_LEN) req.resize(T1_MAX_REQ_LEN);
    std::string log, doc;
    int r = Run(req, &log, &doc);
    ASSERT_TRUE(r == 0 || r == T1_OPERATION_QUIT) << req;
    // Quit sends no document, so the checks below do not apply to it.
    if (r == T1_OPERATION_QUIT) continue;
    // Must stop the test here: on an empty document the size() - 13 below would wrap and substr
    // would throw.
    ASSERT_FALSE(doc.empty()) << req;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<TestItem>\r\n", 0), 0u);
    // 13 is the length of the closing tag, 11 characters, plus CR LF.
    EXPECT_EQ(doc.substr(doc.size() - 13), "</TestItem>\r\n");
    std::string extra;
    // Run has already taken the one answer, so a frame found now would be a second one.
    EXPECT_FALSE(t1wire::read_frame(peer, &extra, 0)) << req;
  }
}

}  // namespace
