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
#include <memory>
#include <sys/types.h>
#include <vector>

namespace kv {

class BuildFolder;
class KevrolinDataBaseWrapper;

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

// A "Files" folder being rebuilt: a copy beside it (in a build folder on its
// file system), changed there, put in place by a SyncReplacement.
struct StagedFolder {
    QString original;
    QString staged;
    std::unique_ptr<BuildFolder> build;

    StagedFolder();
    ~StagedFolder();
    StagedFolder(StagedFolder&&) noexcept;
    StagedFolder& operator=(StagedFolder&&) noexcept;
    // The copy starts as a copy of `source` (the folder itself when empty);
    // an empty folder when that is missing.
    bool stage(const QString& folder, QString* error, const QString& source = QString());
    bool active() const { return !staged.isEmpty(); }
    QString current() const { return active() ? staged : original; }
};

// A service's record file and the "Files" folder beside it, rebuilt and put
// in place together as one step under the journal of a SyncReplacement: a
// kill at any step leaves the old pair or, once the record file's next open
// completed the journal, the new pair. Until the commit the service works on
// the new content while both stay as they were on disk; a set that goes
// uncommitted is discarded.
class StagedRecordSet {
public:
    // `io`: the file operations the saves go through in the end.
    StagedRecordSet(KevrolinDataBaseWrapper& service, RecordFileIO& io);
    ~StagedRecordSet();
    StagedRecordSet(const StagedRecordSet&) = delete;
    StagedRecordSet& operator=(const StagedRecordSet&) = delete;

    // From now on the service's saves are staged, and "Files" is rebuilt
    // from a copy of `filesSource` (the service's own "Files" when empty).
    bool begin(const QString& filesSource, QString* error);
    // The "Files" folder being rebuilt.
    QString filesFolder() const { return mFiles.staged; }
    // Tests: told the commit's steps (those of SyncReplacement).
    void setStepHook(std::function<void(int step)> hook) { mStepHook = std::move(hook); }
    // Puts both in place: 0, or the errno of the step that failed (then
    // nothing changed and the set is discarded).
    int commit(QString* error);
    // Drops what was built; the service reads its file again from disk.
    void discard();

private:
    void release();
    KevrolinDataBaseWrapper& mService;
    StagedRecordFileIO mIO;
    StagedFolder mFiles;
    std::function<void(int)> mStepHook;
    bool mActive = false;
};

} // namespace kv
