#pragma once
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kvtest {

// Writes a file, making its folder first.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The file's bytes, or "<missing>".
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// An item of the type and category with the title, ready for addNewItem; `extra` adds or overrides.
inline QVariantMap itemFor(const kv::KevrolinDataBaseWrapper& w, const QString& title, const QString& typeUID,
                           const QString& categoryUID, const QVariantMap& extra = {}) {
    QVariantMap item{{QString(kv::keys::kTypeUID), typeUID},
                     {QString(kv::keys::kType), w.typeNameWithUID(typeUID)},
                     {QString(kv::keys::kCategoryUID), categoryUID},
                     {QString(kv::keys::kCategory), w.categoryNameWithUID(categoryUID)},
                     {QString(kv::keys::kField1), title},
                     {QString(kv::keys::kIconID), 3}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        item.insert(it.key(), it.value());
    return item;
}

// Every entry below the folder, sorted, for "nothing was created" checks.
inline QStringList entriesBelow(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}

class FakeDisk : public kv::RemovableDiskProbe {
public:
    bool removable = false;
    bool writable = true;
    bool isOnRemovableDisk(const QString&) const override { return removable; }
    bool isWritableFolder(const QString&) const override { return writable; }
};

// A private HOME with XDG folders, a place for the executable, and a store
// and service made on it.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mRoot.isValid());
        mSaved = {qgetenv("HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_DATA_HOME")};
        qputenv("HOME", QFile::encodeName(home()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home() + "/.config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home() + "/.local/share"));
        QDir().mkpath(home());
        QDir().mkpath(path("disk/bin"));
        mDisk = std::make_shared<FakeDisk>();
    }
    void TearDown() override {
        mWrapper.reset();
        mDefaults.reset();
        qputenv("HOME", mSaved[0]);
        qputenv("XDG_CONFIG_HOME", mSaved[1]);
        qputenv("XDG_DATA_HOME", mSaved[2]);
    }

    QString path(const QString& relative) const { return mRoot.filePath(relative); }
    QString home() const { return path("home"); }
    QString dataHome() const { return home() + "/.local/share"; }
    QString coffer() const { return dataHome() + "/Kevrolin Coffer"; }
    QString executable() const { return path("disk/bin/kevrolin"); }

    kv::MVUserDefaults::Environment environment() {
        kv::MVUserDefaults::Environment e;
        e.executablePath = executable();
        e.configHome = home() + "/.config";
        e.probe = mDisk;
        e.alert = [this](const QString& title, const QString& message) { mAlerts << title + ": " + message; };
        e.exit = [this](int status) { mExitStatus = status; };
        e.report = [this](const QString& message) { mReports << message; };
        return e;
    }

    // A fresh store and service reading what is on disk now.
    kv::KevrolinDataBaseWrapper& start(bool init = true) {
        mWrapper.reset();
        mDefaults = std::make_unique<kv::MVUserDefaults>(environment());
        mWrapper = std::make_unique<kv::KevrolinDataBaseWrapper>(mDefaults.get());
        mWrapper->setNoticePoster([this](const QString& notice) { mNotices << notice; });
        mWrapper->setClock([this] { return mNow; });
        if (init)
            mWrapper->User_Preference_Management_Init();
        return *mWrapper;
    }

    // A service on the current user's record file, as a fresh process would open it.
    kv::KevrolinDataBaseWrapper& open() {
        kv::KevrolinDataBaseWrapper& w = start(false);
        w.init();
        return w;
    }

    // Adds a user with the default settings and `extra`, and saves.
    void addUser(const QString& name, const QVariantMap& extra = {}) {
        QVariantMap user = mWrapper->createDefaultUserDictionary();
        user.insert("UserName", name);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            user.insert(it.key(), it.value());
        QVariantMap entry = mDefaults->valueForKey("User_Preference").toMap();
        QVariantList users = entry.value("Users").toList();
        users.append(user);
        entry.insert("Users", users);
        mDefaults->setObject(entry, "User_Preference");
        ASSERT_TRUE(mDefaults->synchronize()) << mDefaults->lastError().toStdString();
        mWrapper->User_Preference_Management_Init();
    }

    // Every entry below the temporary root, for "nothing was created" checks.
    QStringList tree() const { return entriesBelow(mRoot.path()); }

    QTemporaryDir mRoot;
    QList<QByteArray> mSaved;
    std::shared_ptr<FakeDisk> mDisk;
    std::unique_ptr<kv::MVUserDefaults> mDefaults;
    std::unique_ptr<kv::KevrolinDataBaseWrapper> mWrapper;
    QStringList mNotices, mAlerts, mReports;
    int mExitStatus = -1;
    QDateTime mNow = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
};

} // namespace kvtest
