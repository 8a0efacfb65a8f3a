#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/copying.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/settings.h"

namespace velmora::platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view WithoutBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A text as a value line holds it: the characters that would end the line or be taken for the
// blanks around it are escaped, and so is the escape itself.
std::string Escaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == ' ' && (i == 0 || i + 1 == text.size())) {
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      case '\\': out += '\\'; break;
      default: out += '\\', out += text[i]; break;  // not an escape: kept as it stands
    }
  }
  return out;
}

// Where the name begins in path: just after its last separator (0 when there is none).
std::size_t NameStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

std::string TemporaryName(const std::string& path) {
  const std::size_t name = NameStart(path);
  return path.substr(0, name) + "." + path.substr(name) + "." + RandomSuffix() + ".tmp";
}

// The lines of text, each without its end (a line feed, a carriage return, or both).
// A NUL ends the text.
std::vector<std::string_view> Lines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const std::size_t next =
        text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
  return lines;
}

class IniFile : public Settings {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  std::string Where() const override { return path_; }

  Result<std::optional<std::string>> Read(const std::string& group,
                                          const std::string& key) override {
    Result<std::vector<SettingValue>> values = Load();
    if (!values) return values.error();
    std::optional<std::string> found;
    // The last of a key given twice counts, as the last word said does.
    for (const SettingValue& value : *values) {
      if (value.group == group && value.key == key) found = value.text;
    }
    return found;
  }

  Result<void> Write(const std::vector<SettingValue>& values) override {
    // What is there already is kept: a file that cannot be read is not written over.
    Result<std::vector<SettingValue>> loaded = Load();
    if (!loaded) return loaded.error();
    std::vector<SettingValue> all = *std::move(loaded);
    for (const SettingValue& value : values) {
      bool set = false;
      for (SettingValue& old : all) {
        if (old.group == value.group && old.key == value.key) {
          old.text = value.text;
          set = true;
        }
      }
      if (set) continue;
      // After the group's last key, or as a group of its own at the end.
      std::size_t at = all.size();
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].group == value.group) at = i + 1;
      }
      all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), value);
    }
    const std::string folder = path_.substr(0, NameStart(path_));
    if (!folder.empty()) {
      Result<void> made = MakeFolders(folder);
      if (!made) return made;
    }
    return WriteFileWhole(path_, Text(all), -1, &TemporaryName);
  }

 private:
  // The values of the file in its order; none when there is no file.
  Result<std::vector<SettingValue>> Load() const {
    std::vector<SettingValue> values;
    if (!PathExists(path_)) return values;
    Result<std::string> text = ReadWholeFile(path_);
    if (!text) return text.error();
    std::string group;
    for (std::string_view line : Lines(*text)) {
      line = WithoutBlanks(line);
      if (line.empty() || line.front() == ';' || line.front() == '#') continue;
      if (line.front() == '[' && line.back() == ']') {
        group = std::string(WithoutBlanks(line.substr(1, line.size() - 2)));
        continue;
      }
      const std::size_t equals = line.find('=');
      if (equals == std::string_view::npos) continue;  // not a value: nothing to take from it
      values.push_back({group, std::string(WithoutBlanks(line.substr(0, equals))),
                        Unescaped(WithoutBlanks(line.substr(equals + 1)))});
    }
    return values;
  }

  static std::string Text(const std::vector<SettingValue>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Keys before any group's line stay before them, as they were read.
      if ((i == 0 || values[i].group != values[i - 1].group) && !values[i].group.empty()) {
        if (i > 0) text += "\n";
        text += "[" + values[i].group + "]\n";
      }
      text += values[i].key + "=" + Escaped(values[i].text) + "\n";
    }
    return text;
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<Settings> IniFileSettings(const std::string& path) {
  return std::make_unique<IniFile>(path);
}

std::string SettingsFilePath(const char* xdg_config_home, const char* home) {
  std::string base;
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    base = xdg_config_home;
  } else if (home != nullptr && home[0] != '\0') {
    base = JoinPath(home, ".config");
  } else {
    return {};
  }
  return JoinPath(JoinPath(base, "velmora"), "velmora.ini");
}

}  // namespace velmora::platform
