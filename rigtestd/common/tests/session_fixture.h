// A connected socket pair standing in for the tool's connection: the server
// code under test writes to g_iSockClient, the test reads and writes `peer`.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rigtestd.h"

// Whether this process can start a thread: some user-mode emulators used
// for the ARM build crash on thread creation. Probed in a child, once.
inline bool threads_available() {
  static int known = -1;
  if (known < 0) {
    pid_t pid = fork();
    if (pid == 0) {
      pthread_t t;
      if (pthread_create(&t, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0)
        _exit(1);
      pthread_join(t, nullptr);
      _exit(0);
    }
    int st = 0;
    known = pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  return known == 1;
}

#define REQUIRE_THREADS()                                                   \
  do {                                                                      \
    if (!threads_available()) GTEST_SKIP() << "threads cannot be started here"; \
  } while (0)

class SessionPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    g_iSockClient = sv[0];
    peer = sv[1];
    g_iTimeCount = 0;
  }
  void TearDown() override {
    if (g_iSockClient >= 0) close(g_iSockClient);
    if (peer >= 0) close(peer);
    g_iSockClient = -1;
    g_iTimeCount = 0;
  }
  void ClosePeer() {
    close(peer);
    peer = -1;
  }
  int peer = -1;
};
