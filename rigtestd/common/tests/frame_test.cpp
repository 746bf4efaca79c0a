// Framing: the receive step's return codes and idle count, partial and
// stalled input, and whole frames under two concurrent senders.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "markup.h"
#include "rigtestd.h"
#include "session_fixture.h"
#include "t1_wire.h"

namespace {

using t1wire::frame;
using t1wire::send_all;

// Checks how framed messages cross a connected socket pair: a test writes raw bytes or whole
// frames to peer, and the code under test reads or answers through the global g_iSockClient. A
// frame is a four-byte length, low byte first (513 goes out as 01 02 00 00), followed by that many
// bytes of content. Receive tests look at both the return code and what is left in buf; send tests
// read the frame back from peer. The socket and the idle count are globals, so a test that changes
// the socket midway has to put it back before going on.
std::string le32(int32_t v) {
  uint32_t u = (uint32_t)v;
  return std::string{(char)(u & 0xff), (char)(u >> 8 & 0xff), (char)(u >> 16 & 0xff), (char)(u >> 24 & 0xff)};
}

class Frames : public SessionPair {
 protected:
  // The extra byte leaves room for a closing zero, so buf can be read as a C string even after a
  // request of the greatest length.
  char buf[T1_MAX_REQ_LEN + 1];
};

TEST_F(Frames, LengthWordLimits) {
  struct Case {
    int32_t len;
    int want;
  } cases[] = {{0, 0}, {1, 1}, {512, 512}, {513, -1}, {-1, -1}, {INT32_MIN, -1}, {0x7fffffff, -1}};
  for (const Case& c : cases) {
    // Refused lengths are sent without any content, so the refusal has to come from the length
    // word alone.
    std::string body(c.len > 0 && c.len <= 512 ? c.len : 0, 'x');
    ASSERT_TRUE(send_all(peer, le32(c.len) + body));
    testing::internal::CaptureStdout();
    int r = recv_client_operation(buf);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.want) << c.len;
    if (c.want < 0) {
      EXPECT_NE(out.find("tcp_readn error,errno="), std::string::npos) << out;
      // The session would end here; start the next case on a fresh pair.
      TearDown();
      SetUp();
    } else {
      EXPECT_EQ(std::string(buf), body);
    }
  }
}

TEST_F(Frames, ShorterRequestAfterLongerSeesOnlyItsOwnBytes) {
  // Both frames are sent in one go, so the first receive must stop after its own 300 bytes and
  // leave the second frame in the socket.
  ASSERT_TRUE(send_all(peer, frame(std::string(300, 'L')) + frame("<a/>")));
  ASSERT_EQ(recv_client_operation(buf), 300);
  ASSERT_EQ(recv_client_operation(buf), 4);
  // Comparing 300 bytes by explicit length makes the zeros count: 4 bytes of request and 296
  // zeros, with no 'L' left over.
  EXPECT_EQ(std::string(buf, 300), "<a/>" + std::string(296, '\0'));
}

TEST_F(Frames, LengthWordInPiecesIsReassembled) {
  std::string f = frame("<TestCode>1</TestCode>");
  std::thread writer([&] {
    for (char c : f) {
      send_all(peer, std::string(1, c));
      usleep(2000);
    }
  });
  // Runs while the writer is still sending a byte about every 2 ms, so a short read inside the
  // length word or content must be continued.
  int r = recv_client_operation(buf);
  writer.join();
  EXPECT_EQ(r, 22);
  EXPECT_EQ(std::string(buf), "<TestCode>1</TestCode>");
}

TEST_F(Frames, ClosedPeerCountsEmptyReadsUpToTheLimit) {
  // The message shows the count before it is raised: the first call prints 3 and leaves 4, the
  // fifteenth prints 17, leaves 18 and returns -1.
  g_iTimeCount = 3;
  ClosePeer();
  testing::internal::CaptureStdout();
  int r = 0, calls = 0;
  while ((r = recv_client_operation(buf)) == -2) ++calls;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(calls, 14);  // 3 already counted; the 18th ends the session
  EXPECT_EQ(g_iTimeCount, 18);
  EXPECT_NE(out.find("tcp_readn time_out,goto loop! count =3...\n"), std::string::npos);
  EXPECT_NE(out.find("tcp_readn time_out,goto loop! count =17...\n"
                     "T1 exit cause' there is no operation over half an hour!\n"),
            std::string::npos);
}

