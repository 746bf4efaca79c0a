// The one list of command names. Dispatch searches it in order, and the build
// installs one link per row from it, so the two cannot disagree.
//
// Order matters only where a name begins with the compared characters of
// another: the longer name must come first (printPartFile before printPart).
#include "command_table.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Both bounds are accepted, so 2000 and 65535 pass and 1999 does not. Text without leading digits
// reads as 0 and is refused as too low.
const RuleParams kPort = value_range(2000, 65535, "port number should between [2000,65535]");
const RuleParams kMtu = value_range(100, 1500, "mtu number should between [100,1500]");
// Only lead_line is set. The dm365 row has no rule, so its null message is never printed by one;
// generic_path prints the line itself, even for a run it then refuses for too many arguments.
const RuleParams kDm365 = announce("dm365 ------<da_info-kq>");
// Shared by setRtpLen and setPsLen, so a change of the range or the wording reaches both commands.
const RuleParams kRtpLen =
    value_range(500, 16000, " ps packet length or main stream rtp packet length should between [500,16000];");
const RuleParams kSubRtpLen =
    value_range(250, 4000, "sub stream rtp packet length should between [250,4000].");
// rule_one_word compares the whole argument and its case: "ps" passes, while "PS" or "ps1" gets
// the message.
const RuleParams kPacketType =
    word_choice("ps", "rtp", "packet type error! only 'ps' and 'rtp' can be used.");
// With 0 inside the range, an argument that does not start with a number is read as 0 and passes
// the check.
const RuleParams kMcuLearn = value_range(0, 8, "TOOLCMD_MCU_START_LEARN set wireless_numb error.");
// These are two separate values and not a range: 41 is refused.
const RuleParams kOpticalTobe = value_choice(40, 42, "Set optical_tobe error(40 or 42).");
// The upper bound is also the largest value read_number returns, so nothing is refused for being
// too big; in effect only negative numbers fail.
const RuleParams kAgingMode = value_range(0, INT32_MAX, "Set aging_mode error(>=0).");
const RuleParams kAgingTime = value_range(10, INT32_MAX, "Set aging_time error(min 10).");
// Only the count is checked by rule_count. The word itself is not compared with APP or FPGA here;
// it is packed as typed.
const RuleParams kUpdateCamera = arg_count(1, 1,
                                           "updateCamera usage:\n"
                                           "updateCamera APP : use this cmd to update APP in camera.\n"
                                           "updateCamera FPGA : use this cmd to update FPGA in camera.\n"
                                           "CAUTION: place update file in /orv0,eg:/orv0/XR4QT7730_APP.bin.");
// The row uses rule_required_range, which wants at least one argument and looks at the first
// alone. Up to two more pass the generic limit and are packed with it.
const RuleParams kRectFrame = value_range(0, 1, "rectangle frame enable: 1---yes; 0---no! Please try again.");
// The name is not counted, so argc may be 2 or 3. rule_count never parses the arguments, which is
// why hexadecimal text goes into the request unchanged although read_number knows only base 10.
const RuleParams kRReg =
    arg_count(1, 2,
              "r_reg command param error.\n"
              "r_reg: read sensor register(dec. or hex.)\nUsage: r_reg [register address] [register count]");
const RuleParams kWReg =
    arg_count(2, 2,
              "w_reg command param error.\n"
              "w_reg: write sensor register(dec. or hex.)\nUsage: w_reg [register address] [register value]");
const RuleParams kLowDelay =
    word_choice("start", "stop", "low delay mode error! only 'start' and 'stop' can be used.");
// Shared by setTempCtrlMode and setFanMode, which check the low byte: 258 is 0x102, gives 2 and
// passes, while -1 gives 255 and fails. The request still carries the text as typed, not the
// reduced number.
const RuleParams kHeatFanMode = value_range(0, 2, "Set mode error.param:(0-2).");
const RuleParams kFtpService =
    word_choice("start", "stop", "Set ftp service error.Only 'start' and 'stop' can be used.");
