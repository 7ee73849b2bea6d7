// The preferences window over a real service and store: every pane opens and
// fits, OK checks and stores, Cancel stores nothing but the sync mode, the
// removable-disk layout, the "Show Columns" way in, and pictures of the panes.
#include "panels/EditorFixture.h"

#include "panels/views/MVOptionsWindowController.h"
#include "platform/AutostartEntry.h"
#include "platform/LocalNotice.h"
#include "support/Pictures.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QToolBar>

using namespace kv;
using namespace kv::test;

namespace {

// Answers yes for any path, so a test can bring about the removable-disk layout without a real
// stick.
class OnRemovableDisk : public RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return true; }
    bool isWritableFolder(const QString&) const override { return true; }
};

// The callbacks handed out by services() capture this object, so it has to outlive the window that
// holds them. Each test declares it before the window for that reason: locals are destroyed in
// reverse order.
struct OptionsHome : EditorHome {
    QStringList optionAlerts;
    QList<int> optionAnswers; // in turn; the default button (1) when none is left
    QString folderToPick;
    QStringList phoneSyncCalls;
    int notices = 0;
    // Kept so the destructor can undo the connection. The lambda is connected without a receiver
    // object, so Qt would not drop it by itself, and the shared center would go on calling into a
    // destroyed fixture.
    QMetaObject::Connection noticeConnection;

    OptionsHome() {
        noticeConnection = QObject::connect(&LocalNoticeCenter::shared(), &LocalNoticeCenter::posted,
                                            [this](const QString& name) {
                                                // The center posts by name; other notices are let
                                                // pass, so the counter stands for preference changes
                                                // alone.
                                                if (name == QLatin1String(kNoticePreferenceChanged))
                                                    ++notices;
                                            });
    }
    ~OptionsHome() { QObject::disconnect(noticeConnection); }

    // Replaces what would need a user or a network with fixed answers and records. With no
    // selected type given, selectedTypeName returns an empty string.
    MVOptionsWindowController::Services services(const QString& selectedType = QString()) {
        MVOptionsWindowController::Services s;
        s.log = &log;
        // Only the second string is recorded, which is the one the tests compare. An alert nobody
        // expected does not block the run: it gets answer 1 and shows up as an extra list entry.
        s.alert = [this](const QString&, const QString& message, const QString&, const QString&) {
            optionAlerts.append(message);
            return optionAnswers.isEmpty() ? 1 : optionAnswers.takeFirst();
        };
        s.chooseFolder = [this](QWidget*, const QString&) { return folderToPick; };
        // The font passed in is ignored. The family and the size 17 come back in the OK test,
        // which looks for them in the stored settings.
        s.chooseFont = [](QWidget*, const QFont&) { return std::optional<QFont>(QFont("DejaVu Serif", 17)); };
        s.chooseColor = [](QWidget*, const QColor&) { return std::optional<QColor>(QColor(200, 40, 40)); };
        s.ipAddress = [] { return QStringLiteral("192.0.2.7"); };
        s.selectedTypeName = [selectedType] { return selectedType; };
        s.startSyncListeners = [this] { phoneSyncCalls << "start"; };
        s.stopSyncServer = [this] { phoneSyncCalls << "stop"; };
        // Points below the fixture's own root, so ticking the startup box in a test leaves the
        // autostart folder of the person running it alone.
        s.autostartFolder = autostartFolder();
        // The space and the double quotes make this a path that cannot stand unquoted in an Exec
        // line.
        s.executablePath = root.path() + "/My \"Apps\"/kevrolin";
        return s;
    }
    QString autostartFolder() const { return root.path() + "/.config/autostart"; }
    // QStringList::filter matches substrings, so entries count however much text surrounds the
    // words.
    QStringList editSettingsEntries() const { return log.entries.filter("Edit Settings"); }
};

