// Accept and refuse sides of every argument rule: message, exit status, and
// whether anything goes to the socket.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_dispatch.h"
#include "usage_copy.h"

namespace {

// A SENT case must yield a request of at least 12 bytes, and its status column is not compared. A
// REFUSED case must yield no request and return exactly the given status.
enum Expect { SENT, REFUSED };

// One run of a command. args[0] is the command name, so {"setPort", "1999"} is a run with argc 2,
// and a count printed in a message includes the name.
struct Case {
  std::vector<std::string> args;
  Expect expect;
  int status;       // when refused
  std::string out;  // exact standard output; "U" stands for the usage text
};

// The count is part of the fixed text, so this line fits a case with exactly four arguments: the
// name and a, b, c, d make argc 5. The text says dm365 for other commands too, as the setIp and
// r_reg cases show.
const std::string kTooMany = "dm365 argc is 5-----<App-TARVEN>\n";

// Replaces each 0x01 byte by the usage text and copies the other bytes, so the marker may stand
// alone or between other lines. An expected output therefore cannot contain a literal 0x01 byte.
std::string expand(const std::string& out) {
  std::string s;
  for (char c : out) s += c == '\x01' ? expected_usage() : std::string(1, c);
  return s;
}

// The checks here are EXPECT ones, so a failing case does not stop the cases after it.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The joined arguments go into the failure messages; without them a mismatch in a long table
    // would not say which command it came from.
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    Outcome o = dispatch(c.args);
    // Compared before the branch, so a SENT case with an empty out also proves that nothing was
    // printed on the way to the request.
    EXPECT_EQ(o.out, expand(c.out)) << what;
    if (c.expect == SENT) {
      EXPECT_TRUE(o.sends) << what;
      // Twelve bytes is the header alone, as in the integration test's header(12, 44, 0) for
      // getAgingMode. What follows the header is not compared here.
      EXPECT_GE(o.bytes.size(), 12u) << what;
    } else {
      EXPECT_FALSE(o.sends) << what;
      EXPECT_EQ(o.status, c.status) << what;
    }
  }
}

// The usage text inside an expected output.
const std::string U = "\x01";

}  // namespace

