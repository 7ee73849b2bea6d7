#include "plugin/BrowserHost.h"

#include "platform/BusPeer.h"
#include "platform/DistributedNotice.h"
#include "platform/DistributedNoticeListener.h"
#include "platform/Localization.h"
#include "plugin/KVLPluginInterface.h"
#include "plugin/NativeMessaging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>

#include <algorithm>
#include <limits>
#include <utility>

namespace kv {

namespace {

void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

QJsonValue fillJson(const std::optional<FillRequest>& fill) {
    if (!fill)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("url"), fill->url},
                       {QStringLiteral("userName"), fill->userName},
                       {QStringLiteral("password"), fill->password},
                       {QStringLiteral("autoSubmit"), fill->autoSubmit}};
}

// Menus opened that keep their references; older ones then answer as out of date.
constexpr std::size_t kMostMenuGroups = 16;
// Longer than the extension waits for a page to load.
constexpr int kFillAnswerMs = 100 * 1000;

// A record's unique ID as the application sends it: decimal, not 0.
std::optional<quint32> recordReference(const QString& text) {
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    for (const QChar ch : text)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const quint32 id = text.toUInt(&ok);
    return ok && id != 0 ? std::optional<quint32>(id) : std::nullopt;
}

// What the extension reports of a failed fill, as the application is told it.
QString failureReason(const QString& reason) {
    static const QStringList known{QStringLiteral("timeout"), QStringLiteral("host"),   QStringLiteral("form"),
                                   QStringLiteral("address"), QStringLiteral("locked"), QStringLiteral("nothing"),
                                   QStringLiteral("pageClosed")};
    return known.contains(reason) ? reason : QStringLiteral("script");
}

QJsonValue orNull(const std::optional<QVariantList>& list) {
    return list ? QJsonValue(QJsonArray::fromVariantList(*list)) : QJsonValue();
}

// A QTimer interval for a wait: at least a millisecond, at most what an int holds.
int timerInterval(std::chrono::milliseconds wait) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, std::numeric_limits<int>::max()));
}

} // namespace

struct BrowserHost::Reader {
    NativeMessageReader frames;
};