// Runs the window; `inside` acts from within its loop. A window left open is cancelled.
bool run(MVOptionsWindowController& window, bool showColumns, const std::function<void()>& inside) {
    test::ModalDriver driver;
    driver.onWindow(
        &window,
        [&] {
            inside();
            // A failed ASSERT in `inside` leaves only that lambda, possibly with the window still
            // open. Cancelling here ends the modal loop, which would otherwise hold up the test.
            if (window.isVisible())
                window.cancel();
        },
        "the options window");
    const bool result = window.orderFrontOptionsPanel(showColumns);
    // The expectations in `inside` count for nothing if the driver did not get through, so that is
    // a failure of its own.
    EXPECT_TRUE(driver.finished());
    return result;
}

// Looks a widget up by its object name, so renaming one in the window breaks the tests here.
// EXPECT is used because a gtest ASSERT does not compile in a function that returns a value.
template <typename T> T* child(QWidget& window, const char* name) {
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

} // namespace

// Runs through the panes by toolbar position. The action at index n has to belong to
// identifiers()[n], and the other tests rely on that order when they trigger an action by number.
TEST(OptionsWindow, EveryPaneOpensAndFitsTheScreen) {
    OptionsHome home;
    MVOptionsWindowController window(*home.defaults, *home.service, home.services());
    EXPECT_EQ(window.identifiers(),
              (QStringList{"Security", "Data/Backup", "Format", "Show Columns", "Sync"}));
    run(window, false, [&] {
        EXPECT_TRUE(window.isModal());
        EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
        const QList<QAction*> items = window.toolBar()->actions();
        // An ASSERT, since the loop below uses the same index for both lists.
        ASSERT_EQ(items.size(), 5);
        for (int tag = 0; tag < items.size(); ++tag) {
            EXPECT_EQ(items[tag]->text(), window.identifiers()[tag]);
            items[tag]->trigger();
            EXPECT_EQ(window.activeView(), window.paneView(window.identifiers()[tag]));
            EXPECT_TRUE(items[tag]->isChecked());
            // frameGeometry() includes the window frame, so title bar and borders count towards
            // the limits of 1280 by 760.
            EXPECT_LE(window.frameGeometry().width(), 1280);
            EXPECT_LE(window.frameGeometry().height(), 800 - 40);
        }
        EXPECT_EQ(child<QLabel>(window, "mipAddress")->text(), "Desktop IP Address - 192.0.2.7");
    });
}

