#pragma once
// Turning the paths a user named (files and folders) into the files of one batch.

#include <stdexcept>
#include <string>
#include <vector>

#include "batch/file_error.h"

namespace velmora {

// A folder among the paths when folders were not asked for.
class FolderNotTaken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a file name found in a folder is a map to convert: ".npj", ".npz" or ".bms" in any
// letter case, and not already an output (a name beginning with "KW_").
bool IsMapFileName(const std::string& name);

// The batch's files, in order. A path that is a folder (or a link to one) stands, with
// recursive, for the map files in it and in every folder below it: sorted by name in byte
// order, each folder's files before its subfolders', links to folders found inside not followed,
// and only regular files (or links to them) taken. Any other path is taken as it is, so a
// missing file reaches the batch and fails there as it would in the window. Throws FolderNotTaken
// for a folder without recursive, Failure naming a folder that cannot be read.
// A folder found inside that is skip_folder (however spelled) is not entered. below, when given,
// gets for each file the folders between the named folder and the file ("sub/deeper/"; empty for
// a file named itself or lying directly in the named folder). unreadable, when given, gets each
// folder or entry that cannot be read instead of the Failure, as a failed error naming it
// ("Cannot read directory. ..."), and the rest is collected. threads bounds the threads a big
// folder is read on, as the batch's jobs bound its own (0: as many as pay).
std::vector<std::string> CollectBatchFiles(const std::vector<std::string>& paths, bool recursive,
                                           const std::string& skip_folder = {},
                                           std::vector<std::string>* below = nullptr,
                                           std::vector<FileError>* unreadable = nullptr,
                                           unsigned threads = 0);

}  // namespace velmora
