#pragma once
// The attachment files of one user's data folder: one encrypted file per
// record in "Files", named by the record's unique ID in lower-case hex
// ("a1b2c.kva" for 0x000A1B2C). This class does the file work; the service
// object keeps the record strings (name, pass key) and the item's
// "Attachment" entry in step with it.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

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
    // Writes the decrypted attachment (padding included, 0600) to the destination, replacing it
    // atomically.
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

private:
    QString mDataFolder;
};

} // namespace kv
