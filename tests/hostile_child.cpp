// The hostile tests' batch in a child process: this binary started afresh in its child mode
// "batch", which sets itself up as asked, runs the batch and writes the outcome to stdout.
#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/child_process.h"
#include "tests/hostile_support.h"

namespace velmora::testing {
namespace {

// The address space this process holds now, in bytes.
rlim_t AddressSpaceInUse() {
  // If the status file cannot be opened the result is 0, so a limit measured above the start is
  // then just the extra amount. VmSize is given in KiB: "VmSize: 2048 kB" yields 2048 * 1024 =
  // 2097152 bytes.
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return static_cast<rlim_t>(kib) * 1024;
}

std::string Number(rlim_t n) {
  return std::to_string(static_cast<unsigned long long>(n));
}

rlim_t ReadNumber(const std::string& text) {
  return static_cast<rlim_t>(std::strtoull(text.c_str(), nullptr, 10));
}

// The options of the child mode, from what the parent asked for.
std::vector<std::string> Options(const InChild& setup) {
  // A limit of 0 means not asked for and is left out, so the child keeps the default of its own
  // InChild. BatchMode reads back these same names, so a new option has to be added in both
  // places.
  std::vector<std::string> options;
  const ChildLimits& limits = setup.limits;
  if (limits.address_space != 0)
    options.insert(options.end(), {"--as", Number(limits.address_space)});
  // Passed as an amount and not as a finished limit, since the child has to measure its own size
  // after it has started.
  if (setup.address_space_above_start != 0) {
    options.insert(options.end(), {"--as-above-start", Number(setup.address_space_above_start)});
  }
  if (limits.open_files != 0)
    options.insert(options.end(), {"--nofile", Number(limits.open_files)});
  if (limits.file_size != 0) options.insert(options.end(), {"--fsize", Number(limits.file_size)});
  if (limits.ignore_xfsz) options.push_back("--xfsz-ignore");
  if (setup.xfsz_default) options.push_back("--xfsz-default");
  if (limits.as_nobody) options.push_back("--nobody");
  if (setup.interrupt_cleanup) options.push_back("--interrupt-cleanup");
  if (setup.named_temporaries) options.push_back("--named-temporaries");
  // Ends the options, so a folder or file name that looks like an option is not read as one.
  options.push_back("--");
  return options;
}

int BatchMode(const std::vector<std::string>& args) {
  InChild setup;
  std::size_t at = 0;
  for (; at < args.size() && args[at] != "--"; ++at) {
    const std::string& option = args[at];
    // Moves at onto the value, and the loop's own ++at then moves past it: for "--nofile 5" at
    // index 0, value() reads index 1 and the loop goes on at index 2.
    const auto value = [&] { return at + 1 < args.size() ? ReadNumber(args[++at]) : 0; };
    if (option == "--as") {
      setup.limits.address_space = value();
    } else if (option == "--as-above-start") {
      setup.address_space_above_start = value();
    } else if (option == "--nofile") {
      setup.limits.open_files = value();
    } else if (option == "--fsize") {
      setup.limits.file_size = value();
    } else if (option == "--xfsz-ignore") {
      setup.limits.ignore_xfsz = true;
    } else if (option == "--xfsz-default") {
      setup.xfsz_default = true;
    } else if (option == "--nobody") {
      setup.limits.as_nobody = true;
    } else if (option == "--interrupt-cleanup") {
      setup.interrupt_cleanup = true;
    } else if (option == "--named-temporaries") {
      setup.named_temporaries = true;
    } else {
      std::fprintf(stderr, "batch: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (at + 2 > args.size()) {
    std::fprintf(stderr, "batch: DIR and NAME... are missing\n");
    return 2;
  }
  const std::filesystem::path dir = args[at + 1];
  const std::vector<std::string> names(args.begin() + static_cast<std::ptrdiff_t>(at) + 2,
                                       args.end());

  // Comes before InstallInterruptCleanup, so that resetting the signal cannot undo anything that
  // call may set up for it.
  if (setup.xfsz_default) std::signal(SIGXFSZ, SIG_DFL);
  if (setup.interrupt_cleanup) platform::InstallInterruptCleanup("velmora-test");
  if (setup.named_temporaries) platform::UseUnnamedTemporaries(false);
  if (setup.address_space_above_start != 0) {
    // Measured after the set-up above, so memory taken there is not charged to the extra; the sum
    // replaces any value given by --as.
    setup.limits.address_space = AddressSpaceInUse() + setup.address_space_above_start;
  }
  if (!ApplyChildLimits(setup.limits)) return 4;
  // As a program started under these limits does first thing.
  platform::FitHeapsToAddressLimit();

  const Outcome out = RunOn(dir, names);
  // One byte for the ending, one for foreign_failure, then the message and the calls, each closed
  // by a NUL: message "m" with calls "a" and "b" travels as the two bytes and m, NUL, a, NUL, b,
  // NUL. RunInChild takes this apart, so both must change together. A NUL within a text would
  // split it.
  std::string wire{static_cast<char>(out.ending), static_cast<char>(out.foreign_failure)};
  wire += out.message;
  wire += '\0';
  for (const std::string& call : out.calls) wire += call + '\0';
  if (std::fwrite(wire.data(), 1, wire.size(), stdout) != wire.size() || std::fflush(stdout) != 0) {
    return 3;
  }
  return 0;
}

const bool kBatchMode = RegisterChildMode("batch", &BatchMode);

}  // namespace

Outcome RunInChild(const TempDir& dir, const std::vector<std::string>& names,
                   const InChild& setup) {
  std::vector<std::string> args = Options(setup);
  args.push_back(dir.path().string());
  args.insert(args.end(), names.begin(), names.end());
  ChildSetup child;
  child.argv = ChildModeArgv("batch", args);
  const ChildResult run = RunChild(child);
  // A batch that fails still exits with 0 and reports the failure in its outcome; 2, 3 and 4 mean
  // the child was called wrongly, could not write its result or could not apply its limits.
  EXPECT_TRUE(run.Exited(0)) << "child status " << run.status << ": " << run.err;
  Outcome out;
  const std::string& wire = run.out;
  if (wire.size() < 2) return out;
  out.ending = static_cast<Ending>(wire[0]);
  out.foreign_failure = wire[1] != 0;
  std::size_t next_at = 2;
  const auto next = [&] {
    // The NUL after the last call leaves next_at at wire.size(), which ends the loop without an
    // extra empty call; a text that lacks its NUL is taken up to the end.
    const std::size_t end = wire.find('\0', next_at);
    std::string part = wire.substr(next_at, end - next_at);
    next_at = end == std::string::npos ? wire.size() : end + 1;
    return part;
  };
  out.message = next();
  while (next_at < wire.size()) out.calls.push_back(next());
  return out;
}

}  // namespace velmora::testing
