#pragma once
// Putting several new files and folders in place together: each is built
// beside what it replaces, and only when all are built are they exchanged
// with their targets under a journal in every target folder, so that a crash
// in between is completed on the next open of either record file; a failed
// exchange puts the earlier ones back. A record file's save is staged through StagedRecordFileIO, which
// leaves the saved file under its temporary name instead of exchanging it.
#include "core/CKevrolinDatabase.h"

#include <QString>

#include <functional>
#include <sys/types.h>
#include <vector>

namespace kv {

class SyncReplacement {
public:
    // `built` is to replace `target` (which may be missing).
    void add(const QString& built, const QString& target);
    // 0, or the errno of the exchange that failed (everything is as before then).
    int commit(QString* error = nullptr);
    bool empty() const { return mEntries.empty(); }
    // Tests: told each step of the commit (0: the first journal, 1: all, 2...: entries in place).
    void setStepHook(std::function<void(int step)> hook) { mStepHook = std::move(hook); }

private:
    struct Entry {
        QString built;
        QString target;
    };
    std::vector<Entry> mEntries;
    std::function<void(int)> mStepHook;
};

// Record-file operations that write a save's temporary file but leave the
// exchange to a SyncReplacement. The record file object keeps working on the
// new content (it opens the temporary file as its own).
class StagedRecordFileIO : public RecordFileIO {
public:
    explicit StagedRecordFileIO(RecordFileIO& inner) : mInner(inner) {}
    ~StagedRecordFileIO() override;
    StagedRecordFileIO(const StagedRecordFileIO&) = delete;
    StagedRecordFileIO& operator=(const StagedRecordFileIO&) = delete;

    int CreateExclusive(int dirFd, const char* name, int* fd) override;
    int WriteAll(int fd, const std::uint8_t* data, std::size_t size) override;
    int Fsync(int fd) override;
    int Exchange(int dirFd, const char* from, const char* to, bool* usedRename) override;
    int OpenExisting(int dirFd, const char* name, int flags, int* fd) override;
    int Unlink(int dirFd, const char* name) override;

    // Hands the staged saves to the replacement (the newest per file).
    void stageInto(SyncReplacement& replacement) const;
    // After a commit the temporary names hold the previous files; after a
    // failure they hold the unused new ones: either way they go.
    void removeStagedFiles();

private:
    struct Staged {
        dev_t device = 0;
        ino_t folder = 0;
        QString folderPath;
        std::string temp;
        std::string name;
    };
    const Staged* find(int dirFd, const char* name, bool byTemp) const;
    RecordFileIO& mInner;
    std::vector<Staged> mStaged;
};

} // namespace kv
