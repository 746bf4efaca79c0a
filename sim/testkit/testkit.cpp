/*
 * Isolates a test process from the machine and runs programs for it with a deadline.
 * enter_private_namespaces comes first and records its outcome in two globals that the skip check
 * reads later. spawn asks launch for the real command line, builds the environment, then forks;
 * the resulting Child is passed to wait or stop, which reap it, close its pipe and reset its
 * fields. run joins spawn and wait for the common case. The remaining helpers convert text, read
 * and write files, and inspect /proc.
 */
#include "testkit.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testkit {
namespace {

// Set only by enter_private_namespaces: on success the flag turns true and the reason is emptied,
// on failure the reason alone changes.
bool g_in_ns = false;
std::string g_reason = "not entered";

// The text goes out in a single write because the kernel takes a user namespace's ID map in one
// write only; a short write counts as failure.
bool write_str(const char* path, const std::string& s) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, s.data(), s.size()) == (ssize_t)s.size();
  close(fd);
  return ok;
}

bool loopback_up(std::string* why) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    *why = std::string("socket: ") + strerror(errno);
    return false;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    // The flags were read first so that the ones already set survive the write back.
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!ok) *why = std::string("bringing up lo: ") + strerror(errno);
  close(s);
  return ok;
}

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Returns an empty string when the converter is missing or the input is invalid or cut short,
// which a caller cannot tell from converting empty input.
std::string convert(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return std::string();
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = &out[0];
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == (size_t)-1) return std::string();
  // iconv lowered ol by what it wrote, so the difference is the length of the result.
  out.resize(out.size() - ol);
  return out;
}

}  // namespace

// The order matters: the user namespace supplies the privileges for the other two, and the mounts
// must come after the mount namespace is private. A failure part way undoes no earlier step, but
// in_private_namespaces stays false.
bool enter_private_namespaces(std::string* why) {
  std::string reason;
  if (geteuid() != 0) {
    // The IDs are read before unshare, since afterwards they show as the overflow ID until a map
    // is written.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) {
      reason = std::string("not root and no unprivileged user namespaces (unshare: ") + strerror(errno) + ")";
      goto fail;
    }
    // An unprivileged process must give up setgroups before it may write gid_map. The result is
    // not checked here; if the denial was needed and failed, the gid_map write below fails and is
    // reported.
    write_str("/proc/self/setgroups", "deny");
    // For user 1000 the line is "0 1000 1": one ID, with 0 inside standing for 1000 outside.
    if (!write_str("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_str("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      reason = "cannot map root in the user namespace";
      goto fail;
    }
  }
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    reason = std::string("unshare(net, mount): ") + strerror(errno);
    goto fail;
  }
  // Mounts may be shared with the parent namespace by default; without this the tmpfs mounts below
  // could show up on the machine itself.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    reason = std::string("making / private: ") + strerror(errno);
    goto fail;
  }
  if (!loopback_up(&reason)) goto fail;
  for (const char* dir : {"/var", "/mnt"}) {
    if (mount("tmpfs", dir, "tmpfs", 0, "size=64m,mode=0755") != 0) {
      reason = std::string("tmpfs on ") + dir + ": " + strerror(errno);
      goto fail;
    }
  }
  g_in_ns = true;
  g_reason.clear();
  return true;
fail:
  g_reason = reason;
  if (why) *why = reason;
  return false;
}

bool in_private_namespaces() { return g_in_ns; }
const std::string& namespaces_unavailable_reason() { return g_reason; }

std::string bin_dir() { return TESTKIT_BUILD_DIR "/bin"; }
std::string lib_dir() { return TESTKIT_BUILD_DIR "/lib"; }
std::string sim_dir() { return TESTKIT_HOST_DIR "/sim"; }
std::string tools_dir() { return TESTKIT_HOST_DIR "/tools"; }
std::string bench_dir() { return TESTKIT_HOST_DIR "/bench"; }
std::string source_dir() { return TESTKIT_SOURCE_DIR; }

std::string program(const std::string& name) { return bin_dir() + "/" + name; }

std::string shell_bin_dir() { return TESTKIT_SHELL_BIN_DIR; }

// An unset and an empty PATH are treated alike, since an empty entry would mean the current
// directory.
std::string shell_path() {
  const char* path = getenv("PATH");
  return shell_bin_dir() + ":" + (path && *path ? path : "/usr/bin:/bin");
}