// Bounds are inclusive. setPort runs at 1999, 2000, 65535 and 65536, so a limit shifted by one, or
// a strict comparison in place of an inclusive one, fails here.
TEST(ArgRules, ValueRanges) {
  const std::string port = "port number should between [2000,65535]\n";
  const std::string mtu = "mtu number should between [100,1500]\n";
  // One text serves two commands: setPsLen 16001 must print the same line as setRtpLen 16001.
  const std::string rtp = " ps packet length or main stream rtp packet length should between [500,16000];\n";
  const std::string sub = "sub stream rtp packet length should between [250,4000].\n";
  const std::string learn = "TOOLCMD_MCU_START_LEARN set wireless_numb error.\n";
  const std::string zoom = "zoom length should between [0,16384];\n";
  const std::string rect = "rectangle frame enable: 1---yes; 0---no! Please try again.\n";
  const std::string its = "restart its lib after changing scene: 1---yes; 0---no! Please try again.\n";
  // " 08000" must read as decimal 8000: an octal reading would stop at the 8, give 0 and be
  // refused. Twenty nines do not fit in 64 bits and must be refused, not wrapped into the range.
  // Commands also differ on counts: without an argument setPort returns -1 but setRtpLen 0, and
  // with a second one setPort still sends while setRtpLen prints the usage text.
  check({
      {{"setPort", "1999"}, REFUSED, -1, port},
      {{"setPort", "2000"}, SENT, 0, ""},
      {{"setPort", "65535"}, SENT, 0, ""},
      {{"setPort", "65536"}, REFUSED, -1, port},
      {{"setPort", "abc"}, REFUSED, -1, port},
      {{"setPort", " 08000"}, SENT, 0, ""},
      {{"setPort", "99999999999999999999"}, REFUSED, -1, port},
      {{"setPort"}, REFUSED, -1, U},
      {{"setPort", "2000", "x"}, SENT, 0, ""},
      {{"setMtu", "99"}, REFUSED, -1, mtu},
      {{"setMtu", "100"}, SENT, 0, ""},
      {{"setMtu", "1500"}, SENT, 0, ""},
      {{"setMtu", "1501"}, REFUSED, -1, mtu},
      {{"setMtu"}, REFUSED, -1, U},
      {{"setRtpLen", "499"}, REFUSED, -1, rtp},
      {{"setRtpLen", "500"}, SENT, 0, ""},
      {{"setRtpLen", "16000"}, SENT, 0, ""},
      {{"setRtpLen", "16001"}, REFUSED, -1, rtp},
      {{"setRtpLen"}, REFUSED, 0, U},
      {{"setRtpLen", "600", "700"}, REFUSED, 0, U},
      {{"setPsLen", "16001"}, REFUSED, -1, rtp},
      {{"setSubRtpLen", "249"}, REFUSED, -1, sub},
      {{"setSubRtpLen", "250"}, SENT, 0, ""},
      {{"setSubRtpLen", "4000"}, SENT, 0, ""},
      {{"setSubRtpLen", "4001"}, REFUSED, -1, sub},
      {{"mcu_learn", "-1"}, REFUSED, -1, learn},
      {{"mcu_learn", "0"}, SENT, 0, ""},
      {{"mcu_learn", "8"}, SENT, 0, ""},
      {{"mcu_learn", "9"}, REFUSED, -1, learn},
      {{"setAgingMode", "-1"}, REFUSED, -1, "Set aging_mode error(>=0).\n"},
      {{"setAgingMode", "0"}, SENT, 0, ""},
      {{"setAgingMode"}, REFUSED, 0, U},
      {{"setAgingTime", "9"}, REFUSED, -1, "Set aging_time error(min 10).\n"},
      {{"setAgingTime", "10"}, SENT, 0, ""},
      {{"setLensZoomPos", "-1"}, REFUSED, -1, zoom},
      {{"setLensZoomPos", "0"}, SENT, 0, ""},
      {{"setLensZoomPos", "16384"}, SENT, 0, ""},
      {{"setLensZoomPos", "16385"}, REFUSED, -1, zoom},
      {{"setLensZoomPos", "1", "2"}, REFUSED, 0, U},
      {{"setRectFrame", "0"}, SENT, 0, ""},
      {{"setRectFrame", "1"}, SENT, 0, ""},
      {{"setRectFrame", "2"}, REFUSED, -1, rect},
      {{"setRectFrame"}, REFUSED, -1, U},
      {{"setItsMode", "1"}, SENT, 0, ""},
      {{"setItsMode", "-1"}, REFUSED, -1, its},
      {{"setItsMode"}, REFUSED, -1, U},
  });
}

// Some of these commands judge the value by its low byte: setTempCtrlMode 258 is 0x102, low byte
// 2, and passes, as does setSerial485Status 256 with low byte 0. For setTempCtrlMode -1 the low
// byte is 255, above 2, so it is refused.
TEST(ArgRules, ChoicesAndLowByteValues) {
  const std::string tobe = "Set optical_tobe error(40 or 42).\n";
  // 41 lies between the two accepted values and is refused, so the rule is a choice of two numbers
  // and not a range.
  const std::string mode = "Set mode error.param:(0-2).\n";
  const std::string serial = "parameters error only 0/1 can be used\n";
  const std::string packet = "packet type error! only 'ps' and 'rtp' can be used.\n";
  const std::string delay = "low delay mode error! only 'start' and 'stop' can be used.\n";
  const std::string ftp = "Set ftp service error.Only 'start' and 'stop' can be used.\n";
  // Words must match whole and in case: "starts", "PS" and the empty string are refused with the
  // command's own message and -1, while a missing argument gives the usage text and 0.
  // setRetrievalRuleShow carries its text in the row because its wording differs from that of
  // setSerial485Status.
  check({
      {{"setOpticalTobe", "40"}, SENT, 0, ""},
      {{"setOpticalTobe", "41"}, REFUSED, -1, tobe},
      {{"setOpticalTobe", "42"}, SENT, 0, ""},
      {{"setOpticalTobe"}, REFUSED, 0, U},
      {{"setTempCtrlMode", "2"}, SENT, 0, ""},
      {{"setTempCtrlMode", "258"}, SENT, 0, ""},
      {{"setTempCtrlMode", "3"}, REFUSED, -1, mode},
      {{"setTempCtrlMode", "-1"}, REFUSED, -1, mode},
      {{"setFanMode", "3"}, REFUSED, -1, mode},
      {{"setFanMode", "1", "2"}, REFUSED, 0, U},
      {{"setSerial485Status", "0"}, SENT, 0, ""},
      {{"setSerial485Status", "256"}, SENT, 0, ""},
      {{"setSerial485Status", "2"}, REFUSED, -1, serial},
      {{"setSerial485Status"}, REFUSED, 0, U},
      {{"setRetrievalRuleShow", "1"}, SENT, 0, ""},
      {{"setRetrievalRuleShow", "2"}, REFUSED, -1, "parameters error --> only 0/1 can be used\n"},
      {{"setPacketType", "ps"}, SENT, 0, ""},
      {{"setPacketType", "rtp"}, SENT, 0, ""},
      {{"setPacketType", "PS"}, REFUSED, -1, packet},
      {{"setPacketType", ""}, REFUSED, -1, packet},
      {{"setPacketType"}, REFUSED, 0, U},
      {{"setLowDelayMode", "start"}, SENT, 0, ""},
      {{"setLowDelayMode", "stop"}, SENT, 0, ""},
      {{"setLowDelayMode", "starts"}, REFUSED, -1, delay},
      {{"setFtpService", "stop"}, SENT, 0, ""},
      {{"setFtpService", "on"}, REFUSED, -1, ftp},
      {{"setFtpService", "start", "x"}, REFUSED, 0, U},
      {{"setRtcpStatus", "1"}, SENT, 0, ""},
      {{"setRtcpStatus"}, REFUSED, 0, U},
  });
}