BrowserHost::BrowserHost(KVLPluginInterface& bridge, Writer writer, QDBusConnection bus,
                         QString applicationBusName, QObject* parent)
    : QObject(parent), mBridge(bridge), mWriter(std::move(writer)), mBus(std::move(bus)),
      mApplicationBusName(std::move(applicationBusName)),
      mToolbarItem(QStringLiteral(KV_MAKER_SITE_NAME), QStringLiteral(KV_MAKER_SITE_URL)),
      mClock([] { return std::chrono::steady_clock::now(); }), mReader(std::make_unique<Reader>()) {
    // Both delays guard the password: a timer only says when to look again, the
    // lock's steady clock says whether the time is over (a timer may be early).
    mAttemptTimer.setSingleShot(true);
    mAttemptTimer.setTimerType(Qt::PreciseTimer);
    connect(&mAttemptTimer, &QTimer::timeout, this, [this] {
        const SecuritySettingsController::Milliseconds left = mLock.waitBeforeNextAttempt();
        if (left.count() > 0) {
            mAttemptTimer.start(timerInterval(left));
            return;
        }
        if (auto answer = std::exchange(mAttemptReply, nullptr))
            answer();
    });
    mSecurityTimer.setSingleShot(true);
    mSecurityTimer.setTimerType(Qt::PreciseTimer);
    connect(&mSecurityTimer, &QTimer::timeout, this, [this] {
        const SecuritySettingsController::Milliseconds left = mLock.remaining();
        if (mUnlocked && left.count() > 0)
            mSecurityTimer.start(timerInterval(left));
        else
            invalidatePass();
    });
    mFillTimer.setSingleShot(true);
    mFillTimer.setTimerType(Qt::PreciseTimer);
    connect(&mFillTimer, &QTimer::timeout, this, [this] {
        if (!mFill)
            return;
        if (mFill->sent) {
            endFill(QStringLiteral("failed"), QStringLiteral("noAnswer"));
            return;
        }
        // As the lock: the timer says when to look, the clock whether the time is over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mFill->deadline - mClock());
        if (left.count() > 0)
            mFillTimer.start(timerInterval(left));
        else
            expireFillIfDue();
    });
    connect(&mBridge, &KVLPluginInterface::recordsReloaded, this, [this] {
        forgetMenus();
        sendEvent(QStringLiteral("recordsChanged"));
    });
    mUserListener = std::make_unique<DistributedNoticeListener>(
        [this](const QString&, const QVariantList&) { userChanged(); });
    mUserListener->setSenderCheck([this](const QString& sender, const QString&) { return userChangeAccepted(sender); });
    mUserListener->listen(QLatin1String(kNoticeDefaultUserChanged));
    mWatcher = new QDBusServiceWatcher(mApplicationBusName, mBus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(mWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { announce(); });
    // A fill that waited for the unlock from a program that could not prove
    // itself is over: nothing of a record was ever asked for by Kevrolin.
    connect(&mBridge, &KVLPluginInterface::applicationProofRefused, this, [this](const QString& connection) {
        if (mFill && mFill->record == 0 && mFill->application == connection)
            endFill(QStringLiteral("failed"), QStringLiteral("notProven"), false);
    });
    connect(&mBridge, &KVLPluginInterface::addRecordDropped, this, [this](const QString& problem) {
        sendEvent(QStringLiteral("newRecordDropped"), QJsonObject{{QStringLiteral("text"), problem}});
    });
}

BrowserHost::~BrowserHost() {
    if (mAttached)
        mBus.unregisterObject(QLatin1String(kBrowserHostObjectPath));
}

bool BrowserHost::attach() {
    if (!mBus.isConnected())
        return false;
    mAttached = mBus.registerObject(QLatin1String(kBrowserHostObjectPath), this,
                                    QDBusConnection::ExportScriptableSlots);
    announce();
    return mAttached;
}

void BrowserHost::announce() {
    if (!mAttached)
        return;
    // Only to our user's application of this installation, at the connection
    // just checked: a program that took the name learns nothing of us.
    const QString application = mBridge.trustedApplicationConnection();
    if (application.isEmpty())
        return;
    // The application learns our unique name from the call; it is never started for this.
    QDBusMessage message =
        QDBusMessage::createMethodCall(application, QLatin1String(kBrowserLinkObjectPath),
                                       QLatin1String(kBrowserLinkInterface), QStringLiteral("AnnounceHost"));
    message.setAutoStartService(false);
    mBus.send(message);
    // Unlocked already (or the bundle holds the key): the proofs can be made now.
    mBridge.proveApplication();
}

// ---- messages from the extension -------------------------------------------------

void BrowserHost::receive(const char* data, std::size_t size) {
    for (NativeMessageReader::Event& event : mReader->frames.feed(data, size)) {
        if (event.kind == NativeMessageReader::Event::Oversize) {
            sendError(QJsonValue(), QString(), QStringLiteral("The message is larger than 1 MiB"));
            continue;
        }
        handleMessage(event.payload);
        std::fill(event.payload.begin(), event.payload.end(), '\0');
    }
}

void BrowserHost::sendError(const QJsonValue& id, const QString& message, const QString& text) {
    QJsonObject reply{{QStringLiteral("id"), id}, {QStringLiteral("error"), text}};
    if (!message.isEmpty())
        reply.insert(QStringLiteral("message"), message);
    mWriter(frameNativeMessage(reply));
}

void BrowserHost::sendEvent(const QString& event, QJsonObject fields) {
    fields.insert(QStringLiteral("event"), event);
    mWriter(frameNativeMessage(fields));
}

void BrowserHost::handleMessage(const QByteArray& json) {
    NativeRequest request;
    QString error;
    if (!parseNativeRequest(json, &request, &error)) {
        sendError(request.id, request.message, error);
        return;
    }
    expireIfDue();
    expireFillIfDue();
    const QString& name = request.message;
    const QJsonValue& argument = request.argument;
    const auto reply = [&](const QJsonValue& result) {
        writeNativeReply(mWriter, QJsonObject{{QStringLiteral("id"), request.id}, {QStringLiteral("message"), name}},
                         result);
    };
    const auto menuObject = [&](bool* ok) -> QVariant {
        *ok = false;
        if (!IsIntialPassCheckComplete()) {
            sendError(request.id, name, QStringLiteral("Kevrolin is locked"));
            return {};
        }
        const auto found = mMenuObjects.constFind(static_cast<qint64>(argument.toDouble()));
        if (found == mMenuObjects.cend()) {
            sendError(request.id, name, QStringLiteral("The menu is out of date"));
            return {};
        }
        *ok = true;
        return found.value();
    };

    if (name == QLatin1String("checkPasswordValidity") || name == QLatin1String("decryptWithPassword") ||
        name == QLatin1String("unlock")) {
        // Checked against the current user's file as it is now.
        takeUpUserChangedOnDisk();
        queuePasswordAttempt({request.id, name, argument.toString()});
    } else if (name == QLatin1String("getDefaultUserName")) {
        const QString user = mBridge.getDefaultUserName();
        reply(user.isNull() ? QJsonValue() : QJsonValue(user));
    } else if (name == QLatin1String("isPasswordEnabled")) {
        reply(mBridge.isPasswordEnabled());
    } else if (name == QLatin1String("IsIntialPassCheckComplete")) {
        reply(IsIntialPassCheckComplete());
    } else if (name == QLatin1String("invalidatePass")) {
        invalidatePass();
        reply(QJsonValue());
    } else if (name == QLatin1String("webloginsArray")) {
        reply(orNull(mBridge.webloginsArray()));
    } else if (name == QLatin1String("allItemsArray")) {
        reply(orNull(mBridge.allItemsArray()));
    } else if (name == QLatin1String("allTypesDictionary")) {
        const auto type = mBridge.allTypesDictionary(argument.toString());
        reply(type ? QJsonValue(QJsonObject::fromVariantMap(*type)) : QJsonValue());
    } else if (name == QLatin1String("reloadDB")) {
        // The reloaded file has no key: the plug-in is locked again.
        const bool wasUnlocked = mUnlocked;
        invalidatePass();
        if (!wasUnlocked)
            mBridge.reloadDB();
        reply(QJsonValue());
    } else if (name == QLatin1String("reloadWeblogins")) {
        mBridge.reloadWeblogins();
        reply(QJsonValue());
    } else if (name == QLatin1String("autoSubmit")) {
        reply(mBridge.autoSubmit());
    } else if (name == QLatin1String("setAutoSubmit")) {
        mBridge.setAutoSubmit(argument.toBool());
        reply(QJsonValue());
    } else if (name == QLatin1String("securityLockTime")) {
        reply(mBridge.securityLockTime());
    } else if (name == QLatin1String("setSecurityLockTime")) {
        // As in the options window: only with the password accepted.
        if (!IsIntialPassCheckComplete()) {
            sendError(request.id, name, QStringLiteral("Kevrolin is locked"));
            return;
        }
        mBridge.setSecurityLockTime(argument.toInt());
        reply(QJsonValue());
    } else if (name == QLatin1String("setSecurityLockTimeText")) {
        if (!IsIntialPassCheckComplete()) {
            sendError(request.id, name, QStringLiteral("Kevrolin is locked"));
            return;
        }
        const DMPageNumberFormatter formatter(1, kMaxLockMinutes);
        const QString text = argument.toString();
        const DMPageNumberFormatter::Partial check = formatter.isPartialStringValid(text);
        QJsonObject result{{QStringLiteral("accepted"), check == DMPageNumberFormatter::Partial::Accepted},
                           {QStringLiteral("beep"), check == DMPageNumberFormatter::Partial::RefusedWithBeep}};
        int minutes = 0;
        if (check == DMPageNumberFormatter::Partial::Accepted && formatter.getObjectValue(&minutes, text)) {
            mBridge.setSecurityLockTime(minutes);
            result.insert(QStringLiteral("minutes"), minutes);
            // The new lock time counts from now.
            if (mUnlocked) {
                mLock.unlockFor(minutes);
                mSecurityTimer.start(timerInterval(mLock.remaining()));
            }
        }
        reply(result);
    } else if (name == QLatin1String("addNewRecord")) {
        // Only an unlocked browser side can show Kevrolin who it is.
        if (!IsIntialPassCheckComplete()) {
            sendError(request.id, name, QStringLiteral("Kevrolin is locked"));
            return;
        }
        // Answered with what the application decided ("added": its editor
        // opened; it keeps the page until it is unlocked or its window is
        // closed), "waitingForKevrolin" while the page waits here for its
        // proof, or the reason it failed.
        const QJsonObject head{{QStringLiteral("id"), request.id}, {QStringLiteral("message"), name}};
        mBridge.addNewRecord(argument.toString(), [self = QPointer<BrowserHost>(this), head](
                                                      KVLPluginInterface::AddRecordOutcome outcome,
                                                      const QString& problem) {
            if (!self)
                return;
            using Outcome = KVLPluginInterface::AddRecordOutcome;
            switch (outcome) {
            case Outcome::Added:
                writeNativeReply(self->mWriter, head, QStringLiteral("added"));
                break;
            case Outcome::WaitingForUnlock:
                writeNativeReply(self->mWriter, head, QStringLiteral("waitingForUnlock"));
                break;
            case Outcome::WaitingForWindow:
                writeNativeReply(self->mWriter, head, QStringLiteral("waitingForWindow"));
                break;
            case Outcome::WaitingForProof:
                writeNativeReply(self->mWriter, head, QStringLiteral("waitingForKevrolin"));
                break;
            case Outcome::Failed:
                self->sendError(head.value(QStringLiteral("id")), head.value(QStringLiteral("message")).toString(),
                                problem);
                break;
            }
        });
    } else if (name == QLatin1String("lockState")) {
        takeUpUserChangedOnDisk();
        reply(lockStateJson());
    } else if (name == QLatin1String("mainMenu")) {
        // A new main menu replaces what the earlier ones carried.
        forgetMenus();
        const bool unlocked = IsIntialPassCheckComplete();
        // The top level only: the record submenus are asked for when opened.
        PluginMenu menu = mToolbarItem.mainMenu(unlocked, mBridge.autoSubmit(), PluginMenu(), PluginMenu());
        QJsonObject mainJson = menuJson(menu);
        QJsonArray items = mainJson.value(QStringLiteral("items")).toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            QJsonObject item = items[i].toObject();
            const int tag = item.value(QStringLiteral("tag")).toInt();
            if (unlocked && (tag == KVLToolbarItem::kWebLogins || tag == KVLToolbarItem::kOtherRecords)) {
                item.remove(QStringLiteral("submenu"));
                item.insert(QStringLiteral("lazy"), tag == KVLToolbarItem::kWebLogins ? QStringLiteral("webLoginsMenu")
                                                                                      : QStringLiteral("otherRecordsMenu"));
            }
            static const char* const commands[] = {"none",           "openMakerSite",    "sessionExpired", "newRecord",
                                                   "securityOptions", "toggleAutoSubmit", "help"};
            const auto popCommand = KVLToolbarItem::kVLPopClicked(item.value(QStringLiteral("tag")).toInt(), unlocked);
            item.insert(QStringLiteral("command"), QLatin1String(commands[static_cast<int>(popCommand)]));
            items[i] = item;
        }
        mainJson.insert(QStringLiteral("items"), items);
        mainJson.insert(QStringLiteral("state"), lockStateJson());
        reply(mainJson);
    } else if (name == QLatin1String("menuForSearchString")) {
        const QString text = argument.toString();
        switch (KVLToolbarItem::searchBoxAction(text, IsIntialPassCheckComplete())) {
        case KVLToolbarItem::Reaction::AskPassword:
            reply(QJsonObject{{QStringLiteral("reaction"), QStringLiteral("askPassword")}});
            break;
        case KVLToolbarItem::Reaction::Nothing:
            reply(QJsonObject{{QStringLiteral("reaction"), QStringLiteral("nothing")}});
            break;
        case KVLToolbarItem::Reaction::ShowMenu:
            reply(QJsonObject{{QStringLiteral("reaction"), QStringLiteral("showMenu")},
                              {QStringLiteral("menu"), searchJson(text)}});
            break;
        }
    } else if (name == QLatin1String("webLoginsMenu") || name == QLatin1String("otherRecordsMenu")) {
        if (!IsIntialPassCheckComplete()) {
            sendError(request.id, name, QStringLiteral("Kevrolin is locked"));
            return;
        }
        reply(pageJson(static_cast<qint64>(argument.toDouble()), name == QLatin1String("webLoginsMenu")));
    } else if (name == QLatin1String("recordMenu")) {
        bool ok = false;
        const QVariant object = menuObject(&ok);
        if (ok && object.typeId() != QMetaType::QVariantMap) {
            sendError(request.id, name, QStringLiteral("The menu is out of date"));
        } else if (ok) {
            beginMenuGroup();
            reply(menuJson(mBridge.menuWithRecordDescription(object.toMap())));
        }
    } else if (name == QLatin1String("fillDone")) {
        fillReported(argument);
        reply(QJsonValue());
    } else if (name == QLatin1String("fillPageClosed")) {
        // The tab that waited for the unlock was closed: the fill is not taken elsewhere.
        if (mFill && !mFill->sent && static_cast<qint64>(argument.toDouble()) == mFill->id)
            endFill(QStringLiteral("dropped"), QStringLiteral("pageClosed"));
        reply(QJsonValue());
    } else if (name == QLatin1String("openUserGuide")) {
        reply(openUserGuide());
    } else if (name == QLatin1String("webLoginAction")) {
        bool ok = false;
        const QVariant object = menuObject(&ok);
        if (ok)
            reply(fillJson(object.typeId() == QMetaType::QVariantMap ? mBridge.autoFillWithObject(object.toMap())
                                                                      : std::nullopt));
    } else if (name == QLatin1String("copyToClipBoard")) {
        bool ok = false;
        const QVariant object = menuObject(&ok);
        if (ok && object.typeId() != QMetaType::QString)
            sendError(request.id, name, QStringLiteral("The menu is out of date"));
        else if (ok)
            reply(QJsonObject{{QStringLiteral("value"), object.toString()},
                              {QStringLiteral("clearSeconds"), mBridge.clipboardClearSeconds()}});
    } else if (name == QLatin1String("openMakerSite")) {
        reply(fillJson(KVLPluginInterface::fillRequestFor(mToolbarItem.makerSiteLogin(), false)));
    }
}

