// The tasks of the launch sequence that stand on their own: the import of the
// previous generation's database with its password panel, the one-time move of
// every user's data, the tip of the day and the reminders that have come due.
#include "app/users/UsersController.h"
#include "app/users/LaunchRules.h"
#include "app/MVController.h"
#include "app/MVRunAlertPanel.h"
#include "core/Random.h"
#include "panels/records/KVLRemindersTableController.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/lock/PatternSetFlow.h"
#include "service/SaveErrorText.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <cstdio>

namespace kv {

namespace {

// Carries out launch tasks that do not build on each other's results: an import, a move of data, a
// tip and a reminder panel. For the import, checkForOldDBFile() tells whether there is something
// to offer and performOldDBUpgrade() does it, returning false when the launch must end. The tip
// panel is shown without waiting for it, while the password and reminder panels hold up the launch
// until they are closed. The reminders' clock and the tips' random number come from functions when
// these were set, otherwise from the system.
constexpr char kDidDatabaseLocationChangedKey[] = "didDatabaseLocationChanged";

// Reads the tips from a property list in the application's resources. A file that does not open,
// or a missing array, gives an empty list, and entries that are not strings are skipped.
QStringList tipsFromResource() {
    QFile file(QStringLiteral(":/kevrolin/Tips strings.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QVariant root = PropertyList::parse(file.readAll());
    QStringList tips;
    for (const QVariant& tip : root.toMap().value(QStringLiteral("Tips Array For TAMBERLOCK")).toList())
        if (tip.typeId() == QMetaType::QString)
            tips.append(tip.toString());
    return tips;
}

} // namespace

// Runs the panel modally and lets it test each typed password against the file at path through the
// first callback. The result is empty after Cancel, which the caller can tell from an accepted
// password that is an empty string.
std::optional<QString> UsersController::askRecordFilePassword(const QString& path, const QString& shownName,
                                                          QWidget* parent) {
    MVImportPasswordPanel panel(
        [this, path](const QString& typed) {
            return MVImportPasswordPanel::Answer{mApp.service().doesPasswordMatch(path, typed), 0};
        },
        [](const QString& message) { MVRunAlertPanel(localized("Kevrolin"), message, localized("OK")); }, parent);
    panel.setObjectName(QStringLiteral("mlegacyDBImportPasswordPanel"));
    const bool given = panel.runModal(shownName) == QDialog::Accepted;
    std::optional<QString> password;
    // The password is taken out before the panel is cleared, and the clearing also happens after
    // Cancel.
    if (given)
        password = panel.password();
    panel.clear();
    return password;
}

// The service is asked first, so the disk is not looked at when the import is disabled.
bool UsersController::checkForOldDBFile() const {
    // Offered only where the service enables the import of that format.
    return mApp.service().oldDatabaseImportAtLaunchEnabled() &&
           QFileInfo::exists(KevrolinDataBaseWrapper::oldDatabasePath());
}

// Asks for the old file's password if it has one, gives the current record file the same password,
// then imports. A failed import is reported but still returns true, so only a cancelled password
// ends the launch.
bool UsersController::performOldDBUpgrade() {
    const QString path = KevrolinDataBaseWrapper::oldDatabasePath();
    if (mApp.service().hasPasswordDB(path)) {
        std::optional<QString> typed = askRecordFilePassword(path, QFileInfo(path).fileName(), mApp.mainWindow());
        if (!typed) {
            // The record file this first run made is empty: it goes with its
            // lock file, so the next start is a first run again and offers the
            // import again. One that holds records stays.
            mApp.service().discardNewRecordFile(true);
            // Both flags are set before returning, since the caller quits on false.
            mApp.setSaveBackUpIsDone(true);
            mApp.setShouldTerminateImmediately(true);
            return false;
        }
        QString password = std::move(*typed);
        const int stored = mApp.service().setPassword(password, QString(), false);
        // The application takes over the password only once the record file has accepted it.
        // Otherwise the two would hold different passwords.
        if (stored == KevrolinDataBaseWrapper::kSuccess)
            mApp.setMPassword(password);
        wipeString(password);
    }
    const int result = mApp.service().importFromOldDB(path);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The database of the earlier Kevrolin could not be imported: %1")
                            .arg(saveFailureAdvice(result, mApp.service())),
                        localized("OK"));
    return true;
}

void UsersController::moveAllUsersDataToNewPath() {
    // Both moves are made before either result is tested, so a failure with the data does not hold
    // back the backups. If the data succeeds and the backups fail, the done flag stays unset.
    const int data = mApp.service().changeDatabaseLocationForAllUsersToPath();
    const int backups = mApp.service().changeDatabaseBackupLocationForAllUsersToPath();
    // A move that failed is tried again at the next start.
    if (data == KevrolinDataBaseWrapper::kSuccess && backups == KevrolinDataBaseWrapper::kSuccess)
        mApp.defaults().setValue(true, QString::fromLatin1(kDidDatabaseLocationChangedKey));
    else
        std::fprintf(stderr, "kevrolin: the users' data could not all be moved to the default folders\n");
}

void UsersController::showTipoftheDay() {
    // A setting that was never stored reads as false, so no tip appears then.
    if (!mApp.defaults().valueForKey(QString::fromLatin1(MVController::kTipOfTheDayKey)).toBool())
        return;
    const QStringList tips = tipsFromResource();
    const quint32 random = mTipRandom ? mTipRandom() : quint32(RandomNumber());
    const int index = tipIndexFor(random, int(tips.size()));
    // A negative index means there is no tip to choose. Leaving here keeps tips.at() below within
    // its range.
    if (index < 0)
        return;
    // A sheet on the main window that leaves the launch going.
    auto* panel = new QDialog(mApp.mainWindow());
    // The panel is made on the heap and outlives this method, so it deletes itself when it is
    // closed or accepted.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("mTipOfTheDayPanel"));
    panel->setWindowTitle(localized("Tip of the Day"));
    auto* layout = new QVBoxLayout(panel);
    auto* text = new QTextBrowser(panel);
    text->setObjectName(QStringLiteral("mTipOfTheDayTextView"));
    text->setPlainText(tips.at(index));
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    auto* box = new QCheckBox(localized("Show tips at startup"), panel);
    box->setObjectName(QStringLiteral("mTipOfTheDayCheckBox"));
    // Starts checked because the panel is reached only while the setting is on.
    box->setChecked(true);
    row->addWidget(box);
    row->addStretch();
    auto* ok = new QPushButton(localized("OK"), panel);
    ok->setObjectName(QStringLiteral("mTipOfTheDayOKButton"));
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
    // The setting is written only when OK is pressed with the box cleared. Closing the panel by
    // its frame leaves tips on. With the panel as context, the connection ends with it.
    connect(ok, &QPushButton::clicked, panel, [this, box, panel] {
        if (!box->isChecked()) {
            mApp.defaults().setValue(false, QString::fromLatin1(MVController::kTipOfTheDayKey));
            mApp.defaults().synchronize();
        }
        panel->accept();
    });
    panel->resize(420, 200);
    panel->setWindowModality(Qt::WindowModal);
    panel->show();
}

void UsersController::showExpiredReminders() {
    const std::optional<QVariantMap> reminders = mApp.service().remindersDictionary();
    if (!reminders || reminders->isEmpty())
        return;
    // The records by unique ID, read from the compact list without building each record.
    const ItemStore& items = mApp.service().mItems();
    // Holds positions rather than names, so a record's full data is fetched for its name only when
    // a reminder asks for it.
    QHash<QString, qsizetype> byID;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A record without a compact form is read from its full map. Both branches produce the ID
        // as text, the form in which recordName looks it up.
        if (const ItemStore::Compact* c = items.compact(i))
            byID.insert(QString::number(c->uniqueID), i);
        else
            byID.insert(items.map(i).value(keys::kRecordUniqueID).toString(), i);
    }
    // Returns a null string when the record is gone and an empty, non-null one when it exists
    // without a name. With record 17 unnamed and 18 deleted, 17 gives "" and 18 gives null, so an
    // unnamed record is not taken for a missing one.
    const auto recordName = [&](const QString& uniqueID) -> QString {
        const auto it = byID.constFind(uniqueID);
        if (it == byID.constEnd())
            return QString();
        const QString name = items.map(*it).value(keys::kField1).toString();
        return name.isNull() ? QString(QLatin1String("")) : name;
    };
    KVLRemindersTableController controller(
        [this](const QStringList& keysToDelete) { return mApp.service().deleteRemindersWithKeys(keysToDelete); },
        mApp.mainWindow());
    controller.setMRemindersDictionary(*reminders, recordName,
                                       mReminderClock ? mReminderClock() : QDateTime::currentDateTime());
    // This count includes reminders whose records are gone. With three expired reminders and no
    // record left for them, it is 3 while shown() is 0, so they are deleted below and no panel
    // opens.
    if (controller.numberOfExpiredReminders() < 1)
        return;
    // Reminders of records that are gone: nothing to show; they are dropped.
    if (controller.expired().shown() < 1) {
        controller.deleteExpiredReminders();
        return;
    }
    controller.setWindowModality(Qt::WindowModal);
    // Blocks until the panel is closed, which keeps the local controller and the data its
    // callbacks refer to alive.
    controller.exec();
}

} // namespace kv