TEST(ArgRules, Addresses) {
  check({
      {{"setIp", "192.168.1.10:255.255.255.0"}, SENT, 0, ""},
      {{"setIp", "192.168.1.10"}, REFUSED, -1, U},
      {{"setIp", "1.2.3.4:5.6.7."}, REFUSED, -1, U},                    // ends in a dot
      {{"setIp", "1.2.3.4:5.6.7.8.9"}, REFUSED, -1, U},                 // seven dots
      {{"setIp", "111.222.133.144:255.255.255.0"}, SENT, 0, ""},        // 29 characters
      {{"setIp", "192.168.100.100:255.255.255.255"}, SENT, 0, ""},      // 31
      {{"setIp", "192.168.100.100:255.255.255.2555"}, REFUSED, -1, U},  // 32
      {{"setIp", ""}, REFUSED, -1, U},
      {{"setIp"}, REFUSED, -1, U},
      {{"setRoute", "10.0.0.0:255.0.0.0", "eth0"}, SENT, 0, ""},
      {{"setRoute", "10.0.0.0"}, REFUSED, -1, U},
      {{"setV6ip", "2000:1:2:3:4:5:6:7/64"}, SENT, 0, ""},
      {{"setV6ip", "2000::1/64"}, SENT, 0, ""},
      {{"setV6ip", "2000::1"}, REFUSED, -1, U},
      {{"setV6ip", "2000:1/64"}, REFUSED, -1, "ip format is error\n" + U},
      {{"setV6ip", std::string(39, 'a') + "::/64"}, REFUSED, -1, "ip format is error\n" + U},
      {{"setV6ip"}, REFUSED, -1, U},
  });
}