QJsonObject BrowserHost::lockStateJson() {
    const QString user = mBridge.getDefaultUserName();
    return QJsonObject{{QStringLiteral("passwordEnabled"), mBridge.isPasswordEnabled()},
                       {QStringLiteral("unlocked"), IsIntialPassCheckComplete()},
                       {QStringLiteral("userName"), user.isNull() ? QJsonValue() : QJsonValue(user)},
                       {QStringLiteral("lockTime"), mBridge.securityLockTime()},
                       {QStringLiteral("autoSubmit"), mBridge.autoSubmit()},
                       {QStringLiteral("hasBundle"), mBridge.hasBundle()},
                       {QStringLiteral("pendingFill"), mFill && !mFill->sent}};
}

void BrowserHost::beginMenuGroup() {
    mMenuGroups.emplace_back();
    while (mMenuGroups.size() > kMostMenuGroups) {
        for (const qint64 reference : mMenuGroups.front())
            mMenuObjects.remove(reference);
        mMenuGroups.pop_front();
    }
}

qint64 BrowserHost::keepMenuObject(const QVariant& object) {
    if (mMenuGroups.empty())
        beginMenuGroup();
    const qint64 reference = mNextReference++;
    mMenuObjects.insert(reference, object);
    mMenuGroups.back().push_back(reference);
    return reference;
}

