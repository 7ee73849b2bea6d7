#pragma once
// The browser side's one link to the rest of the system: it loads the
// database bundle from the host's own folder and forwards to its principal
// object, reloads the records when the application announces a change, keeps
// the plug-in's lock time, and asks the application to add a web login for a
// page, starting it first when it is not running. The application is whoever
// holds its bus name and proves that it holds the unlocked record file's key
// (platform/BusPeerProof.h); nothing the user chose goes to a connection
// before its proof.
#include "platform/BusPeerProof.h"
#include "plugin/PluginBundleInterface.h"
#include "plugin/PluginDefaults.h"
#include "plugin/PluginMenu.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QTimer;

namespace kv {

class DistributedNoticeListener;

// What the extension needs to open a login page and fill it.
struct FillRequest {
    QString url;
    QString userName;
    QString password;
    bool autoSubmit = false;
};

class KVLPluginInterface : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPluginTimeout = 30;
    static constexpr char kSafariPlugInLockTime[] = "SafariPlugInLockTime";

    // Starts the program at an absolute path, detached; false when it could not be started.
    using Launcher = std::function<bool(const QString& absolutePath)>;

    struct Options {
        QString bundlePath;      // the library; a missing one gives the no-bundle answers
        QString applicationPath; // absolute path of the installed application, started when needed
        // The only program trusted to own the application's bus name (the
        // application of the host's own installation); empty: applicationPath.
        QString trustedApplication;
        PluginDefaults* defaults = nullptr; // required
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString applicationBusName = QStringLiteral("com.morrowvale.Kevrolin");
        Launcher launcher; // empty: startDetached
        // How long a started application has to take its bus name.
        int launchWaitMilliseconds = 60 * 1000;
        // How long a page waits for the application's proof (its unlock).
        int proofWaitMilliseconds = 2 * 60 * 1000;
        // What the proofs are made with; empty: the bundle's record file key.
        LinkProver prover;
    };

    // What became of an add request: the application opened the record
    // editor, or keeps the page until it is unlocked or its open window is
    // closed; the page waits here for the application's proof; or it failed.
    enum class AddRecordOutcome { Added, WaitingForUnlock, WaitingForWindow, WaitingForProof, Failed };
    // Told once, at the first of these; `problem` says why it failed.
    using AddRecordAnswer = std::function<void(AddRecordOutcome outcome, const QString& problem)>;

    explicit KVLPluginInterface(Options options, QObject* parent = nullptr);
    ~KVLPluginInterface() override;

    // The folder of this process's executable, where the bundle lies.
    static QString ownFolder();
    // Starts the program in a session of its own with nothing of ours open
    // (standard input and output lead to /dev/null), never through a shell.
    static bool startDetached(const QString& absolutePath);

    bool hasBundle() const { return mPluginInterfaceObj != nullptr; }
    PluginBundleInterface* mPluginInterfaceObj = nullptr;

    // Forwarders; without a bundle each answers the value in its comment.
    QString getDefaultUserName();                                        // null
    bool isPasswordEnabled();                                            // false
    bool checkPasswordValidity(const QString& password);                 // false
    void decryptWithPassword(const QString& password);                   // nothing
    std::optional<QVariantList> webloginsArray();                        // none
    std::optional<QVariantList> allItemsArray();                         // none
    // A page of either list sorted by "Field 1", case ignored; `total` the list's length.
    std::optional<QVariantList> webloginsPage(int first, int count, int* total);  // none
    std::optional<QVariantList> allItemsPage(int first, int count, int* total);   // none
    // The records the menus' filter takes, in that order: the first `count`, all counted.
    std::optional<QVariantList> searchItems(const QString& text, bool webLogins, int count, int* total); // none
    std::optional<QVariantMap> allTypesDictionary(const QString& uid);   // none
    void reloadDB();                                                     // nothing
    void reloadWeblogins();                                              // nothing
    bool autoSubmit();                                                   // false
    void setAutoSubmit(bool enabled);                                    // nothing
    int clipboardClearSeconds();                                         // -1
    // The web login with this unique ID, read here from the record file.
    std::optional<QVariantMap> webloginWithUniqueID(quint32 uniqueID);   // none

