// MVController: the tasks of the launch sequence that stand on their own: the
// import of the previous generation's database with its password panel, the
// one-time move of every user's data, the tip of the day and the reminders
// that have come due.
#include "app/LaunchRules.h"
#include "app/MVController.h"
#include "app/MVRunAlertPanel.h"
#include "core/Random.h"
#include "panels/KVLRemindersTableController.h"
#include "panels/MVExchangePasswordPanels.h"
#include "panels/PatternSetFlow.h"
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

constexpr char kDidDatabaseLocationChangedKey[] = "didDatabaseLocationChanged";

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

std::optional<QString> MVController::askRecordFilePassword(const QString& path, const QString& shownName,
                                                          QWidget* parent) {
    MVImportPasswordPanel panel(
        [this, path](const QString& typed) {
            return MVImportPasswordPanel::Answer{mService.doesPasswordMatch(path, typed), 0};
        },
        [](const QString& message) { MVRunAlertPanel(localized("Kevrolin"), message, localized("OK")); }, parent);
    panel.setObjectName(QStringLiteral("mlegacyDBImportPasswordPanel"));
    const bool given = panel.runModal(shownName) == QDialog::Accepted;
    std::optional<QString> password;
    if (given)
        password = panel.password();
    panel.clear();
    return password;
}

bool MVController::checkForOldDBFile() const {
    // Offered only where the service enables the import of that format.
    return mService.oldDatabaseImportAtLaunchEnabled() &&
           QFileInfo::exists(KevrolinDataBaseWrapper::oldDatabasePath());
}

bool MVController::performOldDBUpgrade() {
    const QString path = KevrolinDataBaseWrapper::oldDatabasePath();
    if (mService.hasPasswordDB(path)) {
        std::optional<QString> typed = askRecordFilePassword(path, QFileInfo(path).fileName(), mMainWindow.get());
        if (!typed) {
            // The record file this first run made is empty: it goes with its
            // lock file, so the next start is a first run again and offers the
            // import again. One that holds records stays.
            mService.discardNewRecordFile(true);
            mSaveBackUpIsDone = true;
            mShouldTerminateImmediately = true;
            return false;
        }
        QString password = std::move(*typed);
        const int stored = mService.setPassword(password, QString(), false);
        if (stored == KevrolinDataBaseWrapper::kSuccess)
            setMPassword(password);
        wipeString(password);
    }
    const int result = mService.importFromOldDB(path);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The database of the earlier Kevrolin could not be imported: %1")
                            .arg(saveFailureAdvice(result, mService)),
                        localized("OK"));
    return true;
}

void MVController::moveAllUsersDataToNewPath() {
    const int data = mService.changeDatabaseLocationForAllUsersToPath();
    const int backups = mService.changeDatabaseBackupLocationForAllUsersToPath();
    // A move that failed is tried again at the next start.
    if (data == KevrolinDataBaseWrapper::kSuccess && backups == KevrolinDataBaseWrapper::kSuccess)
        mDefaults.setValue(true, QString::fromLatin1(kDidDatabaseLocationChangedKey));
    else
        std::fprintf(stderr, "kevrolin: the users' data could not all be moved to the default folders\n");
}

void MVController::showTipoftheDay() {
    if (!mDefaults.valueForKey(QString::fromLatin1(kTipOfTheDayKey)).toBool())
        return;
    const QStringList tips = tipsFromResource();
    const quint32 random = mTipRandom ? mTipRandom() : quint32(RandomNumber());
    const int index = tipIndexFor(random, int(tips.size()));
    if (index < 0)
        return;
    // A sheet on the main window that leaves the launch going.
    auto* panel = new QDialog(mMainWindow.get());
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
    box->setChecked(true);
    row->addWidget(box);
    row->addStretch();
    auto* ok = new QPushButton(localized("OK"), panel);
    ok->setObjectName(QStringLiteral("mTipOfTheDayOKButton"));
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, panel, [this, box, panel] {
        if (!box->isChecked()) {
            mDefaults.setValue(false, QString::fromLatin1(kTipOfTheDayKey));
            mDefaults.synchronize();
        }
        panel->accept();
    });
    panel->resize(420, 200);
    panel->setWindowModality(Qt::WindowModal);
    panel->show();
}

void MVController::showExpiredReminders() {
    const std::optional<QVariantMap> reminders = mService.remindersDictionary();
    if (!reminders || reminders->isEmpty())
        return;
    // The records by unique ID, read from the compact list without building each record.
    const ItemStore& items = mService.mItems();
    QHash<QString, qsizetype> byID;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (const ItemStore::Compact* c = items.compact(i))
            byID.insert(QString::number(c->uniqueID), i);
        else
            byID.insert(items.map(i).value(keys::kRecordUniqueID).toString(), i);
    }
    const auto recordName = [&](const QString& uniqueID) -> QString {
        const auto it = byID.constFind(uniqueID);
        if (it == byID.constEnd())
            return QString();
        const QString name = items.map(*it).value(keys::kField1).toString();
        return name.isNull() ? QString(QLatin1String("")) : name;
    };
    KVLRemindersTableController controller(
        [this](const QStringList& keysToDelete) { return mService.deleteRemindersWithKeys(keysToDelete); },
        mMainWindow.get());
    controller.setMRemindersDictionary(*reminders, recordName,
                                       mReminderClock ? mReminderClock() : QDateTime::currentDateTime());
    if (controller.numberOfExpiredReminders() < 1)
        return;
    // Reminders of records that are gone: nothing to show; they are dropped.
    if (controller.expired().shown() < 1) {
        controller.deleteExpiredReminders();
        return;
    }
    controller.setWindowModality(Qt::WindowModal);
    controller.exec();
}

} // namespace kv
