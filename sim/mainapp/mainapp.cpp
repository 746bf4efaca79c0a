// cmd_server: a stand-in for the main application's command server, for tests
// and the demo. It listens on a Unix-domain stream socket, reads one request
// per connection, logs it, and answers from a reply table with the fault a
// test chose for the function code.
//
// Usage:
//   cmd_server [--socket PATH] [--log FILE] [--reply CODE=TEXT]...
//              [--default-reply TEXT] [--delay CODE=MS]... [--never CODE]...
//              [--close CODE]... [--close-mid CODE]... [--garbage CODE]...
//              [--packing CODE=prefixed|bare|terminated|record]...
//
// CODE is a decimal function code, or "*" for every code. TEXT takes the C
// escapes \n \r \t \\ \0 and \xHH. Default replies: "1" for 205 (lens curve
// passed), "aging mode is 0" for 44, "aging time is 0" for 46, and the
// --default-reply text ("ok" unless given) for any other code.
//
// Faults, per code: --delay waits MS milliseconds before answering;
// --never reads the request and then never answers (the connection stays
// open until the client gives up); --close closes without a byte of reply;
// --close-mid writes the first half of the reply and closes; --garbage
// answers with binary bytes instead of the reply text.
//
// Log: one line per request, flushed as soon as the request has been read
// and before any reply goes out, so a client that has its reply can read
// the line. Fields, space separated, in this order:
//
//   seq=N code=C argc=A len=L packing=P args=[...] [record=HEX] [error="..."] raw=HEX
//
//   seq      1, 2, ... in the order the requests were read
//   code     function code (header field 2), decimal
//   argc     argument count as the client stated it (header field 3)
//   len      length the header declares (field 1); the bytes actually
//            read are in raw
//   packing  how the arguments were decoded: none (header only), prefixed
//            (prefix = length + 4), bare (prefix = length), terminated
//            (zero-terminated strings), record (prefix 36 + 32-byte record)
//   args     the decoded argument strings as JSON strings; bytes outside
//            printable ASCII appear as \u00HH
//   record   the 32-byte record of the record packing, in hex
//   error    what did not decode (short request, bad prefix, ...)
//   raw      every byte read, in lowercase hex without separators
//
// Packing by code: 207 bare; 208, 209, 1001, 1010 terminated; 38 record;
// any other code prefixed; a request of 12 bytes is header only.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

enum Packing { PK_AUTO, PK_NONE, PK_PREFIXED, PK_BARE, PK_TERMINATED, PK_RECORD };
enum Fault { F_NONE, F_NEVER, F_CLOSE, F_CLOSE_MID, F_GARBAGE };

const long kAnyCode = -1;
const size_t kMaxRequest = 64 * 1024;  // far above any client's 512 bytes
const int kRequestReadMs = 5000;       // a client that stalls mid-request

struct Config {
  std::string socketPath = "/var/cmd_server";
  std::string logPath;
  std::string defaultReply = "ok";
  std::map<long, std::string> replies;
  std::map<long, int> delays;
  std::map<long, Fault> faults;
  std::map<long, Packing> packings;
};

Config g_cfg;
FILE* g_log = stdout;
pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;
unsigned long g_seq = 0;
std::string g_boundPath;

[[noreturn]] void usage(const char* why) {
  fprintf(stderr, "cmd_server: %s\n", why);
  fprintf(stderr,
          "usage: cmd_server [--socket PATH] [--log FILE] [--reply CODE=TEXT] [--default-reply TEXT]\n"
          "                  [--delay CODE=MS] [--never CODE] [--close CODE] [--close-mid CODE]\n"
          "                  [--garbage CODE] [--packing CODE=prefixed|bare|terminated|record]\n");
  exit(2);
}

long parse_code(const std::string& s) {
  if (s == "*") return kAnyCode;
  char* end = nullptr;
  errno = 0;
  // long long: the codes span 32 unsigned bits also where long is 32 bits.
  long long v = strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end || errno || v < 0 || v > 0xffffffffLL) usage(("bad code: " + s).c_str());
  return (long)v;
}

void split_pair(const std::string& arg, long* code, std::string* value) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) usage(("expected CODE=VALUE: " + arg).c_str());
  *code = parse_code(arg.substr(0, eq));
  *value = arg.substr(eq + 1);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        if (i + 2 < s.size() && isxdigit((unsigned char)s[i + 1]) && isxdigit((unsigned char)s[i + 2])) {
          out += (char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default:
        out += '\\';
        out += c;
    }
  }
  return out;
}

template <class T>
bool lookup(const std::map<long, T>& m, long code, T* out) {
  auto it = m.find(code);
  if (it == m.end()) it = m.find(kAnyCode);
  if (it == m.end()) return false;
  *out = it->second;
  return true;
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

std::string hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string json_string(const std::string& v) {
  std::string s = "\"";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += (char)c;
    } else if (c >= 0x20 && c < 0x7f) {
      s += (char)c;
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    }
  }
  return s + "\"";
}

