#include "board_rig.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "t1client.h"

namespace boardrig {
namespace {

const char kScenario[] = "/var/board.scn";
const char kBoardLog[] = "/var/board.log";
const char kMainappLog[] = "/var/mainapp.log";
// One clock for the camera's processes: the board skips the time in which
// all of them only wait.
const char kClock[] = "/var/board.clock";

// A file that does not exist gives an empty list, so a log that was never created reads as one
// without records.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) out.push_back(line);
  return out;
}

}  // namespace

// Also cleans up after a start() that failed halfway, so each step checks whether its part exists.
// The server is stopped while the reader still drains its pipe, and the socket is closed only
// after the join because the reader polls it.
Rig::~Rig() {
  if (server_.pid > 0) testkit::stop(server_, 2000);
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  if (reader_.joinable()) reader_.join();
  if (sock_ >= 0) close(sock_);
  if (mainapp_.pid > 0) testkit::stop(mainapp_, 2000);
}

// On failure fills why and returns false, leaving whatever already runs to the destructor.
bool Rig::start(const std::string& scenario, std::string* why, const std::vector<std::string>& mainapp_args) {
  // Logs left by an earlier session in the same /var would otherwise be there to be read as this
  // session's.
  unlink(kBoardLog);
  unlink(kMainappLog);
  unlink(kClock);
  if (!testkit::write_file(kScenario, std::string("log ") + kBoardLog + "\n" + scenario + "\n")) {
    *why = "cannot write the scenario";
    return false;
  }
  std::vector<std::string> margv = {testkit::sim_dir() + "/cmd_server", "--log", kMainappLog};
  margv.insert(margv.end(), mainapp_args.begin(), mainapp_args.end());
  const std::string preload = "LD_PRELOAD=" + testkit::board_preload();
  const std::string clock = std::string("SIM_BOARD_CLOCK=") + kClock;
  mainapp_ = testkit::spawn(margv, {preload, clock}, false);
  if (!testkit::wait_for_path("/var/cmd_server", 5000)) {
    *why = "the main application's stand-in did not listen";
    return false;
  }
  server_ = testkit::spawn(
      {testkit::program("rigtestd")},
      {preload, clock, std::string("SIM_BOARD_SCENARIO=") + kScenario, "PATH=" + testkit::shell_path()},
      true);
  if (server_.pid <= 0) {
    *why = "rigtestd did not start";
    return false;
  }
  sock_ = t1client::connect_loopback();
  if (sock_ < 0) {
    *why = "rigtestd did not accept on 127.0.0.1:36001";
    return false;
  }
  // The reader uses sock_ and server_ without the lock, so both must be set before the thread
  // starts.
  reader_ = std::thread(&Rig::reader, this);
  // The first frame of a session is a heartbeat: once it is here, the pin
  // table is filled and the session runs.
  std::unique_lock<std::mutex> l(mu_);
  // A closed connection ends the wait early. The second test of frames_ then tells a session that
  // delivered a frame from one that closed without any.
  if (!cv_.wait_for(l, std::chrono::seconds(5), [&] { return !frames_.empty() || closed_; }) ||
      frames_.empty()) {
    *why = "no heartbeat after connecting";
    return false;
  }
  return true;
}

