#pragma once
// The clipboard's watch and timed clearing, without a window: what the
// one-second watch takes for a change of interest, when the clearing timer is
// armed, restarted or cancelled, what the Clear command may do and what is
// cleared at quit. The clipboard and the clock come through small seams.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMimeData;

namespace kv {

// The system clipboard as the guard sees it: an emulated change count that
// grows with every new content, the plain text, and writing.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual qint64 changeCount() const = 0;
    // The plain text; nullopt when the clipboard holds no text at all.
    virtual std::optional<QString> string() const = 0;
    // Replaces the content with the text; a secret carries the
    // "x-kde-passwordManagerHint: secret" type so clipboard managers keep no copy.
    virtual void setString(const QString& text, bool secret) = 0;
};

// QClipboard with a change count kept from its change signal.
class QtPasteboard : public QObject, public Pasteboard {
    Q_OBJECT
public:
    QtPasteboard();
    qint64 changeCount() const override { return mCount; }
    std::optional<QString> string() const override;
    void setString(const QString& text, bool secret) override;

private:
    qint64 mCount = 1;
    const QMimeData* mOwn = nullptr;
};

// The three settings; all must be present for any automatic clearing.
struct ClipboardClearing {
    std::optional<int> clearClipBoard; // "ClearClipBoard"
    std::optional<int> type;           // "ClearClipBoardType": 1 after the time, else only at quit
    std::optional<double> minutes;     // "ClearClipBoardTime"
    bool present() const { return clearClipBoard && type && minutes; }
    bool enabled() const { return present() && *clearClipBoard != 0; }
};

class ClipboardGuard {
public:
    using Clock = std::function<qint64()>; // milliseconds, never going back
    ClipboardGuard(Pasteboard& pasteboard, std::function<ClipboardClearing()> settings, Clock clock);

    // The content at launch counts as a change.
    void applicationDidFinishLaunching();
    // Puts text there for the user; the copy itself arms the clearing. An
    // empty text only empties the clipboard.
    void copy(const QString& text, bool secret);
    // Empties the clipboard (the records' copy with no text).
    void declareEmpty();
    // The one-second watch.
    void checkClipBoard(bool applicationActive);
    // Arms (or with now clears at once) per the settings.
    void installClearClipBoardTimer(bool now);
    // Clears plain text now and forgets the timer.
    void clearClipBoard();
    // The Clear command is offered while the clipboard holds the change last taken.
    bool canClear() const { return mLastPasteBoardChangeCount == mPasteboard.changeCount(); }
    // At quit: clears only text this application put there.
    void applicationWillTerminate();
    // A lock or a change of user: what this application copied goes, whatever the settings.
    void clearOwnCopy();
    // Whether the clipboard holds the text this application copied last.
    bool holdsOwnCopy() const;

    std::optional<qint64> clearingDeadline() const { return mDeadline; }
    qint64 lastPasteBoardChangeCount() const { return mLastPasteBoardChangeCount; }

private:
    void clearIfStillArmed();

    Pasteboard& mPasteboard;
    std::function<ClipboardClearing()> mSettings;
    Clock mClock;
    qint64 mLastPasteBoardChangeCount = -1;
    std::optional<qint64> mDeadline;
    qint64 mArmedCount = -1;
    void rememberOwnCopy(const QString& text);
    QByteArray digestOf(const QString& text) const;

    qint64 mOwnCount = -1; // the content this application wrote last
    bool mOwnSecret = false;
    // What we copied, as a keyed digest: compared by content, since another
    // application's copy also moves the count; the text itself is not kept.
    QByteArray mOwnDigest;
    QByteArray mDigestKey;
};

} // namespace kv
