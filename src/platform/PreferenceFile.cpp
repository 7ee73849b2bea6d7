#include "platform/PreferenceFile.h"

#include "platform/PreferenceKeys.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

QString errnoText(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Holds the advisory lock on the sibling lock file for the life of the object.
class FileLock {
public:
    FileLock(const QString& lockPath, QString* error) {
        const QByteArray native = QFile::encodeName(lockPath);
        mFd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (mFd < 0) {
            setError(error, errnoText(QStringLiteral("Cannot open the lock file"), lockPath));
            return;
        }
        int rc;
        do {
            rc = ::flock(mFd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            setError(error, errnoText(QStringLiteral("Cannot lock"), lockPath));
            ::close(mFd);
            mFd = -1;
        }
    }
    ~FileLock() {
        if (mFd >= 0)
            ::close(mFd); // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return mFd >= 0; }

private:
    int mFd = -1;
};

bool ensureFolder(const QString& folder, QString* error) {
    QFileInfo info(folder);
    if (info.isDir())
        return true;
    if (info.exists()) {
        setError(error, QStringLiteral("Not a folder: %1").arg(folder));
        return false;
    }
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder && !QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
        setError(error, QStringLiteral("Cannot create the folder %1").arg(parent));
        return false;
    }
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, errnoText(QStringLiteral("Cannot create the folder"), folder));
        return false;
    }
    return true;
}

bool samePresenceAndValue(const QVariantMap& a, const QVariantMap& b, const QString& key) {
    const bool inA = a.contains(key);
    const bool inB = b.contains(key);
    if (inA != inB)
        return false;
    return !inA || a.value(key) == b.value(key);
}

// Applies the keys whose value or presence differs between base and mine to target.
void applyChangedKeys(const QVariantMap& base, const QVariantMap& mine, QVariantMap& target,
                      const QStringList& skip = {}) {
    QStringList keys = base.keys();
    for (const QString& k : mine.keys())
        if (!base.contains(k))
            keys.append(k);
    for (const QString& k : keys) {
        if (skip.contains(k) || samePresenceAndValue(base, mine, k))
            continue;
        if (mine.contains(k))
            target.insert(k, mine.value(k));
        else
            target.remove(k);
    }
}

QString userName(const QVariant& user) {
    return user.toMap().value(QLatin1String(prefkey::kUserName)).toString();
}

qsizetype findUser(const QVariantList& users, const QString& name) {
    for (qsizetype i = 0; i < users.size(); ++i)
        if (userName(users[i]) == name)
            return i;
    return -1;
}

QVariantMap mergeUserPreference(const QVariantMap& base, const QVariantMap& mine, const QVariantMap& disk) {
    const QString usersKey = QLatin1String(prefkey::kUsers);
    QVariantMap result = disk;
    applyChangedKeys(base, mine, result, {usersKey});

    const QVariantList baseUsers = base.value(usersKey).toList();
    const QVariantList mineUsers = mine.value(usersKey).toList();
    QVariantList users = disk.value(usersKey).toList();

    // Users this writer removed (or renamed) leave the file too.
    for (const QVariant& b : baseUsers) {
        const QString name = userName(b);
        if (findUser(mineUsers, name) < 0) {
            const qsizetype at = findUser(users, name);
            if (at >= 0)
                users.removeAt(at);
        }
    }
    for (qsizetype position = 0; position < mineUsers.size(); ++position) {
        const QVariant& m = mineUsers[position];
        const QString name = userName(m);
        const qsizetype inBase = findUser(baseUsers, name);
        const qsizetype at = findUser(users, name);
        if (inBase < 0) {
            // Added by this writer. One that takes the place of a user this
            // writer removed (a rename) keeps that place; others go last.
            const bool renamed =
                position < baseUsers.size() && findUser(mineUsers, userName(baseUsers[position])) < 0;
            if (at < 0) {
                users.insert(renamed ? std::min(position, users.size()) : users.size(), m);
            } else {
                QVariantMap merged = users[at].toMap();
                applyChangedKeys({}, m.toMap(), merged);
                users[at] = merged;
            }
            continue;
        }
        if (at < 0)
            continue; // another writer removed this user; the removal stands
        const QVariantMap b = baseUsers[inBase].toMap();
        const QVariantMap mm = m.toMap();
        if (b == mm)
            continue;
        QVariantMap merged = users[at].toMap();
        applyChangedKeys(b, mm, merged);
        users[at] = merged;
    }
    if (!users.isEmpty() || disk.contains(usersKey) || mine.contains(usersKey))
        result.insert(usersKey, users);
    return result;
}

} // namespace

PreferenceFile::PreferenceFile(QString absolutePath) : mPath(std::move(absolutePath)) {}

QString PreferenceFile::lockPath() const {
    const QFileInfo info(mPath);
    return info.absolutePath() + QLatin1String("/.") + info.fileName() + QLatin1String(".lock");
}