// Presses OK three times in one run: refused for the lock time, refused for the backup days, then
// accepted. Every edit made before a refusal has to survive in the window until the last press,
// and the stored state is read only after that.
TEST(OptionsWindow, OkRefusesABadNumberThenStoresPostsAndLogs) {
    OptionsHome home;
    ASSERT_EQ(home.service->setPassword("tiger-77", QString(), true), 0);
    MVOptionsWindowController window(*home.defaults, *home.service, home.services());
    const bool confirmed = run(window, false, [&] {
        // Index 2 is Format, so the refusal below has to bring Security back to show the field.
        window.toolBar()->actions()[2]->trigger(); // another pane than the field's
        child<QCheckBox>(window, "mAutoLock")->setChecked(true);
        // One above the upper limit of 60.
        window.autoLockField()->setText("61");
        child<QCheckBox>(window, "mAutoSubmit")->setChecked(true);
        child<QCheckBox>(window, "mRunOnStartupButton")->setChecked(true);
        child<QCheckBox>(window, "mClearClipBoardButton")->setChecked(true);
        // Setting the number is enough: 4 is shown with two digits as "04", and the radio button
        // beside it is expected to be checked although the test does not click it.
        child<QSpinBox>(window, "mClearAfterTimeStepper")->setValue(4);
        EXPECT_EQ(child<QRadioButton>(window, "mClearClipBoardAfterTime")->text(), "After 04     Minutes");
        EXPECT_TRUE(child<QRadioButton>(window, "mClearClipBoardAfterTime")->isChecked());
        window.selectFont();
        window.selectRowColor();
        window.okButton()->click();
        // Refused: the message, the field's pane and the field, nothing stored.
        EXPECT_EQ(home.optionAlerts, QStringList{"Please enter an integer between 1 and 60"});
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.activeView(), window.paneView("Security"));
        // Focus together with selected text means the next key typed replaces the wrong number.
        EXPECT_EQ(window.focusWidget(), window.autoLockField());
        EXPECT_EQ(window.autoLockField()->selectedText(), "61");
        // The box was ticked before OK, so a value still off shows that the numbers are checked
        // before anything is written.
        EXPECT_FALSE(home.service->autoSubmitWithReturnCode());
        EXPECT_EQ(home.notices, 0);

        // Backup days count with automatic backup off too; the hidden field shows to be put right.
        window.autoLockField()->setText("15");
        child<QCheckBox>(window, "mAutoBackupCheckmark")->setChecked(false);
        // One above the upper limit of 365. The lock time has been put right first, or its message
        // would come again instead of this one.
        window.backupDaysField()->setText("366");
        window.okButton()->click();
        // value(1) gives an empty string when there was no second alert, so the comparison fails
        // without an index out of range.
        EXPECT_EQ(home.optionAlerts.value(1), "Please enter an integer between 1 and 365");
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.activeView(), window.paneView("Data/Backup"));
        EXPECT_FALSE(window.backupDaysField()->isHidden());
        EXPECT_EQ(window.focusWidget(), window.backupDaysField());

        window.backupDaysField()->setText("30");
        window.okButton()->click();
        EXPECT_FALSE(window.isVisible());
    });
    EXPECT_TRUE(confirmed);
    // One notice for the whole save, neither one for each setting nor one for each press of OK.
    EXPECT_EQ(home.notices, 1);
    EXPECT_EQ(home.editSettingsEntries().size(), 1);
    // Comes before the reads so that they show what was saved and not what the window left in
    // memory.
    home.reload();
    int minutes = 0;
    EXPECT_TRUE(home.service->autoLockEnabledWithInactiveTime(&minutes));
    EXPECT_EQ(minutes, 15);
    EXPECT_FALSE(home.service->autoBackupEnabled());
    EXPECT_EQ(home.service->backupRepetitionDays(), 30);
    EXPECT_TRUE(home.service->autoSubmitWithReturnCode());
    EXPECT_EQ(home.defaults->valueForKey("ClearClipBoardTime").toInt(), 4);
    // 1 goes with the "after a time" radio button that the stepper selected above.
    EXPECT_EQ(home.defaults->valueForKey("ClearClipBoardType").toInt(), 1);
    EXPECT_EQ(home.defaults->valueForKey("RunOnStartUp").toInt(), 1);
    QFont stored;
    // The service hands the font out as a string. It has to parse before family and size mean
    // anything, hence the ASSERT.
    ASSERT_TRUE(stored.fromString(home.service->font()));
    EXPECT_EQ(stored.family(), QFont("DejaVu Serif").family());
    EXPECT_EQ(stored.pointSize(), 17);
    EXPECT_EQ(home.service->color(), QColor(200, 40, 40));
    EXPECT_TRUE(QFile::exists(home.autostartFolder() + "/com.morrowvale.Kevrolin.desktop"));

    // Turned off again: the autostart entry goes.
    MVOptionsWindowController again(*home.defaults, *home.service, home.services());
    run(again, false, [&] {
        // A new window takes the box from the stored setting. This has to hold first, or unticking
        // it would change nothing and the check on the file would prove little.
        EXPECT_TRUE(child<QCheckBox>(again, "mRunOnStartupButton")->isChecked());
        child<QCheckBox>(again, "mRunOnStartupButton")->setChecked(false);
        again.okButton()->click();
    });
    EXPECT_FALSE(QFile::exists(home.autostartFolder() + "/com.morrowvale.Kevrolin.desktop"));
}

