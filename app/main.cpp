#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/application.h"
#include "batch/batch.h"
#include "batch/version.h"
#include "platform/platform.h"

namespace {

const std::string kUsage =
    "Usage: velmora [FILE...]\n"
    "Opens the window that converts TAVU maps (" +
    velmora::MapExtensionList() +
    ") into KW maps. FILEs, and the\n"
    "maps in and below folders among them, run as one batch once the window shows.\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "  --         what follows is a FILE, even when it begins with '-'\n"
    "To convert on the terminal, without a window: velmora-cli FILE...\n";

// The line for a window that cannot open: which display was tried, and where to go instead.
std::string NoDisplayLine() {
  std::string where = ": no display is set (DISPLAY, WAYLAND_DISPLAY)";
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      where = std::string(" on display \"") + value + "\"";
      break;
    }
  }
  return "velmora: cannot open the window" + where +
         "; convert maps on the terminal with velmora-cli FILE...\n";
}

// Qt ends the process when no platform can open a window (an unset, wrong or refused display).
// While the application object is made, its messages are held back; its fatal one gives our
// single line and status 1 instead of an abort, and the others are passed on afterwards.
struct HeldMessage {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};
std::vector<HeldMessage> held_messages;
QtMessageHandler previous_handler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const std::string line = NoDisplayLine();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    _exit(1);
  }
  held_messages.push_back({type, context.file ? context.file : "",
                           context.function ? context.function : "",
                           context.category ? context.category : "", context.line, text});
}

void PassHeldMessages() {
  qInstallMessageHandler(previous_handler);
  for (const HeldMessage& m : held_messages) {
    const QMessageLogContext context(m.file.c_str(), m.line, m.function.c_str(),
                                     m.category.c_str());
    if (previous_handler != nullptr) {
      previous_handler(m.type, context, m.text);
    } else {
      qt_message_output(m.type, context, m.text);
    }
  }
  held_messages.clear();
}

// --help and --version, answered before anything needs a display. Yields the exit status, or
// -1 to go on.
int AnswerOnTheTerminal(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage.c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs(("velmora " + velmora::VersionText() + "\n").c_str(), stdout);
      return 0;
    }
  }
  return -1;
}

// The files named after the application object has taken its own options (-platform and the
// like), as the bytes they are. False on an option we do not know.
bool NamedFiles(int argc, char** argv, std::vector<std::string>& files) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "velmora: unknown option %s\n%s", arg.c_str(), kUsage.c_str());
      return false;
    } else {
      files.push_back(arg);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any thread: under an address-space limit the threads share the C library's heaps.
  velmora::platform::FitHeapsToAddressLimit();
  if (const int status = AnswerOnTheTerminal(argc, argv); status >= 0) return status;
  // An interrupt must not leave a temporary file beside an output.
  velmora::platform::InstallInterruptCleanup("velmora");
  velmora::PrepareConverters();
  try {
    previous_handler = qInstallMessageHandler(HoldMessage);
    velmora::app::VelmoraApplication app(argc, argv);
    PassHeldMessages();
    std::vector<std::string> files;
    if (!NamedFiles(argc, argv, files)) return 2;
    return velmora::app::RunApplication(app, files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
  } catch (...) {  // the program's end: it never ends by an exception
    std::fputs("velmora: unknown failure\n", stderr);
  }
  return 1;
}
