// The Win32 window: its layout, its menu and status bar, and BatchUi realised in message boxes,
// with the boxes answered here. The real dialog and boxes are driven from outside by
// scripts/test-windows.
#include <gtest/gtest.h>

#include "win/unit1.h"
// after windows.h
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>

#include "batch/save.h"
#include "platform/names.h"
#include "tests/test_support.h"
#include "win/dpi.h"
#include "win/options_dialog.h"
#include "win/results_dialog.h"
#include "win/shell_integration.h"
#include "win/tables_dialog.h"
#include "win/wide_text.h"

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

// The window with settings of its own, and File > Results, which a batch with a refused,
// cancelled or failed map opens by itself, counted instead of shown.
struct TestForm : TForm1 {
  TestForm() : TForm1(testing::NoUserSettings()) {
    RunResults = [this](win::TResultsDialog&) {
      ++results_opened;
      return IDCANCEL;
    };
  }
  int results_opened = 0;
};

std::string MenuText(HMENU menu, UINT position) {
  char text[64] = {};
  GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}

TEST(Win32Window, LayoutMenuAndStatusBar) {
  TestForm form;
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
  // Alt+F opens the menu; the items show their keys.
  EXPECT_EQ(MenuText(form.MainMenu1, 0), "&File");
  ASSERT_EQ(GetMenuItemCount(form.File1), 9);
  EXPECT_EQ(MenuText(form.File1, 0), "&Open\tCtrl+O");
  // Options, for the next batches (Alt+F, P: O is Open's).
  EXPECT_EQ(MenuText(form.File1, 1).substr(0, 8), "O&ptions");
  EXPECT_EQ(GetMenuState(form.File1, 1, MF_BYPOSITION) & MF_GRAYED, 0u);
  // Results: only after a batch.
  EXPECT_EQ(MenuText(form.File1, 2).substr(0, 8), "&Results");
  EXPECT_EQ(GetMenuState(form.File1, 2, MF_BYPOSITION) & MF_GRAYED, UINT(MF_GRAYED));
  // Tables, the modder's tables files, before the separator: not while a batch runs.
  EXPECT_EQ(MenuText(form.File1, 3), "&Tables\x85");  // the ellipsis in the ANSI code page
  EXPECT_EQ(GetMenuState(form.File1, 3, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_EQ(GetMenuState(form.File1, 4, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  // Explorer's "Open with" and Send To, as velmora.exe --register and --unregister.
  EXPECT_EQ(MenuText(form.File1, 5), "Register &with Explorer");
  EXPECT_EQ(MenuText(form.File1, 6), "&Unregister from Explorer");
  EXPECT_EQ(GetMenuState(form.File1, 7, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  EXPECT_EQ(MenuText(form.File1, 8), "E&xit\tCtrl+Q");
  // No two items share an access key.
  std::string keys_used;
  for (UINT i = 0; i < 9; ++i) {
    const std::string text = MenuText(form.File1, i);
    const std::size_t amp = text.find('&');
    if (amp == std::string::npos) continue;
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(text[amp + 1])));
    EXPECT_EQ(keys_used.find(key), std::string::npos) << text;
    keys_used += key;
  }
  // The keys themselves, as the message loop translates them.
  for (const auto& [key, command] :
       {std::pair<WORD, UINT>{'O', TForm1::kOpen1}, {'Q', TForm1::kExit1}}) {
    ACCEL keys[4] = {};
    const int n = CopyAcceleratorTableA(form.Accelerators(), keys, 4);
    bool found = false;
    for (int i = 0; i < n; ++i) {
      found = found || (keys[i].key == key && keys[i].cmd == command &&
                        keys[i].fVirt == (FCONTROL | FVIRTKEY));
    }
    EXPECT_TRUE(found) << "Ctrl+" << static_cast<char>(key);
  }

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
  EXPECT_EQ(std::wstring(win::kDialogFilter.c_str(), win::kDialogFilter.size() + 1),
            std::wstring(L"npj-, npz-, bms files\0*.npj; *.npz; *.bms\0\0", 43));
  EXPECT_STREQ(win::kDialogTitle, "Open a TAVU MAP");
}

TEST(Win32Window, TheDialogsChoiceAndTheCommandLine) {
  using Files = std::vector<std::string>;
  const std::string cafe = win::NameFromWide(L"caf\u00E9.bms");
  EXPECT_EQ(win::SelectedFiles(L"C:\\maps\\a.bms\0"), Files{"C:\\maps\\a.bms"});
  EXPECT_EQ(win::SelectedFiles(L"C:\\maps\0b.bms\0a.npj\0"),
            (Files{"C:\\maps\\b.bms", "C:\\maps\\a.npj"}));
  EXPECT_EQ(win::SelectedFiles(L"C:\\\0caf\u00E9.bms\0"), Files{"C:\\" + cafe});
  EXPECT_EQ(win::SelectedFiles(L"\0"), Files{});

  // Quotes keep spaces together; the program's own name is left out.
  EXPECT_EQ(win::CommandLineFiles(L"velmora.exe"), Files{});
  EXPECT_EQ(win::CommandLineFiles(L"\"C:\\Program Files\\velmora.exe\" a.bms \"C:\\my maps\""
                                  L" caf\u00E9.bms"),
            (Files{"a.bms", "C:\\my maps", cafe}));
  // The name in the form the file layer opens.
  if (platform::FileNamesAreUtf8()) {
    EXPECT_EQ(cafe, "caf\xC3\xA9.bms");
    EXPECT_EQ(win::NameFromWide(L"\u043f\U0001F600"), "\xD0\xBF\xF0\x9F\x98\x80");
  } else if (GetACP() == 1252) {
    EXPECT_EQ(cafe, "caf\xE9.bms");
  }
}

TEST(Win32Window, NamesBetweenUtf16AndUtf8) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"plain.bms", "plain.bms"},
      {L"D\u00FCne", "D\xC3\xBCne"},
      {L"\u65E5\u672C.bms", "\xE6\x97\xA5\xE6\x9C\xAC.bms"},
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
      // A lone surrogate keeps its place, as the three bytes of its code point.
      {std::wstring(L"a") + wchar_t(0xD800) + L"b",
       "a\xED\xA0\x80"
       "b"},
      {std::wstring(1, wchar_t(0xDC01)), "\xED\xB0\x81"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win::Utf8FromWide(c.wide), c.utf8);
    EXPECT_EQ(win::WideFromUtf8(c.utf8), c.wide);
  }
  // A map's own Windows-1252 text reaches the screen as the letters it stands for.
  EXPECT_EQ(win::WideFromUtf8("Bad \xE4 map \x80"), L"Bad \u00E4 map \u20AC");
}

TEST(Win32Window, BatchUiInBoxesAndTheStatusBar) {
  TempDir dir;
  dir.Write("a.bms", testing::MakeMission("Map", {1106}));  // nothing to replace: asked
  dir.Write("b.bms", testing::MakeMission("Map", {1292}));  // replaced
  dir.Write("c.bms", testing::MakeMission("Map", {1107}));  // no TAVU map: refused

  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    TestForm form;
    std::vector<BoxRequest> boxes;
    std::vector<std::string> positions;
    bool busy_during_box = false;
    form.RunBox = [&](const BoxRequest& box) {
      boxes.push_back(box);
      // The position, in the third panel and in the ring.
      positions.push_back(form.PanelText(2) + "|" +
                          win::Utf8FromWide(form.AdvCircularProgress1->Text()));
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
    EXPECT_EQ(positions, (std::vector<std::string>{"1/3|1/3", "2/3|2/3", "3/3|3/3"}));
    EXPECT_EQ(form.PanelText(2), "");
    EXPECT_TRUE(form.AdvCircularProgress1->Text().empty());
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
  TestForm form;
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
  EXPECT_EQ(GetMenuState(form.File1, TForm1::kOpen1, MF_BYCOMMAND) & MF_GRAYED, 0u);
}

// What the shell sends when files are dropped: a DROPFILES block with the names in UTF-16.
HDROP DropOf(const std::vector<std::wstring>& paths) {
  std::wstring names;
  for (const std::wstring& path : paths) names += path + L'\0';
  names += L'\0';
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                                    sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::copy(names.begin(), names.end(), reinterpret_cast<wchar_t*>(drop + 1));
  GlobalUnlock(block);
  return static_cast<HDROP>(block);
}

HDROP DropOf(const std::vector<std::string>& paths) {
  std::vector<std::wstring> wide;
  for (const std::string& path : paths) wide.push_back(win::WideFromUtf8(path));
  return DropOf(wide);
}

TEST(Win32Window, DroppedFilesAndFoldersRunAsOneBatchInTheirOrder) {
  TempDir dir;
  dir.Write("a.bms", testing::MakeMission("Map", {1106}));  // asked only while nothing replaced
  dir.Write("b.bms", testing::MakeMission("Map", {1292}));
  // A folder stands for the maps in it and below it, outputs left out.
  CreateDirectoryA(dir.File("maps").c_str(), nullptr);
  CreateDirectoryA(dir.File("maps\\sub").c_str(), nullptr);
  dir.Write("maps/sub/d.bms", testing::MakeMission("Map", {1292}));
  dir.Write("maps/c.bms", testing::MakeMission("Map", {1292}));
  dir.Write("maps/KW_done.bms", testing::MakeMission("Map", {1292}));
  TestForm form;
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    return IDOK;
  };
  // b first: a is then saved without a question. A missing name is passed over.
  SendMessageA(form.Handle(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(DropOf(
                   {dir.File("b.bms"), dir.File("a.bms"), dir.File("maps"), dir.File("gone.bms")})),
               0);
  EXPECT_TRUE(boxes.empty());  // the batch waits until the drop has been answered
  ServeMessages(50);
  WaitForBatch(form);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Done !!");
  for (const char* out : {"KW_a.bms", "KW_b.bms", "maps/KW_c.bms", "maps/sub/KW_d.bms"}) {
    EXPECT_TRUE(dir.Has(out)) << out;
  }
  EXPECT_EQ(form.PanelText(1), "3 replaced");

  // Nothing droppable: nothing runs.
  SendMessageA(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({dir.File("gone")})),
               0);
  ServeMessages(50);
  EXPECT_FALSE(form.BatchRunning());
  EXPECT_EQ(boxes.size(), 1u);
}

// The table of names the window must carry through a drop and the dialog, each with the name of
// its output. The names are the system's own UTF-16: what the window takes, what the files
// written are called, and what is compared, unit for unit.
struct NameCase {
  std::wstring input;
  std::wstring output;
};
std::vector<NameCase> NameTable() {
  const auto times = [](const wchar_t* letter, int n) {
    std::wstring text;
    for (int i = 0; i < n; ++i) text += letter;
    return text;
  };
  return {
      {L"\u043F\u0443\u0441\u0442\u044B\u043D\u044F_04.bms",  // Cyrillic
       L"KW_\u043F\u0443\u0441\u0442\u044B\u043D\u044F_04.bms"},
      {L"\u03AD\u03C1\u03B7\u03BC\u03BF\u03C2.bms",  // Greek
       L"KW_\u03AD\u03C1\u03B7\u03BC\u03BF\u03C2.bms"},
      {L"\u7802\u6F20\u306E\u5730\u56F3.bms", L"KW_\u7802\u6F20\u306E\u5730\u56F3.bms"},  // CJK
      {L"\U0001F3DC desert.bms", L"KW_\U0001F3DC desert.bms"},  // an emoji: two UTF-16 units
      // 28 characters are kept whole, 31 cut to 24 before the extension, never inside a letter.
      {times(L"\u00E9", 24) + L".bms", L"KW_" + times(L"\u00E9", 24) + L".bms"},
      {times(L"\u5730", 24) + L".bms", L"KW_" + times(L"\u5730", 24) + L".bms"},
      {times(L"\u0436", 27) + L".bms", L"KW_" + times(L"\u0436", 24) + L".bms"},
      {times(L"\u7802", 27) + L".bms", L"KW_" + times(L"\u7802", 24) + L".bms"},
      {times(L"a", 23) + L"\U0001F3DCbbb.bms", L"KW_" + times(L"a", 23) + L"\U0001F3DC.bms"},
      {L"oasis .bms", L"KW_oasis .bms"},  // a stem ending in a space
      {L"oasis..bms", L"KW_oasis..bms"},  // and in a dot
  };
}

std::wstring Stem(const std::wstring& name) {
  return name.substr(0, name.rfind(L'.'));
}

// What stands in a folder, as the system names it, in the form the window's own names are
// written: the long form, so that names ending in a dot or a space stay as they are.
std::wstring LongForm(const std::wstring& path) {
  return L"\\\\?\\" + path;
}

std::vector<std::wstring> Listed(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(LongForm(folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteWide(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << win::Utf8FromWide(path);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadWide(const std::wstring& path) {
  const HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

// Each map of the table in folder with its .wac and .til (no .bin); what the folder must hold
// once the window has converted them: the inputs, their outputs and the side files' copies.
std::vector<std::wstring> WriteNameTable(const std::wstring& folder) {
  std::vector<std::wstring> expected;
  for (const NameCase& c : NameTable()) {
    WriteWide(folder + L"\\" + c.input, testing::MakeMission("Map", {1292}));
    expected.push_back(c.input);
    expected.push_back(c.output);
    for (const wchar_t* ext : {L".wac", L".til"}) {
      WriteWide(folder + L"\\" + Stem(c.input) + ext, win::Utf8FromWide(Stem(c.input) + ext));
      expected.push_back(Stem(c.input) + ext);
      expected.push_back(Stem(c.output) + ext);
    }
  }
  std::sort(expected.begin(), expected.end());
  return expected;
}

// The side files' copies hold what the input's own side files hold.
void ExpectSideCopies(const std::wstring& folder) {
  for (const NameCase& c : NameTable()) {
    for (const wchar_t* ext : {L".wac", L".til"}) {
      EXPECT_EQ(ReadWide(folder + L"\\" + Stem(c.output) + ext),
                win::Utf8FromWide(Stem(c.input) + ext))
          << win::Utf8FromWide(c.output);
    }
  }
}

std::wstring WidePath(const TempDir& dir) {
  return dir.path().wstring();
}

// A folder whose name ends in a dot or a space, made and removed in the long form: the short
// form, which TempDir's cleanup uses, would name the folder without its final dot or space.
class OddFolder {
 public:
  explicit OddFolder(std::wstring path) : path_(std::move(path)) {
    made_ = CreateDirectoryW(LongForm(path_).c_str(), nullptr);
  }
  ~OddFolder() {
    for (const std::wstring& name : Listed(path_))
      DeleteFileW(LongForm(path_ + L"\\" + name).c_str());
    RemoveDirectoryW(LongForm(path_).c_str());
  }
  OddFolder(const OddFolder&) = delete;
  OddFolder& operator=(const OddFolder&) = delete;
  bool made() const { return made_; }

 private:
  std::wstring path_;
  bool made_ = false;
};

TEST(Win32Window, DroppedNamesReachTheOutputsAndSideFilesAsTheyAre) {
  TempDir dir;
  // The table beside the maps dropped one by one, and in folders ending in a dot and a space,
  // dropped as folders.
  const std::wstring top = WidePath(dir);
  const std::vector<std::wstring> folders = {top, top + L"\\maps.", top + L"\\maps "};
  const OddFolder dotted(folders[1]), spaced(folders[2]);
  ASSERT_TRUE(dotted.made() && spaced.made());
  std::vector<std::vector<std::wstring>> expected;
  for (const std::wstring& folder : folders) {
    expected.push_back(WriteNameTable(folder));
  }
  expected[0].push_back(L"maps ");
  expected[0].push_back(L"maps.");
  std::sort(expected[0].begin(), expected[0].end());

  std::vector<std::wstring> dropped;
  for (const NameCase& c : NameTable()) dropped.push_back(top + L"\\" + c.input);
  dropped.push_back(folders[1]);
  dropped.push_back(folders[2]);
  TestForm form;
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    return IDOK;
  };
  SendMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(dropped)), 0);
  ServeMessages(50);
  WaitForBatch(form);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "Done !!");
  EXPECT_EQ(boxes.size(), 1u) << boxes[0].text;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(win::Utf8FromWide(folders[i]));
    EXPECT_EQ(Listed(folders[i]), expected[i]);
    ExpectSideCopies(folders[i]);
  }
}

// Answers the real open dialog from inside its own message loop: types a folder's full path in
// the name box and OK to go there, then the chosen names, quoted, and OK.
struct DialogAnswer {
  std::vector<std::wstring> texts;  // typed in turn, each followed by OK
  std::size_t next = 0;
  bool seen = false;
  int ticks = 0;
};
DialogAnswer* g_answer = nullptr;

BOOL CALLBACK CancelBox(HWND window, LPARAM) {
  wchar_t type[16] = {};
  GetClassNameW(window, type, 16);
  if (std::wstring(type) == L"#32770") PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

BOOL CALLBACK FindNameBox(HWND child, LPARAM found) {
  wchar_t type[16] = {};
  GetClassNameW(child, type, 16);
  if (GetDlgCtrlID(child) != 0x47C || std::wstring(type) != L"Edit") return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}

void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR, DWORD) {
  const HWND dialog = FindWindowW(L"#32770", L"Open a TAVU MAP");
  if (dialog == nullptr || g_answer == nullptr) return;
  g_answer->seen = true;
  // A dialog that takes no answer, or a box it put up, is closed after 20 seconds: the test
  // then fails instead of waiting for ever.
  if (++g_answer->ticks > 100) {
    EnumThreadWindows(GetCurrentThreadId(), &CancelBox, 0);
    return;
  }
  if (g_answer->next >= g_answer->texts.size()) return;
  // The name box: the edit of the file name's combo box (cmb13), however deep it sits.
  HWND box = nullptr;
  EnumChildWindows(dialog, &FindNameBox, reinterpret_cast<LPARAM>(&box));
  if (box == nullptr) return;
  SetWindowTextW(box, g_answer->texts[g_answer->next++].c_str());
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

TEST(Win32Window, NamesChosenInTheOpenDialogReachTheOutputsAndSideFilesAsTheyAre) {
  TempDir dir;
  const std::wstring top = WidePath(dir);
  const std::vector<std::wstring> expected = WriteNameTable(top);
  std::wstring chosen;
  for (const NameCase& c : NameTable()) chosen += L"\"" + c.input + L"\" ";
  DialogAnswer answer{{top + L"\\", chosen}};
  g_answer = &answer;
  const UINT_PTR timer = SetTimer(nullptr, 0, 200, &AnswerDialog);
  TestForm form;
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    return IDOK;
  };
  form.Open1Click();  // the real dialog, answered by the timer
  WaitForBatch(form);
  KillTimer(nullptr, timer);
  g_answer = nullptr;
  ASSERT_TRUE(answer.seen) << "the open dialog did not appear";
  EXPECT_EQ(answer.next, answer.texts.size());
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "Done !!");
  EXPECT_EQ(boxes.size(), 1u) << boxes[0].text;
  EXPECT_EQ(Listed(top), expected);
  ExpectSideCopies(top);
}

