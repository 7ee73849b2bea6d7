#pragma once
// The desktop's secret store (the freedesktop Secret Service) as the keychain
// import reads it: the items of every unlocked collection with their label,
// attributes and secret bytes. Behind an interface so the import can be
// driven by a fake.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace kv {

struct SecretItem {
    QString label;
    QMap<QString, QString> attributes;
    QByteArray secret;          // as stored; wiped by the reader's owner
    bool secretReadable = true; // false when the store would not hand the secret over
};

struct SecretStoreContents {
    QList<SecretItem> items;        // in the store's order, collection by collection
    QStringList lockedCollections;  // labels of collections left out because they are locked
    QString error;                  // non-empty when the store could not be reached at all
    void wipe();
};

class SecretSource {
public:
    virtual ~SecretSource() = default;
    virtual SecretStoreContents readUnlockedItems() = 0;
};

// The Secret Service on the session bus, through libsecret.
std::unique_ptr<SecretSource> createSecretServiceSource();

} // namespace kv
