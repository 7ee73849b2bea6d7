// MVController: the Users menu, switching to another user, and merging another
// user's records into the current user's record file.
#include "app/ImportExportSupport.h"
#include "app/ClipboardGuard.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/RecordListModel.h"
#include "panels/MVCategoryEditWindowController.h"
#include "panels/MVExchangePasswordPanels.h"
#include "panels/MVLockPanel.h"
#include "panels/PatternSetFlow.h"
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

// Marks the menu entries that stand for users, so that a refresh can remove exactly these and
// leave the fixed items alone.
constexpr char kUserItemProperty[] = "kevrolinUserItem";
constexpr char kDatabaseHasMergedKey[] = "DatabaseHasMerged";

} // namespace

void MVController::setupUsersMenu() {
    mUsersMenu = mMainWindow->menuBar()->addMenu(localized("Users"));
    mUsersMenu->setObjectName(QStringLiteral("mUsersMenu"));
    // The two fixed items stay last; the users go above them.
    QAction* edit = mUsersMenu->addAction(localized("Edit Users..."), this, [this] {
        categoryEditController().displayCategoryEditWindow(localized("Edit Users"), 218);
        updateUsers();
    });
    edit->setObjectName(QStringLiteral("kUsersMenuEditUsers"));
    QAction* merge = mUsersMenu->addAction(localized("Merge Users..."), this, [this] { runMergeUserPanel(); });
    merge->setObjectName(QStringLiteral("kUsersMenuMergeUsers"));
    // The separator becomes the first fixed action, and updateUsers inserts the users before it.
    // With users A and B the menu reads A, B, separator, Edit Users, Merge Users.
    mUsersMenu->insertSeparator(edit);
    // The Item menu's Edit Users changes the list too.
    if (auto* itemEdit = mMainWindow->menuBar()->findChild<QAction*>(QStringLiteral("kEditUsersMenuItemTag")))
        connect(itemEdit, &QAction::triggered, this, [this] { updateUsers(); });
}

// Rebuilds the user entries from the service's list, so it can be called after any change of users
// or of the current user. Before the menu exists it does nothing, not even the password panel's
// refresh.
void MVController::updateUsers() {
    if (!mUsersMenu)
        return;
    for (QAction* a : mUsersMenu->actions())
        if (a->property(kUserItemProperty).toBool()) {
            mUsersMenu->removeAction(a);
            // Deletion is put off because this can run from the triggered signal of the very
            // action being removed: a click calls userChanged, which calls back here.
            a->deleteLater();
        }
    const QList<QAction*> fixed = mUsersMenu->actions();
    QAction* before = fixed.isEmpty() ? nullptr : fixed.first();
    const QString current = mService.getDefaultUser();
    for (const QString& user : mService.getUsers()) {
        // The entry shows the name without the standalone key, while its data and the click
        // handler keep the full name. The service must be given the full one.
        auto* item = new QAction(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(user), mUsersMenu);
        item->setProperty(kUserItemProperty, true);
        item->setData(user);
        item->setCheckable(true);
        item->setChecked(user == current);
        connect(item, &QAction::triggered, this, [this, user] { userChanged(user); });
        mUsersMenu->insertAction(before, item);
    }
    initializePasswordPanel();
}

