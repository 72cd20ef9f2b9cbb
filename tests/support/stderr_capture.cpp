#include "support/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace vistelo::testing {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return;
  file_ = dup(fileno(file));
  std::fclose(file);
  if (file_ < 0) return;
  saved_ = dup(2);
  dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, 2);
    close(saved_);
  }
  if (file_ >= 0) close(file_);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::string out;
  if (file_ < 0) return out;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(file_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return out;
}

int StderrCapture::count(const std::string& needle) const {
  const std::string all = text();
  int n = 0;
  for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace vistelo::testing