// "$LIB" is expanded by each dynamic loader to its own library directory, so
// one value serves the ARM rigtestd and the host shell it starts alike.
std::string board_preload() { return TESTKIT_BUILD_DIR "/sim/preload/$LIB/libsimboard.so"; }

namespace {

// Whether path is an executable of the architecture the emulator runs.
bool needs_emulator(const std::string& path) {
  if (TESTKIT_EMULATOR[0] == '\0') return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as native, so the failure surfaces at execve as exit
  // status 127.
  if (fd < 0) return false;
  // Twenty bytes reach just past e_machine, stored low byte first at offset 18: 28 00 reads as 40.
  unsigned char h[20];
  bool ok = read(fd, h, sizeof h) == (ssize_t)sizeof h;
  close(fd);
  const unsigned kEmArm = 40;  // e_machine of a 32-bit ARM ELF file
  return ok &&
         memcmp(h,
                "\x7f"
                "ELF",
                4) == 0 &&
         (h[18] | h[19] << 8) == kEmArm;
}

}  // namespace

// For argv {"getIp", "x"} the result is the emulator, -L / -0 getIp, an optional -E pair, the
// path, then x. A native program comes back unchanged and env is not touched.
Launch launch(const std::string& path, const std::vector<std::string>& argv, std::vector<std::string>* env) {
  if (!needs_emulator(path)) return {path, argv};
  Launch l{TESTKIT_EMULATOR, {TESTKIT_EMULATOR, "-L", "/", "-0", argv.empty() ? path : argv[0]}};
  // The preload, given or inherited, is the ARM program's; the emulator
  // itself must start without it.
  const char* inherited = getenv("LD_PRELOAD");
  // The inherited value is only the starting point. Entries in env replace it, the last one
  // winning, and are erased as they are read.
  std::string preload = inherited ? inherited : "";
  bool have = inherited != nullptr;
  for (auto it = env->begin(); it != env->end();) {
    if (it->compare(0, 10, "LD_PRELOAD") == 0 && (it->size() == 10 || (*it)[10] == '=')) {
      // A bare "LD_PRELOAD" has 10 characters and means no preload; "LD_PRELOAD=" has 11 and means
      // one set to empty.
      have = it->size() > 10;
      preload = have ? it->substr(11) : "";
      it = env->erase(it);
    } else {
      ++it;
    }
  }
  env->push_back("LD_PRELOAD");
  if (have) {
    l.argv.push_back("-E");
    l.argv.push_back("LD_PRELOAD=" + preload);
  }
  l.argv.push_back(path);
  if (!argv.empty()) l.argv.insert(l.argv.end(), argv.begin() + 1, argv.end());
  return l;
}

// Changes the calling process's own environment. Entries apply in order, so a later one for the
// same name wins.
void apply_env(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    size_t eq = e.find('=');
    if (eq == std::string::npos)
      unsetenv(e.c_str());
    else
      setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }
}

