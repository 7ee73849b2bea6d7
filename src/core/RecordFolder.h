#pragma once
// What keeps one user's data folder whole across crashes and other processes:
// the writer's lock beside the record file, removal of what interrupted saves,
// backups and restores left behind, and the journalled exchange of the record
// file together with its "Files" folder.
#include <functional>
#include <string>
#include <vector>

namespace kv {

// An exclusive lock (an open-file-description lock on "<folder>/.<name>.lock")
// held for as long as a process may write the record file. A second writer,
// in this or another process, is refused.
class RecordFileLock {
public:
    RecordFileLock() = default;
    ~RecordFileLock() { Release(); }
    RecordFileLock(const RecordFileLock&) = delete;
    RecordFileLock& operator=(const RecordFileLock&) = delete;

    // 0; kDBErrLocked when another writer holds it; or another record-file code.
    int Acquire(const std::string& recordFilePath);
    void Release();
    bool Held() const { return mFd >= 0; }

    static std::string LockFilePath(const std::string& recordFilePath);

private:
    int mFd = -1;
};

// The file a path names after following symbolic links; the path itself when
// it cannot be resolved (a missing file).
std::string ResolvedRecordFilePath(const std::string& path);

// Overwrites a regular file's bytes with zeros, syncs and removes it. True when it is gone.
bool EraseFile(const std::string& path);
// Removes a folder and everything in it, overwriting its regular files first.
bool EraseFolder(const std::string& path);

// Removes, overwriting first, what interrupted work left in the folder:
// "temp.<n>" files of record-file saves and journals cut short before they
// took their names (only with `tempFiles`), and
// ".kevrolin-build-*" folders of backups, restores and exports. Call only
// while holding the record file's lock (or, for a folder without a record
// file, while nothing else builds there). The number of entries removed.
int RemoveLeftovers(const std::string& folder, bool tempFiles);

// Exchanges the record file and its "Files" folder with the ones built in
// `buildFolder` (a folder inside the data folder holding "<record name>" and
// "Files"), under a journal: a crash at any step leaves the old set or, once
// RecoverRecordSet has run on the next open, the whole new set. The previous
// set ends in the build folder. 0 or a record-file code; on failure the old
// set is in place.
// `stepDone` (tests) is told 1 after the journal, 2 after the record file and
// 3 after "Files" was exchanged.
int ExchangeRecordSet(const std::string& recordFilePath, const std::string& buildFolder,
                      const std::function<void(int step)>& stepDone = {});
// Completes an exchange a crash interrupted; nothing when none was. 0 or an error code.
int RecoverRecordSet(const std::string& recordFilePath);

// Name of the journal file in the data folder.
inline constexpr char kRecordSetJournalName[] = ".kevrolin-restore";

// Several built entries (files or folders, in one or more data folders) put
// in place together under a journal written into every folder in
// `journalFolders`: once the journal is written the exchange is complete
// whatever happens (a crash is completed by RecoverJournalledExchange on the
// next open of any of those folders); before it, nothing changed. Each
// built entry must be complete and lie on the file system of its target.
// After the exchange the previous entries lie at the built names. 0, or the
// errno of the step that failed (everything as before then).
// `stepDone` (tests) is told 0 after the first of several journals, 1 after
// the journals, then 2, 3, ... after each entry was put in place.
struct JournalledEntry {
    std::string built;
    std::string target;
};
int ExchangeJournalled(const std::vector<JournalledEntry>& entries, const std::vector<std::string>& journalFolders,
                       const std::function<void(int step)>& stepDone = {});
// Completes an exchange whose journal lies in `folder`; nothing when none
// does. 0, or an errno when an entry could not be completed (its journals
// then stay for the next try).
int RecoverJournalledExchange(const std::string& folder);

// Name of that journal file in each folder.
inline constexpr char kExchangeJournalName[] = ".kevrolin-exchange";

} // namespace kv