namespace {

QJsonObject loginEntry(const QVariantMap& login, const std::function<qint64(const QVariant&)>& keep) {
    return QJsonObject{{QStringLiteral("title"), login.value(QStringLiteral("Description ")).toString()},
                       {QStringLiteral("action"), QLatin1String(kActionWebLogin)},
                       {QStringLiteral("ref"), keep(login)}};
}

// An other record: its field submenu is asked for by its reference when opened.
QJsonObject recordEntry(const QVariantMap& record, const std::function<qint64(const QVariant&)>& keep) {
    return QJsonObject{{QStringLiteral("title"), record.value(QStringLiteral("Field 1")).toString()},
                       {QStringLiteral("ref"), keep(record)},
                       {QStringLiteral("lazy"), QStringLiteral("recordMenu")}};
}

} // namespace

QJsonObject BrowserHost::pageJson(qint64 page, bool logins) {
    beginMenuGroup();
    const auto keep = [this](const QVariant& object) { return keepMenuObject(object); };
    // Only the page's records are read out of the bundle.
    const int first = static_cast<int>(std::min<qint64>(page * kMenuPageSize, std::numeric_limits<int>::max()));
    int total = 0;
    const std::optional<QVariantList> records = logins ? mBridge.webloginsPage(first, kMenuPageSize, &total)
                                                       : mBridge.allItemsPage(first, kMenuPageSize, &total);
    const qint64 pages = std::max<qint64>(1, (qint64{total} + kMenuPageSize - 1) / kMenuPageSize);
    QJsonArray items;
    for (const QVariant& record : records.value_or(QVariantList()))
        items.append(logins ? loginEntry(record.toMap(), keep) : recordEntry(record.toMap(), keep));
    return QJsonObject{{QStringLiteral("title"), QString()},
                       {QStringLiteral("items"), items},
                       {QStringLiteral("page"), page},
                       {QStringLiteral("pages"), pages},
                       {QStringLiteral("total"), total}};
}

