#pragma once
// File > Options: what the next batches run with (keep going, the output folder, updates only,
// the answer to "Nothing changed !!!", an output already there replaced or kept). It shows the
// options it is given and yields those chosen; the window controller keeps them.

#include <QDialog>
#include <QString>
#include <functional>

#include "ui/options.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace velmora::app {

class TOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TOptionsDialog(const ui::WindowOptions& current, QWidget* parent = nullptr);

  // The options as the dialog shows them now.
  ui::WindowOptions Chosen() const;

  // The components.
  QCheckBox* KeepGoing1 = nullptr;
  QLineEdit* OutputFolder1 = nullptr;
  QPushButton* Browse1 = nullptr;
  QCheckBox* Update1 = nullptr;
  QRadioButton* Ask1 = nullptr;
  QRadioButton* AlwaysOk1 = nullptr;
  QRadioButton* AlwaysCancel1 = nullptr;
  QRadioButton* Replace1 = nullptr;
  QRadioButton* KeepOutput1 = nullptr;
  QPushButton* Ok1 = nullptr;
  QPushButton* Cancel1 = nullptr;

  // How Browse picks a folder (a folder dialog by default); empty when cancelled.
  std::function<QString(const QString& start)> ChooseFolder;
};

}  // namespace velmora::app
