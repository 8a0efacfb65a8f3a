/*
 * Keeps a user's settings as string values in the registry, converting between the callers' UTF-8
 * and the UTF-16 of the wide registry calls. Reading tells a missing setting from a failed read:
 * the first is an empty optional, the second an Error that names the full registry path. Keys are
 * opened for each read and for each value written, and closed again on every way out, so the
 * settings object itself holds no state.
 */
#include <windows.h>

#include <utility>

#include "platform/settings.h"
#include "platform/wide.h"
#include "platform/windows_internal.h"

namespace velmora::platform {
namespace {

const wchar_t kRoot[] = L"Software\\Velmora";
const char kWhere[] = "HKEY_CURRENT_USER\\Software\\Velmora";

// A registry key closed when it goes out of scope.
struct OwnedKey {
  // Stays null when opening fails, and the destructor then closes nothing.
  HKEY key = nullptr;
  ~OwnedKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

std::wstring GroupKey(const std::string& group) {
  return std::wstring(kRoot) + L"\\" + WideFromUtf8(group);
}

Error SettingError(const std::string& group, const std::string& key, const char* what,
                   LONG status) {
  return Error(std::string(kWhere) + "\\" + group + "\\" + key,
               std::string(what) + windows::Reason(static_cast<DWORD>(status)));
}

// Each group a key under HKEY_CURRENT_USER\Software\Velmora, each value a string value in it.
class RegistrySettings : public Settings {
 public:
  std::string Where() const override { return kWhere; }

  Result<std::optional<std::string>> Read(const std::string& group,
                                          const std::string& key) override {
    OwnedKey owned;
    LONG status =
        RegOpenKeyExW(HKEY_CURRENT_USER, GroupKey(group).c_str(), 0, KEY_QUERY_VALUE, &owned.key);
    // A group never written has no key, which means "not set" just as a missing value does below.
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    if (status != ERROR_SUCCESS) return SettingError(group, key, "Cannot read it. ", status);
    const std::wstring name = WideFromUtf8(key);
    // Asked for twice when the value grows between the size and the read.
    for (int attempt = 0; attempt < 2; ++attempt) {
      DWORD type = 0, bytes = 0;
      status = RegQueryValueExW(owned.key, name.c_str(), nullptr, &type, nullptr, &bytes);
      if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
      if (status != ERROR_SUCCESS) return SettingError(group, key, "Cannot read it. ", status);
      if (type != REG_SZ && type != REG_EXPAND_SZ) {
        // The query itself succeeded here, so there is no system status to explain and
        // SettingError is not used.
        return Error(std::string(kWhere) + "\\" + group + "\\" + key,
                     "Cannot read it. It is not a string value.");
      }
      // One character more than reported, so the buffer is never empty, even for a value of 0
      // bytes, and &text[0] can be written to.
      std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      status = RegQueryValueExW(owned.key, name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(&text[0]), &got);
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) return SettingError(group, key, "Cannot read it. ", status);
      // The count is in bytes and may include the stored terminator, which the registry does not
      // guarantee: "ab" stored with it gives 6 bytes, so 3 characters, and the loop below trims
      // them to 2.
      text.resize(got / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return std::optional<std::string>(Utf8FromWide(text));
    }
    return SettingError(group, key, "Cannot read it. ", ERROR_MORE_DATA);
  }

  // Values are written in order and the first failure ends the loop; those before it stay written.
  Result<void> Write(const std::vector<SettingValue>& values) override {
    for (const SettingValue& value : values) {
      OwnedKey owned;
      LONG status =
          RegCreateKeyExW(HKEY_CURRENT_USER, GroupKey(value.group).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &owned.key, nullptr);
      if (status != ERROR_SUCCESS) {
        return SettingError(value.group, value.key, "Cannot write it. ", status);
      }
      const std::wstring text = WideFromUtf8(value.text);
      // The size is in bytes and has to count the terminating zero for REG_SZ: "ab" is passed as
      // 6.
      status = RegSetValueExW(owned.key, WideFromUtf8(value.key).c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      if (status != ERROR_SUCCESS) {
        return SettingError(value.group, value.key, "Cannot write it. ", status);
      }
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Settings> UserSettings() {
  return std::make_unique<RegistrySettings>();
}

}  // namespace velmora::platform