Packing packing_for(long code, size_t len) {
  Packing p;
  if (lookup(g_cfg.packings, code, &p)) return p;
  if (len == 12) return PK_NONE;
  switch (code) {
    case 207:
      return PK_BARE;
    case 208:
    case 209:
    case 1001:
    case 1010:
      return PK_TERMINATED;
    case 38:
      return PK_RECORD;
    default:
      return PK_PREFIXED;
  }
}

const char* packing_name(Packing p) {
  switch (p) {
    case PK_NONE:
      return "none";
    case PK_PREFIXED:
      return "prefixed";
    case PK_BARE:
      return "bare";
    case PK_TERMINATED:
      return "terminated";
    case PK_RECORD:
      return "record";
    default:
      return "auto";
  }
}

// Decodes the argument record (the bytes after the header).
void decode_args(Packing pk, const unsigned char* p, size_t n, std::vector<std::string>* args,
                 std::string* record, std::string* error) {
  size_t i = 0;
  switch (pk) {
    case PK_NONE:
    case PK_AUTO:
      if (n) *error = "bytes after a header-only request";
      return;
    case PK_PREFIXED:
    case PK_BARE:
      while (i < n) {
        if (n - i < 4) {
          *error = "truncated prefix";
          return;
        }
        uint32_t pre = be32(p + i);
        uint32_t strLen = pk == PK_PREFIXED ? pre - 4 : pre;
        if (pk == PK_PREFIXED && pre < 4) {
          *error = "prefix below 4";
          return;
        }
        i += 4;
        if (strLen > n - i) {
          *error = "prefix exceeds request";
          args->push_back(std::string((const char*)p + i, n - i));
          return;
        }
        args->push_back(std::string((const char*)p + i, strLen));
        i += strLen;
      }
      return;
    case PK_TERMINATED:
      while (i < n) {
        const void* z = memchr(p + i, 0, n - i);
        if (!z) {
          *error = "unterminated string";
          args->push_back(std::string((const char*)p + i, n - i));
          return;
        }
        size_t l = (const unsigned char*)z - (p + i);
        args->push_back(std::string((const char*)p + i, l));
        i += l + 1;
      }
      return;
    case PK_RECORD:
      if (n != 36 || be32(p) != 36) {
        *error = "record packing needs prefix 36 and 32 bytes";
        return;
      }
      *record = hex(p + 4, 32);
      return;
  }
}

void log_line(const std::string& line) {
  pthread_mutex_lock(&g_logLock);
  fprintf(g_log, "seq=%lu %s\n", ++g_seq, line.c_str());
  fflush(g_log);
  pthread_mutex_unlock(&g_logLock);
}

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads up to n bytes, stopping at EOF or when the deadline passes.
size_t read_some(int fd, unsigned char* buf, size_t n, long long deadline) {
  size_t got = 0;
  while (got < n) {
    long long left = deadline - now_ms();
    if (left <= 0) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, (int)left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t k = read(fd, buf + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += (size_t)k;
  }
  return got;
}

void write_all(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    p += k;
    n -= (size_t)k;
  }
}

std::string reply_for(long code) {
  std::string r;
  if (lookup(g_cfg.replies, code, &r)) return r;
  switch (code) {
    case 205:
      return "1";
    case 44:
      return "aging mode is 0";
    case 46:
      return "aging time is 0";
    default:
      return g_cfg.defaultReply;
  }
}

