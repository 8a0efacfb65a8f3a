// What Windows does differently with names: '\', '/' and ':' all separate, names that differ
// only in letter case are one file, drive letters, UTF-8 names inside and UTF-16 ones outside,
// paths past 260 characters, mappings, and sizes past 2 GiB on a 32-bit system.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
// windows.h turns ReplaceFile into ReplaceFileA; the file stores have their own.
#undef ReplaceFile

#include "batch/collect.h"
#include "batch/disk_store.h"
#include "batch/dry_run_store.h"
#include "batch/save.h"
#include "core/failure.h"
#include "core/tables.h"
#include "core/text.h"
#include "platform/platform.h"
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
  // Names are UTF-8 inside, so the limits count characters: 19 of them are not cut.
  std::string e_acutes;
  for (int i = 0; i < 14; ++i) e_acutes += "\xC3\xA9";
  EXPECT_EQ(MakeTargetName("C:\\m\\a" + e_acutes + ".bms").shortName, "a" + e_acutes + ".bms");
  EXPECT_EQ(ChangeExtension("C:\\maps.old\\desert", ".wac"), "C:\\maps.old\\desert.wac");

  EXPECT_EQ(platform::JoinPath("maps", "a.bms"), "maps\\a.bms");
  EXPECT_EQ(platform::JoinPath("C:\\", "a.bms"), "C:\\a.bms");
  EXPECT_EQ(platform::JoinPath("C:", "a.bms"), "C:a.bms");
  EXPECT_EQ(platform::JoinPath("maps/", "a.bms"), "maps/a.bms");
}

