#include "service/WrapperAttachmentSupport.h"

#include "core/AtomicFile.h"
#include "core/CKVLFileEncrypter.h"
#include "core/SecureRandom.h"
#include "platform/DictionaryKeys.h"
#include "service/KVExchangeSupport.h"
#include "service/KevrolinString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace kv {

namespace {

std::filesystem::path toPath(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    return std::filesystem::path(std::string(encoded.constData(), static_cast<std::size_t>(encoded.size())));
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Reads a whole regular file; false with the reason otherwise.
bool readRegularFile(const QString& path, std::vector<std::uint8_t>& data, QString* error,
                     qint64 limit = WrapperAttachmentSupport::kMaxAttachmentSize + 1) {
    const QFileInfo info(path);
    if (!info.exists()) {
        setError(error, QStringLiteral("File not found: %1").arg(path));
        return false;
    }
    if (!info.isFile()) {
        setError(error, QStringLiteral("Not a regular file: %1").arg(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    const qint64 size = file.size();
    if (size >= limit) {
        setError(error, QStringLiteral("File too large to attach: %1").arg(path));
        return false;
    }
    data.resize(static_cast<std::size_t>(size));
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(reinterpret_cast<char*>(data.data()) + done, size - done);
        if (n <= 0) {
            setError(error, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
            return false;
        }
        done += n;
    }
    if (!file.atEnd()) { // grew while read: refuse rather than store a cut copy
        setError(error, QStringLiteral("File changed while it was read: %1").arg(path));
        return false;
    }
    return true;
}

bool writeAtomically(const QString& path, std::span<const std::uint8_t> data, QString* error) {
    const std::error_code ec = WriteFileAtomically(toPath(path), data, 0600);
    if (ec) {
        setError(error,
                 QStringLiteral("Cannot write %1: %2").arg(path, QString::fromStdString(ec.message())));
        return false;
    }
    return true;
}

bool removeEntry(const QFileInfo& entry) {
    if (entry.isDir() && !entry.isSymLink())
        return QDir(entry.absoluteFilePath()).removeRecursively();
    return QFile::remove(entry.absoluteFilePath());
}

const QDir::Filters kAllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

} // namespace

QVariantMap WrapperAttachmentSupport::Stored::dictionary() const {
    return {{QString(keys::kAttachmentName), name},
            {QString(keys::kPasskey), passKey},
            {QString(keys::kAttachmentFileSize), stringFromFileSize(storedSize)}};
}

WrapperAttachmentSupport::WrapperAttachmentSupport(QString dataFolder) : mDataFolder(std::move(dataFolder)) {}

QString WrapperAttachmentSupport::hexName(quint32 uniqueID) {
    return QString::number(uniqueID, 16);
}

QString WrapperAttachmentSupport::attachmentFileName(quint32 uniqueID) {
    return hexName(uniqueID) + QLatin1Char('.') + kAttachmentExtersion;
}

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::uint32_t kAlphabetSize = sizeof(kAlphabet) - 1;
constexpr int kPassKeyLength = 20;
constexpr int kRandomPart = 18;
constexpr std::uint32_t kTagRange = kAlphabetSize * kAlphabetSize;

QString randomCharacters(int count) {
    QString text;
    text.reserve(count);
    for (int i = 0; i < count; ++i)
        text.append(QLatin1Char(kAlphabet[SecureRandomBelow(kAlphabetSize)]));
    return text;
}

// FNV-1a over the random part, folded into the tag's range.
std::uint32_t tagBase(const QString& key) {
    std::uint32_t hash = 2166136261u;
    for (int i = 0; i < kRandomPart; ++i) {
        hash ^= key.at(i).unicode();
        hash *= 16777619u;
    }
    return hash % kTagRange;
}

int alphabetIndex(QChar c) {
    const char* at = c.unicode() < 128 && c.unicode() != 0 ? std::strchr(kAlphabet, c.toLatin1()) : nullptr;
    return at ? static_cast<int>(at - kAlphabet) : -1;
}

} // namespace

QString WrapperAttachmentSupport::getRandomPassKey() {
    return randomCharacters(kPassKeyLength);
}

QString WrapperAttachmentSupport::passKeyForPlainSize(qint64 plainSize) {
    const auto padding = static_cast<std::uint32_t>(CKVLFileEncrypter::PaddedSize(
                                                        static_cast<std::uint64_t>(plainSize)) -
                                                    static_cast<std::uint64_t>(plainSize));
    QString key = randomCharacters(kRandomPart);
    const std::uint32_t tag = (tagBase(key) + padding) % kTagRange;
    key.append(QLatin1Char(kAlphabet[tag / kAlphabetSize]));
    key.append(QLatin1Char(kAlphabet[tag % kAlphabetSize]));
    return key;
}

std::optional<int> WrapperAttachmentSupport::paddingOfPassKey(const QString& passKey) {
    if (passKey.size() != kPassKeyLength)
        return std::nullopt;
    const int high = alphabetIndex(passKey.at(kRandomPart));
    const int low = alphabetIndex(passKey.at(kRandomPart + 1));
    if (high < 0 || low < 0)
        return std::nullopt;
    const std::uint32_t tag = static_cast<std::uint32_t>(high) * kAlphabetSize + static_cast<std::uint32_t>(low);
    const std::uint32_t padding = (tag + kTagRange - tagBase(passKey)) % kTagRange;
    if (padding > 7)
        return std::nullopt;
    return static_cast<int>(padding);
}

QString WrapperAttachmentSupport::safeAttachmentName(const QString& pathOrName) {
    QString name = pathOrName;
    // Both separators: names also arrive from phones and other systems.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F && c.category() != QChar::Other_Format)
            clean.append(c);
    }
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("attachment");
    return clean;
}

QString WrapperAttachmentSupport::stringFromFileSize(qint64 size) {
    return kv::stringFromFileSize(size);
}

QString WrapperAttachmentSupport::dbSyncAttachmentFolderPath() const {
    if (mDataFolder.isEmpty())
        return {};
    return QDir(mDataFolder).filePath(kAttachmentFolderName);
}

QString WrapperAttachmentSupport::pathToAttachment(QString* error) const {
    const QString folder = dbSyncAttachmentFolderPath();
    if (folder.isEmpty()) {
        setError(error, QStringLiteral("No data folder"));
        return {};
    }
    const QFileInfo info(folder);
    if (info.isDir() && !info.isSymLink())
        return folder;
    if (info.exists() || info.isSymLink()) {
        setError(error, QStringLiteral("Not a folder: %1").arg(folder));
        return {};
    }
    if (!makePrivateFolder(folder)) {
        setError(error, QStringLiteral("Cannot make %1").arg(folder));
        return {};
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

QString WrapperAttachmentSupport::completePathToAttachment(quint32 uniqueID) const {
    return QDir(dbSyncAttachmentFolderPath()).filePath(attachmentFileName(uniqueID));
}

QString WrapperAttachmentSupport::completePathToAttachmentsWithRecordUID(const QString& hexText) const {
    if (hexText.isEmpty() || hexText.size() > 8)
        return {};
    bool ok = false;
    const uint id = hexText.toUInt(&ok, 16);
    if (!ok || hexText.contains(QLatin1Char('+')) || hexText.contains(QLatin1Char('-')) ||
        hexText.contains(QLatin1Char(' ')))
        return {};
    return completePathToAttachment(id);
}

QString WrapperAttachmentSupport::attachmentFileSizeText(quint32 uniqueID) const {
    const QFileInfo info(completePathToAttachment(uniqueID));
    return stringFromFileSize(info.isFile() ? info.size() : 0);
}

bool WrapperAttachmentSupport::hasAttachmentFile(quint32 uniqueID) const {
    return QFileInfo(completePathToAttachment(uniqueID)).isFile();
}

bool WrapperAttachmentSupport::addAttachment(const QString& sourcePath, quint32 uniqueID, Stored& stored,
                                             QString* error) const {
    std::vector<std::uint8_t> data;
    Stored made;
    if (!encryptSource(sourcePath, data, made, error) ||
        !writeAtomically(completePathToAttachment(uniqueID), data, error))
        return false;
    stored = made;
    return true;
}

bool WrapperAttachmentSupport::encryptSource(const QString& sourcePath, std::vector<std::uint8_t>& data,
                                             Stored& stored, QString* error) const {
    if (!readRegularFile(sourcePath, data, error, kNewAttachmentLimit))
        return false;
    if (pathToAttachment(error).isEmpty())
        return false;
    stored.passKey = passKeyForPlainSize(static_cast<qint64>(data.size()));
    {
        const QByteArray keyBytes = stored.passKey.toUtf8();
        CKVLFileEncrypter encrypter(keyBytes.constData(), static_cast<std::size_t>(stored.passKey.size()));
        encrypter.EncryptData(data);
    }
    stored.name = safeAttachmentName(sourcePath);
    stored.storedSize = static_cast<qint64>(data.size());
    return true;
}

QString WrapperAttachmentSupport::keyCheck(const QString& passKey) {
    std::vector<std::uint8_t> block{'K', 'v', 'a', 'C', 'h', 'e', 'c', 'k'};
    const QByteArray keyBytes = passKey.toUtf8();
    CKVLFileEncrypter encrypter(keyBytes.constData(), static_cast<std::size_t>(passKey.size()));
    encrypter.EncryptData(block);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(block.data()), 8).toHex());
}

QString WrapperAttachmentSupport::stagedPath(quint32 uniqueID, const QString& passKey) const {
    return QDir(dbSyncAttachmentFolderPath())
        .filePath(hexName(uniqueID) + QLatin1Char('.') + keyCheck(passKey) + QLatin1Char('.') +
                  kStagedExtension);
}

bool WrapperAttachmentSupport::stageAttachment(const QString& sourcePath, quint32 uniqueID, Stored& stored,
                                               QString* error) const {
    std::vector<std::uint8_t> data;
    Stored made;
    if (!encryptSource(sourcePath, data, made, error) ||
        !writeAtomically(stagedPath(uniqueID, made.passKey), data, error))
        return false;
    stored = made;
    return true;
}

bool WrapperAttachmentSupport::stageCopy(quint32 sourceID, quint32 destinationID, const QString& passKey,
                                         QString* error) const {
    std::vector<std::uint8_t> data;
    if (!readRegularFile(completePathToAttachment(sourceID), data, error))
        return false;
    if (pathToAttachment(error).isEmpty())
        return false;
    return writeAtomically(stagedPath(destinationID, passKey), data, error);
}

bool WrapperAttachmentSupport::promoteStaged(quint32 uniqueID, const QString& passKey, QString* error) const {
    const QByteArray from = QFile::encodeName(stagedPath(uniqueID, passKey));
    const QByteArray to = QFile::encodeName(completePathToAttachment(uniqueID));
    if (::rename(from.constData(), to.constData()) != 0) {
        setError(error, QStringLiteral("Cannot rename %1").arg(QFile::decodeName(from)));
        return false;
    }
    FsyncDirectory(toPath(dbSyncAttachmentFolderPath()));
    return true;
}

void WrapperAttachmentSupport::discardStaged(quint32 uniqueID, const QString& passKey) const {
    QFile::remove(stagedPath(uniqueID, passKey));
}

QList<WrapperAttachmentSupport::StagedFile> WrapperAttachmentSupport::stagedFiles() const {
    QList<StagedFile> staged;
    const QDir dir(dbSyncAttachmentFolderPath());
    for (const QString& name :
         dir.entryList({QStringLiteral("*.") + kStagedExtension}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QStringList parts = name.split(QLatin1Char('.'));
        bool ok = false;
        const uint id = parts.size() == 3 && parts[0].size() <= 8 ? parts[0].toUInt(&ok, 16) : 0;
        staged.append({ok ? id : 0u, parts.size() == 3 && ok ? parts[1] : QString(), dir.filePath(name)});
    }
    return staged;
}

QList<quint32> WrapperAttachmentSupport::attachmentFileIDs() const {
    QList<quint32> ids;
    const QDir dir(dbSyncAttachmentFolderPath());
    for (const QString& name : dir.entryList({QStringLiteral("*.") + kAttachmentExtersion}, QDir::Files)) {
        const QString hex = name.chopped(kAttachmentExtersion.size() + 1);
        bool ok = false;
        const uint id = hex.size() <= 8 && !hex.isEmpty() ? hex.toUInt(&ok, 16) : 0;
        // Only the exact name the ID gives ("%x", no leading zeros).
        if (ok && hexName(id) == hex)
            ids.append(id);
    }
    return ids;
}

bool WrapperAttachmentSupport::dupAttachment(quint32 sourceID, quint32 destinationID, QString* error) const {
    std::vector<std::uint8_t> data;
    if (!readRegularFile(completePathToAttachment(sourceID), data, error))
        return false;
    if (pathToAttachment(error).isEmpty())
        return false;
    return writeAtomically(completePathToAttachment(destinationID), data, error);
}

bool WrapperAttachmentSupport::removeAttachment(quint32 uniqueID, QString* error) const {
    const QString path = completePathToAttachment(uniqueID);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (QFile file(path); !file.remove()) {
        setError(error, QStringLiteral("Cannot delete %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool WrapperAttachmentSupport::downloadAttachment(quint32 uniqueID, const QString& passKey,
                                                  const QString& destinationPath, QString* error) const {
    std::vector<std::uint8_t> data;
    if (!readRegularFile(completePathToAttachment(uniqueID), data, error))
        return false;
    {
        const QByteArray keyBytes = passKey.toUtf8();
        CKVLFileEncrypter encrypter(keyBytes.constData(), static_cast<std::size_t>(passKey.size()));
        encrypter.DecryptData(data);
    }
    // Drop the cipher's zero padding when the key says how much there is; the bytes
    // must be zeros and the length whole blocks, else the key was not made for it.
    if (const auto padding = paddingOfPassKey(passKey); padding && *padding > 0 && data.size() % 8 == 0 &&
                                                        data.size() >= static_cast<std::size_t>(*padding) &&
                                                        std::all_of(data.end() - *padding, data.end(),
                                                                    [](std::uint8_t b) { return b == 0; }))
        data.resize(data.size() - static_cast<std::size_t>(*padding));
    const bool written = writeAtomically(destinationPath, data, error);
    SecureZero(data.data(), data.size());
    return written;
}

bool WrapperAttachmentSupport::copyAttachmentsForRecords(const std::optional<QList<quint32>>& uniqueIDs,
                                                         const QString& directory, QString* error) const {
    const QString destination = QDir(directory).filePath(kAttachmentFolderName);
    if (!uniqueIDs) {
        const QFileInfo target(destination);
        if (target.exists() || target.isSymLink()) {
            setError(error, QStringLiteral("Already exists: %1").arg(destination));
            return false;
        }
    }
    if (!makePrivateFolder(destination)) {
        setError(error, QStringLiteral("Cannot make %1").arg(destination));
        return false;
    }
    QStringList names;
    if (uniqueIDs) {
        for (quint32 id : *uniqueIDs) {
            if (hasAttachmentFile(id))
                names.append(attachmentFileName(id));
        }
    } else {
        const QDir source(dbSyncAttachmentFolderPath());
        if (source.exists())
            names = source.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    }
    const QDir source(dbSyncAttachmentFolderPath());
    for (const QString& name : names) {
        std::vector<std::uint8_t> data;
        if (!readRegularFile(source.filePath(name), data, error))
            return false;
        if (!writeAtomically(QDir(destination).filePath(name), data, error))
            return false;
    }
    return true;
}

bool WrapperAttachmentSupport::deleteAllAttachments(QString* error) const {
    const QString folder = dbSyncAttachmentFolderPath();
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isSymLink() || !info.isDir()) { // only the link goes, never what it points at
        if (QFile::remove(folder))
            return true;
        setError(error, QStringLiteral("Cannot delete %1").arg(folder));
        return false;
    }
    if (!deleteDirectoryContents(folder) || !QDir().rmdir(folder)) {
        setError(error, QStringLiteral("Cannot delete %1").arg(folder));
        return false;
    }
    return true;
}

bool WrapperAttachmentSupport::deleteDirectoryContents(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists())
        return !QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink(); // a missing folder has nothing to delete
    for (const QFileInfo& entry : dir.entryInfoList(kAllEntries)) {
        if (!removeEntry(entry))
            return false;
    }
    return true;
}

bool WrapperAttachmentSupport::cleanupAttachmentFolder(const QList<quint32>& uniqueIDsWithAttachment) const {
    if (uniqueIDsWithAttachment.isEmpty())
        return true;
    QSet<QString> keep;
    for (quint32 id : uniqueIDsWithAttachment)
        keep.insert(attachmentFileName(id));
    const QDir dir(dbSyncAttachmentFolderPath());
    if (!dir.exists())
        return true;
    bool allRemoved = true;
    for (const QFileInfo& entry : dir.entryInfoList(kAllEntries)) {
        if (!keep.contains(entry.fileName()) && !removeEntry(entry))
            allRemoved = false;
    }
    return allRemoved;
}

} // namespace kv
