#pragma once
// File work shared by the service's exports, backups and restores: results are
// built under a private temporary folder beside their destination and only
// then swapped into place, so a failure never replaces what was there.
#include <QString>

#include <memory>

class QTemporaryDir;

namespace kv {

// A private (0700) folder beside `destination`, on the same file system, for
// building what will replace it; removed with everything left in it when the
// object goes. Invalid when it could not be made.
std::unique_ptr<QTemporaryDir> makeBuildFolderBeside(const QString& destination);

// Puts `built` (a file or folder) at `target`: a plain rename when nothing is
// there, else an exchange of the two names, after which the previous entry
// lies at `built` (inside the build folder, which removes it). On failure
// both stay as they were.
bool swapIntoPlace(const QString& built, const QString& target, QString* error = nullptr);

// The backup handed to the mail sender: "backup.kvx" and "Files" in a private
// 0700 folder that is removed when the object goes.
struct TemporaryBackup {
    std::shared_ptr<QTemporaryDir> folder;
    QString kvxPath;
    QString filesPath;
    int result = -1; // 0 when the kVX file and the attachment copy were written
};

} // namespace kv
