// Test-side view of the T1 wire: frames and the documents the server must
// produce, written from UTF-8 and converted to GBK by iconv, never taken from
// the server's own literals.
#pragma once

#include <string>
#include <vector>

#include "t1client.h"
#include "testkit.h"

namespace t1wire {

// The tool's side of the wire is the kit's client; what is here are the
// documents the server must send.
using namespace t1client;

// The result document, GBK bytes, from UTF-8 name and values.
inline std::string result_doc(int code, const std::string& name, const std::vector<std::string>& values) {
  std::string s = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<TestItem>\r\n<TestCode>" +
                  std::to_string(code) + "</TestCode>\r\n<TestName>" + name +
                  "</TestName>\r\n<Result>\r\n<ResultItem>\r\n<Name>测试结果</Name>\r\n";
  for (const std::string& v : values) s += "<Value>" + v + "</Value>\r\n";
  s += "<Description/>\r\n</ResultItem>\r\n</Result>\r\n</TestItem>\r\n";
  return testkit::gbk(s);
}

inline std::string heartbeat_doc() {
  return testkit::gbk(
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<TestItem>\r\n<TestCode>255</TestCode>\r\n"
      "<ResultNum>1</ResultNum>\r\n<TestContext>\n请选择测试项(默认值=0): \n</TestContext>\r\n"
      "</TestItem>\r\n");
}

// The Value texts of a document, converted back to UTF-8.
inline std::vector<std::string> values_of(const std::string& gbk_doc) {
  std::string doc = testkit::utf8_from_gbk(gbk_doc);
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = doc.find("<Value>", at)) != std::string::npos) {
    size_t end = doc.find("</Value>", at);
    if (end == std::string::npos) break;
    out.push_back(doc.substr(at + 7, end - at - 7));
    at = end;
  }
  return out;
}

}  // namespace t1wire
