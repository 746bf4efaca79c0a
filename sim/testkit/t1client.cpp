/*
 * Speaks the tool's side of a length-prefixed stream. A document is built as text, framed and sent
 * whole; replies come back either through blocking reads on a descriptor or through a splitter fed
 * by the caller. Both ways decode the length word alike and refuse one above MAX_DOC.
 */
#include "t1client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace t1client {

namespace {

// Lowest byte first: 2c 01 00 00 gives 300. The cast keeps a top byte of 0x80 or more from
// shifting into the sign of an int.
uint32_t length_word(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

}  // namespace

// Monotonic, so setting the wall clock cannot move a deadline.
long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int connect_loopback(int port, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
    // another try.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, (struct sockaddr*)&a, sizeof a) == 0) return s;
    if (s >= 0) close(s);
    if (now_ms() >= deadline) return -1;
    usleep(10000);
  }
}

std::string request(int code, const char* parameters) {
  std::string doc = "<TestItem><TestCode>" + std::to_string(code) + "</TestCode>";
  if (parameters) doc += std::string("<Parameters>") + parameters + "</Parameters>";
  return doc + "</TestItem>";
}

std::string frame(const std::string& doc) {
  uint32_t n = (uint32_t)doc.size();
  std::string f = {(char)(n & 0xff), (char)(n >> 8 & 0xff), (char)(n >> 16 & 0xff), (char)(n >> 24 & 0xff)};
  return f + doc;
}

bool is_heartbeat(const std::string& doc) {
  return doc.find("<TestCode>" + std::to_string(HEARTBEAT_CODE) + "</TestCode>") != std::string::npos;
}

bool send_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // With MSG_NOSIGNAL a closed peer shows up as an error here instead of a SIGPIPE that would
    // kill the process.
    ssize_t k = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    off += (size_t)k;
  }
  return true;
}

bool read_exact(int fd, void* buf, size_t n, int timeout_ms) {
  char* p = (char*)buf;
  long long deadline = now_ms() + timeout_ms;
  while (n) {
    // The time left is worked out again on each pass, so data trickling in cannot extend the
    // deadline.
    if (timeout_ms >= 0) {
      long long left = deadline - now_ms();
      if (left <= 0) return false;
      struct pollfd pfd = {fd, POLLIN, 0};
      int r = poll(&pfd, 1, (int)left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    ssize_t k = recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

bool read_frame(int fd, std::string* doc, int timeout_ms) {
  unsigned char len[4];
  if (!read_exact(fd, len, 4, timeout_ms)) return false;
  uint32_t n = length_word(len);
  // Checked before the buffer is sized from it; 2048 itself still passes.
  if (n > MAX_DOC) return false;
  doc->assign(n, '\0');
  return n == 0 || read_exact(fd, &(*doc)[0], n, timeout_ms);
}

bool read_result(int fd, std::string* doc, int timeout_ms) {
  for (;;) {
    if (!read_frame(fd, doc, timeout_ms)) return false;
    if (!is_heartbeat(*doc)) return true;
  }
}

bool FrameSplitter::next(std::string* doc) {
  if (bad_ || buf_.size() < 4) return false;
  uint32_t n = length_word((const unsigned char*)buf_.data());
  if (n > MAX_DOC) {
    // Stays set, because without a believable length the next frame's start cannot be found.
    bad_ = true;
    return false;
  }
  // A partial frame stays buffered: a length of 5 needs 9 bytes.
  if (buf_.size() < 4 + (size_t)n) return false;
  doc->assign(buf_, 4, n);
  // Bytes of following frames remain, so call again until it returns false.
  buf_.erase(0, 4 + (size_t)n);
  return true;
}

}  // namespace t1client
