// What each kind of row puts on the wire, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_dispatch.h"
#include "usage_copy.h"

namespace {

// An argument in this packing costs its length plus one byte, so prtLensCurve with "2" comes to 12
// + 2 = 14 bytes.
std::string z(const std::string& s) { return terminated(s); }

struct Case {
  // The first entry is the name the command is run under, so it selects the row; the rest are its
  // arguments.
  std::vector<std::string> args;
  // The complete expected request, 12-byte header included.
  std::string bytes;
};

// The 32-byte debug settings record: the given fields, the rest 0x01.
std::string debug_record(int level, int display, const std::string& module, uint8_t flags) {
  // A negative level or display, or an empty module, means the option was not given, and its bytes
  // keep the 0x01 fill. Expected records thus also pin down that untouched fields are still sent.
  std::string r(32, '\x01');
  if (level >= 0) r.replace(0, 4, be32((uint32_t)level));
  if (display >= 0) r.replace(4, 4, be32((uint32_t)display));
  if (!module.empty()) {
    // The name field is bytes 8 to 23, so a 20-character name keeps its first 16 characters. A
    // shorter one is padded with zeros, which also proves that "ab" given after "longer_name"
    // leaves nothing of the longer name behind.
    std::string m = module.substr(0, 16);
    m.resize(16, '\0');
    r.replace(8, 16, m);
    // Ends a name that fills all 16 bytes; bytes 25 to 30 stay at 0x01 even when a module is
    // given.
    r[24] = '\0';
  }
  // Records which options were accepted: 1 for -d, 2 for -m, 4 for -l, so all three give 7. A
  // rejected level such as 9 sets no bit, yet the record is still sent.
  r[31] = (char)flags;
  // The length word counts its own 4 bytes plus the 32 of the record, giving 36; with the 12-byte
  // header the request is 48 bytes.
  return header(48, 38, 1) + be32(36) + r;
}

}  // namespace

