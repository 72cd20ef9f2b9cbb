#pragma once
// Collects what the process writes to standard error (descriptor 2) while it lives, from every thread,
// and puts the real stream back afterwards.
#include <string>

namespace vistelo::testing {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string text() const;
  // How many times `needle` occurs in it.
  int count(const std::string& needle) const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace vistelo::testing
