/*
 * Reads the secret store, gives each item a status and packs the importable ones into the lists
 * the import takes. readEntries drops the earlier results, lets entryFromItem judge each item by
 * itself, then compares those still New with the existing records and with one another. Positions
 * given to dictionaryForEntries refer to mEntries as last read, so a new read makes old positions
 * meaningless. Passwords stay in mEntries until the next read or the destructor calls wipe.
 */
#include "panels/exchange/MVKeychainImporter.h"

#include "platform/DictionaryKeys.h"

#include <set>
#include <QStringDecoder>

#include <tuple>

namespace kv {

namespace {

void wipeText(QString& text) {
    // The fill has to come first, because after clear() there is no text left to overwrite.
    text.fill(QChar(0));
    text.clear();
}

using Identity = std::tuple<QString, QString, QString>;

} // namespace

// The order is the priority: an item with both "username" and "email" takes its user name from
// "username".
const QStringList& MVKeychainImporter::userNameAttributes() {
    static const QStringList names{QStringLiteral("username"), QStringLiteral("user"), QStringLiteral("account"),
                                   QStringLiteral("login"), QStringLiteral("email")};
    return names;
}

MVKeychainImporter::~MVKeychainImporter() {
    wipe();
}

void MVKeychainImporter::wipe() {
    for (KeychainEntry& e : mEntries)
        wipeText(e.password);
    mEntries.clear();
}

KeychainEntry MVKeychainImporter::entryFromItem(const SecretItem& item) {
    KeychainEntry entry;
    entry.name = item.label;
    for (const QString& attribute : userNameAttributes()) {
        const auto found = item.attributes.constFind(attribute);
        // An attribute that is present but empty is passed over: with username "" and user "ann"
        // the result is "ann". If none matches, the user name stays empty and the entry can still
        // be imported.
        if (found != item.attributes.constEnd() && !found->isEmpty()) {
            entry.userName = *found;
            break;
        }
    }
    if (!item.secretReadable) {
        entry.status = KeychainEntry::Status::Unreadable;
        return entry;
    }
    // Limits are in UTF-8 bytes, not characters: 1024 bytes pass, while a name of 600 two-byte
    // letters makes 1200 and is skipped.
    if (item.secret.size() > kMaxFieldBytes || entry.name.toUtf8().size() > kMaxFieldBytes ||
        entry.userName.toUtf8().size() > kMaxFieldBytes) {
        entry.status = KeychainEntry::Status::TooLong;
        return entry;
    }
    // The record file keeps NUL-terminated text: a NUL would cut the secret short.
    if (item.secret.contains('\0')) {
        entry.status = KeychainEntry::Status::NotText;
        return entry;
    }
    // Stateless makes a multi-byte character cut off at the end an error instead of holding it
    // back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is turned into a QString, so hasError() has meaning
    // only after this line.
    QString text = decoder.decode(item.secret);
    if (decoder.hasError()) {
        wipeText(text);
        entry.status = KeychainEntry::Status::NotText;
        return entry;
    }
    entry.password = text;
    // entry.password keeps its text, since changing one QString leaves its copies as they were.
    wipeText(text);
    return entry;
}

const QList<KeychainEntry>& MVKeychainImporter::readEntries(const QVariantList& existingItems) {
    wipe();
    mLocked.clear();
    mError.clear();
    SecretStoreContents contents = mSource.readUnlockedItems();
    mError = contents.error;
    mLocked = contents.lockedCollections;

    // All three values must match. The same name and user with another password stays New, so a
    // changed password can be imported.
    std::set<Identity> known;
    for (const QVariant& v : existingItems) {
        const QVariantMap item = v.toMap();
        known.insert({item.value(keys::kField1).toString(), item.value(keys::kField2).toString(),
                      item.value(keys::kField3).toString()});
    }
    std::set<Identity> seen; // entries of the store itself
    for (const SecretItem& item : std::as_const(contents.items)) {
        KeychainEntry entry = entryFromItem(item);
        if (entry.status == KeychainEntry::Status::New) {
            const Identity identity{entry.name, entry.userName, entry.password};
            // The records are checked first, so two store items equal to one record both become
            // AlreadyImported. Among equal items without a record, the first stays New and later
            // ones become DuplicateInStore.
            if (known.count(identity) != 0)
                entry.status = KeychainEntry::Status::AlreadyImported;
            else if (!seen.insert(identity).second)
                entry.status = KeychainEntry::Status::DuplicateInStore;
        }
        // Skipped items are kept too, so they can be listed with their reason.
        mEntries << entry;
    }
    contents.wipe();
    return mEntries;
}

QVariantMap MVKeychainImporter::dictionaryForEntries(const QList<int>& ticked) const {
    QVariantList passwords, users, names;
    for (int i : ticked) {
        // Bad positions are left out of all three lists together, so index n means the same entry
        // in each. With three importable entries, {0, 7} gives lists of length one.
        if (i < 0 || i >= mEntries.size() || !mEntries.at(i).importable())
            continue;
        passwords << mEntries.at(i).password;
        users << mEntries.at(i).userName;
        names << mEntries.at(i).name;
    }
    return {{QStringLiteral("password"), passwords},
            {QStringLiteral("username"), users},
            {QStringLiteral("name"), names}};
}

QVariantMap MVKeychainImporter::accessKeychain(const QVariantList& existingItems) {
    readEntries(existingItems);
    QList<int> all;
    // Takes every position; dictionaryForEntries drops those that cannot be imported.
    for (int i = 0; i < mEntries.size(); ++i)
        all << i;
    return dictionaryForEntries(all);
}

QString MVKeychainImporter::statusText(KeychainEntry::Status status) {
    switch (status) {
    case KeychainEntry::Status::New:
        return QString();
    case KeychainEntry::Status::AlreadyImported:
        return QStringLiteral("Already imported");
    case KeychainEntry::Status::DuplicateInStore:
        return QStringLiteral("Duplicate in the store");
    case KeychainEntry::Status::NotText:
        return QStringLiteral("Skipped: the password is not text");
    case KeychainEntry::Status::TooLong:
        // The number is written out here and has to change together with kMaxFieldBytes.
        return QStringLiteral("Skipped: longer than 1024 bytes");
    case KeychainEntry::Status::Unreadable:
        return QStringLiteral("Skipped: the password could not be read");
    }
    return QString();
}

} // namespace kv