QJsonObject BrowserHost::searchJson(const QString& text) {
    beginMenuGroup();
    const auto keep = [this](const QVariant& object) { return keepMenuObject(object); };
    QJsonArray menu;
    const auto part = [&](bool logins, const QString& title) {
        int found = 0;
        const std::optional<QVariantList> records = mBridge.searchItems(text, logins, kSearchEntries, &found);
        if (!records || found == 0)
            return;
        QJsonArray items;
        for (const QVariant& record : *records)
            items.append(logins ? loginEntry(record.toMap(), keep) : recordEntry(record.toMap(), keep));
        if (found > kSearchEntries)
            items.append(QJsonObject{{QStringLiteral("title"),
                                      localized("%1 more, refine the search").arg(found - kSearchEntries)},
                                     {QStringLiteral("more"), true}});
        menu.append(QJsonObject{{QStringLiteral("title"), title},
                                {QStringLiteral("submenu"),
                                 QJsonObject{{QStringLiteral("title"), QString()}, {QStringLiteral("items"), items}}}});
    };
    part(true, localized("Web Logins"));
    part(false, localized("Other Types"));
    return QJsonObject{{QStringLiteral("title"), QString()}, {QStringLiteral("items"), menu}};
}

void BrowserHost::setUserGuide(QString path, std::function<bool(const QString&)> opener) {
    mUserGuide = std::move(path);
    mGuideOpener = std::move(opener);
}

