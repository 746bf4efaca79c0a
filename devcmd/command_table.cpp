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

const RangeParams kPort = {2000, 65535, "port number should between [2000,65535]"};
const RangeParams kMtu = {100, 1500, "mtu number should between [100,1500]"};
const char kDm365Lead[] = "dm365 ------<da_info-kq>";
const RangeParams kRtpLen = {
    500, 16000, " ps packet length or main stream rtp packet length should between [500,16000];"};
const RangeParams kSubRtpLen = {250, 4000, "sub stream rtp packet length should between [250,4000]."};
const WordParams kPacketType = {"ps", "rtp", "packet type error! only 'ps' and 'rtp' can be used."};
const RangeParams kMcuLearn = {0, 8, "TOOLCMD_MCU_START_LEARN set wireless_numb error."};
const ChoiceParams kOpticalTobe = {40, 42, "Set optical_tobe error(40 or 42)."};
const RangeParams kAgingMode = {0, INT32_MAX, "Set aging_mode error(>=0)."};
const RangeParams kAgingTime = {10, INT32_MAX, "Set aging_time error(min 10)."};
const CountParams kUpdateCamera = {1, 1,
                                   "updateCamera usage:\n"
                                   "updateCamera APP : use this cmd to update APP in camera.\n"
                                   "updateCamera FPGA : use this cmd to update FPGA in camera.\n"
                                   "CAUTION: place update file in /orv0,eg:/orv0/XR4QT7730_APP.bin."};
const RangeParams kRectFrame = {0, 1, "rectangle frame enable: 1---yes; 0---no! Please try again."};
const CountParams kRReg = {
    1, 2,
    "r_reg command param error.\n"
    "r_reg: read sensor register(dec. or hex.)\nUsage: r_reg [register address] [register count]"};
const CountParams kWReg = {
    2, 2,
    "w_reg command param error.\n"
    "w_reg: write sensor register(dec. or hex.)\nUsage: w_reg [register address] [register value]"};
const WordParams kLowDelay = {"start", "stop", "low delay mode error! only 'start' and 'stop' can be used."};
const RangeParams kHeatFanMode = {0, 2, "Set mode error.param:(0-2)."};
const WordParams kFtpService = {"start", "stop",
                                "Set ftp service error.Only 'start' and 'stop' can be used."};
const RangeParams kItsMode = {0, 1,
                              "restart its lib after changing scene: 1---yes; 0---no! Please try again."};
const RangeParams kSerial485 = {0, 1, "parameters error only 0/1 can be used"};
const CountParams kGetIvsKey = {1, 1, "getIvsKeyParam input error.\n Usage: getIvsKeyParam [index]"};
const CountParams kSetIvsKey = {2, 2, "setIvsKeyParam input error.\n Usage: setIvsKeyParam [index][value]"};
const CountParams kAlarmStatus = {1, 1, "getAlarmStatus input error.\n Usage: getAlarmStatus [alarm_idx]"};
const CountParams kPdcPos = {1, 1, "setPdcPos input error.\n Usage: setPdcPos [1/0]"};
const RangeParams kRetrieval = {0, 1, "parameters error --> only 0/1 can be used"};
const RangeParams kZoomPos = {0, 16384, "zoom length should between [0,16384];"};
const OptionHelpParams kGetDebug = {"arg is too more,eg.getDebug",
                                    "getDebug : Get debug parm.\n\te.g. getDebug",
                                    "para is error e.g. getDebug -h"};
const OptionHelpParams kDebugLog = {"arg is too more,eg.debugLog ",
                                    "debugLog : Print all debuginfo before.\n\te.g. debugLog",
                                    "para is error e.g. debugLog -h"};
// These two stop their terminated packing at 511 bytes.
const TerminatedParams kPrtLensCurve = {{1, 1,
                                         "prtLensCurve - Print lens curve\n"
                                         "e.g.    prtLensCurve [OPTION]\n"
                                         "prtLensCurve 1    Display the previous data received from DSP\n"
                                         "prtLensCurve 2    Read the data again and display"},
                                        511};
const TerminatedParams kAflib = {{4, 4,
                                  "aflibDebug - Display debug info of the AF lib\n"
                                  "e.g.    aflibDebug [OPTION1] [OPTION2] [OPTION3] [OPTION4]\n"
                                  "OPTION MUST be Decimal or Hexadecimal"},
                                 511};
const CountParams kArea = {1, 16, "the parameters num is wrong "};
const CountParams kOneKey = {1, 1, "e.g.\ttestOneKey ftpServer:[ftpServerIp]:[ftpServerPort]"};

#define H(name, code) \
  { name, CMP_NAME, KIND_HEADER, code, kNoCheck, nullptr }
