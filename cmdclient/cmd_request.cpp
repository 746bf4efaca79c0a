#include "cmd_request.h"

#include <string.h>

void put_be32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

namespace {

// The length field always tells the truth about what has been built so far.
void sync_length(Request* r) { put_be32(r->buf, (uint32_t)r->len); }

bool room_for(Request* r, size_t n) {
  if (n > REQUEST_MAX - r->len) {
    r->too_long = true;
    return false;
  }
  return true;
}

}  // namespace

void req_header(Request* r, uint32_t code, uint32_t argc) {
  memset(r->buf, 0, sizeof r->buf);
  r->len = HEADER_LEN;
  r->too_long = false;
  put_be32(r->buf + 4, code);
  put_be32(r->buf + 8, argc);
  sync_length(r);
}

void req_add_prefixed(Request* r, const char* const* parts, int n, bool bare) {
  if (r->too_long) return;
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    total += strlen(parts[i]);
    if (total > REQUEST_MAX) break;  // already hopeless; also keeps the sum small
  }
  if (!room_for(r, 4 + total)) return;
  put_be32(r->buf + r->len, (uint32_t)(bare ? total : total + 4));
  r->len += 4;
  for (int i = 0; i < n; ++i) {
    size_t k = strlen(parts[i]);
    memcpy(r->buf + r->len, parts[i], k);
    r->len += k;
  }
  sync_length(r);
}

void req_add_arg(Request* r, const char* s) { req_add_prefixed(r, &s, 1, false); }

void req_add_record(Request* r, const void* data, size_t n) {
  if (r->too_long || !room_for(r, 4 + n)) return;
  put_be32(r->buf + r->len, (uint32_t)(n + 4));
  memcpy(r->buf + r->len + 4, data, n);
  r->len += 4 + n;
  sync_length(r);
}

bool req_add_terminated(Request* r, const char* s, size_t limit) {
  size_t k = strlen(s);
  if (limit > REQUEST_MAX) limit = REQUEST_MAX;
  if (r->len > limit || k + 1 > limit - r->len) return false;
  memcpy(r->buf + r->len, s, k + 1);
  r->len += k + 1;
  sync_length(r);
  return true;
}
