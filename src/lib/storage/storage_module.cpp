/*
 * Measures free disk space once for two callers: the check before opening storage turns a failed
 * measurement into a yes, while the command lets the same error reach its caller.
 */
#include "storage/storage_module.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmora::storage {

std::filesystem::path data_folder(const char* xdg_data_home, const char* home,
                                  std::string_view identifier) {
  const std::filesystem::path base =
      xdg_data_home && *xdg_data_home
          ? std::filesystem::path(xdg_data_home)
          : std::filesystem::path(home ? home : "") / ".local" / "share";
  return base / std::string(identifier);
}

std::uint64_t free_bytes(const std::filesystem::path& path) {
  auto at = path;
  // With only /home/u present, /home/u/.local/share/x climbs to /home/u. The root has no relative
  // part, so the climb ends there, and passing `ec` keeps exists() from throwing.
  std::error_code ec;
  while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  struct statvfs s {};
  if (statvfs(at.c_str(), &s) != 0) {
    throw shell::CommandError("cannot measure the free space of " + at.string() + ": " +
                              std::strerror(errno));
  }
  // f_bavail counts blocks of f_frsize bytes; the cast comes first so the product is 64-bit.
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

bool room_to_open(const std::filesystem::path& local_storage) {
  try {
    return free_bytes(local_storage) >= kRoomToOpen;
  } catch (const shell::CommandError&) {
    return true;
  }
}

void StorageModule::invoke(std::string_view command, const nlohmann::ordered_json& /*args*/,
                           shell::Responder& done) {
  if (command != "storage_measure") throw shell::CommandError("unknown command");
  done.resolve({{"free", free_bytes(local_storage_)}, {"kept", kept_}});
}

}  // namespace velmora::storage
