/*
 * Builds a modal form from a set of window options and turns its widgets back into such a set. The
 * constructor copies the given options into the widgets once; after that the widgets alone hold
 * the state. OK and Cancel only close the dialog with accept or reject, so a caller reads Chosen()
 * after an accepted close, and a rejected one changes nothing. Browse goes through the replaceable
 * ChooseFolder and writes only into the folder field.
 */
#include "app/options_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/qt_text.h"
#include "ui/window_texts.h"

namespace velmora::app {
namespace {

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

}  // namespace

TOptionsDialog::TOptionsDialog(const ui::WindowOptions& current, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("OptionsDialog"));
  setWindowTitle(Text(ui::kOptionsTitle));

  KeepGoing1 = new QCheckBox(Text(ui::kKeepGoingLabel), this);
  KeepGoing1->setObjectName(QStringLiteral("KeepGoing1"));
  KeepGoing1->setChecked(current.keep_going);

  auto* folder_label = new QLabel(Text(ui::kOutputFolderLabel), this);
  OutputFolder1 = new QLineEdit(ToQString(current.output_dir), this);
  OutputFolder1->setObjectName(QStringLiteral("OutputFolder1"));
  folder_label->setBuddy(OutputFolder1);
  Browse1 = new QPushButton(Text(ui::kBrowseLabel), this);
  Browse1->setObjectName(QStringLiteral("Browse1"));
  // Push buttons in a QDialog are auto-default, so Enter would press Browse while it has the
  // focus. Switched off, Enter there still goes to OK.
  Browse1->setAutoDefault(false);

  Update1 = new QCheckBox(Text(ui::kUpdateLabel), this);
  Update1->setObjectName(QStringLiteral("Update1"));
  Update1->setChecked(current.update);

  auto* question = new QGroupBox(Text(ui::kQuestionLabel), this);
  // Radio buttons exclude one another among those with the same parent. Making the group box the
  // parent, not the dialog, keeps these three apart from the replace/keep pair below; with one
  // shared parent only one of the five could be checked.
  Ask1 = new QRadioButton(Text(ui::kAskLabel), question);
  Ask1->setObjectName(QStringLiteral("Ask1"));
  AlwaysOk1 = new QRadioButton(Text(ui::kAlwaysOkLabel), question);
  AlwaysOk1->setObjectName(QStringLiteral("AlwaysOk1"));
  AlwaysCancel1 = new QRadioButton(Text(ui::kAlwaysCancelLabel), question);
  AlwaysCancel1->setObjectName(QStringLiteral("AlwaysCancel1"));
  Ask1->setChecked(current.question == ui::QuestionAnswer::Ask);
  AlwaysOk1->setChecked(current.question == ui::QuestionAnswer::Ok);
  AlwaysCancel1->setChecked(current.question == ui::QuestionAnswer::Cancel);
  auto* question_layout = new QVBoxLayout(question);
  question_layout->addWidget(Ask1);
  question_layout->addWidget(AlwaysOk1);
  question_layout->addWidget(AlwaysCancel1);

  auto* there = new QGroupBox(Text(ui::kOutputThereLabel), this);
  Replace1 = new QRadioButton(Text(ui::kReplaceLabel), there);
  Replace1->setObjectName(QStringLiteral("Replace1"));
  KeepOutput1 = new QRadioButton(Text(ui::kKeepOutputLabel), there);
  KeepOutput1->setObjectName(QStringLiteral("KeepOutput1"));
  // The pair is set from one flag and its negation, so exactly one starts checked.
  Replace1->setChecked(current.replace);
  KeepOutput1->setChecked(!current.replace);
  auto* there_layout = new QVBoxLayout(there);
  there_layout->addWidget(Replace1);
  there_layout->addWidget(KeepOutput1);

  // No access keys on these two: Enter and Esc are theirs, and the letters are the options'.
  Ok1 = new QPushButton(QStringLiteral("OK"), this);
  Ok1->setObjectName(QStringLiteral("Ok1"));
  Ok1->setDefault(true);
  Cancel1 = new QPushButton(QStringLiteral("Cancel"), this);
  Cancel1->setObjectName(QStringLiteral("Cancel1"));

  // The two rows are made without a parent; addLayout below hands them to the dialog's main
  // layout, which then owns them.
  auto* folder_row = new QHBoxLayout;
  folder_row->addWidget(OutputFolder1, 1);
  folder_row->addWidget(Browse1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Ok1);
  buttons->addWidget(Cancel1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(KeepGoing1);
  layout->addWidget(folder_label);
  layout->addLayout(folder_row);
  layout->addWidget(Update1);
  layout->addWidget(question);
  layout->addWidget(there);
  layout->addLayout(buttons);

  // Set before Browse is connected, and looked up at each click, so a function put in its place
  // later takes effect at once.
  ChooseFolder = [this](const QString& start) {
    return QFileDialog::getExistingDirectory(this, Text(ui::kChooseFolderTitle), start);
  };
  connect(Browse1, &QPushButton::clicked, this, [this] {
    // The text now in the field is where the choice starts. An empty answer means cancelled and
    // leaves the field as it was.
    const QString folder = ChooseFolder(OutputFolder1->text());
    if (!folder.isEmpty()) OutputFolder1->setText(folder);
  });
  connect(Ok1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel1, &QPushButton::clicked, this, &QDialog::reject);
}

// Reads the widgets afresh on each call and has no side effects. The folder text is converted back
// to the file system's encoding, the reverse of the constructor's ToQString.
ui::WindowOptions TOptionsDialog::Chosen() const {
  ui::WindowOptions options;
  options.keep_going = KeepGoing1->isChecked();
  options.output_dir = ToCorePath(OutputFolder1->text());
  options.update = Update1->isChecked();
  // Ask is the fallback: it results whenever neither of the two fixed answers is checked.
  options.question = AlwaysOk1->isChecked()       ? ui::QuestionAnswer::Ok
                     : AlwaysCancel1->isChecked() ? ui::QuestionAnswer::Cancel
                                                  : ui::QuestionAnswer::Ask;
  options.replace = !KeepOutput1->isChecked();
  return options;
}

}  // namespace velmora::app
