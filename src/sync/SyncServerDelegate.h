#pragma once
// What a device sync server asks of its delegate (the application's phone
// sync controller). Every operation is called on the server's own thread; a
// delegate that shows windows hands that part to its main thread itself and
// waits for it, so the order of the sync's steps is kept.
#include "sync/SyncServerSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

class SyncServerDelegate {
public:
    virtual ~SyncServerDelegate() = default;

    // Before connectionReceived: whether the sync's connection has ended (the
    // device left, or the whole sync's deadline passed), for a delegate that
    // waits on something else meanwhile. Called on the server's thread only;
    // an empty function once the sync is over.
    virtual void watchConnection(std::function<bool()> ended) { (void)ended; }
    // A device connection was accepted; nothing has been exchanged yet.
    virtual void connectionReceived(SyncDeviceKind kind) = 0;
    // Where the device's database files go, emptied first.
    virtual QString getPathToStoreiPhoneDocs() = 0;
    virtual bool cleanUpiPhonesDBDirectory() = 0;
    // 0 desktop overrides handheld, 1 handheld overrides desktop, 2 two-way.
    virtual int syncMode() = 0;
    virtual bool backupDocument() = 0;
    // Where the device's attachment files go (and where outgoing ones lie).
    virtual QString getPathToStoreiPhoneAttachments() = 0;
    // Runs the merge; its result code.
    virtual int doSync() = 0;
    // The 8-digit code text for a merge result.
    virtual QByteArray errorString(int code) = 0;
    virtual bool finalizeTheSync() = 0;
    // The handheld database file, then the attachment files to send.
    virtual QStringList getFileNamesToSend() = 0;
    // Custom icons.
    virtual void removeDesktopCustomIcons() = 0;
    virtual QString pathToiPhoneIcons() = 0;
    virtual QStringList customIconsToiPhone() = 0;
    virtual QStringList customIconsForSync() = 0;
    // The device's user was new to this desktop: its password hint follows.
    virtual bool isVirginSync() = 0;
    virtual void setHint(const QString& hint) = 0;
    // Ends of a sync.
    virtual void SyncHasSuccessfullyCompleted() = 0;
    virtual void SyncFailed() = 0;
    virtual void SyncHasCancelled() = 0;
    virtual void connectionClosed() = 0;
    // A transfer broke: every listener is re-armed at the end.
    virtual void setForSyncCanelled() = 0;
    // BlackBerry and Windows Phone syncs set it, phone syncs clear it.
    virtual void setMIsBlackBerrySync(bool value) = 0;
};

} // namespace kv
