#pragma once
// The attachment files of one user's data folder: one encrypted file per
// record in "Files", named by the record's unique ID in lower-case hex
// ("a1b2c.kva" for 0x000A1B2C). This class does the file work; the service
// object keeps the record strings (name, pass key) and the item's
// "Attachment" entry in step with it.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace kv {

class WrapperAttachmentSupport {
public:
    static constexpr QLatin1StringView kAttachmentFolderName{"Files"};
    static constexpr QLatin1StringView kAttachmentExtersion{"kva"};
    // Larger files are refused: sizes travel as signed 32-bit numbers.
    static constexpr qint64 kMaxAttachmentSize = 0x7FFFFFF0;
    // A file the user attaches must be smaller than this (1 MB), checked when
    // it is stored as well as when it is picked: it may have grown in between.
    static constexpr qint64 kNewAttachmentLimit = 1048576;

    // What an added attachment became.
    struct Stored {
        QString name;    // the safe base name of the source, for the record's string 11
        QString passKey; // for string 12
        qint64 storedSize = 0;
        // {"AttacmentName", "Passkey", "AttachmentFileSize"} for the item's "Attachment".
        QVariantMap dictionary() const;
    };

    // dataFolder: the folder that holds the user's record file.
    explicit WrapperAttachmentSupport(QString dataFolder);
    const QString& dataFolder() const { return mDataFolder; }

    static QString hexName(quint32 uniqueID);            // "%x": no leading zeros
    static QString attachmentFileName(quint32 uniqueID); // hexName + ".kva"
    // A fresh pass key: 20 characters of a-z, A-Z, 0-9 from the kernel's random source.
    static QString getRandomPassKey();
    // The file form keeps no length and pads a last partial block with zero bytes, so
    // without more a decrypted copy would end in up to 7 bytes the user never attached.
    // Our pass keys carry that count: 18 random characters, then two that encode a hash
    // of those 18 plus the count. To the phones it is an ordinary key of the same
    // alphabet. A key made elsewhere matches the rule by chance about once in 480.
    static QString passKeyForPlainSize(qint64 plainSize);
    // The padding count a key carries, or nullopt for a key that carries none.
    static std::optional<int> paddingOfPassKey(const QString& passKey);
    // The last path component of a name from outside, without control characters;
    // never empty, "." or "..".
    static QString safeAttachmentName(const QString& pathOrName);
    // Same as kv::stringFromFileSize.
    static QString stringFromFileSize(qint64 size);

    // The "Files" folder, without making it (the sync's view of another record file).
    QString dbSyncAttachmentFolderPath() const;
    // The "Files" folder, made (0700) when missing; empty when it cannot be made.
    QString pathToAttachment(QString* error = nullptr) const;
    QString completePathToAttachment(quint32 uniqueID) const;
    // From a unique ID's hex text (1 to 8 hex digits); empty for any other text, so a
    // name from outside cannot lead out of the folder.
    QString completePathToAttachmentsWithRecordUID(const QString& hexText) const;
    // The stored file's size as text; "0 bytes" when it is missing.
    QString attachmentFileSizeText(quint32 uniqueID) const;
    bool hasAttachmentFile(quint32 uniqueID) const;

    // Encrypts the source file under a new pass key into a temporary file that is then renamed
    // over the record's attachment file, so an old attachment is replaced only once the new one
    // is complete. On any failure (unreadable or too large source, full disk) the old file is
    // untouched and false is answered with the reason.
    bool addAttachment(const QString& sourcePath, quint32 uniqueID, Stored& stored,
                       QString* error = nullptr) const;
    // Gives destinationID a byte copy of sourceID's attachment file (it shares the pass key).
    bool dupAttachment(quint32 sourceID, quint32 destinationID, QString* error = nullptr) const;
    // Deletes the record's attachment file; true when none is left.
    bool removeAttachment(quint32 uniqueID, QString* error = nullptr) const;
    // Writes the decrypted attachment (0600) to the destination, replacing it atomically:
    // byte for byte the file that was attached when its pass key carries the padding
    // count, else the stored length (what a key from elsewhere leaves us).
    bool downloadAttachment(quint32 uniqueID, const QString& passKey, const QString& destinationPath,
                            QString* error = nullptr) const;
    // Copies encrypted files into "Files" inside directory: the listed records' files (those
    // without a file are skipped), or with nullopt the whole folder (the destination must not
    // exist yet).
    bool copyAttachmentsForRecords(const std::optional<QList<quint32>>& uniqueIDs, const QString& directory,
                                   QString* error = nullptr) const;
    // Deletes the attachment folder and everything in it.
    bool deleteAllAttachments(QString* error = nullptr) const;
    // Deletes every entry inside the folder, stopping at the first that cannot be deleted.
    static bool deleteDirectoryContents(const QString& folder);
    // With a non-empty list of the records that have attachments: deletes every other entry of
    // the folder. An empty list leaves the folder alone.
    bool cleanupAttachmentFolder(const QList<quint32>& uniqueIDsWithAttachment) const;

    // ---- Staged attachments ----
    // New content is written first as "<hex>.<check>.kvn" (check: the pass
    // key's check value, which gives the key away no more than a crib), the
    // record is saved naming the new pass key, and only then is the staged
    // file renamed over "<hex>.kva". After a crash the saved record decides:
    // a staged file whose check matches the key the record holds is put in
    // place, any other is removed.
    static constexpr QLatin1StringView kStagedExtension{"kvn"};
    // 16 hex digits: the first block of a fixed text enciphered with the pass key.
    static QString keyCheck(const QString& passKey);
    QString stagedPath(quint32 uniqueID, const QString& passKey) const;
    // Encrypts the source under a new pass key into the staged file; the old file stays.
    bool stageAttachment(const QString& sourcePath, quint32 uniqueID, Stored& stored,
                         QString* error = nullptr) const;
    // A byte copy of sourceID's file staged for destinationID under the shared pass key.
    bool stageCopy(quint32 sourceID, quint32 destinationID, const QString& passKey,
                   QString* error = nullptr) const;
    // Renames the staged file over the attachment file.
    bool promoteStaged(quint32 uniqueID, const QString& passKey, QString* error = nullptr) const;
    void discardStaged(quint32 uniqueID, const QString& passKey) const;
    // The staged files in the folder: unique ID and check text.
    struct StagedFile {
        quint32 uniqueID = 0;
        QString check;
        QString path;
    };
    QList<StagedFile> stagedFiles() const;
    // The unique IDs of the "<hex>.kva" files in the folder.
    QList<quint32> attachmentFileIDs() const;

private:
    // Reads and encrypts the source under a new pass key (in `stored`).
    bool encryptSource(const QString& sourcePath, std::vector<std::uint8_t>& data, Stored& stored,
                       QString* error) const;
    QString mDataFolder;
};

} // namespace kv
