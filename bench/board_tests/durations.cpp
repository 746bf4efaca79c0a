// Duration of each board test, request to result, on the simulated board,
// with the range the test is built to take.
//
//   build/bench/board_test_durations
//
// Runs inside private network and mount namespaces (root or unprivileged
// user namespaces). The RS485 fixture answers at once, so a passing RS485 run
// is the short end of its range; a silent fixture gives the long end.
#include <stdio.h>
#include <time.h>

#include <string>

#include "board_rig.h"

namespace {

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

struct Row {
  const char* name;
  int code;
  const char* scenario;
  double min_s, max_s;
};

const Row kRows[] = {
    {"alarm, one channel", 0x201, "", 5.0, 5.5},
    {"alarm, two channels", 0x203, "", 10.0, 10.5},
    {"RS485, fixture answers", 0x400, "", 12.0, 12.5},
    {"RS485, fixture silent", 0x400, "uart2_answer silent", 17.0, 17.5},
    {"RTC", 0x600, "", 6.0, 6.5},
    {"ABF key", 0x3400, "", 5.0, 6.1},
    {"reset key", 0x1000, "", 5.0, 5.5},
    {"SD card, 32 MiB tmpfs", 0x1100, "", 0.5, 2.0},
    {"fan on", 0x1d09, "", 0.0, 0.1},
    {"IR-cut both ways, box", 0x700, "", 1.0, 1.5},
};

}  // namespace

int main() {
  std::string why;
  if (!testkit::enter_private_namespaces(&why)) {
    fprintf(stderr, "cannot run: %s\n", why.c_str());
    return 77;
  }
  printf("%-26s %10s %16s\n", "test", "seconds", "built for");
  int outside = 0;
  for (const Row& r : kRows) {
    boardrig::Rig rig;
    if (!rig.start(r.scenario, &why)) {
      fprintf(stderr, "%s: %s\n", r.name, why.c_str());
      return 1;
    }
    long long t0 = now_ms();
    std::string doc = rig.run(r.code);
    double s = (now_ms() - t0) / 1000.0;
    rig.quit();
    bool in = s >= r.min_s && s <= r.max_s;
    if (!in) ++outside;
    printf("%-26s %10.2f %7.1f .. %5.1f%s\n", r.name, s, r.min_s, r.max_s, in ? "" : "  <- outside");
  }
  return outside ? 1 : 0;
}
