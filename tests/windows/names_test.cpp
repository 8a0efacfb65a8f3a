// What Windows does differently with names: '\', '/' and ':' all separate, names that differ
// only in letter case are one file, drive letters, 8-bit names in the ANSI code page and sizes
// past 2 GiB on a 32-bit system.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h turns ReplaceFile into ReplaceFileA; the file stores have their own.
#undef ReplaceFile

#include "batch/collect.h"
#include "core/dry_run_store.h"
#include "core/file_store.h"
#include "core/platform.h"
#include "core/save.h"
#include "core/tables.h"
#include "core/text.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::TempDir;

// name inside dir. TempDir::File goes through std::filesystem, which reads 8-bit names as UTF-8
// on Windows; the program never does.
std::string In(const TempDir& dir, const std::string& name) {
  return platform::JoinPath(dir.path().string(), name);
}

TEST(WindowsNames, BackslashSlashAndColonSeparate) {
  struct Case {
    const char* path;
    const char* file_name;
    const char* directory;
    const char* extension;
  };
  const Case cases[] = {
      {"C:\\maps\\desert.npj", "desert.npj", "C:\\maps\\", ".npj"},
      {"C:/maps/desert.npj", "desert.npj", "C:/maps/", ".npj"},
      {"C:desert.npj", "desert.npj", "C:", ".npj"},
      {"\\\\server\\share\\a.bms", "a.bms", "\\\\server\\share\\", ".bms"},
      {"C:\\maps.old\\readme", "readme", "C:\\maps.old\\", ""},
      {"D:maps.old/x", "x", "D:maps.old/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileName(c.path), c.file_name);
    EXPECT_EQ(Directory(c.path), c.directory);
    EXPECT_EQ(Extension(c.path), c.extension);
  }
  EXPECT_EQ(MakeTargetName("C:\\maps\\DESERT.NPZ").targetPath, "C:\\maps\\KW_DESERT.NPZ");
  EXPECT_EQ(MakeTargetName("C:desert.npj").targetPath, "C:KW_desert.npj");
  // Names are ANSI bytes here, so a name that looks like UTF-8 is cut by bytes all the same.
  std::string e_acutes;
  for (int i = 0; i < 14; ++i) e_acutes += "\xC3\xA9";
  EXPECT_EQ(MakeTargetName("C:\\m\\a" + e_acutes + ".bms").shortName,
            "a" + e_acutes.substr(0, 23) + ".bms");
  EXPECT_EQ(ChangeExtension("C:\\maps.old\\desert", ".wac"), "C:\\maps.old\\desert.wac");

  EXPECT_EQ(platform::JoinPath("maps", "a.bms"), "maps\\a.bms");
  EXPECT_EQ(platform::JoinPath("C:\\", "a.bms"), "C:\\a.bms");
  EXPECT_EQ(platform::JoinPath("C:", "a.bms"), "C:a.bms");
  EXPECT_EQ(platform::JoinPath("maps/", "a.bms"), "maps/a.bms");
}

TEST(WindowsNames, SpellingsOfOneFileShareAKey) {
  EXPECT_TRUE(platform::NamesIgnoreCase());
  const std::string key = platform::SpellingKey("C:\\Maps\\Caf\xC9\\A.BMS");
  for (const char* same : {"c:\\maps\\caf\xE9\\a.bms", "C:/MAPS/CAF\xC9/a.bms",
                           "C:\\maps\\.\\other\\..\\caf\xE9\\a.bms"}) {
    EXPECT_EQ(platform::SpellingKey(same), key) << same;
  }
  for (const char* other :
       {"C:\\maps\\cafe\\a.bms", "D:\\maps\\caf\xE9\\a.bms", "C:\\maps\\caf\xE9\\a.bmp"}) {
    EXPECT_NE(platform::SpellingKey(other), key) << other;
  }

  // A dry run counts an output written under another letter case as the same file.
  TempDir dir;
  DryRunFileStore store;
  store.ReplaceFile(dir.File("KW_a.bms"), "x");
  store.ReplaceFile(dir.File("kw_A.BMS"), "x");
  ASSERT_EQ(store.planned().size(), 2u);
  EXPECT_FALSE(store.planned()[0].replaces);
  EXPECT_TRUE(store.planned()[1].replaces);
  EXPECT_TRUE(store.IsFile(dir.File("KW_A.bms")));
  EXPECT_FALSE(store.CopyNewFile(dir.File("KW_a.bms"), dir.File("kw_a.BMS")));
}

TEST(WindowsNames, OutputsInAnotherLetterCaseAreOneFileInADryRunToo) {
  // Both shorten to a name that differs only in letter case: one output for two inputs.
  const char* const inputs[] = {"DESERT_long_name_for_testing_1.bms",
                                "desert_long_name_for_testing_2.bms"};
  const auto run = [&](bool dry) {
    TempDir dir;
    for (const char* input : inputs) dir.Write(input, testing::MakeMission("Map", {1292}));
    testing::RecordingUi ui;
    BatchState state;
    ReplaceTables tables;
    tables.ParseReplaceTable();
    DiskFileStore disk;
    DryRunFileStore planned;
    BatchContext ctx{ui, state, tables, dry ? static_cast<FileStore&>(planned) : disk};
    RunBatch(ctx, {dir.File(inputs[0]), dir.File(inputs[1])});
    // One output: the second input is refused.
    EXPECT_EQ(dry ? planned.planned().size() : dir.Names().size() - 2, 1u);
    std::string shown;
    for (const std::string& call : ui.calls)
      shown += call.substr(0, call.find(dir.path().string())) + "\n";
    return shown;
  };
  EXPECT_EQ(run(true), run(false));
}

TEST(WindowsNames, EightBitNamesPassThroughTheAnsiCodePage) {
  TempDir dir;
  const std::string folder = In(dir, "caf\xE9");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string map = platform::JoinPath(folder, "d\xE9sert.bms");
  DiskFileStore().ReplaceFile(map, "bytes");
  EXPECT_EQ(platform::ReadWholeFile(map).value(), "bytes");
  EXPECT_TRUE(platform::IsRegularFile(map));
  EXPECT_TRUE(platform::IsDirectory(folder));

  const std::vector<platform::FolderEntry> entries = platform::ListFolder(folder).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "d\xE9sert.bms");
  EXPECT_EQ(entries[0].kind, platform::FolderEntry::Kind::File);
  // The folder's own spelling stays as given; the names found are joined with '\'.
  EXPECT_EQ(CollectBatchFiles({folder}, true),
            std::vector<std::string>{folder + "\\d\xE9sert.bms"});
  EXPECT_EQ(CollectBatchFiles({In(dir, "CAF\xC9")}, true),
            std::vector<std::string>{In(dir, "CAF\xC9") + "\\d\xE9sert.bms"});
}

TEST(WindowsNames, SizesPastTwoGibibytesAreSeen) {
  TempDir dir;
  const std::string path = dir.File("huge.bms");
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Sparse where the file system allows it: nothing is written.
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER size;
  size.QuadPart = (5LL << 29);  // 2.5 GiB
  ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  CloseHandle(file);

  EXPECT_EQ(platform::FileSize(path).value(), 5LL << 29);
  const auto read = platform::ReadWholeFile(path);
  ASSERT_FALSE(read) << "read a file larger than the address space";
  EXPECT_EQ(read.failure().path(), path);
}

}  // namespace
}  // namespace velmora
