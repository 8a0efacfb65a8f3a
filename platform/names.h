#pragma once
// The system's name rules: which characters separate the parts of a path, whether letter case
// tells names apart, and the keys that tell spellings of one file apart.

#include <string>

namespace velmora::platform {

// '/' on POSIX; '\', '/' and ':' on Windows.
bool IsPathSeparator(char c);

// Whether names that differ only in letter case name the same file (Windows).
bool NamesIgnoreCase();

// folder and name joined with the system's separator ('\\' on Windows, '/' elsewhere); none is
// added when folder is empty or already ends in a separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// folder ending in the system's separator, which is added unless folder is empty or already ends
// in a separator: what JoinPath puts a name after.
std::string AsFolder(const std::string& folder);

// name as the folder it is in tells names apart: the name itself, or on Windows the name with
// its letter case folded as the file system folds it.
std::string NameKey(const std::string& name);

// A text that every spelling of one path shares ("maps/a" and "maps//./a"; on Windows also
// "MAPS\\A" and "C:/maps/a"), for paths that need not exist yet: links are resolved as far as
// the path exists. SameFileKey below names existing files only.
std::string SpellingKey(const std::string& path);

// The file path stands for, with every link in it resolved, when all of it exists; path itself
// otherwise (and on Windows, where links are rare).
std::string FollowLinks(const std::string& path);

// The same text for every spelling of one existing file or folder (through links, "..", "./",
// doubled separators); empty when nothing is at path.
std::string SameFileKey(const std::string& path);

// Why the batch refuses path by its name, or empty: on Windows a name holding half of a UTF-16
// character (a lone surrogate), which no text can show and no output name can carry; never on
// POSIX, where a name is bytes.
std::string NameProblem(const std::string& path);

// Whether the system's file names are UTF-8 text, so a name is shortened between characters;
// elsewhere names are code-page bytes.
bool FileNamesAreUtf8();

}  // namespace velmora::platform
