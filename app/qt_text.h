#pragma once
// Between the program's own text (bytes, Windows-1252 where not UTF-8) and Qt's strings.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <string>
#include <vector>

namespace velmora::app {

// Text from the batch for the screen: valid UTF-8 (as paths are here) stays, every other byte
// is read as Windows-1252.
QString ToQString(const std::string& text);

// Paths from Qt as the batch takes them: in the file system's own 8-bit encoding.
std::string ToCorePath(const QString& path);
std::vector<std::string> ToCorePaths(const QStringList& paths);

// A local file URL's path as the bytes it names, also where they are not UTF-8 (the URL keeps
// those as percent escapes).
std::string LocalPathBytes(const QUrl& url);

}  // namespace velmora::app
