// Round trip of an immediate answer (the front-board temperature, answered
// without hardware) between a tool and the real rigtestd over loopback, and
// rigtestd's resident memory during the session.
//
//   build/bench/rigtestd_roundtrip [ROUNDS]
//
// Runs inside private network and mount namespaces (root or unprivileged
// user namespaces), so the server binds its port without touching the
// machine's. The server's log goes to a file on the private /var.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

long long now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool read_exact(int fd, void* buf, size_t n) {
  char* p = (char*)buf;
  while (n) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

// Reads frames until a result (not a heartbeat) has come.
bool read_result(int fd, std::string* doc) {
  for (;;) {
    unsigned char len[4];
    if (!read_exact(fd, len, 4)) return false;
    uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | (uint32_t)len[3] << 24;
    if (n > 4096) return false;
    doc->resize(n);
    if (!read_exact(fd, &(*doc)[0], n)) return false;
    if (doc->find("<TestCode>255</TestCode>") == std::string::npos) return true;
  }
}

long rss_kib(pid_t pid) {
  std::string s = testkit::read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = s.find("VmRSS:");
  return at == std::string::npos ? -1 : atol(s.c_str() + at + 6);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5000;
  std::string why;
  if (!testkit::enter_private_namespaces(&why)) {
    fprintf(stderr, "needs private namespaces: %s\n", why.c_str());
    return 77;
  }
  testkit::Child srv = testkit::spawn({"/bin/sh", "-c", "exec rigtestd >/var/rigtestd.log 2>&1"},
                                      {"PATH=" + testkit::shell_path()}, false);
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(36001);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
      close(fd);
      fd = -1;
      usleep(10000);
    }
  }
  if (fd < 0) {
    fprintf(stderr, "rigtestd did not listen\n");
    testkit::stop(srv);
    return 1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const std::string doc = "<TestItem><TestCode>7425</TestCode></TestItem>";
  std::string frame(4, '\0');
  frame[0] = (char)doc.size();
  frame += doc;
  std::vector<double> us;
  us.reserve(rounds);
  std::string reply;
  long rss_start = rss_kib(srv.pid), rss_peak = rss_start;
  for (int i = 0; i < rounds; ++i) {
    long long t0 = now_ns();
    if (send(fd, frame.data(), frame.size(), 0) != (ssize_t)frame.size() || !read_result(fd, &reply)) {
      fprintf(stderr, "session broke after %d rounds\n", i);
      break;
    }
    us.push_back((now_ns() - t0) / 1000.0);
    if (i % 500 == 0) rss_peak = std::max(rss_peak, rss_kib(srv.pid));
  }
  rss_peak = std::max(rss_peak, rss_kib(srv.pid));
  close(fd);
  testkit::wait(srv, 5000);
  if (us.empty()) return 1;
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) { return us[std::min(us.size() - 1, (size_t)(p * us.size()))]; };
  printf("immediate answer round trip over loopback, %zu rounds\n", us.size());
  printf("  median %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us\n", pct(0.5), pct(0.9), pct(0.99),
         us.back());
  printf("rigtestd resident memory in the session: %ld KiB at start, %ld KiB peak\n", rss_start, rss_peak);
  return 0;
}
