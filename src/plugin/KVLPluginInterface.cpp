/*
 * Ties the browser host to the database bundle, which it loads as a library, and over D-Bus to the
 * application. Record reads pass straight to the bundle's object, while a page to add moves
 * through callbacks: addNewRecord stores the address, starts the application or asks it for a
 * proof, and sendAddRecord sends the address once that proof has held. These steps share
 * mNewItemURL, where a null string means that no page waits. mAddRecordAnswer is emptied as it is
 * called, so a request hears one answer and a later failure goes out as addRecordDropped.
 */
#include "plugin/KVLPluginInterface.h"

#include "platform/BusPeer.h"
#include "platform/DistributedNotice.h"
#include "platform/DistributedNoticeListener.h"
#include "platform/Localization.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <utility>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv {

namespace {


constexpr char kBrowserLinkPath[] = "/com/morrowvale/Kevrolin/BrowserLink";
constexpr char kBrowserLinkInterface[] = "com.morrowvale.Kevrolin.BrowserLink";
// The application's answer to a proof it cannot give yet (no key before its unlock).
constexpr char kLinkNotReadyError[] = "com.morrowvale.Kevrolin.BrowserLink.Error.NotReady";
// Limits the proof call and the AddWebLogin call alike. Running out gives an error reply, which
// counts as a refused proof for the one and a failed request for the other.
constexpr int kProofCallMs = 25 * 1000;
constexpr int kProofRetryMs = 500;

QString nameHeldElsewhere() {
    return localized("Another program holds Kevrolin's name on the session bus, so the page was not sent to it.");
}

} // namespace

KVLPluginInterface::KVLPluginInterface(Options options, QObject* parent)
    : QObject(parent), mOptions(std::move(options)) {
    // The bundle comes first, because the sender check for deletion notices is set further down on
    // the object it provides.
    loadBundle(mOptions.bundlePath);
    mListener = std::make_unique<DistributedNoticeListener>(
        [this](const QString&, const QVariantList&) { reloadWeblogins(); });
    mListener->listen(QLatin1String(kNoticeDatabaseModified));
    // Only the application's own name: another program appearing sends nothing.
    mWatcher = new QDBusServiceWatcher(mOptions.applicationBusName, mOptions.bus,
                                       QDBusServiceWatcher::WatchForRegistration, this);
    // Fires for a start by hand as well as for one of ours; postAppleEvent returns early when no
    // page waits.
    connect(mWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { postAppleEvent(); });
    mLaunchTimer = new QTimer(this);
    mLaunchTimer->setSingleShot(true);
    connect(mLaunchTimer, &QTimer::timeout, this, [this] {
        // Cleared before the failure is told, so that a new request made from the answer can start
        // the application again.
        mLaunching = false;
        failAddRecord(localized("Kevrolin did not start in time, so the page was not added."));
    });

    // The pointer is looked at in every call, so without a bundle, or once the destructor has
    // cleared it, the prover gives no proof.
    mProver = mOptions.prover ? mOptions.prover : LinkProver([this](const QByteArray& message) {
        return mPluginInterfaceObj ? mPluginInterfaceObj->linkProof(message) : std::nullopt;
    });
    mListener->setSenderCheck([this](const QString& sender, const QString&) { return acceptsNotice(sender); });
    // Deletion notices hide a record until the next reload: only the proven application's.
    if (mPluginInterfaceObj)
        mPluginInterfaceObj->setNoticeSenderCheck(
            [this](const QString& sender) { return !sender.isEmpty() && sender == mProvenApplication; });
    // Watches no name until adoptApplication sets one. When the proven connection leaves the bus
    // its proof goes with it, and a restarted application has to prove itself anew.
    mProvenWatcher = new QDBusServiceWatcher(QString(), mOptions.bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(mProvenWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        if (name == mProvenApplication)
            mProvenApplication.clear();
    });
    // A proof can also be asked for when no page waits, hence the test before sending.
    connect(this, &KVLPluginInterface::applicationProven, this, [this](const QString&) {
        if (!mNewItemURL.isNull())
            sendAddRecord();
    });
    connect(this, &KVLPluginInterface::applicationNotReady, this, [this](const QString&) {
        // The page waits for the unlock (asked again meanwhile); its request is told so now.
        if (!mNewItemURL.isNull() && mAddRecordAnswer)
            answerAddRecord(AddRecordOutcome::WaitingForProof);
    });
    connect(this, &KVLPluginInterface::applicationProofRefused, this, [this](const QString&) {
        if (!mNewItemURL.isNull())
            failAddRecord(localized("The program holding Kevrolin's name on the session bus could not show that "
                                    "it is Kevrolin, so the page was not sent to it."));
    });
    mProofRetry = new QTimer(this);
    mProofRetry->setSingleShot(false);
    connect(mProofRetry, &QTimer::timeout, this, [this] {
        if (mNewItemURL.isNull())
            mProofRetry->stop();
        else
            proveApplication();
    });
    // An answer of "not ready" leaves the page waiting, so this timer is what ends the wait when
    // the unlock does not come.
    mProofDeadline = new QTimer(this);
    mProofDeadline->setSingleShot(true);
    connect(mProofDeadline, &QTimer::timeout, this, [this] {
        if (mNewItemURL.isNull())
            return;
        failAddRecord(localized("Kevrolin did not take the page within two minutes: it must be running and "
                                "unlocked to add a page."));
    });
}