// Saves the leaving user's state, asks for the new user's password, and then either rebuilds the
// window for the new user or goes back. A new user whose record file is missing takes a separate
// path without the lock panel.
void MVController::userChanged(const QString& newUser) {
    // No switch while the display is locked or an import or export runs, since both depend on the
    // current user's open file.
    if (mShouldLockInfoDisplay || exchange().exchangeRunning())
        return;
    // The leaving user's recent searches are his.
    mService.setRecentSearchArray(mRecentSearches);
    const QString leaving = mService.getDefaultUser();
    if (newUser == leaving || !mService.getUsers().contains(newUser)) {
        updateUsers(); // the checked item stays the current user's
        return;
    }
    // The lock panel must exist before its user list is touched, here and in the steps below.
    createLockPanelTabView();
    initializePasswordPanel();
    mLockPanel->userPopup()->setCurrentText(newUser);
    // The leaving user's view state.
    saveTableColumnWidthToPreference();
    saveWindowFrame();
    // These setters name no user, so they have to run while the leaving user is still current;
    // after the switch the values would go to the new one.
    mService.setSelectedCategory(mLogic.selectedCategoryName());
    mService.setSelectedCategoryUID(mLogic.selectedCategoryUID().isNull() ? QString(QLatin1String(""))
                                                                          : mLogic.selectedCategoryUID());
    // Position 0 has no type UID to save. Only positions above 0 are looked up, so position 3
    // saves the UID of the fourth entry.
    const QString typeUID = mLogic.typeIndex() > 0 ? mLogic.typeEntries().at(mLogic.typeIndex()).uid : QString();
    mService.setSelectedType(mLogic.selectedTypeName());
    mService.setSelectedTypeUID(typeUID.isNull() ? QString(QLatin1String("")) : typeUID);
    if (mHooks.clearTmpFiles)
        mHooks.clearTmpFiles();
    // The leaving user's copied password must not wait there for the next one.
    if (mClipboardGuard)
        mClipboardGuard->clearOwnCopy();

    if (mService.recordFileMissingForUser(newUser)) {
        // The name of the leaving user is passed along because the switch happens before the
        // missing file is dealt with, and a cancel must find the way back.
        const bool switched = switchToUserWithMissingRecordFile(newUser, leaving);
        initTableColumnSorting();
        LocalNoticeCenter::shared().post(QString::fromLatin1(kNoticePreferenceChanged));
        // At most kMaxRecentSearches entries are taken, from the front of the stored history.
        mRecentSearches = mService.recentSearchHistory().mid(0, kMaxRecentSearches);
        updateUsers();
        if (switched)
            showExpiredReminders();
        return;
    }

    // The panel asks for this one user's password, so the choice of user is frozen. Its quit
    // button serves as "Cancel" for this use and gets its "Quit" title back further down.
    mLockPanel->userPopup()->setEnabled(false);
    mLockPanel->setQuitTitle(localized("Cancel"));
    // Nothing of the leaving user shows behind the panel.
    setLocked(true);
    updateTables();
    const bool unlocked = showLockPanel(newUser);
    // An unlock that coincides with a request to terminate is treated like a cancel: no user is
    // switched and nothing is rebuilt.
    if (unlocked && !mTerminationRequested) {
        // Nothing of the leaving user stays selected or on the card.
        mUi->mListViewTypesTable->selectionModel()->clearSelection();
        mLogic.setSelectedRows({});
        // A user without a password was made current by the panel; the
        // service announces the change ("DefaultUserChanged") either way.
        if (mService.getDefaultUser() != newUser)
            mService.setCurrentUser(newUser);
        // A file with a password is opened with the one the controller now holds. If that fails
        // the user is told, and the window is still rebuilt, because the current user has already
        // changed.
        if (mService.hasPasswordDB() && !mService.decryptWrapperWithPassword(mPassword()))
            MVRunAlertPanel(localized("Kevrolin"), localized("The record file could not be opened."),
                            localized("OK"));
        rebuildForCurrentUser();
    } else {
        // The switch did not go through, so the lock set above is lifted and the tables are drawn
        // again.
        setLocked(false);
        updateTables();
    }
    // In every case the current user's settings are applied again.
    initTableColumnSorting();
    mLockPanel->setQuitTitle(localized("Quit"));
    LocalNoticeCenter::shared().post(QString::fromLatin1(kNoticePreferenceChanged));
    mRecentSearches = mService.recentSearchHistory().mid(0, kMaxRecentSearches);
    updateUsers();
    if (unlocked)
        showExpiredReminders();
}

// Returns true when the new user stays current and false when the leaving user was put back. Both
// ways end with a rebuild, so the window matches whoever is current.
bool MVController::switchToUserWithMissingRecordFile(const QString& newUser, const QString& leaving) {
    // His file is missing: the service opens nothing, and nothing of the leaving user stays shown.
    mUi->mListViewTypesTable->selectionModel()->clearSelection();
    mLogic.setSelectedRows({});
    // The switch and a first rebuild come before the question, so that the window behind it
    // already belongs to the new user.
    mService.setCurrentUser(newUser);
    rebuildForCurrentUser();
    if (resolveMissingRecordFile(true)) {
        // The first rebuild ran without a record file; this one shows what the resolved file
        // holds.
        rebuildForCurrentUser();
        return true;
    }
    // Cancel: the leaving user again, unlocked with the password he gave.
    mService.setCurrentUser(leaving);
    if (mService.hasPasswordDB() && !mService.decryptWrapperWithPassword(mPassword()))
        MVRunAlertPanel(localized("Kevrolin"), localized("The record file could not be opened."), localized("OK"));
    rebuildForCurrentUser();
    return false;
}

