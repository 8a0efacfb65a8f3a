// The Win32 window: its layout, its menu and status bar, and BatchUi realised in message boxes,
// with the boxes answered here. The real dialog and boxes are driven from outside by
// scripts/test-windows.
#include <gtest/gtest.h>

#include "win/unit1.h"
// after windows.h
#include <commctrl.h>
#include <shlobj.h>

#include "core/save.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::TempDir;
using win::BoxRequest;
using win::TForm1;

// Serves the thread's messages for ms milliseconds, as the message loop (or a box's) does.
void ServeMessages(DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  do {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(10);
  } while (GetTickCount() < until);
}

// Serves messages until the window's batch has ended: the batch thread's calls arrive as
// messages sent to the window.
void WaitForBatch(const TForm1& form) {
  const DWORD until = GetTickCount() + 20000;
  while (form.BatchRunning() && GetTickCount() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  ASSERT_FALSE(form.BatchRunning()) << "the batch did not end";
}

std::string MenuText(HMENU menu, UINT position) {
  char text[64] = {};
  GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}

TEST(Win32Window, LayoutMenuAndStatusBar) {
  TForm1 form;
  char caption[64] = {};
  GetWindowTextA(form.Handle(), caption, sizeof caption);
  EXPECT_STREQ(caption, "  TAVU to KW");
  RECT client{};
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right - client.left, 228);
  EXPECT_EQ(client.bottom - client.top, 168);
  const LONG style = GetWindowLongA(form.Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

  EXPECT_EQ(GetMenu(form.Handle()), form.MainMenu1);
  EXPECT_EQ(MenuText(form.MainMenu1, 0), "File");
  ASSERT_EQ(GetMenuItemCount(form.File1), 3);
  EXPECT_EQ(MenuText(form.File1, 0), "Open");
  EXPECT_EQ(GetMenuState(form.File1, 1, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  EXPECT_EQ(MenuText(form.File1, 2), "Exit");

  int edges[4] = {};
  ASSERT_EQ(SendMessageA(form.StatusBar1, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)), 3);
  EXPECT_EQ(edges[0], 120);
  EXPECT_EQ(edges[1], 240);
  EXPECT_EQ(edges[2], 290);
  EXPECT_EQ(form.PanelText(1), "");  // before the first batch

  // The ring: hidden, at 54,16, 120 x 120.
  RECT ring{};
  GetWindowRect(form.AdvCircularProgress1->Handle(), &ring);
  MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&ring), 2);
  EXPECT_EQ(ring.left, 54);
  EXPECT_EQ(ring.top, 16);
  EXPECT_EQ(ring.right - ring.left, 120);
  EXPECT_EQ(ring.bottom - ring.top, 120);
  EXPECT_FALSE(form.AdvCircularProgress1->Visible());

  // The open dialog's filter, as GetOpenFileName takes it.
  EXPECT_EQ(std::string(win::kDialogFilter.c_str(), win::kDialogFilter.size() + 1),
            std::string("npj-, npz-, bms files\0*.npj; *.npz; *.bms\0\0", 43));
  EXPECT_STREQ(win::kDialogTitle, "Open a TAVU MAP");
}

TEST(Win32Window, TheDialogsChoiceInItsOrder) {
  EXPECT_EQ(win::SelectedFiles("C:\\maps\\a.bms\0"), std::vector<std::string>{"C:\\maps\\a.bms"});
  EXPECT_EQ(win::SelectedFiles("C:\\maps\0b.bms\0a.npj\0"),
            (std::vector<std::string>{"C:\\maps\\b.bms", "C:\\maps\\a.npj"}));
  EXPECT_EQ(win::SelectedFiles("C:\\\0caf\xE9.bms\0"), std::vector<std::string>{"C:\\caf\xE9.bms"});
  EXPECT_EQ(win::SelectedFiles("\0"), std::vector<std::string>{});
}

TEST(Win32Window, BatchUiInBoxesAndTheStatusBar) {
  TempDir dir;
  dir.Write("a.bms", testing::MakeMission("Map", {1106}));  // nothing to replace: asked
  dir.Write("b.bms", testing::MakeMission("Map", {1292}));  // replaced
  dir.Write("c.bms", testing::MakeMission("Map", {1107}));  // no TAVU map: refused

  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    TForm1 form;
    std::vector<BoxRequest> boxes;
    bool busy_during_box = false;
    form.RunBox = [&](const BoxRequest& box) {
      boxes.push_back(box);
      busy_during_box =
          busy_during_box || (form.WaitCursor() && form.AdvCircularProgress1->Visible());
      return box.type == (MB_ICONQUESTION | MB_OKCANCEL) ? (ok ? IDOK : IDCANCEL) : IDOK;
    };
    form.ChooseFiles = [&] {
      return std::vector<std::string>{dir.File("a.bms"), dir.File("c.bms"), dir.File("b.bms")};
    };
    SendMessageA(form.Handle(), WM_COMMAND, TForm1::kOpen1, 0);
    WaitForBatch(form);

    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, kNothingChangedText);
    EXPECT_EQ(boxes[0].caption, "Nothing changed !!!");
    EXPECT_EQ(boxes[0].type, UINT(MB_ICONQUESTION | MB_OKCANCEL));
    EXPECT_EQ(boxes[1].caption, "Velmora");  // the refusal note: no icon, OK
    EXPECT_EQ(boxes[1].type, UINT(MB_OK));
    EXPECT_EQ(boxes[2].text, "Done !!");
    EXPECT_TRUE(busy_during_box);
    EXPECT_EQ(dir.Has("KW_a.bms"), ok);
    EXPECT_TRUE(dir.Has("KW_b.bms"));
    EXPECT_EQ(form.PanelText(1), "1 replaced");
    EXPECT_EQ(form.PanelText(0), "Velmora");
    EXPECT_FALSE(form.WaitCursor());
    EXPECT_FALSE(form.AdvCircularProgress1->Visible());
    for (const char* name : {"KW_a.bms", "KW_b.bms"}) DeleteFileA(dir.File(name).c_str());
  }
}