TEST(Win32Window, ClosingDuringABatchAsksWhetherToStop) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop" : "go on");
    TempDir dir;
    for (const char* name : {"a.bms", "b.bms", "c.bms"}) {
      dir.Write(name, testing::MakeMission("Map", {1106}));  // each one asks
    }
    TestForm form;
    const HWND hwnd = form.Handle();
    std::vector<BoxRequest> boxes;
    form.RunBox = [&](const BoxRequest& box) {
      boxes.push_back(box);
      // The close box clicked while the first question is open: handled once it is answered.
      if (boxes.size() == 1) PostMessageA(hwnd, WM_CLOSE, 0, 0);
      return box.caption == "Velmora" && !stop ? IDCANCEL : IDOK;
    };
    form.ChooseFiles = [&] {
      return std::vector<std::string>{dir.File("a.bms"), dir.File("b.bms"), dir.File("c.bms")};
    };
    form.Open1Click();
    const DWORD until = GetTickCount() + 20000;
    while (IsWindow(hwnd) && form.BatchRunning() && GetTickCount() < until) ServeMessages(20);
    ServeMessages(50);
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Nothing changed !!!");
    EXPECT_EQ(boxes[1].text, ui::kStopQuestion);
    EXPECT_EQ(boxes[1].caption, "Velmora");
    EXPECT_EQ(boxes[1].type, UINT(MB_ICONQUESTION | MB_OKCANCEL));
    EXPECT_TRUE(dir.Has("KW_a.bms"));
    if (stop) {
      // a is done whole, the rest left out, no "Done !!" after a stop, and the window closed.
      EXPECT_EQ(boxes.size(), 2u);
      EXPECT_FALSE(IsWindow(hwnd));
      EXPECT_FALSE(dir.Has("KW_b.bms"));
      EXPECT_FALSE(dir.Has("KW_c.bms"));
    } else {
      // The batch went on to its end; the window stays.
      ASSERT_EQ(boxes.size(), 5u);
      EXPECT_EQ(boxes[4].text, "Done !!");
      EXPECT_TRUE(IsWindow(hwnd));
      EXPECT_TRUE(dir.Has("KW_c.bms"));
    }
  }
}

