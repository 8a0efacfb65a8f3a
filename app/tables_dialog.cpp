/*
 * Lists the controller's tables files and lets the user add and remove them. The dialog keeps no
 * list of its own: each button changes the controller at once, then FillList reads everything back
 * and ShowSelected fills in the details. Item n in the list stands for file n in the controller,
 * so both must keep the same order and each change must be followed by a refill.
 */
#include "app/tables_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt_text.h"

namespace velmora::app {

// The controller is held by reference and must outlive the dialog. FillList(0) comes last, as it
// needs the widgets and selects the first file if there is one.
TTablesDialog::TTablesDialog(ui::WindowController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
  setObjectName(QStringLiteral("TablesDialog"));
  setWindowTitle(QStringLiteral("Tables"));
  resize(520, 360);

  auto* label =
      new QLabel(QStringLiteral("Tables files, before the built-in tables, in this order:"), this);
  FileList1 = new QListWidget(this);
  FileList1->setObjectName(QStringLiteral("FileList1"));
  label->setBuddy(FileList1);
  Details1 = new QPlainTextEdit(this);
  Details1->setObjectName(QStringLiteral("Details1"));
  Details1->setReadOnly(true);

  Add1 = new QPushButton(QString::fromUtf8("&Add\u2026"), this);
  Add1->setObjectName(QStringLiteral("Add1"));
  Remove1 = new QPushButton(QStringLiteral("&Remove"), this);
  Remove1->setObjectName(QStringLiteral("Remove1"));
  Close1 = new QPushButton(QStringLiteral("Close"), this);
  Close1->setObjectName(QStringLiteral("Close1"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Add1);
  buttons->addWidget(Remove1);
  buttons->addStretch(1);
  buttons->addWidget(Close1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(FileList1, 2);
  layout->addWidget(Details1, 2);
  layout->addLayout(buttons);

  ChooseTablesFile = [this] {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Add a tables file"), QString(),
                                        QStringLiteral("Tables files (*.txt);;All files (*)"));
  };
  connect(FileList1, &QListWidget::currentRowChanged, this, [this] { ShowSelected(); });
  connect(Add1, &QPushButton::clicked, this, [this] { Add1Click(); });
  connect(Remove1, &QPushButton::clicked, this, [this] { Remove1Click(); });
  // Add and Remove have already taken effect by now, so closing has nothing to apply or undo.
  connect(Close1, &QPushButton::clicked, this, &QDialog::accept);
  FillList(0);
}

// Rebuilds the list and selects the row asked for, or the nearest one there is.
void TTablesDialog::FillList(int selected) {
  FileList1->clear();
  for (const TablesFile& file : controller_.TablesFiles()) {
    // The first line of what the file gives: its name and counts, or "not used".
    const std::string text = ui::TablesFileText(file);
    // Without a line break find yields npos, and substr then takes the whole text.
    FileList1->addItem(ToQString(text.substr(0, text.find('\n'))));
  }
  const int count = FileList1->count();
  // Clamps to the rows that exist: with two files left, a request for row 2 selects row 1, and -1
  // selects row 0. An empty list is left without a current row.
  if (count > 0) FileList1->setCurrentRow(std::min(std::max(selected, 0), count - 1));
  Remove1->setEnabled(count > 0);
  ShowSelected();
}

void TTablesDialog::ShowSelected() {
  const int row = FileList1->currentRow();
  const std::vector<TablesFile>& files = controller_.TablesFiles();
  // The current row is -1 when nothing is selected, as in an empty list. The upper check keeps the
  // index inside the controller's files should the list be out of step with them during a refill.
  if (row < 0 || static_cast<std::size_t>(row) >= files.size()) {
    Details1->setPlainText(
        QStringLiteral("No tables file: the built-in tables alone apply. Add... takes a file of "
                       "entries, one a line: \"4242\" (a map may hold the id, kept as it is) or "
                       "\"4243 -> 9070\" (replaced by 9070)."));
    return;
  }
  Details1->setPlainText(ToQString(ui::TablesFileText(files[static_cast<std::size_t>(row)])));
}

void TTablesDialog::Add1Click() {
  const QString path = ChooseTablesFile();
  if (path.isEmpty()) return;
  controller_.AddTablesFile(ToCorePath(path));
  // Selects the last file: with three files after the call, row 2.
  FillList(static_cast<int>(controller_.TablesFiles().size()) - 1);
}

void TTablesDialog::Remove1Click() {
  const int row = FileList1->currentRow();
  if (row < 0) return;
  controller_.RemoveTablesFile(static_cast<std::size_t>(row));
  // The same row number now means the file that followed the removed one; if the last was removed,
  // FillList falls back to the new last.
  FillList(row);
}

}  // namespace velmora::app
