// The real program, started under its command names, against the simulated
// main application on "/var/cmd_server" in this test's private namespaces.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"
#include "usage_copy.h"
#include "wire.h"

namespace {

// The program is started without a way to name another socket, so the simulated server has to
// listen at this exact path. That is why the tests using it ask for private namespaces first.
const char kSocket[] = "/var/cmd_server";
// The simulated server adds one line per request, which lets a test count requests as well as read
// them.
const char kLog[] = "/var/cmd_server.log";

std::string devcmd_path() { return testkit::bin_dir() + "/devcmd"; }

// Runs devcmd with argv[0] set to name exactly (no directory added), its
// standard output in *out; returns the exit status, or -1 after 10 s.
// With fake_proc the leak checker of sanitizer builds is turned off: it walks
// /proc/PID/task, which a prepared tree does not have.
int run_as(const std::string& name, const std::vector<std::string>& args, std::string* out,
           bool fake_proc = false) {
  // -2 cannot be confused with a real exit status, which lies in 0 to 255, nor with the -1 of a
  // timeout.
  int p[2];
  if (pipe(p) != 0) return -2;
  std::vector<std::string> given = {name};
  given.insert(given.end(), args.begin(), args.end());
  std::vector<std::string> env;
  testkit::Launch l = testkit::launch(devcmd_path(), given, &env);
  std::vector<char*> argv;
  // The pointers refer to the strings inside l.argv, so l must stay alive and unchanged until
  // execv. The list is built before the fork, and execv needs the null pointer that ends it.
  for (auto& a : l.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Once descriptor 1 is the pipe, both original ends are closed, so the program holds the write
    // end as its standard output and nowhere else.
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    if (fake_proc) {
      const char* asan = getenv("ASAN_OPTIONS");
      // Appends to options already set instead of replacing them. With the variable unset the
      // value is ":detect_leaks=0".
      std::string opts = std::string(asan ? asan : "") + ":detect_leaks=0";
      setenv("ASAN_OPTIONS", opts.c_str(), 1);
    }
    testkit::apply_env(env);
    execv(l.path.c_str(), argv.data());
    // Reached when execv fails. _exit leaves without running the test process's exit handlers or
    // flushing its copied output buffers a second time.
    _exit(127);
  }
  // The parent must drop its own write end, or the read end would never reach end of file, even
  // after the program has exited.
  close(p[1]);
  testkit::Child child;
  child.pid = pid;
  child.out_fd = p[0];
  return testkit::wait(child, 10000, out);
}

// The result holds "." and ".." as well and follows the directory's own order. A directory that
// cannot be opened gives an empty list, not an error.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Runs the simulated main application for as long as the object lives. A test must check ready()
// before it starts a command, since the constructor has no other way to report that the socket did
// not appear.
class Server {
 public:
  explicit Server(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {testkit::sim_dir() + "/cmd_server", "--log", kLog};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = testkit::spawn(argv);
    // Waits up to five seconds for the socket file; a command started before it exists would fail
    // with ENOENT.
    ready_ = testkit::wait_for_path(kSocket, 5000);
  }
  // The server is stopped before its files are removed. A socket file left behind would satisfy
  // the next server's wait at once, and old log lines would upset the counts.
  ~Server() {
    testkit::stop(child_);
    unlink(kSocket);
    unlink(kLog);
  }
  bool ready() const { return ready_; }

  // Reads the whole log again on each call, so the result covers every request since the server
  // started, oldest first.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(testkit::read_file(kLog));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  testkit::Child child_;
  bool ready_ = false;
};

// Returns the text between " name=" and the next space. The leading space keeps a name from
// matching the tail of a longer one, and the + 2 skips that space and the "=". For the last field
// find gives npos, and substr then stops at the end of the line. A missing field gives a marker
// such as "<no raw>", which shows up in the failed comparison.
std::string field(const std::string& line, const std::string& name) {
  size_t p = line.find(" " + name + "=");
  if (p == std::string::npos) return "<no " + name + ">";
  p += name.size() + 2;
  return line.substr(p, line.find(' ', p) - p);
}

}  // namespace

