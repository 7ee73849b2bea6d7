#pragma once
// The application over real files: a home folder whose user has a record file
// of six records under a password (or nothing, for a first run), one launch of
// the real service and controller over it, and a driver that answers modal
// panels from inside their loops.
#include "AppTestSupport.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/RecordListModel.h"
#include "app/views/ServiceListSource.h"
#include "panels/lock/LockSound.h"
#include "panels/lock/MVLockPanel.h"
#include "support/ModalDriver.h"
#include "platform/DictionaryKeys.h"
#include "platform/RemovableDisk.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVEventLog.h"
#include "service/MVUserDefaults.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace kvtest {

using namespace kv;

inline const QString kPassword = QStringLiteral("tiger-77");
inline const QString kWebLogins = QStringLiteral("0000000000000012");
inline const QString kCards = QStringLiteral("0000000000000014");

struct Alerts : AlertPresenter {
    QStringList messages;
    QList<int> answers; // in turn; the default button (1) when none is left
    int runAlert(const QString&, const QString& message, const QString&, const QString&,
                 const QString&) override {
        messages.append(message);
        return answers.isEmpty() ? 1 : answers.takeFirst();
    }
};

struct CountingSound : LockSound {
    int* plays;
    explicit CountingSound(int* p) : plays(p) {}
    void stopAndPlay() override { ++*plays; }
};

// A home folder whose one user has a record file of six records under a password,
// or, for a first run, nothing at all.
struct RealUser {
    QTemporaryDir root;
    QString recordFile;

