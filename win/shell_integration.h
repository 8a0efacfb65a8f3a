#pragma once
// velmora.exe --register and --unregister (also File > Register with Explorer and Unregister
// from Explorer): Explorer's "Open with" entries for the three map kinds and a Send To
// shortcut, for the user alone (HKEY_CURRENT_USER\Software\Classes and the user's SendTo
// folder), no administrator needed. Velmora never becomes a kind's default program: its ProgIDs
// are only added to each extension's OpenWithProgids.

#include <string>
#include <vector>

namespace velmora::win {

// One extension of a map kind as Explorer is told of it, from the format table.
struct ExplorerKind {
  std::wstring extension;  // ".npj"
  std::wstring prog_id;    // "Velmora.Project": "Velmora." and the format's name in capitals
  std::wstring name;       // "TAVU map project": the format's description
  int icon;                // the icon resource in velmora.exe: 2 for the table's first format, ...
};
std::vector<ExplorerKind> ExplorerKinds();

// Where the Send To shortcut is made: the user's SendTo folder, "\Velmora.lnk".
std::wstring SendToShortcut();

// Registers program (velmora.exe's full path) for the user: each kind's ProgID (its name, its
// icon, "open" running program with the file), the ProgID among the extension's
// OpenWithProgids, the program under Applications with its supported types, and the Send To
// shortcut. Yields what happened in words for the user; ok tells whether all of it was done.
std::string Register(const std::wstring& program, bool* ok);

// Takes all of it away again, leaving whatever else is there (other programs' entries, an
// extension's default program) as it was.
std::string Unregister(bool* ok);

// The full path of the running program.
std::wstring ProgramPath();

}  // namespace velmora::win
