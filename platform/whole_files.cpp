// What writing a file whole, or copying one, comes to on every system: one file made alone by
// MakeFilesTogether.
#include <string>
#include <string_view>
#include <vector>

#include "platform/copying.h"

namespace velmora::platform {

Result<void> WriteFileWhole(const std::string& path, std::string_view bytes, int mode,
                            TemporaryNamer temporary) {
  const PieceSource produce = [bytes](const PieceWrite& write) {
    write(bytes);
    return true;
  };
  std::vector<FileCopy> none;
  const Result<bool> written =
      MakeFilesTogether(path, &produce, mode, none, temporary, NamingStep(), bytes.size());
  if (!written) return written.error();
  return {};
}

Result<bool> WriteFileWholeInPieces(const std::string& path, const PieceSource& produce, int mode,
                                    TemporaryNamer temporary) {
  std::vector<FileCopy> none;
  return MakeFilesTogether(path, &produce, mode, none, temporary);
}

// One file copied alone, as MakeFilesTogether makes it.
Result<CopyResult> CopyToNewFile(const std::string& from, const std::string& to,
                                 TemporaryNamer temporary) {
  std::vector<FileCopy> copies{{from, to}};
  const Result<bool> made = MakeFilesTogether(to, nullptr, -1, copies, temporary);
  if (!made) return made.error();
  return copies[0].result;
}

}  // namespace velmora::platform
