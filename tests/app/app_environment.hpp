#pragma once
// What every real-application test shares: one WebKitWebDriver for the whole run, a fresh home
// and data directory for the application (its download folder "saved files" in it), and small
// helpers for the environment ctest sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "webdriver.hpp"

namespace velmora::apptest {

// The value of an environment variable ctest sets; throws naming it when unset.
std::string env(const char* name);
std::string read_file(const std::string& path);

// Registered by the shared main; tests reach the driver through `driver()`.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static WebDriver& driver();
  // The folder the application saves downloads to (the run's XDG download folder).
  static const std::filesystem::path& downloads();

 private:
  static inline std::unique_ptr<WebDriver> driver_;
  static inline std::filesystem::path downloads_;
  std::filesystem::path home_;
};

// A fixture that starts the automation build before each test and closes it after.
class App : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { app.reset(); }
  // Calls a native command through the page's bridge: {"ok": result} or {"err": text}.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args);

  std::unique_ptr<Session> app;
};

}  // namespace velmora::apptest
