#pragma once
// Backup, restore and reset: the rotating backups of the current user, the
// restore from a backup, and the reset of one user's or all users' data.
#include "service/KVExchangeSupport.h"
#include "service/wrapper/WrapperExchange.h"

namespace kv {

class WrapperBackup : public WrapperExchange {
public:
    // ---- Backup, restore and reset (KevrolinDataBaseWrapper_Backup.cpp) ----
    static constexpr int kResetErase = 1;
    static constexpr int kResetArchive = 2;
    // An erase that forgot the user (or all users) but could not remove all of the data.
    static constexpr int kPartlyErased = 8;
    // The next rotating backup of the current user ("Backup <n>.kvx", n = 0..4):
    // a folder with the kVX 4 file of all records under the record file's own
    // key and "Files". Built beside it first: a failure leaves the entry that
    // was there. 0, or the failing step's code; kRecordFileReadOnly in a
    // read-only session, whose file the writer's session backs up.
    int doBackup();
    // The same content in a private temporary folder, for sending by e-mail.
    TemporaryBackup doBackupTotmpDir();
    // Replaces the current user's records and attachments by a backup's,
    // keeping the record file's password; a record file without one takes the
    // backup's password, so a protected backup is never stored unprotected.
    // The new file is built first: with a wrong password or a damaged backup
    // the record file and "Files" stay as they were and the import's code is answered.
    // With a record file that could not be read (unreadableRecordFile()) or is
    // missing (missingRecordFile()) the restored file takes the backup's own
    // password, or `newPassword` for a backup without one (the file is written
    // under it from the start); the unreadable file (and its "Files") is kept
    // beside it under the next free "<name> (damaged)" (damagedRecordFileKeptAs()),
    // the attachments of a missing one as "Files (before restore)".
    int restoreKVXFile(const QString& path, const QString& password, const QString& newPassword = QString());
    // The current user's record file when it is there but could not be read; empty otherwise.
    const QString& unreadableRecordFile() const { return mUnreadableRecordFile; }
    const QString& damagedRecordFileKeptAs() const { return mDamagedRecordFileKeptAs; }
    // kResetErase deletes, kResetArchive moves aside into "<data folder>.(old)"
    // (or the next free "<data folder>.(old) 2", ...); any other mode does
    // nothing (answers kBadArgument). Both first move the backups and the data
    // folder into one folder, both or neither; when that fails the user stays
    // listed with all of his data (kNotCreated). An erase then forgets the user
    // and removes that folder: what cannot be removed is said in *left and
    // answered kPartlyErased, the user no longer listed.
    int resetUserData(int mode, QStringList* left = nullptr);
    // The same for all users. An archive is all or nothing; an erase forgets
    // every user first (removes the preference file: when that fails nothing
    // is erased) and answers kPartlyErased when some data stayed.
    int resetAllUserData(int mode, QStringList* left = nullptr);

protected:
    using WrapperExchange::WrapperExchange;

    int restoreOntoUnreadableFile(const QString& path, const QString& password, const QString& newPassword);
    int writeBackup(const QString& kvxPath, const QString& filesParent);
};

} // namespace kv
