/*
 * Checks how attachments are encrypted, stored, replaced, copied and deleted, working through real
 * files in temporary folders. Most tests write a plain source file, add it under a numeric ID, and
 * then look at the encrypted file below the home's Files folder or decrypt it again with the pass
 * key that the add handed back. That key also carries the padding count, so a download can restore
 * the exact length. The last test needs no folders: it covers the static helpers for names, keys
 * and size texts.
 */
#include "service/WrapperAttachmentSupport.h"
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKVLFileEncrypter.h"
#include "platform/DictionaryKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/PermissionOverride.h"

using kv::WrapperAttachmentSupport;

namespace {

// The same size and seed give the same bytes. Multiples of 7 repeat after 256 bytes, so the i >> 8
// term shifts each block by one and neighbouring blocks differ; a swapped or repeated block would
// then show up in a comparison.
QByteArray pattern(qsizetype size, int seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + seed + (i >> 8)) & 0xFF);
    return data;
}

// A file that cannot be opened reads as empty, so a comparison of two results would also pass if
// both files were missing.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces existing content but creates no folders; the parent must already exist.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

class AttachmentTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A second call
    // with the same name overwrites the earlier source file.
    QString source(const QString& name, const QByteArray& data) {
        const QString path = outside.filePath(name);
        EXPECT_TRUE(writeFile(path, data));
        return path;
    }

    // Must stay declared before support, whose initializer takes this folder's path; members are
    // built in declaration order.
    QTemporaryDir home;
    QTemporaryDir outside;
    WrapperAttachmentSupport support{home.path()};
};

TEST_F(AttachmentTest, NamesFollowTheUniqueID) {
    EXPECT_EQ(WrapperAttachmentSupport::attachmentFileName(0x000A1B2C), "a1b2c.kva");
    EXPECT_EQ(WrapperAttachmentSupport::attachmentFileName(0), "0.kva");
    EXPECT_EQ(WrapperAttachmentSupport::attachmentFileName(0xFFFFFFFF), "ffffffff.kva");
    EXPECT_EQ(support.completePathToAttachment(0x000A1B2C), home.filePath("Files/a1b2c.kva"));
    EXPECT_EQ(support.completePathToAttachmentsWithRecordUID("a1b2c"), home.filePath("Files/a1b2c.kva"));
    // The text form takes a record UID only as a plain hex number of 32 bits: "123456789" has nine
    // digits and is too long, "g" is no hex digit, and path parts, a sign or a leading space are
    // refused too. The answer is then an empty path.
    for (const char* bad : {"", "../x", "a1b2c/..", "123456789", "-1", "g", " 1"})
        EXPECT_TRUE(support.completePathToAttachmentsWithRecordUID(QString::fromUtf8(bad)).isEmpty()) << bad;
}

