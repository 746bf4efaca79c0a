// Shared support for tests: private namespaces, child processes, GBK bytes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testkit {

// Enters a private network namespace (loopback up) and a private mount
// namespace with fresh tmpfs on /var and /mnt, so the programs can use their
// real paths ("/var/cmd_server", port 36001, "/mnt") without touching the
// machine. Not root: tries an unprivileged user namespace first. Must run
// before any thread is started. Returns false and says why when the machine
// cannot do it.
bool enter_private_namespaces(std::string* why);

// True once enter_private_namespaces succeeded in this process (the
// integration main calls it); integration tests skip otherwise.
bool in_private_namespaces();
const std::string& namespaces_unavailable_reason();

// Directories of the build tree, fixed at configure time.
std::string bin_dir();     // build/bin: rigtestd, devcmd and the devcmd links
std::string lib_dir();     // build/lib: libdewarp.so
std::string sim_dir();     // stand-ins this machine runs (cmd_server, ...)
std::string tools_dir();   // people's tools this machine runs (t1tool)
std::string bench_dir();   // load generators this machine runs (rigtestd_flood)
std::string source_dir();  // the checkout

// Starting the product programs: one way for every test, on every build.
//
// On the host build rigtestd, devcmd and its links are programs of this
// machine. On the ARM build they are ARM executables, which the kernel here
// cannot start (no handler is registered for them, and registering one would
// change the whole machine), so they run under the user-mode emulator. A test
// writes the same lines for both:
//
//   spawn({program("rigtestd")},
//         {"LD_PRELOAD=" + board_preload(), "PATH=" + shell_path()});
//   run({program("getIp")}, &out);                      // argv[0] is kept
//   run({"/bin/sh", "-c", "getIp"}, &out, {"PATH=" + shell_path()});
//
// spawn() and run() start an ARM executable as
// "qemu-arm -L / -0 ARGV0 [-E LD_PRELOAD=...] PATH ARGS...": argv[0] stays
// what the test gave (devcmd dispatches on it), and LD_PRELOAD reaches the
// ARM program, not the emulator (a host program that would load it too).
// A shell cannot do this by itself: shell_path() begins with a directory of
// small launchers, one per program name, that do the same (on the host build
// it is bin/ itself). The stand-ins (sim_dir(), tools_dir(), bench_dir())
// stay programs of this machine on both builds: tests read their /proc
// entries, which the emulator would change.
std::string program(const std::string& name);  // bin_dir()/name
std::string shell_bin_dir();                   // the launchers (bin_dir() on the host build)
std::string shell_path();                      // PATH: shell_bin_dir(), then this process's PATH
std::string board_preload();                   // LD_PRELOAD value of the simulated board

// What spawn() executes for the program at path with the given argv: the
// file to execute and its argv. On the ARM build an ARM program's becomes the
// emulator's command line, and *env gets the changes it needs (LD_PRELOAD
// moves into the command line; a bare "LD_PRELOAD" entry unsets it). For a
// test that forks and executes by itself.
struct Launch {
  std::string path;
  std::vector<std::string> argv;
};
Launch launch(const std::string& path, const std::vector<std::string>& argv, std::vector<std::string>* env);
// Applies such environment changes in a forked child, before it executes.
void apply_env(const std::vector<std::string>& env);

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the child's stdout+stderr, or -1
};

// Starts argv[0] (a path) with extra "NAME=value" environment entries (a
// bare "NAME" removes one). With capture, stdout and stderr go to a pipe the
// caller reads (read_all/wait). A product program of the ARM build starts
// under the emulator (see program() above).
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            bool capture = true);

// Waits up to timeout_ms for the child; kills it (SIGKILL) when it overruns.
// Returns the exit status, 128+signal when killed by a signal, or -1 on
// time-out. Collects the remaining output into *out when given.
int wait(Child& c, int timeout_ms, std::string* out = nullptr, bool* timed_out = nullptr);

// Sends SIGTERM, then SIGKILL after grace_ms, and reaps.
void stop(Child& c, int grace_ms = 1000);

// Runs a command to completion and returns its exit status; output in *out.
int run(const std::vector<std::string>& argv, std::string* out = nullptr,
        const std::vector<std::string>& env = {}, int timeout_ms = 30000);

// UTF-8 text converted to GBK bytes by the C library's iconv: an encoding
// independent of the program's own compiled literals.
std::string gbk(const std::string& utf8);
std::string utf8_from_gbk(const std::string& gbk_bytes);

std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& data);

// Polls until path exists (a socket or file a child creates), up to timeout_ms.
bool wait_for_path(const std::string& path, int timeout_ms);

// Counts the open descriptors of a process (its /proc/PID/fd entries).
int count_fds(pid_t pid);
// Counts the threads of a process (its /proc/PID/task entries).
int count_threads(pid_t pid);

}  // namespace testkit

// In an integration test body: skip when the namespaces could not be made.
#define TESTKIT_REQUIRE_NAMESPACES()                                                                    \
  do {                                                                                                  \
    if (!::testkit::in_private_namespaces())                                                            \
      GTEST_SKIP() << "private namespaces unavailable: " << ::testkit::namespaces_unavailable_reason(); \
  } while (0)
