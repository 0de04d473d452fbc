#include "shell/shell.hpp"

#include "shell/backend.hpp"
#include "shell/core.hpp"

namespace velmora::embedded {
extern const unsigned char bridge_js[];
extern const std::size_t bridge_js_stored;
}  // namespace velmora::embedded

namespace velmora::shell {

std::string_view bridge_script() {
  return {reinterpret_cast<const char*>(embedded::bridge_js), embedded::bridge_js_stored};
}

Builder::Builder() : core_(std::make_unique<Core>()) {}

// Commands finish before the modules they use go away; the outbox inside core_ outlives both.
Builder::~Builder() { core_->stop(); }

Emitter& Builder::emitter() { return *core_; }

Builder& Builder::module(std::unique_ptr<Module> module) {
  core_->add_module(std::move(module));
  return *this;
}

void Builder::run(Config config, std::vector<std::string> args) {
  core_->set_permissions(config.permissions);
  run_backend(*core_, config, args);
}

}  // namespace velmora::shell
