// The command line that the application reads before the shell runs (--port, --gpu, --verbose,
// --help, --version, and VELMORA_GPU from the environment), and the built program answering
// --help and --version, and stopping with status 2 on a wrong one, before it opens any window.

#include "app_options.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "version.hpp"

namespace velmora {
namespace {

// One command line and its result: the parsed options, or the complete error message as a string.
// A null gpu_env stands for a variable that is not set, as opposed to one set to "".
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::variant<AppOptions, std::string> expected;
  const char* gpu_env = nullptr;  // VELMORA_GPU
};

// Test names carry the case; print only that.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseAppOptions : public ::testing::TestWithParam<Case> {};

// Variants are equal only when they hold the same alternative with the same value, so an error
// where options were expected fails, and so does an error with different wording.
TEST_P(ParseAppOptions, TakesThePortsAndPassesTheRestOn) {
  EXPECT_EQ(parse_app_options(GetParam().args, GetParam().gpu_env), GetParam().expected);
}

const std::string kNeedsPath = "--port needs a path";
// The whole message when the value is missing, and the start of the one that quotes a wrong value:
// "--gpu=bogus" adds ", not "bogus"".
const std::string kGpuValues = "--gpu takes auto, on or off";

// The remaining fields keep their defaults, so a comparison also shows that the parser touched
// nothing else.
AppOptions with_gpu(shell::GpuMode gpu, std::vector<std::string> shell_args = {}) {
  AppOptions options;
  options.gpu = gpu;
  options.shell_args = std::move(shell_args);
  return options;
}

// The member pointer selects the flag to set. With help selected, version must still be false in
// the parser's result.
AppOptions asking(bool AppOptions::*flag) {
  AppOptions options;
  options.*flag = true;
  return options;
}

// The braces fill the first two members by position, ports and then shell arguments. Both are
// string lists, so swapping the members would still compile but change what is expected.
AppOptions verbose(std::vector<std::string> ports, std::vector<std::string> shell_args) {
  AppOptions options{std::move(ports), std::move(shell_args)};
  options.verbose = true;
  return options;
}

// The rows fix the rules where inputs compete. Ports accumulate, while the last --gpu counts: off,
// then on, gives on. A word starting with a dash is not taken as a missing value, so "--port
// --automation" is an error. Help does not hide a bad option on the line, but it does hide a bad
// environment value. That value is also ignored when --gpu is given. Row names become part of the
// test names, so each must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseAppOptions,
    ::testing::Values(
        Case{"Nothing", {}, AppOptions{}},
        Case{"Repeated",
             {"--port", "/tmp/ttyV", "--automation", "--port=/dev/ttyUSB3"},
             AppOptions{{"/tmp/ttyV", "/dev/ttyUSB3"}, {"--automation"}}},
        Case{"AutomationGoesOnInOrder",
             {"--automation", "--automation"},
             AppOptions{{}, {"--automation", "--automation"}}},
        Case{"UnknownOption", {"--automation", "--bogus"}, std::string("unknown option --bogus")},
        Case{"UnknownShortOption", {"-x"}, std::string("unknown option -x")},
        Case{"StrayArgument", {"x"}, std::string("unexpected argument \"x\"")},
        Case{"Help", {"--help"}, asking(&AppOptions::help)},
        Case{"ShortHelp", {"-h"}, asking(&AppOptions::help)},
        Case{"Version", {"--version"}, asking(&AppOptions::version)},
        Case{"HelpDespiteABogusEnv", {"--help"}, asking(&AppOptions::help), "fast"},
        Case{
            "HelpStillChecksTheLine", {"--help", "--bogus"}, std::string("unknown option --bogus")},
        Case{"MissingAtTheEnd", {"--port"}, kNeedsPath},
        Case{"AnOptionInsteadOfThePath", {"--port", "--automation"}, kNeedsPath},
        Case{"EmptyPath", {"--port", ""}, kNeedsPath},
        Case{"EmptyAfterEquals", {"--port="}, kNeedsPath},
        Case{"GpuDefaultsToAuto",
             {"--automation"},
             with_gpu(shell::GpuMode::automatic, {"--automation"})},
        Case{"GpuOnSeparate",
             {"--gpu", "on", "--automation"},
             with_gpu(shell::GpuMode::on, {"--automation"})},
        Case{"GpuOffEquals", {"--gpu=off"}, with_gpu(shell::GpuMode::off)},
        Case{"GpuAutoEquals", {"--gpu=auto"}, with_gpu(shell::GpuMode::automatic)},
        Case{"GpuLastOneCounts", {"--gpu=off", "--gpu", "on"}, with_gpu(shell::GpuMode::on)},
        Case{"GpuBogus", {"--gpu=bogus"}, kGpuValues + ", not \"bogus\""},
        Case{"GpuBogusSeparate", {"--gpu", "ON"}, kGpuValues + ", not \"ON\""},
        Case{"GpuMissingAtTheEnd", {"--gpu"}, kGpuValues},
        Case{"GpuAnOptionInsteadOfTheValue", {"--gpu", "--verbose"}, kGpuValues},
        Case{"GpuEmptyAfterEquals", {"--gpu="}, kGpuValues},
        Case{"GpuLookalikeIsUnknown", {"--gpus=on"}, std::string("unknown option --gpus=on")},
        Case{"VerboseTakenAnywhere",
             {"--automation", "--verbose", "--port=/tmp/ttyV"},
             verbose({"/tmp/ttyV"}, {"--automation"})},
        Case{"EnvGivesTheMode", {}, with_gpu(shell::GpuMode::off), "off"},
        Case{"CommandLineWinsOverEnv", {"--gpu=on"}, with_gpu(shell::GpuMode::on), "off"},
        Case{"EmptyEnvIsUnset", {}, with_gpu(shell::GpuMode::automatic), ""},
        Case{
            "BogusEnv", {}, std::string("VELMORA_GPU takes auto, on or off, not \"fast\""), "fast"},
        Case{"BogusEnvOverriddenByCommandLine",
             {"--gpu=off"},
             with_gpu(shell::GpuMode::off),
             "fast"}),
    [](const auto& info) { return info.param.name; });

