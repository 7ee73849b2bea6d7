#include "platform/PreferenceFile.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using kv::PreferenceFile;

namespace {

QVariantMap user(const QString& name, const QVariantMap& settings) {
    QVariantMap u = settings;
    u.insert(QStringLiteral("UserName"), name);
    return u;
}

QVariantMap prefs(const QVariantList& users, const QString& current, const QVariantMap& extra = {}) {
    QVariantMap root = extra;
    root.insert(QStringLiteral("User_Preference"),
                QVariantMap{{QStringLiteral("Users"), users}, {QStringLiteral("DefaultUser"), current}});
    return root;
}

QVariantMap userOf(const QVariantMap& root, const QString& name) {
    for (const QVariant& u :
         root.value(QStringLiteral("User_Preference")).toMap().value(QStringLiteral("Users")).toList())
        if (u.toMap().value(QStringLiteral("UserName")).toString() == name)
            return u.toMap();
    return {};
}

QStringList userNames(const QVariantMap& root) {
    QStringList names;
    for (const QVariant& u :
         root.value(QStringLiteral("User_Preference")).toMap().value(QStringLiteral("Users")).toList())
        names << u.toMap().value(QStringLiteral("UserName")).toString();
    return names;
}

} // namespace

TEST(PreferenceFileMerge, KeepsWhatOtherWritersChanged) {
    const QVariantMap base =
        prefs({user("A", {{"LockTime", 10}, {"AutoLock", false}}), user("B", {{"LockTime", 10}})}, "A",
              {{"ToolbarDisplayMode", 1}});

    // This writer: changes A's lock time, a top-level key, and adds C.
    QVariantMap mine = prefs({user("A", {{"LockTime", 5}, {"AutoLock", false}}),
                              user("B", {{"LockTime", 10}}), user("C", {{"LockTime", 1}})},
                             "A", {{"ToolbarDisplayMode", 2}});
    // Meanwhile on disk: another writer changed A's auto-lock, B's lock time,
    // the current user, another top-level key, and added D.
    const QVariantMap disk = prefs(
        {user("A", {{"LockTime", 10}, {"AutoLock", true}}), user("B", {{"LockTime", 30}}), user("D", {})},
        "B", {{"ToolbarDisplayMode", 1}, {"RunOnStartUp", 1}});

    const QVariantMap merged = PreferenceFile::mergeChanges(base, mine, disk);
    EXPECT_EQ(userOf(merged, "A").value("LockTime").toInt(), 5);
    EXPECT_TRUE(userOf(merged, "A").value("AutoLock").toBool());
    EXPECT_EQ(userOf(merged, "B").value("LockTime").toInt(), 30);
    EXPECT_EQ(userNames(merged), (QStringList{"A", "B", "D", "C"}));
    EXPECT_EQ(merged.value("User_Preference").toMap().value("DefaultUser").toString(), "B");
    EXPECT_EQ(merged.value("ToolbarDisplayMode").toInt(), 2);
    EXPECT_EQ(merged.value("RunOnStartUp").toInt(), 1);
}

TEST(PreferenceFileMerge, RemovalsAndUntouchedEntries) {
    const QVariantMap base = prefs({user("A", {{"x", 1}}), user("B", {{"y", 1}})}, "A", {{"k", 1}});
    // This writer removed B, a setting of A and a top-level key, and switched the current user.
    const QVariantMap mine = prefs({user("A", {})}, "A", {});
    const QVariantMap disk = prefs({user("A", {{"x", 1}, {"z", 3}}), user("B", {{"y", 2}})}, "A", {{"k", 1}});
    const QVariantMap merged = PreferenceFile::mergeChanges(base, mine, disk);
    EXPECT_EQ(userNames(merged), QStringList{"A"});
    EXPECT_FALSE(userOf(merged, "A").contains("x"));
    EXPECT_EQ(userOf(merged, "A").value("z").toInt(), 3);
    EXPECT_FALSE(merged.contains("k"));

    // A writer that changed nothing under "User_Preference" leaves the file's users alone.
    const QVariantMap untouched = PreferenceFile::mergeChanges(base, base, disk);
    EXPECT_EQ(untouched, disk);

    // Removing the whole entry (the last user went) removes it from the file.
    QVariantMap reset = base;
    reset.remove("User_Preference");
    EXPECT_FALSE(PreferenceFile::mergeChanges(base, reset, disk).contains("User_Preference"));
}

