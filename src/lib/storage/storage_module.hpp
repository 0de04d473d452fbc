#pragma once
// The shell's "storage" module: how much room is left on the disk that holds the page's local
// storage. The web engine keeps local storage in memory and writes it to disk later from another
// process, so a write the page sees succeed can be lost on a full disk without a word; the page
// asks here, after writing its presets, whether that disk still has room for them.
//   storage_measure {} -> {free: bytes this user may still write on that file system,
//                          kept: false when this run keeps nothing on disk at all}
//
// Opened on a disk with almost no room, the engine may lose local storage (measured with WebKitGTK
// 2.50 on a full disk: the stored text read as empty in 2 starts of 4, and in 1 of them it was gone
// even after the disk was freed), so such a run leaves it alone: the window is private for that
// run.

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

// Below this, the engine is not let open local storage.
inline constexpr std::uint64_t kRoomToOpen = 256 * 1024;

// Whether the disk under `local_storage` has the room the engine needs to open it safely; a disk
// that cannot be measured is taken to have it.
bool room_to_open(const std::filesystem::path& local_storage);

// Bytes an unprivileged user may still write on the file system of `path`, or of its nearest
// existing ancestor (the engine makes its folders on first use). Throws shell::CommandError
// naming the folder that could not be measured.
std::uint64_t free_bytes(const std::filesystem::path& path);

class StorageModule final : public shell::Module {
 public:
  // `local_storage` is the folder the engine keeps local storage in; `kept` is false when this run
  // keeps nothing there.
  StorageModule(std::filesystem::path local_storage, bool kept)
      : local_storage_(std::move(local_storage)), kept_(kept) {}

  std::string_view name() const override { return "storage"; }
  std::vector<std::string> commands() const override { return {"storage_measure"}; }
  void invoke(std::string_view command, const nlohmann::ordered_json& args,
              shell::Responder& done) override;

 private:
  const std::filesystem::path local_storage_;
  const bool kept_;
};

}  // namespace velmora::storage
