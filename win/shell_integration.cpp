/*
 * Puts the program into the current user's Explorer menus and takes it out again, through registry
 * keys under HKEY_CURRENT_USER and a shortcut file in the SendTo folder. ExplorerKinds turns the
 * format table into one row per extension, and Register and Unregister both walk these rows, so
 * the names written and the names deleted are derived in the same way. The registry helpers return
 * a status; the first failure is kept for the report while the later steps still run. Both
 * directions end by telling the shell that associations changed and by returning a text for the
 * user, where Reason gives the system's words for a failure.
 */
#include "win/shell_integration.h"

#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

#include "batch/formats.h"
#include "win/wide_text.h"

namespace velmora::win {

std::vector<ExplorerKind> ExplorerKinds() {
  std::vector<ExplorerKind> kinds;
  int icon = 2;  // velmora.rc: each format's icon after the program's own, in the table's order
  for (const MapFormat& format : MapFormats()) {
    // "packed project": "PackedProject".
    std::string id;
    bool word_begins = true;
    for (const char c : format.name) {
      if (c == ' ') {
        word_begins = true;
        continue;
      }
      // Only the ASCII letters a to z are raised, by arithmetic and so without regard to the
      // locale; digits, capitals and the bytes of other UTF-8 characters pass through as they are.
      id += word_begins && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      word_begins = false;
    }
    for (const std::string& extension : format.extensions) {
      kinds.push_back({WideFromUtf8(extension), WideFromUtf8("Velmora." + id),
                       WideFromUtf8(format.description), icon});
    }
    // Counted once per format, outside the extension loop: a format with two extensions gives two
    // rows with the same ProgID and icon, and the next format's icon is one higher.
    ++icon;
  }
  return kinds;
}

namespace {

const std::wstring kClasses = L"Software\\Classes\\";
const std::wstring kApplication = L"Software\\Classes\\Applications\\velmora.exe";

// Opens the key, or creates it with the missing keys above it, and writes one value; a null name
// means the key's default value. size is in bytes.
LONG SetValue(const std::wstring& key, const wchar_t* name, DWORD type, const void* data,
              DWORD size) {
  HKEY handle = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(handle);
  return status;
}

// The string value name of HKEY_CURRENT_USER\key (null: the key's default), the key made.
LONG SetText(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  // A REG_SZ size covers the terminating null and counts bytes, not characters: "Velmora" is (7 +
  // 1) * 2 = 16 bytes.
  return SetValue(key, name, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Whether HKEY_CURRENT_USER\key holds no value and no key.
bool IsEmpty(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
    // A key that cannot be opened counts as not empty, so DeleteValue leaves it alone.
    return false;
  }
  // Both counts start at 1 and the status is checked as well, so a failed query cannot pass for an
  // empty key.
  DWORD keys = 1, values = 1;
  const LONG status = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &keys, nullptr, nullptr,
                                       &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(handle);
  return status == ERROR_SUCCESS && keys == 0 && values == 0;
}

// Deletes HKEY_CURRENT_USER\key with everything below it; one that is not there is fine.
LONG DeleteTree(const std::wstring& key) {
  HKEY handle = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  // The names are collected before anything is deleted, because the enumeration goes by index:
  // with children A and B, deleting A at index 0 would move B to 0 while the loop went on to 1.
  std::vector<std::wstring> children;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Key names have at most 255 characters, so 256 leaves room for the null. The call overwrites
    // length with the name's own length, so it has to be set again for each child.
    DWORD length = 256;
    if (RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      // Any status but success ends the listing. If it ended early, RegDeleteKeyW below refuses a
      // key that still has subkeys, and that error is returned.
      break;
    }
    children.emplace_back(name, length);
  }
  RegCloseKey(handle);
  // Children go first, since RegDeleteKeyW removes only a key without subkeys. The first failure
  // stops the walk and leaves the rest of the tree in place.
  for (const std::wstring& child : children) {
    status = DeleteTree(key + L"\\" + child);
    if (status != ERROR_SUCCESS) return status;
  }
  status = RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Deletes the value name of HKEY_CURRENT_USER\key; the key goes too when nothing is left in it,
// and so does its parent then (an extension key made only for Velmora's entry).
LONG DeleteValue(const std::wstring& key, const wchar_t* name) {
  HKEY handle = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  status = RegDeleteValueW(handle, name);
  RegCloseKey(handle);
  // A value that is already gone is no failure, and the tidying below still takes place.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  // The results of the two key deletions are ignored: the value itself is gone, and an empty key
  // left behind does not make the call fail.
  if (IsEmpty(key)) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  // Everything before the last backslash: "Software\Classes\.npj\OpenWithProgids" gives
  // "Software\Classes\.npj". If OpenWithProgids was kept, it counts as a subkey there, so IsEmpty
  // keeps the parent too.
  const std::wstring parent = key.substr(0, key.rfind(L'\\'));
  if (IsEmpty(parent)) RegDeleteKeyW(HKEY_CURRENT_USER, parent.c_str());
  return ERROR_SUCCESS;
}

// The system's message for a Win32 error code or an HRESULT (Register passes both), without its
// closing line break; the bare number when the system has no text for it.
std::string Reason(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call allocates the text itself and stores its address through the
  // pointer, hence the cast of &text and the LocalFree below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = length > 0 ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!words.empty() &&
         (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) {
    words.pop_back();
  }
  if (words.empty()) return "Windows error " + std::to_string(code) + ".";
  return Utf8FromWide(words);
}

// The Send To shortcut to program, made with the shell's own link object.
HRESULT MakeShortcut(const std::wstring& program, const std::wstring& path) {
  // From the menu this runs on a thread where TForm1 has already started COM. The call then yields
  // S_FALSE, which counts as success and still needs its own CoUninitialize; only a real failure,
  // such as another threading mode, must not be balanced.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link));
  if (SUCCEEDED(result)) {
    link->SetPath(program.c_str());
    link->SetDescription(L"Convert TAVU maps into KW maps with Velmora");
    link->SetIconLocation(program.c_str(), 0);
    IPersistFile* file = nullptr;
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result)) {
      result = file->Save(path.c_str(), TRUE);
      file->Release();
    }
    link->Release();
  }
  // Comes after both interfaces are released: they must not be used once COM is closed on the
  // thread.
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

}  // namespace

// Empty when the shell cannot name the folder; Register reports that as a failure, Unregister
// skips the deletion.
std::wstring SendToShortcut() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_SENDTO, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return std::wstring();
  }
  return std::wstring(folder) + L"\\Velmora.lnk";
}