TEST_F(AttachmentTest, RoundTripsAndStoredSizes) {
    struct Case {
        qsizetype size;
        qsizetype stored;
        const char* sizeText;
    } cases[] = {
        {13, 16, "16 bytes"},
        {65528 * 2 + 8, 65528 * 2 + 8, "128.0 KB"},
        {(1 << 20) - 1, 1 << 20, "1.0 MB"}, // the largest file a user may attach
    };
    // Goes up by one per case, so each round has its own stored file and, as the seed, its own
    // content.
    quint32 id = 0x000A1B2C;
    for (const Case& c : cases) {
        const QByteArray plain = pattern(c.size, static_cast<int>(id));
        WrapperAttachmentSupport::Stored stored;
        QString error;
        ASSERT_TRUE(support.addAttachment(source("report.pdf", plain), id, stored, &error))
            << error.toStdString();
        EXPECT_EQ(stored.name, "report.pdf");
        EXPECT_EQ(stored.passKey.size(), 20);
        // Stored sizes are rounded up to a multiple of 8: 13 becomes 16, while 65528 * 2 + 8 =
        // 131064 already fits and stays as it is.
        EXPECT_EQ(stored.storedSize, c.stored);
        const QVariantMap dict = stored.dictionary();
        EXPECT_EQ(dict.value(kv::keys::kAttachmentFileSize).toString(), c.sizeText);
        EXPECT_EQ(dict.value(kv::keys::kPasskey).toString(), stored.passKey);
        EXPECT_EQ(QFileInfo(support.completePathToAttachment(id)).size(), c.stored);
        EXPECT_EQ(support.attachmentFileSizeText(id), c.sizeText);
        // Thirteen bytes is the whole of the smallest case, so the comparison never runs past the
        // plain data.
        EXPECT_NE(readAll(support.completePathToAttachment(id)).left(13), plain.left(13));

        const QString out = outside.filePath("out.bin");
        ASSERT_TRUE(support.downloadAttachment(id, stored.passKey, out, &error)) << error.toStdString();
        EXPECT_EQ(readAll(out), plain); // without the cipher's padding
        EXPECT_EQ(QFileInfo(out).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
        ++id;
    }
}

TEST_F(AttachmentTest, ReplacingKeepsTheOldFileUntilTheNewOneIsComplete) {
    WrapperAttachmentSupport::Stored first, second;
    ASSERT_TRUE(support.addAttachment(source("a.txt", "first content"), 42, first));
    const QByteArray stored = readAll(support.completePathToAttachment(42));

    // An unreadable or missing source is an error, and the old attachment stays.
    QString error;
    EXPECT_FALSE(support.addAttachment(outside.filePath("missing"), 42, second, &error));
    EXPECT_FALSE(error.isEmpty());
    const QString locked = source("locked.txt", "secret");
    // Takes every permission away, so that the file exists but an ordinary user cannot open it.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    {
        kvtest::WithoutPermissionOverride asUser; // root would read it anyway
        // Confirms the premise first: were the file still readable, the refusal expected next
        // would prove nothing.
        ASSERT_FALSE(QFile(locked).open(QIODevice::ReadOnly));
        EXPECT_FALSE(support.addAttachment(locked, 42, second));
    }
    EXPECT_FALSE(support.addAttachment(outside.path(), 42, second)); // a folder
    EXPECT_EQ(readAll(support.completePathToAttachment(42)), stored);

    // A new attachment gets a new pass key under the same name; no temporary file is left.
    ASSERT_TRUE(support.addAttachment(source("b.txt", "second"), 42, second));
    EXPECT_NE(second.passKey, first.passKey);
    // Hidden entries are listed as well, so a leftover dot file would fail this. ID 42 is 2a in
    // hex.
    EXPECT_EQ(QDir(home.filePath("Files")).entryList(QDir::Files | QDir::Hidden), QStringList{"2a.kva"});
    ASSERT_TRUE(support.downloadAttachment(42, second.passKey, outside.filePath("b.out")));
    EXPECT_EQ(readAll(outside.filePath("b.out")), QByteArray("second"));
}

TEST_F(AttachmentTest, KeyFromElsewhereKeepsTheStoredLength) {
    // A file whose key carries no padding count (a phone's, say) comes back at its
    // stored length, padding left in: never a byte of the user's cut off.
    QString key;
    // The loop tests whether a count is present, not its value, so a key carrying a count of 0 is
    // drawn again too.
    do
        key = WrapperAttachmentSupport::getRandomPassKey();
    while (WrapperAttachmentSupport::paddingOfPassKey(key));
    // The explicit length keeps the five zero bytes, at which a plain C string would end.
    const QByteArray plain("abc\0\0\0\0\0", 8);
    std::vector<std::uint8_t> data(plain.begin(), plain.end());
    kv::CKVLFileEncrypter(key.toStdString()).EncryptData(data);
    ASSERT_TRUE(QDir().mkpath(home.filePath("Files")));
    ASSERT_TRUE(writeFile(support.completePathToAttachment(7),
                          QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()))));
    ASSERT_TRUE(support.downloadAttachment(7, key, outside.filePath("p.out")));
    EXPECT_EQ(readAll(outside.filePath("p.out")), plain);
}

