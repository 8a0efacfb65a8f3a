#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "cli/cli.h"
#include "core/cp1252.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // First, before any thread: under an address-space limit the threads share the C library's heaps.
  velmora::platform::FitHeapsToAddressLimit();
  // An interrupt or a closed stdout must not leave a temporary file beside an output.
  velmora::platform::InstallInterruptCleanup("velmora-cli");
  // SIGINT and SIGTERM end the batch with its summary and report.
  velmora::platform::InstallInterruptReport(velmora::cli::ReportInterrupt);
  velmora::platform::UseBinaryOutput(&velmora::Cp1252Shown);
  velmora::PrepareConverters();
  try {
    const std::vector<std::string> args = velmora::platform::ProgramArguments(argc, argv);
    velmora::cli::Terminal term{std::cin, std::cout, std::cerr};
    term.stdin_is_tty = velmora::platform::IsTerminal(0);
    term.stdout_is_tty = velmora::platform::IsTerminal(1);
    term.stderr_is_tty = velmora::platform::IsTerminal(2);
    if (term.stderr_is_tty) term.columns = velmora::platform::TerminalColumns(2);
    return velmora::cli::RunCli(args, term);
  } catch (const std::exception& e) {
    std::cerr << "velmora-cli: " << e.what() << "\n";
  } catch (...) {  // the program's end: it never ends by an exception
    std::cerr << "velmora-cli: unknown failure\n";
  }
  return velmora::cli::kExitFailure;
}