TEST(WindowsNames, SpellingsOfOneFileShareAKey) {
  EXPECT_TRUE(platform::NamesIgnoreCase());
  // "\xC3\x89" and "\xC3\xA9" are É and é in UTF-8; Д and д fold alike too.
  const std::string key = platform::SpellingKey("C:\\Maps\\Caf\xC3\x89\\\xD0\x94.BMS");
  for (const char* same :
       {"c:\\maps\\caf\xC3\xA9\\\xD0\xB4.bms", "C:/MAPS/CAF\xC3\x89/\xD0\xB4.bms",
        "C:\\maps\\.\\other\\..\\caf\xC3\xA9\\\xD0\x94.bms",
        "C:\\maps\\\\caf\xC3\xA9\\\xD0\x94.bms"}) {
    EXPECT_EQ(platform::SpellingKey(same), key) << same;
  }
  for (const char* other : {"C:\\maps\\cafe\\\xD0\x94.bms", "D:\\maps\\caf\xC3\xA9\\\xD0\x94.bms",
                            "C:\\maps\\caf\xC3\xA9\\\xD0\x94.bmp"}) {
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
  EXPECT_EQ(store.CopyNewFile(dir.File("KW_a.bms"), dir.File("kw_a.BMS")).result,
            SideFileResult::Kept);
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

TEST(WindowsNames, NamesAreUtf8InsideAndUtf16ToTheSystem) {
  // Whatever the ANSI code page: Latin, Cyrillic, Greek, CJK, an emoji (two UTF-16 units).
  const char* const names[] = {"d\xC3\xA9sert.bms",
                               "\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD1\x8B\xD0\xBD\xD1\x8F_04.bms",
                               "\xCE\xB5\xCF\x81\xCE\xB7\xCE\xBC\xCE\xBF\xCF\x82.bms",
                               "\xE7\xA0\x82\xE6\xBC\xA0.bms", "\xF0\x9F\x8F\x9C.bms"};
  TempDir dir;
  const std::string folder = In(dir, "caf\xC3\xA9");
  ASSERT_TRUE(platform::MakeDirectory(folder));
  std::vector<std::string> expected;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string map = platform::JoinPath(folder, name);
    DiskFileStore().ReplaceFile(map, name);
    EXPECT_EQ(OrThrow(platform::ReadWholeFile(map)), name);
    EXPECT_TRUE(platform::IsRegularFile(map));
    // The system holds the name as its UTF-16.
    const HANDLE file = CreateFileW(platform::WideFromUtf8(map).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    expected.push_back(name);
  }
  EXPECT_TRUE(platform::IsDirectory(folder));
  std::vector<std::string> listed;
  for (const platform::FolderEntry& entry : OrThrow(platform::ListFolder(folder))) {
    EXPECT_EQ(entry.kind, platform::FolderEntry::Kind::File) << entry.name;
    listed.push_back(entry.name);
  }
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  // The folder's own spelling stays as given; the names found are joined with '\'.
  std::vector<std::string> collected = CollectBatchFiles({folder}, true);
  ASSERT_EQ(collected.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(collected[k], folder + "\\" + expected[k]);
  }
}

TEST(WindowsNames, AHalfCharacterInANameIsKeptAndRefused) {
  TempDir dir;
  // "a", U+D800 alone, "b.bms": a name NTFS holds and no UTF-8 text spells. It is kept in the
  // three bytes of its code point, so it names the same file again, and the batch refuses it.
  const std::string path = In(dir,
                              "a\xED\xA0\x80"
                              "b.bms");
  EXPECT_EQ(platform::WideFromUtf8(path).substr(platform::WideFromUtf8(path).size() - 7),
            (std::wstring{L'a', wchar_t(0xD800), L'b', L'.', L'b', L'm', L's'}));
  EXPECT_EQ(platform::NameProblem(path),
            "Invalid file name !! It holds U+D800, half of a character.");
  EXPECT_EQ(platform::NameProblem(In(dir, "a.bms")), "");
  const HANDLE file = CreateFileW(platform::WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    // The file system can hold the name (wine's, over a UTF-8 one, cannot): it is listed so.
    CloseHandle(file);
    const std::vector<platform::FolderEntry> entries =
        OrThrow(platform::ListFolder(dir.path().string()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, FileName(path));
    EXPECT_TRUE(platform::IsRegularFile(path));
  }
  testing::TestBatch batch;
  batch.Run({path});
  ASSERT_FALSE(batch.ui.calls.empty());
  EXPECT_EQ(batch.ui.calls[0],
            "ShowNote|Invalid file name !! It holds U+D800, half of a character.\n\n" + path);
  for (const std::string& name : dir.Names()) EXPECT_NE(name.substr(0, 3), "KW_");
}

TEST(WindowsNames, PathsPastTwoHundredSixtyCharactersWork) {
  TempDir dir;
  std::string folder = dir.path().string();
  const std::string part(60, 'f');
  for (int k = 0; k < 5; ++k) {
    folder = platform::JoinPath(folder, part + std::to_string(k));
    ASSERT_TRUE(platform::MakeDirectory(folder)) << folder.size();
  }
  ASSERT_GT(folder.size(), 300u);
  const std::string map = platform::JoinPath(folder, "desert.bms");
  testing::TestBatch batch;
  DiskFileStore().ReplaceFile(map, testing::MakeMission("Desert", {1292}));
  DiskFileStore().ReplaceFile(platform::JoinPath(folder, "desert.wac"), "wac");
  batch.Run({map});
  EXPECT_TRUE(platform::IsRegularFile(platform::JoinPath(folder, "KW_desert.bms")));
  EXPECT_EQ(OrThrow(platform::ReadWholeFile(platform::JoinPath(folder, "KW_desert.wac"))), "wac");
  // Through -r, and spelt with '/' and "..".
  EXPECT_EQ(CollectBatchFiles({dir.path().string()}, true), std::vector<std::string>{map});
  const std::string slashed = folder + "/../" + part + "4/desert.bms";
  EXPECT_EQ(OrThrow(platform::ReadWholeFile(slashed)), OrThrow(platform::ReadWholeFile(map)));
  EXPECT_EQ(platform::SameFileKey(slashed), platform::SameFileKey(map));
}

TEST(WindowsNames, BigFilesAreMappedAndACopyFromAGoneViewFails) {
  TempDir dir;
  const std::string path = dir.File("big.bms");
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  dir.Write("big.bms", bytes);
  const auto mapped = platform::MapFile(path, 1000);
  ASSERT_TRUE(mapped) << Failure(mapped.error()).Message();
  const std::shared_ptr<const platform::MappedFile> file = *mapped;
  std::string copy(bytes.size(), '\0');
  ASSERT_TRUE(platform::CopyFromMapping(&copy[0], file->data(), copy.size()));
  EXPECT_EQ(copy, bytes);
  EXPECT_TRUE(file->Unchanged());
  EXPECT_FALSE(platform::MapFile(path, bytes.size() + 1));
  // Windows refuses to cut a mapped file short; where the system lets it happen all the same
  // (wine over a Linux file system), the copy from what is gone fails instead of faulting.
  const HANDLE writer = CreateFileW(platform::WideFromUtf8(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  LARGE_INTEGER start{};
  const bool cut = SetFilePointerEx(writer, start, nullptr, FILE_BEGIN) && SetEndOfFile(writer);
  const DWORD why = GetLastError();
  CloseHandle(writer);
  if (cut) {
    EXPECT_FALSE(platform::CopyFromMapping(&copy[0], file->data(), copy.size()));
    EXPECT_FALSE(file->Unchanged());
  } else {
    EXPECT_EQ(why, static_cast<DWORD>(ERROR_USER_MAPPED_FILE));
    EXPECT_TRUE(platform::CopyFromMapping(&copy[0], file->data(), copy.size()));
    EXPECT_EQ(copy, bytes);
  }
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

  EXPECT_EQ(OrThrow(platform::FileSize(path)), 5LL << 29);
  const auto read = platform::ReadWholeFile(path);
  ASSERT_FALSE(read) << "read a file larger than the address space";
  EXPECT_EQ(read.error().path, path);
}

}  // namespace
}  // namespace velmora
