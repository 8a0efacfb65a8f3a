/*
 * Converts text and paths between byte strings and Qt's types; only text for the screen goes
 * through DisplayUtf8.
 */
#include "app/qt_text.h"

#include <QFile>

#include "core/cp1252.h"

namespace velmora::app {

QString ToQString(const std::string& text) {
  return QString::fromStdString(DisplayUtf8(text));
}

std::string ToCorePath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

std::vector<std::string> ToCorePaths(const QStringList& paths) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths) out.push_back(ToCorePath(path));
  return out;
}

std::string LocalPathBytes(const QUrl& url) {
  // The encoded path is plain ASCII, so toLatin1 loses nothing; undoing %E9 then yields the single
  // byte 0xE9.
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace velmora::app