PreferenceFile::ReadStatus PreferenceFile::read(QVariantMap* root, QString* error) const {
    if (root)
        root->clear();
    // Opened straight away rather than asked about first: a stat that races
    // with another writer's rename can meet the replaced file with no links
    // left, which Qt's exists() reports as missing although the path never is.
    const QByteArray native = QFile::encodeName(mPath);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadStatus::Missing;
        setError(error, errnoText(QStringLiteral("Cannot open"), mPath));
        return ReadStatus::Unreadable;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setError(error, QStringLiteral("Cannot open %1: %2").arg(mPath, file.errorString()));
        return ReadStatus::Unreadable;
    }
    if (file.size() > kMaxFileSize) {
        setError(error, QStringLiteral("%1 is too large to be a preference file").arg(mPath));
        return ReadStatus::Damaged;
    }
    // Read by the file's size: asking for the limit would reserve that much on every read.
    QByteArray bytes = file.read(std::min<qint64>(file.size(), kMaxFileSize) + 1);
    while (bytes.size() <= kMaxFileSize && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(64 * 1024); // the file grew since it was measured
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("Cannot read %1: %2").arg(mPath, file.errorString()));
        return ReadStatus::Unreadable;
    }
    if (bytes.size() > kMaxFileSize) {
        setError(error, QStringLiteral("%1 is too large to be a preference file").arg(mPath));
        return ReadStatus::Damaged;
    }
    QString parseError;
    const QVariant value = PropertyList::parse(bytes, &parseError);
    if (!value.isValid() || value.typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("%1 is not a readable preference file: %2")
                            .arg(mPath, parseError.isEmpty() ? QStringLiteral("the root is not a dictionary")
                                                             : parseError));
        return ReadStatus::Damaged;
    }
    if (root)
        *root = value.toMap();
    return ReadStatus::Ok;
}

QString PreferenceFile::setAside(QString* error) const {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int i = 0; i < 1000; ++i) {
        QString aside = mPath + QLatin1String(".unreadable-") + stamp;
        if (i > 0)
            aside += QLatin1Char('-') + QString::number(i);
        if (QFileInfo::exists(aside))
            continue;
        // link + unlink instead of rename, so an existing side file is never replaced.
        const QByteArray from = QFile::encodeName(mPath);
        const QByteArray to = QFile::encodeName(aside);
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return aside;
        }
        if (errno == EEXIST)
            continue;
        if (::rename(from.constData(), to.constData()) == 0)
            return aside;
        setError(error, errnoText(QStringLiteral("Cannot set aside"), mPath));
        return {};
    }
    setError(error, QStringLiteral("Cannot find a free name to set %1 aside").arg(mPath));
    return {};
}

bool PreferenceFile::update(const Apply& apply, QVariantMap* written, QString* error,
                            QString* setAsidePath) const {
    if (!QDir::isAbsolutePath(mPath)) {
        setError(error, QStringLiteral("The preference path must be absolute: %1").arg(mPath));
        return false;
    }
    if (!ensureFolder(QFileInfo(mPath).absolutePath(), error))
        return false;
    FileLock lock(lockPath(), error);
    if (!lock.locked())
        return false;

    QVariantMap root;
    QString readError;
    const ReadStatus status = read(&root, &readError);
    const bool readable = status == ReadStatus::Ok;
    if (status == ReadStatus::Unreadable) {
        // It may be whole: never written over.
        setError(error, readError);
        return false;
    }
    if (status == ReadStatus::Damaged) {
        QString asideError;
        const QString aside = setAside(&asideError);
        if (aside.isEmpty()) {
            setError(error, readError + QLatin1String("; ") + asideError);
            return false;
        }
        if (setAsidePath)
            *setAsidePath = aside;
        root.clear();
    }
    apply(root, readable);
    QString writeError;
    if (!PropertyList::writeFile(mPath, root, &writeError)) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(mPath, writeError));
        return false;
    }
    if (written)
        *written = root;
    return true;
}

bool PreferenceFile::remove(QString* error) const {
    // Not QFileInfo::exists: it can miss a file that a writer is replacing.
    struct stat st {};
    if (::stat(QFile::encodeName(mPath).constData(), &st) != 0)
        return false;
    FileLock lock(lockPath(), error);
    if (!lock.locked())
        return false;
    if (::unlink(QFile::encodeName(mPath).constData()) != 0) {
        setError(error, errnoText(QStringLiteral("Cannot remove"), mPath));
        return false;
    }
    return true;
}

QVariantMap PreferenceFile::mergeChanges(const QVariantMap& base, const QVariantMap& mine,
                                         const QVariantMap& disk) {
    const QString up = QLatin1String(prefkey::kUserPreference);
    QVariantMap result = disk;
    applyChangedKeys(base, mine, result, {up});

    if (samePresenceAndValue(base, mine, up))
        return result;
    if (!mine.contains(up)) {
        result.remove(up);
        return result;
    }
    result.insert(
        up, mergeUserPreference(base.value(up).toMap(), mine.value(up).toMap(), disk.value(up).toMap()));
    return result;
}

} // namespace kv
