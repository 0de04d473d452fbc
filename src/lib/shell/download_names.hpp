#pragma once
// Where the window files the page's downloads and under which names. Pure; no I/O: the backend
// supplies what the system says (the user's folders, which names are taken).
//
// The name comes from the page and is outside input: only a plain file name is kept, and a file
// already there is never replaced ("report.json", then "report (1).json", "report (2).json"...).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// What an empty or wholly unusable suggestion becomes.
inline constexpr std::string_view kDefaultFileName = "download";
// The longest name kept, in bytes: room for " (9999)" under the usual 255-byte limit of a name.
inline constexpr std::size_t kMaxFileNameBytes = 200;
// How many numbered copies free_file_name tries before giving up.
inline constexpr int kMaxCopies = 9999;

// The folder downloads go to: the user's XDG download folder when it is set to an absolute path,
// else "Downloads" in the home folder. Either argument may be null (unknown).
std::string download_folder(const char* xdg_download_dir, const char* home_dir);

// A plain file name from a suggested one: only the part after the last '/' or '\', control and
// text-direction characters and invalid UTF-8 bytes turned into '_', no leading dots, no leading
// or trailing blanks or trailing dots, at most kMaxFileNameBytes bytes (cut between characters,
// keeping a short extension), kDefaultFileName when nothing is left.
std::string safe_file_name(std::string_view suggested);

// The `copy`-th name tried for `name`: `name` itself for 0, else "stem (copy).ext", the extension
// being what follows the last dot (none for a name whose only dot leads).
std::string numbered_name(std::string_view name, int copy);

// `name` when `taken(name)` is false, else the first free "stem (N).ext" for N = 1..kMaxCopies
// (the extension being what follows the last dot); nothing when all of them are taken.
std::optional<std::string> free_file_name(std::string_view name,
                                          const std::function<bool(const std::string&)>& taken);

}  // namespace velmora::shell