#define HN(name, cmp, code) \
  { name, cmp, KIND_HEADER, code, kNoCheck, nullptr }
#define G(name, code, check) \
  { name, CMP_NAME, KIND_GENERIC, code, check, nullptr }
#define S(name, code, handler) \
  { name, CMP_NAME, KIND_SPECIAL, code, handler, nullptr }
#define L(name, handler) \
  { name, CMP_NAME, KIND_LOCAL, 0, handler, nullptr }

}  // namespace

const Command g_commands[] = {
    H("prtHardInfo", 0),
    H("gpsInfo", 241),
    S("dspStatus", 1, rule<run_dsp_status>()),
    G("printPartFile", 3, kNoCheck),
    H("printPart", 2),
    L("taskShow", rule<run_task_show>()),
    H("semShow", 7),
    H("msgQShow", 8),
    L("help", rule<run_help>()),
    H("getIp", 12),
    G("setIp", 13, rule<rule_address>()),
    G("setGateway", 14, kNoCheck),
    G("setPort", 15, rule<rule_required_range>(kPort)),
    G("setRoute", 16, rule<rule_address>()),
    L("check_rs232", rule<run_exit_quietly>()),
    H("getPort", 18),
    S("resetPasswd", 19, rule<run_reset_passwd>()),
    H("resetParam", 20),
    {"dm365", CMP_NAME, KIND_GENERIC, 21, kNoCheck, kDm365Lead},
    H("lockV2p", 22),
    H("lockUser", 23),
    H("lockDsp", 24),
    H("getMtu", 26),
    G("setMtu", 25, rule<rule_required_range>(kMtu)),
    S("outputOpen", 27, rule<run_output_open>()),
    H("outputClose", 28),
    S("ReadSensor", 100, rule<run_read_sensor>()),
    S("WriteSensor", 101, rule<run_write_sensor>()),
    H("754fwd_dpc", 201),
    H("754fwd_dpi", 202),
    H("InitAutoLens", 203),
    HN("ezoomlens_start_t2_test", 5, 215),
    H("{Test4}", 216),
    H("{TestY}", 214),
    H("getWifiStat", 29),
    G("setRtpLen", 30, rule<rule_one_range>(kRtpLen)),
    H("getRtpLen", 31),
    G("setSubRtpLen", 32, rule<rule_one_range>(kSubRtpLen)),
    H("getSubRtpLen", 33),
    G("setPacketType", 34, rule<rule_one_word>(kPacketType)),
    G("setPsLen", 36, rule<rule_one_range>(kRtpLen)),
    H("getPsLen", 37),
    H("getPacketType", 35),
    S("setDebug", 38, rule<run_set_debug>()),
    L("motionTest", rule<run_send_nothing>()),
    S("getDebug", 39, rule<run_get_debug>(kGetDebug)),
    S("debugLog", 40, rule<run_get_debug>(kDebugLog)),
    G("mcu_learn", 41, rule<rule_one_range>(kMcuLearn)),
    H("mcu_debug", 42),
    G("setOpticalTobe", 242, rule<rule_one_choice>(kOpticalTobe)),
    G("setAgingMode", 43, rule<rule_one_range>(kAgingMode)),
    H("getAgingMode", 44),
    G("setAgingTime", 45, rule<rule_one_range>(kAgingTime)),
    H("getAgingTime", 46),
    G("setV6ip", 47, rule<rule_v6_address>()),
    H("getRawdata", 48),
    G("camCmd", 49, kNoCheck),
    G("setIrcmd", 50, kNoCheck),
    H("getIrstate", 51),
    G("setFocuslasercmd", 136, kNoCheck),
    H("getFocuslaserstate", 137),
    H("getMcuInfo", 52),
    G("updateCamera", 53, rule<rule_count>(kUpdateCamera)),
    H("getCamVer", 54),
    H("dayICR", 55),
    H("nightICR", 56),
    G("setRtcpStatus", 57, rule<rule_one_only>()),
    H("getRtcpStatus", 58),
    G("setRectFrame", 59, rule<rule_required_range>(kRectFrame)),
    G("getisp", 102, kNoCheck),
    G("setisp", 103, kNoCheck),
    G("r_reg", 132, rule<rule_count>(kRReg)),
    G("w_reg", 133, rule<rule_count>(kWReg)),
    G("setD2N", 104, kNoCheck),
    G("setN2D", 105, kNoCheck),
    H("irisputOpen", 62),
    H("irisputClose", 63),
    G("setLowDelayMode", 60, rule<rule_one_word>(kLowDelay)),
    H("getLowDelayMode", 61),
    G("setSDILowDelayMode", 96, kNoCheck),
    H("getSDILowDelayMode", 97),
    G("setLdcMode", 98, kNoCheck),
    H("getLdcMode", 99),
    S("IPZOOMDebug", 204, rule<run_first_arg>()),
    G("getLensCurve", 205, kNoCheck),
    S("prtLensCurve", 208, rule<run_prt_lens_curve>(kPrtLensCurve)),
    H("getLux", 64),
    G("setTempCtrlMode", 65, rule<rule_one_low8>(kHeatFanMode)),
    H("getTempCtrlMode", 66),
    G("setFanMode", 84, rule<rule_one_low8>(kHeatFanMode)),
    H("getFanMode", 85),
    G("setFtpService", 68, rule<rule_one_word>(kFtpService)),
    H("getMotion", 69),
    S("gdbcfg", 1001, rule<run_all_terminated>()),
    S("upgcfg", 1010, rule<run_all_terminated>()),
    G("setItsMode", 70, rule<rule_required_range>(kItsMode)),
    HN("InquireFanSwitch", 8, 83),
    H("StartLaser", 71),
    H("CloseLaser", 72),
    H("LaserMotReset", 73),
    H("EnlargeCur", 74),
    H("ReduceCur", 75),
    G("SetCur", 76, kNoCheck),
    G("LaserMotDirect", 77, kNoCheck),
    G("LaserTeleOffset", 78, kNoCheck),
    G("LaserWideOffset", 79, kNoCheck),
    H("getLaserMode", 89),
    G("setLaserMode", 88, kNoCheck),
    H("getIrMode", 91),
    G("setIrMode", 90, kNoCheck),
    H("getFocuslaserMode", 135),
    G("setFocuslaserMode", 134, kNoCheck),
    H("getBaiguangMode", 95),
    G("setBaiguangMode", 94, kNoCheck),
    G("setYTLock", 93, kNoCheck),
    H("InqSwitch", 80),
    H("InqCurrent", 81),
    H("InqCurMotDirect", 82),
    G("setQP", 108, kNoCheck),
    G("getQP", 107, rule<rule_header_if_none>()),
    G("setNetSmooth", 109, kNoCheck),
    G("setZoomMinLimit", 86, kNoCheck),
    H("getZoomMinLimit", 87),
    H("sdDataCheck", 110),
    S("getMcuStateInfo", 106, rule<run_mcu_state_info>()),
    H("agingTest", 206),
    S("dspDebug", 207, rule<run_dsp_debug>()),
    S("aflibDebug", 209, rule<run_aflib_debug>(kAflib)),
    H("getNetConnInfo", 111),
    H("showServer", 401),
    H("showKey", 402),
    H("showStatus", 403),
    H("showUpnp", 404),
    H("showDefence", 405),
    G("setLBS", 411, kNoCheck),
    G("setAlarm", 413, kNoCheck),
    G("setWlan", 415, kNoCheck),
    G("setFastFocus", 92, kNoCheck),
    G("setSerial485Status", 112, rule<rule_one_low8>(kSerial485)),
    S("setFocusArea", 115, rule<run_area>(kArea)),
    S("setExposureArea", 116, rule<run_area>(kArea)),
    H("getTrackStatus", 117),
    G("getIvsKeyParam", 119, rule<rule_count>(kGetIvsKey)),
    G("setIvsKeyParam", 118, rule<rule_count>(kSetIvsKey)),
    H("getModuleVer", 113),
    S("getPreviewStatus_inner", 129, rule<run_preview_status_inner>()),
    H("getPreviewStatus", 120),
    G("getAlarmStatus", 121, rule<rule_count>(kAlarmStatus)),
    H("getPdcPos", 139),
    G("setPdcPos", 140, rule<rule_count>(kPdcPos)),
    G("setRetrievalRuleShow", 123, rule<rule_one_low8>(kRetrieval)),
    H("clrSelfcheckOsd", 122),
    H("getAppwebStatus", 124),
    {"setLensZoomPos", CMP_WHOLE, KIND_GENERIC, 125, rule<rule_one_range>(kZoomPos), nullptr},
    HN("getLensZoomPos", CMP_WHOLE, 126),
    S("setAppwebDebug", 127, rule<run_appweb_debug>()),
    H("getSelfcheckResult", 128),
    G("setFanPwm", 130, kNoCheck),
    H("testOneKeyStart", 211),
    S("testOneKey", 210, rule<run_one_key>(kOneKey)),
    S("testDspFun", 212, rule<run_one_key>(kOneKey)),
    H("switchSensor", 213),
    G("setPscanPspeed", 220, kNoCheck),
    G("setPscanTime", 221, kNoCheck),
    G("setFilterTimes", 222, kNoCheck),
    G("setTscanPspeed", 223, kNoCheck),
    G("setTscanTspeed", 224, kNoCheck),
    G("setTscanAngle", 225, kNoCheck),
    G("setTscanTime", 226, kNoCheck),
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
