// dewarp-studio: serves a page on which a fisheye picture or video is looked
// at through the library's views, rendered by the warp engine model.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "http_guard.h"
#include "page_assets.h"
#include "studio.h"

namespace {

// Takes the stream as an argument, so the option parser that is handed this function chooses where
// the text goes. The defaults in the text are typed by hand: a change to the port, StudioOptions
// or kMaxUploadBytes has to be repeated here.
void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-studio [--listen ADDR] [--port N] [PICTURE|VIDEO]\n"
          "Serves the dewarp studio: a fisheye picture (PNG, JPEG) or video seen through\n"
          "the library's views, drawn by the warp engine model. Open the printed address.\n"
          "\n"
          "  --listen ADDR   address to listen on (default 127.0.0.1: this machine only)\n"
          "  --port N        TCP port (default 8580; 0 picks a free one)\n"
          "  --name NAME     a host name the studio also answers to (repeatable); it\n"
          "                  answers to the address it listens on, and on loopback to\n"
          "                  localhost, and refuses any other (DNS rebinding)\n"
          "  --sessions N    browser tabs kept at once (default 8)\n"
          "  --session-minutes N  minutes a tab's session is kept unused (default 60)\n"
          "  --max-upload MB      largest picture or video taken (default 512)\n"
          "  -h, --help      this text\n");
}

// A global because a signal handler receives nothing but the signal number. Main owns the server;
// this only points at it.
httplib::Server* g_server = nullptr;

// Stopping the server makes listen_after_bind return in main, which then exits with 0 through its
// normal end, destructors included.
void on_signal(int) {
  if (g_server) g_server->stop();
}

void send(httplib::Response& res, const studio::Reply& r) {
  res.status = r.status;
  res.set_content(r.body, r.type.c_str());
  // Frame 0 is a real frame, so the test is for negative: Reply's default of -1 means no frame
  // number and sends no header.
  if (r.frame >= 0) res.set_header("X-Frame", std::to_string(r.frame));
  if (!r.filename.empty())
    res.set_header("Content-Disposition", "attachment; filename=\"" + r.filename + "\"");
}

