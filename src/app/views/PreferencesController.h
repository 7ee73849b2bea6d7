#pragma once
// The preferences window in the application (the toolbar's Preferences item,
// the Edit menu's command, the list header's way in at the "Show Columns"
// pane) and what the window does when the preferences change.
#include "panels/views/MVOptionsWindowController.h"

#include <QObject>

#include <functional>
#include <memory>

class QAction;

namespace kv {

class MVController;

class PreferencesController : public QObject {
    Q_OBJECT
public:
    explicit PreferencesController(MVController& app);
    ~PreferencesController() override;

    // The Edit menu's Preferences item.
    void setup();
    // The list header's right click, and the preference-changed notice.
    void setupOptions();

    // The preferences window, made on first use; its seams (folder, font and
    // colour choosers, the address, the autostart folder) may be set before.
    void setOptionsWindowServices(std::function<void(MVOptionsWindowController::Services&)> adjust) {
        mOptionsServicesAdjust = std::move(adjust);
    }
    MVOptionsWindowController& sharedOptionsWindowController();
    // The toolbar's Preferences item and the menu command.
    void displayOptionsPanel();
    // Runs the window; at its "Show Columns" pane with `showColumns`.
    void orderFrontOptionsPanel(bool showColumns);
    // The sync mode chosen in the preferences (0, 1 or 2).
    int syncMode() const;
    void resetSyncSetting();
    QAction* preferencesMenuItem() const { return mPreferencesMenuItem; }

    // Observes the preference-changed notice: colours, fonts, columns, timers.
    void optionsDidChange();

private:
    MVController& mApp;
    std::unique_ptr<MVOptionsWindowController> mOptionsWindowController;
    std::function<void(MVOptionsWindowController::Services&)> mOptionsServicesAdjust;
    QAction* mPreferencesMenuItem = nullptr;
};

} // namespace kv
