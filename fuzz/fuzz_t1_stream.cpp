// A whole byte stream from the tool through the framing and the session
// loop, the tool closing the connection at its end. Checked against an
// independent reading of the frames: every request that the framing admits
// is dispatched once and answered by exactly one well-formed frame, in
// order; a bad length word ends the session; a stream that just stops ends
// it after the idle limit of empty reads.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rigtestd.h"
#include "t1_doubles.h"
#include "t1_harness.h"

namespace {

struct Expected {
  int requests = 0;
  bool bad_length = false;
};

// The frames as the tool meant them: a little-endian length word (a word cut
// short by the end of the stream keeps its low bytes), then up to that many
// content bytes.
Expected read_frames(const uint8_t* p, size_t n) {
  Expected e;
  size_t at = 0;
  while (at < n) {
    uint32_t w = 0;
    for (int i = 0; i < 4 && at < n; ++i) w |= (uint32_t)p[at++] << (8 * i);
    int32_t len = (int32_t)w;
    if (len < 0 || len > T1_MAX_REQ_LEN) {
      e.bad_length = true;
      return e;
    }
    size_t take = (size_t)len < n - at ? (size_t)len : n - at;
    at += take;
    e.requests++;
  }
  return e;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  t1_fuzz_quiet_stdout();
  if (size > 65536) return 0;
  int tool = t1_fuzz_connect();
  if (!write_all(tool, data, size)) abort();
  shutdown(tool, SHUT_WR);

  Expected want = read_frames(data, size);
  static char acRecvBuf[T1_MAX_REQ_LEN + 1];
  memset(acRecvBuf, 0, sizeof acRecvBuf);
  int handled = 0, empty_reads = 0;
  bool quit = false;
  for (;;) {
    int n = recv_client_operation(acRecvBuf);
    if (n == -1) break;
    if (n == -2) {
      empty_reads++;
      continue;
    }
    if (n < 0 || n > T1_MAX_REQ_LEN) abort();
    handled++;
    t1_calls_clear();
    int r = process_client_operation(acRecvBuf, n);
    std::vector<std::string> docs = t1_fuzz_drain(tool);
    if (r == T1_OPERATION_QUIT) {
      if (!docs.empty()) abort();
      quit = true;
      break;
    }
    if (r != 0 || docs.size() != 1 || t1_calls().size() > 1) abort();
    if (!t1_calls().empty() && t1_calls()[0].code != T1_CALL_NO_CODE &&
        t1_calls()[0].code != t1_fuzz_doc_code(docs[0]))
      abort();
  }

  if (quit) {
    if (handled > want.requests) abort();
  } else {
    if (handled != want.requests) abort();
    // All the bytes were there from the start, so only a bad length word
    // can end the session before the idle limit.
    if (want.bad_length == (g_iTimeCount == T1_MAX_TIME_COUNT)) abort();
    if (!want.bad_length && empty_reads != T1_MAX_TIME_COUNT - 1) abort();
  }
  t1_fuzz_disconnect();
  return 0;
}
