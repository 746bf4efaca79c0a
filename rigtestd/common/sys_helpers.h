// Small system helpers shared inside rigtestd: the monotonic clock, the
// big-endian word of the command requests, socket time-outs, and a holder
// that closes a descriptor on every way out of a scope.
#ifndef RIGTESTD_SYS_HELPERS_H
#define RIGTESTD_SYS_HELPERS_H

#include <stdint.h>
#include <unistd.h>

// Milliseconds of a clock that never steps: bounds and deadlines are
// measured on it, whatever happens to the wall clock.
long long t1_monotonic_ms(void);

// v as four bytes, most significant first (network order).
void t1_put_be32(unsigned char* p, uint32_t v);

// SO_SNDTIMEO or SO_RCVTIMEO of fd, in milliseconds.
void t1_set_socket_timeout(int fd, int opt, int ms);

// Owns one descriptor (or none, -1) and closes it when the scope ends, so
// every way out of a test closes what it opened.
class FdHolder {
 public:
  explicit FdHolder(int fd = -1) : m_fd(fd) {}
  ~FdHolder() {
    if (m_fd >= 0) close(m_fd);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;

  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

#endif
