#include "app/clipboard/ClipboardGuard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QMimeData>
#include <QRandomGenerator>

namespace kv {

namespace {
constexpr char kSecretHintType[] = "x-kde-passwordManagerHint";
// Off unless asked for (QT_LOGGING_RULES="kevrolin.clipboard.debug=true");
// it tells what the watch and the quit decided, never the clipboard's text.
Q_LOGGING_CATEGORY(lcClipboard, "kevrolin.clipboard", QtInfoMsg)
} // namespace

// ---- QtPasteboard ----

QtPasteboard::QtPasteboard() {
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        // Our own content was counted when it was set.
        if (mOwn && QGuiApplication::clipboard()->mimeData() == mOwn)
            return;
        mOwn = nullptr;
        ++mCount;
    });
}

std::optional<QString> QtPasteboard::string() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void QtPasteboard::setString(const QString& text, bool secret) {
    auto* data = new QMimeData;
    data->setText(text);
    if (secret)
        data->setData(QString::fromLatin1(kSecretHintType), QByteArrayLiteral("secret"));
    ++mCount;
    mOwn = data;
    QGuiApplication::clipboard()->setMimeData(data);
}

// ---- ClipboardGuard ----

ClipboardGuard::ClipboardGuard(Pasteboard& pasteboard, std::function<ClipboardClearing()> settings, Clock clock)
    : mPasteboard(pasteboard), mSettings(std::move(settings)), mClock(std::move(clock)) {
    mDigestKey.resize(32);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(mDigestKey.data()),
                                         reinterpret_cast<quint32*>(mDigestKey.data() + mDigestKey.size()));
}

QByteArray ClipboardGuard::digestOf(const QString& text) const {
    return QMessageAuthenticationCode::hash(text.toUtf8(), mDigestKey, QCryptographicHash::Sha256);
}

void ClipboardGuard::rememberOwnCopy(const QString& text) {
    mOwnDigest = text.isEmpty() ? QByteArray() : digestOf(text);
}

bool ClipboardGuard::holdsOwnCopy() const {
    if (mOwnDigest.isEmpty())
        return false;
    const std::optional<QString> text = mPasteboard.string();
    return text && !text->isEmpty() && digestOf(*text) == mOwnDigest;
}

void ClipboardGuard::clearOwnCopy() {
    if (holdsOwnCopy())
        clearClipBoard();
    mOwnDigest.clear();
}

void ClipboardGuard::applicationDidFinishLaunching() {
    mLastPasteBoardChangeCount = mPasteboard.changeCount() - 1;
}

void ClipboardGuard::copy(const QString& text, bool secret) {
    if (text.isEmpty()) {
        declareEmpty(); // nothing to protect, nothing to clear later
        return;
    }
    mPasteboard.setString(text, secret);
    mOwnCount = mLastPasteBoardChangeCount = mPasteboard.changeCount();
    mOwnSecret = secret;
    rememberOwnCopy(text);
    // Armed now: the user may leave the application before the next tick.
    installClearClipBoardTimer(false);
}

void ClipboardGuard::declareEmpty() {
    mPasteboard.setString(QString(), false);
    mOwnCount = mPasteboard.changeCount();
    mOwnSecret = false;
    mOwnDigest.clear();
}

void ClipboardGuard::checkClipBoard(bool applicationActive) {
    const qint64 count = mPasteboard.changeCount();
    if (count > mLastPasteBoardChangeCount) {
        const std::optional<QString> text = mPasteboard.string();
        if (applicationActive && (!text || !text->isEmpty())) {
            mLastPasteBoardChangeCount = count;
            qCDebug(lcClipboard, "the watch took up a new content (%s)",
                    holdsOwnCopy() ? "our copy" : "not our copy");
            installClearClipBoardTimer(false);
        } else {
            // Taken up at the first tick after the application is active again.
            mDeadline.reset();
        }
    }
    if (mDeadline && mClock() >= *mDeadline)
        clearIfStillArmed();
}

void ClipboardGuard::installClearClipBoardTimer(bool now) {
    const ClipboardClearing settings = mSettings();
    if (!settings.enabled())
        return;
    if (now) {
        clearClipBoard();
        return;
    }
    mDeadline.reset();
    if (*settings.type == 1) {
        mDeadline = mClock() + static_cast<qint64>(*settings.minutes * 60.0 * 1000.0);
        mArmedCount = mPasteboard.changeCount();
    }
}

void ClipboardGuard::clearIfStillArmed() {
    // Only the content the timer was armed for; a newer one is not ours to clear.
    if (mPasteboard.changeCount() == mArmedCount)
        clearClipBoard();
    mDeadline.reset();
}

void ClipboardGuard::clearClipBoard() {
    if (mPasteboard.string()) {
        mPasteboard.setString(QString(), false);
        mOwnCount = mPasteboard.changeCount();
        mOwnSecret = false;
        mOwnDigest.clear();
    }
    mDeadline.reset();
}

void ClipboardGuard::applicationWillTerminate() {
    const ClipboardClearing settings = mSettings();
    // Only our own text: another application's copy taken up by the watch
    // moves the same count, and is not ours to wipe. With the settings
    // absent a copied secret still goes.
    const bool ours = holdsOwnCopy();
    const bool clear = ours && (settings.enabled() || (!settings.present() && mOwnSecret));
    qCDebug(lcClipboard, "quit: the clipboard holds %s; %s", ours ? "our copy" : "no copy of ours",
            clear ? "cleared" : "left as it is");
    if (clear)
        clearClipBoard();
    mDeadline.reset();
}

} // namespace kv
