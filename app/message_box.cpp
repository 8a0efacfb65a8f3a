#include "app/message_box.h"

#include <QApplication>

#include "app/qt_text.h"

namespace velmora::app {

QMessageBox::StandardButton ExecMessageBox(QWidget* parent, const BoxRequest& request) {
  // Paths and map names are shown as they are, never read as markup.
  QString text = request.text;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(request.icon, request.caption, text, request.buttons, parent);
  box.setTextFormat(Qt::PlainText);
  // The box wants an answer: the wait cursor of a running batch gives way to the arrow over it.
  const bool waiting = QApplication::overrideCursor() != nullptr;
  if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int chosen = box.exec();
  if (waiting) QApplication::restoreOverrideCursor();
  return static_cast<QMessageBox::StandardButton>(chosen);
}

BoxRequest FailureBox(const std::string& message) {
  return {ToQString(message), QString::fromLatin1(kApplicationTitle), QMessageBox::Critical,
          QMessageBox::Ok};
}

}  // namespace velmora::app
