// The Users menu, switching to another user, and merging another user's
// records into the current user's record file.
#include "app/users/UsersController.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/clipboard/ClipboardGuard.h"
#include "app/MVController.h"
#include "app/records/RecordsController.h"
#include "app/lock/LockController.h"
#include "app/users/StartupWizardSteps.h"
#include "app/views/ViewsController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/RecordListModel.h"
#include "panels/records/MVCategoryEditWindowController.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/lock/MVLockPanel.h"
#include "panels/lock/PatternSetFlow.h"
#include "platform/DictionaryKeys.h"
#include "platform/LocalNotice.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "sync/KevrolinDataBaseSync.h"
#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// Marks the menu items that stand for users, so that updateUsers() can remove those and leave the
// fixed items alone.
constexpr char kUserItemProperty[] = "kevrolinUserItem";
// Preference set to true once no merge is pending: when the list holds no user or just one, or
// when createSeparateUser() runs.
constexpr char kDatabaseHasMergedKey[] = "DatabaseHasMerged";

} // namespace

UsersController::UsersController(MVController& app) : mApp(app) {}

UsersController::~UsersController() = default;

void UsersController::setup() {
    mUsersMenu = mApp.mainWindow()->menuBar()->addMenu(localized("Users"));
    mUsersMenu->setObjectName(QStringLiteral("mUsersMenu"));
    // The two fixed items stay last; the users go above them.
    QAction* edit = mUsersMenu->addAction(localized("Edit Users..."), this, [this] {
        mApp.records().categoryEditController().displayCategoryEditWindow(localized("Edit Users"), 218);
        updateUsers();
    });
    edit->setObjectName(QStringLiteral("kUsersMenuEditUsers"));
    QAction* merge = mUsersMenu->addAction(localized("Merge Users..."), this, [this] { runMergeUserPanel(); });
    merge->setObjectName(QStringLiteral("kUsersMenuMergeUsers"));
    // The separator goes above Edit Users and so becomes the first fixed item, the one
    // updateUsers() inserts the users before.
    mUsersMenu->insertSeparator(edit);
    // The Item menu's Edit Users changes the list too.
    if (auto* itemEdit = mApp.mainWindow()->menuBar()->findChild<QAction*>(QStringLiteral("kEditUsersMenuItemTag")))
        connect(itemEdit, &QAction::triggered, this, [this] { updateUsers(); });
}

// Rebuilds the user items from the service's list. It is called after anything that may change the
// list or the current user, and also when a switch is turned down, because the click has already
// altered the check marks.
void UsersController::updateUsers() {
    // The menu is missing until setup() has run; before that there is nothing to rebuild.
    if (!mUsersMenu)
        return;
    for (QAction* a : mUsersMenu->actions())
        if (a->property(kUserItemProperty).toBool()) {
            mUsersMenu->removeAction(a);
            // Deleted later, not at once: this can run from the triggered signal of the very item
            // being removed, by way of userChanged().
            a->deleteLater();
        }
    const QList<QAction*> fixed = mUsersMenu->actions();
    // With the user items gone, the first action left is the separator. Each user is inserted
    // before it, which keeps the service's order: users A and B give A, B, separator, Edit Users,
    // Merge Users.
    QAction* before = fixed.isEmpty() ? nullptr : fixed.first();
    const QString current = mApp.service().getDefaultUser();
    for (const QString& user : mApp.service().getUsers()) {
        auto* item = new QAction(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(user), mUsersMenu);
        item->setProperty(kUserItemProperty, true);
        // The label is the shortened name; the full name is kept as data and captured by the
        // handler, since the service knows users by that one.
        item->setData(user);
        item->setCheckable(true);
        item->setChecked(user == current);
        connect(item, &QAction::triggered, this, [this, user] { userChanged(user); });
        mUsersMenu->insertAction(before, item);
    }
    mApp.lock().initializePasswordPanel();
}

