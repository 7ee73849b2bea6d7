#pragma once
// The keychain import's reader and its decisions: the desktop secret store's
// items as {name, user name, password}, which of them can be imported, and
// the dictionary of three parallel arrays the service's import takes.
#include "platform/SecretSource.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kv {

struct KeychainEntry {
    enum class Status {
        New,              // can be imported
        AlreadyImported,  // a record has the same name, user and password
        DuplicateInStore, // an earlier entry of the store has the same name, user and password
        NotText,          // the secret is not UTF-8 text (or holds a NUL byte)
        TooLong,          // name, user or secret longer than a field holds
        Unreadable,       // the store did not hand the secret over
    };
    QString name;
    QString userName;
    QString password; // empty unless the entry can be imported or is a duplicate
    Status status = Status::New;
    bool importable() const { return status == Status::New; }
};

class MVKeychainImporter {
public:
    // Bytes a field takes from the store; longer values are skipped, never cut.
    static constexpr int kMaxFieldBytes = 1024;
    // The attributes that may carry the user name, the first present winning.
    static const QStringList& userNameAttributes();

    explicit MVKeychainImporter(SecretSource& source) : mSource(source) {}
    ~MVKeychainImporter();
    MVKeychainImporter(const MVKeychainImporter&) = delete;
    MVKeychainImporter& operator=(const MVKeychainImporter&) = delete;

    // Reads the store and sorts its items against the records there are now
    // (item dictionaries: "Field 1" name, "Field 2" user, "Field 3" password).
    const QList<KeychainEntry>& readEntries(const QVariantList& existingItems);
    const QList<KeychainEntry>& entries() const { return mEntries; }
    const QStringList& lockedCollections() const { return mLocked; }
    // Non-empty when the store could not be read at all.
    const QString& error() const { return mError; }

    // Every importable entry, as the service's keychain dictionary.
    QVariantMap accessKeychain(const QVariantList& existingItems);
    // The ticked importable entries (positions into entries()).
    QVariantMap dictionaryForEntries(const QList<int>& ticked) const;

    static KeychainEntry entryFromItem(const SecretItem& item);
    static QString statusText(KeychainEntry::Status status); // untranslated key, "" for New

private:
    void wipe();
    SecretSource& mSource;
    QList<KeychainEntry> mEntries;
    QStringList mLocked;
    QString mError;
};

} // namespace kv