const RuleParams kItsMode =
    value_range(0, 1, "restart its lib after changing scene: 1---yes; 0---no! Please try again.");
// Checked on the low byte as well, so 257 counts as 1 and is accepted, and 2 is refused.
const RuleParams kSerial485 = value_range(0, 1, "parameters error only 0/1 can be used");
const RuleParams kGetIvsKey = arg_count(1, 1, "getIvsKeyParam input error.\n Usage: getIvsKeyParam [index]");
const RuleParams kSetIvsKey =
    arg_count(2, 2, "setIvsKeyParam input error.\n Usage: setIvsKeyParam [index][value]");
const RuleParams kAlarmStatus =
    arg_count(1, 1, "getAlarmStatus input error.\n Usage: getAlarmStatus [alarm_idx]");
const RuleParams kPdcPos = arg_count(1, 1, "setPdcPos input error.\n Usage: setPdcPos [1/0]");
const RuleParams kRetrieval = value_range(0, 1, "parameters error --> only 0/1 can be used");
const RuleParams kZoomPos = value_range(0, 16384, "zoom length should between [0,16384];");
// For option_help rows the message field holds the reply to too many arguments. No count or range
// is set, so args_in_range would accept only a run without arguments for such a row.
const RuleParams kGetDebug =
    option_help("arg is too more,eg.getDebug", "getDebug : Get debug parm.\n\te.g. getDebug",
                "para is error e.g. getDebug -h");
const RuleParams kDebugLog =
    option_help("arg is too more,eg.debugLog ", "debugLog : Print all debuginfo before.\n\te.g. debugLog",
                "para is error e.g. debugLog -h");
// These two stop their terminated packing at 511 bytes.
const RuleParams kPrtLensCurve =
    terminated_args(1, 511,
                    "prtLensCurve - Print lens curve\n"
                    "e.g.    prtLensCurve [OPTION]\n"
                    "prtLensCurve 1    Display the previous data received from DSP\n"
                    "prtLensCurve 2    Read the data again and display");
// terminated_args uses its count as both minimum and maximum, so the accepted count is exactly
// four, which is argc 5.
const RuleParams kAflib = terminated_args(4, 511,
                                          "aflibDebug - Display debug info of the AF lib\n"
                                          "e.g.    aflibDebug [OPTION1] [OPTION2] [OPTION3] [OPTION4]\n"
                                          "OPTION MUST be Decimal or Hexadecimal");
// A maximum of 16 is of use only to special rows. generic_path refuses more than three arguments
// before it calls the rule, so a generic row with these parameters would never get that far.
const RuleParams kArea = arg_count(1, 16, "the parameters num is wrong ");
const RuleParams kOneKey = arg_count(1, 1, "e.g.\ttestOneKey ftpServer:[ftpServerIp]:[ftpServerPort]");

// The null rule is allowed because the dispatcher builds the request for this kind from the code
// alone and never calls the rule.
#define H(name, code) \
  { name, CMP_NAME, KIND_HEADER, code, nullptr, nullptr }
// For header rows that match on something other than their full name length: a count of
// characters, or CMP_WHOLE. With 6, getScan answers to whatever begins with "getSca".
#define HN(name, cmp, code) \
  { name, cmp, KIND_HEADER, code, nullptr, nullptr }
// A null rule means up to three arguments are packed unchecked. A rule that reads row.params needs
// params that are not null, since the rules do not test the pointer.
#define G(name, code, rule, params) \
  { name, CMP_NAME, KIND_GENERIC, code, rule, params }
// The handler must not be null: the dispatcher calls it without a test, unlike the rule of a
// generic row. The generic limit of three arguments does not apply either, so the handler answers
// for its own count.
#define S(name, code, handler, params) \
  { name, CMP_NAME, KIND_SPECIAL, code, handler, params }
