// Service-object handling the merge drivers share.
#include "sync/SyncServiceSupport.h"

#include "core/CKevrolinDatabase.h"
#include "platform/FolderTransfer.h"
#include "service/KVExchangeSupport.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace kv::SyncServiceSupport {

namespace {

// Saves that must not reach the disk: the in-memory state of a merge that failed.
class RefusingRecordFileIO : public RecordFileIO {
public:
    int CreateExclusive(int, const char*, int*) override { return EROFS; }
};

RefusingRecordFileIO& refusingIO() {
    static RefusingRecordFileIO io;
    return io;
}

} // namespace

QString attachmentFileName(quint32 id) {
    return QString::number(id, 16) + QLatin1String(".kva");
}

// Reads the open file again from disk, keeping its key; what the merge changed
// in memory is dropped unsaved.
void reopenFromDisk(KevrolinDataBaseWrapper& service) {
    CKevrolinDatabase* database = service.database();
    if (!database)
        return;
    BLOWFISH_CTX key{};
    const bool hadKey = database->CopyContext(&key);
    const QString path = service.databasePath();
    database->SetFileIO(&refusingIO());
    service.reloadDataFromDB(path);
    if (hadKey && service.database() && service.database()->IsDBEncrypted()) {
        service.database()->SetAnotherContext(key);
        service.reloadData();
    }
    Blowfish_Wipe(&key);
}

void discard(std::unique_ptr<KevrolinDataBaseWrapper>& service) {
    if (service && service->database())
        service->database()->SetFileIO(&refusingIO());
    service.reset();
}

bool removeAttachments(const QString& folder, const QList<quint32>& ids) {
    const QDir dir(folder);
    for (const quint32 id : ids) {
        const QString path = dir.filePath(attachmentFileName(id));
        if (QFileInfo::exists(path) && !QFile::remove(path))
            return false;
    }
    return true;
}

// Copies each listed attachment file that the source folder has, replacing the
// destination's; an ID whose file is missing has nothing to copy.
bool copyAttachments(const QString& from, const QString& to, const QList<quint32>& ids, QString* error) {
    const QDir source(from);
    const QDir destination(to);
    for (const quint32 id : ids) {
        const QString name = attachmentFileName(id);
        const QString sourcePath = source.filePath(name);
        if (!QFileInfo(sourcePath).isFile())
            continue;
        const QString target = destination.filePath(name);
        if (QFileInfo::exists(target) && !QFile::remove(target)) {
            *error = QStringLiteral("Cannot replace the attachment %1").arg(QDir::toNativeSeparators(target));
            return false;
        }
        if (!QFile::copy(sourcePath, target)) {
            *error = QStringLiteral("Cannot copy the attachment %1").arg(QDir::toNativeSeparators(sourcePath));
            return false;
        }
    }
    return true;
}

} // namespace kv::SyncServiceSupport
