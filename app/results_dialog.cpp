/*
 * Shows the outcome of a batch as the window controller holds it. Summary, notes and census are
 * copied into widgets once, in the constructor, while the list is rebuilt by FillList at each
 * change of filter. List items carry the index of their row in the controller's results, and
 * ShowSelected follows that index to the explanation. The results must therefore stay unchanged
 * while the dialog is open. The save buttons call the controller directly; Convert again only
 * closes the dialog with its own code and leaves the batch to the caller.
 */
#include "app/results_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/qt_text.h"

namespace velmora::app {

// The controller is kept by reference and must outlive the dialog. The order matters: widgets
// first, then the replaceable functions, then the connections, and the first FillList last, since
// it uses all of them.
TResultsDialog::TResultsDialog(ui::WindowController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
  setObjectName(QStringLiteral("ResultsDialog"));
  setWindowTitle(QStringLiteral("Results"));
  resize(560, 420);

  QString summary = ToQString(controller_.Summary());
  for (const std::string& note : controller_.Notes()) summary += "\n" + ToQString(note);
  Summary1 = new QLabel(summary, this);
  Summary1->setObjectName(QStringLiteral("Summary1"));
  Summary1->setTextFormat(Qt::PlainText);
  Summary1->setWordWrap(true);
  Summary1->setTextInteractionFlags(Qt::TextSelectableByMouse);

  Filter1 = new QComboBox(this);
  Filter1->setObjectName(QStringLiteral("Filter1"));
  // The second argument is the item's data, which Filter() hands to the controller; the label is
  // only for the screen.
  Filter1->addItem(QStringLiteral("All files"), QString());
  Filter1->addItem(QString::fromLatin1(ui::kNeedingAttention),
                   QString::fromLatin1(ui::kNeedingAttention));
  for (const char* result : ui::kResultNames) {
    Filter1->addItem(QString::fromLatin1(result), QString::fromLatin1(result));
  }
  // findData yields -1 for a filter that is not in the box; max turns that into 0, the "All files"
  // entry. Nothing is connected yet, so setting the index does not call FillList before the list
  // exists.
  Filter1->setCurrentIndex(
      std::max(0, Filter1->findData(QString::fromLatin1(controller_.InitialFilter().c_str()))));
  auto* filter_label = new QLabel(QStringLiteral("&Show:"), this);
  filter_label->setBuddy(Filter1);

  FileList1 = new QTreeWidget(this);
  FileList1->setObjectName(QStringLiteral("FileList1"));
  FileList1->setColumnCount(2);
  FileList1->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Result")});
  FileList1->setRootIsDecorated(false);
  FileList1->setUniformRowHeights(true);
  // By default the last column takes the spare width. Here the path column takes it, and the
  // result column is as wide as its contents.
  FileList1->header()->setStretchLastSection(false);
  FileList1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  FileList1->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

  Explanation1 = new QPlainTextEdit(this);
  Explanation1->setObjectName(QStringLiteral("Explanation1"));
  Explanation1->setReadOnly(true);

  Census1 = new QPlainTextEdit(this);
  Census1->setObjectName(QStringLiteral("Census1"));
  Census1->setReadOnly(true);
  Census1->setLineWrapMode(QPlainTextEdit::NoWrap);
  QString census;
  for (const CensusEntry& entry : controller_.Census()) {
    // The line break goes before every entry but the first, so two entries give two lines and no
    // empty one at the end.
    census += (census.isEmpty() ? QString() : QStringLiteral("\n")) + ToQString(CensusLine(entry));
  }
  Census1->setPlainText(census.isEmpty() ? QStringLiteral("No unknown ids.") : census);
  auto* census_label =
      new QLabel(QStringLiteral("Type ids the refused maps hold that no table knows:"), this);
  census_label->setBuddy(Census1);
  SaveCensus1 = new QPushButton(QString::fromUtf8("Save as &tables\u2026"), this);
  SaveCensus1->setObjectName(QStringLiteral("SaveCensus1"));
  SaveCensus1->setToolTip(
      QStringLiteral("A tables file with each id as a comment to fill in, for File > Tables"));
  // With no unknown ids there is nothing to write, so the button is off for the dialog's whole
  // life; the census is not read again.
  SaveCensus1->setEnabled(!controller_.Census().empty());
  SaveReport1 = new QPushButton(QString::fromUtf8("Save &report\u2026"), this);
  SaveReport1->setObjectName(QStringLiteral("SaveReport1"));
  ConvertAgain1 = new QPushButton(QStringLiteral("&Convert again"), this);
  ConvertAgain1->setObjectName(QStringLiteral("ConvertAgain1"));
  ConvertAgain1->setToolTip(QStringLiteral("A new batch of the files listed, in their order"));
  Close1 = new QPushButton(QStringLiteral("Close"), this);
  Close1->setObjectName(QStringLiteral("Close1"));

  auto* top = new QHBoxLayout;
  top->addWidget(filter_label);
  top->addWidget(Filter1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SaveReport1);
  buttons->addWidget(ConvertAgain1);
  buttons->addStretch(1);
  buttons->addWidget(Close1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Summary1);
  layout->addLayout(top);
  layout->addWidget(FileList1, 3);
  layout->addWidget(Explanation1, 2);
  auto* census_row = new QHBoxLayout;
  census_row->addWidget(census_label, 1);
  census_row->addWidget(SaveCensus1);
  layout->addLayout(census_row);
  layout->addWidget(Census1, 1);
  layout->addLayout(buttons);

  ChooseReportFile = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save report"),
                                        QStringLiteral("report.json"),
                                        QStringLiteral("JSON report (*.json)"));
  };
  ChooseCensusFile = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save as tables"),
                                        QStringLiteral("unknown-ids.txt"),
                                        QStringLiteral("Tables files (*.txt)"));
  };
  RunBox = [this](const BoxRequest& request) { return ExecMessageBox(this, request); };

  connect(Filter1, &QComboBox::currentIndexChanged, this, [this] { FillList(); });
  connect(FileList1, &QTreeWidget::currentItemChanged, this, [this] { ShowSelected(); });
  connect(SaveReport1, &QPushButton::clicked, this, [this] { SaveReport1Click(); });
  connect(SaveCensus1, &QPushButton::clicked, this, [this] { SaveCensus1Click(); });
  // The code is 2, distinct from QDialog's Rejected (0) and Accepted (1), so the caller can tell
  // this close from the others.
  connect(ConvertAgain1, &QPushButton::clicked, this, [this] { done(kConvertAgain); });
  connect(Close1, &QPushButton::clicked, this, &QDialog::reject);
  FillList();
}