// Collects frames from the connection and the server's output, so neither
// pipe can fill up and stall the server.
void Rig::reader() {
  t1client::FrameSplitter frames;
  char tmp[8192];
  bool out_open = server_.out_fd >= 0;
  bool sock_open = true;
  for (;;) {
    {
      // Checked once per round. The poll below waits at most 100 ms, which bounds how long a join
      // can take.
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return;
    }
    struct pollfd p[2];
    // An index of -1 marks a source that is already closed and therefore not in the poll set this
    // round.
    int nfds = 0, isock = -1, iout = -1;
    if (sock_open) {
      isock = nfds;
      p[nfds++] = {sock_, POLLIN, 0};
    }
    if (out_open) {
      iout = nfds;
      p[nfds++] = {server_.out_fd, POLLIN, 0};
    }
    // With both sources closed there is nothing to poll, so the thread idles until stop_ is set.
    if (nfds == 0) {
      usleep(20000);
      continue;
    }
    if (poll(p, nfds, 100) <= 0) continue;
    // The end of a pipe can be reported as POLLHUP without POLLIN. The read that follows then
    // returns 0 and takes the pipe out of the set; left in, it would make every poll return at
    // once.
    if (iout >= 0 && (p[iout].revents & (POLLIN | POLLHUP))) {
      ssize_t k = read(server_.out_fd, tmp, sizeof tmp);
      std::lock_guard<std::mutex> g(mu_);
      if (k > 0)
        out_.append(tmp, (size_t)k);
      else
        out_open = false;
    }
    if (isock < 0 || !(p[isock].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t k = recv(sock_, tmp, sizeof tmp, 0);
    std::lock_guard<std::mutex> g(mu_);
    // Setting closed_ wakes run() and quit(), which would otherwise sit out their whole timeouts.
    if (k <= 0) {
      sock_open = false;
      closed_ = true;
      cv_.notify_all();
      continue;
    }
    // One recv may carry part of a frame or several frames. The splitter lives across rounds to
    // keep the partial ones, and the loop below takes out all that are complete.
    frames.feed(tmp, (size_t)k);
    std::string doc;
    while (frames.next(&doc)) frames_.push_back({doc, t1client::now_ms()});
    if (frames.bad()) {
      // A length word beyond any document: nothing after it can be framed.
      sock_open = false;
      closed_ = true;
    }
    cv_.notify_all();
  }
}

// Returns "" on a failed send, a closed connection or a timeout. In those cases last_end_ keeps
// its earlier value.
std::string Rig::run(int code, const char* parameters, int timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  // Frames that arrived before the request are never taken for its answer. With 3 frames already
  // stored the search starts at index 3; if that one is a heartbeat, the result may be found at 4.
  size_t seen = frames_.size();
  last_start_ = t1client::now_ms();
  // The lock is released while sending so that the reader can go on storing frames.
  l.unlock();
  if (!t1client::send_all(sock_, t1client::frame(t1client::request(code, parameters)))) return "";
  l.lock();
  std::string result;
  cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
    // seen keeps its place between wakeups, so each heartbeat is passed over once.
    for (; seen < frames_.size(); ++seen) {
      if (!t1client::is_heartbeat(frames_[seen].doc)) {
        result = frames_[seen].doc;
        last_end_ = frames_[seen].at_ms;
        return true;
      }
    }
    return closed_;
  });
  return result;
}

int Rig::heartbeats_during_last_run() {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  for (const Frame& f : frames_)
    if (t1client::is_heartbeat(f.doc) && f.at_ms >= last_start_ && f.at_ms <= last_end_) ++n;
  return n;
}

// Waits for the server to close the connection, up to 10 seconds, then retires the reader and
// collects the exit status.
int Rig::quit() {
  t1client::send_all(sock_, t1client::frame(t1client::request(t1client::QUIT_CODE)));
  // The reader owns the output pipe until it stops.
  {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_until(l, std::chrono::steady_clock::now() + std::chrono::seconds(10), [&] { return closed_; });
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  // Only after the join may testkit::wait read the pipe. Two readers would split the output
  // between them; this way rest is exactly what follows out_.
  if (reader_.joinable()) reader_.join();
  std::string rest;
  int status = testkit::wait(server_, 10000, &rest);
  std::lock_guard<std::mutex> g(mu_);
  out_ += rest;
  return status;
}

std::string Rig::output() {
  std::lock_guard<std::mutex> g(mu_);
  return out_;
}

BoardLog Rig::board_log() const { return read_board_log(kBoardLog); }

// Reads the file as it stands now; a log taken earlier does not grow with it.
BoardLog read_board_log(const std::string& path) { return BoardLog(lines_of(path)); }

// Splits a line into process, device, request, words, fields and note. For example, [12] kesio SET
// pin=70 value=1 gives pid 12, dev kesio, what SET and the fields pin and value. Queries carry no
// process prefix and keep pid 0.
LogRecord parse_log_line(const std::string& line) {
  LogRecord r;
  size_t at = 0;
  if (!line.empty() && line[0] == '[') {
    size_t end = line.find("] ");
    if (end != std::string::npos) {
      r.pid = atoi(line.c_str() + 1);
      at = end + 2;
    }
  }
  r.line = line.substr(at);
  size_t paren = r.line.find(" (");
  std::string words = r.line;
  // Parentheses count as a note only when the line also ends with one, so those inside a quoted
  // command line that ends the line stay part of the command.
  if (paren != std::string::npos && r.line.back() == ')') {
    r.note = r.line.substr(paren + 2, r.line.size() - paren - 3);
    words = r.line.substr(0, paren);
  }
  std::vector<std::string> tok;
  for (size_t i = 0; i < words.size();) {
    if (words[i] == ' ') {
      ++i;
      continue;
    }
    size_t end;
    if (words[i] == '"') {  // a command line, blanks and all
      end = words.find('"', i + 1);
      end = end == std::string::npos ? words.size() : end + 1;
      // The quotes are dropped: for "ls -l" at i = 0 the closing quote is at 6, end is 7, and the
      // 5 characters from 1 on are kept.
      tok.push_back(words.substr(i + 1, end - i - 2));
    } else {
      end = words.find(' ', i);
      if (end == std::string::npos) end = words.size();
      tok.push_back(words.substr(i, end - i));
    }
    i = end;
  }
  for (size_t i = 0; i < tok.size(); ++i) {
    // The first two words are device and request by position, even when they contain an equals
    // sign. A word that begins with one has no key and stays a plain argument.
    size_t eq = tok[i].find('=');
    if (i == 0)
      r.dev = tok[i];
    else if (i == 1)
      r.what = tok[i];
    else if (eq != std::string::npos && eq > 0)
      r.fields[tok[i].substr(0, eq)] = tok[i].substr(eq + 1);
    else
      r.args.push_back(tok[i]);
  }
  return r;
}

// Each line becomes a record, blank ones included, so the indices find() returns are line
// positions in the log.
BoardLog::BoardLog(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) records_.push_back(parse_log_line(l));
}

