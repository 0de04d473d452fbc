// Build-time tool: writes a C++ source that holds a file's bytes, optionally zlib-compressed.
//   embed <input> <output.cpp> <symbol> [--deflate]
// defines, in namespace velmora::embedded,
//   extern const unsigned char <symbol>[];      the stored bytes
//   extern const std::size_t <symbol>_stored;   their count
//   extern const std::size_t <symbol>_size;     the file's size (after inflating)

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "--deflate")) {
    std::cerr << "usage: embed <input> <output.cpp> <symbol> [--deflate]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "embed: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<unsigned char> stored(data.begin(), data.end());
  if (argc == 5) {
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    stored.resize(len);
    const int rc = compress2(stored.data(), &len, reinterpret_cast<const Bytef*>(data.data()),
                             static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK) {
      std::cerr << "embed: deflate failed: " << zError(rc) << "\n";
      return 1;
    }
    stored.resize(len);
  }
  std::ostringstream out;
  const std::string symbol = argv[3];
  out << "// Generated from " << argv[1] << " by embed; do not edit.\n"
      << "#include <cstddef>\n\nnamespace velmora::embedded {\n\n"
      << "extern const unsigned char " << symbol << "[];\n"
      << "extern const std::size_t " << symbol << "_stored;\n"
      << "extern const std::size_t " << symbol << "_size;\n\n"
      << "const unsigned char " << symbol << "[] = {";
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (i % 20 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(stored[i]) << ',';
  }
  if (stored.empty()) out << "0";
  out << "\n};\nconst std::size_t " << symbol << "_stored = " << stored.size() << ";\n"
      << "const std::size_t " << symbol << "_size = " << data.size() << ";\n\n"
      << "}  // namespace velmora::embedded\n";
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) {
    std::cerr << "embed: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
