#pragma once
// Service-object handling the merge drivers share.
#include <QList>
#include <QString>

#include <memory>

namespace kv {

class KevrolinDataBaseWrapper;

namespace SyncServiceSupport {

// An attachment file's name: the record's unique ID in lower-case hexadecimal and ".kva".
QString attachmentFileName(quint32 id);
// Reads the open file again from disk, keeping its key; what the merge changed
// in memory is dropped unsaved.
void reopenFromDisk(KevrolinDataBaseWrapper& service);
// Drops a second service object without letting it save.
void discard(std::unique_ptr<KevrolinDataBaseWrapper>& service);
// Deletes the listed attachment files that exist; false when one stays.
bool removeAttachments(const QString& folder, const QList<quint32>& ids);
// Copies each listed attachment file the source folder has, replacing the
// destination's; an ID whose file is missing has nothing to copy.
bool copyAttachments(const QString& from, const QString& to, const QList<quint32>& ids, QString* error);

} // namespace SyncServiceSupport
} // namespace kv
