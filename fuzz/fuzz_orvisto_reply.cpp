// Any reply the main application may give to rigtestd's own requests (the
// lens-curve steps, the aging mode and time): exactly one well-formed result
// document for the code, Pass only for a reply that begins with "1", and no
// descriptor left open.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "t1_catalogue.h"
#include "rigtestd.h"
#include "t1_harness.h"

namespace {

const int kCodes[] = {T1_TC_LENS_CRV_VERIFY_INIT, T1_TC_LENS_CRV_VERIFY_SAVE, T1_TC_LENS_CRV_VERIFY_FAR,
                      T1_TC_LENS_CRV_VERIFY_1P5,  T1_TC_LENS_CRV_FOCUS_CHECK, T1_TC_TEST_GET_AGINGMODE,
                      T1_TC_TEST_GET_AGINGTIME};
const char* const kArgs[] = {"0", "4", "2", "3", "1", "", ""};

int open_fds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The main application: one thread for the whole run, serving one
// connection per input (take the request, answer, hang up). Starting a
// thread per input cost more than the request itself.
class Server {
 public:
  explicit Server(int listener) : listener_(listener), thread_([this] { loop(); }) { thread_.detach(); }

  // The next connection gets reply.
  void expect(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = reply;
    ++wanted_;
    wake_.notify_all();
  }
  // Returns once the server has hung up on that connection.
  void wait_served() {
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait(lock, [this] { return served_ == wanted_; });
  }

 private:
  void loop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [this] { return served_ != wanted_; });
      }
      // reply_ stays put until this input is served; nothing is allocated
      // here, so the fuzzer's count of allocations in the input's time does
      // not depend on when this thread runs.
      int c = accept(listener_, nullptr, nullptr);
      if (c >= 0) {
        char req[ORVISTO_REQ_BUF_LEN];
        (void)!recv(c, req, sizeof req, 0);
        if (!reply_.empty()) (void)!send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        close(c);
      }
      std::lock_guard<std::mutex> lock(mu_);
      ++served_;
      wake_.notify_all();
    }
  }

  int listener_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::string reply_;
  unsigned long wanted_ = 0, served_ = 0;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  t1_fuzz_quiet_stdout();
  static int tool = t1_fuzz_connect();
  static std::string path = "/tmp/fuzz-orvisto-" + std::to_string(getpid());
  static int listener = [] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    unlink(path.c_str());
    memcpy(a.sun_path, path.c_str(), path.size());
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0) abort();
    return fd;
  }();
  if (size < 1 || size > 8192) return 0;
  int which = data[0] % 7;
  std::string reply((const char*)data + 1, size - 1);

  // Never destroyed: at exit its thread still waits on the condition.
  static Server& server = *new Server(listener);
  // Counted before the request and after the server has hung up, so only a
  // descriptor the request itself left open can make the counts differ.
  int before = open_fds();
  server.expect(reply);
  static const ORVISTO_WAIT_BOUNDS kWaits = {1000, 1000, 200};
  T1_ORVISTO_ASK stAsk = *t1_find_orvisto_ask(kCodes[which]);
  stAsk.iReplyMs = 2000;
  t1_ask_orvisto(kCodes[which], &stAsk, kArgs[which], path.c_str(), &kWaits);
  server.wait_served();
  if (open_fds() != before) abort();

  std::vector<std::string> docs = t1_fuzz_drain(tool);
  if (docs.size() != 1 || t1_fuzz_doc_code(docs[0]) != kCodes[which]) abort();
  if (which < 5) {
    bool pass = docs[0].find("<Value>Pass</Value>") != std::string::npos;
    if (pass != (!reply.empty() && reply[0] == '1')) abort();
  }
  return 0;
}
