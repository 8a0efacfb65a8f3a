#include "app/application.h"

#include <QIcon>
#include <exception>

#include "app/unit1.h"

static void InitVelmoraResources() {
  // The resources live in a static library; without this the linker would drop them.
  Q_INIT_RESOURCE(velmora);
}

namespace velmora::app {

VelmoraApplication::VelmoraApplication(int& argc, char** argv) : QApplication(argc, argv) {
  InitVelmoraResources();
  // The name only: a display name would be added to every window title on some desktops, and
  // the window shows its own caption.
  setApplicationName(QString::fromLatin1(kApplicationTitle));
  setWindowIcon(QIcon(QStringLiteral(":/velmora/velmora.png")));
  RunBox = [](const BoxRequest& request) { return ExecMessageBox(nullptr, request); };
}

bool VelmoraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowFailure(e.what());
  } catch (...) {  // Qt's event dispatch: nothing may unwind through it; the window shows it
    ShowFailure(std::string());
  }
  return false;
}

void VelmoraApplication::ShowFailure(const std::string& message) {
  RunBox(FailureBox(message));
}

int RunApplication(VelmoraApplication& app, const std::vector<std::string>& files) {
  try {
    TForm1 form;
    form.show();
    if (!files.empty()) form.Controller().OpenLater(files);
    return app.exec();
  } catch (const std::exception& e) {
    app.ShowFailure(e.what());
  } catch (...) {  // the window's end: it never ends by an exception
    app.ShowFailure(std::string());
  }
  return 1;
}

}  // namespace velmora::app
