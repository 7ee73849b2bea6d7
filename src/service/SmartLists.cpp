#include "service/SmartLists.h"

#include "platform/DictionaryKeys.h"
#include "service/DateText.h"
#include "service/ItemStore.h"

namespace kv {

namespace {

std::optional<QDateTime> storedDate(const QVariant& value) {
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
    }
    const QString text = value.toString();
    if (auto date = parseStandardDateText(text))
        return date;
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    return iso.isValid() ? std::optional<QDateTime>(iso) : std::nullopt;
}

} // namespace

SmartLists::SmartLists(QVariantList& items, SmartListStore& store, Clock clock, ViewCounter viewCounter)
    : mStore(store), mClock(std::move(clock)), mViewCounter(std::move(viewCounter)) {
    if (!mClock)
        mClock = [] { return QDateTime::currentDateTime(); };
    QVariantList* list = &items;
    mItems.size = [list] { return list->size(); };
    mItems.uniqueID = [list](int i) { return list->at(i).toMap().value(keys::kRecordUniqueID).toUInt(); };
    mItems.viewCount = [list](int i) { return list->at(i).toMap().value(keys::kRecordViewedCounter).toInt(); };
    mItems.setViewCount = [list](int i, quint16 count) {
        QVariantMap item = list->at(i).toMap();
        item.insert(QString(keys::kRecordViewedCounter), QVariant::fromValue<quint16>(count));
        (*list)[i] = item;
    };
}

SmartLists::SmartLists(ItemStore& items, SmartListStore& store, Clock clock, ViewCounter viewCounter)
    : mStore(store), mClock(std::move(clock)), mViewCounter(std::move(viewCounter)) {
    if (!mClock)
        mClock = [] { return QDateTime::currentDateTime(); };
    ItemStore* list = &items;
    mItems.size = [list] { return list->size(); };
    mItems.uniqueID = [list](int i) { return list->uniqueID(i); };
    mItems.viewCount = [list](int i) { return list->viewCounter(i); };
    mItems.setViewCount = [list](int i, quint16 count) { list->setViewCounter(i, count); };
}

bool SmartLists::load(Recent& list, bool viewed) {
    if (list)
        return true;
    QVariantMap stored;
    const int status =
        viewed ? mStore.recentlyViewedRecordes(stored) : mStore.recentlyModifiedRecordes(stored);
    if (status != 0)
        return false;
    const QDateTime now = mClock();
    QVariantMap kept;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const auto date = storedDate(it.value());
        if (date && now <= date->addDays(7).addSecs(60))
            kept.insert(it.key(), *date);
    }
    list = std::move(kept);
    return true;
}

QStringList SmartLists::recentlyViewedTypes() {
    return load(mRecentlyViewedTypes, true) ? mRecentlyViewedTypes->keys() : QStringList();
}

QStringList SmartLists::recentlyModifiedTypes() {
    return load(mRecentlyMofifiedTypes, false) ? mRecentlyMofifiedTypes->keys() : QStringList();
}

void SmartLists::record(Recent& list, bool viewed, const QString& uniqueID) {
    // Loaded on demand, so a view or change made before the window first asked is not lost.
    if (!load(list, viewed))
        return;
    list->remove(uniqueID);
    if (list->size() >= kMaxEntries) {
        auto oldest = list->end();
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (oldest == list->end() || it.value().toDateTime() < oldest.value().toDateTime())
                oldest = it;
        }
        list->erase(oldest);
    }
    list->insert(uniqueID, mClock());
    saveSmartTypes();
}

void SmartLists::addRecentlyViewedRecord(const QString& uniqueID) {
    record(mRecentlyViewedTypes, true, uniqueID);
}

void SmartLists::addRecentlyModifiedRecord(const QString& uniqueID) {
    record(mRecentlyMofifiedTypes, false, uniqueID);
}

QString SmartLists::uniqueIDText(int listIndex) const {
    if (listIndex < 0 || listIndex >= mItems.size())
        return {};
    return QString::number(mItems.uniqueID(listIndex));
}

QStringList SmartLists::mostViewedRecordsUIDs() const {
    QStringList ids;
    for (int index : mMostViewedRecords) {
        const QString id = uniqueIDText(index);
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

int SmartLists::getViewCountofRecord(int listIndex) const {
    if (listIndex < 0 || listIndex >= mItems.size())
        return 0;
    return mItems.viewCount(listIndex);
}

void SmartLists::incrementViewCountofRecord(int listIndex) {
    if (listIndex < 0 || listIndex >= mItems.size())
        return;
    std::optional<quint16> count;
    if (mViewCounter)
        count = mViewCounter(listIndex);
    else
        count = static_cast<quint16>(mItems.viewCount(listIndex) + 1);
    if (!count)
        return;
    mItems.setViewCount(listIndex, *count);
}

void SmartLists::addMostViewedRecord(int listIndex, bool increment) {
    if (listIndex < 0)
        return;
    if (increment)
        incrementViewCountofRecord(listIndex);
    const int count = getViewCountofRecord(listIndex);
    if (count < 1 || mMostViewedRecords.contains(listIndex))
        return;
    if (mMostViewedRecords.size() >= kMaxEntries) {
        qsizetype smallest = 0;
        for (qsizetype i = 1; i < mMostViewedRecords.size(); ++i) {
            if (getViewCountofRecord(mMostViewedRecords[i]) <
                getViewCountofRecord(mMostViewedRecords[smallest]))
                smallest = i;
        }
        if (count < getViewCountofRecord(mMostViewedRecords[smallest]))
            return;
        mMostViewedRecords.removeAt(smallest);
    }
    mMostViewedRecords.append(listIndex);
}

void SmartLists::removeRecordFromSmartTypes(int listIndex) {
    const QString id = uniqueIDText(listIndex);
    removeFromMostViewed(listIndex);
    forgetRecent(id.isEmpty() ? QStringList() : QStringList{id});
}

void SmartLists::removeFromMostViewed(int listIndex) {
    mMostViewedRecords.removeAll(listIndex);
    for (int& index : mMostViewedRecords) {
        if (index > listIndex)
            --index;
    }
}

void SmartLists::forgetRecent(const QStringList& uniqueIDs) {
    for (const QString& id : uniqueIDs) {
        if (mRecentlyViewedTypes)
            mRecentlyViewedTypes->remove(id);
        if (mRecentlyMofifiedTypes)
            mRecentlyMofifiedTypes->remove(id);
    }
    saveSmartTypes();
}

int SmartLists::saveSmartTypes() {
    if (mRecentlyMofifiedTypes) {
        if (const int status = mStore.setrecentlyModifiedRecordes(*mRecentlyMofifiedTypes))
            return status;
    }
    if (mRecentlyViewedTypes)
        return mStore.setrecentlyViewedRecordes(*mRecentlyViewedTypes);
    return 0;
}

void SmartLists::rebuildMostViewed() {
    for (int i = 0; i < mItems.size(); ++i)
        addMostViewedRecord(i, false);
}

void SmartLists::clear() {
    mRecentlyViewedTypes.reset();
    mRecentlyMofifiedTypes.reset();
    mMostViewedRecords.clear();
}

} // namespace kv