// The header arguments are total length, command code and count. For camCmd with "a", "bb" and
// "ccc" the length is 12 + 5 + 6 + 7 = 30, each text costing 4 bytes more than its characters. The
// count is not uniform among the special rows: dspStatus states 0 even with two arguments,
// ReadSensor states 1, and aflibDebug leaves its own name out and states 4.
TEST(RequestBytes, EveryKindAndPacking) {
  const std::vector<Case> cases = {
      // header-only, arguments ignored
      {{"getAgingMode"}, header(12, 44, 0)},
      {{"getAgingMode", "x", "y"}, header(12, 44, 0)},
      {{"getIpAddress"}, header(12, 12, 0)},
      {{"prtHardInfo"}, header(12, 0, 0)},
      {{"{TestY}"}, header(12, 214, 0)},
      {{"showDefence"}, header(12, 405, 0)},
      // generic: argc counts the name, the text goes as typed
      {{"setPort", "08000"}, header(21, 15, 2) + prefixed("08000")},
      {{"setIp", "192.168.1.10:255.255.255.0"}, header(42, 13, 2) + prefixed("192.168.1.10:255.255.255.0")},
      {{"camCmd", "a", "bb", "ccc"}, header(30, 49, 4) + prefixed("a") + prefixed("bb") + prefixed("ccc")},
      {{"setGateway", ""}, header(16, 14, 2) + prefixed("")},
      {{"getQP"}, header(12, 107, 0)},
      {{"getQP", "5"}, header(17, 107, 2) + prefixed("5")},
      {{"dm365", "a"}, header(17, 21, 2) + prefixed("a")},
      {{"r_reg", "0x10", "2"}, header(25, 132, 3) + prefixed("0x10") + prefixed("2")},
      {{"setSerial485Status", "1"}, header(17, 112, 2) + prefixed("1")},
      // special rows
      {{"dspStatus"}, header(12, 1, 0)},
      {{"dspStatus", "x", "y"}, header(22, 1, 0) + prefixed("x") + prefixed("y")},
      {{"resetPasswd"}, header(12, 19, 0)},
      {{"resetPasswd", "a"}, header(17, 19, 2) + prefixed("a")},
      {{"ReadSensor", "30"}, header(18, 100, 1) + prefixed("30")},
      {{"WriteSensor", "30", "16"}, header(21, 101, 1) + be32(9) + "30:16"},
      {{"getDebug"}, header(12, 39, 0)},
      {{"debugLog"}, header(12, 40, 0)},
      {{"IPZOOMDebug", "a", "b"}, header(17, 204, 3) + prefixed("a")},
      {{"prtLensCurve", "2"}, header(14, 208, 1) + z("2")},
      {{"gdbcfg", "a", "b"}, header(23, 1001, 3) + z("gdbcfg") + z("a") + z("b")},
      {{"upgcfg"}, header(19, 1010, 1) + z("upgcfg")},
      {{"getMcuStateInfo", "a", "b"}, header(22, 106, 3) + prefixed("a") + prefixed("b")},
      {{"dspDebug", "ab", "c"}, header(23, 207, 3) + bare("ab") + bare("c")},
      {{"aflibDebug", "1", "0x2", "3", "4"}, header(22, 209, 4) + z("1") + z("0x2") + z("3") + z("4")},
      {{"setExposureArea", "3"}, header(17, 116, 2) + prefixed("3")},
      {{"getPreviewStatus_inner"}, header(12, 129, 0)},
      {{"getPreviewStatus_inner", "saveAudio"}, header(25, 129, 2) + prefixed("saveAudio")},
      {{"getPreviewStatus_inner", "ab", "cd"}, header(20, 129, 3) + prefixed("abcd")},
      {{"setAppwebDebug", "7"}, header(17, 127, 2) + prefixed("7")},
      {{"setAppwebDebug", ""}, header(16, 127, 2) + prefixed("")},
      {{"testOneKey", "ftpServer:1.2.3.4:21"}, header(36, 210, 2) + prefixed("ftpServer:1.2.3.4:21")},
      {{"testDspFun", "x"}, header(17, 212, 2) + prefixed("x")},
      // setDebug record
      {{"setDebug"}, debug_record(-1, -1, "", 0)},
      {{"setDebug", "-l", "3"}, debug_record(3, -1, "", 4)},
      {{"setDebug", "-d", "101"}, debug_record(-1, 5, "", 1)},
      {{"setDebug", "-d", "10"}, debug_record(-1, 2, "", 1)},
      {{"setDebug", "-d", "1x11"}, debug_record(-1, 5, "", 1)},  // three characters only
      {{"setDebug", "-l", "2", "-m", "rtsp", "-d", "111"}, debug_record(2, 7, "rtsp", 7)},
      {{"setDebug", "-m", "a_module_name_of_20c"}, debug_record(-1, -1, "a_module_name_of_20c", 2)},
      {{"setDebug", "-m", "longer_name", "-m", "ab"}, debug_record(-1, -1, "ab", 2)},  // later wins
      {{"setDebug", "-l", "9"}, debug_record(-1, -1, "", 0)},
      {{"setDebug", "-l", "1", "-l", "6"}, debug_record(6, -1, "", 4)},
  };
  for (const Case& c : cases) {
    Outcome o = dispatch(c.args);
    // Many names appear in several cases, so the first argument is added to tell failures apart.
    std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    // Checked apart from the bytes because a refused run and one that only opens the socket both
    // leave them empty.
    EXPECT_TRUE(o.sends) << what;
    EXPECT_EQ(o.bytes, c.bytes) << what;
  }
}

// Help does not replace the request: the text is printed and a record with all flag bits set is
// sent too.
TEST(RequestBytes, SetDebugHelpMarksEveryFlag) {
  Outcome o = dispatch({"setDebug", "-h"});
  EXPECT_EQ(o.bytes, debug_record(-1, -1, "", 0xff));
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // beginning of the output without fixing the rest.
  EXPECT_EQ(o.out.rfind("setDebug : Set debug parm. module name is nessary\n"
                        "\te.g. setDebug -l 2 -m rtsp -d 111\n"
                        "-l, --level range is 0~7:\n\t0:NON\n",
                        0),
            0u);
  EXPECT_NE(o.out.find("\tthird bit'1' is show 'file name'\n"), std::string::npos);
  o = dispatch({"setDebug", "-l", "8"});
  EXPECT_EQ(o.out, "level is out range!!! level is 0~7\n");
}

// Runs that reach the socket but have nothing to ask: it is opened and closed.
TEST(RequestBytes, RowsThatSendNothing) {
  // Some of these depend on the argument count: getMcuStateInfo sends with two arguments but not
  // with none or three.
  const std::vector<std::vector<std::string>> cases = {
      {"setGateway"},
      {"printPartFile"},
      {"getMcuStateInfo"},
      {"getMcuStateInfo", "a", "b", "c"},
      {"dspStatus", "a", "b", "c", "d"},
      {"motionTest"},
      {"motionTest", "x"},
  };
  for (const auto& args : cases) {
    Outcome o = dispatch(args);
    EXPECT_TRUE(o.sends) << args[0];
    EXPECT_EQ(o.bytes, "") << args[0];
    EXPECT_EQ(o.out, "") << args[0];
  }
  Outcome o = dispatch({"help", "me"});
  EXPECT_TRUE(o.sends);
  EXPECT_EQ(o.bytes, "");
  EXPECT_EQ(o.out, expected_usage());
  // Unlike the rows above, this one ends with status 0 before the socket is reached.
  o = dispatch({"check_rs232"});
  EXPECT_FALSE(o.sends);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
}