TEST(Win32Window, ResultsAfterABatch) {
  TempDir dir;
  dir.Write("d.bms", testing::MakeMission("Map", {1106}));  // asked: Cancel
  dir.Write("a.bms", testing::MakeMission("Map", {1292}));
  dir.Write("c.bms", testing::MakeMission("Map", {1107}));  // refused
  dir.Write("e.txt", "no converter");
  dir.Write("f.bms", testing::MakeMission("Map", {1292}));
  TestForm form;
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    return box.caption == "Nothing changed !!!" && boxes.size() == 1 ? IDCANCEL : IDOK;
  };
  form.ChooseFiles = [&] {
    std::vector<std::string> files;
    for (const char* name : {"d.bms", "a.bms", "c.bms", "e.txt", "gone.bms", "f.bms"}) {
      files.push_back(dir.File(name));
    }
    return files;
  };
  const auto results_state = [&] {
    return GetMenuState(form.File1, TForm1::kResults1, MF_BYCOMMAND) & MF_GRAYED;
  };
  int opened = 0;
  int again = 0;
  form.RunResults = [&](win::TResultsDialog& d) {
    // After Convert again's batch (a map refused again): the second look, below.
    if (++opened > 1) {
      ++again;
      d.ChooseFilter(0);
      EXPECT_EQ(d.Listed(), (std::vector<std::string>{"d.bms written", "c.bms refused",
                                                      "gone.bms written", "f.bms written"}));
      return IDCANCEL;
    }
    using Rows = std::vector<std::string>;
    // The summary as the terminal words it, and the files needing attention.
    EXPECT_EQ(d.Summary(),
              "5 files: 1 written, 2 refused, 1 skipped; batch ended by a failure at " +
                  dir.File("gone.bms"));
    EXPECT_EQ(d.Filter(), ui::kNeedingAttention);
    EXPECT_EQ(d.Listed(),
              (Rows{"d.bms cancelled", "c.bms refused", "gone.bms failed", "f.bms not reached"}));
    EXPECT_EQ(d.Explanation().rfind("Nothing changed !!!", 0), 0u);
    d.ChooseFilter(0);
    EXPECT_EQ(d.Listed(), (Rows{"d.bms cancelled", "a.bms written", "c.bms refused",
                                "e.txt skipped", "gone.bms failed", "f.bms not reached"}));
    d.ChooseFilter(3);  // refused
    EXPECT_EQ(d.Listed(), Rows{"c.bms refused"});
    EXPECT_EQ(d.Explanation().rfind("NO TAVU Map !", 0), 0u) << d.Explanation();
    EXPECT_NE(d.Explanation().find("refused: 1 type id the old game does not know\n  1107 x1"),
              std::string::npos)
        << d.Explanation();
    d.ChooseFilter(7);  // not reached
    EXPECT_EQ(d.Listed(), Rows{"f.bms not reached"});
    EXPECT_EQ(d.Explanation().rfind("Not reached: ", 0), 0u) << d.Explanation();
    d.ChooseFilter(0);
    d.Select(4);
    EXPECT_NE(d.Explanation().find("gone.bms"), std::string::npos);
    // Save report..., as velmora-cli --report writes it; refused in place of a map.
    d.ChooseReportFile = [&] { return dir.File("report.json"); };
    d.SaveReport1Click();
    EXPECT_EQ(dir.Read("report.json"), ui::ReportText({}, form.Controller().Results()));
    const std::string map = dir.Read("a.bms");
    d.ChooseReportFile = [&] { return dir.File("a.bms"); };
    const std::size_t before = boxes.size();
    d.SaveReport1Click();
    EXPECT_EQ(dir.Read("a.bms"), map);
    EXPECT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().type, UINT(MB_ICONERROR | MB_OK));
    // Mended meanwhile: Convert again, of the files the filter shows.
    dir.Write("gone.bms", testing::MakeMission("Map", {1292}));
    d.ChooseFilter(1);
    EXPECT_TRUE(IsWindowEnabled(d.ConvertAgain1));
    d.ConvertAgain1Click();
    return d.Result();
  };
  EXPECT_NE(results_state(), 0u);  // before the first batch
  form.Open1Click();
  EXPECT_NE(results_state(), 0u);  // while it runs
  WaitForBatch(form);
  EXPECT_EQ(results_state(), 0u);
  // A map was refused, cancelled and failed: the list opens by itself, after the failure's box.
  const DWORD until = GetTickCount() + 5000;
  while (opened == 0 && GetTickCount() < until) ServeMessages(20);
  EXPECT_GE(opened, 1);
  WaitForBatch(form);
  // The files needing attention, in their order; c.bms is refused again, so the list opens again.
  EXPECT_TRUE(dir.Has("KW_d.bms"));
  EXPECT_TRUE(dir.Has("KW_gone.bms"));
  EXPECT_TRUE(dir.Has("KW_f.bms"));
  ServeMessages(200);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(again, 1);
  SendMessageA(form.Handle(), WM_COMMAND, TForm1::kResults1, 0);
  EXPECT_EQ(again, 2);
  EXPECT_FALSE(form.BatchRunning());
}