std::string TResultsDialog::Filter() const {
  return Filter1->currentData().toString().toStdString();
}

// List positions and result rows differ once a filter is on: if rows 2 and 5 are shown, RowOf(1)
// is 5. The item must exist, so i runs from 0 to the number of items less one.
std::size_t TResultsDialog::RowOf(int i) const {
  return FileList1->topLevelItem(i)->data(0, Qt::UserRole).value<qulonglong>();
}

// Rebuilds the list for the current filter, selects its first item and brings the explanation into
// line with it.
void TResultsDialog::FillList() {
  FileList1->clear();
  const std::vector<ui::ResultRow>& rows = controller_.Results();
  const std::vector<std::size_t> shown = controller_.ShownRows(Filter());
  // Convert again works on the filtered files, so a filter that shows none turns it off.
  ConvertAgain1->setEnabled(!shown.empty());
  for (std::size_t row : shown) {
    // Constructed with the tree as its parent, the item appends itself and belongs to the tree;
    // clear() deletes it.
    auto* item = new QTreeWidgetItem(
        FileList1, {ToQString(rows[row].path), ToQString(ui::ShownResult(rows[row]))});
    item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(row));
  }
  if (FileList1->topLevelItemCount() > 0) {
    FileList1->setCurrentItem(FileList1->topLevelItem(0));
  }
  // An empty list may change no current item and so send no signal; the direct call makes sure no
  // old explanation stays. After a selection it merely sets the same text again.
  ShowSelected();
}

void TResultsDialog::ShowSelected() {
  const QTreeWidgetItem* item = FileList1->currentItem();
  if (item == nullptr) {
    Explanation1->clear();
    return;
  }
  // The stored index, not the item's position, leads to the row in the full results.
  const auto row = item->data(0, Qt::UserRole).value<qulonglong>();
  Explanation1->setPlainText(ToQString(ui::ExplanationText(controller_.Results()[row])));
}

// An empty path means cancelled. A failure to save is caught here and shown over this dialog,
// which stays open so that another place can be tried.
void TResultsDialog::SaveReport1Click() {
  const QString path = ChooseReportFile();
  if (path.isEmpty()) return;
  try {
    controller_.SaveReport(ToCorePath(path));
  } catch (const std::exception& e) {
    RunBox(FailureBox(e.what()));
  }
}

// Works as SaveReport1Click does, with the census in place of the report.
void TResultsDialog::SaveCensus1Click() {
  const QString path = ChooseCensusFile();
  if (path.isEmpty()) return;
  try {
    controller_.SaveCensus(ToCorePath(path));
  } catch (const std::exception& e) {
    RunBox(FailureBox(e.what()));
  }
}

}  // namespace velmora::app