// The status stays -1 when the program could not be started or was ended by a signal, which no
// real exit status can equal.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_and_remove(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  // For an empty file this inserts nothing and sets the stream's fail bit; the result is then the
  // empty string, which the tests compare with.
  text << in.rdbuf();
  ::unlink(path);
  return text.str();
}

// Runs the built application with `args` and no display; returns its exit status, stdout and
// stderr.
Outcome run_app_binary(const std::vector<std::string>& args, std::string gpu_env = {}) {
  // Writable arrays, since mkstemp puts the final name in place of the X's. Two separate files let
  // a test require that one stream is empty while the other has an exact text.
  char out_path[] = "/tmp/velmora-app-stdout-XXXXXX";
  char err_path[] = "/tmp/velmora-app-stderr-XXXXXX";
  const int out_fd = ::mkstemp(out_path);
  const int err_fd = ::mkstemp(err_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  std::vector<std::string> argv_store{VELMORA_APP_PATH};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only after the list is complete, because growing it could move the
  // strings they point into.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  char no_display[] = "DISPLAY=";
  std::string gpu = "VELMORA_GPU=" + gpu_env;
  // This is the child's entire environment, so a VELMORA_GPU or a display setting of the test run
  // cannot reach it. An empty gpu_env passes "VELMORA_GPU=", which the parser treats as unset.
  char* envp[] = {no_display, gpu.data(), nullptr};
  pid_t pid = -1;
  Outcome run;
  // Waiting for the exit before the files are read ensures that they hold the complete output.
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);
  run.out = read_and_remove(out_path);
  run.err = read_and_remove(err_path);
  return run;
}