// Two checks follow one another for a generic row. r_reg with four arguments stops at the common
// limit, with the usage text and 0; with three it gets past that and fails its own rule, with its
// own text and -1.
TEST(ArgRules, ArgumentCounts) {
  const std::string update =
      "updateCamera usage:\nupdateCamera APP : use this cmd to update APP in camera.\n"
      "updateCamera FPGA : use this cmd to update FPGA in camera.\n"
      "CAUTION: place update file in /orv0,eg:/orv0/XR4QT7730_APP.bin.\n";
  const std::string rreg =
      "r_reg command param error.\nr_reg: read sensor register(dec. or hex.)\n"
      "Usage: r_reg [register address] [register count]\n";
  const std::string wreg =
      "w_reg command param error.\nw_reg: write sensor register(dec. or hex.)\n"
      "Usage: w_reg [register address] [register value]\n";
  const std::string get_ivs = "getIvsKeyParam input error.\n Usage: getIvsKeyParam [index]\n";
  const std::string set_ivs = "setIvsKeyParam input error.\n Usage: setIvsKeyParam [index][value]\n";
  // The dm365 line appears in the refused and in the sent case, so it is printed before the count
  // is checked. setDebug accepts six arguments, and a seventh is refused before options are read,
  // so the -h there prints no help. dspDebug accepts five, and its message counts the name too:
  // six arguments print argc == 7.
  check({
      // more than three arguments stops every generic row before its own check
      {{"setIp", "a", "b", "c", "d"}, REFUSED, 0, U + kTooMany},
      {{"r_reg", "1", "2", "3", "4"}, REFUSED, 0, U + kTooMany},
      {{"dm365", "a", "b", "c", "d"}, REFUSED, 0, "dm365 ------<da_info-kq>\n" + U + kTooMany},
      {{"dm365", "x"}, SENT, 0, "dm365 ------<da_info-kq>\n"},
      {{"resetPasswd", "a", "b", "c", "d"}, REFUSED, 0, U + kTooMany},
      {{"updateCamera"}, REFUSED, -1, update},
      {{"updateCamera", "APP"}, SENT, 0, ""},
      {{"updateCamera", "APP", "FPGA"}, REFUSED, -1, update},
      {{"r_reg"}, REFUSED, -1, rreg},
      {{"r_reg", "0x10"}, SENT, 0, ""},
      {{"r_reg", "0x10", "2", "3"}, REFUSED, -1, rreg},
      {{"w_reg", "0x10"}, REFUSED, -1, wreg},
      {{"w_reg", "0x10", "1"}, SENT, 0, ""},
      {{"getIvsKeyParam"}, REFUSED, -1, get_ivs},
      {{"getIvsKeyParam", "1"}, SENT, 0, ""},
      {{"setIvsKeyParam", "1"}, REFUSED, -1, set_ivs},
      {{"setIvsKeyParam", "1", "2"}, SENT, 0, ""},
      {{"getAlarmStatus", "1", "2"},
       REFUSED,
       -1,
       "getAlarmStatus input error.\n Usage: getAlarmStatus [alarm_idx]\n"},
      {{"getAlarmStatus", "1"}, SENT, 0, ""},
      {{"setPdcPos"}, REFUSED, -1, "setPdcPos input error.\n Usage: setPdcPos [1/0]\n"},
      {{"ReadSensor"}, REFUSED, 0, U},
      {{"ReadSensor", "1", "2"}, REFUSED, 0, U},
      {{"WriteSensor", "30"}, REFUSED, 0, U},
      {{"IPZOOMDebug"}, REFUSED, 0, U},
      {{"setFocusArea"}, REFUSED, 0, "the parameters num is wrong \n"},
      {{"setFocusArea", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
        "16"},
       SENT,
       0,
       ""},
      {{"setExposureArea", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
        "16", "17"},
       REFUSED,
       0,
       "the parameters num is wrong \n"},
      {{"dspDebug"}, REFUSED, 0, U + "TOOLCMD_DSP_DEBUG ( argc == 1 )\n"},
      {{"dspDebug", "1", "2", "3", "4", "5"}, SENT, 0, ""},
      {{"dspDebug", "1", "2", "3", "4", "5", "6"}, REFUSED, 0, U + "TOOLCMD_DSP_DEBUG ( argc == 7 )\n"},
      {{"getPreviewStatus_inner", "a", "b", "c"},
       REFUSED,
       0,
       "usage:\n1.getPreviewStatus_inner\n2.getPreviewStatus_inner saveAudio\n"
       "3.getPreviewStatus_inner dontSave\n4.getPreviewStatus_inner forceIframe\n"},
      {{"testOneKey"}, REFUSED, 0, "e.g.\ttestOneKey ftpServer:[ftpServerIp]:[ftpServerPort]\n"},
      {{"testDspFun", "a", "b"}, REFUSED, 0, "e.g.\ttestOneKey ftpServer:[ftpServerIp]:[ftpServerPort]\n"},
      {{"setDebug", "-l", "1", "-m", "a", "-d", "1"}, SENT, 0, ""},
      {{"setDebug", "-l", "1", "-m", "a", "-d", "1", "-h"}, REFUSED, 0, "arg is too more,eg.getDebug\n"},
  });
}

