/*
 * Builds real record files for the sync tests through the program's own database and service
 * classes, and reads them back for comparison. A private HOME has to be set before a service saves
 * anything. The fixture then writes one file as the common past, copies it with its attachments,
 * and changes each copy separately. Its own file stays open in a service while the other is
 * closed, so a test can merge the two and compare titles, categories or whole folders afterwards.
 */
#pragma once
// Two real record files with attachments for the desktop-file merge: a common
// past (the last sync) and then changes on each side.
#include "core/CKevrolinDatabase.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace kvsynctest {

// Used for the type as well as the category of a record that has neither.
inline constexpr char kUnfiled[] = "0000000000000000";

// The service's own saves go through the preference store of a private HOME.
inline void usePrivateHome() {
    // Static, so the folder stays until the program ends and HOME remains valid for every later
    // test. The variables are set once per process.
    static QTemporaryDir home;
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(".local/share")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
}

inline std::unique_ptr<kv::KevrolinDataBaseWrapper> openService(const QString& path) {
    auto service = std::make_unique<kv::KevrolinDataBaseWrapper>();
    // Set before loading, so notices raised during the load are dropped too.
    service->setNoticePoster([](const QString&) {});
    service->reloadDataFromDB(path);
    return service;
}

inline void createRecordFile(const QString& path) {
    // The folder must exist first, as the database is given only the file's path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    kv::CKevrolinDatabase db(QFile::encodeName(path).toStdString(), kv::CKevrolinDatabase::OpenMode::ReadWrite);
    ASSERT_EQ(db.LoadDatabase(true), kv::kDBNoError);
    // No record was added, so the app info is what gets marked as changed before the save.
    db.SetAppInfoModified();
    ASSERT_EQ(db.SaveDatabase(), kv::kDBNoError);
}

// Makes an unfiled record, with the date in field 10. An attachment is given as a nested map of
// file name and source path, and the key is left out entirely when there is no path.
inline QVariantMap item(const QString& title, const QString& date, const QString& attachmentPath = {}) {
    QVariantMap item{{QString(kv::keys::kTypeUID), kUnfiled},       {QString(kv::keys::kType), "Unfiled"},
                     {QString(kv::keys::kCategoryUID), kUnfiled},   {QString(kv::keys::kCategory), "Unfiled"},
                     {QString(kv::keys::kField1), title},           {QString(kv::keys::kField2), "secret " + title},
                     {QString(kv::keys::kField10), date},           {QString(kv::keys::kIconID), 3}};
    if (!attachmentPath.isEmpty())
        item.insert(QString(kv::keys::kAttachment),
                    QVariantMap{{QString(kv::keys::kAttachmentName), QFileInfo(attachmentPath).fileName()},
                                {QString(kv::keys::kAttachmentPath), attachmentPath}});
    return item;
}

// Gives the first record with this title, or -1. The position holds only until the list changes,
// so callers look it up again for each operation.
inline int indexOf(const kv::KevrolinDataBaseWrapper& service, const QString& title) {
    const QVariantList& items = service.mItems();
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i).toMap().value(kv::keys::kField1).toString() == title)
            return i;
    return -1;
}

// Every file below a folder with its bytes.
inline std::map<QString, QByteArray> folderContent(const QString& folder) {
    // Paths are relative to the folder, so the contents of two folders in different places can be
    // compared directly. Folders are listed as well: they cannot be opened for reading and get the
    // marker, which makes an empty folder count as a difference.
    std::map<QString, QByteArray> content;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        content[QDir(folder).relativeFilePath(path)] =
            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<folder>");
    }
    return content;
}

// Own file: A (attachment, new), "S1 own" (attachment, changed here last), S2, S3.
// Other file: C (attachment, new), S1, "S2 other" (changed there last); S3 deleted there; category "Home".
class TwoRecordFiles : public ::testing::Test {
protected:
    // Runs once before the first test's SetUp, and so before any service is opened.
    static void SetUpTestSuite() { usePrivateHome(); }

    void SetUp() override { build(); }

