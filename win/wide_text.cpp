#include "win/wide_text.h"

#include "core/cp1252.h"
#include "platform/wide.h"

namespace velmora::win {

std::string Utf8FromWide(const std::wstring& text) {
  return platform::Utf8FromWide(text);
}

std::wstring WideFromUtf8(const std::string& text) {
  return platform::ShownAsWide(text, &Cp1252Shown);
}

std::string NameFromWide(const std::wstring& name) {
  return platform::Utf8FromWide(name);  // names are UTF-8 inside on every system
}

}  // namespace velmora::win
