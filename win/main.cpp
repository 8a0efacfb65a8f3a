// velmora.exe: the window on Windows. The files and folders named on its command line (dragged
// onto the program, "Open with", "Send To") run as one batch once the window shows. --help,
// --version, --register and --unregister are answered without the window.
// clang-format off
#include <windows.h>
#include <commctrl.h>  // needs windows.h first
// clang-format on

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "batch/batch.h"
#include "batch/formats.h"
#include "batch/version.h"
#include "core/converted.h"
#include "platform/memory.h"
#include "win/shell_integration.h"
#include "win/unit1.h"
#include "win/wide_text.h"

namespace {

std::string HelpText() {
  return "Usage: velmora.exe [FILE...]\n"
         "Opens the window that converts TAVU maps (" +
         velmora::MapExtensionList() + ") into KW maps, saved beside each map as " +
         velmora::kConvertedPrefix +
         "<name>. The FILEs, and the maps in and "
         "below folders among them, run as one batch once the window shows; maps or folders "
         "dropped on the window or on velmora.exe do the same.\n\n"
         "  --register     put Velmora into Explorer's \"Open with\" menu of the map kinds and "
         "into Send To, for you alone\n"
         "  --unregister   take both away again\n"
         "  --help         show this text\n"
         "  --version      show the version\n\n"
         "To convert in a console, without the window: velmora-cli.exe --help";
}

// Says text where it can be read: on the output the program was handed (a pipe, a file), else
// in a message box with icon.
void Tell(const std::string& text, UINT icon) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  const std::string line = text + "\n";
  if (out != nullptr && out != INVALID_HANDLE_VALUE &&
      WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    return;
  }
  MessageBoxW(nullptr, velmora::win::WideFromUtf8(text).c_str(), L"Velmora", MB_OK | icon);
}

// What velmora.exe answers without the window: the exit status, or -1 when there is nothing to
// answer. Only the first argument is looked at, so that a map may have any name after it.
int AnswerWithoutWindow() {
  if (__argc < 2) return -1;
  const char* option = __argv[1];
  if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0 ||
      std::strcmp(option, "/?") == 0) {
    Tell(HelpText(), MB_ICONINFORMATION);
    return 0;
  }
  if (std::strcmp(option, "--version") == 0) {
    Tell("velmora " + velmora::VersionText(), MB_ICONINFORMATION);
    return 0;
  }
  const bool registering = std::strcmp(option, "--register") == 0;
  if (registering || std::strcmp(option, "--unregister") == 0) {
    bool ok = false;
    const std::string said = registering ? velmora::win::Register(velmora::win::ProgramPath(), &ok)
                                         : velmora::win::Unregister(&ok);
    Tell(said, ok ? MB_ICONINFORMATION : MB_ICONERROR);
    return ok ? 0 : 1;
  }
  return -1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  velmora::platform::FitHeapsToAddressLimit();
  if (const int status = AnswerWithoutWindow(); status >= 0) return status;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  velmora::PrepareConverters();
  try {
    velmora::win::TForm1 form;
    form.Show();
    const std::vector<std::string> files = velmora::win::CommandLineFiles(GetCommandLineW());
    if (!files.empty()) form.Controller().OpenLater(files);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (form.Handle() != nullptr &&
          TranslateAcceleratorA(form.Handle(), form.Accelerators(), &msg)) {
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
  } catch (const std::exception& e) {
    velmora::win::ShowMessageBox(nullptr, velmora::win::FailureBox(e.what()));
  } catch (...) {  // the program's end: it never ends by an exception
    velmora::win::ShowMessageBox(nullptr, velmora::win::FailureBox(std::string()));
  }
  return 1;
}