std::wstring ProgramPath() {
  // 32768 characters hold the longest path of the wide file functions, so no second try with a
  // larger buffer is needed. The returned length leaves out the null, and 0 on failure gives an
  // empty string.
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

std::string Register(const std::wstring& program, bool* ok) {
  LONG status = ERROR_SUCCESS;
  // Keeps the first failure and ignores later results. The argument is evaluated before the call,
  // so each step is attempted even after one has failed.
  const auto keep = [&status](LONG result) {
    if (status == ERROR_SUCCESS) status = result;
  };
  // Both parts are quoted so that paths with spaces stay one argument each; Explorer puts the
  // file's path in place of %1.
  const std::wstring open = L"\"" + program + L"\" \"%1\"";
  for (const ExplorerKind& kind : ExplorerKinds()) {
    const std::wstring prog_id = kClasses + kind.prog_id;
    keep(SetText(prog_id, nullptr, kind.name));
    // The minus sign makes the number a resource id instead of a position: ",-2" is the icon with
    // id 2, whatever its place among the icons.
    keep(
        SetText(prog_id + L"\\DefaultIcon", nullptr, program + L",-" + std::to_wstring(kind.icon)));
    keep(SetText(prog_id + L"\\shell\\open\\command", nullptr, open));
    // Among the programs Explorer offers, never in place of the kind's own.
    keep(SetValue(kClasses + kind.extension + L"\\OpenWithProgids", kind.prog_id.c_str(), REG_NONE,
                  nullptr, 0));
    // Here the value's name carries the extension; its text stays empty.
    keep(SetText(kApplication + L"\\SupportedTypes", kind.extension.c_str(), L""));
  }
  keep(SetText(kApplication, L"FriendlyAppName", L"Velmora"));
  keep(SetText(kApplication + L"\\shell\\open\\command", nullptr, open));
  const std::wstring shortcut = SendToShortcut();
  // Attempted even when registry writes failed. Without a SendTo folder, E_FAIL stands in for the
  // missing result.
  const HRESULT linked = shortcut.empty() ? E_FAIL : MakeShortcut(program, shortcut);
  // Makes Explorer read the associations again; otherwise it could go on showing what it had
  // before.
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  *ok = status == ERROR_SUCCESS && SUCCEEDED(linked);
  // Registry failures come first: if the shortcut failed too, only the registry's reason is told.
  if (status != ERROR_SUCCESS) {
    return "Velmora could not be put into Explorer's \"Open with\" menu: " +
           Reason(static_cast<DWORD>(status));
  }
  if (FAILED(linked)) {
    return "Velmora is in Explorer's \"Open with\" menu of " + MapExtensionWords() +
           " files, but the Send To shortcut could not be made: " +
           Reason(static_cast<DWORD>(linked));
  }
  return "Velmora is in Explorer now, for you alone: \"Open with\" offers it for " +
         MapExtensionWords() + " files, and the Send To menu holds it (" + Utf8FromWide(shortcut) +
         ").\n\nvelmora.exe --unregister takes both away again.";
}

std::string Unregister(bool* ok) {
  LONG status = ERROR_SUCCESS;
  const auto keep = [&status](LONG result) {
    if (status == ERROR_SUCCESS) status = result;
  };
  for (const ExplorerKind& kind : ExplorerKinds()) {
    // Extensions of one format share a ProgID, so a later row may find the tree already deleted,
    // which DeleteTree takes as success.
    keep(DeleteTree(kClasses + kind.prog_id));
    keep(DeleteValue(kClasses + kind.extension + L"\\OpenWithProgids", kind.prog_id.c_str()));
  }
  keep(DeleteTree(kApplication));
  const std::wstring shortcut = SendToShortcut();
  bool removed = true;
  if (!shortcut.empty() && !DeleteFileW(shortcut.c_str())) {
    const DWORD error = GetLastError();
    // A shortcut or folder that is not there is as good as removed, so running this twice
    // succeeds. Any other error, such as a denied access, is reported unless a registry step
    // failed before it.
    removed = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (!removed) keep(static_cast<LONG>(error));
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  *ok = status == ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) {
    return "Velmora could not be taken out of Explorer: " + Reason(static_cast<DWORD>(status));
  }
  return "Velmora is no longer in Explorer's \"Open with\" and Send To menus.";
}

}  // namespace velmora::win