    // Both files afresh in a new folder.
    void build() {
        // The service must go first: replacing the folder deletes the old one together with the
        // record file the service works on.
        mOwn.reset();
        mRoot.emplace();
        ASSERT_TRUE(mRoot->isValid());
        // These plain files stay beside the record files, because titles() later compares
        // decrypted attachments with them by name.
        for (const char* name : {"a.txt", "c.txt", "s1.txt"}) {
            QFile f(at(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content of ") + name);
        }
        createRecordFile(ownPath());
        {
            // The scope closes this service before the file is copied.
            auto base = openService(ownPath());
            ASSERT_EQ(base->addCategory("Work"), 0);
            const QString old = "2020-01-01 10:00:00 +0000";
            ASSERT_EQ(base->addNewItem(item("S1", old, at("s1.txt"))), 0);
            ASSERT_EQ(base->addNewItem(item("S2", old)), 0);
            ASSERT_EQ(base->addNewItem(item("S3", old)), 0);
            // Storing the attachment dated S1 now; the last sync lies in the past.
            QVariantMap s1 = base->mItems().at(indexOf(*base, "S1")).toMap();
            s1.insert(QString(kv::keys::kField10), old);
            ASSERT_EQ(base->replaceItem(s1, indexOf(*base, "S1")), 0);
        }
        // The other file starts as a copy of the last synchronised state.
        QDir().mkpath(at("other/Files"));
        // The record file alone is not enough; the loop below also copies the attachment files
        // kept in "Files" next to it.
        ASSERT_TRUE(QFile::copy(ownPath(), otherPath()));
        for (const QString& name : QDir(at("own/Files")).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(at("own/Files/" + name), at("other/Files/" + name)));

        // Later than the date of the common past, so the changes on both sides count as newer than
        // it.
        const QString later = "2024-06-01 10:00:00 +0000";
        {
            auto other = openService(otherPath());
            ASSERT_EQ(other->addNewItem(item("C", later, at("c.txt"))), 0);
            QVariantMap s2 = other->mItems().at(indexOf(*other, "S2")).toMap();
            s2.insert(QString(kv::keys::kField1), "S2 other");
            s2.insert(QString(kv::keys::kField10), later);
            ASSERT_EQ(other->replaceItem(s2, indexOf(*other, "S2")), 0);
            ASSERT_EQ(other->removeItemAtIndex(indexOf(*other, "S3")), 0);
            ASSERT_EQ(other->addCategory("Home"), 0);
        }
        mOwn = openService(ownPath());
        ASSERT_EQ(mOwn->addNewItem(item("A", later, at("a.txt"))), 0);
        // Only the title and date change. The attachment is still named "s1.txt", so it can be
        // checked although the record is now called "S1 own".
        QVariantMap s1 = mOwn->mItems().at(indexOf(*mOwn, "S1")).toMap();
        s1.insert(QString(kv::keys::kField1), "S1 own");
        s1.insert(QString(kv::keys::kField10), later);
        // Own now gives "A+att", "S1 own+att", "S2" and "S3", while the other file gives "C+att",
        // "S1+att" and "S2 other".
        ASSERT_EQ(mOwn->replaceItem(s1, indexOf(*mOwn, "S1")), 0);
    }

    QString ownPath() const { return at("own/Records.kvd"); }
    QString otherPath() const { return at("other/Other.kvd"); }

    // Titles of the file's records, sorted, each with "+att" when its attachment file decrypts to the
    // content it was made from.
    QStringList titles(const kv::KevrolinDataBaseWrapper& service) const {
        QStringList out;
        for (int i = 0; i < service.mItems().size(); ++i) {
            QString title = service.mItems().at(i).toMap().value(kv::keys::kField1).toString();
            if (service.itemHasAttachment(i)) {
                const QString copy = at("check.out");
                // Removes the copy left by the previous record, so a failed download cannot be
                // judged by old content.
                QFile::remove(copy);
                const QString name = service.attachmentName(i);
                // Found by the attachment's name and not the record's title, which may have
                // changed.
                QFile original(at(name));
                QFile decrypted(copy);
                // The download has to come before the copy is opened, and the chain keeps that
                // order. The copy need only start with the original's bytes, so extra bytes at its
                // end are accepted. The cast is there because downloading is not a const
                // operation.
                const bool same = const_cast<kv::KevrolinDataBaseWrapper&>(service).downloadAttachmentof(i, copy) &&
                                  original.open(QIODevice::ReadOnly) && decrypted.open(QIODevice::ReadOnly) &&
                                  decrypted.readAll().startsWith(original.readAll());
                title += same ? "+att" : "+broken";
            }
            out << title;
        }
        // Sorted so that a merge may place records in a different order without failing a
        // comparison.
        out.sort();
        return out;
    }
    // Opens the file anew, so it shows what was saved and not what another service still holds in
    // memory.
    QStringList titlesOnDisk(const QString& path) const { return titles(*openService(path)); }
    QStringList categories(const QString& path) const {
        QStringList out;
        // Held in a variable so that the service outlives the loop over its categories.
        const auto service = openService(path);
        for (const QVariant& c : service->mCategories())
            out << c.toMap().value(kv::keys::kName).toString();
        out.sort();
        return out;
    }

    // Needs the folder that build() creates, so it cannot be used before SetUp.
    QString at(const QString& relative) const { return mRoot->filePath(relative); }

    std::optional<QTemporaryDir> mRoot;
    std::unique_ptr<kv::KevrolinDataBaseWrapper> mOwn; // goes before its folder
};

} // namespace kvsynctest