// Applies the current user's data and settings to the window, and so belongs after setCurrentUser
// and after the file is opened. The category and type controls are filled before the filters are
// restored into them, and the tables are updated before the detail card reads the selection.
void MVController::rebuildForCurrentUser() {
    initCategoryUIControl();
    initTypesUIControl();
    restoreFilters();
    initTableColumnSorting();
    mListModel->setRowColor(mService.color());
    updateTableColumnWidth();
    updateTables();
    detailsController().renewImageMatrix();
    mLockPanel->userPopup()->setCurrentText(mService.getDefaultUser());
    refreshDetailView();
    validateUIControls();
    initWindowTitle();
    installInactiveTimerWhenAutoLockApplies();
}

// Despite the name, this removes only users the service reports as iPhone users, never the current
// one, and only from the preference list. The names are gathered first and removed in a second
// loop, so the list is not changed while it is being walked.
void MVController::deleteAllUsers() {
    const QString current = mService.getDefaultUser();
    QStringList phoneUsers;
    for (const QString& user : mService.getUsers())
        if (user != current && mService.isIphoneUser(user))
            phoneUsers.append(user);
    for (const QString& user : phoneUsers)
        mService.deleteUserFromPreferenceListOnly(user);
    if (!phoneUsers.isEmpty())
        updateUsers();
}

// ---- The merge panel ----

bool MVController::setUpMergeUserdPopUpButon() {
    // Returns true only if there is someone to merge with. With no user at all, or just one, the
    // merged flag is set as well, since there is nothing left to combine.
    const QStringList users = mService.getUsers();
    if (users.isEmpty()) {
        mDefaults.setValue(true, QString::fromLatin1(kDatabaseHasMergedKey));
        return false;
    }
    if (users.size() == 1)
        mDefaults.setValue(true, QString::fromLatin1(kDatabaseHasMergedKey));
    const QString current = mService.getDefaultUser();
    QStringList others;
    for (const QString& user : users)
        if (user != current)
            others.append(user);
    if (others.isEmpty()) {
        // A panel still open after its last candidate was merged is closed here. On the way into
        // runMergeUserPanel it is not yet visible, so only false comes back.
        if (mMergeUserPanel && mMergeUserPanel->isVisible())
            createSeparatUser();
        return false;
    }
    mMergeUserUserListPopUp->clear();
    // The list shows the shortened name and keeps the full one as item data, which is what the
    // merge reads.
    for (const QString& user : others)
        mMergeUserUserListPopUp->addItem(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(user),
                                         user);
    mMergeUserUserListPopUp->setCurrentIndex(0);
    return true;
}

// Opens no window; it only has the service check for two kinds of users and add them.
void MVController::showMergeUserPanel() {
    mService.checkAndAddBlackBerryUsers();
    mService.checkAndAddiPhoneUsers();
}

// The panel is built on first use and then kept by the main window. The message and the button
// title are set at each opening, because the current user may have changed and an earlier merge
// leaves the button reading "Done".
void MVController::runMergeUserPanel() {
    if (mShouldLockInfoDisplay || exchange().exchangeRunning())
        return;
    if (!mMergeUserPanel) {
        mMergeUserPanel = new QDialog(mMainWindow.get());
        mMergeUserPanel->setObjectName(QStringLiteral("mMergeUserPanel"));
        mMergeUserPanel->setWindowTitle(localized("Merge Users"));
        auto* layout = new QVBoxLayout(mMergeUserPanel);
        mMergeUserMessage = new QLabel(mMergeUserPanel);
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
        connect(mNewUserButton, &QPushButton::clicked, this, [this] { createSeparatUser(); });
        connect(merge, &QPushButton::clicked, this, [this] { mergeWithSelectedUser(); });
        mMergeUserPanel->resize(460, 160);
    }
    mMergeUserMessage->setText(
        localized("Merge the records of the chosen user into %1's records. The chosen user is then removed from "
                  "the list of users; his folder stays on disk.")
            .arg(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(mService.getDefaultUser())));
    mNewUserButton->setText(localized("Keep Separate"));
    // Filling the list also decides whether the panel opens: with no other user there is a message
    // instead of an empty choice.
    if (!setUpMergeUserdPopUpButon()) {
        MVRunAlertPanel(localized("Kevrolin"), localized("There is no other user to merge."), localized("OK"));
        return;
    }
    mMergeUserPanel->setWindowModality(Qt::ApplicationModal);
    // exec() returns only when the panel is closed, so the Users menu is brought up to date after
    // all the merges made in it.
    mMergeUserPanel->exec();
    updateUsers();
}