TEST_F(Frames, PartOfALengthWordIsItsLowBytes) {
  // Two bytes arrive, then the tool goes away: the length is 0x0003 and the
  // content, which never comes, is empty.
  ASSERT_TRUE(send_all(peer, std::string("\x03\x00", 2)));
  ClosePeer();
  EXPECT_EQ(recv_client_operation(buf), 3);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(Frames, ContentCutShortIsHandedOnAsItArrived) {
  ASSERT_TRUE(send_all(peer, le32(10) + "abc"));
  ClosePeer();
  // The result is the length announced, not the number of bytes that came: 10 here, with only 3 in
  // buf.
  EXPECT_EQ(recv_client_operation(buf), 10);
  EXPECT_EQ(std::string(buf), "abc");
}

TEST_F(Frames, NoConnectionOrBuffer) {
  EXPECT_EQ(recv_client_operation(nullptr), -1);
  // Restored below so that the null-argument checks run on a live connection and can fail only
  // because of the argument.
  int saved = g_iSockClient;
  g_iSockClient = -1;
  EXPECT_EQ(recv_client_operation(buf), -1);
  CMarkupSTL doc;
  t1_build_heartbeat(&doc);
  EXPECT_EQ(tcp_send_xml_msg(&doc), -1);
  g_iSockClient = saved;
  EXPECT_EQ(tcp_send_xml_msg(nullptr), -1);
  EXPECT_EQ(tcp_readn(g_iSockClient, nullptr, 4), -1);
  EXPECT_EQ(tcp_writen(g_iSockClient, nullptr, 4), -1);
}

TEST_F(Frames, BudgetsEndStalledTransfers) {
  // A peer that stalls mid-frame: the read returns what came when the
  // budget is used up.
  ASSERT_TRUE(send_all(peer, "abc"));
  char in[10];
  long long t0 = t1wire::now_ms();
  EXPECT_EQ(tcp_readn_within(g_iSockClient, in, 10, 100), 3);
  // Shows that the read waited for the missing 7 bytes; 90 instead of 100 leaves slack for clock
  // rounding.
  EXPECT_GE(t1wire::now_ms() - t0, 90);

  // A peer that never reads: the write fails once the budget is used up.
  std::string big(1 << 22, 'w');
  // Nobody reads the 4 MiB, which is more than the socket buffers take. Unlike the read, which
  // returns its partial count, an unfinished write gives -1.
  EXPECT_EQ(tcp_writen_within(g_iSockClient, big.data(), (int)big.size(), 100), -1);
}

TEST_F(Frames, SendToAGoneToolReportsFailureAndLivesOn) {
  ClosePeer();
  CMarkupSTL doc;
  t1_build_heartbeat(&doc);
  EXPECT_EQ(tcp_send_xml_msg(&doc), -1);  // no SIGPIPE: the test is still here
}

TEST_F(Frames, OversizedDocumentIsRefused) {
  CMarkupSTL doc;
  doc.SetDoc("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n");
  doc.AddElem("TestItem");
  // The text alone has the full permitted length, so the tags and declaration push the document
  // over it.
  doc.AddChildElem("TestContext", std::string(T1_MAX_XML_LEN, 'x').c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(tcp_send_xml_msg(&doc), -1);
  // The text is not needed, but googletest allows only one stdout capture at a time, so this one
  // must be ended.
  testing::internal::GetCapturedStdout();
  std::string got;
  EXPECT_FALSE(t1wire::read_frame(peer, &got, 50));
}

TEST_F(Frames, HeartbeatFrameBytes) {
  CMarkupSTL doc;
  t1_build_heartbeat(&doc);
  testing::internal::CaptureStdout();
  ASSERT_EQ(tcp_send_xml_msg(&doc), 0);
  testing::internal::GetCapturedStdout();
  std::string f(174, '\0');
  ASSERT_TRUE(t1wire::read_exact(peer, &f[0], f.size(), 1000));
  // The length word counts the document without itself: 0xAA is 170, and 170 + 4 gives the 174
  // bytes read.
  EXPECT_EQ(f.substr(0, 4), std::string("\xAA\x00\x00\x00", 4));
  EXPECT_EQ(f.substr(4), t1wire::heartbeat_doc());
}

TEST_F(Frames, ConcurrentSendersNeverInterleaveFrames) {
  // Big enough that one frame needs several writes through the socket
  // buffer, so an unlocked sender would cut into it.
  int small = 4096;
  setsockopt(g_iSockClient, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  CMarkupSTL a, b;
  t1_build_heartbeat(&a);
  b.SetDoc("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n");
  b.AddElem("TestItem");
  b.AddChildElem("TestContext", std::string(1900, 'r').c_str());
  const std::string docA = a.GetDoc(), docB = b.GetDoc();
  const int kEach = 300;

  FILE* devnull = fopen("/dev/null", "w");
  ASSERT_NE(devnull, nullptr);
  // Flushed before the descriptor is switched, or text already buffered would end up in /dev/null.
  fflush(stdout);
  int savedOut = dup(1);
  dup2(fileno(devnull), 1);
  std::thread ta([&] {
    for (int i = 0; i < kEach; ++i) tcp_send_xml_msg(&a);
  });
  std::thread tb([&] {
    for (int i = 0; i < kEach; ++i) tcp_send_xml_msg(&b);
  });
  int seenA = 0, seenB = 0, bad = 0;
  // Reading has to go on while the senders run, because they would stall once the socket buffer is
  // full. A frame cut by another shows up as a text equal to neither document, or as a read that
  // fails.
  for (int i = 0; i < 2 * kEach; ++i) {
    std::string doc;
    if (!t1wire::read_frame(peer, &doc, 5000)) {
      ++bad;
      break;
    }
    if (doc == docA)
      ++seenA;
    else if (doc == docB)
      ++seenB;
    else
      ++bad;
  }
  ta.join();
  tb.join();
  // Sends what the senders left buffered to /dev/null before the real stdout returns; the checks
  // come after that so their messages are seen.
  fflush(stdout);
  dup2(savedOut, 1);
  close(savedOut);
  fclose(devnull);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(seenA, kEach);
  EXPECT_EQ(seenB, kEach);
}

}  // namespace