KVLPluginInterface::~KVLPluginInterface() {
    // The plain pointer is cleared before the object is destroyed, so that anything called back
    // during its destruction finds no bundle instead of a half-destroyed one.
    mPluginInterfaceObj = nullptr;
    mOwnedObject.reset();
    // The library stays loaded: Qt keeps pointers into it (meta objects, resources).
}

QString KVLPluginInterface::ownFolder() {
    // Resolves the kernel's link to the running executable, so neither the working directory nor
    // the name it was called by matters: /opt/app/host gives /opt/app.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// Each early return leaves mPluginInterfaceObj null, and the forwarders then give their no-bundle
// answers. A relative path is refused because dlopen searches the library directories for a name
// without a slash.
void KVLPluginInterface::loadBundle(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isAbsolute() || !QFileInfo(path).isFile())
        return;
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call;
    // RTLD_LOCAL keeps the bundle's symbols out of the lookups of libraries loaded afterwards.
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        std::fprintf(stderr, "kevrolin-browser-host: the bundle could not be loaded: %s\n", ::dlerror());
        return;
    }
    auto version = reinterpret_cast<KVLSafariInterfaceVersionFn>(::dlsym(library, kPluginBundleVersionSymbol));
    auto factory = reinterpret_cast<KVLSafariPrincipalObjectFn>(::dlsym(library, kPluginBundleFactorySymbol));
    // The version is compared before the factory runs: calling virtual methods on an object built
    // against a different class layout would be undefined behaviour.
    if (!version || !factory || version() != kPluginBundleInterfaceVersion) {
        std::fprintf(stderr, "kevrolin-browser-host: the bundle is of another version\n");
        return;
    }
    mLibrary = library;
    // mOwnedObject owns the object; mPluginInterfaceObj is a plain view of it, so the two have to
    // change together.
    mOwnedObject.reset(factory());
    mPluginInterfaceObj = mOwnedObject.get();
}

// ---- forwarders ----------------------------------------------------------------

QString KVLPluginInterface::getDefaultUserName() {
    return mPluginInterfaceObj ? mPluginInterfaceObj->getDefaultUser() : QString();
}

bool KVLPluginInterface::isPasswordEnabled() {
    // Asked for the default user. addNewRecord uses the answer to tell a locked record file from
    // one that has no password.
    return mPluginInterfaceObj && mPluginInterfaceObj->hasPasswordForUser(getDefaultUserName());
}

bool KVLPluginInterface::checkPasswordValidity(const QString& password) {
    return mPluginInterfaceObj && mPluginInterfaceObj->isValidPassword(password, getDefaultUserName());
}

void KVLPluginInterface::decryptWithPassword(const QString& password) {
    if (mPluginInterfaceObj)
        mPluginInterfaceObj->decryptWrapperWithPassword(password);
}

std::optional<QVariantList> KVLPluginInterface::webloginsArray() {
    // None stands for the missing bundle here; whatever the bundle itself answers is passed on
    // unchanged. The list, page and search forwarders below follow the same rule.
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->webloginItemsArray();
}