// Leaves the same window twice without OK, once by the Cancel button and once by close(), and
// checks the stores after both. The sync mode and the phone sync switch are expected to be stored
// all the same.
TEST(OptionsWindow, CancelAndClosingStoreNothingButTheSyncModeAndPhoneSync) {
    OptionsHome home;
    MVOptionsWindowController window(*home.defaults, *home.service, home.services());
    // The starting value has to differ from the 1 expected later, or an unchanged setting would
    // pass for a stored one.
    EXPECT_EQ(home.defaults->valueInFile("selected sync mode").toInt(), 2) << "set up as two-way";
    const bool confirmedCancel = run(window, false, [&] {
        child<QCheckBox>(window, "mAutoSubmit")->setChecked(true);
        // OK would refuse 0. The empty alert list at the end shows that Cancel did not look at it.
        window.backupDaysField()->setText("0"); // not checked on Cancel
        // click() goes the way a user does and emits clicked as well as toggled, whereas
        // setChecked() would emit toggled alone.
        child<QRadioButton>(window, "mSyncModeHandheldWins")->click();
        child<QCheckBox>(window, "mPhoneSyncButton")->click();
        window.cancelButton()->click();
    });
    EXPECT_FALSE(confirmedCancel);
    EXPECT_EQ(window.syncMode(), 1);
    EXPECT_EQ(home.defaults->valueInFile("selected sync mode").toInt(), 1);
    EXPECT_TRUE(home.defaults->valueInFile("Phone Sync Enabled").toBool());
    // Exactly one start and no stop: cancelling the window does not take the phone sync back.
    EXPECT_EQ(home.phoneSyncCalls, QStringList{"start"});

    const bool confirmedClose = run(window, false, [&] {
        child<QCheckBox>(window, "mAutoSubmit")->setChecked(true);
        window.close();
    });
    EXPECT_FALSE(confirmedClose);
    EXPECT_FALSE(home.service->autoSubmitWithReturnCode());
    // An invalid value means the key is absent, which is stricter than finding it set to 0.
    EXPECT_FALSE(home.defaults->valueForKey("RunOnStartUp").isValid());
    EXPECT_EQ(home.notices, 0);
    EXPECT_TRUE(home.editSettingsEntries().isEmpty());
    EXPECT_TRUE(home.optionAlerts.isEmpty());
}

TEST(OptionsWindow, ShowColumnsWayInAndTheAllTypesQuestion) {
    OptionsHome home;
    const QString web = home.service->typeNameWithUID(kWebUID);
    MVOptionsWindowController window(*home.defaults, *home.service, home.services(web));
    // Has to be queued before the run, since with an empty list the alert answers 1 and not "Yes".
    home.optionAnswers = {0}; // "Yes"
    // The true makes the window open on the columns pane, so no toolbar action is triggered first.
    run(window, true, [&] {
        EXPECT_EQ(window.activeView(), window.paneView("Show Columns"));
        EXPECT_TRUE(window.toolBar()->actions()[3]->isChecked());
        // The name comes from the selectedTypeName service, here the web type passed to
        // services().
        EXPECT_TRUE(child<QLabel>(window, "mShowColumnsTypeLabel")->text().contains(web));
        // The stored default: Type, Field 1-3, Attachment.
        for (int r = 0; r < kColumnMatrixRows; ++r)
            for (int c = 0; c < kColumnMatrixColumns; ++c)
                if (QCheckBox* cell = window.columnCell(r, c)) {
                    // The cell is checked against the default before the next line changes it.
                    // Positions of the matrix without a box give null and are skipped.
                    EXPECT_EQ(cell->isChecked(), (kDefaultColumnSet & columnBitForCell(r, c)) != 0) << r << c;
                    cell->setChecked(r == 2 && c == 2); // Notes only
                }
        window.okButton()->click();
    });
    EXPECT_EQ(home.optionAlerts,
              QStringList{"Do you want the current column settings to be applied to all Types?"});
    int code = 0;
    // 0x1000 is the set with only cell (2, 2) ticked. The window was opened for the web type, so
    // finding it under every listed type shows that the "Yes" was carried out.
    for (const QVariant& type : home.service->typesForEditing(false))
        EXPECT_EQ(home.service->showColumnsInListViewReturnCode(&code, type.toMap().value(keys::kName).toString()),
                  0x1000);
    // "All Types" is asked for by name and has to have the new set too.
    EXPECT_EQ(home.service->showColumnsInListViewReturnCode(&code, "All Types"), 0x1000);
}

