#pragma once
// The version every program shows with --version, and the commit it was built from.

#include <string>

namespace velmora {

// "0.2.0 (3fa2c1d)", "0.2.0 (3fa2c1d, modified)" for a build from a changed work tree, or
// "0.2.0 (commit unknown)" for a build from sources outside git.
std::string VersionText();

}  // namespace velmora