// Local rows take the same dispatcher branch as special ones, so they need a handler too. The code
// is 0 only as a filler.
#define L(name, handler) \
  { name, CMP_NAME, KIND_LOCAL, 0, handler, nullptr }

}  // namespace

// Names are compared from the first character of argv0, so a name given with a directory in front
// matches no row. A row compared by CMP_NAME also answers to longer names: "getIpX" runs getIp.
// Before adding a row, check that no earlier one already catches its name. The extern declaration
// in the header is what makes this const array visible to other source files.
const Command g_commands[] = {
    H("prtHardInfo", 0),
    H("gpsInfo", 241),
    S("dspStatus", 1, run_dsp_status, nullptr),
    G("printPartFile", 3, nullptr, nullptr),
    H("printPart", 2),
    L("taskShow", run_task_show),
    H("semShow", 7),
    H("msgQShow", 8),
    L("help", run_help),
    H("getIp", 12),
    G("setIp", 13, rule_address, nullptr),
    G("setGateway", 14, nullptr, nullptr),
    G("setPort", 15, rule_required_range, &kPort),
    G("setRoute", 16, rule_address, nullptr),
    L("check_rs232", run_exit_quietly),
    H("getPort", 18),
    S("resetPasswd", 19, run_reset_passwd, nullptr),
    H("resetParam", 20),
    G("dm365", 21, nullptr, &kDm365),
    H("lockV2p", 22),
    H("lockUser", 23),
    H("lockDsp", 24),
    H("getMtu", 26),
    G("setMtu", 25, rule_required_range, &kMtu),
    S("outputOpen", 27, run_output_open, nullptr),
    H("outputClose", 28),
    S("ReadSensor", 100, run_read_sensor, nullptr),
    S("WriteSensor", 101, run_write_sensor, nullptr),
    H("754fwd_dpc", 201),
    H("754fwd_dpi", 202),
    H("InitAutoLens", 203),
    HN("ezoomlens_start_t2_test", 5, 215),
    H("{Test4}", 216),
    H("{TestY}", 214),
    H("getWifiStat", 29),
    G("setRtpLen", 30, rule_one_range, &kRtpLen),
    H("getRtpLen", 31),
    G("setSubRtpLen", 32, rule_one_range, &kSubRtpLen),
    H("getSubRtpLen", 33),
    G("setPacketType", 34, rule_one_word, &kPacketType),
    G("setPsLen", 36, rule_one_range, &kRtpLen),
    H("getPsLen", 37),
    H("getPacketType", 35),
    S("setDebug", 38, run_set_debug, nullptr),
    L("motionTest", run_send_nothing),
    S("getDebug", 39, run_get_debug, &kGetDebug),
    S("debugLog", 40, run_get_debug, &kDebugLog),
    G("mcu_learn", 41, rule_one_range, &kMcuLearn),
    H("mcu_debug", 42),
    G("setOpticalTobe", 242, rule_one_choice, &kOpticalTobe),
    G("setAgingMode", 43, rule_one_range, &kAgingMode),
    H("getAgingMode", 44),
    G("setAgingTime", 45, rule_one_range, &kAgingTime),
    H("getAgingTime", 46),
    G("setV6ip", 47, rule_v6_address, nullptr),
    H("getRawdata", 48),
    G("camCmd", 49, nullptr, nullptr),
    G("setIrcmd", 50, nullptr, nullptr),
    H("getIrstate", 51),
    G("setFocuslasercmd", 136, nullptr, nullptr),
    H("getFocuslaserstate", 137),
    H("getMcuInfo", 52),
    G("updateCamera", 53, rule_count, &kUpdateCamera),
    H("getCamVer", 54),
    H("dayICR", 55),
    H("nightICR", 56),
    G("setRtcpStatus", 57, rule_one_only, nullptr),
    H("getRtcpStatus", 58),
    G("setRectFrame", 59, rule_required_range, &kRectFrame),
    G("getisp", 102, nullptr, nullptr),
    G("setisp", 103, nullptr, nullptr),
    G("r_reg", 132, rule_count, &kRReg),
    G("w_reg", 133, rule_count, &kWReg),
    G("setD2N", 104, nullptr, nullptr),
    G("setN2D", 105, nullptr, nullptr),
    H("irisputOpen", 62),
    H("irisputClose", 63),
    G("setLowDelayMode", 60, rule_one_word, &kLowDelay),
    H("getLowDelayMode", 61),
    G("setSDILowDelayMode", 96, nullptr, nullptr),
    H("getSDILowDelayMode", 97),
    G("setLdcMode", 98, nullptr, nullptr),
    H("getLdcMode", 99),
    S("IPZOOMDebug", 204, run_first_arg, nullptr),
    G("getLensCurve", 205, nullptr, nullptr),
    S("prtLensCurve", 208, run_prt_lens_curve, &kPrtLensCurve),
    H("getLux", 64),
    G("setTempCtrlMode", 65, rule_one_low8, &kHeatFanMode),
    H("getTempCtrlMode", 66),
    G("setFanMode", 84, rule_one_low8, &kHeatFanMode),
    H("getFanMode", 85),
    G("setFtpService", 68, rule_one_word, &kFtpService),
    H("getMotion", 69),
    S("gdbcfg", 1001, run_all_terminated, nullptr),
    S("upgcfg", 1010, run_all_terminated, nullptr),
    G("setItsMode", 70, rule_required_range, &kItsMode),
    HN("InquireFanSwitch", 8, 83),
    H("StartLaser", 71),
    H("CloseLaser", 72),
    H("LaserMotReset", 73),
    H("EnlargeCur", 74),
    H("ReduceCur", 75),
    G("SetCur", 76, nullptr, nullptr),
    G("LaserMotDirect", 77, nullptr, nullptr),
    G("LaserTeleOffset", 78, nullptr, nullptr),
    G("LaserWideOffset", 79, nullptr, nullptr),
    H("getLaserMode", 89),
    G("setLaserMode", 88, nullptr, nullptr),
    H("getIrMode", 91),
    G("setIrMode", 90, nullptr, nullptr),
    H("getFocuslaserMode", 135),
    G("setFocuslaserMode", 134, nullptr, nullptr),
    H("getBaiguangMode", 95),
    G("setBaiguangMode", 94, nullptr, nullptr),
    G("setYTLock", 93, nullptr, nullptr),
    H("InqSwitch", 80),
    H("InqCurrent", 81),
    H("InqCurMotDirect", 82),
    G("setQP", 108, nullptr, nullptr),
    G("getQP", 107, rule_header_if_none, nullptr),
    G("setNetSmooth", 109, nullptr, nullptr),
    G("setZoomMinLimit", 86, nullptr, nullptr),
    H("getZoomMinLimit", 87),
    H("sdDataCheck", 110),
    S("getMcuStateInfo", 106, run_mcu_state_info, nullptr),
    H("agingTest", 206),
    S("dspDebug", 207, run_dsp_debug, nullptr),
    S("aflibDebug", 209, run_aflib_debug, &kAflib),
    H("getNetConnInfo", 111),
    H("showServer", 401),
    H("showKey", 402),
    H("showStatus", 403),
    H("showUpnp", 404),
    H("showDefence", 405),
    G("setLBS", 411, nullptr, nullptr),
    G("setAlarm", 413, nullptr, nullptr),
    G("setWlan", 415, nullptr, nullptr),
    G("setFastFocus", 92, nullptr, nullptr),
    G("setSerial485Status", 112, rule_one_low8, &kSerial485),
    S("setFocusArea", 115, run_area, &kArea),
    S("setExposureArea", 116, run_area, &kArea),
    H("getTrackStatus", 117),
    G("getIvsKeyParam", 119, rule_count, &kGetIvsKey),
    G("setIvsKeyParam", 118, rule_count, &kSetIvsKey),
    H("getModuleVer", 113),
    S("getPreviewStatus_inner", 129, run_preview_status_inner, nullptr),
    H("getPreviewStatus", 120),
    G("getAlarmStatus", 121, rule_count, &kAlarmStatus),
    H("getPdcPos", 139),
    G("setPdcPos", 140, rule_count, &kPdcPos),
    G("setRetrievalRuleShow", 123, rule_one_low8, &kRetrieval),
    H("clrSelfcheckOsd", 122),
    H("getAppwebStatus", 124),
    {"setLensZoomPos", CMP_WHOLE, KIND_GENERIC, 125, rule_one_range, &kZoomPos},
    HN("getLensZoomPos", CMP_WHOLE, 126),
    S("setAppwebDebug", 127, run_appweb_debug, nullptr),
    H("getSelfcheckResult", 128),
    G("setFanPwm", 130, nullptr, nullptr),
    H("testOneKeyStart", 211),
    S("testOneKey", 210, run_one_key, &kOneKey),
    S("testDspFun", 212, run_one_key, &kOneKey),
    H("switchSensor", 213),
    G("setPscanPspeed", 220, nullptr, nullptr),
    G("setPscanTime", 221, nullptr, nullptr),
    G("setFilterTimes", 222, nullptr, nullptr),
    G("setTscanPspeed", 223, nullptr, nullptr),
    G("setTscanTspeed", 224, nullptr, nullptr),
    G("setTscanAngle", 225, nullptr, nullptr),
    G("setTscanTime", 226, nullptr, nullptr),
    HN("getScan", 6, 227),
    H("getSeek0", 233),
    H("getTiltAngle", 234),
    H("prtLockList", 138),
    H("getFrontlibVersion", 142),
    H("getFrontlibDspVersion", 143),
};

