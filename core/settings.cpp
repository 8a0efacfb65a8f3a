#include "core/settings.h"

#include <utility>

#include "core/platform.h"
#include "core/text.h"

namespace velmora {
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

std::string TemporaryName(const std::string& path) {
  return Directory(path) + "." + FileName(path) + "." + platform::RandomSuffix() + ".tmp";
}

class IniFile : public Settings {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  std::string Where() const override { return path_; }

  platform::Result<std::optional<std::string>> Read(const std::string& group,
                                                    const std::string& key) override {
    platform::Result<std::vector<SettingValue>> values = Load();
    if (!values) return values.failure();
    std::optional<std::string> found;
    // The last of a key given twice counts, as the last word said does.
    for (const SettingValue& value : *values) {
      if (value.group == group && value.key == key) found = value.text;
    }
    return found;
  }

  platform::Result<void> Write(const std::vector<SettingValue>& values) override {
    // What is there already is kept: a file that cannot be read is not written over.
    platform::Result<std::vector<SettingValue>> loaded = Load();
    if (!loaded) return loaded.failure();
    std::vector<SettingValue> all = std::move(loaded).value();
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
    const std::string folder = Directory(path_);
    if (!folder.empty()) {
      platform::Result<void> made = platform::MakeFolders(folder);
      if (!made) return made;
    }
    return platform::WriteFileWhole(path_, Text(all), -1, &TemporaryName);
  }

 private:
  // The values of the file in its order; none when there is no file.
  platform::Result<std::vector<SettingValue>> Load() const {
    std::vector<SettingValue> values;
    if (!platform::PathExists(path_)) return values;
    platform::Result<std::string> text = platform::ReadWholeFile(path_);
    if (!text) return text.failure();
    std::string group;
    LineReader lines(*text);
    for (std::string_view line; lines.Next(&line);) {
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
    base = platform::JoinPath(home, ".config");
  } else {
    return {};
  }
  return platform::JoinPath(platform::JoinPath(base, "velmora"), "velmora.ini");
}

}  // namespace velmora
