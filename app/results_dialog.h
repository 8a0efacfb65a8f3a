#pragma once
// File > Results: the last batch's summary (and what the settings had to say), its files with
// what became of each, a filter by result, the explanation of the selected file, Save report...
// and Convert again. It only shows what the window controller knows and hands the two buttons
// back to it.

#include <QDialog>
#include <QString>
#include <functional>

#include "app/message_box.h"
#include "ui/window_controller.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace velmora::app {

class TResultsDialog : public QDialog {
  Q_OBJECT

 public:
  // What exec yields when Convert again was chosen; the window then starts the batch.
  static constexpr int kConvertAgain = 2;

  TResultsDialog(ui::WindowController& controller, QWidget* parent = nullptr);

  // The components.
  QLabel* Summary1 = nullptr;    // the summary's line, then the notes
  QComboBox* Filter1 = nullptr;  // "All files", "needing attention", then each result
  QTreeWidget* FileList1 = nullptr;
  QPlainTextEdit* Explanation1 = nullptr;
  QPlainTextEdit* Census1 = nullptr;  // the unknown ids of the refused maps, one a line
  QPushButton* SaveCensus1 = nullptr;
  QPushButton* SaveReport1 = nullptr;
  QPushButton* ConvertAgain1 = nullptr;
  QPushButton* Close1 = nullptr;

  // The row of the controller's results that list item i shows.
  std::size_t RowOf(int i) const;
  // The filter chosen: what Convert again converts.
  std::string Filter() const;

  // Where the report is saved: a save dialog by default; empty when cancelled.
  std::function<QString()> ChooseReportFile;
  // Where the census is saved as a tables file: a save dialog by default; empty when cancelled.
  std::function<QString()> ChooseCensusFile;
  // How a box is shown (a report that cannot be saved).
  BoxRunner RunBox;

 private:
  void FillList();
  void ShowSelected();
  void SaveReport1Click();
  void SaveCensus1Click();

  ui::WindowController& controller_;
};

}  // namespace velmora::app