// Switches users in stages: store the leaving user's view state, choose between the missing-file
// path and the lock panel, rebuild the window for whoever is current, then apply his settings and
// refresh the menu. The calls that store view state name no user, so they must stay ahead of any
// setCurrentUser().
void UsersController::userChanged(const QString& newUser) {
    if (mApp.isLocked() || mApp.exchange().exchangeRunning())
        return;
    // The leaving user's recent searches are his.
    mApp.service().setRecentSearchArray(mApp.views().recentSearches());
    const QString leaving = mApp.service().getDefaultUser();
    // The name was captured when the menu was built, so it may have left the list since; such a
    // name is treated like a click on the current user.
    if (newUser == leaving || !mApp.service().getUsers().contains(newUser)) {
        updateUsers(); // the checked item stays the current user's
        return;
    }
    mApp.lock().createLockPanelTabView();
    mApp.lock().initializePasswordPanel();
    mApp.lock().lockPanel()->userPopup()->setCurrentText(newUser);
    // The leaving user's view state.
    mApp.views().saveTableColumnWidthToPreference();
    mApp.saveWindowFrame();
    const RecordListLogic& logic = mApp.listLogic();
    mApp.service().setSelectedCategory(logic.selectedCategoryName());
    mApp.service().setSelectedCategoryUID(logic.selectedCategoryUID().isNull() ? QString(QLatin1String(""))
                                                                               : logic.selectedCategoryUID());
    // Index 0 and a negative index give no UID, which also keeps at() within range; index 2 gives
    // the UID of the third entry.
    const QString typeUID = logic.typeIndex() > 0 ? logic.typeEntries().at(logic.typeIndex()).uid : QString();
    mApp.service().setSelectedType(logic.selectedTypeName());
    mApp.service().setSelectedTypeUID(typeUID.isNull() ? QString(QLatin1String("")) : typeUID);
    mApp.records().clearTmpFiles();
    // The leaving user's copied password must not wait there for the next one.
    mApp.clipboard().clipboardGuard().clearOwnCopy();

    // Without a record file there is nothing to unlock, so this path skips the lock panel and does
    // its own closing steps. The leaving user's name goes along because a Cancel has to return to
    // him.
    if (mApp.service().recordFileMissingForUser(newUser)) {
        const bool switched = switchToUserWithMissingRecordFile(newUser, leaving);
        mApp.views().initTableColumnSorting();
        LocalNoticeCenter::shared().post(QString::fromLatin1(kNoticePreferenceChanged));
        mApp.views().setRecentSearches(mApp.service().recentSearchHistory().mid(0, ViewsController::kMaxRecentSearches));
        updateUsers();
        if (switched)
            showExpiredReminders();
        return;
    }

    // The target user is already chosen in the popup and newUser is fixed for the rest of this
    // method, so the choice is closed while the panel is up.
    mApp.lock().lockPanel()->userPopup()->setEnabled(false);
    mApp.lock().lockPanel()->setQuitTitle(localized("Cancel"));
    // Nothing of the leaving user shows behind the panel.
    mApp.setLocked(true);
    mApp.views().updateTables();
    const bool unlocked = mApp.lock().showLockPanel(newUser);
    if (unlocked && !mApp.terminationRequested()) {
        // Nothing of the leaving user stays selected or on the card.
        mApp.ui().mListViewTypesTable->selectionModel()->clearSelection();
        // The table's selection and the list logic's selected rows are kept apart, so both have to
        // be cleared.
        mApp.listLogic().setSelectedRows({});
        // A user without a password was made current by the panel; the
        // service announces the change ("DefaultUserChanged") either way.
        if (mApp.service().getDefaultUser() != newUser)
            mApp.service().setCurrentUser(newUser);
        // The file is opened with the password held by the application, and only if the current
        // user's file has one. On failure a message is shown and the rebuild below still runs.
        if (mApp.service().hasPasswordDB() && !mApp.service().decryptWrapperWithPassword(mApp.mPassword()))
            MVRunAlertPanel(localized("Kevrolin"), localized("The record file could not be opened."),
                            localized("OK"));
        rebuildForCurrentUser();
    } else {
        // The panel was cancelled or the application is quitting: the lock set before the panel is
        // lifted and the tables are filled again, without a change of user here.
        mApp.setLocked(false);
        mApp.views().updateTables();
    }
    // In every case the current user's settings are applied again.
    mApp.views().initTableColumnSorting();
    // Undoes the Cancel title given above, on both outcomes, so the panel's next use offers Quit
    // again.
    mApp.lock().lockPanel()->setQuitTitle(localized("Quit"));
    // Listeners read the default user anew on this notice, among them the name kept for BlackBerry
    // discovery, so it is posted only after the user is settled.
    LocalNoticeCenter::shared().post(QString::fromLatin1(kNoticePreferenceChanged));
    // mid() cuts the current user's history to the allowed number of entries and returns a shorter
    // history whole.
    mApp.views().setRecentSearches(mApp.service().recentSearchHistory().mid(0, ViewsController::kMaxRecentSearches));
    updateUsers();
    if (unlocked)
        showExpiredReminders();
}