// Taken from the array, so added rows are counted without further work. It has to stand here
// because the header declares the array without a size.
const int g_command_count = sizeof g_commands / sizeof g_commands[0];

// The argument must not be null; the dispatcher replaces a missing name before it calls. The
// result points into the static table and needs no release.
const Command* find_command(const char* argv0) {
  for (int i = 0; i < g_command_count; ++i) {
    const Command& c = g_commands[i];
    bool hit;
    // This marker must be tested before the last branch, which would take 255 as a character
    // count. Whole comparison makes "getLensZoomPosX" miss, where CMP_NAME would let it through.
    if (c.compare_len == CMP_WHOLE)
      hit = strcmp(argv0, c.name) == 0;
    else if (c.compare_len == CMP_NAME)
      hit = strncmp(argv0, c.name, strlen(c.name)) == 0;
    else
      hit = strncmp(argv0, c.name, c.compare_len) == 0;
    // The first hit ends the search. "testOneKeyStart" returns code 211 only because its row
    // precedes testOneKey, whose ten characters it also begins with.
    if (hit) return &c;
  }
  // The dispatcher answers null with an input error and the usage text, and the run ends with
  // status 0.
  return nullptr;
}

// Reading stops at the first character that is no digit, and nothing reports it: "12ab" gives 12,
// while "0x10" and "abc" give 0. Callers cannot tell such a 0 from a typed one.
long read_number(const char* s) {
  // The device's long is 32 bits: clamp the way its strtol saturates, so a
  // value is judged the same on every build.
  long long v = strtoll(s, nullptr, 10);
  // 4294967296 becomes 2147483647, whose low byte is 255, so rule_one_low8 refuses it for its
  // rows. Unclamped, the low byte would be 0 and pass.
  if (v > INT32_MAX) return INT32_MAX;
  // The same at the lower end: -2147483649 becomes -2147483648.
  if (v < INT32_MIN) return INT32_MIN;
  // After the clamps the cast loses nothing, even where long has 32 bits.
  return (long)v;
}
