#pragma once
// The three smart lists of the database service: items viewed recently and
// modified recently (per-user settings that survive restarts, each at most 10
// entries kept for 7 days), and the 10 items viewed most often (rebuilt from
// the records' view counters at each load). The service object owns one and
// forwards its smart-list operations here.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace kv {

class ItemStore;

// Where the recent lists are kept: the current user's per-user settings.
// Each answers 0, or 2 when there is no such (current) user.
class SmartListStore {
public:
    virtual ~SmartListStore() = default;
    virtual int recentlyViewedRecordes(QVariantMap& stored) = 0;
    virtual int recentlyModifiedRecordes(QVariantMap& stored) = 0;
    virtual int setrecentlyViewedRecordes(const QVariantMap& records) = 0;
    virtual int setrecentlyModifiedRecordes(const QVariantMap& records) = 0;
};

class SmartLists {
public:
    // The per-user setting keys.
    static constexpr QLatin1StringView kRecentViewedTypeInformation{"RecentlyViewedRecords"};
    static constexpr QLatin1StringView kRecentModifiedTypeInformation{"RecentlyModifiedRecords"};
    static constexpr int kMaxEntries = 10;

    using Clock = std::function<QDateTime()>;
    // Adds one to the record's stored view counter (wrapping at 65,536) and makes the next
    // save write; answers the new count, or nullopt when the index has no record.
    using ViewCounter = std::function<std::optional<quint16>(int listIndex)>;

    // items: the service's item list (read for unique IDs and view counts; "RecordViewedCounter"
    // is written). Without a view counter the count is kept in the item only.
    SmartLists(QVariantList& items, SmartListStore& store, Clock clock = {}, ViewCounter viewCounter = {});
    // The same over the service's compact item list.
    SmartLists(ItemStore& items, SmartListStore& store, Clock clock = {}, ViewCounter viewCounter = {});

    // The unique-ID texts of a recent list, loading it first when needed; entries older than
    // 7 days and 1 minute are dropped.
    QStringList recentlyViewedTypes();
    QStringList recentlyModifiedTypes();
    // Records a view or change now and stores the lists.
    void addRecentlyViewedRecord(const QString& uniqueID);
    void addRecentlyModifiedRecord(const QString& uniqueID);

    // Unique-ID texts of the most-viewed items, in the order they entered the list.
    QStringList mostViewedRecordsUIDs() const;
    const QList<int>& mostViewedRecords() const { return mMostViewedRecords; }
    void addMostViewedRecord(int listIndex, bool increment);
    void incrementViewCountofRecord(int listIndex);
    int getViewCountofRecord(int listIndex) const;
    // Before an item leaves the item list: out of all three lists, later indexes move down.
    void removeRecordFromSmartTypes(int listIndex);
    // The same in two steps, for a delete that is saved later: the most-viewed list follows
    // the item list at once; the stored recent lists lose the items once the delete is saved.
    void removeFromMostViewed(int listIndex);
    void forgetRecent(const QStringList& uniqueIDs);
    // Stores the loaded recent lists; 0 or the first failure.
    int saveSmartTypes();

    // After a full load of the items: the most-viewed list from the stored counters.
    void rebuildMostViewed();
    // Record file or user changed: the recent lists are read again on next use.
    void clear();

private:
    using Recent = std::optional<QVariantMap>;
    bool load(Recent& list, bool viewed);
    void record(Recent& list, bool viewed, const QString& uniqueID);
    QString uniqueIDText(int listIndex) const;

    // What is read and written of the items.
    struct Items {
        std::function<qsizetype()> size;
        std::function<quint32(int)> uniqueID;
        std::function<int(int)> viewCount;
        std::function<void(int, quint16)> setViewCount;
    };
    Items mItems;
    SmartListStore& mStore;
    Clock mClock;
    ViewCounter mViewCounter;
    Recent mRecentlyViewedTypes;
    Recent mRecentlyMofifiedTypes;
    QList<int> mMostViewedRecords;
};

} // namespace kv
