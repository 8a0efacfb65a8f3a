#pragma once
// File > Tables: the tables files in effect, what each adds or why it is not used, with Add...
// and Remove. It only shows what the window controller knows and hands the buttons to it.

#include <QDialog>
#include <QString>
#include <functional>

#include "ui/window_controller.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace velmora::app {

class TTablesDialog : public QDialog {
  Q_OBJECT

 public:
  TTablesDialog(ui::WindowController& controller, QWidget* parent = nullptr);

  // The components.
  QListWidget* FileList1 = nullptr;    // one item a file, with what it adds or "not used"
  QPlainTextEdit* Details1 = nullptr;  // the selected file: what it adds, or its errors
  QPushButton* Add1 = nullptr;
  QPushButton* Remove1 = nullptr;
  QPushButton* Close1 = nullptr;

  // Where a file to add is chosen: an open dialog by default; empty when cancelled.
  std::function<QString()> ChooseTablesFile;

 private:
  void FillList(int selected);
  void ShowSelected();
  void Add1Click();
  void Remove1Click();

  ui::WindowController& controller_;
};

}  // namespace velmora::app
