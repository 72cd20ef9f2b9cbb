#include <iostream>
#include <string>
#include <vector>

#include "encode_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vistelo::tools::run_encode_tool(args, std::cout, std::cerr);
}