std::optional<QVariantList> KVLPluginInterface::allItemsArray() {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->allTypesItemsArray();
}

std::optional<QVariantMap> KVLPluginInterface::webloginWithUniqueID(quint32 uniqueID) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->webloginWithUniqueID(uniqueID);
}

std::optional<QVariantList> KVLPluginInterface::webloginsPage(int first, int count, int* total) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->webloginItemsPage(first, count, total);
}

std::optional<QVariantList> KVLPluginInterface::allItemsPage(int first, int count, int* total) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->allTypesItemsPage(first, count, total);
}

std::optional<QVariantList> KVLPluginInterface::searchItems(const QString& text, bool webLogins, int count, int* total) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->searchItems(text, webLogins, count, total);
}

std::optional<QVariantMap> KVLPluginInterface::allTypesDictionary(const QString& uid) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->allTypesDictionary(uid);
}

void KVLPluginInterface::reloadDB() {
    if (mPluginInterfaceObj)
        mPluginInterfaceObj->reloadDB();
}

void KVLPluginInterface::reloadWeblogins() {
    if (!mPluginInterfaceObj)
        return;
    // The signal comes after the reload, so a slot that fetches the lists again gets the new
    // records.
    mPluginInterfaceObj->reloadRecords();
    emit recordsReloaded();
}

bool KVLPluginInterface::autoSubmit() {
    return mPluginInterfaceObj && mPluginInterfaceObj->autoSubmit();
}

void KVLPluginInterface::setAutoSubmit(bool enabled) {
    if (mPluginInterfaceObj)
        mPluginInterfaceObj->setAutoSubmit(enabled);
}

int KVLPluginInterface::clipboardClearSeconds() {
    return mPluginInterfaceObj ? mPluginInterfaceObj->clipboardClearSeconds() : -1;
}

int KVLPluginInterface::securityLockTime() {
    if (!mPluginInterfaceObj)
        return 0;
    const QString key = QLatin1String(kSafariPlugInLockTime);
    bool ok = false;
    const int minutes = mOptions.defaults->value(key).toInt(&ok);
    // Any number that can be read is returned as it is, a stored 0 included. With 15 stored the
    // result is 15; with nothing or a text such as "abc" the conversion fails, and 30 is stored
    // and returned.
    if (ok)
        return minutes;
    setSecurityLockTime(kDefaultPluginTimeout);
    return kDefaultPluginTimeout;
}

void KVLPluginInterface::setSecurityLockTime(int minutes) {
    if (mPluginInterfaceObj)
        mOptions.defaults->setValue(QLatin1String(kSafariPlugInLockTime), qlonglong{minutes});
}

// ---- application link ------------------------------------------------------------

bool KVLPluginInterface::FindDesktop() {
    if (!mOptions.bus.isConnected())
        return false;
    return !trustedApplicationConnection().isEmpty();
}

QString KVLPluginInterface::trustedApplicationConnection() {
    if (!mOptions.bus.isConnected())
        return QString();
    // Whoever holds the name must be a program of our user that may be the
    // application of this installation; only its proof makes it the application.
    const QDBusReply<QString> owner = mOptions.bus.interface()->serviceOwner(mOptions.applicationBusName);
    // An empty trustedApplication falls back to the path that would be started.
    const QString& trusted = mOptions.trustedApplication.isEmpty() ? mOptions.applicationPath : mOptions.trustedApplication;
    if (!owner.isValid() || !busPeerRuns(mOptions.bus, owner.value(), trusted))
        return QString();
    // This is the connection's unique name, of the form ":1.42". Unlike the well-known name it
    // does not pass to another program, so calls addressed to it reach the very connection that
    // was checked.
    return owner.value();
}

bool KVLPluginInterface::currentUserChangedOnDisk() {
    return mPluginInterfaceObj && mPluginInterfaceObj->currentUserChangedOnDisk();
}

// The empty sender is turned away first because both names it is compared with may be empty
// themselves, and would then match it.
bool KVLPluginInterface::acceptsNotice(const QString& sender) {
    // A reload only reads the files again, so the name's owner is heard before
    // its proof (an application still at its unlock); nobody else is.
    return !sender.isEmpty() &&
           (sender == mProvenApplication || sender == trustedApplicationConnection());
}

