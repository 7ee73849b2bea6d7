#pragma once
// A private HOME where an application-side service (read-write, as the
// application runs it) makes users and record files for the browser side to read.
#include "platform/DictionaryKeys.h"
#include "plugin/KVLPluginInterface.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceTestSupport.h"
#include "service/helpers/WriterSupport.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kvtest {

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "kvplugin_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

// Returns once this process has handled what the bus told it before the
// call, and `peer` has handled every call `connection` sent it before: the bus
// keeps one sender's messages in order, and Qt hands an object its calls in
// the order they came. "Nothing (more) arrived" checks use it instead of a wait.
inline bool roundTrip(QDBusConnection connection, const QString& peer) {
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
    if (connection.call(ask, QDBus::Block, 60000).type() != QDBusMessage::ReplyMessage)
        return false;
    // Signals that came before that answer are posted by now.
    QCoreApplication::processEvents();
    QDBusMessage marker = QDBusMessage::createMethodCall(peer, "/com/morrowvale/Kevrolin",
                                                         "org.freedesktop.Application", "Activate");
    marker.setArguments({QVariant::fromValue(QVariantMap())});
    const bool answered = connection.call(marker, QDBus::BlockWithGui, 60000).type() == QDBusMessage::ReplyMessage;
    QCoreApplication::processEvents();
    return answered;
}

// A bridge over the real bundle that never starts an application.
inline std::unique_ptr<kv::KVLPluginInterface> bundleBridge(kv::PluginDefaults& defaults, const QString& busName) {
    kv::KVLPluginInterface::Options options;
    options.bundlePath = KV_BUNDLE;
    options.defaults = &defaults;
    options.applicationBusName = busName;
    options.launcher = [](const QString&) { return false; };
    return std::make_unique<kv::KVLPluginInterface>(options);
}

// ServiceFixture gives the private HOME and XDG folders.
class PluginFixture : public ServiceFixture {
protected:
    void SetUp() override {
        app();
        ServiceFixture::SetUp();
    }
    void TearDown() override {
        mApp.reset();
        mAppDefaults.reset();
        ServiceFixture::TearDown();
    }

    QString preferencePath() const { return home() + "/.config/kevrolin/com.morrowvale.kevrolin.plist"; }

    // The application's service over this HOME; `post` false keeps its notices off the bus.
    kv::KevrolinDataBaseWrapper& application(bool post = false) {
        mApp.reset();
        mAppDefaults = std::make_unique<kv::MVUserDefaults>(kvhelper::writerEnvironment(
            QFile::encodeName(home() + "/.config").constData(), QFile::encodeName(mRoot.filePath("bin/kevrolin")).constData()));
        mApp = std::make_unique<kv::KevrolinDataBaseWrapper>(mAppDefaults.get());
        if (!post)
            mApp->setNoticePoster([](const QString&) {});
        mApp->init();
        return *mApp;
    }

    // A web login (Field 1-4) or a record of another type, added and saved.
    void addRecord(const QString& typeUID, const QString& title, const QString& user = {},
                   const QString& password = {}, const QString& url = {}) {
        QVariantMap item{{QString(kv::keys::kTypeUID), typeUID},
                         {QString(kv::keys::kType), mApp->typeNameWithUID(typeUID)},
                         {QString(kv::keys::kCategoryUID), QString(kv::KevrolinDataBaseWrapper::kUnfiledUID)},
                         {QString(kv::keys::kField1), title},
                         {QString(kv::keys::kField2), user},
                         {QString(kv::keys::kField3), password},
                         {QString(kv::keys::kField4), url}};
        ASSERT_EQ(mApp->addNewItem(item), 0);
    }

    // The first type that is neither Web Logins nor Unfiled.
    QString otherTypeUID() const {
        for (const QVariant& type : mApp->mTypes()) {
            const QString uid = type.toMap().value(kv::keys::kUID).toString();
            if (uid != kv::KevrolinDataBaseWrapper::kWebLoginsUID && uid != kv::KevrolinDataBaseWrapper::kUnfiledUID)
                return uid;
        }
        return {};
    }

    QString recordFilePath() const { return mApp->databasePath(); }

    static QByteArray hashOf(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return "<missing>";
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    }

    // Every entry below HOME, for "nothing was created" checks.
    QStringList tree() const { return entriesBelow(home()); }

    std::unique_ptr<kv::MVUserDefaults> mAppDefaults;
    std::unique_ptr<kv::KevrolinDataBaseWrapper> mApp;
};

} // namespace kvtest
