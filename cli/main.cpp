#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    velmora::cli::Terminal term{std::cin, std::cout, std::cerr, isatty(0) != 0};
    return velmora::cli::RunCli(args, term);
  } catch (const std::exception& e) {
    std::cerr << "velmora-cli: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "velmora-cli: unknown failure\n";
  }
  return velmora::cli::kExitFailure;
}
