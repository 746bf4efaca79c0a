// dewarp-studio: serves a page on which a fisheye picture or video is looked
// at through the library's views, rendered by the warp engine model.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "cli.h"
#include "page_assets.h"
#include "studio.h"

namespace {

void usage(FILE* out) {
  fprintf(out,
          "Usage: dewarp-studio [--listen ADDR] [--port N] [PICTURE|VIDEO]\n"
          "Serves the dewarp studio: a fisheye picture (PNG, JPEG) or video seen through\n"
          "the library's views, drawn by the warp engine model. Open the printed address.\n"
          "\n"
          "  --listen ADDR   address to listen on (default 127.0.0.1: this machine only)\n"
          "  --port N        TCP port (default 8580; 0 picks a free one)\n"
          "  -h, --help      this text\n");
}

httplib::Server* g_server = nullptr;

void on_signal(int) {
  if (g_server) g_server->stop();
}

void send(httplib::Response& res, const studio::Reply& r) {
  res.status = r.status;
  res.set_content(r.body, r.type.c_str());
  res.set_header("Cache-Control", "no-store");
  if (r.frame >= 0) res.set_header("X-Frame", std::to_string(r.frame));
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1";
  int port = 8580;
  warpkit::Options opts("dewarp-studio", usage);
  opts.text("listen", &addr).value("port", "expected 0 to 65535", [&](const std::string& v) {
    return warpkit::parse_int(v, 0, 65535, &port);
  });
  std::vector<std::string> args;
  const int status_now = opts.parse(argc, argv, 0, 1, &args);
  if (status_now != warpkit::Options::kGoOn) return status_now;
  studio::Studio st;
  if (!args.empty()) {
    std::string err;
    if (!st.load_file(args[0], &err)) {
      fprintf(stderr, "dewarp-studio: %s\n", err.c_str());
      return 1;
    }
  }

  httplib::Server srv;
  srv.set_payload_max_length(studio::kMaxUploadBytes);
  // A stop waits for every idle kept-alive connection to time out, and a
  // browser tab holds some open: with the default 5 s, Ctrl-C took that long.
  // A reconnect on loopback after a second idle costs nothing.
  srv.set_keep_alive_timeout(1);
  for (const studio::Asset& a : studio::page_assets()) {
    const std::string path = std::string("/") + (std::string(a.name) == "index.html" ? "" : a.name);
    srv.Get(path, [&a](const httplib::Request&, httplib::Response& res) {
      res.set_content(a.data, a.size, a.type);
    });
  }
  srv.Get("/api/source",
          [&](const httplib::Request&, httplib::Response& res) { send(res, st.source_info()); });
  srv.Post("/api/source", [&](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.has_param("name") ? req.get_param_value("name") : "upload";
    send(res, st.upload_source(name, req.body));
  });
  srv.Get("/api/fisheye",
          [&](const httplib::Request&, httplib::Response& res) { send(res, st.fisheye_picture()); });
  srv.Post("/api/lens",
           [&](const httplib::Request& req, httplib::Response& res) { send(res, st.set_lens(req.body)); });
  srv.Post("/api/lensfile", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, st.read_lens_file(req.body));
  });
  srv.Post("/api/lut", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, st.read_lut_file(req.has_param("name") ? req.get_param_value("name") : "radius table", req.body,
                               req.has_param("focal") ? req.get_param_value("focal") : "0"));
  });
  srv.Post("/api/render",
           [&](const httplib::Request& req, httplib::Response& res) { send(res, st.render(req.body)); });
  srv.Post("/api/info",
           [&](const httplib::Request& req, httplib::Response& res) { send(res, st.info(req.body)); });
  srv.Post("/api/map",
           [&](const httplib::Request& req, httplib::Response& res) { send(res, st.map_points(req.body)); });
  // A request the studio cannot serve is answered, never fatal to the server.
  srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {}
    res.status = 500;
    res.set_content("{\"error\":\"" + what + "\"}", "application/json");
  });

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
  g_server = &srv;
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  printf("dewarp-studio: http://%s:%d/\n",
         addr.find(':') != std::string::npos ? ("[" + addr + "]").c_str() : addr.c_str(), bound);
  fflush(stdout);
  srv.listen_after_bind();
  return 0;
}