TEST(DevcmdWire, SendsEachPackingAndPrintsTheReply) {
  TESTKIT_REQUIRE_NAMESPACES();
  // Each --reply option ties a command code to a text; codes without one are answered "ok", as the
  // table below expects.
  Server server({"--reply", "101=written", "--reply", "44=aging mode is 2"});
  ASSERT_TRUE(server.ready());
  // The arguments of header() are total length, command code and argument count. setPort "08000"
  // is 12 + 4 + 5 = 21, and a prefix made by prefixed() counts its own four bytes, so it holds 9.
  // dspDebug's bare prefixes hold the string length alone: 12 + (4 + 2) + (4 + 1) = 23. setDebug
  // is 12 + 4 + 32 = 48; with -d 101 the level keeps its 0x01 fill, the display field is 5, and
  // the flags byte is 1.
  struct Case {
    std::vector<std::string> argv;
    std::string bytes;
    const char* packing;
    const char* reply;
  } cases[] = {
      {{"getAgingMode"}, header(12, 44, 0), "none", "aging mode is 2"},
      {{"getIpAddress", "ignored"}, header(12, 12, 0), "none", "ok"},
      {{"setPort", "08000"}, header(21, 15, 2) + prefixed("08000"), "prefixed", "ok"},
      {{"WriteSensor", "30", "16"}, header(21, 101, 1) + be32(9) + "30:16", "prefixed", "written"},
      {{"dspStatus", "x", "y"}, header(22, 1, 0) + prefixed("x") + prefixed("y"), "prefixed", "ok"},
      {{"dspDebug", "ab", "c"}, header(23, 207, 3) + bare("ab") + bare("c"), "bare", "ok"},
      {{"gdbcfg", "a", "b"},
       header(23, 1001, 3) + terminated("gdbcfg") + terminated("a") + terminated("b"),
       "terminated",
       "ok"},
      {{"getQP"}, header(12, 107, 0), "none", "ok"},
      {{"getPreviewStatus_inner", "ab", "cd"}, header(20, 129, 3) + prefixed("abcd"), "prefixed", "ok"},
      {{"prtLensCurve", "1"}, header(14, 208, 1) + terminated("1"), "terminated", "ok"},
      {{"setDebug", "-d", "101"},
       header(48, 38, 1) + be32(36) + be32(0x01010101) + be32(5) + std::string(23, '\x01') +
           std::string(1, '\x01'),
       "record",
       "ok"},
      {{"setDebug", "-l", "3"},
       header(48, 38, 1) + be32(36) + be32(3) + std::string(27, '\x01') + std::string(1, '\x04'),
       "record",
       "ok"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    std::string out;
    std::vector<std::string> args(c.argv.begin() + 1, c.argv.end());
    EXPECT_EQ(run_as(c.argv[0], args, &out), 0) << c.argv[0];
    EXPECT_EQ(out, std::string(c.reply) + "\n") << c.argv[0];
    auto lines = server.log_lines();
    // Must be an ASSERT: lines.back() below needs a line to exist. Counting up by one also shows
    // that each run made exactly one request.
    ASSERT_EQ(lines.size(), ++seen) << c.argv[0];
    EXPECT_EQ(field(lines.back(), "raw"), to_hex(c.bytes)) << c.argv[0];
    EXPECT_EQ(field(lines.back(), "packing"), c.packing) << c.argv[0];
  }
}

// rigtestd starts commands through the shell by their names on the search path.
TEST(DevcmdWire, RunsUnderItsLinksFromTheShell) {
  TESTKIT_REQUIRE_NAMESPACES();
  Server server;
  ASSERT_TRUE(server.ready());
  std::string out;
  // The && chain goes on only after status 0, so three replies prove that all three commands ran
  // and succeeded. The shell passes the name as typed in argv[0], without the directory it was
  // found in.
  int rc = testkit::run({"/bin/sh", "-c", "setSerial485Status 1 && dayICR && setAgingTime 60"}, &out,
                        {"PATH=" + testkit::shell_path()});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "ok\nok\nok\n");
  auto lines = server.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  // 17 is 12 + 4 + 1 for the argument "1", and below 18 is 12 + 4 + 2 for "60". dayICR has no
  // argument and sends the header alone.
  EXPECT_EQ(field(lines[0], "raw"), to_hex(header(17, 112, 2) + prefixed("1")));
  EXPECT_EQ(field(lines[1], "raw"), to_hex(header(12, 55, 0)));
  EXPECT_EQ(field(lines[2], "raw"), to_hex(header(18, 45, 2) + prefixed("60")));
}

