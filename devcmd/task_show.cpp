// taskShow: every process under /proc and its threads, with the main
// application's threads counted apart.
#include "task_show.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { PATH_LEN = 64, STAT_LEN = 128, NAME_LEN = 16 };

// Thread directories lie at /proc/PID/task; one level deeper would list each
// thread's threads again.
const int kMaxSlashes = 4;

int count_slashes(const char* s) {
  int n = 0;
  for (; *s; ++s)
    if (*s == '/') ++n;
  return n;
}

// Reads at most STAT_LEN - 1 bytes of the stat file; false when it cannot.
bool read_stat(const char* path, char* buf) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buf, STAT_LEN - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
}

}  // namespace

int list_tasks(const char* dir, int* orvisto_count, long long skip_id) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int counted = 0;
  int orvisto = 0;
  struct dirent* e;
  while ((e = readdir(d)) != nullptr) {
    char path[PATH_LEN];
    struct stat st;
    if ((size_t)snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= sizeof path ||
        lstat(path, &st) != 0) {
      puts("lstat fail");
      continue;
    }
    if (!S_ISDIR(st.st_mode) || e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    unsigned id = (unsigned)strtoul(e->d_name, nullptr, 10);
    if ((long long)id == skip_id) continue;

    char stat_text[STAT_LEN];
    if ((size_t)snprintf(path, sizeof path, "%s/%u/stat", dir, id) >= sizeof path ||
        !read_stat(path, stat_text))
      continue;
    // The name may itself hold parentheses: it runs to the last ")".
    char* open_paren = strchr(stat_text, '(');
    char* close_paren = strrchr(stat_text, ')');
    if (!open_paren || !close_paren || close_paren < open_paren) continue;
    char name[NAME_LEN];
    size_t name_len = (size_t)(close_paren - open_paren - 1);
    if (name_len > NAME_LEN - 1) name_len = NAME_LEN - 1;
    memcpy(name, open_paren + 1, name_len);
    name[name_len] = '\0';

    char state;
    unsigned parent;
    if (close_paren[1] != '\0' && sscanf(close_paren + 2, "%c %u", &state, &parent) == 2) {
      printf("%4u  %4u     %c    %s\n", id, parent, state, name);
      ++counted;
    } else {
      printf("get tid = %d pthread failed !\n", (int)id);
    }

    if ((size_t)snprintf(path, sizeof path, "%s/%u/task", dir, id) >= sizeof path ||
        count_slashes(path) > kMaxSlashes)
      continue;
    // The main thread's id is the process id: it is already listed above.
    int sub = list_tasks(path, nullptr, id);
    if (sub < 0)
      printf("open dir = %s failed.", path);
    else if (strcmp(name, "orvisto") == 0)
      orvisto += sub;
    else
      counted += sub;
  }
  closedir(d);
  if (orvisto_count) *orvisto_count = orvisto;
  return counted;
}

int show_tasks() {
  puts(" tid   pid   stat   name");
  int orvisto = 0;
  int total = list_tasks("/proc", &orvisto, NO_SKIP_ID);
  if (total <= 0)
    fputs("The command taskShow exec failed.", stdout);
  else
    printf("dev_pthread total num = %d,orvisto_pthread num = %d\n", total + orvisto, orvisto);
  return 0;
}