bool BrowserHost::openUserGuide() {
    if (mUserGuide.isEmpty() || !QFileInfo(mUserGuide).isFile())
        return false;
    if (mGuideOpener)
        return mGuideOpener(mUserGuide);
    // Our standard output is the browser's channel: the viewer gets none of ours.
    QProcess viewer;
    viewer.setProgram(QStringLiteral("xdg-open"));
    viewer.setArguments({mUserGuide});
    viewer.setStandardInputFile(QProcess::nullDevice());
    viewer.setStandardOutputFile(QProcess::nullDevice());
    viewer.setStandardErrorFile(QProcess::nullDevice());
    return viewer.startDetached();
}

QJsonObject BrowserHost::menuJson(const PluginMenu& menu) {
    return menuToJson(menu, [this](const QVariant& object) { return keepMenuObject(object); });
}

void BrowserHost::forgetMenus() {
    // References are never given twice, so an old menu cannot reach a new object.
    mMenuObjects.clear();
    mMenuGroups.clear();
}

// ---- password checks ----------------------------------------------------------------

void BrowserHost::queuePasswordAttempt(PasswordAttempt attempt) {
    mAttempts.push_back(std::move(attempt));
    runPasswordAttempts();
}

void BrowserHost::runPasswordAttempts() {
    if (mAttemptRunning)
        return;
    while (!mAttempts.empty()) {
        PasswordAttempt attempt = std::move(mAttempts.front());
        mAttempts.pop_front();
        bool right = false;
        if (attempt.message == QLatin1String("checkPasswordValidity"))
            right = mBridge.checkPasswordValidity(attempt.password);
        else
            right = unlock(attempt.password);
        wipe(attempt.password);
        const bool hasPassword = mBridge.isPasswordEnabled();
        SecuritySettingsController::Milliseconds delay(0);
        if (hasPassword && !right)
            delay = mLock.wrongPassword();
        else if (hasPassword)
            mLock.rightPassword();
        QJsonValue result;
        if (attempt.message == QLatin1String("checkPasswordValidity"))
            result = right;
        else if (attempt.message == QLatin1String("unlock"))
            result = right || !hasPassword;
        const QJsonObject head{{QStringLiteral("id"), attempt.id}, {QStringLiteral("message"), attempt.message}};
        if (delay.count() == 0) {
            writeNativeReply(mWriter, head, result);
            if (right) {
                // A fill that waited for this unlock goes on now; one that
                // waits without its record gets it once the proofs are made.
                startFill(true);
                mBridge.proveApplication();
            }
            continue;
        }
        // A wrong password is answered only when its delay is over, and the
        // checks asked meanwhile wait for it.
        mAttemptRunning = true;
        mAttemptReply = [this, head, result] {
            mAttemptRunning = false;
            writeNativeReply(mWriter, head, result);
            runPasswordAttempts();
        };
        mAttemptTimer.start(timerInterval(delay));
        return;
    }
}

// ---- the lock ---------------------------------------------------------------------------

bool BrowserHost::IsIntialPassCheckComplete() {
    expireIfDue();
    return (mUnlocked && mLock.IsIntialPassCheckComplete()) || !mBridge.isPasswordEnabled();
}

