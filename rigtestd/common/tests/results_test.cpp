// Result documents: every display name, every Value shape, the aging and
// temperature texts, byte for byte as the tool receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup.h"
#include "rigtestd.h"
#include "session_fixture.h"
#include "t1_wire.h"

namespace {

// Checks the exact GBK bytes that generate_and_send_xml_result puts on the wire for a test code
// and its integer result. SessionPair makes g_iSockClient one end of a socket pair, so a result
// sent there can be read back from `peer` in the same thread and compared with a document that
// result_doc builds independently. The helper tests further down use plain TEST, because they need
// no connection.
class Results : public SessionPair {
 protected:
  // Captures and drops whatever the call prints, then reads one frame back. Each call must consume
  // the frame it caused, or the next case would read a stale one.
  std::string Send(int code, int result) {
    testing::internal::CaptureStdout();
    generate_and_send_xml_result(code, result);
    testing::internal::GetCapturedStdout();
    std::string doc;
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a string. If no frame comes within a second, doc stays empty and the caller's
    // comparison fails too.
    EXPECT_TRUE(t1wire::read_frame(peer, &doc, 1000));
    return doc;
  }
};

TEST_F(Results, RtcPassExampleBytes) {
  // Four length bytes plus the document. Reading them raw, not through read_frame, puts the prefix
  // itself under test.
  std::string f(4 + 234, '\0');
  testing::internal::CaptureStdout();
  generate_and_send_xml_result(0x600, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(t1wire::read_exact(peer, &f[0], f.size(), 1000));
  // The length is little-endian: 234 is 0xEA, so EA 00 00 00. The explicit count of 4 keeps the
  // zero bytes in the string.
  EXPECT_EQ(f.substr(0, 4), std::string("\xEA\x00\x00\x00", 4));
  EXPECT_EQ(f.substr(4), t1wire::result_doc(1536, "测试RTC时钟", {"Pass"}));
}

TEST_F(Results, DisplayNameOfEveryCode) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0x201, "测试报警量"},
      {0x203, "测试报警量(二进二出)"},
      {0x400, "测试485"},
      {0x600, "测试RTC时钟"},
      {0x700, "测试枪机IRCUT左右"},
      {0x800, "测试枪机IRCUT左"},
      {0x900, "测试枪机IRCUT右"},
      {0xa00, "测试半球IRCUT左右"},
      {0xb00, "测试半球IRCUT左"},
      {0xc00, "测试半球IRCUT右"},
      {0xf00, "测试sensor reset"},
      {0x1100, "测试SD"},
      {0x1901, "学习遥控器"},
      {0x1902, "学习无线门磁1"},
      {0x1903, "学习无线门磁2"},
      {0x1904, "学习无线门磁3"},
      {0x1905, "学习无线门磁4"},
      {0x1906, "学习无线门磁5"},
      {0x1907, "学习无线门磁6"},
      {0x1908, "学习无线门磁7"},
      {0x1909, "学习无线门磁8"},
      {0x1b01, "镜头曲线矫正初始化"},
      {0x1b02, "保存曲线"},
      {0x1b03, "无穷远镜头曲线矫正"},
      {0x1b04, "1.5米镜头曲线矫正"},
      {0x1b05, "过程聚焦测试"},
      {0x1d03, "开启前端加热器"},
      {0x1d04, "关闭前端加热器"},
      {0x1d05, "开启主板加热器"},
      {0x1d08, "关闭主板加热器"},
      {0x1d09, "打开风扇"},
      {0x1d10, "关闭风扇"},
      {0x3400, "测试ABF键"},
      {0xff0003, "设置老化模式"},
      {0xff0005, "设置老化时间"},
      // Codes without a name of their own.
      {0, "不支持的测试项"},
      {0x1d06, "不支持的测试项"},
      {0xf300, "不支持的测试项"},
      {0xff, "不支持的测试项"},
      {-1, "不支持的测试项"},
      {0x7fffffff, "不支持的测试项"},
  };
  for (const Case& c : cases) {
    // The code appears in the document in signed decimal: 0x201 as 513, and -1 as "-1".
    EXPECT_EQ(Send(c.code, 0), t1wire::result_doc(c.code, c.name, {"Fail"})) << std::hex << c.code;
    // For these codes -1 is a pass like other nonzero results, unlike the temperature and aging
    // reads, where it marks failure.
    EXPECT_EQ(Send(c.code, -1), t1wire::result_doc(c.code, c.name, {"Pass"})) << std::hex << c.code;
  }
}