TEST(OptionsWindow, DataFolderMoveFailureIsReportedAndTheWindowStays) {
    OptionsHome home;
    home.add("Northwind Bank");
    const QString oldFolder = home.service->getCurrentUserFilesPath();
    // A plain file stands where the new folder should go. No folder can be made at or below such a
    // path, so the move fails whatever rights the tests run with.
    QFile blocker(home.root.path() + "/plain-file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MVOptionsWindowController window(*home.defaults, *home.service, home.services());
    home.folderToPick = blocker.fileName();
    run(window, false, [&] {
        window.browseDatabaseLocation();
        // Browsing only fills in the field; the move is tried when OK is pressed.
        EXPECT_EQ(window.databaseLocationField()->text(), blocker.fileName());
        // A change on another pane, there to show whether the failed move stopped the rest of the
        // save.
        child<QCheckBox>(window, "mAutoSubmit")->setChecked(true);
        window.okButton()->click();
        // An ASSERT because the next line reads element 0.
        ASSERT_EQ(home.optionAlerts.size(), 1);
        EXPECT_TRUE(home.optionAlerts[0].startsWith("Your data could not be moved to"));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.activeView(), window.paneView("Data/Backup"));
        EXPECT_FALSE(home.service->autoSubmitWithReturnCode()) << "nothing saved after a failed move";
    });
    EXPECT_EQ(home.service->getCurrentUserFilesPath(), oldFolder);
    EXPECT_TRUE(QFileInfo(oldFolder).isDir());
    EXPECT_EQ(home.notices, 0);
}

// Without the data pane every later pane moves down one place: Sync is at index 4 in the usual
// layout and at 3 here. Code that finds a pane by a fixed number would open the wrong one.
TEST(OptionsWindow, OnARemovableDiskThereIsNoDataPane) {
    OptionsHome home;
    MVUserDefaults::Environment environment;
    environment.executablePath = home.root.path() + "/stick/kevrolin";
    environment.probe = std::make_shared<OnRemovableDisk>();
    QDir().mkpath(home.root.path() + "/stick");
    // The window gets these defaults in place of the fixture's, while the service stays the
    // fixture's own.
    MVUserDefaults removable(environment);
    // If the probe were not used, the window would show the usual five panes and the checks below
    // would fail for a misleading reason.
    ASSERT_TRUE(removable.isAppLuachedFromRemovableDisk());
    MVOptionsWindowController window(removable, *home.service, home.services());
    EXPECT_EQ(window.identifiers(), (QStringList{"Security", "Format", "Show Columns", "Sync"}));
    run(window, false, [&] {
        ASSERT_EQ(window.toolBar()->actions().size(), 4);
        window.toolBar()->actions()[3]->trigger();
        EXPECT_EQ(window.activeView(), window.paneView("Sync"));
        // paneView() alone could map the name to the wrong view, so the view's own object name is
        // compared as well.
        EXPECT_EQ(window.activeView()->objectName(), "mSyncView");
        // OK has to get through although there is no data pane to take a folder or backup days
        // from.
        window.okButton()->click();
        EXPECT_FALSE(window.isVisible());
    });
}

// Pictures of the panes, checked on every run and written when KV_SCREENSHOT_DIR names a folder.
TEST(Screenshots, WriteOptionsPanes) {
    OptionsHome home;
    ASSERT_EQ(home.service->setPassword("tiger-77", QString(), true), 0);
    // Automatic backup is switched on so the data pane is pictured with its backup settings in
    // use.
    home.service->setAutoBackup(true, 7);
    const QString web = home.service->typeNameWithUID(kWebUID);
    MVOptionsWindowController window(*home.defaults, *home.service, home.services(web));
    // In toolbar order, because the loop uses one index for the file name and the action.
    const char* files[] = {"preferences-security.png", "preferences-data-backup.png", "preferences-format.png",
                           "preferences-show-columns.png", "preferences-sync.png"};
    run(window, false, [&] {
        child<QCheckBox>(window, "mClearClipBoardButton")->setChecked(true);
        const QRect screen = window.screen()->availableGeometry();
        for (int tag = 0; tag < 5; ++tag) {
            window.toolBar()->actions()[tag]->trigger();
            kvtest::readyForPicture(&window);
            const QRect frame = window.frameGeometry();
            // contains() looks at position as well as size, so a pane that would fit but pushes
            // the window over an edge fails too.
            EXPECT_TRUE(screen.contains(frame)) << files[tag] << " " << frame.width() << "x" << frame.height();
            kvtest::takePicture(&window, files[tag], {window.toolBar(), window.activeView()});
        }
    });
}