// Makes the new user current first and shows his empty state, then lets the lock controller settle
// what happens to the missing file. Returns true if he stays current, false if the leaving user
// was brought back.
bool UsersController::switchToUserWithMissingRecordFile(const QString& newUser, const QString& leaving) {
    // His file is missing: the service opens nothing, and nothing of the leaving user stays shown.
    mApp.ui().mListViewTypesTable->selectionModel()->clearSelection();
    mApp.listLogic().setSelectedRows({});
    mApp.service().setCurrentUser(newUser);
    rebuildForCurrentUser();
    if (mApp.lock().resolveMissingRecordFile(true)) {
        // Rebuilt a second time because the first rebuild ran before the missing file was dealt
        // with.
        rebuildForCurrentUser();
        return true;
    }
    // Cancel: the leaving user again, unlocked with the password he gave.
    mApp.service().setCurrentUser(leaving);
    // No lock panel ran on this path, so the password held is still the leaving user's and opens
    // his file without asking again.
    if (mApp.service().hasPasswordDB() && !mApp.service().decryptWrapperWithPassword(mApp.mPassword()))
        MVRunAlertPanel(localized("Kevrolin"), localized("The record file could not be opened."), localized("OK"));
    rebuildForCurrentUser();
    return false;
}

// Brings the whole window in line with the service's current user. Values such as the row colour
// and the default user's name are read from the service as it stands, so the change of user and
// the decryption have to come before this call.
void UsersController::rebuildForCurrentUser() {
    mApp.views().initCategoryUIControl();
    mApp.views().initTypesUIControl();
    mApp.views().restoreFilters();
    mApp.views().initTableColumnSorting();
    mApp.listModel().setRowColor(mApp.service().color());
    mApp.views().updateTableColumnWidth();
    mApp.views().updateTables();
    mApp.records().detailsController().renewImageMatrix();
    mApp.lock().lockPanel()->userPopup()->setCurrentText(mApp.service().getDefaultUser());
    mApp.records().refreshDetailView();
    mApp.validateUIControls();
    mApp.initWindowTitle();
    mApp.lock().installInactiveTimerWhenAutoLockApplies();
}

// Narrower than its name: it takes only phone users off the preference list, and the current user
// stays even if he is one.
void UsersController::deleteAllUsers() {
    const QString current = mApp.service().getDefaultUser();
    // Names are gathered first and removed in a second loop, so the list is not changed while it
    // is being walked.
    QStringList phoneUsers;
    for (const QString& user : mApp.service().getUsers())
        if (user != current && mApp.service().isIphoneUser(user))
            phoneUsers.append(user);
    for (const QString& user : phoneUsers)
        mApp.service().deleteUserFromPreferenceListOnly(user);
    if (!phoneUsers.isEmpty())
        updateUsers();
}

// ---- The merge panel ----