TEST(DevcmdWire, PrintsLongEmptyAndZeroCutReplies) {
  TESTKIT_REQUIRE_NAMESPACES();
  std::string big;
  // The line break is written as a backslash and an "n", two characters that the server turns into
  // one, so the printed reply is shorter than big.
  for (int i = 0; big.size() < 10000; ++i) big += "line " + std::to_string(i) + "\\n";
  Server server({"--reply", "12=" + big, "--close", "20", "--reply", "54=v1.0\\0hidden"});
  ASSERT_TRUE(server.ready());
  std::string expect_big;
  {
    // The reply text as the server unescapes it.
    for (size_t i = 0; i < big.size(); ++i) {
      // Looking at big[i + 1] is valid at the last index too: a std::string yields a zero
      // character at its size. The extra ++i steps over the "n".
      if (big[i] == '\\' && big[i + 1] == 'n') {
        expect_big += '\n';
        ++i;
      } else {
        expect_big += big[i];
      }
    }
  }
  std::string out;
  EXPECT_EQ(run_as("getIp", {}, &out), 0);
  EXPECT_EQ(out, expect_big + "\n");  // arrives in several chunks
  out.clear();
  // Code 20 is set to be closed without a reply, so the newline printed after a reply is the whole
  // output.
  EXPECT_EQ(run_as("resetParam", {}, &out), 0);
  EXPECT_EQ(out, "\n");
  out.clear();
  EXPECT_EQ(run_as("getCamVer", {}, &out), 0);
  EXPECT_EQ(out, "v1.0\n");  // text ends at the first zero byte
}

// The program waits for a main application that is slow but answers (a
// lens move): its own bound on the reply is far longer than the short ones
// the sender's tests give up after.
TEST(DevcmdWire, WaitsForASlowReply) {
  TESTKIT_REQUIRE_NAMESPACES();
  // The reply is held back for 2500 ms, well inside the 10 s that run_as allows, so a failure here
  // means that the program gave up by itself.
  Server server({"--delay", "12=2500", "--reply", "12=slow but sure"});
  ASSERT_TRUE(server.ready());
  std::string out;
  EXPECT_EQ(run_as("getIp", {}, &out), 0);
  EXPECT_EQ(out, "slow but sure\n");
}

TEST(DevcmdWire, SocketProblemsAreReportedWithStatusZero) {
  TESTKIT_REQUIRE_NAMESPACES();
  std::string out;
  // No server is started in this test, so the path does not exist and connect fails with ENOENT.
  EXPECT_EQ(run_as("getIp", {}, &out), 0);
  EXPECT_EQ(out, "connect failre errno=" + std::to_string(ENOENT) + "\n");

  // A socket file nobody listens on.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, kSocket);
  // bind creates the socket file, but without a listen call a connection to it is refused. This
  // separates a path that is missing from one that nobody serves.
  ASSERT_EQ(bind(fd, (struct sockaddr*)&addr, sizeof addr), 0);
  out.clear();
  EXPECT_EQ(run_as("getIp", {}, &out), 0);
  EXPECT_EQ(out, "connect failre errno=" + std::to_string(ECONNREFUSED) + "\n");
  close(fd);
  // Closing a Unix socket leaves its file in place, so it has to be removed by name.
  unlink(kSocket);
}

