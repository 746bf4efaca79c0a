/*
 * Puts limits around a cpp-httplib server: how many connections are open, how long a request may
 * take to arrive, and which hosts, origins and content types are answered.
 * process_and_close_socket() admits or turns away a connection, then feeds its requests to httplib
 * through a GuardStream that carries the current deadline. Within each request the pre-routing
 * handler calls check(), which refuses it or, when a body is expected, moves the deadline of the
 * stream found through t_stream. The connection counts are shared between worker threads and
 * guarded by lock_.
 */
#include "http_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace studio {

using Clock = std::chrono::steady_clock;

std::string error_body(const std::string& message) { return nlohmann::json{{"error", message}}.dump(); }

// Measures nesting by counting brackets outside strings, without parsing. Malformed text or
// mismatched brackets can still return true, so a parser must judge the rest. With max_depth 2,
// [[1]] passes and [[[1]]] stops at the third bracket.
bool json_depth_ok(const std::string& text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The escape lasts for one character: an escaped quote does not end the string, while a
      // quote after an escaped backslash does.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

namespace {

// A connection's socket read through a small buffer, every read bounded by
// the per-call time-out and by the deadline of the request being read.
class GuardStream : public httplib::Stream {
 public:
  GuardStream(int sock, int io_seconds) : sock_(sock), io_ms_(io_seconds * 1000) {}

  void set_deadline(Clock::time_point t) { deadline_ = t; }
  Clock::time_point deadline() const { return deadline_; }

  // Buffered bytes count as readable, since poll() cannot see what has already been taken off the
  // socket.
  bool is_readable() const override { return pos_ < len_ || wait(POLLIN, io_ms_) > 0; }
  bool is_writable() const override { return wait(POLLOUT, io_ms_) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      // A time-out and a poll error both become -1, while a 0 from recv below is passed on as the
      // end of the stream.
      if (wait(POLLIN, io_ms_) <= 0) return -1;
      ssize_t n;
      do n = ::recv(sock_, buf_, sizeof buf_, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    // Hands out at most what is buffered, so a caller may get fewer bytes than it asked for and
    // has to call again for the rest.
    const size_t n = std::min(size, len_ - pos_);
    memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (wait(POLLOUT, io_ms_) <= 0) return -1;
    ssize_t n;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which would by default end the process. The count returned can be less than size.
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { name_of(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { name_of(false, ip, port); }
  socket_t socket() const override { return sock_; }

  // Lets the keep-alive loop notice that bytes of a next request came in together with the
  // previous one.
  bool buffered() const { return pos_ < len_; }

 private:
  // Waits for the socket, at most ms and never past the request's deadline
  // (reads only: an answer is bounded per write).
  int wait(short events, int ms) const {
    // A client sending one byte at a time renews the per-call time-out with each byte, but not
    // this deadline. With 200 ms left and a time-out of 5000 ms, poll() gets 200; once nothing is
    // left, the result is 0, the same as a time-out.
    if (events == POLLIN && deadline_ != Clock::time_point()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return 0;
      ms = static_cast<int>(std::min<long long>(ms, left));
    }
    pollfd p{sock_, events, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r;
  }

  // On failure ip stays empty and port -1, so callers need no separate error path.
  void name_of(bool peer, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = -1;
    if ((peer ? getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len)
              : getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len)) != 0)
      return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      auto* s = reinterpret_cast<sockaddr_in*>(&a);
      inet_ntop(AF_INET, &s->sin_addr, text, sizeof text);
      port = ntohs(s->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&a);
      inet_ntop(AF_INET6, &s->sin6_addr, text, sizeof text);
      port = ntohs(s->sin6_port);
    }
    ip = text;
  }

  int sock_;
  int io_ms_;
  // The default value means that no deadline is set; wait() tests for it.
  Clock::time_point deadline_{};
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

// The stream of the request this worker thread is reading, so that the
// check, which runs once the head is in, can give the body its own time.
thread_local GuardStream* t_stream = nullptr;

// The ::ffff: form is how an IPv6 socket shows an IPv4 peer.
bool is_loopback(const std::string& ip) {
  return ip.rfind("127.", 0) == 0 || ip == "::1" || ip.rfind("::ffff:127.", 0) == 0;
}

// "host[:port]" split, IPv6 literals in brackets.
void split_host(const std::string& h, std::string* host, int* port) {
  *port = -1;
  // Port -1 means none was given and -2 one that is not a number from 1 to 65535. "[::1]:8080"
  // gives "[::1]" and 8080; "studio:0" gives "studio" and -2.
  size_t colon;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    *host = h.substr(0, close == std::string::npos ? h.size() : close + 1);
    colon = close == std::string::npos ? std::string::npos : h.find(':', close);
  } else {
    colon = h.rfind(':');
    *host = h.substr(0, colon);
  }
  if (colon != std::string::npos) {
    const std::string p = h.substr(colon + 1);
    char* end = nullptr;
    long v = strtol(p.c_str(), &end, 10);
    *port = !p.empty() && end && *end == 0 && v > 0 && v < 65536 ? static_cast<int>(v) : -2;
  }
}

// Refusals are logged: an operator sees what another page or program tried.
void refuse(const httplib::Request& req, httplib::Response& res, int status, const std::string& msg) {
  fprintf(stderr, "dewarp-studio: refused %s %s from %s (Host \"%s\", Origin \"%s\"): %s\n",
          req.method.c_str(), req.path.c_str(), req.remote_addr.c_str(), req.get_header_value("Host").c_str(),
          req.get_header_value("Origin").c_str(), msg.c_str());
  res.status = status;
  res.set_content(error_body(msg), "application/json");
  // check() refuses before the body is read, so the next bytes on the connection need not start a
  // new request; the client is told not to reuse it.
  res.set_header("Connection", "close");
}

}  // namespace

std::string GuardedServer::lower(std::string s) {
  // The cast to unsigned char is needed because tolower() is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

GuardedServer::GuardedServer(const GuardLimits& limits) : limits_(limits) {
  // More workers than connections allowed, so that a connection past the
  // caps always finds one to be refused by at once.
  const size_t workers = static_cast<size_t>(limits_.max_connections) + 8;
  // A connection keeps its worker until it closes, idle keep-alive time included, so the pool has
  // to be sized by connections and not by requests.
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  set_read_timeout(limits_.io_seconds);
  set_write_timeout(limits_.io_seconds);
  // httplib adds these to the answers it builds; the 503 written by hand in
  // process_and_close_socket() does not carry them. The policy starts from nothing allowed and
  // opens only the listed sources, so a page that loads from anywhere else needs a change here.
  set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
       "connect-src 'self'; media-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'; "
       "form-action 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Cache-Control", "no-store"},
  });
  set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return check(req, res); });
  // An answer without a body (a refusal by the server itself: too large,
  // unknown path, bad request) gets one in words, as the studio's own do.
  set_payload_max_length(limits_.max_upload_bytes);
  // Copied into the handler, which outlives this constructor. The shifts round down: a limit of
  // 3000 bytes would read as 2 KB.
  const std::string too_large = "the request is too large: a picture or video of at most " +
                                std::to_string(limits_.max_upload_bytes >> 20) +
                                " MB, other requests of at most " +
                                std::to_string(limits_.max_json_bytes >> 10) + " KB";
  set_error_handler([too_large](const httplib::Request& req, httplib::Response& res) {
    // Answers that already have a body, such as those from refuse(), keep their own message.
    if (!res.body.empty()) return;
    std::string msg;
    switch (res.status) {
      case 413:
        msg = too_large;
        break;
      case 404:
        msg = "no such page or request: " + req.path;
        break;
      case 400:
        msg = "the request could not be read (a malformed head or body)";
        break;
      case 414:
        msg = "the request's address is too long";
        break;
      default:
        msg = "the request failed (HTTP " + std::to_string(res.status) + ")";
    }
    res.set_content(error_body(msg), "application/json");
  });
}

