// One connection, one write, then the reply printed chunk by chunk until the
// main application closes the connection or the reply's time is up.
#include "sender.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cmd_socket.h"
#include "deadline.h"

const SendBounds g_send_bounds = {3000, 60000};
const char kServerPath[] = CMD_SERVER_PATH;

namespace {

enum { CHUNK = 4096 };

}  // namespace

void send_request(const Request* req, const char* path, const SendBounds& bounds) {
  int fd = -1;
  CmdResult r = cmd_socket(&fd);
  if (r.status != CMD_OK) {
    printf("socket failed, errno:[%d]\n", r.error);
    return;
  }
  if (req->len < HEADER_LEN) {
    close(fd);
    return;
  }
  r = cmd_connect(fd, path, bounds.connect_write_ms);
  if (r.status != CMD_OK) {
    printf("connect failre errno=%d\n", r.error);
    close(fd);
    return;
  }
  // What the write achieved shows in the reply, or in its absence.
  (void)cmd_write(fd, req->buf, req->len, bounds.connect_write_ms);

  // One bound for the whole reply, not for each receive: a server that
  // trickles a byte now and then would otherwise hold the tool for ever.
  long long deadline = monotonic_ms() + bounds.reply_ms;
  static char buf[CHUNK + 1];  // always terminated: the reply is printed as text
  bool got_any = false;
  while ((r = cmd_read(fd, buf, CHUNK, deadline)).status == CMD_OK) {
    got_any = true;
    printf("%s", buf);
    fflush(stdout);
    memset(buf, 0, r.n);
  }
  if (r.status == CMD_TIMED_OUT) {
    if (got_any)
      printf("\nreply from the main application cut off after %d seconds", bounds.reply_ms / 1000);
    else
      printf("\nno reply from the main application for %d seconds", bounds.reply_ms / 1000);
  }
  putchar('\n');
  close(fd);
}
