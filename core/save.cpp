/*
 * Finishes a conversion by writing the output beside its input under a "KW_" name, copying the
 * side files to match, then updating the batch state. Both FinishSave overloads meet in SaveBytes,
 * one with finished bytes, the other with a function that makes them. When a recorder is set, the
 * save is only handed to it, with no question, write or state change here.
 */
#include "core/save.h"

#include "core/text.h"

namespace velmora {
namespace {

constexpr int64_t kMaxPlainName = 28;
constexpr int64_t kShortBase = 24;
const char* const kSideExtensions[] = {".wac", ".bin", ".til"};

// Exactly one of bytes and compose must be non-null, since compose is dereferenced unchecked when
// bytes is null.
bool SaveBytes(BatchContext& ctx, const std::string& sourcePath, const std::string* bytes,
               const std::function<std::string()>* compose) {
  if (ctx.recorder != nullptr) {
    if (bytes != nullptr) {
      ctx.recorder->RecordSave(sourcePath, *bytes);
    } else {
      ctx.recorder->RecordSave(sourcePath, *compose);
    }
    return true;
  }
  if (!ConfirmSave(ctx)) return false;
  const TargetName target = MakeTargetName(sourcePath);
  if (bytes != nullptr) {
    ctx.files.ReplaceFile(target.targetPath, *bytes);
  } else {
    // Composing waits until here, so a declined save never runs it.
    ctx.files.ReplaceFile(target.targetPath, (*compose)());
  }
  CopyCompanionFiles(ctx, sourcePath, target.shortName);
  ctx.state.DoneFlag = true;
  ++ctx.state.WrittenCount;
  return true;
}

}  // namespace

const char kNothingChangedCaption[] = "Nothing changed !!!";
const char kNothingChangedText[] =
    "the Map still original !!\r\ndo you want nevertheless save this Map with a KW_xxxx Name ?"
    "              ";

bool ConfirmSave(BatchContext& ctx) {
  if (ctx.state.ReplaceCount != 0) return true;
  return ctx.ui.AskOkCancel(kNothingChangedText, kNothingChangedCaption);
}

TargetName MakeTargetName(const std::string& sourcePath) {
  std::string name = FileName(sourcePath);
  // With ".bms", a 26-character base makes 30 characters, over 28, so the base is cut to 24; "KW_"
  // comes on top of the limit.
  if (static_cast<int64_t>(name.size()) > kMaxPlainName) {
    const std::string ext = Extension(name);
    const std::string base = Left(Sub(name, 1, LastDot(name) - 1), kShortBase);
    name = base + ext;
  }
  return {Directory(sourcePath) + "KW_" + name, name};
}

void CopyCompanionFiles(BatchContext& ctx, const std::string& sourcePath,
                        const std::string& shortName) {
  // The stem keeps its dot, so ext + 1 skips the extension's own: "map." and "wac" give
  // "KW_map.wac".
  const std::string stem = Sub(shortName, 1, LastDot(shortName));
  for (const char* ext : kSideExtensions) {
    const std::string side = ChangeExtension(sourcePath, ext);
    if (!ctx.files.IsFile(side)) continue;
    const std::string target = Directory(side) + "KW_" + stem + (ext + 1);
    ctx.files.CopyNewFile(side, target);  // an existing target is left alone
  }
}

bool FinishSave(BatchContext& ctx, const std::string& sourcePath, const std::string& bytes) {
  return SaveBytes(ctx, sourcePath, &bytes, nullptr);
}

bool FinishSave(BatchContext& ctx, const std::string& sourcePath,
                const std::function<std::string()>& compose) {
  return SaveBytes(ctx, sourcePath, nullptr, &compose);
}

}  // namespace velmora