int GuardedServer::open_connections() {
  std::lock_guard<std::mutex> g(lock_);
  return open_;
}

bool GuardedServer::listen_after_bind() {
  // Needs a bound socket. The backlog is set to twice the connection cap, so that a burst can
  // queue in the kernel until the base class accepts it.
  if (::listen(svr_sock_, limits_.max_connections * 2) != 0) return false;
  return httplib::Server::listen_after_bind();
}

// The value has to name this server as the client reached it, by port and by name. A page whose
// domain was pointed at this address still sends that domain and fails, unless names_ holds it. On
// local port 8080 over loopback, "localhost:8080" passes and "localhost" alone does not.
bool GuardedServer::host_allowed(const std::string& value, const httplib::Request& req) const {
  std::string host;
  int port;
  split_host(lower(value), &host, &port);
  if (host.empty() || port == -2) return false;
  if (port != -1 && port != req.local_port) return false;
  // A value without a port stands for the HTTP default, 80.
  if (port == -1 && req.local_port != 80) return false;
  // split_host() keeps the brackets of an IPv6 literal, so the local address gets them too before
  // the comparison.
  const std::string local =
      req.local_addr.find(':') != std::string::npos ? "[" + lower(req.local_addr) + "]" : req.local_addr;
  if (host == local) return true;
  if (is_loopback(req.local_addr) && (host == "localhost" || host == "127.0.0.1" || host == "[::1]"))
    return true;
  // The host is in lower case and without its port by now, so an entry in names_ matches only in
  // that form.
  return names_.count(host) > 0;
}

