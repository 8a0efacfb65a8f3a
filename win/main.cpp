// velmora.exe: the window on Windows. The files and folders named on its command line (dragged
// onto the program, "Open with", "Send To") run as one batch once the window shows.
// clang-format off
#include <windows.h>
#include <commctrl.h>  // needs windows.h first
// clang-format on

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "batch/batch.h"
#include "batch/version.h"
#include "win/unit1.h"

namespace {

// velmora.exe --version: the line goes to the output the program was handed (a pipe, a file),
// else to the console it was started from, else into a message box. False without --version.
bool AnswerVersion() {
  bool asked = false;
  for (int i = 1; i < __argc && !asked; ++i) asked = std::strcmp(__argv[i], "--version") == 0;
  if (!asked) return false;
  const std::string line = "velmora " + velmora::VersionText() + "\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  }
  DWORD written = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    MessageBoxA(nullptr, line.c_str(), "Velmora", MB_OK | MB_ICONINFORMATION);
  }
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (AnswerVersion()) return 0;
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
