#pragma once
#include <QString>
#include <QVariantMap>

#include <functional>

namespace kv {

// The preference file (an XML property list whose root is a dictionary), shared
// by the application and the browser integration's process. Every writer holds
// an advisory lock on a sibling lock file, re-reads the file, applies its own
// changes to what it found and replaces the file atomically, so readers never
// see a partial file and no writer loses another's settings.
class PreferenceFile {
public:
    // Unreadable: it could not be opened or read (EACCES, EMFILE, EIO): the
    // file may be fine and is never set aside or written over. Damaged: it was
    // read but is not a preference file.
    enum class ReadStatus { Ok, Missing, Unreadable, Damaged };

    // Larger files are refused as damaged; real preference files are a few KiB.
    static constexpr qint64 kMaxFileSize = 32 * 1024 * 1024;

    explicit PreferenceFile(QString absolutePath);

    const QString& path() const { return mPath; }
    QString lockPath() const;

    // Reads the file without the lock: it is only ever replaced whole.
    ReadStatus read(QVariantMap* root, QString* error = nullptr) const;

    // Moves a file that cannot be read to a side name beside it so that nothing
    // overwrites it; returns the side name, or an empty string on failure.
    QString setAside(QString* error = nullptr) const;

    // Locks, re-reads (a damaged file is set aside and reported through
    // setAsidePath; one that cannot be read fails the update, nothing written), lets `apply` change the current contents and writes the
    // result atomically. `apply` learns whether the contents came from a
    // readable file (false when there was none, or a damaged one was set aside). `written`
    // receives what is now on disk. The folder is created (mode 0700) when missing.
    using Apply = std::function<void(QVariantMap& contents, bool fromReadableFile)>;
    bool update(const Apply& apply, QVariantMap* written = nullptr, QString* error = nullptr,
                QString* setAsidePath = nullptr) const;

    // Removes the file under the lock; true when a file was removed.
    bool remove(QString* error = nullptr) const;

    // Three-way merge: applies the difference between `base` (what this writer
    // last read) and `mine` (its current view) to `disk` (what the file holds
    // now). Top-level keys merge as whole values, except "User_Preference",
    // whose "DefaultUser" merges on its own and whose users merge per user
    // (by "UserName") and per setting.
    static QVariantMap mergeChanges(const QVariantMap& base, const QVariantMap& mine,
                                    const QVariantMap& disk);

private:
    QString mPath;
};

} // namespace kv