void BrowserHost::setLockClock(SecuritySettingsController::Clock clock) {
    mClock = clock;
    mLock = SecuritySettingsController(std::move(clock));
}

void BrowserHost::expireIfDue() {
    if (mUnlocked && !mLock.IsIntialPassCheckComplete())
        invalidatePass();
}

bool BrowserHost::unlock(const QString& password) {
    if (!mBridge.isPasswordEnabled() || !mBridge.checkPasswordValidity(password))
        return false;
    mBridge.decryptWithPassword(password);
    mUnlocked = true;
    // A correct password restarts the full lock time.
    mLock.unlockFor(std::clamp(mBridge.securityLockTime(), 1, kMaxLockMinutes));
    mSecurityTimer.start(timerInterval(mLock.remaining()));
    return true;
}

void BrowserHost::invalidatePass() {
    mSecurityTimer.stop();
    const bool wasUnlocked = mUnlocked;
    mUnlocked = false;
    mLock.invalidatePass();
    forgetMenus();
    // Not only hidden: the bundle drops the file object with its key and the lists.
    if (wasUnlocked)
        mBridge.reloadDB();
    sendEvent(QStringLiteral("locked"));
}

bool BrowserHost::userChangeAccepted(const QString& sender) {
    if (sender.isEmpty())
        return false;
    if (sender == mBridge.provenApplication())
        return true;
    // The owner of the application's name before its proof (an application at
    // its start-up unlock, whose key differs from ours): believed only when
    // the files show the change. Nobody else is heard.
    return sender == mBridge.trustedApplicationConnection() && mBridge.currentUserChangedOnDisk();
}

void BrowserHost::takeUpUserChangedOnDisk() {
    if (!mUnlocked && mBridge.currentUserChangedOnDisk())
        userChanged();
}

void BrowserHost::userChanged() {
    mSecurityTimer.stop();
    mUnlocked = false;
    mLock.handleUserSwitch();
    forgetMenus();
    mBridge.reloadDB();
    // Another user's records: the waiting fill named a record of the one before.
    if (mFill)
        endFill(QStringLiteral("dropped"), QStringLiteral("userChanged"));
    sendEvent(QStringLiteral("userChanged"));
    sendEvent(QStringLiteral("locked"));
}

// ---- fill requests from the application ---------------------------------------------

bool BrowserHost::callerIsApplication() {
    if (!calledFromDBus())
        return false;
    // Only the connection that proved it holds the record file's key.
    const QString caller = message().service();
    return !caller.isEmpty() && caller == mBridge.provenApplication();
}

QString BrowserHost::Fill(const QString& record, bool autoSubmit) {
    if (!callerIsApplication()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the application may ask for a fill"));
        return {};
    }
    expireFillIfDue();
    const std::optional<quint32> id = recordReference(record);
    if (!id) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Not a record's unique ID"));
        return {};
    }
    // The record of the fill this connection said waits: its tab is the one filled.
    if (mFill && mFill->record == 0 && !mFill->sent && mFill->application == message().service()) {
        mFill->record = *id;
        mFill->autoSubmit = autoSubmit;
        if (!IsIntialPassCheckComplete())
            return QStringLiteral("waitingForUnlock");
        const qint64 waiting = mFill->id;
        if (!startFill(false)) {
            // The tab that waited hears it; the application has this call's answer.
            sendEvent(QStringLiteral("fillEnded"), QJsonObject{{QStringLiteral("fillId"), waiting},
                                                               {QStringLiteral("outcome"), QStringLiteral("failed")},
                                                               {QStringLiteral("reason"), QStringLiteral("noRecord")}});
            sendErrorReply(QStringLiteral("com.morrowvale.Kevrolin.BrowserHost.Error.NoSuchRecord"),
                           QStringLiteral("No web login with this unique ID can be read"));
            return {};
        }
        return QStringLiteral("filling");
    }
    if (mFill) {
        // One fill at a time; a second one is dropped, not queued.
        sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("A fill is in progress"));
        return {};
    }
    mFill = PendingFill{mNextFillId++, *id, autoSubmit, message().service(), mClock() + kPendingFillWait, false};
    if (!IsIntialPassCheckComplete()) {
        // Nothing of the record can be read before the unlock: the extension
        // learns only that a fill waits, and asks the user to unlock.
        mFillTimer.start(timerInterval(kPendingFillWait));
        sendEvent(QStringLiteral("fillPending"),
                  QJsonObject{{QStringLiteral("fillId"), mFill->id},
                              {QStringLiteral("seconds"), static_cast<qint64>(
                                                              std::chrono::seconds(kPendingFillWait).count())}});
        return QStringLiteral("waitingForUnlock");
    }
    if (!startFill(false)) {
        sendErrorReply(QStringLiteral("com.morrowvale.Kevrolin.BrowserHost.Error.NoSuchRecord"),
                       QStringLiteral("No web login with this unique ID can be read"));
        return {};
    }
    return QStringLiteral("filling");
}