void serve(int fd) {
  long long deadline = now_ms() + kRequestReadMs;
  std::vector<unsigned char> req(12);
  size_t got = read_some(fd, req.data(), 12, deadline);
  std::string line;
  long code = -1;
  if (got < 12) {
    line = "code=- argc=- len=- packing=- args=[] error=\"short header\" raw=" + hex(req.data(), got);
    log_line(line);
    close(fd);
    return;
  }
  uint32_t len = be32(req.data());
  code = (long)be32(req.data() + 4);
  uint32_t argc = be32(req.data() + 8);
  std::string error;
  if (len < 12 || len > kMaxRequest) {
    error = "declared length out of range";
  } else {
    req.resize(len);
    size_t more = read_some(fd, req.data() + 12, len - 12, deadline);
    got += more;
    req.resize(got);
    if (got < len) error = "request shorter than declared";
  }

  Packing pk = packing_for(code, got);
  std::vector<std::string> args;
  std::string record;
  std::string decodeError;
  if (got > 12) decode_args(pk, req.data() + 12, got - 12, &args, &record, &decodeError);
  if (error.empty()) error = decodeError;

  char head[128];
  snprintf(head, sizeof head, "code=%ld argc=%u len=%u packing=%s", code, argc, len, packing_name(pk));
  line = head;
  line += " args=[";
  for (size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + json_string(args[i]);
  line += "]";
  if (!record.empty()) line += " record=" + record;
  if (!error.empty()) line += " error=" + json_string(error);
  line += " raw=" + hex(req.data(), got);
  log_line(line);

  int delay = 0;
  if (lookup(g_cfg.delays, code, &delay) && delay > 0) {
    struct timespec ts = {delay / 1000, (long)(delay % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
  }

  Fault fault = F_NONE;
  lookup(g_cfg.faults, code, &fault);
  std::string reply = reply_for(code);
  switch (fault) {
    case F_NEVER: {
      // Hold the connection until the client gives up on it.
      char sink[256];
      for (;;) {
        ssize_t k = read(fd, sink, sizeof sink);
        if (k == 0 || (k < 0 && errno != EINTR)) break;
      }
      break;
    }
    case F_CLOSE:
      break;
    case F_CLOSE_MID:
      write_all(fd, reply.data(), reply.size() / 2);
      break;
    case F_GARBAGE: {
      static const char kGarbage[] = "\x8f\xff\x00\xa5\x5a\x01\xfe is\x80\x7f";
      write_all(fd, kGarbage, sizeof kGarbage - 1);
      break;
    }
    case F_NONE:
      write_all(fd, reply.data(), reply.size());
      break;
  }
  close(fd);
}

void* serve_thread(void* arg) {
  serve((int)(intptr_t)arg);
  return nullptr;
}

void on_term(int) {
  if (!g_boundPath.empty()) unlink(g_boundPath.c_str());
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + opt).c_str());
      return argv[++i];
    };
    long code;
    std::string v;
    if (opt == "--socket") {
      g_cfg.socketPath = value();
    } else if (opt == "--log") {
      g_cfg.logPath = value();
    } else if (opt == "--default-reply") {
      g_cfg.defaultReply = unescape(value());
    } else if (opt == "--reply") {
      split_pair(value(), &code, &v);
      g_cfg.replies[code] = unescape(v);
    } else if (opt == "--delay") {
      split_pair(value(), &code, &v);
      g_cfg.delays[code] = atoi(v.c_str());
    } else if (opt == "--never") {
      g_cfg.faults[parse_code(value())] = F_NEVER;
    } else if (opt == "--close") {
      g_cfg.faults[parse_code(value())] = F_CLOSE;
    } else if (opt == "--close-mid") {
      g_cfg.faults[parse_code(value())] = F_CLOSE_MID;
    } else if (opt == "--garbage") {
      g_cfg.faults[parse_code(value())] = F_GARBAGE;
    } else if (opt == "--packing") {
      split_pair(value(), &code, &v);
      Packing p = v == "prefixed"     ? PK_PREFIXED
                  : v == "bare"       ? PK_BARE
                  : v == "terminated" ? PK_TERMINATED
                  : v == "record"     ? PK_RECORD
                  : v == "none"       ? PK_NONE
                                      : PK_AUTO;
      if (p == PK_AUTO) usage(("unknown packing: " + v).c_str());
      g_cfg.packings[code] = p;
    } else if (opt == "-h" || opt == "--help") {
      usage("help");
    } else {
      usage(("unknown option: " + opt).c_str());
    }
  }

  if (!g_cfg.logPath.empty()) {
    g_log = fopen(g_cfg.logPath.c_str(), "a");
    if (!g_log) {
      perror(g_cfg.logPath.c_str());
      return 1;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, on_term);
  signal(SIGINT, on_term);

  int ls = socket(AF_UNIX, SOCK_STREAM, 0);
  if (ls < 0) {
    perror("socket");
    return 1;
  }
  // Bind under a temporary name and rename once listening, so the socket
  // path appears only when a client can already connect to it.
  std::string tmp = g_cfg.socketPath + ".tmp." + std::to_string(getpid());
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (tmp.size() >= sizeof addr.sun_path) {
    fprintf(stderr, "cmd_server: socket path too long\n");
    return 1;
  }
  memcpy(addr.sun_path, tmp.c_str(), tmp.size());
  unlink(tmp.c_str());
  if (bind(ls, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(ls, 64) != 0) {
    perror("bind/listen");
    return 1;
  }
  if (rename(tmp.c_str(), g_cfg.socketPath.c_str()) != 0) {
    perror("rename");
    unlink(tmp.c_str());
    return 1;
  }
  g_boundPath = g_cfg.socketPath;

  for (;;) {
    int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      perror("accept");
      return 1;
    }
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&t, &attr, serve_thread, (void*)(intptr_t)fd) != 0) close(fd);
    pthread_attr_destroy(&attr);
  }
}
