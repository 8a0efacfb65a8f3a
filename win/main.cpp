// velmora.exe: the window on Windows. The files and folders named on its command line (dragged
// onto the program, "Open with", "Send To") run as one batch once the window shows.
// clang-format off
#include <windows.h>
#include <commctrl.h>  // needs windows.h first
// clang-format on

#include <exception>
#include <string>

#include "batch/batch.h"
#include "win/unit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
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
  } catch (...) {
    velmora::win::ShowMessageBox(nullptr, velmora::win::FailureBox(std::string()));
  }
  return 1;
}
