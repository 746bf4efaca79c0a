// calibrate_accuracy [WORKDIR]: for each lens (the library's three models and
// a polynomial lens wider than 180 degrees), renders 20 shots of an 8x6
// board at 2048 x 2048 with noise, blur and one misprinted board, calibrates
// them, and prints how close the lens made is to the truth and how long the
// calibration took.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "truth_check.h"

namespace {

// Both output streams of the command are discarded so that the table is all that reaches stdout.
// The result is std::system's wait status, not a plain exit code: on Linux a tool that exits with
// 1 gives 256 here, and that is the status the failure row prints.
int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp/calibrate_accuracy";
  // An already existing directory is fine, as the result is not looked at; only the last component
  // of the path is created.
  mkdir(work.c_str(), 0777);
  struct Case {
    const char* name;
    const char* lens;
  } cases[] = {
      {"equidistant-185", "--projection equidistant --radius 1000 --fov 185"},
      {"stereographic-180", "--projection stereographic --radius 1000 --fov 180"},
      {"table-200", "--projection lut --radius 1000 --fov 200"},
      {"polynomial-220", "--poly 500,-20,1.6 --fov 220"},
  };
  printf("%-18s %9s %9s %9s %9s  %-14s %-14s %8s\n", "lens", "in 0.5px", "worst px", "curve", "centre px",
         "misprinted", "named", "time s");
  for (const Case& c : cases) {
    // Each lens has its own pair of directories, so a failure in one leaves the others' reports in
    // place.
    const std::string shots = work + "/" + c.name, out = shots + "-out";
    std::string scene = std::string(SCENE_TOOL) +
                        " --board 8x6 --size 2048x2048 --true-center 1023.4,1026.7" +
                        " --shots 20 --noise 2 --blur 1.0 --misprint 9:1.03 " + c.lens + " " + shots;
    // Old output goes first, so a rerun cannot pick up shots or a report left by an earlier one. A
    // failure skips only this lens.
    if (run("rm -rf " + shots + " " + out) != 0 || run(scene) != 0) {
      printf("%-18s could not render the shots\n", c.name);
      continue;
    }
    auto t0 = std::chrono::steady_clock::now();
    // The shell expands shot-*.png; the time taken covers the whole process, start-up and report
    // writing included.
    int rc = run(std::string(CALIBRATE_TOOL) + " --board 8x6 --out " + out + " " + shots + "/shot-*.png");
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      printf("%-18s calibration failed (status %d), see %s/report.txt\n", c.name, rc, out.c_str());
      continue;
    }
    calib::TruthCheck t = calib::check_against_truth(shots + "/truth.json", out + "/report.json");
    // "?" stays when the report cannot be opened or has no spoilers key; an empty list prints as
    // "none".
    std::string named = "?";
    {
      FILE* f = fopen((out + "/report.json").c_str(), "r");
      if (f) {
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
        auto p = s.find("\"spoilers\": [");
        if (p != std::string::npos) {
          auto e = s.find(']', p);
          // 13 is the length of the searched key with its colon, space and bracket, so the text
          // starts just inside the list: ["a", "b"] becomes a,b once quotes, spaces and newlines
          // are erased.
          named = s.substr(p + 13, e - p - 13);
          for (char ch : {'"', ' ', '\n'})
            for (auto q = named.find(ch); q != std::string::npos; q = named.find(ch)) named.erase(q, 1);
        }
      }
    }
    printf("%-18s %8.1f%% %9.3f %8.1f%% %9.3f  %-14s %-14s %8.1f\n", c.name, 100 * t.within_half_px,
           t.worst_px, 100 * t.curve_within_half_px, t.centre_error_px, t.misprinted.c_str(),
           named.empty() ? "none" : named.c_str(), secs);
    // Shows each row as soon as its lens is done, even when stdout is a pipe.
    fflush(stdout);
  }
  return 0;
}
