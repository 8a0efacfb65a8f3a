#pragma once
// The message boxes the window shows. Every box goes through a BoxRunner, so a test can answer
// boxes without a real modal loop; the real runner shows a QMessageBox.

#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>

#include "ui/window_texts.h"

class QWidget;

namespace velmora::app {

using ui::kApplicationTitle;

struct BoxRequest {
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

// Shows a box and yields the button chosen.
using BoxRunner = std::function<QMessageBox::StandardButton(const BoxRequest&)>;

// The real box, modal, over parent (which may be null).
QMessageBox::StandardButton ExecMessageBox(QWidget* parent, const BoxRequest& request);

// The box for a failure that ended a batch or escaped an event handler: the message, the error
// icon, OK and the application title.
BoxRequest FailureBox(const std::string& message);

}  // namespace velmora::app
