#pragma once
// Import and export: kVX, CSV and text files, the clipboard, the keychain,
// and the old database reader's import.
#include "service/wrapper/WrapperAttachments.h"

#include <cstdint>
#include <vector>

namespace kv {

class WrapperExchange : public WrapperAttachments {
public:
    // ---- Import and export (KevrolinDataBaseWrapper_ImportExport.cpp) ----
    // Selections are positions in the item list. Exports answer 0, or 3 for a
    // failure; imports answer the exchange layer's own result (0, or a
    // negative code of core/ExchangeErrors.h or of the record file), and
    // reload and save whenever they stored anything.
    static constexpr int kExportKVX2 = 0;
    static constexpr int kExportKVX3 = 1;
    static constexpr int kExportKVX4 = 2; // a package folder with the kVX file and "Files"
    // One file (core/KVXArchive.h): the version-4 kVX file and the selected
    // records' attachment files, as the importer reads it back.
    static constexpr int kExportKVXArchive = 3;
    int exportAsCSVFile(const MVIndexSet& selection, bool allRecords, const QString& path);
    int exportAsKVXFile(const MVIndexSet& selection, bool allRecords, const QString& path,
                        const QString& password, int withtype);
    // Clipboard text: withtype 1 version 3, anything else version 4.
    int exportKVXRecords(const MVIndexSet& selection, QString* text, int withtype);
    int importKVXRecordsFromClipboard(const QString& text);
    // Attachments of the size a new one may not have (1 MB) are not copied;
    // their records name none, and skippedAttachments() lists their names.
    // A kVX archive brings its attachment files itself; a damaged one, or one
    // naming an entry that is no attachment file, imports nothing.
    int importKVXFile(const QString& path, const QString& password, QStringList* outArray = nullptr);
    const QStringList& skippedAttachments() const { return mSkippedAttachments; }
    // Attachments the imported records named that were not in the package's
    // "Files" (or could not be copied); their records name none.
    const QStringList& missingAttachments() const { return mMissingAttachments; }
    int importCSVFile(const QString& path, QStringList* outArray = nullptr);
    int importTextFile(const QString& path, int kind, QStringList* outArray = nullptr);
    // The code is 0, or 3 when the file could not be read.
    bool isKVXFilePassProtected(const QString& path, int* error = nullptr);
    bool isProperPassword(const QString& password, const QString& path, int* error = nullptr);
    // {"username", "password", "name"}: arrays of one length.
    int importKeyChainDictionary(const QVariantMap& dictionary);
    int createNewItemWithUsername(const QString& userName, const QString& password, const QString& name);

    // ---- Old-database import (KevrolinDataBaseWrapper_OldDatabase.cpp) ----
    // Replaces the open record file's content by a version-5 file's categories,
    // types and records. The old file is read and walked first; when it cannot
    // be, the open file stays as it was and the code is answered.
    int importFromOldDB(const QString& path);
    // Where the previous generation kept its file: "Kevrolin/Kevrolin Database"
    // in the documents folder.
    static QString oldDatabasePath();
    // Whether launch offers the import. Off unless the application-wide
    // setting "ImportOldDatabaseAtLaunch" is set: no file of that kind could
    // be checked against this reader.
    bool oldDatabaseImportAtLaunchEnabled() const;

protected:
    using WrapperAttachments::WrapperAttachments;

    // Record-map indexes of item list positions; false when one names no item.
    bool recordIndexesForSelection(const MVIndexSet& selection, std::vector<std::uint16_t>* indexes) const;
    QList<quint32> uniqueIDsForSelection(const MVIndexSet& selection) const;
    bool copyExportedAttachments(const MVIndexSet& selection, bool allRecords, const QString& folder) const;
    QString currentDataFolder() const;
    int finishImport(int result, bool storedAnything);
    // The record names no attachment; its name goes on the list.
    void skipImportedAttachment(quint32 uniqueID, const QString& name, qint64 size, QStringList* list);
    int exportAsKVXArchive(const MVIndexSet& selection, bool allRecords, const QString& path,
                           const QString& password);
};

} // namespace kv
