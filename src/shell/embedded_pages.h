#pragma once
// The page files compiled into the program, Brotli-compressed; each program links one generated set.
#include <cstddef>

namespace vistelo::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/..."
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace vistelo::shell
