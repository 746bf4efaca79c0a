// Test-side view of the T1 wire: frames and the documents the server must
// produce, written from UTF-8 and converted to GBK by iconv, never taken from
// the server's own literals.
#pragma once

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace t1wire {

inline long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads exactly n bytes within timeout_ms; false on time-out or close.
inline bool read_exact(int fd, void* buf, size_t n, int timeout_ms) {
  char* p = (char*)buf;
  long long deadline = now_ms() + timeout_ms;
  while (n) {
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, (int)left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

// One frame's document; false when no whole frame arrived in time.
inline bool read_frame(int fd, std::string* doc, int timeout_ms = 5000) {
  unsigned char len[4];
  if (!read_exact(fd, len, 4, timeout_ms)) return false;
  uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | (uint32_t)len[3] << 24;
  if (n > 4096) return false;
  doc->assign(n, '\0');
  return n == 0 || read_exact(fd, &(*doc)[0], n, timeout_ms);
}

inline bool is_heartbeat(const std::string& doc) {
  return doc.find("<TestCode>255</TestCode>") != std::string::npos;
}

// Next frame that is not a heartbeat.
inline bool read_result(int fd, std::string* doc, int timeout_ms = 5000) {
  for (;;) {
    if (!read_frame(fd, doc, timeout_ms)) return false;
    if (!is_heartbeat(*doc)) return true;
  }
}

inline std::string frame(const std::string& doc) {
  uint32_t n = (uint32_t)doc.size();
  std::string f;
  f += (char)(n & 0xff);
  f += (char)(n >> 8 & 0xff);
  f += (char)(n >> 16 & 0xff);
  f += (char)(n >> 24 & 0xff);
  return f + doc;
}

inline bool send_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t k = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    off += (size_t)k;
  }
  return true;
}

inline std::string request(int code) {
  return "<TestItem><TestCode>" + std::to_string(code) + "</TestCode></TestItem>";
}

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
