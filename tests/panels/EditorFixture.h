#pragma once
// A private home with a real record file (default categories and types and a
// few records), the record editor over it with recorded alerts, and a driver
// that answers modal windows from inside their loops.
#include "panels/records/MVDetailsWindowController.h"
#include "support/ModalDriver.h"
#include "panels/PanelsTestApp.h"
#include "platform/DictionaryKeys.h"
#include "platform/RemovableDisk.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace kv::test {

class NotRemovable : public RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};

struct RecordedLog : EventLogSink {
    QStringList entries; // "event: description"
    void addLogEvent(const QString& event, const QString& description, const QString&, const QString&) override {
        entries.append(event + QStringLiteral(": ") + description);
    }
};

inline const QString kWebUID = QStringLiteral("0000000000000012");
inline const QString kBankUID = QStringLiteral("0000000000000013");
inline const QString kCardUID = QStringLiteral("0000000000000014");

struct EditorHome {
    QTemporaryDir root;
    std::unique_ptr<MVUserDefaults> defaults;
    std::unique_ptr<KevrolinDataBaseWrapper> service;
    RecordedLog log;
    QStringList alerts;
    QList<int> answers; // given to alerts in turn; 1 when none is left
    QDateTime clock = QDateTime(QDate(2025, 6, 1), QTime(10, 0), Qt::UTC);
    std::unique_ptr<MVDetailsWindowController> editor;
    QString attachmentToPick;
    QStringList iconsToPick;
    QList<QUrl> opened;

    EditorHome() {
        panelsApp();
        qputenv("HOME", QFile::encodeName(root.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/.config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/.local/share"));
        qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(root.path() + "/Documents"));
        open();
    }
    void open() {
        editor.reset();
        service.reset();
        MVUserDefaults::Environment environment;
        environment.configHome = root.path() + "/.config";
        environment.executablePath = root.path() + "/bin/kevrolin";
        environment.probe = std::make_shared<NotRemovable>();
        defaults = std::make_unique<MVUserDefaults>(environment);
        service = std::make_unique<KevrolinDataBaseWrapper>(defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->setEventLog(&log);
        service->init();
        MVDetailsWindowController::Services s;
        s.log = &log;
        s.alert = [this](const QString&, const QString& message, const QString&, const QString&, const QString&) {
            alerts.append(message);
            return answers.isEmpty() ? 1 : answers.takeFirst();
        };
        s.chooseAttachment = [this](QWidget*) { return attachmentToPick; };
        s.chooseIconImages = [this](QWidget*) { return iconsToPick; };
        s.generatePassword = [this](QWidget* sender) {
            return generator ? generator(sender) : std::optional<QString>(QStringLiteral("Gen-3rated"));
        };
        s.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        s.sendWebLogin = [this](const QString& reference, bool autoSubmit) {
            if (!browserHost)
                return kv::WebLoginSend::NoHost;
            filled.append({reference, autoSubmit ? "auto" : "manual"});
            return kv::WebLoginSend::Sent;
        };
        s.clock = [this] { return clock; };
        editor = std::make_unique<MVDetailsWindowController>(*service, s);
    }
    // The password button's panel (none: a fixed answer).
    std::function<std::optional<QString>(QWidget* sender)> generator;
    bool browserHost = false;   // whether a browser host takes web logins
    QList<QStringList> filled;  // the record's reference, submit
    // Saved, then read again from the file by a fresh service.
    void reload() { open(); }
    QVariantMap add(const QString& title, const QString& type = kWebUID, const QVariantMap& extra = {}) {
        QVariantMap item{{QString(keys::kTypeUID), type},
                         {QString(keys::kType), service->typeNameWithUID(type)},
                         {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                         {QString(keys::kCategory), service->categoryNameWithUID("0000000000000001")},
                         {QString(keys::kField1), title},
                         {QString(keys::kField2), title + "-user"},
                         {QString(keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            item.insert(it.key(), it.value());
        EXPECT_EQ(service->addNewItem(item), 0);
        return service->mItems().last().toMap();
    }
    QStringList titles() const {
        QStringList out;
        for (const QVariant& v : service->mItems())
            out.append(v.toMap().value(keys::kField1).toString());
        out.sort();
        return out;
    }
    // Runs the editor; `inside` acts on it from within its loop.
    std::optional<QVariantMap> run(const QVariantMap& item, int* operation, std::function<void()> inside,
                                   MVDetailsWindowController::StoreFunction store = {}) {
        ModalDriver driver;
        driver.onWindow(editor.get(), inside, "the record editor");
        auto result = editor->orderFrontDetailsWindowWithInfo(item, operation, std::move(store));
        EXPECT_TRUE(driver.finished());
        return result;
    }
};

} // namespace kv::test
