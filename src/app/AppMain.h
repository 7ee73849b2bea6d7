#pragma once
// The process entry of `kevrolin` and the run of the application that
// developer tools share: one running copy on the session bus, the service,
// the controller, the launch, the event loop and the quit work.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QApplication;

namespace kv {

class KevrolinDataBaseWrapper;
class MVController;
class MVEventLog;
class MVUserDefaults;

// What the application is asked to do when it starts.
struct LaunchRequest {
    QStringList files;                  // to import
    std::optional<QString> addWebLogin; // a page to add a web login for
};

// The parts of a running application, for tools that drive it.
struct ApplicationParts {
    MVUserDefaults& defaults;
    KevrolinDataBaseWrapper& service;
    MVEventLog& eventLog;
    MVController& controller;
};

// Called with the parts before the launch sequence runs and once it has finished.
struct ApplicationObserver {
    std::function<void(ApplicationParts&)> beforeLaunch;
    std::function<void(ApplicationParts&)> afterLaunch;
};

// Names the application, its desktop entry and icon; before any window.
void setApplicationIdentity();
// Runs Kevrolin in `app`; answers the process's exit code.
int runApplication(QApplication& app, const LaunchRequest& request, const ApplicationObserver& observer = {});
// The event loop of a launched application until it quits, then the quit
// work (save, backup, log); answers the loop's exit code. The process ends
// after this.
int runUntilQuit(MVController& controller);
// `kevrolin [--add-web-login URL] [files...]`, --help, --version.
int runKevrolin(int argc, char** argv);

} // namespace kv
