#pragma once
// One running copy: the application owns the session-bus name and answers the
// standard org.freedesktop.Application interface on it. A second start finds
// the name taken, hands its request to the running copy and ends.
#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace kv {

inline constexpr char kApplicationBusName[] = "com.morrowvale.Kevrolin";
inline constexpr char kApplicationObjectPath[] = "/com/morrowvale/Kevrolin";
inline constexpr char kAddWebLoginAction[] = "add-web-login";

class ApplicationBus : public QObject {
    Q_OBJECT
public:
    explicit ApplicationBus(QObject* parent = nullptr);

    // Registers the object and asks for the name without queueing; true when
    // this process owns it now. `busName` other than the default serves tests.
    bool claim(const QString& busName = QString::fromLatin1(kApplicationBusName));
    void release();
    bool owns() const { return mOwned; }

    // What a second start asks of the running copy. False when no copy answered.
    static bool activateRunning(const QString& busName = QString::fromLatin1(kApplicationBusName));
    static bool openInRunning(const QStringList& paths,
                              const QString& busName = QString::fromLatin1(kApplicationBusName));
    static bool addWebLoginInRunning(const QString& url,
                                     const QString& busName = QString::fromLatin1(kApplicationBusName));

    // Called by the adaptor.
    void activate();
    void open(const QStringList& uris);
    void activateAction(const QString& action, const QVariantList& parameter);

signals:
    void activateRequested();
    // Local paths only; other URIs are refused.
    void openRequested(const QStringList& paths);
    void addWebLoginRequested(const QString& url);

private:
    QString mBusName;
    bool mOwned = false;
    bool mRegistered = false;
};

// One running copy when there is no session bus: an exclusive lock on
// "kevrolin/instance.lock" in the runtime folder ($XDG_RUNTIME_DIR, else a
// private folder in the temporary folder), held for the life of the object.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // True when this object holds the lock now; false when another copy does
    // (or the lock file cannot be made).
    bool acquire(const QString& lockPath = defaultPath());
    const QString& path() const { return mPath; }
    static QString defaultPath();

private:
    int mFd = -1;
    QString mPath;
};

class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(ApplicationBus* bus);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter,
                        const QVariantMap& platformData);

private:
    ApplicationBus* mBus;
};

} // namespace kv