TEST(PreferenceFile, DamagedFileIsSetAsideNotOverwritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kevrolin/prefs.plist");
    QDir().mkpath(dir.filePath("kevrolin"));
    const QByteArray damaged = "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    PreferenceFile file(path);
    QString error;
    EXPECT_EQ(file.read(nullptr, &error), PreferenceFile::ReadStatus::Damaged);
    EXPECT_FALSE(error.isEmpty());

    QString aside;
    bool fromReadable = true;
    ASSERT_TRUE(file.update(
        [&](QVariantMap& root, bool readable) {
            fromReadable = readable;
            root.insert("k", 1);
        },
        nullptr, &error, &aside));
    EXPECT_FALSE(fromReadable);
    ASSERT_FALSE(aside.isEmpty());
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    QVariantMap root;
    EXPECT_EQ(file.read(&root), PreferenceFile::ReadStatus::Ok);
    EXPECT_EQ(root.value("k").toInt(), 1);
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST(PreferenceFile, WriteFailureIsReported) {
    QTemporaryDir dir;
    // The folder is taken by a file: nothing can be written there.
    QFile blocker(dir.filePath("kevrolin"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferenceFile file(dir.filePath("kevrolin/prefs.plist"));
    QString error;
    EXPECT_FALSE(file.update([](QVariantMap& root, bool) { root.insert("k", 1); }, nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(PreferenceFile("relative.plist").update([](QVariantMap&, bool) {}, nullptr, &error));
}

TEST(PreferenceFile, ReaderNeverSeesAPartialFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.plist");
    PreferenceFile file(path);
    // A body large enough that a torn write would be caught.
    QVariantList filler;
    for (int i = 0; i < 200; ++i)
        filler.append(QStringLiteral("entry %1 of the preference file").arg(i));
    ASSERT_TRUE(file.update([&](QVariantMap& root, bool) {
        root.insert("n", 0);
        root.insert("filler", filler);
    }));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            QVariantMap root;
            if (PreferenceFile(path).read(&root) != PreferenceFile::ReadStatus::Ok ||
                root.value("filler").toList().size() != 200)
                ++bad;
            ++reads;
        }
    });
    // The reader is joined before anything is asserted.
    bool updated = true;
    for (int i = 1; i <= 500 && updated; ++i)
        updated = file.update([i](QVariantMap& root, bool) { root.insert("n", i); });
    done = true;
    reader.join();
    ASSERT_TRUE(updated);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    QVariantMap root;
    ASSERT_EQ(file.read(&root), PreferenceFile::ReadStatus::Ok);
    EXPECT_EQ(root.value("n").toInt(), 500);
}

// Another process replaces the file by renaming a new one over it, thousands
// of times. A look at the path that meets the replaced file after it lost its
// last link must not make the file count as missing.
TEST(PreferenceFile, ReaderRacingARenameNeverFindsItMissing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.plist");
    const QByteArray body = kv::PropertyList::serialize(QVariantMap{{"k", 1}});
    ASSERT_FALSE(body.isEmpty());
    const auto replace = [&](int n) {
        const QString temporary = dir.filePath(QStringLiteral(".next-%1").arg(n));
        QFile next(temporary);
        if (!next.open(QIODevice::WriteOnly) || next.write(body) != body.size())
            return false;
        next.close();
        return ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
    };
    ASSERT_TRUE(replace(0));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, missing{0}, unreadable{0};
    const auto read = [&] {
        while (!done.load()) {
            QVariantMap root;
            const PreferenceFile::ReadStatus status = PreferenceFile(path).read(&root);
            if (status == PreferenceFile::ReadStatus::Missing)
                ++missing;
            else if (status != PreferenceFile::ReadStatus::Ok || root.value("k").toInt() != 1)
                ++unreadable;
            ++reads;
        }
    };
    std::thread first(read), second(read);
    bool replaced = true;
    for (int i = 1; i <= 20000 && replaced; ++i)
        replaced = replace(i);
    done = true;
    first.join();
    second.join();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(unreadable.load(), 0);
    EXPECT_GT(reads.load(), 0);
}
