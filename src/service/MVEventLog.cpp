#include "service/MVEventLog.h"

#include "service/KVExchangeSupport.h"

#include "platform/DictionaryKeys.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace kv {

namespace {

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

QDateTime parseEventDate(const QString& text) {
    return QLocale::c().toDateTime(text, QString(MVEventLog::kDateFormat));
}

} // namespace

const QStringList& MVEventLog::columnKeys() {
    static const QStringList keys{kDate, kEvent, kDescription, kAction, kUser, kComputer};
    return keys;
}

QString MVEventLog::defaultLogFilePath() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::home().filePath(QStringLiteral("Documents"));
    return QDir(documents).filePath(QStringLiteral("Kevrolin/KevrolinLogFile.plist"));
}

MVEventLog& MVEventLog::sharedEventLog() {
    static MVEventLog* shared = [] {
        auto* log = new MVEventLog(defaultLogFilePath());
        log->load();
        return log;
    }();
    return *shared;
}

MVEventLog::MVEventLog(QString filePath, Clock clock, UserName currentUser)
    : mFilePath(std::move(filePath)), mClock(std::move(clock)), mCurrentUser(std::move(currentUser)),
      mComputer(accountFullName()) {
    if (!mClock)
        mClock = [] { return QDateTime::currentDateTime(); };
}

bool MVEventLog::load(QString* error) {
    mLog.clear();
    mUnsafeToWrite = false;
    if (!QFileInfo::exists(mFilePath))
        return true;
    QString reason;
    const QVariant root = PropertyList::readFile(mFilePath, &reason);
    bool readable = root.typeId() == QMetaType::QVariantList;
    QVariantList records;
    if (readable) {
        for (const QVariant& entry : root.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap) {
                readable = false;
                reason = QStringLiteral("an entry is not an event record");
                break;
            }
            const QVariantMap stored = entry.toMap();
            QVariantMap record;
            for (const QString& key : columnKeys())
                record.insert(key, stored.value(key).toString());
            records.append(record);
        }
    }
    if (readable) {
        mLog = std::move(records);
        return true;
    }
    // Keep the unreadable log for the user instead of overwriting it at the next save.
    QString aside = mFilePath + QStringLiteral(".unreadable");
    for (int n = 1; QFileInfo::exists(aside) && n < 1000; ++n)
        aside = mFilePath + QStringLiteral(".unreadable-%1").arg(n);
    if (!QFile::rename(mFilePath, aside)) {
        mUnsafeToWrite = true;
        setError(error, QStringLiteral("The event log %1 cannot be read (%2) and cannot be moved aside")
                            .arg(mFilePath, reason));
        return false;
    }
    setError(error,
             QStringLiteral("The event log could not be read (%1); it was kept as %2").arg(reason, aside));
    return true;
}

bool MVEventLog::saveLog(QString* error) const {
    if (mUnsafeToWrite && QFileInfo::exists(mFilePath)) {
        setError(error, QStringLiteral("Not replacing the unreadable event log %1").arg(mFilePath));
        return false;
    }
    const QString folder = QFileInfo(mFilePath).absolutePath();
    if (!makePrivateFolder(folder)) {
        setError(error, QStringLiteral("Cannot make %1").arg(folder));
        return false;
    }
    return PropertyList::writeFile(mFilePath, mLog, error);
}

void MVEventLog::addLogEvent(const QString& event, const QString& description, const QString& action,
                             const QString& userName) {
    QString user = userName;
    if (user.isNull() && mCurrentUser)
        user = mCurrentUser();
    QVariantMap record;
    record.insert(QString(kDate), QLocale::c().toString(mClock(), QString(kDateFormat)));
    record.insert(QString(kEvent), event.isNull() ? QString(QLatin1String("")) : event);
    record.insert(QString(kDescription), description.isNull() ? QString(QLatin1String("")) : description);
    record.insert(QString(kAction), action.isNull() ? QString(QLatin1String("")) : action);
    record.insert(QString(kUser), user.isNull() ? QString(QLatin1String("")) : user);
    record.insert(QString(kComputer), mComputer);
    mLog.append(record);
}

QString MVEventLog::value(int row, const QString& key) const {
    if (row < 0 || row >= mLog.size())
        return {};
    return mLog.at(row).toMap().value(key).toString();
}

int MVEventLog::compareEventByDate(const QString& a, const QString& b) {
    const QDateTime da = parseEventDate(a);
    const QDateTime db = parseEventDate(b);
    if (da.isValid() && db.isValid())
        return da < db ? -1 : (db < da ? 1 : 0);
    if (da.isValid() != db.isValid())
        return da.isValid() ? -1 : 1;
    const int order = QString::compare(a, b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void MVEventLog::sort(const QList<SortDescriptor>& descriptors) {
    if (descriptors.isEmpty())
        return;
    const QString dateKey = kDate;
    std::stable_sort(mLog.begin(), mLog.end(), [&](const QVariant& left, const QVariant& right) {
        const QVariantMap a = left.toMap();
        const QVariantMap b = right.toMap();
        for (const SortDescriptor& d : descriptors) {
            const QString va = a.value(d.key).toString();
            const QString vb = b.value(d.key).toString();
            int order =
                d.key == dateKey ? compareEventByDate(va, vb) : QString::compare(va, vb, Qt::CaseInsensitive);
            if (order == 0 && d.key != dateKey)
                order = QString::compare(va, vb);
            if (order != 0)
                return d.ascending ? order < 0 : order > 0;
        }
        return false;
    });
}

QString MVEventLog::descriptionForItem(const QVariantMap& item, const QVariantMap& type) {
    const QString value = item.value(keys::kField1).toString();
    const auto custom = item.constFind(keys::kCustomFields);
    const QVariantMap fields = custom != item.cend() ? custom->toMap() : type;
    const bool masked = fields.value(keys::kField1).toMap().value(keys::kMask).toBool();
    return masked && !value.isEmpty() ? QString(kMaskedText) : value;
}

QString MVEventLog::accountFullName() {
    const uid_t uid = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? static_cast<qsizetype>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), static_cast<size_t>(buffer.size()), &found) != 0 || !found)
        return qEnvironmentVariable("USER");
    // The first part of the comment field is the full name.
    const QString gecos =
        QString::fromLocal8Bit(found->pw_gecos ? found->pw_gecos : "").section(QLatin1Char(','), 0, 0);
    return gecos.trimmed().isEmpty() ? QString::fromLocal8Bit(found->pw_name) : gecos.trimmed();
}

} // namespace kv
