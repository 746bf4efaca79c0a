// Requests to the main application's command server: the lens-curve steps
// and the aging mode and time. One connection per request.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "rigtestd.h"
#include "t1_catalogue.h"
#include "sys_helpers.h"

// Connect and write get a few seconds (a live server takes them at once);
// the reply's bound is the code's own, in its row. Once reply bytes flow, a
// second of silence ends the reply as well as the server's close does, so a
// server that forgets to close costs little.
const ORVISTO_WAIT_BOUNDS g_stOrvistoWaits = {3000, 3000, 1000};

namespace {

// Reads the reply until the server closes, the buffer is full, or the
// bounds expire. Returns the bytes read; 0 with errno set when none came.
int read_reply(int fd, char* buf, int cap, int reply_ms, const ORVISTO_WAIT_BOUNDS* w) {
  int got = 0;
  long long deadline = t1_monotonic_ms() + reply_ms;
  while (got < cap) {
    long long left = deadline - t1_monotonic_ms();
    if (got > 0 && left > w->iQuietMs) left = w->iQuietMs;
    if (left <= 0) {
      if (got == 0) errno = ETIMEDOUT;
      break;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, (int)left);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) {
      if (got == 0) errno = ETIMEDOUT;
      break;
    }
    ssize_t n = recv(fd, buf + got, (size_t)(cap - got), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    got += (int)n;
  }
  return got;
}

// The number after the first "is" of the reply, one separator skipped.
int parse_aging_value(const char* pcReply, bool* pbFound) {
  const char* p = strstr(pcReply, "is");
  *pbFound = p != nullptr;
  if (!p) return 0;
  // "is" at the very end leaves nothing to read; never step past the text.
  if (p[2] == '\0') return 0;
  return t1_atoi(p + 3);
}

}  // namespace

// The request for the operation iCode into buf; its length, or -1 when
// the argument would not fit.
static int build_request(int iCode, const char* argv, unsigned char* buf) {
  if (!buf) return -1;
  if (!argv) argv = "";
  size_t argLen = strlen(argv);
  if (argLen + 16 > ORVISTO_REQ_BUF_LEN) return -1;
  memset(buf, 0, ORVISTO_REQ_BUF_LEN);
  uint32_t uTotal = (uint32_t)argLen + 16;
  // Like every client of the server: the argument count includes the
  // command itself.
  TOOL_HEADER stHeader;
  stHeader.length = htonl(uTotal);
  stHeader.code = htonl((uint32_t)iCode);
  stHeader.argc = htonl(2);
  memcpy(buf, &stHeader, sizeof stHeader);
  t1_put_be32(buf + sizeof stHeader, (uint32_t)argLen + 4);
  memcpy(buf + sizeof stHeader + 4, argv, argLen);
  return (int)uTotal;
}

int t1_build_orvisto_request(int t1_cmd, const char* argv, unsigned char* buf) {
  const T1_ORVISTO_ASK* pstAsk = t1_find_orvisto_ask(t1_cmd);
  return pstAsk ? build_request(pstAsk->iFuncCode, argv, buf) : -1;
}

// The outcome of one request as the result to report: the reply's verdict
// or value, or the failure value of the code. The connection is this
// request's alone and is closed on every way out, so a reply that comes
// after its bound is never read as the answer to the next request.
static int orvisto_outcome(const T1_ORVISTO_ASK* pstAsk, const char* argv, const char* pcPath,
                           const ORVISTO_WAIT_BOUNDS* pstWaits) {
  if (!pstAsk) return 0;
  const bool bVerdict = pstAsk->eReply == T1_REPLY_VERDICT;
  const int iFailResult = bVerdict ? 0 : -1;
  unsigned char acReq[ORVISTO_REQ_BUF_LEN];
  int iReqLen = build_request(pstAsk->iFuncCode, argv, acReq);
  if (iReqLen < 0) {
    printf("<T1> ERR:argument of %zu bytes does not fit the request\n", strlen(argv));
    return iFailResult;
  }

  FdHolder sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.ok()) {
    printf("crv socket failed, errno:[%d]\n", errno);
    return iFailResult;
  }
  // Connecting blocks only while the server's queue is full; the send
  // time-out bounds that wait and the write alike.
  t1_set_socket_timeout(sock.get(), SO_SNDTIMEO, pstWaits->iConnectMs);

  struct sockaddr_un stAddr;
  memset(&stAddr, 0, sizeof stAddr);
  stAddr.sun_family = AF_UNIX;
  size_t pathLen = strnlen(pcPath, sizeof stAddr.sun_path - 1);
  memcpy(stAddr.sun_path, pcPath, pathLen);
  // The family and the path bytes, without the terminator.
  socklen_t addrLen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + pathLen);
  if (connect(sock.get(), (struct sockaddr*)&stAddr, addrLen) != 0) {
    printf("crv connect failre errno=%d\n", errno);
    return iFailResult;
  }

  t1_set_socket_timeout(sock.get(), SO_SNDTIMEO, pstWaits->iWriteMs);
  ssize_t w = send(sock.get(), acReq, (size_t)iReqLen, MSG_NOSIGNAL);
  if (w != iReqLen) {
    // Nothing will answer a request that did not go out whole; waiting
    // for it would only stall the session.
    printf("crv send fail. errno=%d\n", errno);
    return iFailResult;
  }

  static char acReply[ORVISTO_REPLY_MAX + 1];
  memset(acReply, 0, sizeof acReply);
  int got = read_reply(sock.get(), acReply, ORVISTO_REPLY_MAX, pstAsk->iReplyMs, pstWaits);
  if (got <= 0) {
    if (bVerdict)
      printf("crv recv fail. errno=%d\n", errno);
    else
      printf("failed to recv aging info. errno=%d\n", errno);
    return iFailResult;
  }

  printf("\033[1;31;40m recv result from orvisto: %s \033[0m \n", acReply);
  if (bVerdict) {
    if (acReply[0] == '1') return 1;
    if (acReply[0] != '0') printf("\033[1;31;40m recv error result from orvisto: %s \033[0m \n", acReply);
    return 0;
  }
  bool bFound;
  int iValue = parse_aging_value(acReply, &bFound);
  if (!bFound) {
    printf("failed to get aging info.\n");
    return -1;
  }
  printf("get param: %d..\n", iValue);
  return iValue;
}

void t1_ask_orvisto(int t1_cmd, const T1_ORVISTO_ASK* pstAsk, const char* argv, const char* pcPath,
                    const ORVISTO_WAIT_BOUNDS* pstWaits) {
  if (!argv) argv = "";
  printf("\033[1;31;40m t1_cmd:0x%x child_cmd:%s \033[0m \n", t1_cmd, argv);
  generate_and_send_xml_result(t1_cmd, orvisto_outcome(pstAsk, argv, pcPath, pstWaits));
}

void snd_cmd_to_orvisto_and_recv_result(int t1_cmd, const char* argv) {
  t1_ask_orvisto(t1_cmd, t1_find_orvisto_ask(t1_cmd), argv, ORVISTO_CMD_SOCKET, &g_stOrvistoWaits);
}
