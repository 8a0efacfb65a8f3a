#include "batch/save.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "core/converted.h"
#include "core/cp1252.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora {
namespace {

constexpr int64_t kMaxPlainName = 28;
constexpr int64_t kShortBase = 24;

// Where a character of name begins, when name is valid UTF-8; empty otherwise.
std::vector<std::size_t> Utf8Starts(const std::string& name) {
  std::vector<std::size_t> starts;
  uint32_t cp = 0;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t len = DecodeUtf8(name, i, &cp);
    if (len == 0) return {};
    starts.push_back(i);
    i += len;
  }
  return starts;
}

// The key of an output path by its folder's identity and its name.
std::string NameKeyOf(FileStore& files, const std::string& targetPath) {
  const std::string dir = Directory(targetPath);
  std::string folder = files.SameFileKey(dir.empty() ? "." : dir);
  if (folder.empty()) folder = dir;
  return folder + '\0' + platform::NameKey(FileName(targetPath));
}

// The keys one output path is known by: its folder's identity with its name, and its own
// identity once it exists (a folder that ignores letter case gives one file two names; the name
// is compared as such a folder compares it, so this holds before the file exists too).
std::vector<std::string> OutputKeys(FileStore& files, const std::string& targetPath) {
  std::vector<std::string> keys{NameKeyOf(files, targetPath)};
  std::string own = files.SameFileKey(targetPath);
  if (!own.empty()) keys.push_back(std::move(own));
  return keys;
}

std::string InputKey(FileStore& files, const std::string& sourcePath) {
  std::string key = files.SameFileKey(sourcePath);
  return key.empty() ? sourcePath : key;
}

// The input an output was already written from in this batch, when that is another file.
const WrittenOutput* EarlierWriter(BatchContext& ctx, const std::string& sourcePath,
                                   const std::string& targetPath) {
  if (ctx.state.WrittenOutputs().empty()) return nullptr;
  const std::string input = InputKey(ctx.files, sourcePath);
  for (const std::string& key : OutputKeys(ctx.files, targetPath)) {
    const auto found = ctx.state.WrittenOutputs().find(key);
    if (found == ctx.state.WrittenOutputs().end() || found->second.inputKey == input) continue;
    // A file's own key outlives the file: an output replaced later in the batch frees its
    // identity, and a new file may be given it. The key counts only while the output recorded
    // under it still is that file.
    if (key != NameKeyOf(ctx.files, targetPath) &&
        ctx.files.SameFileKey(found->second.outputPath) != key) {
      continue;
    }
    return &found->second;
  }
  return nullptr;
}

void RecordOutput(BatchContext& ctx, const std::string& sourcePath, const std::string& targetPath) {
  const WrittenOutput written{InputKey(ctx.files, sourcePath), sourcePath, targetPath};
  for (const std::string& key : OutputKeys(ctx.files, targetPath)) {
    ctx.state.RecordOutput(key, written);
  }
}

// The folder of a map's side files, listed when it is the folder's second map in the batch: a
// folder of one map costs no listing, one of many a single one.
const ListedFolder& SideFileFolder(BatchContext& ctx, const std::string& map) {
  ListedFolder& folder = ctx.state.ListedFolderOf(Directory(map));
  if (++folder.maps == 2) {
    std::vector<std::string> names;
    folder.listed = ctx.files.ListFileNames(Directory(map), &names);
    for (std::string& name : names) {
      const std::string ext = LowerCase(Extension(name));
      if (!IsSideFileName(name)) continue;
      const std::string key = platform::NameKey(name.substr(0, name.size() - ext.size()) + ext);
      folder.sides[key].push_back(std::move(name));
    }
  }
  return folder;
}