TEST_F(AttachmentTest, DuplicateRemoveCopyAndClear) {
    WrapperAttachmentSupport::Stored a;
    ASSERT_TRUE(support.addAttachment(source("a.txt", "alpha"), 1, a));
    ASSERT_TRUE(support.dupAttachment(1, 2));
    EXPECT_EQ(readAll(support.completePathToAttachment(2)), readAll(support.completePathToAttachment(1)));
    EXPECT_FALSE(support.dupAttachment(99, 3)); // no source file
    EXPECT_FALSE(support.hasAttachmentFile(3));

    const QString exportDir = outside.filePath("export");
    // ID 7 has no stored file; it is skipped and the copy still succeeds.
    ASSERT_TRUE(support.copyAttachmentsForRecords(QList<quint32>{2, 7}, exportDir));
    EXPECT_EQ(QDir(exportDir + "/Files").entryList(QDir::Files), QStringList{"2.kva"});
    const QString backupDir = outside.filePath("backup");
    // Without a list, every stored attachment is copied.
    ASSERT_TRUE(support.copyAttachmentsForRecords(std::nullopt, backupDir));
    EXPECT_EQ(QDir(backupDir + "/Files").entryList(QDir::Files), (QStringList{"1.kva", "2.kva"}));
    EXPECT_FALSE(support.copyAttachmentsForRecords(std::nullopt, backupDir)); // must not exist yet

    ASSERT_TRUE(writeFile(home.filePath("Files/stray.kva"), "x"));
    // An empty list removes nothing, rather than treating every file as a stray.
    EXPECT_TRUE(support.cleanupAttachmentFolder({}));
    EXPECT_TRUE(QFile::exists(home.filePath("Files/stray.kva")));
    EXPECT_TRUE(support.cleanupAttachmentFolder({1, 2}));
    EXPECT_EQ(QDir(home.filePath("Files")).entryList(QDir::Files), (QStringList{"1.kva", "2.kva"}));

    EXPECT_TRUE(support.removeAttachment(2));
    EXPECT_TRUE(support.removeAttachment(2)); // nothing left to delete is fine
    EXPECT_EQ(support.attachmentFileSizeText(2), "0 bytes");

    EXPECT_TRUE(WrapperAttachmentSupport::deleteDirectoryContents(backupDir));
    EXPECT_TRUE(QDir(backupDir).isEmpty());
    // Nothing to delete is success; a file is not a folder.
    EXPECT_TRUE(kv::KevrolinDataBaseWrapper::deleteDirectoryContents(backupDir));
    EXPECT_TRUE(kv::KevrolinDataBaseWrapper::deleteDirectoryContents(outside.filePath("missing")));
    ASSERT_TRUE(writeFile(outside.filePath("plain"), "x"));
    EXPECT_FALSE(kv::KevrolinDataBaseWrapper::deleteDirectoryContents(outside.filePath("plain")));
    EXPECT_TRUE(support.deleteAllAttachments());
    EXPECT_FALSE(QFileInfo::exists(home.filePath("Files")));
}

TEST(AttachmentNames, SafeNamesPassKeysAndSizes) {
    struct {
        const char* in;
        const char* out;
    } names[] = {{"/home/u/report.pdf", "report.pdf"},
                 {"..", "attachment"},
                 {"a/..", "attachment"},
                 {"C:\\x\\y.doc", "y.doc"},
                 {"", "attachment"},
                 {"bad\nname\x01.txt", "badname.txt"}};
    for (const auto& n : names)
        EXPECT_EQ(WrapperAttachmentSupport::safeAttachmentName(QString::fromUtf8(n.in)), n.out) << n.in;

    const QString key = WrapperAttachmentSupport::getRandomPassKey();
    EXPECT_EQ(key.size(), 20);
    for (QChar c : key)
        EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128);
    // Two draws must differ.
    EXPECT_NE(key, WrapperAttachmentSupport::getRandomPassKey());

    // Keys of new attachments carry the padding count and stay ordinary keys.
    for (qint64 size : {0, 1, 6, 7, 8, 9, 1048575}) {
        const QString tagged = WrapperAttachmentSupport::passKeyForPlainSize(size);
        ASSERT_EQ(tagged.size(), 20);
        for (QChar c : tagged)
            EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128);
        // The outer remainder turns 8 into 0 for sizes that already fit: size 1 gives 7, size 6
        // gives 2, size 8 gives 0. A key without a count fails even where 0 is expected, since an
        // empty optional equals no number.
        EXPECT_EQ(WrapperAttachmentSupport::paddingOfPassKey(tagged), int((8 - size % 8) % 8)) << size;
    }
    // A key from elsewhere rarely reads as carrying a count; one of another length never does.
    int carrying = 0;
    for (int i = 0; i < 2000; ++i)
        carrying += WrapperAttachmentSupport::paddingOfPassKey(WrapperAttachmentSupport::getRandomPassKey()) ? 1 : 0;
    EXPECT_LT(carrying, 20);
    EXPECT_FALSE(WrapperAttachmentSupport::paddingOfPassKey("short").has_value());
    // The right length but not ASCII: 0xE9 is a letter outside the key alphabet.
    EXPECT_FALSE(WrapperAttachmentSupport::paddingOfPassKey(QString(20, QChar(0xE9))).has_value());

    // The change to KB comes at 1023, one byte before a full kilobyte, where 1023 / 1024 rounds to
    // 1.0. The cast in the last entry keeps the shift from overflowing an int.
    struct {
        qint64 size;
        const char* text;
    } sizes[] = {{0, "0 bytes"},   {1022, "1022 bytes"}, {1023, "1.0 KB"},
                 {1536, "1.5 KB"}, {1048576, "1.0 MB"},  {qint64(1) << 31, "2.0 GB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(WrapperAttachmentSupport::stringFromFileSize(s.size), s.text) << s.size;
}

} // namespace
