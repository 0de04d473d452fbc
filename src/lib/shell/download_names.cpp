#include "shell/download_names.hpp"

namespace velmora::shell {

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at the start of `text` and its code point, or a
// length of 0 when the bytes there are not one.
std::size_t decode(std::string_view text, char32_t& code) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!continuation(at(i))) return 0;
  code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (at(i) & 0x3F);
  return length;
}

// Characters that have no place in a file name shown to the user: C0 and C1 controls, DEL, and
// the marks that reorder text, which could make "evil.exe" look like "evil.json".
bool unwanted(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that ends between characters.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  while (limit > 0 && continuation(static_cast<unsigned char>(text[limit]))) --limit;
  return text.substr(0, limit);
}

void trim_end(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
}

}  // namespace

std::string download_folder(const char* xdg_download_dir, const char* home_dir) {
  if (xdg_download_dir && xdg_download_dir[0] == '/') return xdg_download_dir;
  std::string home = home_dir && home_dir[0] == '/' ? home_dir : "/";
  if (home.back() != '/') home += '/';
  return home + "Downloads";
}

std::string safe_file_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);

  std::string name;
  while (!suggested.empty()) {
    char32_t code = 0;
    const auto length = decode(suggested, code);
    if (length == 0 || unwanted(code))
      name += '_';
    else
      name.append(suggested.substr(0, length));
    suggested.remove_prefix(length == 0 ? 1 : length);
  }

  const auto first = name.find_first_not_of(" .");
  name.erase(0, first == std::string::npos ? name.size() : first);
  trim_end(name);

  if (name.size() > kMaxFileNameBytes) {
    // A short extension survives the cut, so the file still opens with the right program.
    constexpr std::size_t kLongestKeptExtension = 16;
    const auto dot = name.rfind('.');
    const bool keep = dot != std::string::npos && name.size() - dot <= kLongestKeptExtension;
    const std::string extension = keep ? name.substr(dot) : "";
    name = std::string(cut(name, kMaxFileNameBytes - extension.size()));
    trim_end(name);
    name += extension;
  }
  return name.empty() ? std::string(kDefaultFileName) : name;
}

std::string numbered_name(std::string_view name, int copy) {
  if (copy == 0) return std::string(name);
  const auto dot = name.rfind('.');
  const auto split = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, split)) + " (" + std::to_string(copy) + ")" +
         std::string(name.substr(split));
}

std::optional<std::string> free_file_name(std::string_view name,
                                          const std::function<bool(const std::string&)>& taken) {
  for (int copy = 0; copy <= kMaxCopies; ++copy) {
    auto candidate = numbered_name(name, copy);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmora::shell