// The side file for exact, found whatever the letter case of its extension: exact itself when
// there, else the first of the other spellings (all capitals first). Where the folder is listed,
// the spellings are looked up in the listing and only one found there is asked for on the disk
// (the listing is from earlier in the batch); otherwise each is asked for.
std::string FindSideFile(BatchContext& ctx, const ListedFolder& folder, const std::string& exact) {
  const std::vector<std::string>* listed = nullptr;
  if (folder.listed) {
    const auto found = folder.sides.find(platform::NameKey(FileName(exact)));
    if (found == folder.sides.end()) return {};
    listed = &found->second;
  }
  const auto there = [&](const std::string& spelling) {
    if (listed && std::find(listed->begin(), listed->end(), FileName(spelling)) == listed->end()) {
      return false;
    }
    return ctx.files.IsFile(spelling);
  };
  if (there(exact)) return exact;
  const std::size_t at = exact.size() - 3;
  for (int capitals = 7; capitals > 0; --capitals) {
    std::string spelling = exact;
    for (int k = 0; k < 3; ++k) {
      char& c = spelling[at + k];
      if (((capitals >> (2 - k)) & 1) != 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (there(spelling)) return spelling;
  }
  return {};
}

}  // namespace

const char* const kSideFileExtensions[3] = {".wac", ".bin", ".til"};

bool IsSideFileName(const std::string& path) {
  const std::string ext = LowerCase(Extension(FileName(path)));
  return std::find(std::begin(kSideFileExtensions), std::end(kSideFileExtensions), ext) !=
         std::end(kSideFileExtensions);
}

const char kNothingChangedCaption[] = "Nothing changed !!!";
const char kNothingChangedText[] =
    "the Map still original !!\r\ndo you want nevertheless save this Map with a KW_xxxx Name ?"
    "              ";

bool ConfirmSave(BatchContext& ctx) {
  if (ctx.state.ReplaceCount() != 0) return true;
  return ctx.ui.AskOkCancel(kNothingChangedText, kNothingChangedCaption);
}

TargetName MakeTargetName(const std::string& sourcePath) {
  return MakeTargetName(sourcePath, std::string());
}

TargetName MakeTargetName(const std::string& sourcePath, const std::string& outputDir) {
  std::string name = FileName(sourcePath);
  // Where names are UTF-8, the limits count characters, so no cut lands inside one.
  const std::vector<std::size_t> starts =
      platform::FileNamesAreUtf8() ? Utf8Starts(name) : std::vector<std::size_t>{};
  const int64_t length =
      starts.empty() ? static_cast<int64_t>(name.size()) : static_cast<int64_t>(starts.size());
  if (length > kMaxPlainName) {
    const std::string ext = Extension(name);
    std::string base = Sub(name, 1, LastDot(name) - 1);
    if (starts.empty()) {
      base = Left(base, kShortBase);
    } else if (starts[kShortBase] < base.size()) {
      base.resize(starts[kShortBase]);
    }
    name = base + ext;
  }
  return {(outputDir.empty() ? Directory(sourcePath) : outputDir) + kConvertedPrefix + name, name};
}

std::vector<SideCopy> CompanionCopies(BatchContext& ctx, const std::string& sourcePath,
                                      const std::string& shortName) {
  std::vector<SideCopy> copies;
  const std::string stem = Sub(shortName, 1, LastDot(shortName));
  const ListedFolder& listing = SideFileFolder(ctx, sourcePath);
  for (const char* ext : kSideFileExtensions) {
    SideCopy copy;
    copy.from = FindSideFile(ctx, listing, ChangeExtension(sourcePath, ext));
    if (!copy.from.empty()) {
      // The copy keeps the side file's own letters of the extension.
      const std::string folder = ctx.outputDir.empty() ? Directory(copy.from) : ctx.outputDir;
      copy.to = folder + kConvertedPrefix + stem + Extension(copy.from).substr(1);
    }
    copies.push_back(std::move(copy));
  }
  return copies;
}

bool SideFileCopiesThere(BatchContext& ctx, const std::string& sourcePath,
                         const TargetName& target) {
  for (const SideCopy& copy : CompanionCopies(ctx, sourcePath, target.shortName)) {
    if (copy.from.empty() || ctx.files.Exists(copy.to)) continue;
    // One that is never copied (it may not be read, it is a link) has no copy to miss.
    if (ctx.files.Copyable(copy.from).result == SideFileResult::Copied) return false;
  }
  return true;
}

bool OutputTakenInBatch(BatchContext& ctx, const std::string& sourcePath,
                        const std::string& targetPath) {
  return EarlierWriter(ctx, sourcePath, targetPath) != nullptr;
}

void ClaimOutput(BatchContext& ctx, const std::string& sourcePath, const std::string& targetPath) {
  RecordOutput(ctx, sourcePath, targetPath);
}

SaveResult SaveOutput(BatchContext& ctx, const std::string& sourcePath, const Output& output,
                      Explanation* explanation) {
  const TargetName target = MakeTargetName(sourcePath, ctx.outputDir);
  // Two inputs shortened to one output name would leave only the later map, beside the earlier
  // one's side files.
  if (const WrittenOutput* earlier = EarlierWriter(ctx, sourcePath, target.targetPath)) {
    ctx.ui.ShowNote("ERROR\n\nOutput name already used in this batch !\n\n" + sourcePath + "\n" +
                    target.targetPath + "\n" + earlier->inputPath);
    if (explanation != nullptr) {
      explanation->refusal = "the output name " + target.targetPath +
                             " is already used in this batch by the output of " +
                             earlier->inputPath;
    }
    return SaveResult::NameTaken;
  }
  if (!ConfirmSave(ctx)) return SaveResult::Cancelled;
  // An output that could not be composed fails before anything is made for it.
  output.ThrowIfFailed();
  const std::vector<SideCopy> planned = CompanionCopies(ctx, sourcePath, target.shortName);
  std::vector<SideCopy> copies;
  for (const SideCopy& copy : planned) {
    if (!copy.from.empty()) copies.push_back(copy);
  }
  // Short of open files or memory while other work holds some (the files converted ahead, the old
  // outputs being removed), the write and the copies are made again once it has given them back:
  // a failure only when they fail alone too. The question is not asked again.
  bool written = false;
  bool short_of_something = false;
  try {
    written = ctx.files.WriteMap(target.targetPath, output, sourcePath, copies);
  } catch (const Failure& failure) {
    if (!failure.shortage()) throw;
    short_of_something = true;
  } catch (const std::bad_alloc&) {
    short_of_something = true;
  }
  if (short_of_something) {
    const auto again = [&] {
      {
        const WaitingThread waiting(ctx.threads);
        platform::WaitForReplacedFiles();
      }
      written = ctx.files.WriteMap(target.targetPath, output, sourcePath, copies);
    };
    if (ctx.beside != nullptr) {
      ctx.beside->RunAlone(again);
    } else {
      again();
    }
  }
  if (!written) return SaveResult::SourceChanged;
  RecordOutput(ctx, sourcePath, target.targetPath);
  if (explanation != nullptr) {
    explanation->output = target.targetPath;
    const std::string name = FileName(sourcePath);
    if (target.shortName != name) explanation->shortenedFrom = name;
    explanation->sideFiles.clear();
    auto made = copies.begin();
    for (std::size_t i = 0; i < planned.size(); ++i) {
      SideFileOutcome side;
      side.extension = kSideFileExtensions[i];
      if (!planned[i].from.empty()) {
        const CopyOutcome& outcome = (made++)->outcome;
        side.result = outcome.result;
        side.reason = outcome.reason;
        if (side.result == SideFileResult::Copied || side.result == SideFileResult::Kept) {
          side.target = planned[i].to;
        }
      }
      explanation->sideFiles.push_back(std::move(side));
    }
  }
  ctx.state.NoteWritten();
  return SaveResult::Written;
}

std::string ReplacedStatus(int32_t count) {
  return Decimal(count) + " replaced";
}

}  // namespace velmora