// Runs that end before a request: nothing reaches the server, and argument
// errors give the process exit status 255.
TEST(DevcmdWire, RunsWithoutARequestNeverConnect) {
  // The server runs although nothing may reach it: with it listening, a request sent by mistake
  // would be logged instead of failing to connect. A returned -1 becomes 255 because an exit
  // status keeps the low eight bits.
  TESTKIT_REQUIRE_NAMESPACES();
  Server server;
  ASSERT_TRUE(server.ready());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {"setGateway", {}, 0, ""},
      {"motionTest", {}, 0, ""},
      {"check_rs232", {}, 0, ""},
      {"help", {}, 0, expected_usage()},
      {"/usr/bin/getIp", {}, 0, "Input error argv[0]=/usr/bin/getIp.\n" + expected_usage()},
      {"setPort", {"1999"}, 255, "port number should between [2000,65535]\n"},
      {"setIp", {"192.168.1.10"}, 255, expected_usage()},
      {"setIp", {"a", "b", "c", "d"}, 0, expected_usage() + "dm365 argc is 5-----<App-TARVEN>\n"},
      {"setGateway", {std::string(600, 'a')}, 255, "argument too long: a request holds at most 512 bytes\n"},
      {"outputOpen", {}, 255, "can not get ttyname errno=" + std::to_string(ENOTTY) + "\n"},
  };
  // The row "/usr/bin/getIp" shows that the name is looked up exactly as given, with no directory
  // cut off. The 600-character argument exceeds the 512-byte request and is refused before any
  // connection.
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(run_as(c.name, c.args, &out), c.status) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
  // Checked once after the loop, so it covers the runs of the table together.
  EXPECT_TRUE(server.log_lines().empty());

  // The name must come back in full, so the program may not cut argv[0] to a fixed buffer. 100000
  // characters stay below the 128 KiB that Linux allows for a single argument.
  std::string long_name(100000, 'n');
  std::string out;
  EXPECT_EQ(run_as(long_name, {}, &out), 0);
  EXPECT_EQ(out, "Input error argv[0]=" + long_name + ".\n" + expected_usage());
}

