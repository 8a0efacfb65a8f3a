/*
 * Carries a window's options, last folder and tables files to and from the settings as text.
 * Reading starts from a default Remembered and lets Take overwrite one field at a time, so a value
 * that cannot be used costs only itself and a line in problems. The Remember functions write the
 * same groups and keys, with the words of BoolText and QuestionText; ParseBool and ParseQuestion
 * must know those words, or a stored choice falls back to its default at the next reading.
 */
#include "ui/remembered.h"

#include <optional>

#include "core/text.h"

namespace velmora::ui {
namespace {

const char kBatch[] = "batch";

const char* BoolText(bool on) {
  return on ? "true" : "false";
}

const char* QuestionText(QuestionAnswer answer) {
  switch (answer) {
    case QuestionAnswer::Ok: return "ok";
    case QuestionAnswer::Cancel: return "cancel";
    case QuestionAnswer::Ask: break;
  }
  return "ask";
}

// Reads one value into what remembered keeps; a value that is there but cannot be read, or
// reads as none of the texts allowed (parse yields none), leaves the default and a line saying
// so.
template <typename T, typename Parse>
void Take(platform::Settings& settings, Remembered& remembered, const char* group, const char* key,
          const char* allowed, T& into, const Parse& parse, const std::string& shown_default) {
  const std::string name = std::string(group) + "/" + key;
  platform::Result<std::optional<std::string>> text = settings.Read(group, key);
  if (!text) {
    const platform::Error& error = text.error();
    // The file itself cannot be read: said once for all its values.
    const std::string problem = error.path == settings.Where()
                                    ? "The settings in " + settings.Where() + " cannot be read (" +
                                          error.what + "); the defaults are taken."
                                    : "The setting " + name + " in " + settings.Where() +
                                          " cannot be read (" + error.what + "); it is taken as " +
                                          shown_default + ".";
    // The text for an unreadable file names no key, so each value that fails the same way builds
    // the same line; comparing whole lines keeps the first and drops the rest.
    for (const std::string& said : remembered.problems) {
      if (said == problem) return;
    }
    remembered.problems.push_back(problem);
    return;
  }
  // Nothing stored: into keeps the default it came with. An empty text is a stored value and goes
  // on to parse.
  if (!text->has_value()) return;
  const std::optional<T> value = parse(**text);
  if (value) {
    into = *value;
    return;
  }
  remembered.problems.push_back("The setting " + name + " in " + settings.Where() + " is \"" +
                                **text + "\", not " + allowed + "; it is taken as " +
                                shown_default + ".");
}

std::optional<bool> ParseBool(const std::string& text) {
  if (SameText(text, "true")) return true;
  if (SameText(text, "false")) return false;
  return std::nullopt;
}

std::optional<QuestionAnswer> ParseQuestion(const std::string& text) {
  if (SameText(text, "ask")) return QuestionAnswer::Ask;
  if (SameText(text, "ok")) return QuestionAnswer::Ok;
  if (SameText(text, "cancel")) return QuestionAnswer::Cancel;
  return std::nullopt;
}

// Never yields none, so the empty allowed text passed along with it never reaches a message.
std::optional<std::string> AnyText(const std::string& text) {
  return text;
}

}  // namespace

Remembered ReadRemembered(platform::Settings& settings) {
  Remembered r;
  WindowOptions& o = r.options;
  // Kept apart from o, which the calls below overwrite, so that the messages name the true
  // defaults.
  const WindowOptions defaults;
  const char* const kBool = "true or false";
  Take(settings, r, kBatch, "keep_going", kBool, o.keep_going, ParseBool,
       BoolText(defaults.keep_going));
  Take(settings, r, kBatch, "output_dir", "", o.output_dir, AnyText, "empty (beside each map)");
  Take(settings, r, kBatch, "update", kBool, o.update, ParseBool, BoolText(defaults.update));
  Take(settings, r, kBatch, "question", "ask, ok or cancel", o.question, ParseQuestion,
       QuestionText(defaults.question));
  Take(settings, r, kBatch, "replace", kBool, o.replace, ParseBool, BoolText(defaults.replace));
  Take(settings, r, "open", "last_folder", "", r.last_folder, AnyText, "empty");
  std::string tables;
  Take(settings, r, "tables", "files", "", tables, AnyText, "none");
  // Splits at line breaks and passes over empty lines. For "a\n\nb" the ends found are 1, 2 and 4:
  // "a" is taken, the empty piece at 2 is not, then "b"; from becomes 5 and the loop ends.
  for (std::size_t from = 0; from < tables.size();) {
    std::size_t end = tables.find('\n', from);
    if (end == std::string::npos) end = tables.size();
    if (end > from) r.tables_files.push_back(tables.substr(from, end - from));
    from = end + 1;
  }
  return r;
}

// Writes all five values, those at their default too, so that going back to a default replaces
// what was stored before.
platform::Result<void> RememberOptions(platform::Settings& settings, const WindowOptions& options) {
  return settings.Write({{kBatch, "keep_going", BoolText(options.keep_going)},
                         {kBatch, "output_dir", options.output_dir},
                         {kBatch, "update", BoolText(options.update)},
                         {kBatch, "question", QuestionText(options.question)},
                         {kBatch, "replace", BoolText(options.replace)}});
}

platform::Result<void> RememberLastFolder(platform::Settings& settings, const std::string& folder) {
  return settings.Write({{"open", "last_folder", folder}});
}

platform::Result<void> RememberTablesFiles(platform::Settings& settings,
                                           const std::vector<std::string>& paths) {
  // No paths leave this empty; writing it still replaces the earlier list, and ReadRemembered gets
  // no files from it.
  std::string lines;
  for (const std::string& path : paths) lines += (lines.empty() ? "" : "\n") + path;
  return settings.Write({{"tables", "files", lines}});
}

}  // namespace velmora::ui
