#include "service/WrapperAttachmentSupport.h"

#include "core/AtomicFile.h"
#include "core/CKVLFileEncrypter.h"
#include "core/SecureRandom.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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

QString WrapperAttachmentSupport::getRandomPassKey() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString key;
    key.reserve(20);
    for (int i = 0; i < 20; ++i)
        key.append(QLatin1Char(kAlphabet[SecureRandomBelow(sizeof(kAlphabet) - 1)]));
    return key;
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
    if (!QDir().mkpath(folder)) {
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
    if (!readRegularFile(sourcePath, data, error, kNewAttachmentLimit))
        return false;
    if (pathToAttachment(error).isEmpty())
        return false;
    const QString passKey = getRandomPassKey();
    {
        const QByteArray keyBytes = passKey.toUtf8();
        CKVLFileEncrypter encrypter(keyBytes.constData(), static_cast<std::size_t>(passKey.size()));
        encrypter.EncryptData(data);
    }
    if (!writeAtomically(completePathToAttachment(uniqueID), data, error))
        return false;
    stored.name = safeAttachmentName(sourcePath);
    stored.passKey = passKey;
    stored.storedSize = static_cast<qint64>(data.size());
    return true;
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
    if (!QFile::remove(path)) {
        setError(error, QStringLiteral("Cannot delete %1").arg(path));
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
    if (!QDir().mkpath(destination)) {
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
