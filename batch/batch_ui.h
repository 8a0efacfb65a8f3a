#pragma once
// What a batch needs from the user: notes, errors, questions, the status text and the busy
// state. The window and the terminal front end each realise it; tests record it.

#include <string>

namespace velmora {

class BatchUi {
 public:
  virtual ~BatchUi() = default;
  // A modal note with an OK button and no icon, captioned with the application title.
  virtual void ShowNote(const std::string& text) = 0;
  // A modal box with the error icon and an OK button.
  virtual void ShowError(const std::string& text, const std::string& caption) = 0;
  // A modal question with OK and Cancel; true when OK was chosen.
  virtual bool AskOkCancel(const std::string& text, const std::string& caption) = 0;
  // The text of the status bar's second panel.
  virtual void SetStatus(const std::string& text) = 0;
  // On: show the busy indicator and the wait cursor; off: restore both.
  virtual void SetBusy(bool on) = 0;
};

}  // namespace velmora
