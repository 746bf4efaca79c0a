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

#include "t1client.h"
#include "testkit.h"

namespace {

long long now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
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
  int fd = t1client::connect_loopback();
  if (fd < 0) {
    fprintf(stderr, "rigtestd did not listen\n");
    testkit::stop(srv);
    return 1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const std::string frame = t1client::frame(t1client::request(0x1d01));
  std::vector<double> us;
  us.reserve(rounds);
  std::string reply;
  long rss_start = rss_kib(srv.pid), rss_peak = rss_start;
  for (int i = 0; i < rounds; ++i) {
    long long t0 = now_ns();
    if (send(fd, frame.data(), frame.size(), 0) != (ssize_t)frame.size() ||
        !t1client::read_result(fd, &reply, -1)) {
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
