// The real rigtestd, started for one test inside its private namespaces,
// with the test tool's connection.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "t1_wire.h"
#include "testkit.h"

class T1Server {
 public:
  static constexpr const char* kLog = "/var/rigtestd.log";

  ~T1Server() {
    Disconnect();
    testkit::stop(child_);
  }

  // Starts the server (its output goes to kLog, so it never blocks on a
  // pipe nobody reads) and connects to addr:36001 once it listens.
  bool Start(const char* addr = "127.0.0.1") {
    unlink(kLog);
    child_ = testkit::spawn({"/bin/sh", "-c", std::string("exec \"$0\" >") + kLog + " 2>&1",
                             testkit::shell_bin_dir() + "/rigtestd"},
                            {}, false);
    if (child_.pid <= 0) return false;
    long long deadline = t1wire::now_ms() + 5000;
    while (t1wire::now_ms() < deadline) {
      fd = Connect(addr);
      if (fd >= 0) return true;
      usleep(10000);
    }
    return false;
  }

  static int Connect(const char* addr) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(36001);
    inet_pton(AF_INET, addr, &sin.sin_addr);
    if (connect(s, (struct sockaddr*)&sin, sizeof sin) == 0) return s;
    close(s);
    return -1;
  }

  void Disconnect() {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  bool Send(const std::string& doc) { return t1wire::send_all(fd, t1wire::frame(doc)); }

  // Sends one request and returns the result document ("" if none came).
  std::string Ask(const std::string& doc, int timeout_ms = 10000) {
    std::string result;
    if (!Send(doc) || !t1wire::read_result(fd, &result, timeout_ms)) return "";
    return result;
  }

  // Exit status once the process ends within timeout_ms, -1 otherwise.
  int Wait(int timeout_ms) { return testkit::wait(child_, timeout_ms); }
  std::string Log() const { return testkit::read_file(kLog); }

  int fd = -1;

 private:
  testkit::Child child_;
};