// File > Tables and the census in Results: a campaign refused for two mod ids converts once the
// census, saved as tables and filled in, is added; a bad file is not used, as said first.
TEST(Win32Window, TablesAndTheCensus) {
  TempDir dir;
  dir.Write("a.bms", testing::MakeMission("Map", {4242, 4243, 4243}));
  dir.Write("b.bms", testing::MakeMission("Map", {4243}));
  TestForm form;
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    return IDOK;
  };
  form.ChooseFiles = [&] { return std::vector<std::string>{dir.File("a.bms"), dir.File("b.bms")}; };
  const auto tables_state = [&] {
    return GetMenuState(form.File1, TForm1::kTables1, MF_BYCOMMAND) & MF_GRAYED;
  };
  form.Open1Click();
  EXPECT_NE(tables_state(), 0u);  // not while the batch runs
  WaitForBatch(form);
  EXPECT_EQ(tables_state(), 0u);
  EXPECT_FALSE(dir.Has("KW_a.bms"));

  form.RunResults = [&](win::TResultsDialog& d) {
    EXPECT_EQ(d.Census(), "unknown id 4243: 2 maps, 3 objects (" + dir.File("a.bms") + ", " +
                              dir.File("b.bms") + ")\nunknown id 4242: 1 map, 1 object (" +
                              dir.File("a.bms") + ")");
    EXPECT_TRUE(IsWindowEnabled(d.SaveCensus1));
    d.ChooseCensusFile = [&] { return dir.File("ids.txt"); };
    d.SaveCensus1Click();
    return IDCANCEL;
  };
  SendMessageA(form.Handle(), WM_COMMAND, TForm1::kResults1, 0);
  ASSERT_TRUE(dir.Has("ids.txt"));
  std::string filled = dir.Read("ids.txt");
  for (const auto& [line, entry] : {std::pair<std::string, std::string>{"# 4242 -> ?", "4242 #"},
                                    {"# 4243 -> ?", "4243 -> 9070 #"}}) {
    ASSERT_NE(filled.find(line), std::string::npos);
    filled.replace(filled.find(line), line.size(), entry);
  }
  dir.Write("reddunes.txt", filled);
  dir.Write("bad.txt", "4242 ->\n");

  int shown = 0;
  form.RunTables = [&](win::TTablesDialog& d) {
    ++shown;
    EXPECT_TRUE(d.Listed().empty());
    EXPECT_FALSE(IsWindowEnabled(d.Remove1));
    for (const char* name : {"reddunes.txt", "bad.txt"}) {
      d.ChooseTablesFile = [&] { return dir.File(name); };
      d.Add1Click();
    }
    d.ChooseTablesFile = [] { return std::string(); };  // cancelled: nothing added
    d.Add1Click();
    EXPECT_EQ(d.Listed(), (std::vector<std::string>{dir.File("reddunes.txt") + ": 2 ids, 1 pair",
                                                    dir.File("bad.txt") + ": not used, 1 error"}));
    EXPECT_EQ(d.Details(), dir.File("bad.txt") + ": not used, 1 error\n" + dir.File("bad.txt") +
                               ":1: nothing after ->");
    d.Select(0);
    EXPECT_EQ(d.Details(), dir.File("reddunes.txt") + ": 2 ids, 1 pair");
    return IDCANCEL;
  };
  SendMessageA(form.Handle(), WM_COMMAND, TForm1::kTables1, 0);
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(form.Controller().TablesFiles().size(), 2u);

  boxes.clear();
  form.Open1Click();
  WaitForBatch(form);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front().text, std::string(ui::kTablesNotUsed) + "\n\n" + dir.File("bad.txt") +
                                    ": not used, 1 error\n" + dir.File("bad.txt") +
                                    ":1: nothing after ->");
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_TRUE(dir.Has("KW_b.bms"));

  // Remove takes the bad file away.
  form.RunTables = [&](win::TTablesDialog& d) {
    d.Select(1);
    d.Remove1Click();
    return IDCANCEL;
  };
  SendMessageA(form.Handle(), WM_COMMAND, TForm1::kTables1, 0);
  EXPECT_EQ(form.Controller().TablesFilePaths(),
            std::vector<std::string>{dir.File("reddunes.txt")});
  form.RunResults = [&](win::TResultsDialog& d) {
    EXPECT_EQ(d.Census(), "No unknown ids.");
    EXPECT_FALSE(IsWindowEnabled(d.SaveCensus1));
    return IDCANCEL;
  };
  SendMessageA(form.Handle(), WM_COMMAND, TForm1::kResults1, 0);
}

