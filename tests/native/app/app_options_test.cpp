// The command line that the application reads before the shell runs (--port, --gpu, --verbose,
// and VELMORA_GPU from the environment), and the built program stopping with status 2 on a wrong
// one before it opens any window.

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
  const char* gpu_env = nullptr;  // VELMORA_GPU
};

// Test names carry the case; print only that.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseAppOptions : public ::testing::TestWithParam<Case> {};

TEST_P(ParseAppOptions, TakesThePortsAndPassesTheRestOn) {
  EXPECT_EQ(parse_app_options(GetParam().args, GetParam().gpu_env), GetParam().expected);
}

const std::string kNeedsPath = "--port needs a path";
const std::string kGpuValues = "--gpu takes auto, on or off";

AppOptions with_gpu(shell::GpuMode gpu, std::vector<std::string> shell_args = {}) {
  AppOptions options;
  options.gpu = gpu;
  options.shell_args = std::move(shell_args);
  return options;
}

AppOptions verbose(std::vector<std::string> ports, std::vector<std::string> shell_args) {
  AppOptions options{std::move(ports), std::move(shell_args)};
  options.verbose = true;
  return options;
}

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
        Case{"GpuLookalikeGoesOn", {"--gpus=on"}, AppOptions{{}, {"--gpus=on"}}},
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

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the built application with `args` and no display; returns its exit status and stderr.
Outcome run_app_binary(const std::vector<std::string>& args, std::string gpu_env = {}) {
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
  std::string gpu = "VELMORA_GPU=" + gpu_env;
  char* envp[] = {no_display, gpu.data(), nullptr};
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

// Stopped before the display is even looked at: the text is the option's, not GTK's.
TEST(AppCommandLine, AWrongGpuModeStopsWithStatusTwoAndOneLine) {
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
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace velmora
