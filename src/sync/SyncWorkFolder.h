#pragma once
// The private folders of one device sync, below the configured root (made
// 0700 and checked to be ours): one for what the device sends (its database
// files, and "Files" for attachments), and a separate one for the backup of
// the record file, so nothing a device sends can take the backup's place.
// Both are removed when the object goes, and held locked until then: what a
// sync that was killed left behind is removed at the next launch
// (removeLeftovers), never the folders of one that runs.
#include <QString>

#include <memory>

namespace kv {

class SyncWorkFolder {
public:
    // Nothing (and `error` set) when the root is not a private folder of
    // this user or the folders cannot be made.
    static std::unique_ptr<SyncWorkFolder> create(const QString& root, QString* error = nullptr);
    ~SyncWorkFolder();
    SyncWorkFolder(const SyncWorkFolder&) = delete;
    SyncWorkFolder& operator=(const SyncWorkFolder&) = delete;

    // Received database files (the working copy of the device's database).
    const QString& receivedFolder() const { return mReceived; }
    // "Files" inside it: attachment files going both ways.
    QString attachmentFolder() const;
    // The backup of the record file and its attachments.
    const QString& backupFolder() const { return mBackup; }

    // Empties the received folder and makes "Files" again; false when
    // something could not be removed.
    bool clean();

    // Removes (overwriting first) the folders of syncs that no longer run
    // below the root: what a sync killed half-way left, its backup copy of a
    // record file and attachments included. The record files themselves need
    // none of it: a commit a kill interrupted is completed or undone by their
    // next open. The number of folders removed.
    static int removeLeftovers(const QString& root);

private:
    SyncWorkFolder(QString received, QString backup);
    QString mReceived;
    QString mBackup;
    int mLocks[2] = {-1, -1};
};

// Makes `path` (0700) when missing; true when it is then a real folder of
// this user that no one else can enter.
bool ensurePrivateFolder(const QString& path, QString* error = nullptr);

// A device-chosen user name that may become a folder name: not empty, at most
// 255 bytes of UTF-8, no "/", NUL or control character, not "." or "..".
bool isSafeDeviceUserName(const QString& name);

} // namespace kv
