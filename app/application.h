#pragma once
// The application object: its title, and the last line of defence that shows an exception
// escaping an event handler in the failure box instead of ending the program.

#include <QApplication>
#include <string>
#include <vector>

#include "app/message_box.h"

namespace velmora::app {

class VelmoraApplication : public QApplication {
  Q_OBJECT

 public:
  VelmoraApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows message in the failure box; an exception that carries no message shows an empty one.
  void ShowFailure(const std::string& message);

  // How the failure box is shown; tests put their own in its place.
  BoxRunner RunBox;
};

// Creates the main window, shows it and runs the event loop until it closes; files, when there
// are any, run as one batch once the window shows. An exception that escapes start-up or the
// loop is shown in the failure box; the result is the exit status.
int RunApplication(VelmoraApplication& app, const std::vector<std::string>& files = {});

}  // namespace velmora::app
