#pragma once
// Records and single fields through the clipboard: the Edit menu, the
// one-second watch, the clearing timer and the Clear command.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QTimer;

namespace kv {

class ClipboardGuard;
class MVController;
class QtPasteboard;

class ClipboardController : public QObject {
    Q_OBJECT
public:
    explicit ClipboardController(MVController& app);
    ~ClipboardController() override;
    // The Edit menu and the guard.
    void setup();

    ClipboardGuard& clipboardGuard() { return *mClipboardGuard; }
    // What the menus are validated against; nothing before setup().
    std::optional<QString> clipboardText() const;
    bool clipboardStillOurs() const;
    void setClipboardClock(std::function<qint64()> clock);
    void copy();
    void cut();
    void paste();
    // Tags 206 (category), 207-215 (Field 1-9), 216 (Field 10 as a date), 217 (notes).
    void copyFieldValue(int tag);
    void clearClipBoardAction();
    void checkClipBoard();
    void startClipboardWatch();
    // Asked to quit: only what this application put there is cleared.
    void clearClipboardNow();
    QAction* editMenuAction(int tag) const;
    // The copy items' titles and values for the selected record.
    void updateEditMenu();

private:
    void showCopiedStatus(const QString& what);
    QString clipboardClearingNote() const;
    bool mainWindowIsKey() const;

    MVController& mApp;
    std::unique_ptr<QtPasteboard> mPasteboard;
    std::unique_ptr<ClipboardGuard> mClipboardGuard;
    std::function<qint64()> mClipboardClock;
    QTimer* mClipboardWatch = nullptr;
    QMenu* mEditMenu = nullptr;
};

} // namespace kv