    // In the plug-in's own defaults: 0 without a bundle; 30 stored when unset.
    int securityLockTime();
    void setSecurityLockTime(int minutes);

    // Record menus, built afresh at every call; without a bundle or while
    // locked they are empty.
    PluginMenu menuWithWebLoginsasTitles(const QString& filter);
    PluginMenu menuWithAllTypesItemsTitles(const QString& filter);
    PluginMenu menuWithRecordDescription(const QVariantMap& item);
    static PluginMenu menuWithTitleCopy(const QString& value);
    PluginMenu menuForSearchString(const QString& text);
    // The fill request for a chosen web login, with the auto-submit setting.
    std::optional<FillRequest> autoFillWithObject(const QVariantMap& webLogin);
    // The address trimmed of blanks and tabs, "www." given "http://"; none
    // when the dictionary has no address.
    static std::optional<FillRequest> fillRequestFor(const QVariantMap& webLogin, bool autoSubmit);

    // Application link. 0 when the request was sent or waits for the
    // application (to start, or to prove itself); -1 when it could not be
    // sent. `answer` learns what became of it; an address that failed is dropped.
    int addNewRecord(const QString& url, AddRecordAnswer answer = {});
    // The application's name appeared on the bus: the waiting address goes
    // once the application has proved itself.
    void postAppleEvent();
    void launchKevrolin();
    // Whether a program of our user that may be the application (the trusted
    // program, or one whose program is hidden) owns its bus name.
    bool FindDesktop();
    // The unique name of that connection; empty when none. Not yet a proof.
    QString trustedApplicationConnection();
    const QString& mnewItemURL() const { return mNewItemURL; }

    // The application's connection once it proved itself; empty before.
    const QString& provenApplication() const { return mProvenApplication; }
    // Asks the owner of the application's name for its proof and gives ours
    // in return, when the bundle holds the record file's key. One at a time.
    void proveApplication();
    const LinkProver& linkProver() const { return mProver; }
    // See PluginBundleInterface; false without a bundle.
    bool currentUserChangedOnDisk();

signals:
    // The records were read again after the application's change.
    void recordsReloaded();
    // The owner of the application's name proved itself, or could not.
    void applicationProven(const QString& connection);
    void applicationProofRefused(const QString& connection);
    // It holds no record file key yet (before its unlock).
    void applicationNotReady(const QString& connection);
    // A page that waited here was dropped after its request had its answer.
    void addRecordDropped(const QString& problem);

private:
    int sendAddRecord();
    // Drops the waiting address and tells its request why.
    void failAddRecord(const QString& problem);
    void answerAddRecord(AddRecordOutcome outcome, const QString& problem = QString());
    void waitForProof();
    void loadBundle(const QString& path);
    void spawnApplication();
    void adoptApplication(const QString& connection);
    bool acceptsNotice(const QString& sender);

    Options mOptions;
    void* mLibrary = nullptr;
    std::unique_ptr<PluginBundleInterface> mOwnedObject;
    std::unique_ptr<DistributedNoticeListener> mListener;
    QDBusServiceWatcher* mWatcher = nullptr;
    QString mNewItemURL;
    AddRecordAnswer mAddRecordAnswer;
    QTimer* mLaunchTimer = nullptr;
    bool mLaunching = false;
    LinkProver mProver;
    QString mProvenApplication;
    QDBusServiceWatcher* mProvenWatcher = nullptr;
    bool mProofCall = false;
    bool mProveAgain = false;
    // While a page waits for the proof: asked again this often, until the deadline.
    QTimer* mProofRetry = nullptr;
    QTimer* mProofDeadline = nullptr;
};

} // namespace kv