// A campaign folder with a damaged map, into an output folder, going on past the damaged map
// and answering the question OK, all chosen in File > Options.
TEST(Win32Window, OptionsForTheNextBatches) {
  TempDir dir;
  dir.Write("1.bms", testing::MakeMission("Map", {1106}));
  dir.Write("2.npz", std::string("0ZPN\x32\0\0\0\0\0\0\0\x78\x9c\xff\xff\xff\0\0\0\0", 21));
  dir.Write("3.bms", testing::MakeMission("Map", {1292}));
  TestForm form;
  std::vector<BoxRequest> boxes;
  form.RunBox = [&](const BoxRequest& box) {
    boxes.push_back(box);
    return IDOK;
  };
  int shown = 0;
  form.RunOptions = [&](win::TOptionsDialog& d) {
    ++shown;
    // The defaults: a batch as it always was.
    const ui::WindowOptions defaults = d.Chosen();
    EXPECT_EQ(defaults, ui::WindowOptions());
    d.Check(win::TOptionsDialog::kKeepGoing1, true);
    d.ChooseFolder = [&](const std::string&) { return dir.File("out"); };
    d.Browse1Click();
    d.Check(win::TOptionsDialog::kAlwaysOk1, true);
    EXPECT_EQ(d.Chosen().question, ui::QuestionAnswer::Ok);
    d.End(IDOK);
    return d.Result();
  };
  SendMessageA(form.Handle(), WM_COMMAND, TForm1::kOptions1, 0);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(form.Controller().Options().keep_going);
  EXPECT_EQ(form.Controller().Options().output_dir, dir.File("out"));

  form.ChooseFiles = [&] { return std::vector<std::string>{dir.path().string()}; };
  form.Open1Click();
  EXPECT_NE(GetMenuState(form.File1, TForm1::kOptions1, MF_BYCOMMAND) & MF_GRAYED, 0u);
  WaitForBatch(form);
  EXPECT_EQ(GetMenuState(form.File1, TForm1::kOptions1, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // No question and no failure box: only "Done !!".
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Done !!");
  EXPECT_TRUE(dir.Has("out/KW_1.bms"));
  EXPECT_TRUE(dir.Has("out/KW_3.bms"));
  EXPECT_FALSE(dir.Has("KW_1.bms"));
  std::vector<std::string> results;
  for (const ui::ResultRow& row : form.Controller().Results()) results.push_back(row.result);
  EXPECT_EQ(results, (std::vector<std::string>{"written", "failed", "written"}));

  // Cancel keeps what holds.
  form.RunOptions = [&](win::TOptionsDialog& d) {
    d.Check(win::TOptionsDialog::kKeepGoing1, false);
    d.End(IDCANCEL);
    return d.Result();
  };
  SendMessageA(form.Handle(), WM_COMMAND, TForm1::kOptions1, 0);
  EXPECT_TRUE(form.Controller().Options().keep_going);
}

// A string value under HKEY_CURRENT_USER\Software\Velmora\group, as another program (or the
// user with regedit) would write it.
void SetRegistryText(const wchar_t* group, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  const std::wstring path = std::wstring(L"Software\\Velmora\\") + group;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::wstring RegistryText(const wchar_t* group, const wchar_t* name) {
  HKEY key = nullptr;
  const std::wstring path = std::wstring(L"Software\\Velmora\\") + group;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return L"(no key)";
  }
  wchar_t text[1024] = {};
  DWORD type = 0, bytes = sizeof text - sizeof(wchar_t);
  const LONG status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return L"(none)";
  return text;
}

void ForgetVelmoraSettings() {
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Velmora\\batch");
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Velmora\\open");
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Velmora");
}

// The options, read from the registry the test wrote, and written back there; a value that is not
// a string is its default.
TEST(Win32Window, RemembersItsSettingsInTheRegistry) {
  ForgetVelmoraSettings();
  struct Forget {
    ~Forget() { ForgetVelmoraSettings(); }
  } forget;
  TempDir dir;
  const std::wstring out = win::WideFromUtf8(dir.File("out"));
  SetRegistryText(L"batch", L"keep_going", L"true");
  SetRegistryText(L"batch", L"output_dir", out);
  SetRegistryText(L"batch", L"question", L"cancel");
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Velmora\\batch", 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const DWORD one = 1;
    RegSetValueExW(key, L"update", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
  }
  {
    TForm1 form;  // the user's own settings
    EXPECT_TRUE(form.Controller().Options().keep_going);
    EXPECT_EQ(form.Controller().Options().output_dir, dir.File("out"));
    EXPECT_EQ(form.Controller().Options().question, ui::QuestionAnswer::Cancel);
    EXPECT_FALSE(form.Controller().Options().update);  // a number, not a text: its default
    form.RunOptions = [&](win::TOptionsDialog& d) {
      EXPECT_EQ(SendMessageW(d.KeepGoing1, BM_GETCHECK, 0, 0), BST_CHECKED);
      d.Check(win::TOptionsDialog::kKeepOutput1, true);
      d.End(IDOK);
      return d.Result();
    };
    SendMessageA(form.Handle(), WM_COMMAND, TForm1::kOptions1, 0);
    // The file chosen in the Open dialog: its folder is where the next dialog starts.
    dir.Write("a.bms", testing::MakeMission("Map", {1292}));
    form.RunBox = [](const BoxRequest&) { return IDOK; };
    form.ChooseFiles = [&] { return std::vector<std::string>{dir.File("a.bms")}; };
    form.Open1Click();
    WaitForBatch(form);
    // The setting that could not be read is said once, with the batch's results.
    ASSERT_EQ(form.Controller().Notes().size(), 1u);
    EXPECT_NE(form.Controller().Notes()[0].find("batch/update"), std::string::npos);
  }
  EXPECT_EQ(RegistryText(L"batch", L"replace"), L"false");
  EXPECT_EQ(RegistryText(L"batch", L"keep_going"), L"true");
  EXPECT_EQ(RegistryText(L"batch", L"update"), L"false");
  EXPECT_EQ(RegistryText(L"open", L"last_folder"), win::WideFromUtf8(dir.path().string()));
  TForm1 again;
  EXPECT_FALSE(again.Controller().Options().replace);
  again.ChooseFiles = [&] { return std::vector<std::string>(); };
  again.Open1Click();
  WaitForBatch(again);
  EXPECT_EQ(again.DialogFolder(), dir.path().string());
}

// At another scale (a monitor of 150 %, or the system's setting), the window is laid out again
// from its 96-dpi sizes: the client area, the ring, the status bar's panels and the font.
TEST(Win32Window, TheLayoutFollowsTheMonitorsScale) {
  TestForm form;
  EXPECT_EQ(form.Dpi(), win::WindowDpi(form.Handle()));
  const auto ring_rect = [&] {
    RECT ring{};
    GetWindowRect(form.AdvCircularProgress1->Handle(), &ring);
    MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&ring), 2);
    return ring;
  };
  const auto font_height = [&] {
    LOGFONTA font{};
    GetObjectA(form.Font(), sizeof font, &font);
    return font.lfHeight;
  };
  struct Case {
    UINT dpi;
    int ring_left, ring_top, ring_size, panels[3], font;
  };
  const Case cases[] = {{144, 81, 24, 180, {180, 360, 435}, -17},
                        {120, 68, 20, 150, {150, 300, 363}, -14},
                        {96, 54, 16, 120, {120, 240, 290}, -11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    RECT suggested{10, 20, 10 + 400, 20 + 300};
    SendMessageA(form.Handle(), WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(form.Dpi(), c.dpi);
    const RECT ring = ring_rect();
    EXPECT_EQ(ring.left, c.ring_left);
    EXPECT_EQ(ring.top, c.ring_top);
    EXPECT_EQ(ring.right - ring.left, c.ring_size);
    EXPECT_EQ(ring.bottom - ring.top, c.ring_size);
    int edges[4] = {};
    ASSERT_EQ(SendMessageA(form.StatusBar1, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)), 3);
    EXPECT_EQ(edges[0], c.panels[0]);
    EXPECT_EQ(edges[1], c.panels[1]);
    EXPECT_EQ(edges[2], c.panels[2]);
    EXPECT_EQ(font_height(), c.font);
    // The window's size for the scaled client area; at the place the system suggested.
    RECT frame{};
    GetWindowRect(form.Handle(), &frame);
    const SIZE want = win::FrameSize(win::Scaled(228, c.dpi), win::Scaled(168, c.dpi),
                                     static_cast<DWORD>(GetWindowLongA(form.Handle(), GWL_STYLE)),
                                     true, WS_EX_ACCEPTFILES, c.dpi);
    EXPECT_EQ(frame.right - frame.left, want.cx);
    EXPECT_EQ(frame.bottom - frame.top, want.cy);
    EXPECT_EQ(frame.left, 10);
    EXPECT_EQ(frame.top, 20);
  }
  // Back at 96 dpi, the client area is 228 x 168 again.
  RECT client{};
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, 228);
  EXPECT_EQ(client.bottom, 168);
}