TEST_F(Results, ValueShapes) {
  struct Case {
    int code;
    int result;
    const char* name;
    // One entry for each Value element, in document order. For 0x2B, binary 101011, bits 1 to 5
    // give 1, 0, 1, 0, 1.
    std::vector<std::string> values;
  } cases[] = {
      // Key tests: bits 1..5 of the result, bit 0 never shown.
      {0x1000, 0x2B, "测试reset键", {"1", "0", "1", "0", "1"}},
      {0x1000, 0x3F, "测试reset键", {"1", "1", "1", "1", "1"}},
      {0x1000, 0x01, "测试reset键", {"0", "0", "0", "0", "0"}},
      {0x1000, 0x40, "测试reset键", {"0", "0", "0", "0", "0"}},
      {0x1000, -1, "测试reset键", {"1", "1", "1", "1", "1"}},
      {0x1e00, 0, "测试WPS键", {"0", "0", "0", "0", "0"}},
      {0x1e00, 0x20, "测试WPS键", {"0", "0", "0", "0", "1"}},
      // Temperatures.
      {0x1d02, 23, "获取主板温度", {"23摄氏度"}},
      {0x1d02, -5, "获取主板温度", {"-5摄氏度"}},
      {0x1d02, 0, "获取主板温度", {"0摄氏度"}},
      {0x1d02, -1, "获取主板温度", {"获取温度失败"}},
      {0x1d01, -1, "获取前端板温度", {"获取温度失败"}},
      {0x1d01, 85, "获取前端板温度", {"85摄氏度"}},
      {0x1d02, -2147483647 - 1, "获取主板温度", {"-2147483648摄氏度"}},
      // Aging mode and time.
      {0xff0002, 0, "获取老化模式", {"取消老化"}},
      {0xff0002, 1, "获取老化模式", {"ICR老化"}},
      {0xff0002, 2, "获取老化模式", {"ABF老化"}},
      {0xff0002, 3, "获取老化模式", {"电子镜头老化"}},
      {0xff0002, 4, "获取老化模式", {"PT老化"}},
      {0xff0002, 5, "获取老化模式", {"PT和电子镜头老化"}},
      {0xff0002, 6, "获取老化模式", {"未知老化模式"}},
      {0xff0002, -2, "获取老化模式", {"未知老化模式"}},
      {0xff0002, -1, "获取老化模式", {"获取老化模式失败"}},
      {0xff0004, 0, "获取老化时间", {"0"}},
      {0xff0004, 120, "获取老化时间", {"120"}},
      {0xff0004, -7, "获取老化时间", {"-7"}},
      {0xff0004, -1, "获取老化时间", {"获取老化时间失败"}},
      // Pass is any nonzero result.
      {0x1b01, 1, "镜头曲线矫正初始化", {"Pass"}},
      {0x1b01, 2, "镜头曲线矫正初始化", {"Pass"}},
      {0x1b01, 0, "镜头曲线矫正初始化", {"Fail"}},
  };
  // The message switches back to std::dec because std::hex is sticky and would print the result in
  // hex as well.
  for (const Case& c : cases)
    EXPECT_EQ(Send(c.code, c.result), t1wire::result_doc(c.code, c.name, c.values))
        << std::hex << c.code << " " << std::dec << c.result;
}

TEST(ResultHelpers, NullDocumentIsReportedAndIgnored) {
  testing::internal::CaptureStdout();
  set_temp_xml_result(nullptr, 5);
  std::string temp = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  set_aging_xml_result(nullptr, 0xff0002, 1);
  std::string aging = testing::internal::GetCapturedStdout();
  // The two messages differ in their endings, so each helper is captured separately.
  EXPECT_EQ(temp, "invalid param, p_stT1Msg is NULL");
  EXPECT_EQ(aging, "invalid param, p_stT1Msg is NULL..\n");
}

TEST(ResultHelpers, AgingTextOnlyForTheTwoReadCodes) {
  CMarkupSTL doc;
  doc.SetDoc("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n");
  // Gives the helper an open element to write into. A bare <R/> at the end shows that neither call
  // added anything.
  doc.AddElem("R");
  set_aging_xml_result(&doc, 0xff0003, 1);
  set_aging_xml_result(&doc, 0x600, 1);
  EXPECT_EQ(doc.GetDoc(), "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<R/>\r\n");
}

TEST(ResultHelpers, NoConnectionSendsNothingAndDoesNotFail) {
  // Set here because no fixture prepares the global for this test. The test passes if the call
  // simply returns.
  g_iSockClient = -1;
  generate_and_send_xml_result(0x600, 1);  // ignored, as the tool is gone
}

}  // namespace