// The tab's session, which every request but the page and a new session's
// carries in a header (never a cookie: a page elsewhere cannot send it).
std::string sid(const httplib::Request& req) { return req.get_header_value("X-Studio-Session"); }

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1";
  int port = 8580;
  std::vector<std::string> names;
  studio::StudioOptions so;
  // 536870912 bytes >> 20 gives 512. Only this default follows kMaxUploadBytes; the upper bound of
  // max-upload below is a literal and must be kept in step with it.
  int upload_mb = static_cast<int>(studio::kMaxUploadBytes >> 20);
  warpkit::Options opts("dewarp-studio", usage);
  opts.text("listen", &addr)
      .value("port", "expected 0 to 65535",
             [&](const std::string& v) { return warpkit::parse_int(v, 0, 65535, &port); })
      .check("name",
             [&](const std::string& v) {
               // Collected for now, because the server they are added to is built only after
               // parsing has succeeded.
               names.push_back(v);
               return std::string();
             })
      .value("sessions", "expected 1 to 64",
             [&](const std::string& v) { return warpkit::parse_int(v, 1, 64, &so.max_sessions); })
      .value("session-minutes", "expected 1 to 10080",
             [&](const std::string& v) { return warpkit::parse_int(v, 1, 7 * 24 * 60, &so.session_minutes); })
      .value("max-upload", "expected 1 to 512 (MB)",
             [&](const std::string& v) { return warpkit::parse_int(v, 1, 512, &upload_mb); });
  std::vector<std::string> args;
  // At most one positional argument, the picture or video. Any result but kGoOn ends the program
  // with that value as its exit status.
  const int status_now = opts.parse(argc, argv, 0, 1, &args);
  if (status_now != warpkit::Options::kGoOn) return status_now;
  // Declared before the server, so it is destroyed after it: the handlers below hold a reference
  // to it.
  studio::Studio st(so);
  // Loaded before any port is opened, so an unreadable file ends the program with a message rather
  // than leaving a server running without it.
  if (!args.empty()) {
    std::string err;
    if (!st.load_file(args[0], &err)) {
      fprintf(stderr, "dewarp-studio: %s\n", err.c_str());
      return 1;
    }
  }

  studio::GuardLimits limits;
  // Widened before the shift, so the arithmetic is done in size_t: --max-upload 100 gives
  // 104857600 bytes.
  limits.max_upload_bytes = static_cast<size_t>(upload_mb) << 20;
  studio::GuardedServer srv(limits);
  for (const std::string& n : names) srv.add_name(n);
  // A stop waits for every idle kept-alive connection to time out, and a
  // browser tab holds some open: with the default 5 s, Ctrl-C took that long.
  // A reconnect on loopback after a second idle costs nothing.
  srv.set_keep_alive_timeout(1);
  for (const studio::Asset& a : studio::page_assets()) {
    // index.html is registered as "/" alone; any other asset gets a slash and its own name.
    const std::string path = std::string("/") + (std::string(a.name) == "index.html" ? "" : a.name);
    // The reference captured is to the asset itself, not to a loop copy, and is used long after
    // the loop ends. The assets must therefore outlive the server.
    srv.Get(path, [&a](const httplib::Request&, httplib::Response& res) {
      res.set_content(a.data, a.size, a.type);
    });
  }
  // No icon: an empty answer rather than a 404 in every tab's console.
  srv.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  srv.Post("/api/session", [&](Req, Res res) { send(res, st.new_session()); });
  srv.Get("/api/limits", [&](Req, Res res) { send(res, st.limits()); });
  srv.Get("/api/source", [&](Req req, Res res) { send(res, st.source_info(sid(req))); });
  // The body is the file's raw bytes, so its name travels as a query parameter.
  srv.Post("/api/source", [&](Req req, Res res) {
    std::string name = req.has_param("name") ? req.get_param_value("name") : "upload";
    send(res, st.upload_source(sid(req), name, req.body));
  });
  srv.Get("/api/fisheye", [&](Req req, Res res) { send(res, st.fisheye_picture(sid(req))); });
  srv.Post("/api/lens", [&](Req req, Res res) { send(res, st.set_lens(sid(req), req.body)); });
  srv.Get("/api/lens", [&](Req req, Res res) {
    send(res, st.lens_file(sid(req), req.has_param("slot") ? req.get_param_value("slot") : "a"));
  });
  srv.Post("/api/lut", [&](Req req, Res res) { send(res, st.read_lut_file(sid(req), req.body)); });
  srv.Post("/api/render", [&](Req req, Res res) { send(res, st.render(sid(req), req.body)); });
  srv.Post("/api/info", [&](Req req, Res res) { send(res, st.info(sid(req), req.body)); });
  srv.Post("/api/map", [&](Req req, Res res) { send(res, st.map_points(sid(req), req.body)); });
  srv.Post("/api/follow", [&](Req req, Res res) { send(res, st.follow(sid(req), req.body)); });
  // The three clip routes are used in order: POST starts the work, GET is polled for progress, and
  // /file fetches the result.
  srv.Post("/api/clip", [&](Req req, Res res) { send(res, st.start_clip(sid(req), req.body)); });
  srv.Get("/api/clip", [&](Req req, Res res) { send(res, st.clip_status(sid(req))); });
  srv.Get("/api/clip/file", [&](Req req, Res res) { send(res, st.clip_file(sid(req))); });
  // A request the studio cannot serve is answered, never fatal to the server.
  srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    // Kept as the answer when what was thrown does not derive from std::exception.
    std::string what = "internal error";
    try {
      // An exception_ptr cannot be inspected directly; rethrowing it lets the catch clauses sort
      // it by type.
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {}
    res.status = 500;
    res.set_content(studio::error_body(what), "application/json");
  });

  // The port really in use, for the printed address: with --port 0 it is known only once the bind
  // has returned it.
  int bound = port;
  if (port == 0) {
    bound = srv.bind_to_any_port(addr.c_str());
    if (bound < 0) {
      fprintf(stderr, "dewarp-studio: cannot listen on %s\n", addr.c_str());
      return 1;
    }
  } else if (!srv.bind_to_port(addr.c_str(), port)) {
    fprintf(stderr, "dewarp-studio: cannot listen on %s:%d\n", addr.c_str(), port);
    return 1;
  }
  // Set before the handlers are installed, so a signal they catch finds a server to stop. Until
  // then Ctrl-C has its default effect.
  g_server = &srv;
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  printf("dewarp-studio: http://%s:%d/\n",
         addr.find(':') != std::string::npos ? ("[" + addr + "]").c_str() : addr.c_str(), bound);
  // Stdout into a pipe or file is buffered in blocks, and the next call does not return until the
  // server stops; without the flush a reader would not see the address.
  fflush(stdout);
  srv.listen_after_bind();
  return 0;
}