// The taskbar button shows how far the batch is, turns to the error state after a failure and
// is cleared at the end; it flashes when the batch ends while the window is not in front.
TEST(Win32Window, TheTaskbarButtonFollowsTheBatch) {
  TempDir dir;
  for (const char* name : {"1.bms", "3.bms"}) dir.Write(name, testing::MakeMission("Map", {1292}));
  dir.Write("2.npz", std::string("0ZPN\x32\0\0\0\0\0\0\0\x78\x9c\xff\xff\xff\0\0\0\0", 21));
  TestForm form;
  ui::WindowOptions options;
  options.keep_going = true;
  form.Controller().SetOptions(options);
  std::vector<TForm1::TaskbarProgress> at_boxes;
  form.RunBox = [&](const BoxRequest&) {
    at_boxes.push_back(form.Progress());
    return IDOK;
  };
  form.ChooseFiles = [&] {
    return std::vector<std::string>{dir.File("1.bms"), dir.File("2.npz"), dir.File("3.bms")};
  };
  EXPECT_EQ(form.Progress().total, 0u);
  form.Open1Click();
  WaitForBatch(form);
  // At "Done !!": all three done, in the error state for the failed one.
  ASSERT_EQ(at_boxes.size(), 1u);
  EXPECT_EQ(at_boxes[0].done, 3u);
  EXPECT_EQ(at_boxes[0].total, 3u);
  EXPECT_TRUE(at_boxes[0].failed);
  EXPECT_EQ(form.Progress().total, 0u);  // cleared
  EXPECT_FALSE(form.Progress().failed);
  // The window was never brought to the front.
  EXPECT_EQ(form.Flashes(), GetForegroundWindow() == form.Handle() ? 0 : 1);
}