// getDebug and debugLog with one argument never send; they pick one of two texts by whether getopt
// finds an option. getopt returns '?' for -x, which is not -1, so the help appears as for -h. "h",
// "-" and the empty string are no options and give the other text.
TEST(ArgRules, OptionQueriesAndFixedForms) {
  const std::string lens =
      "prtLensCurve - Print lens curve\ne.g.    prtLensCurve [OPTION]\n"
      "prtLensCurve 1    Display the previous data received from DSP\n"
      "prtLensCurve 2    Read the data again and display\n";
  const std::string aflib =
      "aflibDebug - Display debug info of the AF lib\n"
      "e.g.    aflibDebug [OPTION1] [OPTION2] [OPTION3] [OPTION4]\n"
      "OPTION MUST be Decimal or Hexadecimal\n";
  const std::string appweb_count =
      "setAppwebDebug - set appweb log level\ne.g.    setAppwebDebug [level]\nlevel\t0~9\n";
  // Differs from the text above in one place, a tab in place of four spaces after "e.g.". The
  // first answers a wrong number of arguments, this one an argument with a character that is not a
  // digit.
  const std::string appweb_digit =
      "setAppwebDebug - set appweb log level\ne.g.\tsetAppwebDebug [level]\nlevel\t0~9\n";
  // setAppwebDebug checks digits before range: -1 fails on its minus sign and gets the digit text,
  // while twenty nines pass the digit check and are refused as out of range. prtLensCurve compares
  // whole strings, so "12" is refused although it begins with an accepted value.
  check({
      {{"getDebug", "-h"}, REFUSED, 0, "getDebug : Get debug parm.\n\te.g. getDebug\n"},
      {{"getDebug", "-x"}, REFUSED, 0, "getDebug : Get debug parm.\n\te.g. getDebug\n"},
      {{"getDebug", "h"}, REFUSED, 0, "para is error e.g. getDebug -h\n"},
      {{"getDebug", "-"}, REFUSED, 0, "para is error e.g. getDebug -h\n"},
      {{"getDebug", ""}, REFUSED, 0, "para is error e.g. getDebug -h\n"},
      {{"getDebug", "a", "b"}, REFUSED, 0, "arg is too more,eg.getDebug\n"},
      {{"debugLog", "-h"}, REFUSED, 0, "debugLog : Print all debuginfo before.\n\te.g. debugLog\n"},
      {{"debugLog", "x"}, REFUSED, 0, "para is error e.g. debugLog -h\n"},
      {{"debugLog", "a", "b"}, REFUSED, 0, "arg is too more,eg.debugLog \n"},
      {{"prtLensCurve", "1"}, SENT, 0, ""},
      {{"prtLensCurve", "3"}, REFUSED, 0, lens},
      {{"prtLensCurve", "12"}, REFUSED, 0, lens},
      {{"prtLensCurve"}, REFUSED, 0, lens},
      {{"prtLensCurve", "1", "2"}, REFUSED, 0, lens},
      {{"aflibDebug", "1", "2", "3"}, REFUSED, 0, aflib},
      {{"aflibDebug", "1", "2", "3", "4", "5"}, REFUSED, 0, aflib},
      {{"setAppwebDebug", "0"}, SENT, 0, ""},
      {{"setAppwebDebug", "9"}, SENT, 0, ""},
      {{"setAppwebDebug", "10"}, REFUSED, 0, "level is out range, level is 0~9\n"},
      {{"setAppwebDebug", "99999999999999999999"}, REFUSED, 0, "level is out range, level is 0~9\n"},
      {{"setAppwebDebug", "-1"}, REFUSED, 0, appweb_digit},
      {{"setAppwebDebug", "1a"}, REFUSED, 0, appweb_digit},
      {{"setAppwebDebug", ""}, SENT, 0, ""},  // no character other than a digit: level 0
      {{"setAppwebDebug"}, REFUSED, 0, appweb_count},
      {{"setAppwebDebug", "1", "2"}, REFUSED, 0, appweb_count},
  });
}

// The tests' standard output is a file, never a terminal.
TEST(ArgRules, OutputOpenNeedsATerminal) {
  // The argument is there to show that outputOpen does not look at it: the terminal name comes
  // from standard output.
  Outcome o = dispatch({"outputOpen", "ignored"});
  EXPECT_FALSE(o.sends);
  EXPECT_EQ(o.status, -1);
  // ttyname sets ENOTTY for a descriptor that is not a terminal; the number is taken from the
  // platform's header, not written out.
  EXPECT_EQ(o.out, "can not get ttyname errno=" + std::to_string(ENOTTY) + "\n");
}