void KVLPluginInterface::adoptApplication(const QString& connection) {
    mProvenApplication = connection;
    // Replaces the list of watched names, so the departure of an earlier connection no longer
    // matters. The field and the watcher have to change together.
    mProvenWatcher->setWatchedServices({connection});
}

// A mutual challenge: our nonce goes to the name's owner, which answers with its own nonce and a
// proof; when that proof holds we send ours, made over the same two nonces. The result comes later
// as one of three signals, and the early returns below emit none, so a waiting page relies on the
// retry timer and the deadline.
void KVLPluginInterface::proveApplication() {
    if (mProofCall) {
        // Remembered rather than dropped, since the name may have changed hands after the open
        // call was made. The handler asks again when that call ends.
        mProveAgain = true;
        return;
    }
    const QString application = trustedApplicationConnection();
    // Without the key there is nothing to prove with: locked, or a record file without a password.
    if (application.isEmpty() || application == mProvenApplication || !linkProverReady(mProver))
        return;
    // Both connection names and both nonces enter the check of the answer, so the values used here
    // are captured for the handler and not read again there.
    const QString self = mOptions.bus.baseService();
    const QByteArray hostNonce = linkNonce();
    if (hostNonce.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(application, QLatin1String(kBrowserLinkPath),
                                                       QLatin1String(kBrowserLinkInterface),
                                                       QStringLiteral("ProveApplication"));
    call.setArguments({hostNonce});
    call.setAutoStartService(false);
    mProofCall = true;
    auto* watcher = new QDBusPendingCallWatcher(mOptions.bus.asyncCall(call, kProofCallMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, application, self, hostNonce](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // Reset before any signal goes out, so that a slot calling proveApplication makes
                // a new call instead of just setting mProveAgain.
                mProofCall = false;
                const QDBusPendingReply<QByteArray> reply = *finished;
                // A reply that does not carry a byte array counts as an error as well, and so ends
                // as a refused proof.
                if (reply.isError()) {
                    // Not unlocked yet: asked again while a page waits. Anything else is no proof.
                    if (reply.error().name() == QLatin1String(kLinkNotReadyError))
                        emit applicationNotReady(application);
                    else
                        emit applicationProofRefused(application);
                } else {
                    const QByteArray answer = reply.value();
                    // The answer is the application's nonce followed directly by its proof. left
                    // and mid accept an answer of any length, so the exact size test below is what
                    // turns away one that is too short or too long.
                    const QByteArray applicationNonce = answer.left(kLinkNonceBytes);
                    const QByteArray proof = answer.mid(kLinkNonceBytes);
                    if (answer.size() == kLinkNonceBytes + kLinkProofBytes &&
                        linkProofHolds(mProver, LinkSide::Application, application, self, hostNonce,
                                       applicationNonce, proof)) {
                        // Has to come before applicationProven is emitted: the slot leads to
                        // sendAddRecord, which reads mProvenApplication and sends nothing while it
                        // is empty.
                        adoptApplication(application);
                        // Ours in return, so that the application takes our word too.
                        if (const auto mine =
                                linkProof(mProver, LinkSide::Host, application, self, hostNonce, applicationNonce)) {
                            QDBusMessage confirm = QDBusMessage::createMethodCall(
                                application, QLatin1String(kBrowserLinkPath), QLatin1String(kBrowserLinkInterface),
                                QStringLiteral("ProveHost"));
                            confirm.setArguments({*mine});
                            confirm.setAutoStartService(false);
                            // Goes out before the signal below, whose slot may send the page. The
                            // bus keeps the order of messages between two connections, so our
                            // proof arrives ahead of the page.
                            mOptions.bus.send(confirm);
                        }
                        emit applicationProven(application);
                    } else {
                        std::fprintf(stderr, "kevrolin-browser-host: the owner of Kevrolin's bus name gave no valid proof\n");
                        emit applicationProofRefused(application);
                    }
                }
                // The flag is reset before the new call. If the owner is still the one just
                // proven, that call returns at once.
                if (std::exchange(mProveAgain, false))
                    proveApplication();
            });
}

// One page waits at a time. The answer can be called before this returns, as happens with each -1
// that follows failAddRecord.
int KVLPluginInterface::addNewRecord(const QString& url, AddRecordAnswer answer) {
    // A later request replaces one still waiting.
    if (mAddRecordAnswer)
        std::exchange(mAddRecordAnswer, nullptr)(AddRecordOutcome::Failed,
                                                 localized("A later New Record took the place of this one."));
    else if (!mNewItemURL.isNull())
        emit addRecordDropped(localized("A later New Record took the place of the page that waited for Kevrolin."));
    mNewItemURL = url;
    mAddRecordAnswer = std::move(answer);
    mProofRetry->stop();
    // waitForProof leaves a running deadline alone, so without this stop the new page would get
    // just the rest of the earlier page's time.
    mProofDeadline->stop();
    // Nothing to prove ourselves with, so nothing can make sure the page goes to Kevrolin.
    if (!linkProverReady(mProver)) {
        failAddRecord(isPasswordEnabled()
                          ? localized("Kevrolin is locked")
                          : localized("The browser sends pages only to a Kevrolin whose record file has a master "
                                      "password: without one it cannot tell Kevrolin from another program. The "
                                      "page was not sent."));
        return -1;
    }
    // A proof given earlier is enough while the same connection still holds the name, so the page
    // goes at once.
    if (!mProvenApplication.isEmpty() && trustedApplicationConnection() == mProvenApplication)
        return sendAddRecord();
    if (!FindDesktop()) {
        // A program holding the name keeps ours from taking it: starting it is no use.
        if (mOptions.bus.isConnected() && mOptions.bus.interface()->isServiceRegistered(mOptions.applicationBusName)) {
            failAddRecord(nameHeldElsewhere());
            return -1;
        }
        // Returns 0 before the outcome of the start is known; a failed start reaches the request
        // through its answer.
        launchKevrolin();
        return 0;
    }
    waitForProof();
    return 0;
}

void KVLPluginInterface::waitForProof() {
    // Also called when the name appears during a wait. Not restarting the deadline keeps an
    // application that comes and goes from prolonging the wait.
    if (!mProofDeadline->isActive())
        mProofDeadline->start(mOptions.proofWaitMilliseconds);
    // The first proof is asked for at once and then at every tick. A tick during an open call does
    // no more than set mProveAgain, so calls do not pile up.
    mProofRetry->start(kProofRetryMs);
    proveApplication();
}

void KVLPluginInterface::answerAddRecord(AddRecordOutcome outcome, const QString& problem) {
    // The member is emptied before the call, so an answer that makes a new request can store its
    // own callback without losing it afterwards.
    if (mAddRecordAnswer)
        std::exchange(mAddRecordAnswer, nullptr)(outcome, problem);
    else if (outcome == AddRecordOutcome::Failed)
        emit addRecordDropped(problem); // its request was told it waits
}

void KVLPluginInterface::failAddRecord(const QString& problem) {
    // Address and timers are cleared before the answer is told: the answer may call addNewRecord,
    // and clearing afterwards would wipe out the new page.
    mNewItemURL.clear();
    mLaunchTimer->stop();
    mProofRetry->stop();
    mProofDeadline->stop();
    answerAddRecord(AddRecordOutcome::Failed, problem);
}

// A return of 0 means that the call went out, not that the page was accepted; that is learned from
// the reply.
int KVLPluginInterface::sendAddRecord() {
    // To the connection that proved itself, and only while it holds the name.
    const QString application = mProvenApplication;
    if (application.isEmpty() || mNewItemURL.isNull())
        return -1;
    mProofRetry->stop();
    mProofDeadline->stop();
    QDBusMessage message = QDBusMessage::createMethodCall(application, QLatin1String(kBrowserLinkPath),
                                                          QLatin1String(kBrowserLinkInterface),
                                                          QStringLiteral("AddWebLogin"));
    // The address is taken out as it is sent, so a further proof or retry tick finds no page and
    // cannot send it twice.
    message.setArguments({std::exchange(mNewItemURL, QString())});
    message.setAutoStartService(false);
    // The application answers at once with its decision; the editor opens after the answer.
    auto* watcher = new QDBusPendingCallWatcher(mOptions.bus.asyncCall(message, kProofCallMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QString> reply = *finished;
        if (reply.isError()) {
            answerAddRecord(AddRecordOutcome::Failed,
                            localized("Kevrolin did not take the page (%1).").arg(reply.error().message()));
            return;
        }
        const QString decision = reply.value();
        // Two words stand for a page the application keeps for later; any other reply counts as
        // the editor having opened.
        answerAddRecord(decision == QLatin1String("waitingForUnlock")   ? AddRecordOutcome::WaitingForUnlock
                        : decision == QLatin1String("waitingForWindow") ? AddRecordOutcome::WaitingForWindow
                                                                         : AddRecordOutcome::Added);
    });
    return 0;
}

void KVLPluginInterface::postAppleEvent() {
    // One start can lead here twice, from the name watcher and from the bus's reply. The second
    // run either finds no page left or joins the wait already under way.
    mLaunching = false;
    mLaunchTimer->stop();
    if (mNewItemURL.isNull())
        return;
    if (!FindDesktop()) {
        failAddRecord(nameHeldElsewhere());
        return;
    }
    // Started by us or not, the page goes only after the proof.
    waitForProof();
}

void KVLPluginInterface::launchKevrolin() {
    // A request made during a start shares it: its address has already replaced the earlier one
    // and goes when the name appears. The flag is reset when the name appears, on timeout and when
    // the program cannot be started.
    if (mLaunching)
        return;
    mLaunching = true;
    // The bus starts the application when it has an activation file for it.
    const QDBusPendingCall call = mOptions.bus.interface()->asyncCall(QStringLiteral("StartServiceByName"),
                                                                      mOptions.applicationBusName, 0u);
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (!reply.isError()) {
            // Started (the name has appeared already) or running all along;
            // a name owned by another program is told as such.
            postAppleEvent();
            return;
        }
        // Reached on any error of the bus, for instance when no activation file exists for the
        // name; the program is then started by its path.
        spawnApplication();
    });
}

