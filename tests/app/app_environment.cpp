/*
 * Gives the test run a scratch home and a single WebDriver, on which the fixture opens a new
 * session for each test. The environment variables are set before the driver starts, because the
 * driver and the application it launches inherit them. Teardown goes the other way round, driver
 * first and directory last.
 */
#include "app_environment.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::apptest {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string("set ") + name);
  return value;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void AppEnvironment::SetUp() {
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/velmora-app-XXXXXX";
  home_ = mkdtemp(dir);
  setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  // Files the application saves land in the run's own download folder, never in the user's. Its
  // name is not the fallback's "Downloads", so a test can tell the setting was followed.
  setenv("HOME", home_.c_str(), 1);
  downloads_ = home_ / "saved files";
  std::filesystem::create_directories(home_ / "config");
  // The temporary stream closes at the end of this statement, so the setting is on disk before the
  // driver starts.
  std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/saved files\"\n";
  driver_ = std::make_unique<WebDriver>();
}

void AppEnvironment::TearDown() {
  driver_.reset();
  std::filesystem::remove_all(home_);
}

const std::filesystem::path& AppEnvironment::downloads() { return downloads_; }

WebDriver& AppEnvironment::driver() {
  // The pointer is set only between SetUp and TearDown.
  if (!driver_) throw std::runtime_error("the WebDriver environment is not set up");
  return *driver_;
}

void App::SetUp() {
  app = std::make_unique<Session>(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"));
}

nlohmann::json App::invoke(const std::string& command, const nlohmann::json& args) {
  // The script sees the JSON array's elements as args[0] and args[1].
  return app->await("return await window.__VELMORA_IPC__.invoke(args[0], args[1]);",
                    nlohmann::json::array({command, args}));
}

}  // namespace velmora::apptest