bool UsersController::setUpMergeUserPopUpButton() {
    // Fills the popup with everyone but the current user and returns whether there is anyone to
    // merge. With A current and B listed, the popup holds B and the result is true; once B is
    // merged, A is alone, the preference is set and the result is false.
    const QStringList users = mApp.service().getUsers();
    if (users.isEmpty()) {
        mApp.defaults().setValue(true, QString::fromLatin1(kDatabaseHasMergedKey));
        return false;
    }
    if (users.size() == 1)
        mApp.defaults().setValue(true, QString::fromLatin1(kDatabaseHasMergedKey));
    const QString current = mApp.service().getDefaultUser();
    QStringList others;
    for (const QString& user : users)
        if (user != current)
            others.append(user);
    if (others.isEmpty()) {
        // An open panel with no one left to merge is closed here through createSeparateUser(); a
        // hidden one is left alone.
        if (mMergeUserPanel && mMergeUserPanel->isVisible())
            createSeparateUser();
        return false;
    }
    // The popup must exist by now: runMergeUserPanel() builds it before it calls this method.
    mMergeUserUserListPopUp->clear();
    // The shortened name is shown and the full name stored as item data, which
    // mergeTheNewUserWithExistingUsers() reads back.
    for (const QString& user : others)
        mMergeUserUserListPopUp->addItem(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(user),
                                         user);
    mMergeUserUserListPopUp->setCurrentIndex(0);
    return true;
}

// Opens no window: it has the service run its checks for BlackBerry and iPhone users. The panel
// itself is put up by runMergeUserPanel().
void UsersController::showMergeUserPanel() {
    mApp.service().checkAndAddBlackBerryUsers();
    mApp.service().checkAndAddiPhoneUsers();
}

void UsersController::runMergeUserPanel() {
    if (mApp.isLocked() || mApp.exchange().exchangeRunning())
        return;
    // The panel is built once, as a child of the main window, and kept for later runs. Texts that
    // can change between runs are therefore set below, outside this block.
    if (!mMergeUserPanel) {
        mMergeUserPanel = new QDialog(mApp.mainWindow());
        mMergeUserPanel->setObjectName(QStringLiteral("mMergeUserPanel"));
        mMergeUserPanel->setWindowTitle(localized("Merge Users"));
        auto* layout = new QVBoxLayout(mMergeUserPanel);
        mMergeUserMessage = new QLabel(mMergeUserPanel);
        // Plain text, so that markup characters in a user's name are shown as they are.
        mMergeUserMessage->setTextFormat(Qt::PlainText);
        mMergeUserMessage->setWordWrap(true);
        layout->addWidget(mMergeUserMessage);
        mMergeUserUserListPopUp = new QComboBox(mMergeUserPanel);
        mMergeUserUserListPopUp->setObjectName(QStringLiteral("mMergeUserUserListPopUp"));
        layout->addWidget(mMergeUserUserListPopUp);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        mNewUserButton = new QPushButton(mMergeUserPanel);
        mNewUserButton->setObjectName(QStringLiteral("mNewUserButton"));
        auto* merge = new QPushButton(localized("Merge"), mMergeUserPanel);
        merge->setObjectName(QStringLiteral("mMergeButton"));
        merge->setDefault(true);
        buttons->addWidget(mNewUserButton);
        buttons->addWidget(merge);
        layout->addLayout(buttons);
        connect(mNewUserButton, &QPushButton::clicked, this, [this] { createSeparateUser(); });
        connect(merge, &QPushButton::clicked, this, [this] { mergeWithSelectedUser(); });
        mMergeUserPanel->resize(460, 160);
    }
    mMergeUserMessage->setText(
        localized("Merge the records of the chosen user into %1's records. The chosen user is then removed from "
                  "the list of users; his folder stays on disk.")
            .arg(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(mApp.service().getDefaultUser())));
    // Set again on each run because mergeWithSelectedUser() changes this title to Done.
    mNewUserButton->setText(localized("Keep Separate"));
    // The panel is still hidden here, so an empty result leads to the message and not to the
    // closing branch for a visible panel.
    if (!setUpMergeUserPopUpButton()) {
        MVRunAlertPanel(localized("Kevrolin"), localized("There is no other user to merge."), localized("OK"));
        return;
    }
    mMergeUserPanel->setWindowModality(Qt::ApplicationModal);
    // Blocks until the panel is closed; several merges may have been made by then.
    mMergeUserPanel->exec();
    updateUsers();
}

