#pragma once
// The real main window over four records: "delta", "alpha" and "bravo" under Web Logins and
// "charlie" under another type, written into an isolated home before the launch.

#include "AppTestSupport.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/views/MVTableView.h"
#include "app/views/ServiceListSource.h"
#include "platform/DictionaryKeys.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

namespace kvtest {

inline const QString kWebLoginsUID = QStringLiteral("0000000000000012");

// The event log's entries, as "<event>: <description>".
struct RecordingLog : kv::EventLogSink {
    QStringList entries;
    void addLogEvent(const QString& event, const QString& description, const QString&,
                     const QString&) override {
        entries.append(event + ": " + description);
    }
};

struct FourRecordsWindow : ::testing::Test {
    QTemporaryDir root;
    kv::MVUserDefaults::Environment environment;
    std::unique_ptr<kv::MVUserDefaults> defaults;
    std::unique_ptr<kv::KevrolinDataBaseWrapper> service;
    std::unique_ptr<kv::ServiceListSource> source;
    std::unique_ptr<kv::MVController> controller;
    RecordingLog log;
    QString otherType;      // a type besides Web Logins
    QString passwordOfEach; // written into each record's third field when set

    void SetUp() override {
        app();
        environment = isolatedHome(root.path());
        writeRecords();
        if (HasFatalFailure())
            return;
        launch();
    }
    void writeRecords() {
        using namespace kv;
        MVUserDefaults writerDefaults(environment);
        KevrolinDataBaseWrapper writer(&writerDefaults);
        writer.setNoticePoster([](const QString&) {});
        writer.init();
        for (const QVariant& t : writer.types()) {
            const QString uid = t.toMap().value(keys::kUID).toString();
            if (uid != kWebLoginsUID && uid != QLatin1String("0000000000000000")) {
                otherType = uid;
                break;
            }
        }
        ASSERT_FALSE(otherType.isEmpty());
        const struct {
            const char* name;
            QString type;
        } records[] = {{"delta", kWebLoginsUID},
                       {"alpha", kWebLoginsUID},
                       {"bravo", kWebLoginsUID},
                       {"charlie", otherType}};
        for (const auto& r : records) {
            QVariantMap item{{QString(keys::kTypeUID), r.type},
                             {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                             {QString(keys::kField1), QString::fromLatin1(r.name)}};
            if (!passwordOfEach.isEmpty())
                item.insert(QString(keys::kField3), passwordOfEach);
            writer.createNewRecord(item);
        }
        ASSERT_EQ(writer.saveToDataBase(), 0);
        writerDefaults.setValue(true, "DatabaseUpdated");
        writerDefaults.setValue(false, "Kevrolin First Run");
        writerDefaults.synchronize();
    }
    // A launch over what the home holds now; a second one after quit() is the next start.
    virtual void launch() {
        using namespace kv;
        defaults = std::make_unique<MVUserDefaults>(environment);
        service = std::make_unique<KevrolinDataBaseWrapper>(defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->init();
        source = std::make_unique<ServiceListSource>(
            service->mItems(), service->mTypes(), service->mCategories(),
            [this] { return service->categories(); }, [this] { return service->types(); });
        controller = std::make_unique<MVController>(*defaults, *service, *source,
                                                    RecordFileHooks::forService(*service));
        controller->lock().setSleepWakeMonitor(std::make_unique<ManualSleepWakeMonitor>());
        controller->setEventLog(&log);
        ASSERT_TRUE(controller->applicationDidFinishLaunching());
    }
    void quit() {
        controller->applicationShouldTerminate();
        controller->applicationWillTerminate();
        controller.reset();
        source.reset();
        service.reset();
        defaults.reset();
    }
    void TearDown() override {
        if (controller)
            quit();
    }

    template <typename T> T* find(const char* name) {
        return controller->mainWindow()->findChild<T*>(QString::fromLatin1(name));
    }
    QTableView* typesTable() { return find<QTableView>("mColumnViewTypesTable"); }
    kv::MVTableView* recordsTable() { return find<kv::MVTableView>("mColumnViewDescriptionTable"); }
    QTreeView* tree() { return find<QTreeView>("mTreeViewOutlineView"); }
    kv::MVTableView* list() { return find<kv::MVTableView>("mListViewTypesTable"); }
    static int rowOf(QAbstractItemModel* model, const QString& title, const QModelIndex& parent = {}) {
        for (int r = 0; r < model->rowCount(parent); ++r)
            if (model->index(r, 0, parent).data().toString() == title)
                return r;
        return -1;
    }
};

} // namespace kvtest
