/*
 * Connects the fuzzers to the server through a local socket pair and checks what the server wrote.
 * t1_fuzz_connect() puts one end in g_iSockClient and keeps the other in s_tool. After a request,
 * t1_fuzz_drain() empties the tool end and splits the bytes into documents, and t1_fuzz_doc_code()
 * reads the code from one. A broken rule aborts the process, which the fuzzer reports as a crash.
 */
#include "t1_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tinyxml2.h>

#include "rigtestd.h"

namespace {
int s_tool = -1;

[[noreturn]] void fail(const char* why, const std::string& detail) {
  fprintf(stderr, "T1 wire fault: %s\n%s\n", why, detail.c_str());
  abort();
}
}  // namespace

void t1_fuzz_quiet_stdout() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!freopen("/dev/null", "w", stdout)) abort();
}

void t1_fuzz_disconnect() {
  if (g_iSockClient >= 0) close(g_iSockClient);
  if (s_tool >= 0) close(s_tool);
  // With both ends at -1 a repeated call closes nothing, not even a descriptor number that has
  // been reused since.
  g_iSockClient = -1;
  s_tool = -1;
}

int t1_fuzz_connect() {
  t1_fuzz_disconnect();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  // Room for the biggest burst one request can cause, so the server never
  // waits on the harness.
  int big = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  // Lets t1_fuzz_drain() stop at an empty socket instead of blocking in recv().
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  g_iSockClient = sv[0];
  g_iTimeCount = 0;
  s_tool = sv[1];
  return s_tool;
}

std::vector<std::string> t1_fuzz_drain(int tool_fd) {
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = recv(tool_fd, buf, sizeof buf, 0);
    if (n > 0) {
      bytes.append(buf, (size_t)n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  static const char kDecl[] = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n";
  std::vector<std::string> docs;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) fail("torn length word", bytes.substr(at));
    const unsigned char* p = (const unsigned char*)bytes.data() + at;
    // Lowest byte first: 2C 01 00 00 gives 44 + 1 * 256 = 300.
    uint32_t len = p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    if (len > T1_MAX_XML_LEN || len > bytes.size() - at - 4)
      fail("length word beyond the frame", bytes.substr(at, 64));
    std::string doc = bytes.substr(at + 4, len);
    at += 4 + len;
    if (doc.compare(0, sizeof kDecl - 1, kDecl) != 0) fail("no declaration", doc);
    // The closing tag is 11 characters and CR LF adds 2, hence 13; the size test keeps the
    // subtraction from wrapping.
    if (doc.size() < 13 || doc.compare(doc.size() - 13, 13, "</TestItem>\r\n") != 0)
      fail("document does not end with its root", doc);
    if (doc.find('\0') != std::string::npos) fail("zero byte inside a document", doc);
    tinyxml2::XMLDocument x;
    if (x.Parse(doc.data(), doc.size()) != tinyxml2::XML_SUCCESS) fail("document does not parse", doc);
    docs.push_back(doc);
  }
  return docs;
}

int t1_fuzz_doc_code(const std::string& doc) {
  size_t a = doc.find("<TestCode>");
  size_t b = doc.find("</TestCode>");
  if (a == std::string::npos || b == std::string::npos || b < a) fail("no TestCode", doc);
  // Skips the 10 characters of the opening tag; atoi stops at the closing one.
  return atoi(doc.c_str() + a + 10);
}
