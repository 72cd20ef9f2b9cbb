#pragma once
// vistelo-encode: raw BGRX frames of one size, as files or directories of them (taken in name
// order), through one TileStreamer; each frame's messages written as files, one line per frame.
#include <ostream>
#include <span>
#include <string>

namespace vistelo::tools {

// The arguments without the program name; the exit status.
int run_encode_tool(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace vistelo::tools
