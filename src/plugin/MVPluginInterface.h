#pragma once
// The principal object of the database bundle: read access to the current
// user's records through a read-only service (the record file is opened for
// reading and closed after every read), and the plug-in's two settings.
#include "plugin/PluginBundleInterface.h"

#include <cstdint>
#include <vector>
#include "service/MVIndexSet.h"

#include <QSet>

#include <memory>
#include <optional>

namespace kv {

class DistributedNoticeListener;
class KevrolinDataBaseWrapper;
class MVUserDefaults;

class MVPluginInterface : public PluginBundleInterface {
public:
    // Reads the preferences and the current user's record file, and listens
    // for the application's deletion notices.
    MVPluginInterface();
    ~MVPluginInterface() override;

    QString getDefaultUser() override;
    bool hasPasswordForUser(const QString& userName) override;
    bool isValidPassword(const QString& password, const QString& userName) override;
    bool decryptWrapperWithPassword(const QString& password) override;
    QVariantList webloginItemsArray() override;
    QVariantList allTypesItemsArray() override;
    QVariantList webloginItemsPage(int first, int count, int* total) override;
    QVariantList allTypesItemsPage(int first, int count, int* total) override;
    QVariantList searchItems(const QString& text, bool webLogins, int count, int* total) override;
    std::optional<QVariantMap> allTypesDictionary(const QString& typeUID) override;
    void reloadRecords() override;
    void reloadDB() override;
    bool autoSubmit() override;
    void setAutoSubmit(bool enabled) override;
    int securityLockTime() override;
    void setSecurityLockTime(int minutes) override;
    int clipboardClearSeconds() override;
    std::optional<QVariantMap> webloginWithUniqueID(quint32 uniqueID) override;
    std::optional<QByteArray> linkProof(const QByteArray& message) override;
    bool currentUserChangedOnDisk() override;
    void setNoticeSenderCheck(std::function<bool(const QString& sender)> check) override;
    void setReloadClock(std::function<QDateTime()> clock, std::function<void(int milliseconds)> wait) override;

    // The application deleted the record at this list index.
    void webloginDeleted(int index);
    const MVIndexSet& mdeletedWebloginIndices() const { return mDeleted; }

private:
    void reloadAfterDeletion();
    bool isDeleted(int index, const QVariantMap& item) const;
    // The entry a menu shows for the record at this index; nullopt when it is gone or deleted.
    std::optional<QVariant> entryAt(int index, bool asWebLogin) const;
    QVariantList page(const std::vector<std::uint32_t>& indexes, int first, int count, int* total, bool asWebLogins);

    std::unique_ptr<MVUserDefaults> mDefaults;
    std::unique_ptr<KevrolinDataBaseWrapper> mService;
    std::unique_ptr<DistributedNoticeListener> mListener;
    MVIndexSet mDeleted;
    // Unique IDs of the deleted records, until the application's next save is read.
    QSet<QString> mDeletedUniqueIDs;
    bool mStale = false;
};

} // namespace kv
