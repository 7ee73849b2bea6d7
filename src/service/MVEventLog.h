#pragma once
// The event log: an ordered list of event records (six texts each), read once
// from its property-list file and written back whole. The service, the main
// window and the sync add events; the log window shows and sorts them.
#include "service/ServiceInterfaces.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace kv {

// The service writes its events through EventLogSink.
class MVEventLog : public EventLogSink {
public:
    static constexpr QLatin1StringView kDate{"Date"};
    static constexpr QLatin1StringView kEvent{"Event"};
    static constexpr QLatin1StringView kDescription{"Description"};
    static constexpr QLatin1StringView kAction{"Action"};
    static constexpr QLatin1StringView kUser{"User"};
    static constexpr QLatin1StringView kComputer{"Computer"};
    // The order of the window's columns.
    static const QStringList& columnKeys();
    // "2012-05-09 03:07:45 PM"
    static constexpr QLatin1StringView kDateFormat{"yyyy-MM-dd hh:mm:ss AP"};
    // Shown in a description in place of a masked field's value.
    static constexpr QLatin1StringView kMaskedText{"******"};

    using Clock = std::function<QDateTime()>;
    using UserName = std::function<QString()>;

    struct SortDescriptor {
        QString key;
        bool ascending = true;
    };

    // The log file: "Kevrolin/KevrolinLogFile.plist" in the documents folder.
    static QString defaultLogFilePath();
    // The one log of the application, on the default file, read at first use.
    static MVEventLog& sharedEventLog();

    explicit MVEventLog(QString filePath, Clock clock = {}, UserName currentUser = {});

    // The current user's name for events logged without one (the service's default user).
    void setCurrentUserName(UserName currentUser) { mCurrentUser = std::move(currentUser); }
    void setComputerName(QString name) { mComputer = std::move(name); }

    // Reads the file. A missing file gives an empty log; a file that is not a list of event
    // records is moved aside (to "<name>.unreadable[-n]") so the next save cannot destroy it,
    // and the log starts empty. False with the reason when the file could not be kept.
    bool load(QString* error = nullptr);
    // Writes the whole list, making the folder when missing and replacing the file in one step
    // (the old file stays whole until the new one is complete).
    bool saveLog(QString* error = nullptr) const;

    // An absent (null) description or action is stored as ""; an absent user as the current user.
    void addLogEvent(const QString& event, const QString& description = {}, const QString& action = {},
                     const QString& userName = {}) override;
    void clearLog() { mLog.clear(); }
    const QVariantList& logArray() const { return mLog; }
    int count() const { return static_cast<int>(mLog.size()); }
    QString value(int row, const QString& key) const;

    // Sorts the list itself (so the order is the one saved); "Date" compares as dates.
    void sort(const QList<SortDescriptor>& descriptors);
    // -1, 0 or 1; a text that does not read as a date sorts after every date.
    static int compareEventByDate(const QString& a, const QString& b);

    // An item's "Field 1" for a description, "******" when that field is masked (by the item's
    // own field settings, else its type's) and not empty.
    static QString descriptionForItem(const QVariantMap& item, const QVariantMap& type);
    // The full name of the account running the application (its login name when unset).
    static QString accountFullName();

private:
    QString mFilePath;
    Clock mClock;
    UserName mCurrentUser;
    QString mComputer;
    QVariantList mLog;
    bool mUnsafeToWrite = false; // an unreadable old log could not be moved aside
};

} // namespace kv
