// Building one request to the main application's command server.
//
// A request is a 12-byte header of three big-endian words followed by the
// argument record in one of four packings. It is built in a fixed 512-byte
// buffer: the server never reads more than that, so nothing larger is sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every field is big-endian (network order) - unlike the T1 frame's length,
// and they stay apart.
struct TOOL_HEADER {
  uint32_t length;  // whole request, header included
  uint32_t code;    // function code
  uint32_t argc;    // argument count as the sender states it
};
static_assert(sizeof(TOOL_HEADER) == 12, "the request header is three words on the wire");

enum { REQUEST_MAX = 512, HEADER_LEN = 12 };

struct Request {
  unsigned char buf[REQUEST_MAX];
  size_t len;     // bytes built; below HEADER_LEN nothing is sent
  bool too_long;  // an argument did not fit: the request must not be sent
};

// The request's byte order: big-endian.
void put_be32(unsigned char* p, uint32_t v);

// Starts the request: header with the function code and argc, length 12.
void req_header(Request* r, uint32_t code, uint32_t argc);

// Length-prefixed packing of the concatenation of parts[0..n-1]. The prefix
// holds the byte count plus 4, or the byte count alone when bare.
void req_add_prefixed(Request* r, const char* const* parts, int n, bool bare);
void req_add_arg(Request* r, const char* s);  // one part, prefix counts itself

// A prefixed record of raw bytes (the setDebug record).
void req_add_record(Request* r, const void* data, size_t n);

// Terminated packing: the string and one zero byte, provided the request
// stays within limit bytes. Returns false (and adds nothing) otherwise.
bool req_add_terminated(Request* r, const char* s, size_t limit);