// Handled ends the request with the answer already filled in; Unhandled lets routing go on. The
// host is checked first, because the origin check relies on the same rule.
httplib::Server::HandlerResponse GuardedServer::check(const httplib::Request& req, httplib::Response& res) {
  const std::string host = req.get_header_value("Host");
  if (!host_allowed(host, req)) {
    refuse(req, res, 421,
           "this studio does not answer to the host \"" + host +
               "\" (open it by the address it prints, or start it with --name for another name)");
    return HandlerResponse::Handled;
  }
  // A request without Origin passes, as browsers leave it out of many plain GETs and other
  // programs seldom send it. "null" and https origins fail the prefix test.
  if (req.has_header("Origin")) {
    const std::string origin = lower(req.get_header_value("Origin"));
    if (origin.rfind("http://", 0) != 0 || !host_allowed(origin.substr(7), req)) {
      refuse(req, res, 403, "requests from the page of another origin (" + origin + ") are refused");
      return HandlerResponse::Handled;
    }
  }
  // An absent header reads as empty and passes. Only /api/ paths are held to this, so a link on
  // another site can still open a page. "same-site" is refused as well, since it includes other
  // ports and subdomains.
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  const bool api = req.path.rfind("/api/", 0) == 0;
  if (api && (site == "cross-site" || site == "same-site")) {
    refuse(req, res, 403, "requests from the page of another site are refused");
    return HandlerResponse::Handled;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    const std::string type = lower(req.get_header_value("Content-Type"));
    const bool upload = req.path == "/api/source";
    const std::string want = upload ? "application/octet-stream" : "application/json";
    // An HTML form cannot send either type, and a script from another origin needs a preflight for
    // them. Matching the prefix lets "application/json; charset=utf-8" through.
    if (type.rfind(want, 0) != 0) {
      refuse(
          req, res, 415,
          req.path + " takes " + want + ", not \"" + (type.empty() ? std::string("no type") : type) + "\"");
      return HandlerResponse::Handled;
    }
    // A missing or unreadable length counts as 0, which leaves the body head_seconds alone. With
    // head_seconds 10 and a rate of 100000 bytes per second, a body of 500000 bytes gets 15
    // seconds from here.
    const uint64_t length = strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (!upload && length > limits_.max_json_bytes) {
      refuse(req, res, 413,
             "the request is too large: " + std::to_string(length) + " bytes, at most " +
                 std::to_string(limits_.max_json_bytes) + " for JSON");
      return HandlerResponse::Handled;
    }
    // The body may take its time, at the least rate allowed.
    if (t_stream)
      t_stream->set_deadline(Clock::now() + std::chrono::seconds(limits_.head_seconds) +
                             std::chrono::milliseconds(static_cast<long long>(
                                 1000.0 * static_cast<double>(length) / limits_.body_bytes_per_second)));
  }
  return HandlerResponse::Unhandled;
}

// Owns sock and closes it on both ways out. Runs on one worker thread for the whole life of the
// connection.
bool GuardedServer::process_and_close_socket(socket_t sock) {
  GuardStream strm(sock, limits_.io_seconds);
  std::string peer;
  int peer_port;
  strm.get_remote_ip_and_port(peer, peer_port);
  bool admitted;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Looking up per_client_[peer] can create a zero entry; the refusal branch erases it, so the
    // map does not grow with clients that were turned away.
    admitted = open_ < limits_.max_connections && per_client_[peer] < limits_.max_per_client;
    if (admitted) {
      ++open_;
      ++per_client_[peer];
    } else if (per_client_[peer] == 0) {
      per_client_.erase(peer);
    }
  }
  if (!admitted) {
    const std::string body = error_body("the studio has too many connections open; try again shortly");
    const std::string head =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Connection: close\r\nRetry-After: 2\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    // Written straight to the stream, since no request has been read that httplib could answer.
    strm.write((head + body).data(), head.size() + body.size());
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return false;
  }
  // check() runs on this same thread inside process_request() and finds the stream here.
  t_stream = &strm;
  bool ret = false;
  size_t count = keep_alive_max_count_;
  // The socket turns invalid when the server stops, which ends the loop between requests.
  while (svr_sock_ != INVALID_SOCKET && count > 0) {
    // A kept-alive connection may idle for the keep-alive time; then its
    // next request's head has its own deadline.
    if (!strm.buffered()) {
      // Skipped when bytes are buffered: poll() would wait for new data although the next request
      // is already in hand.
      pollfd p{sock, POLLIN, 0};
      int r;
      do r = ::poll(&p, 1, static_cast<int>(keep_alive_timeout_sec_ * 1000));
      while (r < 0 && errno == EINTR);
      if (r <= 0) break;
    }
    // Also replaces the body deadline that check() may have set for the previous request.
    strm.set_deadline(Clock::now() + std::chrono::seconds(limits_.head_seconds));
    bool closed = false;
    // The second argument tells httplib that this is the last request allowed, so that its answer
    // announces the close.
    ret = process_request(strm, count == 1, closed, nullptr);
    if (!ret || closed) break;
    --count;
  }
  // Cleared before strm goes out of scope, as the thread goes on to serve other connections.
  t_stream = nullptr;
  // The slot is given back before the client can see the close: a page that
  // asks again as soon as its answer ends must find it free, not a 503.
  {
    std::lock_guard<std::mutex> g(lock_);
    --open_;
    // Dropping the entry at zero keeps the map to clients with open connections.
    if (--per_client_[peer] == 0) per_client_.erase(peer);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace studio