void UsersController::mergeWithSelectedUser() {
    const int result = mergeTheNewUserWithExistingUsers();
    // A cancelled password question leaves the panel open and unchanged, so another user can be
    // chosen.
    if (result == kExchangeCancelled)
        return;
    if (result != KevrolinDataBaseSync::kSyncSuccess && result != KevrolinDataBaseSync::kSyncDoneOverwritten)
        return; // said why; the user stays listed
    mNewUserButton->setText(localized("Done"));
    // When the last other user is merged, the call has already closed the panel. The accept()
    // covers its early return for an empty user list, which closes nothing.
    if (!setUpMergeUserPopUpButton() && mMergeUserPanel->isVisible())
        mMergeUserPanel->accept();
}

void UsersController::createSeparateUser() {
    // Keeping the new user separate removes no one from the list.
    mApp.defaults().setValue(true, QString::fromLatin1(kDatabaseHasMergedKey));
    if (mMergeUserPanel && mMergeUserPanel->isVisible())
        mMergeUserPanel->accept();
}

// Merges the chosen user's record file into the open one and returns the engine's result, or
// kExchangeCancelled if the password question was dismissed. No choice in the popup, or no popup,
// counts as a failure without a message.
int UsersController::mergeTheNewUserWithExistingUsers() {
    const QString other = mMergeUserUserListPopUp ? mMergeUserUserListPopUp->currentData().toString() : QString();
    if (other.isEmpty())
        return KevrolinDataBaseSync::kSyncFailure;
    const QString path = mApp.service().recordFilePathForUser(other);
    QVariantMap settings;
    settings.insert(keys::kSyncFile, path);
    for (const auto k : {keys::kSyncFileState, keys::kModeState, keys::kConflictState, keys::kStartUpState,
                         keys::kExitState})
        settings.insert(k, 1);
    KevrolinDataBaseSync engine(&mApp.service());
    engine.setEventLog(mApp.eventLog());
    QString password;
    if (mApp.service().hasPasswordDB(path)) {
        // A file with the same password as the current user's needs no question; the engine is
        // told so. Otherwise the password is asked for and passed in the settings.
        const bool same = DatabaseSync::containsSamePasswordAs(mApp.service(), path);
        engine.setMPasswordMatched(same);
        if (!same) {
            std::optional<QString> typed = askRecordFilePassword(
                path, KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(other),
                mMergeUserPanel ? static_cast<QWidget*>(mMergeUserPanel) : static_cast<QWidget*>(mApp.mainWindow()));
            // No value means the question was cancelled, and the engine has not run yet, so no
            // records have been touched. An empty typed password is a value and goes on to the
            // engine.
            if (!typed)
                return kExchangeCancelled;
            password = std::move(*typed);
            settings.insert(keys::kRemoteDBPassword, password);
        }
    }
    const int result = engine.syncdataBase(settings);
    wipeString(password);
    settings.remove(keys::kRemoteDBPassword);
    // Both results count as merged. Only then does the other user leave the list; after any other
    // result he stays and can be tried again.
    if (result == KevrolinDataBaseSync::kSyncSuccess || result == KevrolinDataBaseSync::kSyncDoneOverwritten) {
        mApp.service().deleteUserFromPreferenceListOnly(other);
        mApp.logEvent(QStringLiteral("Merge User"),
                      KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(other));
    } else {
        const QString why = result == KevrolinDataBaseSync::kSyncWrongPassword
                                ? localized("The password of that user's record file is not correct.")
                                : engine.lastError();
        // Name and reason are filled in by one arg() call, so a %2 inside the user's name is not
        // taken for the second placeholder.
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The records of %1 could not be merged: %2")
                            .arg(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(other), why),
                        localized("OK"));
    }
    // The merged records are in the open file now.
    mApp.service().reloadData();
    mApp.views().initCategoryUIControl();
    mApp.views().initTypesUIControl();
    mApp.views().updateTables();
    // Run after the list may have lost the merged user, so his menu item goes too.
    updateUsers();
    return result;
}

} // namespace kv
