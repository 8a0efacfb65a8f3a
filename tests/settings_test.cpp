// The user's settings: the INI file that keeps them on Linux (and in the tests, on every system),
// where that file lies, and what a window remembers in them.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"
#include "ui/remembered.h"

namespace velmora {
namespace {

using testing::TempDir;

std::optional<std::string> ReadOf(platform::Settings& settings, const std::string& group,
                                  const std::string& key) {
  return OrThrow(settings.Read(group, key));
}

TEST(Settings, AnIniFileIsWrittenWholeAndReadBackAsItWasGiven) {
  TempDir dir;
  const std::string path = dir.File("config/velmora/velmora.ini");
  const std::unique_ptr<platform::Settings> settings = platform::IniFileSettings(path);
  EXPECT_EQ(settings->Where(), path);
  // No file yet: nothing there, and no failure.
  EXPECT_EQ(ReadOf(*settings, "batch", "keep_going"), std::nullopt);

  // Its folders are made.
  ASSERT_TRUE(settings->Write({{"batch", "keep_going", "true"},
                               {"batch", "output_dir", " /maps\\out\ttab\nline "},
                               {"open", "last_folder", "/home/me/maps"}}));
  EXPECT_EQ(dir.Read("config/velmora/velmora.ini"),
            "[batch]\nkeep_going=true\noutput_dir=\\s/maps\\\\out\\ttab\\nline\\s\n"
            "\n[open]\nlast_folder=/home/me/maps\n");
  EXPECT_EQ(ReadOf(*settings, "batch", "output_dir"), " /maps\\out\ttab\nline ");
  EXPECT_EQ(ReadOf(*settings, "open", "last_folder"), "/home/me/maps");
  EXPECT_EQ(ReadOf(*settings, "open", "keep_going"), std::nullopt);

  // A value changed in place, a new one after its group's, and what others wrote kept in its
  // order: comments go, values stay.
  dir.Write("config/velmora/velmora.ini",
            "; by hand\r\n[tables]\r\nfile = /x/t.txt \r\n[batch]\r\n  keep_going =  false\r\n"
            "odd line\r\n");
  ASSERT_TRUE(settings->Write({{"batch", "update", "true"}, {"batch", "keep_going", "true"}}));
  EXPECT_EQ(dir.Read("config/velmora/velmora.ini"),
            "[tables]\nfile=/x/t.txt\n\n[batch]\nkeep_going=true\nupdate=true\n");
  // The last of a key given twice counts.
  dir.Write("config/velmora/velmora.ini", "[batch]\nupdate=false\nupdate=true\n");
  EXPECT_EQ(ReadOf(*settings, "batch", "update"), "true");
}

TEST(Settings, AFileThatCannotBeReadFailsAndIsNotWrittenOver) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "velmora.ini");  // a folder in its place
  const std::unique_ptr<platform::Settings> settings =
      platform::IniFileSettings(dir.File("velmora.ini"));
  const platform::Result<std::optional<std::string>> read = settings->Read("batch", "update");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().path, dir.File("velmora.ini"));
  EXPECT_FALSE(settings->Write({{"batch", "update", "true"}}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "velmora.ini"));
}

TEST(Settings, TheFileLiesInTheUsersConfigurationFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string path;
  };
  const Case cases[] = {
      {"/cfg", "/home/me", "/cfg/velmora/velmora.ini"},
      {nullptr, "/home/me", "/home/me/.config/velmora/velmora.ini"},
      {"", "/home/me", "/home/me/.config/velmora/velmora.ini"},
      {"relative/cfg", "/home/me", "/home/me/.config/velmora/velmora.ini"},  // must be absolute
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string want = c.path;
    // The system's separator joins the parts.
    if (platform::JoinPath("a", "b") != "a/b") {
      for (std::size_t i = want.find("/velmora"); i != std::string::npos;
           i = want.find('/', i + 1)) {
        want[i] = '\\';
      }
      const std::size_t config = want.find("/.config");
      if (config != std::string::npos) want[config] = '\\';
    }
    EXPECT_EQ(platform::SettingsFilePath(c.xdg, c.home), want) << (c.xdg ? c.xdg : "(none)");
  }
}

TEST(Settings, AWindowRemembersItsOptionsUnderTheirKeysAndTakesADefaultForWhatItCannotRead) {
  testing::MemorySettings settings;
  // Nothing there: the defaults, without a word.
  ui::Remembered nothing = ui::ReadRemembered(settings);
  EXPECT_EQ(nothing.options, ui::WindowOptions());
  EXPECT_EQ(nothing.last_folder, "");
  EXPECT_TRUE(nothing.problems.empty());

  ui::WindowOptions options;
  options.keep_going = true;
  options.output_dir = "/maps/out";
  options.update = true;
  options.question = ui::QuestionAnswer::Cancel;
  options.replace = false;
  ASSERT_TRUE(ui::RememberOptions(settings, options));
  ASSERT_TRUE(ui::RememberLastFolder(settings, "/maps"));
  using Values = std::map<std::pair<std::string, std::string>, std::string>;
  EXPECT_EQ(settings.values, (Values{{{"batch", "keep_going"}, "true"},
                                     {{"batch", "output_dir"}, "/maps/out"},
                                     {{"batch", "update"}, "true"},
                                     {{"batch", "question"}, "cancel"},
                                     {{"batch", "replace"}, "false"},
                                     {{"open", "last_folder"}, "/maps"}}));
  const ui::Remembered back = ui::ReadRemembered(settings);
  EXPECT_EQ(back.options, options);
  EXPECT_EQ(back.last_folder, "/maps");
  EXPECT_TRUE(back.problems.empty());

  // Letter case does not matter; a text not allowed, or a value that cannot be read, is its
  // default, each said in one line.
  settings.values = {{{"batch", "keep_going"}, "True"},
                     {{"batch", "update"}, "yes"},
                     {{"batch", "question"}, "sometimes"},
                     {{"batch", "replace"}, "FALSE"}};
  settings.unreadable[{"batch", "output_dir"}] = true;
  const ui::Remembered odd = ui::ReadRemembered(settings);
  EXPECT_TRUE(odd.options.keep_going);
  EXPECT_FALSE(odd.options.update);
  EXPECT_EQ(odd.options.question, ui::QuestionAnswer::Ask);
  EXPECT_FALSE(odd.options.replace);
  EXPECT_EQ(odd.options.output_dir, "");
  EXPECT_EQ(odd.problems,
            (std::vector<std::string>{
                "The setting batch/output_dir in memory cannot be read (Cannot read it.); it is "
                "taken as empty (beside each map).",
                "The setting batch/update in memory is \"yes\", not true or false; it is taken as "
                "false.",
                "The setting batch/question in memory is \"sometimes\", not ask, ok or cancel; it "
                "is taken as ask."}));

  // A whole file that cannot be read: one line.
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "velmora.ini");
  const std::unique_ptr<platform::Settings> unreadable =
      platform::IniFileSettings(dir.File("velmora.ini"));
  const ui::Remembered none = ui::ReadRemembered(*unreadable);
  EXPECT_EQ(none.options, ui::WindowOptions());
  ASSERT_EQ(none.problems.size(), 1u);
  EXPECT_EQ(
      none.problems[0].rfind("The settings in " + dir.File("velmora.ini") + " cannot be read (", 0),
      0u)
      << none.problems[0];
}

}  // namespace
}  // namespace velmora
