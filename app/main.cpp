#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/application.h"
#include "core/platform.h"

namespace {

// Qt ends the process when it finds no display to open the window on; say so plainly instead.
bool HasDisplay(int argc, char** argv) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-platform") return true;
  }
  return false;
#else
  (void)argc;
  (void)argv;
  return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // An interrupt must not leave a temporary file beside an output.
  velmora::platform::InstallInterruptCleanup("velmora");
  if (!HasDisplay(argc, argv)) {
    std::fputs(
        "velmora: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        "Convert maps on the terminal instead: velmora-cli FILE...\n",
        stderr);
    return 1;
  }
  try {
    velmora::app::VelmoraApplication app(argc, argv);
    return velmora::app::RunApplication(app);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
  } catch (...) {
    std::fputs("velmora: unknown failure\n", stderr);
  }
  return 1;
}