QString BrowserHost::FillWaiting() {
    if (!calledFromDBus())
        return {};
    // From the name's owner only, and nothing of a record: the proofs decide the rest.
    const QString caller = message().service();
    if (caller.isEmpty() || caller != mBridge.trustedApplicationConnection()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the application may ask for a fill"));
        return {};
    }
    expireFillIfDue();
    if (IsIntialPassCheckComplete()) {
        mBridge.proveApplication();
        return QStringLiteral("proving");
    }
    if (mFill) {
        sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("A fill is in progress"));
        return {};
    }
    mFill = PendingFill{mNextFillId++, 0, false, caller, mClock() + kPendingFillWait, false};
    mFillTimer.start(timerInterval(kPendingFillWait));
    sendEvent(QStringLiteral("fillPending"),
              QJsonObject{{QStringLiteral("fillId"), mFill->id},
                          {QStringLiteral("seconds"),
                           static_cast<qint64>(std::chrono::seconds(kPendingFillWait).count())}});
    return QStringLiteral("waitingForUnlock");
}

void BrowserHost::LinkReady() {
    mBridge.proveApplication();
}

bool BrowserHost::startFill(bool tellApplication) {
    if (!mFill || mFill->sent || mFill->record == 0 || !IsIntialPassCheckComplete())
        return false;
    const std::optional<QVariantMap> login = mBridge.webloginWithUniqueID(mFill->record);
    std::optional<FillRequest> request =
        login ? KVLPluginInterface::fillRequestFor(*login, mFill->autoSubmit) : std::nullopt;
    if (!request) {
        const QString reason = login ? QStringLiteral("noAddress") : QStringLiteral("noRecord");
        if (tellApplication)
            endFill(QStringLiteral("failed"), reason);
        else
            mFill.reset();
        return false;
    }
    mFill->sent = true;
    mFillTimer.start(kFillAnswerMs);
    QJsonObject event = fillJson(request).toObject();
    event.insert(QStringLiteral("fillId"), mFill->id);
    wipe(request->password);
    sendEvent(QStringLiteral("fill"), std::move(event));
    return true;
}

void BrowserHost::fillReported(const QJsonValue& argument) {
    const QJsonObject report = argument.toObject();
    if (!mFill || !mFill->sent || static_cast<qint64>(report.value(QStringLiteral("fillId")).toDouble()) != mFill->id)
        return;
    if (report.value(QStringLiteral("filled")).toBool())
        endFill(QStringLiteral("done"),
                report.value(QStringLiteral("submitted")).toBool() ? QStringLiteral("submitted") : QString());
    else
        endFill(QStringLiteral("failed"), failureReason(report.value(QStringLiteral("reason")).toString()));
}

void BrowserHost::expireFillIfDue() {
    if (mFill && !mFill->sent && mClock() >= mFill->deadline)
        endFill(QStringLiteral("dropped"), QStringLiteral("expired"));
}

void BrowserHost::endFill(const QString& outcome, const QString& reason, bool tellApplication) {
    if (!mFill)
        return;
    mFillTimer.stop();
    const PendingFill fill = *mFill;
    mFill.reset();
    sendEvent(QStringLiteral("fillEnded"), QJsonObject{{QStringLiteral("fillId"), fill.id},
                                                       {QStringLiteral("outcome"), outcome},
                                                       {QStringLiteral("reason"), reason}});
    // Only the outcome goes back, to the connection that asked, and only when
    // it proved itself: nothing of the record, and no word to another program.
    if (!tellApplication || fill.application.isEmpty() || fill.application != mBridge.provenApplication())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(fill.application, QLatin1String(kBrowserLinkObjectPath),
                                                       QLatin1String(kBrowserLinkInterface),
                                                       QStringLiteral("FillFinished"));
    call.setArguments({outcome, reason});
    call.setAutoStartService(false);
    mBus.send(call);
}

} // namespace kv