// --register and --unregister for the user alone: the ProgIDs with their icons among each
// extension's OpenWithProgids (never its default program), the program under Applications, the
// Send To shortcut; and all of it gone again, with another program's entries left as they were.
TEST(Win32Window, RegisteringPutsVelmoraIntoOpenWithAndSendTo) {
  const auto text_of = [](const std::wstring& key, const wchar_t* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle) !=
        ERROR_SUCCESS) {
      return std::wstring(L"(no key)");
    }
    wchar_t text[1024] = {};
    DWORD type = 0, bytes = sizeof text - sizeof(wchar_t);
    const LONG status =
        RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return std::wstring(L"(none)");
    return type == REG_SZ ? std::wstring(text) : std::wstring(L"(not a string)");
  };
  const std::wstring classes = L"Software\\Classes\\";
  // Another program's entry and default for .bms, which must stay.
  HKEY bms = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (classes + L".bms").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &bms, nullptr),
            ERROR_SUCCESS);
  const std::wstring other = L"Other.Mission";
  RegSetValueExW(bms, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                 static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(bms);

  // Made from the format table, under the names earlier versions registered (and unregister).
  std::vector<std::wstring> prog_ids;
  std::vector<int> icons;
  for (const win::ExplorerKind& kind : win::ExplorerKinds()) {
    prog_ids.push_back(kind.extension + L" " + kind.prog_id);
    icons.push_back(kind.icon);
  }
  EXPECT_EQ(prog_ids,
            (std::vector<std::wstring>{L".npj Velmora.Project", L".npz Velmora.PackedProject",
                                       L".bms Velmora.Mission"}));
  EXPECT_EQ(icons, (std::vector<int>{2, 3, 4}));
  const std::wstring program = L"C:\\Program Files\\Velmora test\\velmora.exe";
  bool ok = false;
  const std::string said = win::Register(program, &ok);
  EXPECT_TRUE(ok) << said;
  for (const win::ExplorerKind& kind : win::ExplorerKinds()) {
    const std::wstring prog_id = classes + kind.prog_id;
    EXPECT_EQ(text_of(prog_id, nullptr), kind.name);
    EXPECT_EQ(text_of(prog_id + L"\\DefaultIcon", nullptr),
              program + L",-" + std::to_wstring(kind.icon));
    EXPECT_EQ(text_of(prog_id + L"\\shell\\open\\command", nullptr),
              L"\"" + program + L"\" \"%1\"");
    EXPECT_EQ(text_of(classes + kind.extension + L"\\OpenWithProgids", kind.prog_id.c_str()),
              L"(not a string)");  // REG_NONE, as Explorer takes them
    EXPECT_EQ(
        text_of(classes + L"Applications\\velmora.exe\\SupportedTypes", kind.extension.c_str()),
        L"");
  }
  EXPECT_EQ(text_of(classes + L".bms", nullptr), other);  // the default program stays
  EXPECT_EQ(text_of(classes + L".npj", nullptr), L"(none)");
  const std::wstring shortcut = win::SendToShortcut();
  ASSERT_FALSE(shortcut.empty());
  EXPECT_NE(GetFileAttributesW(shortcut.c_str()), INVALID_FILE_ATTRIBUTES);

  EXPECT_TRUE((win::Unregister(&ok), ok));
  for (const win::ExplorerKind& kind : win::ExplorerKinds()) {
    EXPECT_EQ(text_of(classes + kind.prog_id, nullptr), L"(no key)");
    EXPECT_EQ(text_of(classes + kind.extension + L"\\OpenWithProgids", kind.prog_id.c_str()),
              L"(no key)");
  }
  EXPECT_EQ(text_of(classes + L"Applications\\velmora.exe", L"FriendlyAppName"), L"(no key)");
  EXPECT_EQ(text_of(classes + L".bms", nullptr), other);
  EXPECT_EQ(text_of(classes + L".npj", nullptr), L"(no key)");  // made for Velmora alone: gone
  EXPECT_EQ(GetFileAttributesW(shortcut.c_str()), INVALID_FILE_ATTRIBUTES);
  // Twice is fine.
  EXPECT_TRUE((win::Unregister(&ok), ok));
  RegDeleteKeyW(HKEY_CURRENT_USER, (classes + L".bms").c_str());
}

TEST(Win32Window, TheRingTurnsWhileBusy) {
  TestForm form;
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