// A cancel or a failure leaves the panel open for another try. After a success the list is filled
// again without the merged user, and the panel closes when no one is left.
void MVController::mergeWithSelectedUser() {
    const int result = mergeTheNewUserWithExistingUsers();
    if (result == kExchangeCancelled)
        return;
    if (result != KevrolinDataBaseSync::kSyncSuccess && result != KevrolinDataBaseSync::kSyncDoneOverwritten)
        return; // said why; the user stays listed
    mNewUserButton->setText(localized("Done"));
    // The refill may already have closed the panel itself; the visibility test keeps it from being
    // accepted a second time.
    if (!setUpMergeUserdPopUpButon() && mMergeUserPanel->isVisible())
        mMergeUserPanel->accept();
}

void MVController::createSeparatUser() {
    // Keeping the new user separate removes no one from the list.
    mDefaults.setValue(true, QString::fromLatin1(kDatabaseHasMergedKey));
    if (mMergeUserPanel && mMergeUserPanel->isVisible())
        mMergeUserPanel->accept();
}

// Merges the chosen user's record file into the open one and returns the sync result, or
// kExchangeCancelled if the password question was dismissed. That early return comes before the
// sync starts, so no data has changed by then.
int MVController::mergeTheNewUserWithExistingUsers() {
    const QString other = mMergeUserUserListPopUp ? mMergeUserUserListPopUp->currentData().toString() : QString();
    if (other.isEmpty())
        return KevrolinDataBaseSync::kSyncFailure;
    const QString path = mService.recordFilePathForUser(other);
    QVariantMap settings;
    settings.insert(keys::kSyncFile, path);
    for (const auto k : {keys::kSyncFileState, keys::kModeState, keys::kConflictState, keys::kStartUpState,
                         keys::kExitState})
        settings.insert(k, 1);
    KevrolinDataBaseSync engine(&mService);
    engine.setEventLog(mEventLog);
    QString password;
    if (mService.hasPasswordDB(path)) {
        // A password is asked for only if the other file has one and it differs from the current
        // file's. In the other cases the string stays empty and no password goes into the
        // settings.
        const bool same = DatabaseSync::containsSamePasswordAs(mService, path);
        engine.setMPasswordMatched(same);
        if (!same) {
            // The question belongs to the merge panel if there is one, else to the main window.
            // The cast gives both choices a common pointer type.
            std::optional<QString> typed = askRecordFilePassword(
                path, KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(other),
                mMergeUserPanel ? static_cast<QWidget*>(mMergeUserPanel) : mMainWindow.get());
            if (!typed)
                return kExchangeCancelled;
            password = std::move(*typed);
            settings.insert(keys::kRemoteDBPassword, password);
        }
    }
    const int result = engine.syncdataBase(settings);
    wipeString(password);
    settings.remove(keys::kRemoteDBPassword);
    if (result == KevrolinDataBaseSync::kSyncSuccess || result == KevrolinDataBaseSync::kSyncDoneOverwritten) {
        // The user leaves the list only after a successful merge; after any other result he stays
        // and can be chosen again.
        mService.deleteUserFromPreferenceListOnly(other);
        logEvent(QStringLiteral("Merge User"), KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(other));
    } else {
        // A wrong password gets its own wording; for other failures the engine's last error is
        // shown.
        const QString why = result == KevrolinDataBaseSync::kSyncWrongPassword
                                ? localized("The password of that user's record file is not correct.")
                                : engine.lastError();
        // Both values go in through one arg() call, so a user name that happens to contain "%2" is
        // not taken for the second placeholder.
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The records of %1 could not be merged: %2")
                            .arg(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(other), why),
                        localized("OK"));
    }
    // The merged records are in the open file now.
    mService.reloadData();
    // Reached after a failed sync too. The data is reloaded first, so the category and type
    // controls and the tables are filled from the file as it now stands, including anything the
    // merge brought in.
    initCategoryUIControl();
    initTypesUIControl();
    updateTables();
    updateUsers();
    return result;
}

} // namespace kv
