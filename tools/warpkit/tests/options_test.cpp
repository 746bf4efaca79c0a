// The option frame every tool's main runs: the same words for every kind of
// usage error, values parsed by their rows, and arguments counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace {

// The two rows with a bad argument count look for the beginning of this text on stderr.
void usage(FILE* out) { fputs("Usage: tool [OPTIONS] FILE\n", out); }

// The words leave out the program name, which the test puts in front. A row that expects kGoOn
// must give the values the test body checks, since those are fixed there and not part of the row.
struct Case {
  std::vector<std::string> argv;
  int status;             // what parse returns
  std::string complaint;  // what stderr says (a prefix; the usage for a bad count)
};

class OptionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(OptionsTest, ParsesOrComplains) {
  const Case& c = GetParam();
  int size = 0, verbose = 0;
  std::string path;
  warpkit::LensOptions lens;
  // The rows keep references and pointers to the locals above, which are declared first and so
  // outlive the options.
  warpkit::Options opts("tool", usage);
  opts.lens(&lens)
      .value("size", "expected a size",
             [&](const std::string& v) { return warpkit::parse_int(v, 1, 9, &size); })
      .text("path", &path)
      .flag(
          "verbose", [&] { ++verbose; }, 'v');
  std::vector<std::string> words = {"tool"};
  words.insert(words.end(), c.argv.begin(), c.argv.end());
  std::vector<char*> argv;
  // The pointers go into the strings held by words, taken by reference, so words must not grow or
  // change after this loop. The closing null matches what main receives and is not counted in
  // argc.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  std::vector<std::string> args;
  // Both streams are captured so that help and complaints stay out of the test's own output; only
  // stderr is compared.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The two ones are the least and the most positional arguments, so no file and two files are
  // both refused.
  const int status = opts.parse(static_cast<int>(words.size()), argv.data(), 1, 1, &args);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, c.status);
  // Only the beginning is compared, so an empty complaint accepts whatever stderr holds.
  EXPECT_EQ(err.substr(0, c.complaint.size()), c.complaint) << err;
  if (status == warpkit::Options::kGoOn) {
    EXPECT_EQ(args, std::vector<std::string>{"in.png"});
    EXPECT_EQ(size, 3);
    // The bundled -vv counts twice and --verbose once more.
    EXPECT_EQ(verbose, 3);
    EXPECT_EQ(path, "a b");
    EXPECT_EQ(lens.desc.fov_deg, 200);
  }
}

// Besides plain errors, the rows cover values outside their range (30 for 1 to 9, 400 degrees) and
// an option that comes last, after the file, with no value to take.
INSTANTIATE_TEST_SUITE_P(
    Rows, OptionsTest,
    ::testing::Values(
        Case{{"--size", "3", "-vv", "--verbose", "--path", "a b", "--fov", "200", "in.png"}, -1, ""},
        Case{{"--size", "30", "in.png"}, 2, "tool: --size: expected a size, got '30'\n"},
        Case{{"--fov", "400", "in.png"}, 2, "tool: --fov: expected degrees from 1 to 360, got '400'\n"},
        Case{{"in.png", "--size"}, 2, "tool: option --size needs a value\n"},
        Case{{"--sizes", "3", "in.png"}, 2, "tool: unknown option --sizes (see --help)\n"},
        Case{{"-x", "in.png"}, 2, "tool: unknown option -x (see --help)\n"},
        Case{{"a.png", "b.png"}, 2, "Usage: tool"}, Case{{}, 2, "Usage: tool"}, Case{{"--help"}, 0, ""}));

}  // namespace