TEST(AppCommandLine, APortWithoutPathStopsWithStatusTwoAndOneLine) {
  // The second line has a valid port first: an accepted one does not excuse a later --port at the
  // end without its path.
  for (const auto& args : {std::vector<std::string>{"--port"},
                           std::vector<std::string>{"--port", "/tmp/ttyV", "--port"}}) {
    const Outcome run = run_app_binary(args);
    EXPECT_EQ(run.status, 2);
    // The whole of stderr is compared, so an additional warning from a library would fail the test
    // too.
    EXPECT_EQ(run.err, "velmora: --port needs a path\n" + app_usage());
  }
}

// Stopped before the display is even looked at: the text is the option's, not GTK's.
TEST(AppCommandLine, AWrongGpuModeStopsWithStatusTwoAndOneLine) {
  // The last row has no arguments, so its error can come only from the environment and names the
  // variable instead of the option.
  struct {
    std::vector<std::string> args;
    std::string env;
    std::string err;
  } const cases[] = {
      {{"--gpu=bogus"}, "", "velmora: --gpu takes auto, on or off, not \"bogus\"\n"},
      {{"--gpu"}, "", "velmora: --gpu takes auto, on or off\n"},
      {{}, "sometimes", "velmora: VELMORA_GPU takes auto, on or off, not \"sometimes\"\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = run_app_binary(c.args, c.env);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err + app_usage());
  }
}

// Before the display is looked at (none is set here), the program has answered and stopped: a
// mistyped option never goes on to open a window.
TEST(AppCommandLine, AnUnknownOptionOrStrayArgumentStopsWithStatusTwoAndTheUsage) {
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"--bogus"}, "velmora: unknown option --bogus"},
      {{"--port", "/tmp/ttyV", "--prot=/tmp/ttyW"}, "velmora: unknown option --prot=/tmp/ttyW"},
      {{"/dev/ttyUSB0"}, "velmora: unexpected argument \"/dev/ttyUSB0\""},
  };
  for (const auto& c : cases) {
    const Outcome run = run_app_binary(c.args);
    EXPECT_EQ(run.status, 2) << c.first_line;
    // The usage goes to stderr after an error; only --help puts it on stdout.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.first_line + "\n" + app_usage());
  }
}

TEST(AppCommandLine, HelpListsEachOptionOnOneLine) {
  const Outcome run = run_app_binary({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The test calls the same function itself, so this checks that the program prints the text
  // unchanged. The checks below look at the text's own content.
  EXPECT_EQ(run.out, app_usage());
  EXPECT_TRUE(run.out.starts_with("Usage: velmora [options]\n"));
  for (const char* option : {"--port PATH", "--gpu MODE", "--verbose", "--version", "-h, --help"}) {
    // The newline and two spaces tie the match to the start of an option's line; a mention inside
    // another description does not count.
    EXPECT_NE(run.out.find("\n  " + std::string(option)), std::string::npos) << option;
  }
  std::istringstream lines(run.out);
  // Keeps every line within 100 characters.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
  // The test build's own option is not offered by the program people run.
  EXPECT_EQ(run.out.find("--automation"), std::string::npos);
  EXPECT_NE(app_usage(true).find("--automation"), std::string::npos);
}

TEST(AppCommandLine, VersionIsTheProjectsWithTheCheckoutsDescription) {
  const Outcome run = run_app_binary({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, version_line("velmora"));
  // The comparison above would hold for whatever number both sides were built with; this one pins
  // the number itself.
  EXPECT_TRUE(run.out.starts_with("velmora 0.1.0")) << run.out;
}

// Passes number and description explicitly, so the result does not depend on the checkout. An
// empty description leaves out the parentheses as well, and the line break is part of the result.
TEST(VersionLine, AddsTheGitDescriptionWhenKnown) {
  EXPECT_EQ(version_line("velmora", "0.1.0", ""), "velmora 0.1.0\n");
  EXPECT_EQ(version_line("velmora-sim", "1.2.3", "55e1d15-dirty"),
            "velmora-sim 1.2.3 (git 55e1d15-dirty)\n");
}

}  // namespace
}  // namespace velmora
