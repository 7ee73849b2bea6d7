/*
 * Serves the current user's records to the menus as lists, pages and search results, and keeps
 * them in step with deletions announced by the application. A notice only leaves marks:
 * webloginDeleted notes the index and, where possible, the unique ID, and sets mStale. The next
 * call for records starts with reloadAfterDeletion, which reads the service again and drops the
 * index marks but keeps the unique IDs. Those go only with reloadRecords or reloadDB. An index is
 * a position in the service's present lists, so it must not be kept across a reload.
 */
#include "plugin/MVPluginInterface.h"

#include "platform/DictionaryKeys.h"
#include "platform/DistributedNotice.h"
#include "platform/DistributedNoticeListener.h"
#include "service/ClipboardClearingChoice.h"
#include "service/ItemStore.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QSet>

#include <algorithm>
#include <string>
#include <string_view>

namespace kv {

namespace {

using W = KevrolinDataBaseWrapper;

const QString kDescriptionKey = QStringLiteral("Description "); // the trailing blank is part of the key

QString webLoginsUID() {
    return QLatin1String(W::kWebLoginsUID);
}

} // namespace

// The service gets a plain pointer to the preferences object, so mDefaults must stay declared
// before mService: it is then built first and destroyed last.
MVPluginInterface::MVPluginInterface()
    : mDefaults(std::make_unique<MVUserDefaults>()),
      mService(std::make_unique<KevrolinDataBaseWrapper>(mDefaults.get(), KevrolinDataBaseWrapper::Mode::ReadOnly)) {
    // The bundle posts nothing and logs nothing.
    mService->setNoticePoster(nullptr);
    // By now the poster has been removed, so start-up is covered as well.
    mService->init();
    mListener = std::make_unique<DistributedNoticeListener>([this](const QString&, const QVariantList& arguments) {
        bool ok = false;
        // A notice without arguments leaves ok false, and so does a first argument that is not a
        // number; both are ignored. A negative number passes here and is stopped in
        // webloginDeleted.
        const int index = arguments.isEmpty() ? -1 : arguments.first().toInt(&ok);
        if (ok)
            webloginDeleted(index);
    });
    mListener->listen(QLatin1String(kNoticeRecordDeleted));
}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the full types.
MVPluginInterface::~MVPluginInterface() = default;

std::optional<QByteArray> MVPluginInterface::linkProof(const QByteArray& message) {
    return mService->browserLinkProof(message);
}

bool MVPluginInterface::currentUserChangedOnDisk() {
    return mService->currentUserChangedSinceRead();
}

// Adapts the one-argument check to the listener's two-argument form by dropping the second text.
// An empty function is passed on as an empty check; wrapped in the lambda, it would throw when
// called.
void MVPluginInterface::setNoticeSenderCheck(std::function<bool(const QString& sender)> check) {
    mListener->setSenderCheck(
        check ? DistributedNoticeListener::SenderCheck(
                    [check = std::move(check)](const QString& sender, const QString&) { return check(sender); })
              : DistributedNoticeListener::SenderCheck());
}

void MVPluginInterface::setReloadClock(std::function<QDateTime()> clock, std::function<void(int)> wait) {
    mService->setClock(std::move(clock));
    mService->setRetryWait(std::move(wait));
}

QString MVPluginInterface::getDefaultUser() {
    return mService->getDefaultUser();
}

bool MVPluginInterface::hasPasswordForUser(const QString& userName) {
    return mService->isPasswordEnableForUser(userName);
}

bool MVPluginInterface::isValidPassword(const QString& password, const QString& userName) {
    return mService->validatePasswordForUser(userName, password);
}

bool MVPluginInterface::decryptWrapperWithPassword(const QString& password) {
    return mService->decryptWrapperWithPassword(password);
}

// Only records the deletion; the reading is left to the next request, so several notices in a row
// cost one reload.
void MVPluginInterface::webloginDeleted(int index) {
    if (index < 0)
        return;
    // Remember which record it was while the lists still match the application's.
    QVariantMap item;
    // Once mStale is set, the application's positions have moved on while these lists have not.
    // After a deletion at 3, the application's 5 is this list's 6, so looking up 5 would take the
    // unique ID of the wrong record.
    if (!mStale && mService->propertiesofItem(index, &item) == W::kSuccess)
        mDeletedUniqueIDs.insert(item.value(keys::kRecordUniqueID).toString());
    mDeleted.addIndex(static_cast<std::uint32_t>(index));
    mStale = true;
}

void MVPluginInterface::reloadAfterDeletion() {
    // Positions shift after a deletion: read the lists again before offering a record.
    if (!mStale)
        return;
    mService->reloadDB();
    // The marks are positions in the lists just replaced and would hide other records in the new
    // ones. The unique IDs are kept, as they do not depend on position.
    mDeleted.removeAllIndexes();
    mStale = false;
}

bool MVPluginInterface::isDeleted(int index, const QVariantMap& item) const {
    if (mDeleted.containsIndex(index))
        return true;
    // Until the application's save reaches the file, a reload may still read the record.
    return !mDeletedUniqueIDs.isEmpty() && mDeletedUniqueIDs.contains(item.value(keys::kRecordUniqueID).toString());
}

// Returns the logins in the order of the index set, unsorted. Records that cannot be read or are
// marked as deleted are skipped, so a position in the result is not a record index.
QVariantList MVPluginInterface::webloginItemsArray() {
    reloadAfterDeletion();
    MVIndexSet indexes;
    mService->itemsOfCategory(QString(), webLoginsUID(), QString(), indexes);
    QVariantList logins;
    for (const std::uint32_t index : indexes.indeces()) {
        QVariantMap item;
        const int i = static_cast<int>(index);
        if (mService->propertiesofItem(i, &item) != W::kSuccess || isDeleted(i, item))
            continue;
        logins.append(QVariantMap{{kDescriptionKey, item.value(keys::kField1).toString()},
                                  {QStringLiteral("UserName"), item.value(keys::kField2).toString()},
                                  {QStringLiteral("PassWord"), item.value(keys::kField3).toString()},
                                  {QStringLiteral("URL"), item.value(keys::kField4).toString()}});
    }
    return logins;
}

QVariantList MVPluginInterface::allTypesItemsArray() {
    reloadAfterDeletion();
    MVIndexSet indexes;
    mService->itemsOfCategory(QString(), QString(), QString(), indexes);
    QVariantList items;
    for (const std::uint32_t index : indexes.indeces()) {
        QVariantMap item;
        const int i = static_cast<int>(index);
        if (mService->propertiesofItem(i, &item) != W::kSuccess || isDeleted(i, item))
            continue;
        // By the type's UID: the type's name may have been changed or translated.
        if (item.value(keys::kTypeUID).toString() == webLoginsUID())
            continue;
        // Other records go out with their whole dictionary, not cut down to four texts as web
        // logins are.
        items.append(item);
    }
    return items;
}

namespace {

// The service's column number of "Field 1" (its order is kept while the records stay as they are).
constexpr int kField1Column = 3;

// The keys must stay the same as in webloginItemsArray and in the short route of entryAt, since a
// login can reach the menus by any of the three.
QVariantMap webLoginOf(const QVariantMap& item) {
    return QVariantMap{{kDescriptionKey, item.value(keys::kField1).toString()},
                       {QStringLiteral("UserName"), item.value(keys::kField2).toString()},
                       {QStringLiteral("PassWord"), item.value(keys::kField3).toString()},
                       {QStringLiteral("URL"), item.value(keys::kField4).toString()}};
}

} // namespace

// Builds one entry by one of two routes: from the store's compact record for a web login that has
// one, otherwise from the service's full dictionary. Both apply the same two deletion tests. It
// does not reload, so callers must do that before they collect indexes.
std::optional<QVariant> MVPluginInterface::entryAt(int index, bool asWebLogin) const {
    const ItemStore& store = mService->mItems();
    const ItemStore::Compact* c = asWebLogin ? store.compact(index) : nullptr;
    if (!c) {
        QVariantMap item;
        if (mService->propertiesofItem(index, &item) != W::kSuccess || isDeleted(index, item))
            return std::nullopt;
        return asWebLogin ? QVariant(webLoginOf(item)) : QVariant(item);
    }
    // A web login shows four texts: read them from the held record, without its whole dictionary.
    if (mDeleted.containsIndex(index) ||
        (!mDeletedUniqueIDs.isEmpty() && mDeletedUniqueIDs.contains(QString::number(c->uniqueID))))
        return std::nullopt;
    // The store counts fields from 0: number 0 is "Field 1", the description, and number 3 is
    // "Field 4", the URL.
    return QVariant(QVariantMap{{kDescriptionKey, store.fieldText(*c, 0)},
                                {QStringLiteral("UserName"), store.fieldText(*c, 1)},
                                {QStringLiteral("PassWord"), store.fieldText(*c, 2)},
                                {QStringLiteral("URL"), store.fieldText(*c, 3)}});
}

// All logins are sorted by their first field before the page is cut, so successive pages continue
// one order as long as the records stay the same.
QVariantList MVPluginInterface::webloginItemsPage(int first, int count, int* total) {
    reloadAfterDeletion();
    MVIndexSet sorted;
    mService->itemsOfCategory(QString(), webLoginsUID(), QString(), kField1Column, true, sorted);
    std::vector<std::uint32_t> taken;
    taken.reserve(sorted.indeces().size());
    // Only the index marks are tested here, as that needs no record data. The test by unique ID
    // waits until entryAt reads the records of the page.
    for (const std::uint32_t index : sorted.indeces())
        if (!mDeleted.containsIndex(static_cast<int>(index)))
            taken.push_back(index);
    return page(taken, first, count, total, true);
}

QVariantList MVPluginInterface::allTypesItemsPage(int first, int count, int* total) {
    reloadAfterDeletion();
    MVIndexSet sorted;
    MVIndexSet logins;
    mService->itemsOfCategory(QString(), QString(), QString(), kField1Column, true, sorted);
    mService->itemsOfCategory(QString(), webLoginsUID(), QString(), logins);
    // One flag per record, addressed by record index, makes the login test below a single lookup
    // instead of a search through the logins for each record. The size checks keep an index beyond
    // the store from reaching outside the vector.
    std::vector<char> isLogin(static_cast<std::size_t>(mService->mItems().size()), 0);
    for (const std::uint32_t index : logins.indeces())
        if (index < isLogin.size())
            isLogin[index] = 1;
    std::vector<std::uint32_t> taken;
    taken.reserve(sorted.indeces().size());
    for (const std::uint32_t index : sorted.indeces())
        if (index < isLogin.size() && !isLogin[index] && !mDeleted.containsIndex(static_cast<int>(index)))
            taken.push_back(index);
    return page(taken, first, count, total, false);
}

// Walks the records in the order of their first field and tests each one, but builds entries only
// for the first count matches. The total goes on counting: with 7 matches and a count of 5, five
// entries are returned and the total is 7.
QVariantList MVPluginInterface::searchItems(const QString& text, bool webLogins, int count, int* total) {
    reloadAfterDeletion();
    MVIndexSet sorted;
    mService->itemsOfCategory(QString(), webLogins ? webLoginsUID() : QString(), QString(), kField1Column, true,
                              sorted);
    const ItemStore& store = mService->mItems();
    // Types are compared by slot number in the loop, which avoids comparing UID texts for each
    // record.
    const int webSlot = store.typeSlotOf(webLoginsUID());
    const QString lower = text.toLower();
    // Folded as the store folds its texts, so no dictionary is built to test a record.
    std::string needle;
    bool ascii = true;
    for (const QChar ch : text)
        ascii = ascii && ch.unicode() < 0x80;
    // One character from 0x80 up, such as "é" (0xE9), sends the whole text through the store's own
    // folding. An empty text counts as ASCII and leaves the needle empty.
    if (ascii) {
        needle = lower.toStdString();
    } else {
        needle = ItemStore::foldToUtf8(text);
    }
    // Another record's dictionary also shows its type's and category's names.
    QSet<int> typeSlots;
    QSet<int> categorySlots;
    // Names are searched once here, and the loop then needs only a slot lookup per record. For web
    // logins both sets stay empty, so a type or category name cannot produce a match there.
    if (!webLogins) {
        for (const QVariant& v : mService->mTypes())
            if (v.toMap().value(keys::kName).toString().toLower().contains(lower))
                typeSlots.insert(store.typeSlotOf(v.toMap().value(keys::kUID).toString()));
        for (const QVariant& v : mService->mCategories())
            if (v.toMap().value(keys::kName).toString().toLower().contains(lower))
                categorySlots.insert(store.categorySlotOf(v.toMap().value(keys::kUID).toString()));
    }
    // Used for records without a compact form. It searches what the menu entry would hold: four
    // texts for a web login, otherwise every text value of the dictionary.
    const auto takenByDictionary = [&](const QVariantMap& item) {
        const QVariantMap shown = webLogins ? webLoginOf(item) : item;
        for (auto it = shown.cbegin(); it != shown.cend(); ++it)
            if (it.value().typeId() == QMetaType::QString && it.value().toString().toLower().contains(lower))
                return true;
        return false;
    };
    QVariantList out;
    int found = 0;
    for (const std::uint32_t index : sorted.indeces()) {
        const int i = static_cast<int>(index);
        if (mDeleted.containsIndex(i))
            continue;
        bool taken = false;
        if (const ItemStore::Compact* c = store.compact(i)) {
            if (!webLogins && c->typeSlot == webSlot)
                continue;
            std::string_view folded = store.foldedOf(*c);
            if (webLogins) {
                // A web login shows its first four texts only.
                std::size_t end = 0;
                // Each round moves end just past the next NUL that closes a text. For "a", "b",
                // "c", "d", "e", each followed by a NUL, end becomes 2, 4, 6 and 8, and the first
                // 8 bytes are kept, without "e". With fewer than four NULs end is npos and the
                // whole text is searched.
                for (int n = 0; n < 4 && end != std::string_view::npos; ++n) {
                    end = folded.find('\0', end);
                    if (end != std::string_view::npos)
                        ++end;
                }
                if (end != std::string_view::npos)
                    folded = folded.substr(0, end);
            }
            // An empty needle takes every record, so an empty search text lists them all up to
            // count.
            taken = needle.empty() || folded.find(needle) != std::string_view::npos ||
                    typeSlots.contains(c->typeSlot) || categorySlots.contains(c->categorySlot);
        } else {
            QVariantMap item;
            if (mService->propertiesofItem(i, &item) != W::kSuccess)
                continue;
            if (!webLogins && item.value(keys::kTypeUID).toString() == webLoginsUID())
                continue;
            taken = takenByDictionary(item);
        }
        if (!taken)
            continue;
        // While there is room, a record for which entryAt returns nothing is neither added nor
        // counted. After that no entry is built and only the number grows.
        if (found < count) {
            const std::optional<QVariant> entry = entryAt(i, webLogins);
            if (!entry)
                continue;
            out.append(*entry);
        }
        ++found;
    }
    if (total)
        *total = found;
    return out;
}

QVariantList MVPluginInterface::page(const std::vector<std::uint32_t>& indexes, int first, int count, int* total,
                                     bool asWebLogins) {
    // The total is the size of the whole list, set before the page is cut, so the caller can tell
    // whether more follows.
    if (total)
        *total = static_cast<int>(indexes.size());
    QVariantList out;
    // Negative arguments count as 0. With 12 indexes, first 10 and count 5 give begin 10 and end
    // 12, so two entries; first 20 puts begin past end and the page is empty.
    const std::size_t begin = static_cast<std::size_t>(std::max(first, 0));
    const std::size_t end = std::min(indexes.size(), begin + static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t n = begin; n < end; ++n) {
        // A record deleted since the last reload is left out of the page (the total may count it).
        if (std::optional<QVariant> entry = entryAt(static_cast<int>(indexes[n]), asWebLogins))
            out.append(std::move(*entry));
    }
    return out;
}

// Finds a login by an ID that stays usable across reloads, unlike an index. The scan goes through
// the store in order, and the first record with the ID decides the result.
std::optional<QVariantMap> MVPluginInterface::webloginWithUniqueID(quint32 uniqueID) {
    reloadAfterDeletion();
    // Zero is refused before the scan, so it cannot match a record whose ID is 0.
    if (uniqueID == 0)
        return std::nullopt;
    const ItemStore& store = mService->mItems();
    for (qsizetype i = 0; i < store.size(); ++i) {
        if (store.uniqueID(i) != uniqueID)
            continue;
        // Only a web login is filled: another type's fourth field is no address.
        if (store.typeUIDOf(i) != webLoginsUID())
            return std::nullopt;
        // entryAt applies the deletion marks, so a login deleted in the application is not handed
        // out even if the file still holds it.
        const std::optional<QVariant> entry = entryAt(static_cast<int>(i), true);
        return entry ? std::optional<QVariantMap>(entry->toMap()) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QVariantMap> MVPluginInterface::allTypesDictionary(const QString& typeUID) {
    const QVariantMap* type = nullptr;
    // A record without a type entry gives a null text here and gets no dictionary; an empty text
    // that is not null still goes to the service.
    if (typeUID.isNull() || mService->propertiesForType(typeUID, &type) != W::kSuccess || !type)
        return std::nullopt;
    // Returns a copy, so the caller's dictionary does not depend on the service's own one, which a
    // reload may replace.
    return *type;
}

void MVPluginInterface::reloadRecords() {
    mService->reloadDB();
    mDeleted.removeAllIndexes();
    // Unlike reloadAfterDeletion, this forgets the unique IDs too. A deleted record that is still
    // in the file would therefore be offered again.
    mDeletedUniqueIDs.clear();
    mStale = false;
}

void MVPluginInterface::reloadDB() {
    // The preferences are set up anew before the default user is asked for and that user's file is
    // read.
    mService->User_Preference_Management_Dealloc();
    mService->User_Preference_Management_Init();
    // Drops the previous file with its key; a file with a password starts locked again.
    mService->readDatabaseFromUser(mService->getDefaultUser());
    // The marks belong to the file read before. Kept, they could hide unrelated records of the one
    // just opened, which may be another user's.
    mDeleted.removeAllIndexes();
    mDeletedUniqueIDs.clear();
    mStale = false;
}

// This setting and the lock time below go through the service on each call; no copy is held here
// that could become outdated.
bool MVPluginInterface::autoSubmit() {
    return mService->autoSubmitForSafariPlugin();
}

void MVPluginInterface::setAutoSubmit(bool enabled) {
    mService->setAutoSubmitForSafariPlugin(enabled);
}

int MVPluginInterface::securityLockTime() {
    return mService->pluginLockTime();
}

void MVPluginInterface::setSecurityLockTime(int minutes) {
    mService->setPluginLock(minutes);
}

// Builds the choice afresh on each call and looks up its settings through mDefaults, so a change
// made in the application needs no reloadDB to take effect.
int MVPluginInterface::clipboardClearSeconds() {
    // As the application reads them now, from its preference file, with its defaults.
    return ClipboardClearingChoice::fromSettings([this](const QString& key) { return mDefaults->valueInFile(key); })
        .secondsAfterCopy();
}

} // namespace kv