    explicit RealUser(bool withRecordFile = true) {
        qputenv("HOME", QFile::encodeName(root.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/.config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/.local/share"));
        qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(root.path() + "/Documents"));
        if (!withRecordFile)
            return;
        auto defaults = makeDefaults();
        KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        const struct {
            const char* name;
            const QString& type;
            const char* secret;
        } records[] = {{"delta", kWebLogins, "pw-delta"}, {"alpha", kWebLogins, "pw-alpha"},
                       {"charlie", kCards, "4111"},       {"bravo", kWebLogins, "pw-bravo"},
                       {"echo", kCards, "4222"},          {"foxtrot", kWebLogins, ""}};
        int icon = 0;
        for (const auto& r : records) {
            QVariantMap item{{QString(keys::kTypeUID), r.type},
                             {QString(keys::kIconID), ++icon},
                             {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                             {QString(keys::kField1), QString::fromLatin1(r.name)},
                             {QString(keys::kField2), QString::fromLatin1(r.secret)},
                             {QString(keys::kField3), QString::fromLatin1(r.secret)},
                             {QString(keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")}};
            service.createNewRecord(item);
        }
        EXPECT_EQ(service.setPassword(kPassword, QString(), true), 0);
        EXPECT_EQ(service.saveToDataBase(), 0);
        recordFile = service.databasePath();
        defaults->setValue(true, "DatabaseUpdated");
        defaults->setValue(false, "Kevrolin First Run");
        defaults->setValue(1, "Kevrolin selected display Mode"); // the list view
        defaults->synchronize();
    }
    std::unique_ptr<MVUserDefaults> makeDefaults() const {
        MVUserDefaults::Environment environment;
        environment.configHome = root.path() + "/.config";
        environment.executablePath = root.path() + "/bin/kevrolin";
        environment.probe = std::make_shared<NotRemovable>();
        return std::make_unique<MVUserDefaults>(environment);
    }
};

// A service of its own over the user's files, as another Kevrolin of the same
// user opens them: it reads the record file as it is on disk, or holds it.
struct OwnService {
    explicit OwnService(const RealUser& user) : defaults(user.makeDefaults()), service(defaults.get()) {
        service.setNoticePoster([](const QString&) {});
        service.init();
    }
    std::unique_ptr<MVUserDefaults> defaults;
    KevrolinDataBaseWrapper service;
};

// One launch of the application over the user's files.
// Ends the main loop with 1 when the application has not quit within `ms`,
// so a quit that hangs fails the test instead of holding it.
class QuitDeadline {
public:
    explicit QuitDeadline(int ms) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            timedOut = true;
            QApplication::exit(1);
        });
        timer_.start(ms);
    }
    void stop() { timer_.stop(); }

    bool timedOut = false;

private:
    QTimer timer_;
};

struct Launch {
    std::unique_ptr<MVUserDefaults> defaults;
    MVEventLog eventLog;
    KevrolinDataBaseWrapper service;
    ServiceListSource source;
    std::unique_ptr<MVController> controller;
    ManualSleepWakeMonitor* sleepWake = nullptr;
    int sounds = 0;

    explicit Launch(const RealUser& user)
        : defaults(user.makeDefaults()), eventLog(logFile(user)), service(defaults.get()),
          source(
              service.mItems(), service.mTypes(), service.mCategories(),
              [this] { return service.categories(); }, [this] { return service.types(); }) {
        service.setNoticePoster([](const QString&) {});
        eventLog.load();
        eventLog.setCurrentUserName([this] { return service.getDefaultUser(); });
        service.setEventLog(&eventLog);
        service.init();
        controller =
            std::make_unique<MVController>(*defaults, service, source, RecordFileHooks::forService(service));
        controller->setEventLog(&eventLog);
        controller->lock().setLockSound(std::make_unique<CountingSound>(&sounds));
        auto monitor = std::make_unique<ManualSleepWakeMonitor>();
        sleepWake = monitor.get();
        controller->lock().setSleepWakeMonitor(std::move(monitor));
    }
    static QString logFile(const RealUser& user) {
        return user.root.path() + "/Documents/Kevrolin/KevrolinLogFile.plist";
    }
    int rows() { return controller->listModel().rowCount(); }
    template <typename T> T* find(const char* name) {
        return controller->mainWindow()->findChild<T*>(QString::fromLatin1(name));
    }
    void quit() {
        controller->applicationShouldTerminate();
        controller->applicationWillTerminate();
    }
};

using kv::test::ModalDriver;

inline ModalDriver::Step typePassword(const QString& password, std::function<void()> before = {}) {
    return [password, before](QWidget* modal) {
        auto* panel = qobject_cast<MVLockPanel*>(modal);
        if (!panel)
            return false;
        if (before)
            before();
        panel->passwordField()->setText(password);
        panel->okButton()->click();
        return true;
    };
}

// Launches the application, unlocking it at the lock panel as a user types the password.
inline bool launchUnlocked(Launch& launch, const QString& password) {
    ModalDriver unlock;
    unlock.then(typePassword(password));
    return launch.controller->applicationDidFinishLaunching();
}

// Presses the lock panel's Quit button (titled Cancel when switching users).
inline ModalDriver::Step quitPanel() {
    return [](QWidget* modal) {
        auto* panel = qobject_cast<MVLockPanel*>(modal);
        if (!panel || !panel->isVisible())
            return false;
        auto* quit = panel->findChild<QPushButton*>(QStringLiteral("mLockPanelQuitButton"));
        if (!quit) {
            ADD_FAILURE() << "the lock panel has no Quit button";
            panel->lockPanelQuit();
            return true;
        }
        QTest::mouseClick(quit, Qt::LeftButton);
        if (panel->isVisible()) {
            ADD_FAILURE() << "the lock panel's Quit button left it up";
            panel->lockPanelQuit();
        }
        return true;
    };
}

// Tests over real files: the alerts go to a list instead of the screen.
struct RealAppTest : ::testing::Test {
    void SetUp() override {
        app();
        alerts = std::make_shared<Alerts>();
        setAlertPresenter(alerts);
    }
    void TearDown() override { setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>()); }
    std::shared_ptr<Alerts> alerts;
};

} // namespace kvtest
