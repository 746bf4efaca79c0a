// Small system helpers shared inside rigtestd: the deadline wait and its
// clock (the firmware programs' one, deadline.h), and a holder that closes a
// descriptor on every way out of a scope.
#ifndef RIGTESTD_SYS_HELPERS_H
#define RIGTESTD_SYS_HELPERS_H

#include <unistd.h>

#include "deadline.h"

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
