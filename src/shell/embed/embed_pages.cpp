// Build-time tool: compresses every file of a page directory with Brotli into a C++ source that the
// shell serves from memory. Usage: vistelo_embed_pages <pages dir> <output.cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <pages dir> <output.cpp>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  if (!fs::is_directory(root)) {
    std::fprintf(stderr, "not a directory: %s\n", argv[1]);
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated at build time from the page directory; do not edit.\n"
         "#include \"shell/embedded_pages.h\"\n\nnamespace vistelo::shell {\nnamespace {\n";
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto raw = read_file(files[i]);
    std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(),
                               &packed_size, packed.data())) {
      std::fprintf(stderr, "brotli failed on %s\n", files[i].string().c_str());
      return 1;
    }
    out << "const unsigned char kData" << i << "[] = {";
    for (std::size_t b = 0; b < packed_size; ++b) {
      if (b % 24 == 0) out << "\n";
      out << static_cast<unsigned>(packed[b]) << ",";
    }
    out << "};\n";
    // Appended onto a named string: GCC 12's -Wrestrict misreads "literal" + std::string at -O3.
    const std::string path = std::string(1, '/').append(fs::relative(files[i], root).generic_string());
    std::string row = "{";
    row += quoted(path) + ", kData" + std::to_string(i) + ", " + std::to_string(packed_size) + ", " +
           std::to_string(raw.size()) + "}";
    rows.push_back(std::move(row));
  }
  out << "}  // namespace\n\nconst EmbeddedFile kEmbeddedFiles[] = {\n";
  for (const auto& row : rows) out << "    " << row << ",\n";
  if (rows.empty()) out << "    {nullptr, nullptr, 0, 0},\n";
  out << "};\nconst std::size_t kEmbeddedFileCount = " << rows.size() << ";\n\n}  // namespace vistelo::shell\n";

  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  return file ? 0 : 1;
}
