// The tool's side of the T1 wire for tests and benchmarks: connecting to
// rigtestd, framing requests, and reading frames and results back. Written
// from the protocol, never from the server's code; it knows nothing of GBK
// (the tests' expected documents come from iconv, in testkit).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace t1client {

enum { T1_PORT = 36001, HEARTBEAT_CODE = 255, QUIT_CODE = 0xf300 };
// No document of the server is longer; a longer length word is a broken peer.
enum { MAX_DOC = 2048 };

long long now_ms();

// A TCP connection to 127.0.0.1:port, retried until the server listens or
// timeout_ms have passed; -1 then.
int connect_loopback(int port = T1_PORT, int timeout_ms = 5000);

// The request document for a code, with its Parameters text when given.
std::string request(int code, const char* parameters = nullptr);
// A document behind its length word (four bytes, little-endian).
std::string frame(const std::string& doc);
bool is_heartbeat(const std::string& doc);

// Writes all of bytes; false when the connection failed.
bool send_all(int fd, const std::string& bytes);
// Reads exactly n bytes within timeout_ms (no bound when negative); false on
// time-out or close.
bool read_exact(int fd, void* buf, size_t n, int timeout_ms);
// One frame's document; false when no whole frame arrived in time.
bool read_frame(int fd, std::string* doc, int timeout_ms = 5000);
// The next frame that is not a heartbeat.
bool read_result(int fd, std::string* doc, int timeout_ms = 5000);

// Frames out of a byte stream as it arrives, for a reader that waits on
// several descriptors at once.
class FrameSplitter {
 public:
  void feed(const char* data, size_t n) { buf_.append(data, n); }
  // The next whole frame's document; false when none is whole yet, or the
  // stream is broken (bad() then).
  bool next(std::string* doc);
  bool bad() const { return bad_; }

 private:
  std::string buf_;
  bool bad_ = false;
};

}  // namespace t1client
