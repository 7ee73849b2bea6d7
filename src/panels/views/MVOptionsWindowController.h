#pragma once
// The preferences window: five panes ("Security", "Data/Backup", "Format",
// "Show Columns", "Sync"; no "Data/Backup" on a removable disk) under a
// toolbar, run application-modal. OK checks and stores the settings, posts
// the preference-changed notice and logs "Edit Settings"; Cancel and closing
// the window store nothing. The sync mode and the phone sync switch are stored
// the moment they are chosen.
#include "panels/views/OptionsSettings.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QToolBar;

namespace Ui {
class OptionsWindowController;
}

namespace kv {

class EventLogSink;

// Pane identifiers, in toolbar order.
inline constexpr char kSecurityToolbarItemIdentifier[] = "Security";
inline constexpr char kUserInfoToolbarItemIdentifier[] = "Data/Backup";
inline constexpr char kFormatToolbarItemIdentifier[] = "Format";
inline constexpr char kShowColumnsToolbarItemIdentifier[] = "Show Columns";
inline constexpr char kSyncToolbarItemIdentifier[] = "Sync";

class MVOptionsWindowController : public QDialog {
    Q_OBJECT
public:
    // What the window asks of the world; empty entries take the standard ones.
    struct Services {
        EventLogSink* log = nullptr;
        // An alert titled `title`: 1 for `defaultButton`, 0 for `alternateButton`.
        std::function<int(const QString& title, const QString& message, const QString& defaultButton,
                          const QString& alternateButton)>
            alert;
        // A folder chooser; empty when cancelled.
        std::function<QString(QWidget* parent, const QString& start)> chooseFolder;
        std::function<std::optional<QFont>(QWidget* parent, const QFont& current)> chooseFont;
        std::function<std::optional<QColor>(QWidget* parent, const QColor& current)> chooseColor;
        std::function<QString()> ipAddress;
        // The type the main window shows: its name ("All Types" for all).
        std::function<QString()> selectedTypeName;
        // Start and stop every phone sync listener (empty: only the setting is stored).
        std::function<void()> startSyncListeners;
        std::function<void()> stopSyncServer;
        QString autostartFolder; // empty: the XDG autostart folder
        QString executablePath;  // empty: this process's executable
    };

    MVOptionsWindowController(MVUserDefaults& defaults, KevrolinDataBaseWrapper& service, Services services,
                              QWidget* parent = nullptr);
    ~MVOptionsWindowController() override;

    // Loads the settings and runs the window application-modal; with
    // `showColumns` it opens at the "Show Columns" pane. True after OK.
    bool orderFrontOptionsPanel(bool showColumns = false);

    // The chosen sync mode, 0, 1 or 2.
    int syncMode() const;
    // Selects the stored sync mode, storing 2 when there is none.
    void resetSyncSetting();
    // This computer's IPv4 address as shown to a phone's owner, or "None".
    static QString currentIPAddress();

    // ---- Actions ----
    void ok();
    void cancel();
    void toolBarItemClicked(int tag);
    void browseDatabaseLocation();
    void browseBackupLocation();
    void selectFont();
    void selectRowColor();
    void clearClipBoardMatrixAction(QObject* sender);
    void syncDefaultChanged(int tag);
    void didChangeAutoBackupCheckState(bool on);
    void phoneSyncChanged(bool on);

    // ---- For the main window and tests ----
    const QStringList& identifiers() const { return mIdentifiers; }
    QToolBar* toolBar() const { return mToolBar; }
    QWidget* activeView() const;
    QWidget* paneView(const QString& identifier) const;
    QCheckBox* columnCell(int row, int column) const;
    QLineEdit* autoLockField() const;
    QLineEdit* backupDaysField() const;
    QLineEdit* databaseLocationField() const;
    QAbstractButton* okButton() const;
    QAbstractButton* cancelButton() const;
    QFont selectedFont() const { return mSelectedFont; }
    QColor selectedColor() const { return mSelectedColor; }

protected:
    // Escape and closing the window are Cancel.
    void reject() override;

private:
    void setupToolbar();
    void buildColumnMatrix();
    void setActiveView(int position);
    void fitToPane();
    void browseFolder(QLineEdit* field, const QString& title);
    void initUserPreferences();
    void setAutoBackupCheckMarkState();
    void showFont(const QFont& font);
    void showColor(const QColor& color);
    void retitleClearAfterTime();
    OptionsValues valuesFromControls() const;
    void showProblem(const OptionsProblem& problem);
    int alert(const QString& message, const QString& defaultButton = QString(),
              const QString& alternateButton = QString());
    QString selectedTypeName() const;
    QStringList typeNames() const;

    MVUserDefaults& mDefaults;
    KevrolinDataBaseWrapper& mService;
    Services mServices;
    MVOptionsSettings mSettings;
    std::unique_ptr<Ui::OptionsWindowController> mUi;
    QToolBar* mToolBar = nullptr;
    QActionGroup* mToolBarGroup = nullptr;
    QButtonGroup* mClearClipBoardMatrix = nullptr;
    QButtonGroup* mSyncModeMatrix = nullptr;
    QCheckBox* mColumnCells[kColumnMatrixRows][kColumnMatrixColumns] = {};
    QStringList mIdentifiers;
    QList<QWidget*> mToolBarViews;
    QFont mSelectedFont;
    QColor mSelectedColor;
    OptionsValues mLoaded;
    QString mColumnsTypeName;
};

} // namespace kv
