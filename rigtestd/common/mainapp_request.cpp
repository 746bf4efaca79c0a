// Requests to the main application's command server: the lens-curve steps
// and the aging mode and time. One connection per request.
#include <errno.h>
#include <stdio.h>
#include <string.h>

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
// bounds expire. Returns the bytes read and how the reading ended: a reply
// cut off by the quiet gap or the buffer's end is a reply all the same.
CmdResult read_reply(int fd, char* buf, int cap, int reply_ms, const ORVISTO_WAIT_BOUNDS* w) {
  size_t got = 0;
  long long deadline = monotonic_ms() + reply_ms;
  CmdResult r = {CMD_OK, 0, 0};
  while (got < (size_t)cap) {
    long long until = deadline;
    if (got > 0 && until > monotonic_ms() + w->iQuietMs) until = monotonic_ms() + w->iQuietMs;
    r = cmd_read(fd, buf + got, (size_t)cap - got, until);
    if (r.status != CMD_OK) break;
    got += r.n;
  }
  r.n = got;
  return r;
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
// the argument would not fit. Like every client of the server, the argument
// count includes the command itself.
static int build_request(int iCode, const char* argv, unsigned char* buf) {
  if (!buf) return -1;
  Request stReq;
  req_header(&stReq, (uint32_t)iCode, 2);
  req_add_arg(&stReq, argv ? argv : "");
  if (stReq.too_long) return -1;
  memcpy(buf, stReq.buf, sizeof stReq.buf);
  return (int)stReq.len;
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

  int fd = -1;
  CmdResult r = cmd_socket(&fd);
  FdHolder sock(fd);
  if (r.status != CMD_OK) {
    printf("crv socket failed, errno:[%d]\n", r.error);
    return iFailResult;
  }
  r = cmd_connect(sock.get(), pcPath, pstWaits->iConnectMs);
  if (r.status != CMD_OK) {
    printf("crv connect failre errno=%d\n", r.error);
    return iFailResult;
  }
  r = cmd_write(sock.get(), acReq, (size_t)iReqLen, pstWaits->iWriteMs);
  if (r.status != CMD_OK) {
    // Nothing will answer a request that did not go out whole; waiting
    // for it would only stall the session.
    printf("crv send fail. errno=%d\n", r.error);
    return iFailResult;
  }

  static char acReply[ORVISTO_REPLY_MAX + 1];
  memset(acReply, 0, sizeof acReply);
  r = read_reply(sock.get(), acReply, ORVISTO_REPLY_MAX, pstAsk->iReplyMs, pstWaits);
  if (r.n == 0) {
    // The error of the failed read, or the time-out's own.
    int iError = r.status == CMD_READ_FAILED ? r.error : r.status == CMD_TIMED_OUT ? ETIMEDOUT : 0;
    if (bVerdict)
      printf("crv recv fail. errno=%d\n", iError);
    else
      printf("failed to recv aging info. errno=%d\n", iError);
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
