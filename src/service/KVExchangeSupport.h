#pragma once
// File work shared by the service's exports, backups and restores: results are
// built under a private temporary folder beside their destination and only
// then swapped into place, so a failure never replaces what was there.
#include <QString>

#include <memory>

class QTemporaryDir;

namespace kv {

// A private (0700) folder ".kevrolin-build-*" beside a destination, on the
// same file system, for building what will replace it. It holds a lock for
// its life, so the removal of leftovers of interrupted builds (core's
// RemoveLeftovers) never takes one in use; removed, overwritten first, with
// everything left in it when the object goes.
class BuildFolder {
public:
    explicit BuildFolder(const QString& destination);
    ~BuildFolder();
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;
    bool isValid() const;
    // Why it could not be made, as a negative errno (-ENOSPC for a full disk); 0 when it was.
    int error() const { return mError; }
    QString path() const;
    QString filePath(const QString& name) const;

private:
    std::unique_ptr<QTemporaryDir> mFolder;
    int mLockFd = -1;
    int mError = 0;
};

// Invalid when it could not be made. Leftovers of earlier interrupted builds
// beside the destination are removed first.
std::unique_ptr<BuildFolder> makeBuildFolderBeside(const QString& destination);

// Puts `built` (a file or folder) at `target`: a plain rename when nothing is
// there, else an exchange of the two names, after which the previous entry
// lies at `built` (inside the build folder, which removes it). On failure
// both stay as they were.
bool swapIntoPlace(const QString& built, const QString& target, QString* error = nullptr);

// Makes the folder and any missing parents, each new one 0700 (folders that
// exist keep their mode): data, backup, export and log folders hold secrets.
// True when the folder exists afterwards.
bool makePrivateFolder(const QString& path);

// The backup handed to the mail sender: "backup.kvx" and "Files" in a private
// 0700 folder that is removed when the object goes.
struct TemporaryBackup {
    std::shared_ptr<QTemporaryDir> folder;
    QString kvxPath;
    QString filesPath;
    int result = -1; // 0 when the kVX file and the attachment copy were written
};

} // namespace kv
