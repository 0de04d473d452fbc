#pragma once
// The shell's "storage" module: how much room is left on the disk that holds the page's local
// storage. The web engine keeps local storage in memory and writes it to disk later from another
// process, so a write the page sees succeed can be lost on a full disk without a word; the page
// asks here, after writing its presets, whether that disk still has room for them.
//   storage_measure {} -> {free: bytes this user may still write on that file system}

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "shell/shell.hpp"

namespace velmora::storage {

// The folder the web engine keeps the application's data in, as GLib chooses the user's data
// folder: $XDG_DATA_HOME/<identifier>, or $HOME/.local/share/<identifier> when XDG_DATA_HOME is
// unset or empty. Null arguments are unset variables.
std::filesystem::path data_folder(const char* xdg_data_home, const char* home,
                                  std::string_view identifier);

// Bytes an unprivileged user may still write on the file system of `path`, or of its nearest
// existing ancestor (the engine makes its folders on first use). Throws shell::CommandError
// naming the folder that could not be measured.
std::uint64_t free_bytes(const std::filesystem::path& path);

class StorageModule final : public shell::Module {
 public:
  // `local_storage` is the folder the engine keeps local storage in.
  explicit StorageModule(std::filesystem::path local_storage)
      : local_storage_(std::move(local_storage)) {}

  std::string_view name() const override { return "storage"; }
  std::vector<std::string> commands() const override { return {"storage_measure"}; }
  void invoke(std::string_view command, const nlohmann::ordered_json& args,
              shell::Responder& done) override;

 private:
  const std::filesystem::path local_storage_;
};

}  // namespace velmora::storage