// Fields are compared as text here, so value=0 does not match a logged 0x0; field_is() compares
// numbers instead. A query that names only a device matches all of its requests.
bool BoardLog::matches(const LogRecord& r, const LogRecord& q) const {
  if (r.dev != q.dev || (q.what != "*" && !q.what.empty() && r.what != q.what)) return false;
  if (q.args.size() > r.args.size()) return false;
  for (size_t i = 0; i < q.args.size(); ++i)
    if (q.args[i] != r.args[i]) return false;
  for (const auto& f : q.fields) {
    auto it = r.fields.find(f.first);
    if (it == r.fields.end() || it->second != f.second) return false;
  }
  return q.note.empty() || r.note.find(q.note) != std::string::npos;
}

int BoardLog::count(const std::string& query) const {
  LogRecord q = parse_log_line(query);
  int n = 0;
  for (const LogRecord& r : records_)
    if (matches(r, q)) ++n;
  return n;
}

int BoardLog::find(const std::string& query, int from) const {
  LogRecord q = parse_log_line(query);
  // A negative from starts at the first record. To go on to the next match, pass the last index
  // plus one.
  for (int i = from < 0 ? 0 : from; i < (int)records_.size(); ++i)
    if (matches(records_[i], q)) return i;
  return -1;
}

namespace {

bool field_is(const LogRecord& r, const char* key, long value) {
  auto it = r.fields.find(key);
  // Base 0 accepts decimal and 0x notation alike, so 70 and 0x46 are the same pin. A record
  // without the key does not match.
  return it != r.fields.end() && strtol(it->second.c_str(), nullptr, 0) == value;
}

}  // namespace

// Counts SET requests only; the level a DIR_OUT request carries is not included.
int BoardLog::sets(int pin, int value) const {
  int n = 0;
  for (const LogRecord& r : records_)
    if (r.dev == "kesio" && r.what == "SET" && field_is(r, "pin", pin) && field_is(r, "value", value)) ++n;
  return n;
}

int BoardLog::gets(int pin) const {
  int n = 0;
  for (const LogRecord& r : records_)
    if (r.dev == "kesio" && r.what == "GET" && field_is(r, "pin", pin)) ++n;
  return n;
}

