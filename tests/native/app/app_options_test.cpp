// The command line that the application reads before the shell runs (--port), and the built
// program stopping with status 2 when a --port has no path.

#include "app_options.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::variant<AppOptions, std::string> expected;
};

// Test names carry the case; print only that.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseAppOptions : public ::testing::TestWithParam<Case> {};

TEST_P(ParseAppOptions, TakesThePortsAndPassesTheRestOn) {
  EXPECT_EQ(parse_app_options(GetParam().args), GetParam().expected);
}

const std::string kNeedsPath = "--port needs a path";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseAppOptions,
    ::testing::Values(
        Case{"Nothing", {}, AppOptions{}},
        Case{"Repeated",
             {"--port", "/tmp/ttyV", "--automation", "--port=/dev/ttyUSB3"},
             AppOptions{{"/tmp/ttyV", "/dev/ttyUSB3"}, {"--automation"}}},
        Case{"OthersKeptInOrder", {"--automation", "x"}, AppOptions{{}, {"--automation", "x"}}},
        Case{"MissingAtTheEnd", {"--port"}, kNeedsPath},
        Case{"AnOptionInsteadOfThePath", {"--port", "--automation"}, kNeedsPath},
        Case{"EmptyPath", {"--port", ""}, kNeedsPath},
        Case{"EmptyAfterEquals", {"--port="}, kNeedsPath}),
    [](const auto& info) { return info.param.name; });

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the built application with `args` and no display; returns its exit status and stderr.
Outcome run_app_binary(const std::vector<std::string>& args) {
  char tmpl[] = "/tmp/velmora-app-stderr-XXXXXX";
  const int err_fd = ::mkstemp(tmpl);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  std::vector<std::string> argv_store{VELMORA_APP_PATH};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  char no_display[] = "DISPLAY=";
  char* envp[] = {no_display, nullptr};
  pid_t pid = -1;
  Outcome run;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_fd);
  std::ifstream in(tmpl);
  std::stringstream text;
  text << in.rdbuf();
  run.err = text.str();
  ::unlink(tmpl);
  return run;
}

TEST(AppCommandLine, APortWithoutPathStopsWithStatusTwoAndOneLine) {
  for (const auto& args : {std::vector<std::string>{"--port"},
                           std::vector<std::string>{"--port", "/tmp/ttyV", "--port"}}) {
    const Outcome run = run_app_binary(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "velmora: --port needs a path\n");
  }
}

}  // namespace
}  // namespace velmora
