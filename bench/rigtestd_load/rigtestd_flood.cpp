// rigtestd under a flood: one tool sends requests as fast as the connection
// takes them while a reader takes every frame off the wire. It checks that
// every request is answered exactly once and in order, that every frame is
// one whole document (a heartbeat never inside a result, nor a result inside
// a heartbeat), that heartbeats keep coming, and that the server's memory
// and descriptors stay flat; then it quits the session.
//
//   rigtestd_flood [--requests N] [--min-seconds S] [--rigtestd PATH]
//
// It makes its own network namespace (loopback only), so it never listens on
// the machine's addresses; it needs root for that. Exit status 0 when every
// check held, 1 otherwise; the figures go to standard output.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <dirent.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "t1client.h"

namespace {

bool loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strcpy(ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

long rss_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld kB", &v) == 1) break;
  fclose(f);
  return v;
}

int fd_count(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd", (int)pid);
  DIR* d = opendir(path);
  if (!d) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Codes without a test echo their code in the answer at once, so every
// answer names its request; each sixteenth request asks for the front
// temperature instead, which the server also answers without the board.
int code_of(long i) { return (i % 16 == 15) ? 0x1d01 : 1000000 + (int)(i % 1000000); }

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n";

struct Reader {
  int fd;
  std::atomic<long> answered{0};
  std::atomic<long> heartbeats{0};
  std::atomic<bool> failed{false};
  std::string why;
  // The sender's count so far, and whether it has finished: the reader
  // stops once every request sent has its answer.
  std::atomic<long>* sent = nullptr;
  std::atomic<bool>* done = nullptr;
  long warm = 0;  // answers before the first measurement
  pid_t server = -1;
  long rss_before = -1, fds_before = -1;
  long long last_heartbeat_ms = 0;
  long long longest_heartbeat_gap_ms = 0;

  void fail(const std::string& w) {
    if (!failed.exchange(true)) why = w;
  }

  void run() {
    std::string doc;
    while (!(done->load() && answered.load() >= sent->load()) && !failed.load()) {
      if (!t1client::read_frame(fd, &doc, -1))
        return fail(
            "connection ended, or a frame was cut short or longer than a document, before every "
            "answer came");
      // One frame, one document: exactly one declaration at its start and
      // the root's end at its end.
      if (doc.compare(0, sizeof kDecl - 1, kDecl) != 0 || doc.find("<?xml", 1) != std::string::npos ||
          doc.size() < 13 || doc.compare(doc.size() - 13, 13, "</TestItem>\r\n") != 0 ||
          doc.find("</TestItem>") != doc.size() - 13)
        return fail("frame is not one whole document:\n" + doc);
      size_t a = doc.find("<TestCode>");
      if (a == std::string::npos) return fail("document without a code:\n" + doc);
      int code = atoi(doc.c_str() + a + 10);
      if (code == t1client::HEARTBEAT_CODE) {
        long long t = t1client::now_ms();
        if (last_heartbeat_ms && t - last_heartbeat_ms > longest_heartbeat_gap_ms)
          longest_heartbeat_gap_ms = t - last_heartbeat_ms;
        last_heartbeat_ms = t;
        heartbeats++;
        continue;
      }
      long i = answered.load();
      if (code != code_of(i))
        return fail("answer " + std::to_string(i) + " names code " + std::to_string(code) + ", expected " +
                    std::to_string(code_of(i)));
      answered++;
      if (answered.load() == warm) {
        rss_before = rss_kib(server);
        fds_before = fd_count(server);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  long requests = 200000;
  int min_seconds = 20;
  std::string server = std::string(RIGTESTD_LOAD_BIN_DIR) + "/rigtestd";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--requests")
      requests = atol(argv[i + 1]);
    else if (k == "--min-seconds")
      min_seconds = atoi(argv[i + 1]);
    else if (k == "--rigtestd")
      server = argv[i + 1];
    else {
      fprintf(stderr, "usage: rigtestd_flood [--requests N] [--min-seconds S] [--rigtestd PATH]\n");
      return 2;
    }
  }
  if (unshare(CLONE_NEWNET) != 0 || !loopback_up()) {
    fprintf(stderr, "rigtestd_flood: cannot make a private network namespace: %s\n", strerror(errno));
    return 77;
  }

  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(server.c_str(), server.c_str(), (char*)nullptr);
    _exit(127);
  }
  int fd = t1client::connect_loopback();
  if (fd < 0) {
    fprintf(stderr, "rigtestd_flood: rigtestd did not listen\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // Requests go out in rounds until both the count and the time are reached,
  // so a fast machine still sees several heartbeats during the flood.
  std::atomic<long> sent{0};
  std::atomic<bool> done{false};
  Reader reader;
  reader.fd = fd;
  reader.sent = &sent;
  reader.done = &done;
  reader.server = pid;
  reader.warm = requests / 10 > 1000 ? 1000 : (requests / 10 > 0 ? requests / 10 : 1);
  long long t0 = t1client::now_ms();
  bool send_failed = false;
  std::thread sender([&] {
    std::string batch;
    long pending = 0;  // requests in the batch
    for (long i = 0;; ++i) {
      if (i >= requests && t1client::now_ms() - t0 >= min_seconds * 1000LL) break;
      if (reader.failed.load()) break;
      batch += t1client::frame(t1client::request(code_of(i)));
      ++pending;
      if (batch.size() >= 4096) {
        if (!t1client::send_all(fd, batch)) {
          send_failed = true;
          break;
        }
        batch.clear();
        sent += pending;
        pending = 0;
      }
    }
    if (!send_failed && !batch.empty()) {
      if (t1client::send_all(fd, batch))
        sent += pending;
      else
        send_failed = true;
    }
    done = true;
  });
  std::thread rd([&] { reader.run(); });
  sender.join();
  rd.join();
  long total = sent.load();
  long rss_before = reader.rss_before, fds_before = reader.fds_before;
  long long t1 = t1client::now_ms();
  long rss_after = rss_kib(pid), fds_after = fd_count(pid);

  // Quit: no answer, exit status 0.
  t1client::send_all(fd, t1client::frame(t1client::request(t1client::QUIT_CODE)));
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 500 && !exited; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      exited = true;
    else
      usleep(10000);
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fd);

  double secs = (t1 - t0) / 1000.0;
  printf("requests sent        %ld\n", total);
  printf("answers in order     %ld\n", reader.answered.load());
  printf("seconds              %.1f\n", secs);
  printf("rate (requests/s)    %.0f\n", secs > 0 ? reader.answered.load() / secs : 0.0);
  printf("heartbeats           %ld (longest gap %lld ms)\n", reader.heartbeats.load(),
         reader.longest_heartbeat_gap_ms);
  printf("rss before/after kB  %ld %ld\n", rss_before, rss_after);
  printf("fds before/after     %ld %ld\n", fds_before, (long)fds_after);
  printf("exit status          %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));

  bool ok = true;
  if (reader.failed.load()) {
    printf("FAIL: %s\n", reader.why.c_str());
    ok = false;
  }
  if (send_failed) printf("FAIL: the server stopped taking requests\n"), ok = false;
  if (reader.answered.load() != total) printf("FAIL: not every request was answered\n"), ok = false;
  if (secs >= 6 && reader.heartbeats.load() < 2) printf("FAIL: heartbeats stopped\n"), ok = false;
  if (fds_before != fds_after) printf("FAIL: descriptors grew\n"), ok = false;
  // Flat: a few pages of slack for the allocator, nothing that grows with
  // the number of requests.
  if (rss_before < 0 || rss_after - rss_before > 512) printf("FAIL: memory grew\n"), ok = false;
  if (!exited || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    printf("FAIL: the session did not end with the quit code\n"), ok = false;
  return ok ? 0 : 1;
}
