// Import and export through the service: kVX files (the version-4 package
// with its "Files"), clipboard text, plain export and CSV files, other
// products' exports and the keychain items dictionary.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/AtomicFile.h"
#include "core/CKevrolinDatabase.h"
#include "core/ExchangeErrors.h"
#include "core/ImportReaders.h"
#include "core/KVXArchive.h"
#include "core/KevrolinExport.h"
#include "core/MacRoman.h"
#include "core/SecureRandom.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/DateText.h"
#include "service/KevrolinString.h"
#include "service/WrapperAttachmentSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kv {

namespace {

// Moves records between the open database and outside files, clipboard text and keychain
// dictionaries. File exports are built in a folder beside the destination and swapped into place
// as the last step, so a failed export leaves the destination alone. Imports count the records
// before and after reading, then finishImport reloads the lists and saves, even after a partial
// failure. A kVX import also carries attachment files over, renaming them to the new records' ids
// before that save. Buffers that may hold unprotected kVX text are cleared after use.
std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

std::string unfiledName() {
    return CKevrolString(localized("Unfiled"));
}

// A password as the exchange layer takes it (UTF-8), wiped when done.
class ExchangePassword {
public:
    // Remembers whether a password was given at all, because an empty string still has a valid
    // c_str(). With an empty password get() returns null, which tells the exchange layer that
    // there is none.
    explicit ExchangePassword(const QString& password)
        : mBytes(password.toStdString()), mGiven(!password.isEmpty()) {}
    // Clears this copy alone; the caller's QString is left as it is.
    ~ExchangePassword() { SecureZero(mBytes.data(), mBytes.size()); }
    // Not copyable, so the password isn't duplicated by passing the object by value.
    ExchangePassword(const ExchangePassword&) = delete;
    ExchangePassword& operator=(const ExchangePassword&) = delete;
    // The pointer is good while this object lives, so the object must outlast the call that uses
    // the password.
    const char* get() const { return mGiven ? mBytes.c_str() : nullptr; }

private:
    std::string mBytes;
    bool mGiven;
};

QString fromMacRoman(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (char c : bytes) {
        // The cast to unsigned matters: a byte above 0x7F may be a negative char and would not
        // convert to its table position.
        const char32_t u = MacRomanToUnicode(static_cast<std::uint8_t>(c));
        text.append(QChar(static_cast<char16_t>(u))); // Mac OS Roman lies in the BMP
    }
    return text;
}

QStringList fromUtf8(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list;
}

// Copies one attachment file to a new name beside its final place and renames
// it there, so a partly copied file never carries the final name.
bool copyAttachmentFile(const QString& source, const QString& destination) {
    // The temporary name lies in the same folder, so the rename stays within one file system and
    // swaps the name in a single step.
    const QString temporary =
        QFile::decodeName(QByteArray::fromStdString(TemporarySibling(nativePath(destination)).string()));
    if (!QFile::copy(source, temporary))
        return false;
    // QFile::copy brings over the source's permissions. They are narrowed to the owner before the
    // rename, so the final name doesn't appear with wider ones.
    QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // std::rename replaces an existing destination, which QFile::rename would refuse to do.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) !=
        0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace

// The folder of the open database file, or the user's folder when no path is known. Export and
// import both look for attachments from here, so they have to agree on it.
QString WrapperExchange::currentDataFolder() const {
    const QString path = databasePath();
    return path.isEmpty() ? getCurrentUserFilesPath() : QFileInfo(path).absolutePath();
}

// All or nothing: one position without a record makes the whole selection invalid. `indexes` may
// then be partly filled and must not be used.
bool WrapperExchange::recordIndexesForSelection(const MVIndexSet& selection,
                                                std::vector<std::uint16_t>* indexes) const {
    indexes->clear();
    for (std::uint32_t position : selection.indeces()) {
        // A position above 0x7FFFFFFF would turn negative in the cast to int, 0xFFFFFFFF becoming
        // -1, so it is treated as having no record.
        const quint16 index =
            position > 0x7FFFFFFFu ? kDBNoIndex : recordIndexOfItem(static_cast<int>(position));
        if (index == kDBNoIndex)
            return false;
        indexes->push_back(index);
    }
    return true;
}

// Positions past the end are skipped silently here. The exports call recordIndexesForSelection
// first, which refuses such a selection.
QList<quint32> WrapperExchange::uniqueIDsForSelection(const MVIndexSet& selection) const {
    QList<quint32> ids;
    for (std::uint32_t position : selection.indeces())
        if (position < static_cast<std::uint32_t>(mitems.size()))
            ids << mitems.at(static_cast<qsizetype>(position)).toMap().value(keys::kRecordUniqueID).toUInt();
    return ids;
}

int WrapperExchange::finishImport(int result, bool storedAnything) {
    // Whatever was stored is shown and kept, also when a later line failed.
    if (result == kSuccess || storedAnything) {
        reloadData();
        // A failed save takes the imported records back out: nothing stays
        // listed that the file does not hold, and no later save slips it in.
        const int saved = saveItemChange();
        // A failed import keeps its own error if the save worked, so the user still learns about
        // the bad line. If the save failed too, its error replaces the first one, because then the
        // stored records are gone as well.
        if (result == kSuccess || saved != kSuccess)
            result = saved;
    }
    return result;
}

// ---- exports ---------------------------------------------------------------

// The attachments of the exported records (all of them, or the selection's),
// copied into the package folder `folder`.
bool WrapperExchange::copyExportedAttachments(const MVIndexSet& selection, bool allRecords,
                                              const QString& folder) const {
    const WrapperAttachmentSupport attachments(currentDataFolder());
    // An absent list means all records, while an empty list means none, so the two must not be
    // mixed up.
    const std::optional<QList<quint32>> ids =
        allRecords ? std::nullopt : std::optional<QList<quint32>>(uniqueIDsForSelection(selection));
    return attachments.copyAttachmentsForRecords(ids, folder);
}

int WrapperExchange::exportAsKVXFile(const MVIndexSet& selection, bool allRecords, const QString& path,
                                     const QString& password, int withtype) {
    // The file name is empty for a path ending in a slash, and there would then be nothing to name
    // the result after.
    if (!mdataBase || path.isEmpty() || QFileInfo(path).fileName().isEmpty())
        return kBadArgument;
    // Branches off before the switch, since an archive is a packed version-4 package and not a
    // file kind of its own.
    if (withtype == kExportKVXArchive)
        return exportAsKVXArchive(selection, allRecords, path, password);
    EFileType kind;
    switch (withtype) {
    case kExportKVX2:
        kind = kFileTypeKVX2;
        break;
    case kExportKVX3:
        kind = kFileTypeKVX3;
        break;
    case kExportKVX4:
        kind = kFileTypeKVX4;
        break;
    default:
        return kBadArgument;
    }
    std::vector<std::uint16_t> indexes;
    // With `allRecords` the index list stays empty on purpose, and the exporter goes by the flag.
    if (!allRecords && !recordIndexesForSelection(selection, &indexes))
        return kBadArgument;

    const std::unique_ptr<BuildFolder> build = makeBuildFolderBeside(path);
    if (!build->isValid())
        return kBadArgument;
    const QString name = QFileInfo(path).fileName();
    const QString built = build->filePath(name);
    QString kvxPath = built;
    // Version 4 is a folder with the kVX file inside under the same name. For a path ending in
    // My.kvx, the build folder holds a folder My.kvx that contains a file My.kvx.
    if (kind == kFileTypeKVX4) {
        if (!makePrivateFolder(built))
            return kBadArgument;
        kvxPath = built + QLatin1Char('/') + name;
    }
    const ExchangePassword exchangePassword(password);
    if (ExportKVXFile(*mdataBase, indexes, allRecords, nativePath(kvxPath), exchangePassword.get(), false,
                      kind, unfiledName()) != kDBNoError)
        return kBadArgument;
    // An attachment that can't be copied fails the whole export, so no package appears at the
    // destination without it.
    if (kind == kFileTypeKVX4 && !copyExportedAttachments(selection, allRecords, built))
        return kBadArgument;
    // The package shows as a folder: Linux has no bundle bit to set.
    return swapIntoPlace(built, path) ? kSuccess : kBadArgument;
}

int WrapperExchange::exportAsKVXArchive(const MVIndexSet& selection, bool allRecords, const QString& path,
                                        const QString& password) {
    std::vector<std::uint16_t> indexes;
    if (!allRecords && !recordIndexesForSelection(selection, &indexes))
        return kBadArgument;
    const std::unique_ptr<BuildFolder> build = makeBuildFolderBeside(path);
    if (!build->isValid())
        return kBadArgument;
    // The version-4 package first, as any export writes it, then both packed into one file.
    const QString package = build->filePath(QStringLiteral("package"));
    if (!makePrivateFolder(package))
        return kBadArgument;
    // completeBaseName drops just the last suffix, so an archive named a.b.zip holds a file
    // a.b.kvx.
    QString kvxName = QFileInfo(path).completeBaseName() + QStringLiteral(".kvx");
    std::string kvxNameBytes = QFile::encodeName(kvxName).toStdString();
    {
        // The inner scope clears the password as soon as the export has used it, before the longer
        // work of packing.
        const ExchangePassword exchangePassword(password);
        if (ExportKVXFile(*mdataBase, indexes, allRecords, nativePath(package + QLatin1Char('/') + kvxName),
                          exchangePassword.get(), false, kFileTypeKVX4, unfiledName()) != kDBNoError)
            return kBadArgument;
    }
    if (!copyExportedAttachments(selection, allRecords, package))
        return kBadArgument;

    // The kVX text may be unprotected: every copy of it is wiped.
    struct Wiped {
        // Clearing in a destructor covers the early returns below as well as the normal end.
        std::string kvx, archive;
        std::vector<std::pair<std::string, std::string>> files;
        ~Wiped() {
            SecureZero(kvx.data(), kvx.size());
            SecureZero(archive.data(), archive.size());
        }
    } bytes;
    if (ReadImportFile(nativePath(package + QLatin1Char('/') + kvxName), bytes.kvx) != 0)
        return kBadArgument;
    const QDir files(package + QStringLiteral("/Files"));
    // Sorting by name gives the archive a fixed order. Hidden files are listed too, so an
    // unexpected one reaches the test below instead of being left out unnoticed.
    for (const QString& name : files.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        std::string data;
        // A name that isn't an attachment id fails the export, as an import finds attachments in
        // the archive by their ids.
        if (KVXArchiveAttachmentId(name.toStdString()).empty() ||
            ReadImportFile(nativePath(files.filePath(name)), data) != 0)
            return kBadArgument;
        bytes.files.emplace_back(name.toStdString(), std::move(data));
    }
    // If packing fails under the name taken from the destination, it is tried once more under a
    // plain ASCII name. The name inside the archive is not needed to find the records again.
    if (WriteKVXArchive(kvxNameBytes, bytes.kvx, bytes.files, bytes.archive) != 0 &&
        WriteKVXArchive("Records.kvx", bytes.kvx, bytes.files, bytes.archive) != 0)
        return kBadArgument;
    const QString built = build->filePath(QFileInfo(path).fileName());
    // A true result means the write failed. Mode 0600 leaves the file readable by its owner alone.
    if (WriteFileAtomically(nativePath(built),
                            std::span(reinterpret_cast<const std::uint8_t*>(bytes.archive.data()),
                                      bytes.archive.size()),
                            0600))
        return kBadArgument;
    return swapIntoPlace(built, path) ? kSuccess : kBadArgument;
}

// Built and swapped like the kVX export, but without a password or attachments: a CSV file holds
// the records as plain text.
int WrapperExchange::exportAsCSVFile(const MVIndexSet& selection, bool allRecords, const QString& path) {
    if (!mdataBase || path.isEmpty() || QFileInfo(path).fileName().isEmpty())
        return kBadArgument;
    std::vector<std::uint16_t> indexes;
    if (!allRecords && !recordIndexesForSelection(selection, &indexes))
        return kBadArgument;
    const std::unique_ptr<BuildFolder> build = makeBuildFolderBeside(path);
    if (!build->isValid())
        return kBadArgument;
    const QString built = build->filePath(QFileInfo(path).fileName());
    if (ExportCSVFile(*mdataBase, indexes, allRecords, nativePath(built), unfiledName()) != kDBNoError)
        return kBadArgument;
    return swapIntoPlace(built, path) ? kSuccess : kBadArgument;
}

// Works on a selection alone, with no "all records" choice. The text is cleared first, so after a
// failure the caller finds it empty and not holding an earlier export.
int WrapperExchange::exportKVXRecords(const MVIndexSet& selection, QString* text, int withtype) {
    if (text)
        text->clear();
    if (!mdataBase || !text)
        return kBadArgument;
    std::vector<std::uint16_t> indexes;
    if (!recordIndexesForSelection(selection, &indexes))
        return kBadArgument;
    std::string bytes;
    // Everything but a request for version 3 gives version 4.
    const EFileType kind = withtype == kExportKVX3 ? kFileTypeKVX3 : kFileTypeKVX4;
    if (ExportKVXRecords(*mdataBase, indexes, bytes, kind, unfiledName()) != kDBNoError)
        return kBadArgument;
    *text = fromMacRoman(bytes);
    // Just the byte copy is cleared; the text handed back is the caller's to deal with.
    SecureZero(bytes.data(), bytes.size());
    return kSuccess;
}

// ---- imports ---------------------------------------------------------------

int WrapperExchange::importKVXRecordsFromClipboard(const QString& text) {
    if (!mdataBase || isReadOnly())
        return kBadArgument;
    std::string bytes = CKevrolString(text);
    // The count is compared after the import, so records stored before a failing line are noticed
    // and still reloaded and saved.
    const std::uint16_t before = mdataBase->GetRecordCount();
    const int result = ImportKVXClipboard(*mdataBase, bytes, unfiledName());
    SecureZero(bytes.data(), bytes.size());
    return finishImport(result, mdataBase->GetRecordCount() != before);
}

int WrapperExchange::importKVXFile(const QString& path, const QString& password, QStringList* outArray) {
    if (!mdataBase || isReadOnly())
        return kBadArgument;
    // Both lists describe the latest import, so names from an earlier one must go before this one
    // adds its own.
    mSkippedAttachments.clear();
    mMissingAttachments.clear();
    AttachmentIdMap idMap;
    std::vector<std::string> descriptions;
    const std::uint16_t before = mdataBase->GetRecordCount();
    // The file's bytes: a kVX file, or an archive holding one and its
    // attachment files. Wiped when done: the text may be unprotected.
    struct Wiped {
        std::string bytes;
        ~Wiped() { SecureZero(bytes.data(), bytes.size()); }
    } file;
    KVXArchive archive;
    int result = ReadImportFile(nativePath(path), file.bytes);
    const bool isArchive = result == 0 && IsKVXArchive(file.bytes);
    if (isArchive)
        result = ReadKVXArchive(file.bytes, archive);
    // Errors from the readers go back unchanged and not as kBadArgument, so the caller can tell
    // them apart.
    if (result != 0)
        return result; // nothing read, nothing imported
    {
        // A view into `archive` or `file`, so both have to stay alive and unchanged until DoImport
        // is done.
        const std::string_view text = isArchive ? archive.kvx : std::string_view(file.bytes);
        // As a kVX file is read: its own header decides the version.
        EFileType kind = kFileTypeKVX3;
        const EFileType found = GetFileType(text);
        if (found == kFileTypeNotText) {
            result = kExchangeErrNotText;
        } else {
            if (found != kFileTypeOtherText)
                kind = found;
            const ExchangePassword exchangePassword(password);
            result = DoImport(*mdataBase, text, kind, exchangePassword.get(), &idMap, &descriptions,
                              unfiledName());
        }
    }
    // Attachments travel in "Files" beside the kVX file (or inside the
    // archive), named by the ids the records carried; they get the ids of the
    // records made from them.
    if (!idMap.empty()) {
        const QString sourceFolder = QFileInfo(path).absolutePath() + QStringLiteral("/Files/");
        const QString destination = WrapperAttachmentSupport(currentDataFolder()).pathToAttachment();
        for (const auto& [oldId, newId] : idMap) {
            // Both ids are checked before they become part of a path, and before std::stoul, which
            // throws on text that isn't a number.
            if (destination.isEmpty() || !IsValidAttachmentId(oldId) || !IsValidAttachmentId(newId))
                continue;
            // The id is the record's unique ID in hexadecimal, so 1f stands for 31.
            const auto uniqueID = static_cast<quint32>(std::stoul(newId, nullptr, 16));
            const QString target =
                destination + QLatin1Char('/') + QString::fromStdString(newId) + QStringLiteral(".kva");
            const QString sourceName = QString::fromStdString(oldId).toLower() + QStringLiteral(".kva");
            if (isArchive) {
                // The archive's attachments are keyed by the lower-case id without its suffix. For
                // an id 00AB12CD the source name is 00ab12cd.kva, and cutting 4 characters gives
                // the key 00ab12cd.
                const auto it = archive.attachments.find(sourceName.chopped(4).toStdString());
                if (it == archive.attachments.end()) {
                    skipImportedAttachment(uniqueID, sourceName, 0, &mMissingAttachments);
                    continue;
                }
                const auto size = static_cast<qint64>(it->second.size());
                if (size > WrapperAttachmentSupport::kNewAttachmentLimit) {
                    skipImportedAttachment(uniqueID, sourceName, size, &mSkippedAttachments);
                    continue;
                }
                if (WriteFileAtomically(nativePath(target),
                                        std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                                  it->second.size()),
                                        0600))
                    skipImportedAttachment(uniqueID, sourceName, size, &mMissingAttachments);
                continue;
            }
            // In a package folder the id is used just as the record wrote it, without the change
            // to lower case made for archives.
            const QString source = sourceFolder + QString::fromStdString(oldId) + QStringLiteral(".kva");
            const QFileInfo sourceInfo(source);
            // isFile() follows a link to its target, so links need a test of their own. They are
            // refused, which keeps the import to real files inside the package.
            if (!sourceInfo.isFile() || sourceInfo.isSymLink()) {
                // Not in the package ("Files" left behind, or the copy cut
                // short): the record must not name a file that is not there.
                skipImportedAttachment(uniqueID, sourceInfo.fileName(), sourceInfo.size(), &mMissingAttachments);
                continue;
            }
            // The limit of a new attachment (its enciphered file is padded to
            // whole 8-byte blocks), so an import brings in nothing the user
            // could not attach, back up or sync.
            if (sourceInfo.size() > WrapperAttachmentSupport::kNewAttachmentLimit) {
                skipImportedAttachment(uniqueID, sourceInfo.fileName(), sourceInfo.size(), &mSkippedAttachments);
                continue;
            }
            if (!copyAttachmentFile(source, target))
                skipImportedAttachment(uniqueID, sourceInfo.fileName(), sourceInfo.size(), &mMissingAttachments);
        }
    }
    // Saved after the attachments, so that records whose attachment was skipped go into the file
    // with their attachment strings already emptied.
    result = finishImport(result, mdataBase->GetRecordCount() != before);
    if (outArray)
        *outArray << fromUtf8(descriptions);
    return result;
}

// Takes the attachment off the record when its file can't come along, and notes its name in
// `list`. Without a live record the file name is noted instead.
void WrapperExchange::skipImportedAttachment(quint32 uniqueID, const QString& fileName, qint64 size,
                                             QStringList* list) {
    QString name = fileName;
    if (DBRecord* record = liveRecordWithUniqueID(uniqueID)) {
        // Read before insertStrings empties it: the name the user gave says more than the id in
        // the file name.
        const QString attached = attachmentNameOfRecord(record);
        if (!attached.isEmpty())
            name = attached;
        insertStrings(record, {{kDBStringAttachmentName, QString()}, {kDBStringAttachmentKey, QString()}});
    }
    list->append(name);
    // Which list was passed tells a file that is too large from a missing one, and the first alone
    // sets an error text. With several such files, the text of the last one remains.
    if (list == &mSkippedAttachments)
        mAttachmentError = QStringLiteral("Attachment too large to import: %1 (%2)")
                               .arg(name, stringFromFileSize(size));
}

int WrapperExchange::importCSVFile(const QString& path, QStringList* outArray) {
    return importTextFile(path, kFileTypePlain, outArray);
}

int WrapperExchange::importTextFile(const QString& path, int kind, QStringList* outArray) {
    // The range test relies on the order of EFileType: whatever lies between kFileTypePlain and
    // kFileTypeOtherText is accepted and cast below.
    if (!mdataBase || isReadOnly() || kind < kFileTypePlain || kind > kFileTypeOtherText)
        return kBadArgument;
    std::vector<std::string> descriptions;
    const std::uint16_t before = mdataBase->GetRecordCount();
    // Neither a password nor an id map is passed, so these imports bring no attachments.
    const int result = ImportFile(*mdataBase, nativePath(path), static_cast<EFileType>(kind), nullptr,
                                  nullptr, &descriptions, unfiledName());
    const int finished = finishImport(result, mdataBase->GetRecordCount() != before);
    if (outArray)
        *outArray << fromUtf8(descriptions);
    return finished;
}

// False means either "not protected" or "could not be read", and `error` is what tells the two
// apart.
bool WrapperExchange::isKVXFilePassProtected(const QString& path, int* error) {
    bool isProtected = false;
    const int result = IsKVXFilePasswordProtected(nativePath(path), kFileTypeKVX3, isProtected);
    if (error)
        *error = result == kDBNoError ? kSuccess : kBadArgument;
    return result == kDBNoError && isProtected;
}

// A wrong password gives false with kSuccess in `error`; a file that can't be checked gives false
// with kBadArgument.
bool WrapperExchange::isProperPassword(const QString& password, const QString& path, int* error) {
    bool valid = false;
    const ExchangePassword exchangePassword(password);
    const int result =
        IsValidPasswordForKVXFile(nativePath(path), kFileTypeKVX3, exchangePassword.get(), valid);
    if (error)
        *error = result == kDBNoError ? kSuccess : kBadArgument;
    return result == kDBNoError && valid;
}

// ---- keychain items ----------------------------------------------------------

int WrapperExchange::createNewItemWithUsername(const QString& userName, const QString& password,
                                               const QString& name) {
    // Adds one item to the database and to the lists, but neither reloads nor saves.
    // importKeyChainDictionary does that once for the whole batch.
    if (!mdataBase || isReadOnly())
        return kBadArgument;
    const QString categoryName = localized("Keychain");
    QString categoryUID;
    // A failure shows as an empty UID, which the tests further down turn into Unfiled.
    findOrAddCategory(categoryName, &categoryUID);

    QVariantMap item;
    item.insert(QString(keys::kTypeUID), QLatin1String(kWebLoginsUID));
    item.insert(QString(keys::kType), localized("Web Logins"));
    item.insert(QString(keys::kCategoryUID), categoryUID);
    item.insert(QString(keys::kCategory), categoryName);
    item.insert(QString(keys::kField1), name);
    item.insert(QString(keys::kField2), userName);
    item.insert(QString(keys::kField3), password);
    // The unused fields are set to empty strings so that the item has all ten keys, like one read
    // from the database.
    for (int n = 4; n <= 9; ++n)
        item.insert(keys::fieldKey(n), QString());
    item.insert(QString(keys::kField10), standardDateText(now().toLocalTime()));
    item.insert(QString(keys::kNoteColumn), QString());
    item.insert(QString(keys::kIconID), 21);
    // Web Logins is used if the database still has that type under its localised name. If it was
    // renamed, say to Sites, or is gone, the item becomes Unfiled. A missing category sends the
    // item to the Unfiled type too.
    if (categoryUID.isEmpty() ||
        item.value(keys::kType).toString() != typeNameWithUID(item.value(keys::kTypeUID).toString())) {
        item.insert(QString(keys::kType), localized("Unfiled"));
        item.insert(QString(keys::kTypeUID), QLatin1String(kUnfiledUID));
    }
    if (categoryUID.isEmpty() || item.value(keys::kCategory).toString() !=
                                     categoryNameWithUID(item.value(keys::kCategoryUID).toString())) {
        item.insert(QString(keys::kCategory), localized("Unfiled"));
        item.insert(QString(keys::kCategoryUID), QLatin1String(kUnfiledUID));
    }
    DBRecord* record = createNewRecord(item);
    if (!record)
        return kBadArgument;
    // mrecordIndexes and mitems run in parallel, position k in both meaning the same record, so
    // they have to grow together.
    mrecordIndexes.push_back(mdataBase->GetRecordIndex(record));
    mitems.append(item);
    return kSuccess;
}

int WrapperExchange::importKeyChainDictionary(const QVariantMap& dictionary) {
    // A missing key gives an empty list. If all three are missing the lengths agree, and the call
    // succeeds without adding an item.
    const QVariantList users = dictionary.value(QStringLiteral("username")).toList();
    const QVariantList passwords = dictionary.value(QStringLiteral("password")).toList();
    const QVariantList names = dictionary.value(QStringLiteral("name")).toList();
    // Arrays of different lengths do not describe items: nothing is added.
    if (!mdataBase || passwords.size() != users.size() || names.size() != users.size())
        return kBadArgument;
    // Items from this position on belong to this import, which is how takeBack knows what to
    // remove.
    const qsizetype before = mitems.size();
    // Asked before the first item is made, since making one may add the category.
    const bool hadCategory = searchForDuplicateInCategory(localized("Keychain")) != kNotFound;
    // All or nothing: the records this import made go again, and so does a category it added.
    const auto takeBack = [&](int result) {
        // Goes backwards so that removing an item doesn't shift those still to come: with 10 items
        // before and 13 now, it takes 12, 11 and 10.
        for (qsizetype k = mitems.size() - 1; k >= before; --k) {
            // The record is looked up by its list position, so it has to be deleted before the two
            // lists lose that entry.
            deleteRecordFromDB(getDBrecordFromIndex(static_cast<int>(k)));
            mitems.removeAt(k);
            mrecordIndexes.erase(mrecordIndexes.begin() + k);
        }
        const int category = searchForDuplicateInCategory(localized("Keychain"));
        // A category the user already had is kept. One that this import added is removed by its
        // UID.
        if (!hadCategory && category != kNotFound)
            removeCategory(mcategories.at(category).toMap().value(keys::kUID).toString());
        else
            reloadData();
        return result;
    };
    for (qsizetype i = 0; i < users.size(); ++i) {
        const int result = createNewItemWithUsername(users.at(i).toString(), passwords.at(i).toString(),
                                                     names.at(i).toString());
        if (result != kSuccess)
            return takeBack(result);
    }
    reloadData();
    // Records a failed save left in memory would be saved by a later change, after "not imported".
    if (const int saved = saveToDataBase(); saved != kSuccess)
        return takeBack(saved);
    return kSuccess;
}

} // namespace kv
