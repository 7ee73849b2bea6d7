// Short messages in the main window's status bar: what a copy, a save, a
// backup or a password change did.
#include "app/MVController.h"
#include "platform/Localization.h"
#include "service/MVUserDefaults.h"

#include <QStatusBar>

namespace kv {

namespace {
constexpr int kStatusMilliseconds = 8000;
} // namespace

void MVController::showStatus(const QString& message, int milliseconds) {
    QStatusBar* bar = mMainWindow->statusBar();
    bar->setObjectName(QStringLiteral("mStatusBar"));
    // Made on first use, after the window was shown: it shows itself only when told.
    bar->show();
    bar->showMessage(message, milliseconds < 0 ? kStatusMilliseconds : milliseconds);
}

QString MVController::statusMessage() const {
    return mMainWindow->statusBar()->currentMessage();
}

} // namespace kv