void KVLPluginInterface::spawnApplication() {
    const QString path = mOptions.applicationPath;
    // A launcher from the options takes the place of startDetached. Either way true speaks for the
    // start alone, not for the bus name, which the timer below waits for.
    const bool started = QFileInfo(path).isAbsolute() &&
                         (mOptions.launcher ? mOptions.launcher(path) : startDetached(path));
    if (!started) {
        // Reset here because the launch timer, which would otherwise do it, has not been started.
        mLaunching = false;
        std::fprintf(stderr, "kevrolin-browser-host: the application could not be started\n");
        failAddRecord(localized("Kevrolin could not be started, so the page was not added."));
        return;
    }
    // The address goes when the name appears; until then, this long at most.
    mLaunchTimer->start(mOptions.launchWaitMilliseconds);
}

bool KVLPluginInterface::startDetached(const QString& absolutePath) {
    const QFileInfo info(absolutePath);
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable())
        return false;
    // Encoded before the fork because it allocates memory, which the child must not do: another
    // thread may have held the allocator's lock at that moment.
    const QByteArray program = QFile::encodeName(absolutePath);
    // Opened before the fork so that a failure can still be returned. O_CLOEXEC does not carry
    // over to the dup2 copies, so standard input and output stay open across exec.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return false;
    // execv takes pointers to non-const characters but does not change the strings, so the cast is
    // harmless; the null ends the list.
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    // Only async-signal-safe calls between fork and exec. The grandchild runs
    // in a session of its own, so it outlives this process and is no zombie of it;
    // it never sees the browser's pipes.
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(devNull);
        return false;
    }
    if (child == 0) {
        ::setsid();
        // The middle process leaves at once, which keeps the wait below short and hands the
        // grandchild to init or a subreaper to be reaped.
        if (::fork() != 0)
            ::_exit(0);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(devNull);
    int status = 0;
    // A signal can interrupt the wait before the child has ended; stopping there would leave the
    // child as a zombie and its status unread.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Reports on the middle process. A failed exec happens in the grandchild and does not show
    // here; the launch timer then ends the request.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace kv