// outputOpen sends the name of the terminal it writes to.
TEST(DevcmdWire, OutputOpenSendsItsTerminalName) {
  TESTKIT_REQUIRE_NAMESPACES();
  Server server;
  ASSERT_TRUE(server.ready());
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // grantpt and unlockpt must come before the child opens the other side, which stays locked until
  // then. ptsname returns a static buffer, hence the copy into a string.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string tty = ptsname(master);
  std::vector<std::string> env;
  testkit::Launch l = testkit::launch(devcmd_path(), {"outputOpen"}, &env);
  std::vector<char*> argv;
  for (auto& a : l.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int slave = open(tty.c_str(), O_RDWR | O_NOCTTY);  // standard output only
    // 126 means the terminal could not be opened and 127 that execv failed; the raw wait status is
    // printed with the check below.
    if (slave < 0) _exit(126);
    dup2(slave, 1);
    testkit::apply_env(env);
    execv(l.path.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The master side stays open until the child has ended. Closing it earlier would hang up the
  // terminal while the program may still write its reply.
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto lines = server.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // 16 is the 12-byte header plus the 4-byte prefix. A terminal named /dev/pts/0, ten characters,
  // makes a request of 26 bytes.
  EXPECT_EQ(field(lines[0], "raw"), to_hex(header((uint32_t)(16 + tty.size()), 27, 1) + prefixed(tty)));
}

TEST(DevcmdLinks, BuildTreeAndInstallHoldOneLinkPerName) {
  TESTKIT_REQUIRE_NAMESPACES();
  std::string out;
  // The names as the table gives them: every name runs as its own row.
  std::set<std::string> names;
  {
    std::istringstream in(testkit::read_file(testkit::bin_dir() + "/../devcmd/command_names.txt"));
    for (std::string l; std::getline(in, l);) names.insert(l);
  }
  // The set drops duplicates, so a name listed twice would lower the count and fail here.
  ASSERT_EQ(names.size(), 175u);
  for (const std::string& dir : {testkit::bin_dir(), std::string("/var/root/bin")}) {
    // The build tree is checked as it stands. On the second pass the install step runs first and
    // fills the other directory, where devcmd itself must be a regular file and not a link.
    if (dir != testkit::bin_dir()) {
      ASSERT_EQ(testkit::run({DEVCMD_CMAKE, "-DCMAKE_INSTALL_PREFIX=/var/root", "-P",
                              testkit::bin_dir() + "/../devcmd/cmake_install.cmake"},
                             &out),
                0)
          << out;
      struct stat st;
      ASSERT_EQ(lstat("/var/root/bin/devcmd", &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    int links = 0;
    for (const std::string& entry : list_dir(dir)) {
      // readlink adds no terminating zero. The zeroed array and the length one short of its size
      // keep the target a proper string, and an entry that is not a link gives -1 and is passed
      // over.
      char target[64] = {0};
      if (readlink((dir + "/" + entry).c_str(), target, sizeof target - 1) > 0 &&
          strcmp(target, "devcmd") == 0)
        ++links;
    }
    EXPECT_EQ(links, 175) << dir;  // no link left over from a removed name
    // Together with the count this makes the match exact: 175 links in total and one for each of
    // the 175 names leave no room for a link under another name.
    for (const std::string& name : names) {
      char target[64] = {0};
      ssize_t n = readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
      // Six is the length of "devcmd". For a missing link n is -1 and target stays empty.
      EXPECT_EQ(n, 6) << dir << "/" << name;
      EXPECT_STREQ(target, "devcmd") << dir << "/" << name;
    }
  }
}

namespace {

// Pads like printf's %4u: 7 becomes three spaces and a 7, while 12345 is wider than four and stays
// whole.
std::string pad4(unsigned v) {
  std::string s = std::to_string(v);
  return std::string(s.size() < 4 ? 4 - s.size() : 0, ' ') + s;
}

// Has to match the printf format of list_tasks space for space, as the tests search for whole
// lines.
std::string task_line(unsigned id, unsigned parent, char state, const std::string& name) {
  return pad4(id) + "  " + pad4(parent) + "     " + state + "    " + name + "\n";
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Moves on by one character after each hit, so overlapping occurrences count as well.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Creates missing parent directories too, so a thread's entry can be written in one call. dir
// stands in single quotes for the shell and must not contain one itself.
bool write_stat(const std::string& dir, const std::string& text) {
  std::string cmd = "mkdir -p '" + dir + "'";
  return system(cmd.c_str()) == 0 && testkit::write_file(dir + "/stat", text);
}

}  // namespace

TEST(TaskShow, ListsProcessesAndThreadsOfTheRealProc) {
  pthread_t worker;
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  // Taken before the thread is created, so the worker is sure to block on it and show state S. The
  // mutex is static because a lambda without captures can then still use it.
  pthread_mutex_lock(&lock);
  ASSERT_EQ(pthread_create(
                &worker, nullptr,
                [](void*) -> void* {
                  pthread_mutex_lock(&lock);  // sleeps until the test is done
                  pthread_mutex_unlock(&lock);
                  return nullptr;
                },
                nullptr),
            0);
  pthread_setname_np(worker, "taskshow_wkr");
  testkit::Child sleeper = testkit::spawn({"/bin/sleep", "30"}, {}, false);
  const unsigned sleeper_pid = (unsigned)sleeper.pid;
  std::string stat_path = "/proc/" + std::to_string(sleeper_pid) + "/stat";
  // Waits up to 500 times 10 ms, five seconds, until the child has become sleep and is asleep.
  // Before that its stat file may still show another name or state, and the exact line expected
  // below would not appear.
  for (int i = 0; i < 500 && testkit::read_file(stat_path).find("(sleep) S") == std::string::npos; ++i)
    usleep(10000);
  unsigned tid = 0;
  for (const std::string& e : list_dir("/proc/self/task"))
    if (testkit::read_file("/proc/self/task/" + e + "/comm") == "taskshow_wkr\n")
      tid = (unsigned)atoi(e.c_str());

  std::string out;
  EXPECT_EQ(run_as("taskShow", {}, &out), 0);
  // The worker, the sleeper and the lock are released before the checks, so a failed ASSERT that
  // leaves the test early does not leave them behind.
  pthread_mutex_unlock(&lock);
  pthread_join(worker, nullptr);
  testkit::stop(sleeper);

  EXPECT_EQ(out.rfind(" tid   pid   stat   name\n", 0), 0u);
  EXPECT_NE(out.find(task_line(sleeper_pid, (unsigned)getpid(), 'S', "sleep")), std::string::npos) << out;
  ASSERT_NE(tid, 0u);
  // A thread's parent field is that of its process, so the worker is listed under this process's
  // parent and not under this process.
  EXPECT_NE(out.find(task_line(tid, (unsigned)getppid(), 'S', "taskshow_wkr")), std::string::npos) << out;
  size_t last = out.rfind("dev_pthread total num = ");
  ASSERT_NE(last, std::string::npos);
  // 24 is the length of the searched text, so atoi starts at the number. The three are at least
  // this process, its worker and the sleeper.
  EXPECT_GE(atoi(out.c_str() + last + 24), 3);
  EXPECT_TRUE(ends_with(out, ",orvisto_pthread num = 0\n")) << out;
}

// A prepared process tree bound over /proc: the main application with twelve
// threads, a thread with a task directory of its own, and the awkward cases.
TEST(TaskShow, CountsTheMainApplicationsThreadsAndStopsAtTheTaskLevel) {
  TESTKIT_REQUIRE_NAMESPACES();
  const std::string fake = "/var/fakeproc";
  // An entry named 0 is as much an entry as any: nothing may take it for
  // "no id to skip".
  ASSERT_TRUE(write_stat(fake + "/0", "0 (swapper) S 0 0 0"));
  ASSERT_TRUE(write_stat(fake + "/0/task/0", "0 (swapper) S 0 0 0"));
  ASSERT_TRUE(write_stat(fake + "/1", "1 (init) S 0 1 1 0 -1 4194560"));
  ASSERT_TRUE(write_stat(fake + "/1/task/1", "1 (init) S 0 1 1 0 -1 4194560"));
  ASSERT_TRUE(write_stat(fake + "/100", "100 (orvisto) S 1 100 100 0 -1"));
  for (unsigned t = 100; t <= 111; ++t)
    ASSERT_TRUE(write_stat(fake + "/100/task/" + std::to_string(t),
                           std::to_string(t) + " (" + (t == 100 ? "orvisto" : "orv_" + std::to_string(t)) +
                               ") S 1 100 100 0 -1"));
  // /proc/100/task has three slashes and is listed; /proc/100/task/101/task has five, above the
  // limit of four, so entry 777 must not appear.
  ASSERT_TRUE(write_stat(fake + "/100/task/101/task/777", "777 (too_deep) S 1 100"));
  // The name runs to the last ")" and has 18 characters; the listing keeps 15 of them, "a (very)
  // long n".
  ASSERT_TRUE(write_stat(fake + "/200", "200 (a (very) long name) R 1 200 200"));
  ASSERT_TRUE(write_stat(fake + "/200/task/200", "200 (a (very) long name) R 1 200 200"));
  ASSERT_TRUE(write_stat(fake + "/200/task/201", "201 (helper) D 1 200 200"));
  // Without parentheses no name can be found, and the entry is passed over without a line.
  ASSERT_TRUE(write_stat(fake + "/300", "300 no name here S 1"));
  ASSERT_TRUE(write_stat(fake + "/300/task/300", "300 no name here S 1"));
  // The text ends at the parenthesis, so state and parent cannot be read. The entry gets a failure
  // line and is not counted.
  ASSERT_TRUE(write_stat(fake + "/400", "400 (cut)"));
  ASSERT_TRUE(write_stat(fake + "/400/task/400", "400 (cut)"));
  ASSERT_TRUE(write_stat(fake + "/500", "500 (gone) Z 1 500"));  // its task directory is gone
  ASSERT_TRUE(write_stat(fake + "/sys", "not a process"));
  ASSERT_TRUE(testkit::write_file(fake + "/uptime", "1.0 1.0\n"));
  // The tools' own runtime may look at /proc/self: keep that pointing at the real one.
  ASSERT_EQ(mkdir("/var/realproc", 0755), 0);
  // The real tree must be bound elsewhere before /proc is covered, since it cannot be reached
  // under its own name afterwards.
  ASSERT_EQ(mount("/proc", "/var/realproc", nullptr, MS_BIND | MS_REC, nullptr), 0) << strerror(errno);
  ASSERT_EQ(symlink("/var/realproc/self", (fake + "/self").c_str()), 0);
  ASSERT_EQ(mount(fake.c_str(), "/proc", nullptr, MS_BIND, nullptr), 0) << strerror(errno);

  std::string out;
  int rc = run_as("taskShow", {}, &out, true);

  // An empty tree lists nothing and says so.
  ASSERT_EQ(mkdir("/var/emptyproc", 0755), 0);
  ASSERT_EQ(symlink("/var/realproc/self", "/var/emptyproc/self"), 0);
  ASSERT_EQ(mount("/var/emptyproc", "/proc", nullptr, MS_BIND, nullptr), 0);
  std::string empty_out;
  int empty_rc = run_as("taskShow", {}, &empty_out, true);
  // Two mounts lie on /proc by now, the prepared tree and the empty one on top, and each call
  // takes off one. This happens before the checks so that a failure does not leave /proc covered.
  umount2("/proc", MNT_DETACH);
  umount2("/proc", MNT_DETACH);
  umount2("/var/realproc", MNT_DETACH);

  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.rfind(" tid   pid   stat   name\n", 0), 0u) << out;
  EXPECT_NE(out.find(task_line(1, 0, 'S', "init")), std::string::npos) << out;
  // Once, not twice: the id 0 is passed down as the one to skip, so thread 0 is not listed under
  // process 0. At the top level -1 is passed, and the entry itself stays.
  EXPECT_EQ(count_of(out, task_line(0, 0, 'S', "swapper")), 1u) << out;
  EXPECT_EQ(count_of(out, task_line(100, 1, 'S', "orvisto")), 1u) << out;  // main thread not again
  for (unsigned t = 101; t <= 111; ++t)
    EXPECT_NE(out.find(task_line(t, 1, 'S', "orv_" + std::to_string(t))), std::string::npos) << t;
  EXPECT_EQ(out.find("777"), std::string::npos) << out;
  EXPECT_NE(out.find(task_line(200, 1, 'R', "a (very) long n")), std::string::npos) << out;
  EXPECT_NE(out.find(task_line(201, 1, 'D', "helper")), std::string::npos) << out;
  EXPECT_EQ(out.find(" 300 "), std::string::npos) << out;
  EXPECT_NE(out.find("get tid = 400 pthread failed !\n"), std::string::npos) << out;
  EXPECT_NE(out.find(task_line(500, 1, 'Z', "gone")), std::string::npos) << out;
  // The entry of process 500 is printed and counted before its threads are tried, so the missing
  // directory adds this message and takes nothing away.
  EXPECT_NE(out.find("open dir = /proc/500/task failed."), std::string::npos) << out;
  // Counted: swapper, init, orvisto, the long name, its helper thread, gone;
  // and the main application's 11 threads apart.
  EXPECT_TRUE(ends_with(out, "\ndev_pthread total num = 17,orvisto_pthread num = 11\n")) << out;

  EXPECT_EQ(empty_rc, 0);
  // Zero entries count as a failure in the output while the status stays 0. This message ends
  // without a newline.
  EXPECT_EQ(empty_out, " tid   pid   stat   name\nThe command taskShow exec failed.");
}
