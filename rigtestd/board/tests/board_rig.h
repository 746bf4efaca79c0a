// One factory session against the simulated board: the main application's
// stand-in, the real rigtestd with the board library preloaded and the devcmd
// links on its PATH, and a connected tool. Everything lives in the test
// process's private namespaces (/var and /mnt are its own).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace boardrig {

// One line of the board library's log, parsed: "[PID] DEV WHAT ARGS...",
// where WHAT is the request, the path or the quoted command line, words of
// the form key=value are fields, and "(...)" is a note.
struct LogRecord {
  int pid = 0;
  std::string dev, what;
  std::vector<std::string> args;  // the other words, in order
  std::map<std::string, std::string> fields;
  std::string note;
  std::string line;  // as logged, without the process
};
LogRecord parse_log_line(const std::string& line);

// The board's log as records. A query is written as a log line: its device
// and request ("*" for any request), its words as the first of the
// record's, its fields equal to the record's, its note within the
// record's. So "kesio SET pin=70 value=1" counts the SETs of pin 70 to 1,
// whatever they returned, and never those of pin 700.
class BoardLog {
 public:
  BoardLog() = default;
  explicit BoardLog(const std::vector<std::string>& lines);
  const std::vector<LogRecord>& records() const { return records_; }
  int count(const std::string& query) const;
  // Index of the first matching record at or after from, or -1.
  int find(const std::string& query, int from = 0) const;

  // Typed read-back of what the program asked of the board, counted over
  // the records whatever the requests returned:
  // GPIO pin set to value, and pin read (the GPIO driver's SET and GET).
  int sets(int pin, int value) const;
  int gets(int pin) const;
  // Bytes written to a device: "uart2" the serial line as the RS485 fixture
  // received it after each turn of the line; "stm8" a register write, the
  // register's index then its value.
  int wrote(const std::string& device, const std::vector<unsigned char>& bytes) const;
  // Shell command lines started, as given.
  int ran(const std::string& command) const;
  bool matches(const LogRecord& r, const LogRecord& query) const;

 private:
  std::vector<LogRecord> records_;
};

struct Frame {
  std::string doc;  // GBK
  long long at_ms;
};

class Rig {
 public:
  ~Rig();

  // Writes the scenario, starts both programs and connects. Extra arguments
  // go to the main application's stand-in.
  bool start(const std::string& scenario, std::string* why,
             const std::vector<std::string>& mainapp_args = {});

  // Sends one request and returns the next document that is not a
  // heartbeat, or "" when none came within timeout_ms.
  std::string run(int code, const char* parameters = nullptr, int timeout_ms = 60000);

  // Sends the quit code and waits for the exit; returns the exit status.
  int quit();

  // Heartbeats received while the last run() was waiting for its result.
  int heartbeats_during_last_run();

  pid_t server_pid() const { return server_.pid; }

  // rigtestd's standard output and error (GBK), complete after quit().
  std::string output();
  // The board library's log.
  BoardLog board_log() const;
  // The stand-in's requests as "CODE ARGS" ("112 [\"0\"]"), in order.
  std::vector<std::string> mainapp_requests() const;

 private:
  void reader();

  testkit::Child mainapp_;
  testkit::Child server_;
  int sock_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  std::string out_;
  bool closed_ = false;
  bool stop_ = false;
  long long last_start_ = 0, last_end_ = 0;
};

// Text tests, in the program's own bytes: the expected text is written in
// UTF-8 here and converted by iconv.
bool has(const std::string& gbk_text, const std::string& utf8);
int count(const std::string& gbk_text, const std::string& utf8);
// The log of a board library at path.
BoardLog read_board_log(const std::string& path);
// The Value texts of a result document (UTF-8) and its TestName.
std::vector<std::string> values(const std::string& doc);
std::string test_name(const std::string& doc);
// Mount points currently carrying a simulated card.
int card_mounts();

}  // namespace boardrig

// Starts a session on the scenario in a test body, or skips without namespaces.
#define BOARD_SESSION(rig, scenario, ...)                           \
  TESTKIT_REQUIRE_NAMESPACES();                                     \
  ::boardrig::Rig rig;                                              \
  do {                                                              \
    std::string why_;                                               \
    ASSERT_TRUE(rig.start(scenario, &why_, ##__VA_ARGS__)) << why_; \
  } while (0)

namespace boardrig {
// Ends the session with the quit code and checks the common ground: exit
// status 0, every device opened read-write and closed again, the scenario
// fully understood. Fills the log and the output for the test's own checks.
void finish(Rig& rig, BoardLog* log, std::string* out);
}  // namespace boardrig
