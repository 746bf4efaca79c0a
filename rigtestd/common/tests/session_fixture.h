// A connected socket pair standing in for the tool's connection: the server
// code under test writes to g_iSockClient, the test reads and writes `peer`.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rigtestd.h"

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