// A register write needs exactly two bytes, index and value, and the size is tested before either
// is read. A serial record must match in full: for the bytes A0 00 its arguments are 2, bytes:, A0
// and 00, four in all, with the data from the third on. Other device names give 0.
int BoardLog::wrote(const std::string& device, const std::vector<unsigned char>& bytes) const {
  int n = 0;
  for (const LogRecord& r : records_) {
    if (device == "stm8") {
      n += bytes.size() == 2 && r.dev == "stm8" && r.what == "WRITE" && field_is(r, "index", bytes[0]) &&
           field_is(r, "value", bytes[1]);
    } else if (device == "uart2" && r.dev == "rs485" && r.what == "received") {
      // "rs485 received N bytes: HEX HEX ..."
      if (r.args.size() != bytes.size() + 2 || atoi(r.args[0].c_str()) != (int)bytes.size()) continue;
      bool same = true;
      for (size_t i = 0; i < bytes.size() && same; ++i)
        same = strtol(r.args[i + 2].c_str(), nullptr, 16) == bytes[i];
      n += same;
    }
  }
  return n;
}

// The whole command line must be equal, so asking for ls does not count ls -l.
int BoardLog::ran(const std::string& command) const {
  int n = 0;
  for (const LogRecord& r : records_)
    if (r.dev == "system" && r.what == command) ++n;
  return n;
}

std::vector<std::string> Rig::mainapp_requests() const {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(kMainappLog)) {
    size_t c = line.find(" code=");
    size_t a = line.find(" args=[");
    // Lines that lack either marker are not requests and are skipped.
    if (c == std::string::npos || a == std::string::npos) continue;
    size_t c_end = line.find(' ', c + 6);
    size_t a_end = line.find("] ", a);
    if (a_end == std::string::npos) a_end = line.size() - 1;
    // The offset a + 6 lands on the opening bracket and the length runs through the closing one,
    // so both brackets stay in the result.
    out.push_back(line.substr(c + 6, c_end - c - 6) + " " + line.substr(a + 6, a_end - a - 5));
  }
  return out;
}

bool has(const std::string& gbk_text, const std::string& utf8) {
  return gbk_text.find(testkit::gbk(utf8)) != std::string::npos;
}

// Matches do not overlap, since the search moves on by the length of the needle. The expected text
// must therefore not be empty.
int count(const std::string& gbk_text, const std::string& utf8) {
  std::string needle = testkit::gbk(utf8);
  int n = 0;
  for (size_t at = gbk_text.find(needle); at != std::string::npos;
       at = gbk_text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Returns the texts in document order, so the five key samples come out as samples 1 to 5. An
// empty element gives an empty string, and an element that is not closed ends the search.
std::vector<std::string> values(const std::string& gbk_doc) {
  std::string doc = testkit::utf8_from_gbk(gbk_doc);
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = doc.find("<Value>", at)) != std::string::npos) {
    size_t end = doc.find("</Value>", at);
    if (end == std::string::npos) break;
    out.push_back(doc.substr(at + 7, end - at - 7));
    at = end;
  }
  return out;
}

std::string test_name(const std::string& gbk_doc) {
  std::string doc = testkit::utf8_from_gbk(gbk_doc);
  size_t at = doc.find("<TestName>");
  size_t end = doc.find("</TestName>");
  if (at == std::string::npos || end == std::string::npos) return "";
  return doc.substr(at + 10, end - at - 10);
}

int card_mounts() {
  int n = 0;
  // Reads the mount table of the test process itself. After the dash, mountinfo gives the file
  // system type and then the source, so this picks tmpfs mounts whose source starts with /dev/mmc.
  for (const std::string& line : lines_of("/proc/self/mountinfo"))
    if (line.find(" - tmpfs /dev/mmc") != std::string::npos) ++n;
  return n;
}

}  // namespace boardrig

namespace boardrig {

// Quits first, because the log and the output are final only after the server has exited. The
// checks are EXPECTs, so the test's own checks still run when one of these fails.
void finish(Rig& rig, BoardLog* log, std::string* out) {
  EXPECT_EQ(rig.quit(), 0);
  *log = rig.board_log();
  *out = rig.output();
  EXPECT_EQ(log->count("scenario error:"), 0);
  int opens = 0, closes = 0;
  for (const LogRecord& r : log->records()) {
    // Only an open that returned a descriptor has an fd field. A refused one, such as "open
    // /dev/kesio absent", needs no matching close and is not counted.
    if (r.dev == "open" && r.fields.count("fd")) {
      ++opens;
      EXPECT_EQ(r.fields.at("mode"), "rdwr") << r.line;
    }
    if (r.dev == "close") ++closes;
  }
  EXPECT_EQ(opens, closes) << "every device opened is closed again";
}

}  // namespace boardrig
