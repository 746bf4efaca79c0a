// The studio's HTTP server with the limits a local web app needs: every page
// the operator's browser opens can reach a loopback port, and a program on
// the network can reach any other address it listens on.
//
//  - Host and Origin: a request names this server (the address it arrived
//    on as an IP literal, localhost on loopback, or a name given with
//    --name); anything else is a DNS-rebinding page or another origin and is
//    refused. Requests the browser marks as cross-site are refused too.
//  - Writes come as JSON (or, for an upload, application/octet-stream):
//    types a page on another origin cannot send without a preflight, which
//    this server never grants.
//  - Each request's head must arrive within a deadline and its body at a
//    least rate; connections are capped per client address and in all, and
//    past the caps a connection is answered at once and closed, so that
//    trickling clients hold no worker the page needs.
//  - Every answer carries CSP, nosniff, no framing and no caching.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace studio {

struct GuardLimits {
  int max_connections = 64;                // in all
  int max_per_client = 32;                 // per peer address
  int head_seconds = 10;                   // request line and headers
  double body_bytes_per_second = 1 << 20;  // and the body at least this fast
  int io_seconds = 5;                      // one read or write waiting at most this long
  size_t max_json_bytes = 1 << 20;
  size_t max_upload_bytes = 512u << 20;  // a picture or video
  int max_json_depth = 32;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const GuardLimits& limits = GuardLimits());

  // Names (host names or addresses) this server also answers to, besides
  // the address a connection arrives on and, on loopback, localhost.
  void add_name(const std::string& name) { names_.insert(lower(name)); }

  // Connections open now (tests and the log read it).
  int open_connections();

  // The library listens with a backlog of 5: a page's burst of requests on
  // a busy machine overflows it, and each connection dropped there waits a
  // second or more for its SYN to be sent again. Room for every connection
  // allowed, so that one past the caps is answered at once too.
  bool listen_after_bind();

  static std::string lower(std::string s);

 private:
  bool process_and_close_socket(socket_t sock) override;
  HandlerResponse check(const httplib::Request& req, httplib::Response& res);
  bool host_allowed(const std::string& host, const httplib::Request& req) const;

  GuardLimits limits_;
  std::set<std::string> names_;
  std::mutex lock_;
  int open_ = 0;
  std::map<std::string, int> per_client_;
};

// The JSON error body every refusal carries, so that the page can show it.
std::string error_body(const std::string& message);

// True when the text nests arrays and objects no deeper than max_depth
// (strings skipped): checked before parsing, so that a body of a million
// brackets is refused in one pass without building anything.
bool json_depth_ok(const std::string& text, int max_depth);

}  // namespace studio
