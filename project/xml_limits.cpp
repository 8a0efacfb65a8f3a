// The bounds a text must keep before libxml2 reads it.

#include <cstring>

#include "project/xml_document.h"
#include "project/xml_libxml.h"

namespace velmora {

void CheckTagSizes(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  // Maps hold hardly any '=': the squares of the tags' numbers add up to no more than the square
  // of the whole text's, so below that nothing is read tag by tag.
  constexpr uint64_t kEqualsAlwaysAllowed = uint64_t{1} << 16;  // its square is kMaxAttributeWork
  uint64_t equals = 0;
  for (const char* at = p; (at = static_cast<const char*>(std::memchr(at, '=', n - (at - p))));
       ++at) {
    if (++equals > kEqualsAlwaysAllowed) break;
  }
  if (equals <= kEqualsAlwaysAllowed) return;
  // Skips to just past the end mark of what begins at i, or to the end of the text.
  auto past = [&](std::size_t i, std::string_view end) {
    const std::size_t found = text.find(end, i);
    return found == std::string_view::npos ? n : found + end.size();
  };
  uint64_t work = 0;
  std::size_t i = 0;
  while (i < n) {
    const void* const open = std::memchr(p + i, '<', n - i);
    if (open == nullptr) return;
    const std::size_t tag = static_cast<std::size_t>(static_cast<const char*>(open) - p);
    i = tag + 1;
    if (text.substr(i, 3) == "!--") {
      i = past(i + 3, "-->");
    } else if (text.substr(i, 8) == "![CDATA[") {
      i = past(i + 8, "]]>");
    } else if (i < n && p[i] == '?') {
      i = past(i + 1, "?>");
    } else {
      // A tag: each '=' outside quotes before its '>' is an attribute or a namespace declaration.
      uint64_t count = 0;
      for (; i < n && p[i] != '>'; ++i) {
        if (p[i] == '"' || p[i] == '\'') {
          const void* const close = std::memchr(p + i + 1, p[i], n - i - 1);
          if (close == nullptr) break;
          i = static_cast<std::size_t>(static_cast<const char*>(close) - p);
        } else if (p[i] == '=') {
          ++count;
        }
      }
      work += count * count;
      if (work > kMaxAttributeWork) {
        throw XmlParseError(
            xml_detail::NoteForm(
                "The project text is damaged: its tags hold more attributes than a map may have.",
                xml_detail::LineAt(text, tag), text, ""),
            xml_detail::LineAt(text, tag));
      }
    }
  }
}

}  // namespace velmora