// pid stays -1 when argv is empty or when the pipe or fork fails. A program that cannot be
// executed still yields a valid pid, and wait then returns 127.
Child spawn(const std::vector<std::string>& given_argv, const std::vector<std::string>& given_env,
            bool capture) {
  Child c;
  if (given_argv.empty()) return c;
  std::vector<std::string> env = given_env;
  Launch l = launch(given_argv[0], given_argv, &env);
  const std::vector<std::string>& argv = l.argv;
  int p[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the executed program; the copies made by dup2 do not
  // carry the flag.
  if (capture && pipe2(p, O_CLOEXEC) != 0) return c;
  // These pointers refer to strings inside l, which must stay unmodified until execve.
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  // An entry "NAME=value" sets NAME; a bare "NAME" removes it.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool overridden = false;
    for (auto& x : env) {
      // The "=" is part of the comparison so that an entry for PATH does not also drop PATHX=.
      std::string name = x.substr(0, x.find('=')) + "=";
      if (entry.compare(0, name.size(), name) == 0) overridden = true;
    }
    if (!overridden) envs.push_back(entry);
  }
  for (auto& x : env)
    if (x.find('=') != std::string::npos) envs.push_back(x);
  std::vector<char*> ev;
  for (auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  // The highest descriptor a fallback close must reach, found before the
  // fork: the child may call only what is safe between fork and exec.
  struct rlimit lim;
  // Capped at 1048576 so that a huge limit cannot make the close loop endless; 65536 stands in
  // when there is no finite limit.
  int fd_limit = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                     ? (int)std::min<rlim_t>(lim.rlim_cur, 1 << 20)
                     : 1 << 16;
  pid_t pid = fork();
  if (pid == 0) {
    if (capture) {
      dup2(p[1], 1);
      dup2(p[1], 2);
    }
    // The program gets the standard descriptors only. Whatever else this
    // process holds without close-on-exec (ctest's log and pipes, another
    // test's sockets) would otherwise reach the program and every shell it
    // starts, and a test of what those inherit would see the test's own.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
      for (int fd = 3; fd < fd_limit; ++fd) close(fd);
    execve(l.path.c_str(), av.data(), ev.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, whose pending
    // output would otherwise appear twice.
    _exit(127);
  }
  if (capture) {
    // While the parent held the write end, reading would never reach end of file.
    close(p[1]);
    c.out_fd = p[0];
  }
  c.pid = pid;
  return c;
}

// Waits up to wait_ms for the first data only, then takes what is already there. End of file or a
// read error closes the descriptor and sets it to -1, which makes later calls do nothing.
static void drain(Child& c, std::string* out, int wait_ms) {
  if (c.out_fd < 0) return;
  struct pollfd pfd = {c.out_fd, POLLIN, 0};
  while (poll(&pfd, 1, wait_ms) > 0) {
    char buf[4096];
    ssize_t n = read(c.out_fd, buf, sizeof buf);
    if (n <= 0) {
      close(c.out_fd);
      c.out_fd = -1;
      return;
    }
    if (out) out->append(buf, n);
    wait_ms = 0;
  }
}

// A Child that never started, or was already waited for, gives -1 at once with timed_out false.
// That flag is what separates a time-out from the other -1 results.
int wait(Child& c, int timeout_ms, std::string* out, bool* timed_out) {
  if (timed_out) *timed_out = false;
  if (c.pid <= 0) return -1;
  long long deadline = now_ms() + timeout_ms;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (now_ms() >= deadline) {
      kill(c.pid, SIGKILL);
      // Blocking is acceptable here because SIGKILL cannot be caught or ignored; the call also
      // reaps the child.
      waitpid(c.pid, &status, 0);
      if (timed_out) *timed_out = true;
      drain(c, out, 0);
      if (c.out_fd >= 0) {
        close(c.out_fd);
        c.out_fd = -1;
      }
      c.pid = -1;
      return -1;
    }
    // Reading while waiting keeps a talkative child from blocking on a full pipe and so never
    // exiting. Output is consumed even when out is null. Once the pipe has closed, the sleep paces
    // the loop instead.
    if (c.out_fd >= 0)
      drain(c, out, 10);
    else
      usleep(10000);
  }
  // The child is gone; whatever it wrote is in the pipe (unless a grandchild
  // still holds it open, so do not block on it).
  drain(c, out, 50);
  if (c.out_fd >= 0) {
    close(c.out_fd);
    c.out_fd = -1;
  }
  // Clearing the pid keeps a later stop from signalling an unrelated process that was given the
  // same number.
  c.pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The escalation to SIGKILL is wait's own time-out path. Output still in the pipe is read and
// thrown away.
void stop(Child& c, int grace_ms) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGTERM);
  bool to = false;
  wait(c, grace_ms, nullptr, &to);
}

int run(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& env,
        int timeout_ms) {
  // Capture is on even when out is null, so the program's output never mixes with the test's own.
  Child c = spawn(argv, env, true);
  return wait(c, timeout_ms, out);
}

std::string gbk(const std::string& utf8) { return convert(utf8, "GBK", "UTF-8"); }
std::string utf8_from_gbk(const std::string& g) { return convert(g, "UTF-8", "GBK"); }

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  return bool(f);
}

bool wait_for_path(const std::string& path, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  struct stat st;
  // The path is checked before the deadline, so a time-out of 0 still makes one attempt.
  while (stat(path.c_str(), &st) != 0) {
    if (now_ms() >= deadline) return false;
    usleep(5000);
  }
  return true;
}

// Entries of one of a process's /proc folders, or -1 when it is gone.
static int count_proc_entries(pid_t pid, const char* what) {
  std::string dir = "/proc/" + std::to_string(pid) + "/" + what;
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// For the calling process itself the count includes the descriptor that opendir holds during the
// listing.
int count_fds(pid_t pid) { return count_proc_entries(pid, "fd"); }

int count_threads(pid_t pid) { return count_proc_entries(pid, "task"); }

}  // namespace testkit
