// Side-by-side cost of one devcmd run (a header-only command, reply printed)
// and of the connect-and-write floor, against one listening server.
//
//   startup_bench DEVCMD CONNECT_WRITE [RUNS]
//
// Needs "/var/cmd_server" to itself: run it through bench/devcmd/run, which
// gives it a private /var. The two programs run in turn, A B A B ..., so a
// drift of the machine's speed hits both; the ratio of the medians and the
// median of the pairwise ratios are printed.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

const char kSocket[] = "/var/cmd_server";

// Answers every connection at once: the server's own speed is not measured.
void* serve(void* arg) {
  int listener = *(int*)arg;
  for (;;) {
    int c = accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    char buf[512];
    if (read(c, buf, sizeof buf) > 0 && send(c, "aging mode is 0", 15, MSG_NOSIGNAL) < 0) {
      // the client has gone: nothing to answer
    }
    close(c);
  }
  return nullptr;
}

double now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double run_once(const char* path, const char* argv0) {
  double t0 = now_us();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    char* argv[] = {const_cast<char*>(argv0), nullptr};
    execv(path, argv);
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
  double t = now_us() - t0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s exited with %d\n", path, status);
    exit(1);
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DEVCMD CONNECT_WRITE [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 3 ? atoi(argv[3]) : 500;
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, kSocket);
  unlink(kSocket);
  if (bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 64) != 0) {
    fprintf(stderr, "cannot listen on %s: %s\n", kSocket, strerror(errno));
    return 1;
  }
  pthread_t t;
  pthread_create(&t, nullptr, serve, &listener);

  for (int i = 0; i < 20; ++i) {  // warm the page cache and the loader
    run_once(argv[1], "getAgingMode");
    run_once(argv[2], "connect_write");
  }
  std::vector<double> a, b, ratio;
  for (int i = 0; i < runs; ++i) {
    a.push_back(run_once(argv[1], "getAgingMode"));
    b.push_back(run_once(argv[2], "connect_write"));
    ratio.push_back(a.back() / b.back());
  }
  double ma = median(a), mb = median(b);
  printf("runs                     %d each, alternating\n", runs);
  printf("devcmd getAgingMode      median %8.1f us\n", ma);
  printf("connect and write        median %8.1f us\n", mb);
  printf("ratio of medians         %8.2f\n", ma / mb);
  printf("median of pair ratios    %8.2f\n", median(ratio));
  unlink(kSocket);
  return 0;
}