TEST(Win32Window, ACancelledDialogAndAFailure) {
  TempDir dir;
  TForm1 form;
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    return IDOK;
  };
  form.ChooseFiles = [] { return std::vector<std::string>{}; };
  form.Open1Click();
  WaitForBatch(form);
  EXPECT_EQ(form.PanelText(1), "0 replaced");
  EXPECT_TRUE(boxes.empty());

  // A file that cannot be read ends the batch with the error box; the window stays usable.
  form.ChooseFiles = [&] { return std::vector<std::string>{dir.File("gone.bms")}; };
  form.Open1Click();
  WaitForBatch(form);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Velmora");
  EXPECT_EQ(boxes[0].type, UINT(MB_ICONERROR | MB_OK));
  EXPECT_NE(boxes[0].text.find("gone.bms"), std::string::npos);
  EXPECT_FALSE(form.BatchRunning());
  EXPECT_FALSE(form.WaitCursor());
  EXPECT_EQ(GetMenuState(form.MainMenu1, 0, MF_BYPOSITION) & MF_GRAYED, 0u);
}

// What the shell sends when files are dropped: a DROPFILES block with the names in 8-bit text.
HDROP DropOf(const std::vector<std::string>& paths) {
  std::string names;
  for (const std::string& path : paths) names += path + '\0';
  names += '\0';
  const HGLOBAL block =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + names.size());
  auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = FALSE;
  std::copy(names.begin(), names.end(), reinterpret_cast<char*>(drop + 1));
  GlobalUnlock(block);
  return static_cast<HDROP>(block);
}

TEST(Win32Window, DroppedFilesRunAsOneBatchInTheirOrder) {
  TempDir dir;
  dir.Write("a.bms", testing::MakeMission("Map", {1106}));  // asked only while nothing replaced
  dir.Write("b.bms", testing::MakeMission("Map", {1292}));
  TForm1 form;
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    return IDOK;
  };
  // b first: a is then saved without a question. A folder and a missing name are passed over.
  SendMessageA(form.Handle(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(DropOf({dir.File("b.bms"), dir.File("a.bms"),
                                                dir.path().string(), dir.File("gone.bms")})),
               0);
  EXPECT_TRUE(boxes.empty());  // the batch waits until the drop has been answered
  ServeMessages(50);
  WaitForBatch(form);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Done !!");
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_TRUE(dir.Has("KW_b.bms"));
  EXPECT_EQ(form.PanelText(1), "1 replaced");
}

TEST(Win32Window, ClosingDuringABatchStopsItAfterItsFileThenCloses) {
  TempDir dir;
  for (const char* name : {"a.bms", "b.bms", "c.bms"}) {
    dir.Write(name, testing::MakeMission("Map", {1106}));
  }
  TForm1 form;
  const HWND hwnd = form.Handle();
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    // The close box clicked while the question is open.
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    return IDOK;
  };
  form.ChooseFiles = [&] {
    return std::vector<std::string>{dir.File("a.bms"), dir.File("b.bms"), dir.File("c.bms")};
  };
  form.Open1Click();
  const DWORD until = GetTickCount() + 20000;
  while (IsWindow(hwnd) && GetTickCount() < until) ServeMessages(20);
  EXPECT_FALSE(IsWindow(hwnd));
  ASSERT_EQ(boxes.size(), 1u);  // the question; no "Done !!" after a stop
  EXPECT_EQ(boxes[0].caption, "Nothing changed !!!");
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_FALSE(dir.Has("KW_b.bms"));
  EXPECT_FALSE(dir.Has("KW_c.bms"));
}

TEST(Win32Window, TheRingTurnsWhileBusy) {
  TForm1 form;
  form.Show();
  form.SetBusy(true);
  EXPECT_TRUE(form.AdvCircularProgress1->Visible());
  EXPECT_TRUE(form.WaitCursor());
  const int start = form.AdvCircularProgress1->Position();
  ServeMessages(450);  // as a box's own loop does
  EXPECT_NE(form.AdvCircularProgress1->Position(), start);
  form.SetBusy(false);
  EXPECT_FALSE(form.AdvCircularProgress1->Visible());
  EXPECT_EQ(win::BusyRing::SegmentColor(5, 5), RGB(0x80, 0x00, 0x40));
  EXPECT_EQ(win::BusyRing::SegmentColor(4, 5), RGB(0x00, 0x00, 0xA0));
  EXPECT_EQ(win::BusyRing::SegmentColor(2, 5), RGB(0x9F, 0x9F, 0xFF));
  EXPECT_EQ(win::BusyRing::SegmentColor(6, 5), RGB(0xC0, 0xC0, 0xC0));
}

}  // namespace
}  // namespace velmora
