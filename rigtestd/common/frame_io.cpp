// Framing of the T1 session: exact-length reads and writes with their shared
// time budget, one request in, one document out.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "markup.h"
#include "rigtestd.h"
#include "sys_helpers.h"

// Held for a whole frame so that a heartbeat never lands inside a result
// frame, nor a result inside a heartbeat.
static pthread_mutex_t s_sendLock = PTHREAD_MUTEX_INITIALIZER;

int tcp_readn_within(SOCKET sock, void* buf, int n, int budget_ms) {
  if (!buf || n < 0) return -1;
  char* p = (char*)buf;
  int got = 0;
  long long deadline = monotonic_ms() + budget_ms;
  while (got < n) {
    WaitResult w = wait_until(sock, POLLIN, deadline);
    if (w == WAIT_FAILED) return -1;
    if (w == WAIT_TIMED_OUT) break;
    ssize_t r = recv(sock, p + got, (size_t)(n - got), MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    if (r == 0) break;  // peer closed
    got += (int)r;
  }
  return got;
}

int tcp_writen_within(SOCKET sock, const void* buf, int n, int budget_ms) {
  if (!buf || n < 0) return -1;
  const char* p = (const char*)buf;
  int sent = 0;
  long long deadline = monotonic_ms() + budget_ms;
  while (sent < n) {
    if (wait_until(sock, POLLOUT, deadline) != WAIT_READY) return -1;
    // MSG_NOSIGNAL: a tool that has gone away must give an error here, not
    // a SIGPIPE that ends the server. MSG_DONTWAIT: a send larger than the
    // free buffer space must come back to the wait, or it would block past
    // the budget.
    ssize_t r = send(sock, p + sent, (size_t)(n - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    sent += (int)r;
  }
  return n;
}

int tcp_readn(SOCKET sock, void* buf, int n) { return tcp_readn_within(sock, buf, n, T1_IO_BUDGET_MS); }

int tcp_writen(SOCKET sock, const void* buf, int n) {
  return tcp_writen_within(sock, buf, n, T1_IO_BUDGET_MS);
}

void reset_g_iTimeCount(void) { g_iTimeCount = 0; }

int recv_client_operation(char* pcRecvBuf) {
  if (!pcRecvBuf || g_iSockClient == -1) return -1;

  // The length word is little-endian whatever the host. Bytes that do not
  // arrive within the budget stay zero: a word that came in part is taken
  // as its low bytes.
  unsigned char acLen[4] = {0, 0, 0, 0};
  int r = tcp_readn(g_iSockClient, acLen, 4);
  int32_t iMsgLen = (int32_t)((uint32_t)acLen[0] | (uint32_t)acLen[1] << 8 | (uint32_t)acLen[2] << 16 |
                              (uint32_t)acLen[3] << 24);
  if (r < 0 || iMsgLen < 0 || iMsgLen > T1_MAX_REQ_LEN) {
    printf("tcp_readn error,errno=%d\n", errno);
    return -1;
  }
  if (r == 0) {
    printf("tcp_readn time_out,goto loop! count =%d...\n", g_iTimeCount);
    g_iTimeCount++;
    if (g_iTimeCount >= T1_MAX_TIME_COUNT) {
      printf("T1 exit cause' there is no operation over half an hour!\n");
      return -1;
    }
    return -2;
  }

  // Cleared each time, so the dispatcher sees this request's bytes only,
  // never the tail of an earlier, longer one.
  memset(pcRecvBuf, 0, T1_MAX_REQ_LEN + 1);
  r = tcp_readn(g_iSockClient, pcRecvBuf, iMsgLen);
  if (r < 0) return -1;
  pcRecvBuf[r] = '\0';
  printf("RECV COMMANDS:\n%s\n", pcRecvBuf);
  return iMsgLen;
}

int tcp_send_xml_msg(CMarkupSTL* pDoc) {
  if (!pDoc || g_iSockClient == -1) return -1;

  std::string strDoc = pDoc->GetDoc();
  if (strDoc.size() > T1_MAX_XML_LEN) {
    printf("<T1> ERR:document of %zu bytes exceeds the frame, not sent\n", strDoc.size());
    return -1;
  }

  T1_MSG_STRU stMsg;
  unsigned char* pcFrame = (unsigned char*)&stMsg;
  uint32_t uLen = (uint32_t)strDoc.size();
  pcFrame[0] = (unsigned char)(uLen & 0xff);
  pcFrame[1] = (unsigned char)(uLen >> 8 & 0xff);
  pcFrame[2] = (unsigned char)(uLen >> 16 & 0xff);
  pcFrame[3] = (unsigned char)(uLen >> 24 & 0xff);
  memcpy(stMsg.acXmlContent, strDoc.data(), strDoc.size());

  pthread_mutex_lock(&s_sendLock);
  int r = tcp_writen(g_iSockClient, &stMsg, (int)uLen + 4);
  pthread_mutex_unlock(&s_sendLock);
  if (r < 0) return -1;

  printf("%s\n", strDoc.c_str());
  return 0;
}

void t1_build_heartbeat(CMarkupSTL* pDoc) {
  pDoc->SetDoc("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n");
  pDoc->AddElem("TestItem");
  pDoc->AddChildElem("TestCode", T1_TESTCODE_HEARTBEAT);
  pDoc->AddChildElem("ResultNum", 1);
  pDoc->AddChildElem("TestContext", "\n请选择测试项(默认值=0): \n");
}