// Nothing may be written past the 512-byte request: packings without a rule
// of their own refuse, the terminated packing drops what does not fit.
TEST(RequestBytes, ArgumentsThatDoNotFitOneRequest) {
  const std::string refusal = "argument too long: a request holds at most 512 bytes\n";
  struct Refused {
    std::vector<std::string> args;
  } refused[] = {
      {{"setGateway", std::string(497, 'a')}},  // 12 + 4 + 497 = 513
      {{"camCmd", std::string(200, 'a'), std::string(200, 'b'), std::string(200, 'c')}},
      {{"WriteSensor", std::string(300, '1'), std::string(300, '2')}},
      {{"dspDebug", std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c'),
        std::string(100, 'd'), std::string(100, 'e')}},
      {{"setFocusArea", std::string(40, '1'), std::string(40, '2'), std::string(40, '3'),
        std::string(40, '4'), std::string(40, '5'), std::string(40, '6'), std::string(40, '7'),
        std::string(40, '8'), std::string(40, '9'), std::string(40, 'a'), std::string(40, 'b'),
        std::string(40, 'c')}},
      {{"getPreviewStatus_inner", std::string(250, 'a'), std::string(250, 'b')}},
      {{"IPZOOMDebug", std::string(100000, 'a')}},
  };
  // A refusal happens before anything is sent, and the run ends with -1. The setFocusArea texts
  // and the header make only 492 bytes; what is added per argument takes them over the limit.
  for (const Refused& c : refused) {
    Outcome o = dispatch(c.args);
    EXPECT_FALSE(o.sends) << c.args[0];
    EXPECT_EQ(o.status, -1) << c.args[0];
    EXPECT_EQ(o.out, refusal) << c.args[0];
  }
  // Exactly full is fine.
  std::string a496(496, 'a');
  Outcome o = dispatch({"setGateway", a496});
  EXPECT_EQ(o.bytes, header(512, 14, 2) + prefixed(a496));

  // gdbcfg keeps what fits in 512 bytes and still states the asked count.
  o = dispatch({"gdbcfg", std::string(492, 'a'), "b"});
  // 12 + 7 + 493 fills the 512 bytes exactly, so "b" is dropped.
  EXPECT_EQ(o.bytes, header(512, 1001, 3) + z("gdbcfg") + z(std::string(492, 'a')));
  o = dispatch({"gdbcfg", std::string(493, 'a'), "b"});
  // The long argument needs 494 bytes after the first 19, one too many. The "b" behind it would
  // fit but is left out as well: packing stops at the first argument that does not fit.
  EXPECT_EQ(o.bytes, header(19, 1001, 3) + z("gdbcfg"));
  // aflibDebug stops at 511 bytes.
  std::string a492(492, 'a'), a493(493, 'a');
  o = dispatch({"aflibDebug", "1", "2", a492, "4"});
  // 12 + 2 + 2 + 493 + 2 = 511, so everything fits.
  EXPECT_EQ(o.bytes, header(511, 209, 4) + z("1") + z("2") + z(a492) + z("4"));
  o = dispatch({"aflibDebug", "1", "2", a493, "4"});
  // One character more brings the first three to 510, and "4" would end at 512, past this row's
  // limit. The count stays 4.
  EXPECT_EQ(o.bytes, header(510, 209, 4) + z("1") + z("2") + z(a493));
}

TEST(RequestBytes, ManyArgumentsNeverOverrun) {
  std::vector<std::string> args = {"gdbcfg"};
  for (int i = 0; i < 1000; ++i) args.push_back("arg" + std::to_string(i));
  Outcome o = dispatch(args);
  ASSERT_GE(o.bytes.size(), 12u);
  EXPECT_LE(o.bytes.size(), 512u);
  // The first 1001 is the command code, the second the count of the name plus 1000 arguments. The
  // length is that of the bytes really packed.
  EXPECT_EQ(o.bytes.substr(0, 12), header((uint32_t)o.bytes.size(), 1001, 1001));
  // These two rows reject the argument count with messages of their own instead of the size
  // refusal.
  args[0] = "setFocusArea";
  EXPECT_EQ(dispatch(args).out, "the parameters num is wrong \n");
  args[0] = "setDebug";
  EXPECT_EQ(dispatch(args).out, "arg is too more,eg.getDebug\n");
}
