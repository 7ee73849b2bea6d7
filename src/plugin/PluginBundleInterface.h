#pragma once
// What the browser integration asks of the database bundle `KVLSafari`: the
// messages of its principal class, under their own names. The bundle is a
// shared library loaded with dlopen; it hands out one object of this
// interface through the C entry points below.
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace kv {

class PluginBundleInterface {
public:
    virtual ~PluginBundleInterface() = default;

    virtual QString getDefaultUser() = 0;
    virtual bool hasPasswordForUser(const QString& userName) = 0;
    virtual bool isValidPassword(const QString& password, const QString& userName) = 0;
    virtual bool decryptWrapperWithPassword(const QString& password) = 0;
    // {"Description ", "UserName", "PassWord", "URL"} per web login, in list order.
    virtual QVariantList webloginItemsArray() = 0;
    // The item dictionaries of every record that is not a web login.
    virtual QVariantList allTypesItemsArray() = 0;
    // One page of either list sorted by "Field 1" with case ignored: at most
    // `count` entries from position `first`, each as in the whole list;
    // `total` gets the list's length. Only the page's records are read out,
    // so a page costs the same however many records there are.
    virtual QVariantList webloginItemsPage(int first, int count, int* total) = 0;
    virtual QVariantList allTypesItemsPage(int first, int count, int* total) = 0;
    // The records of either list that the menus' filter takes (the text, case
    // ignored, in one of the texts the entry shows or copies: a web login's
    // four, another record's fields, note, type and category), in the order
    // above: the first `count` read out, all of them counted in `total`.
    virtual QVariantList searchItems(const QString& text, bool webLogins, int count, int* total) = 0;
    // The type dictionary; none for an unknown or null UID.
    virtual std::optional<QVariantMap> allTypesDictionary(const QString& typeUID) = 0;
    virtual void reloadRecords() = 0;
    virtual void reloadDB() = 0;
    virtual bool autoSubmit() = 0;
    virtual void setAutoSubmit(bool enabled) = 0;
    virtual int securityLockTime() = 0;
    virtual void setSecurityLockTime(int minutes) = 0;
    // The application's clipboard clearing: seconds after a copy, 0 when it
    // clears only at its end, -1 when it never clears.
    virtual int clipboardClearSeconds() = 0;
    // The web login with this unique ID, as webloginItemsArray gives it; none
    // when no readable web login has it (locked, deleted, of another type).
    virtual std::optional<QVariantMap> webloginWithUniqueID(quint32 uniqueID) = 0;

    // The browser link's proof over `message` under the unlocked record
    // file's key (platform/BusPeerProof.h); none while locked or for a file
    // without a password.
    virtual std::optional<QByteArray> linkProof(const QByteArray& message) = 0;
    // The application's change of user or password has reached the files
    // (another current user in the preference file, or another password on
    // his record file) since they were read.
    virtual bool currentUserChangedOnDisk() = 0;
    // Which senders' deletion notices are taken; none set: any.
    virtual void setNoticeSenderCheck(std::function<bool(const QString& sender)> check) = 0;

    // Seam: the clock and the wait between the reload's attempts.
    virtual void setReloadClock(std::function<QDateTime()> clock, std::function<void(int milliseconds)> wait) = 0;
};

// Raised whenever the interface above changes; a bundle of another version is not used.
inline constexpr int kPluginBundleInterfaceVersion = 5;
inline constexpr char kPluginBundleVersionSymbol[] = "KVLSafariInterfaceVersion";
inline constexpr char kPluginBundleFactorySymbol[] = "KVLSafariPrincipalObject";
// The library's file name in the host's own folder.
inline constexpr char kKVLSafariBundleName[] = "KVLSafari.so";

} // namespace kv

extern "C" {
using KVLSafariInterfaceVersionFn = int (*)();
// A new principal object, owned by the caller.
using KVLSafariPrincipalObjectFn = kv::PluginBundleInterface* (*)();
}
