// E-mailing records: the kVX e-mail panel, one record, the selected records,
// the offer after an export, the message panel with its address check, and
// the automatic backup at launch. Files to mail are built in a private
// runtime folder and removed once the sender has read them; a file without a
// password leaves the machine only after a warning that says so.
#include "app/mail/MailController.h"

#include "app/exchange/ImportExportSupport.h"
#include "app/MVController.h"
#include "app/menus/MenusController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/mail/MailSupport.h"
#include "app/mail/PrintController.h"
#include "core/KVXArchive.h"
#include "panels/mail/HPost.h"
#include "panels/mail/MVMailPanels.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KVExchangeSupport.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/SaveErrorText.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>

namespace kv {

MailController::MailController(MVController& app) : mApp(app) {}

MailController::~MailController() = default;

// Has to come before setup to take the default's place from the start: setup makes an HPost only
// while no transport is held.
void MailController::setMailTransport(std::unique_ptr<MailTransport> transport) {
    mPostMaster = std::move(transport);
}

void MailController::setup() {
    if (!mPostMaster)
        mPostMaster = std::make_unique<HPost>();
    // Files an earlier run built to mail and never sent (a crash, a kill) go now.
    removeLeftoverMailFolders();
    // The panels are made once and reused for each mail. The commands below use them without a
    // null check, so setup has to run before any command does.
    mkVXEmailPanel = std::make_unique<MVkVXEmailPanel>(mApp.mainWindow());
    mkVXEmailPanel->onOK = [this] { kVXEmailOKPressed(); };
    mkVXEmailPanel->onSelectionChange = [this] { kVXEmailSelectionChange(); };
    mSingleRecordEmailPanel = std::make_unique<MVSingleRecordEmailPanel>(mApp.mainWindow());
    mSingleRecordEmailPanel->onSend = [this] { sendSingleRecordSendPressed(); };

    // The menus are looked up by object name; when one is not found, its items are left out and
    // the rest of the setup still runs.
    QMenu* file = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mFileMenu"));
    if (file) {
        QAction* email = mApp.menus().addFileMenuItem(file, localized("E-mail Records..."), "kEmailMenuItemTag",
                                              [this] { emailSelectedFile(); });
        email->setData(kEmailMenuItemTag);
        QAction* withFiles = mApp.menus().addFileMenuItem(
            file, localized("E-mail Selected Records with Attachments..."), "kMailItemsMenuItem", [this] {
                // The permission is asked again at the moment of the press, so mailItems does not
                // rely on the item's enabled state alone.
                if (mApp.menus().commandAllowed(MenuCommand::MailSelectedRecords))
                    mailItems();
            });
        MenusController::setMenuCommand(withFiles, MenuCommand::MailSelectedRecords);
        QAction* service = mApp.menus().addFileMenuItem(file, localized("Mail Service..."), "kMailServiceMenuItem",
                                                [this] { displayMailServiceSettings(); });
        MenusController::addFileMenuSeparator(file);
        // The states are worked out afresh each time the menu opens. Mailing needs an unlocked
        // application and an open database; the service settings touch no records, so they wait
        // only for a running export or print dialog to end.
        connect(file, &QMenu::aboutToShow, this, [this, email, service] {
            const bool idle = !mApp.exchange().exchangeRunning() && !mApp.printing().printDialogOn();
            email->setEnabled(idle && !mApp.isLocked() && mApp.service().database());
            service->setEnabled(idle);
        });
    }
    if (QMenu* item = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mItemMenu"))) {
        item->addSeparator();
        QAction* mailRecord =
            item->addAction(localized("E-mail Record..."), this, [this] { emailTheSelectedItemToKVX(); });
        mailRecord->setObjectName(QStringLiteral("kEmailRecordMenuItem"));
        MenusController::setMenuCommand(mailRecord, MenuCommand::EmailSelectedRecord);
        // Needs a selected row besides the conditions of the File menu's mail item, since this
        // command mails just that one record.
        connect(item, &QMenu::aboutToShow, this, [this, mailRecord] {
            mailRecord->setEnabled(!mApp.isLocked() && !mApp.exchange().exchangeRunning() &&
                                   !mApp.printing().printDialogOn() &&
                                   mApp.listLogic().itemPropertiesForTableViewSelectedRow().has_value());
        });
    }
}

// ---- the mail service ----

bool MailController::displayMailServiceSettings() {
    // The dialog starts from the stored values and gets the alert as a callback, through which it
    // reports problems with what was typed.
    MVMailServiceSettingsDialog dialog(
        mApp.defaults().valueForKey(QString::fromLatin1(kMailServiceHostKey)).toString(),
        mApp.defaults().valueForKey(QString::fromLatin1(kMailServiceRefererKey)).toString(),
        [](const QString& message) { MVRunAlertPanel(localized("Mail Service"), message, localized("OK")); },
        mApp.mainWindow());
    // Leaving the dialog any other way keeps the stored service as it was. On acceptance both
    // values are written and synchronised before returning, because ensureMailService reads them
    // back from the defaults.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    mApp.defaults().setValue(dialog.host(), QString::fromLatin1(kMailServiceHostKey));
    mApp.defaults().setValue(dialog.referer(), QString::fromLatin1(kMailServiceRefererKey));
    mApp.defaults().synchronize();
    return true;
}

// Gate before each send: true means the stored host passed the check and the transport has been
// given it. False means the user gave up, and callers then stop without a further message.
bool MailController::ensureMailService() {
    // Goes round again after each accepted settings dialog, so a newly entered host is checked
    // like the first. With nothing stored, the first round offers the settings, and the second
    // returns true if the new host has no problem.
    for (;;) {
        const QString host = mApp.defaults().valueForKey(QString::fromLatin1(kMailServiceHostKey)).toString();
        const QString problem = HPost::serviceProblem(host);
        if (problem.isEmpty()) {
            mPostMaster->setService(
                host, mApp.defaults().valueForKey(QString::fromLatin1(kMailServiceRefererKey)).toString());
            return true;
        }
        const QString message =
            host.trimmed().isEmpty()
                ? localized(
                      "No mail service is set up. Kevrolin sends mail through a form-to-e-mail web service: "
                      "enter its address to send mail.")
                : problem + QStringLiteral("\n\n") +
                      localized("Enter the address of an https mail service to send mail.");
        // The alert gives 1 for its first button, here the one that opens the settings. The dialog
        // runs only after that answer, and cancelling either of them ends the loop.
        if (MVRunAlertPanel(localized("Kevrolin"), message, localized("Set Up Mail Service..."),
                            localized("Cancel")) != 1 ||
            !displayMailServiceSettings())
            return false;
    }
}

// Called when the transport reports its result, which can be after the message panel has closed;
// the address is therefore passed in and not read from the panel.
void MailController::mailOutcome(const QString& to, bool ok, const QString& reason) {
    if (ok)
        MVRunInformationalAlertPanel(localized("Kevrolin"),
                                     localized("The message to %1 has been sent.").arg(to), localized("OK"));
    else
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The message to %1 could not be sent. %2").arg(to, reason),
                        localized("OK"));
}

// ---- the kVX e-mail panel ----

void MailController::emailSelectedFile() {
    // ensureMailService stands last because it can open panels: it is reached only when the
    // command could otherwise go ahead.
    if (mApp.isLocked() || mApp.exchange().exchangeRunning() || !mApp.service().database() || !ensureMailService())
        return;
    // The panel is reused, so each opening puts back the selected records and the default file
    // name. The selection handler is called by hand so that the attachment box fits the row before
    // the panel shows.
    mkVXEmailPanel->selectRow(MVkVXEmailPanel::kRowSelection);
    kVXEmailSelectionChange();
    mkVXEmailPanel->fileNameField()->setText(localized("Kevrolin Export"));
    mkVXEmailPanel->exec();
}

void MailController::kVXEmailSelectionChange() {
    const int row = mkVXEmailPanel->selectedRow();
    bool any = false;
    // A null set asks about all records. The other two rows build a set first, from the shown
    // records for the view row and from the selected ones otherwise.
    if (row == MVkVXEmailPanel::kRowAll) {
        any = mApp.service().anyRecordHasAttachmentInIndexes(nullptr);
    } else {
        const MVIndexSet set =
            toIndexSet(mApp.listLogic().indexSetForExporting(row == MVkVXEmailPanel::kRowView));
        any = mApp.service().anyRecordHasAttachmentInIndexes(&set);
    }
    QCheckBox* box = mkVXEmailPanel->attachmentBox();
    box->setEnabled(any);
    box->setChecked(any);
    // A mail carries one file: the attachments never go with it.
    box->hide();
    box->setChecked(false);
}

void MailController::kVXEmailOKPressed() {
    // Set for the length of this handler, so every early return has to clear it again. Those
    // returns leave the panel open, and the user can correct the name or the choice and press OK
    // once more.
    mIskVXEmail = true;
    const QString name = mkVXEmailPanel->fileNameField()->text().trimmed();
    if (name.isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("Please, enter a name for kVX file that is to be emailed"),
                        localized("OK"));
        mIskVXEmail = false;
        return;
    }
    // The name becomes part of a path below, so it is checked before any folder is made or
    // password asked for.
    if (const QString problem = mailFileNameProblem(name); !problem.isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"), problem, localized("OK"));
        mIskVXEmail = false;
        return;
    }
    const int row = mkVXEmailPanel->selectedRow();
    // An empty view or selection is caught here, before the password dialog. The row for all
    // records is not checked for emptiness.
    if (row != MVkVXEmailPanel::kRowAll &&
        mApp.listLogic().indexSetForExporting(row == MVkVXEmailPanel::kRowView).isEmpty()) {
        MVRunAlertPanel(
            localized("Kevrolin"),
            localized(row == MVkVXEmailPanel::kRowView
                          ? "The current view shows no records to send."
                          : "No records are selected. Select the records to send, or choose all records."),
            localized("OK"));
        mIskVXEmail = false;
        return;
    }
    // The folder is deleted with this object when the handler returns. It has to stay alive across
    // the message panel, because the file is handed to the transport from within that panel.
    const std::unique_ptr<QTemporaryDir> folder = makeMailFolder();
    if (!folder) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("A private folder for the file to mail could not be made."),
                        localized("OK"));
        mIskVXEmail = false;
        return;
    }
    const QString path = folder->filePath(name + QStringLiteral(".kvx"));
    // Filled in by the export dialog and handed on as the user's agreement to a file without a
    // password, so the same question is not put twice for one mail.
    bool plain = false;
    // Only a result of 1 leads on to the message panel. After any other result there is nothing to
    // mail, but this panel still closes below.
    if (mApp.exchange().runPassDialogForExportForFile(path, exportScopeForRow(row), 1,
                                                      ExchangeController::ExportPurpose::Mail, &plain) == 1)
        sendMailWithAttachment(path, QString(), plain);
    mIskVXEmail = false;
    mkVXEmailPanel->accept();
}

// ---- one record, the selected records ----

void MailController::emailTheSelectedItemToKVX() {
    if (mApp.isLocked() || mApp.exchange().exchangeRunning())
        return;
    // The record is looked up before the mail service is checked, so with no row selected the
    // command ends quietly and does not ask for a service first.
    const std::optional<QVariantMap> item = mApp.listLogic().itemPropertiesForTableViewSelectedRow();
    if (!item || !ensureMailService())
        return;
    // Field 1 names the file: a record with "Bank" there goes out as Bank.kvx. Spaces at the ends
    // are trimmed first, so a field of blanks counts as empty.
    QString name = item->value(keys::kField1).toString().trimmed();
    // A name that cannot name a file (or none) gives way to a plain one.
    if (name.isEmpty() || !mailFileNameProblem(name).isEmpty())
        name = localized("Kevrolin Record");
    // Held to the end of the function, past the message panel, since the file inside goes when
    // this object does.
    const std::unique_ptr<QTemporaryDir> folder = makeMailFolder();
    if (!folder) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("A private folder for the file to mail could not be made."),
                        localized("OK"));
        return;
    }
    const QString path = folder->filePath(name + QStringLiteral(".kvx"));
    bool plain = false;
    if (mApp.exchange().runPassDialogForExportForFile(path, 1, 1, ExchangeController::ExportPurpose::Mail, &plain) ==
        1)
        sendMailWithAttachment(path, QString(), plain);
}

void MailController::mailItems() {
    if (mApp.isLocked() || mApp.exchange().exchangeRunning())
        return;
    // False asks for the selected records, not the whole view. The list is taken once here and
    // used again for the note, and an empty one stops the command before any service or password
    // question.
    const QList<int> indexes = mApp.listLogic().indexSetForExporting(false);
    if (indexes.isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("No records are selected. Select the records to send."), localized("OK"));
        return;
    }
    if (!ensureMailService())
        return;
    const std::unique_ptr<QTemporaryDir> folder = makeMailFolder();
    if (!folder) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("A private folder for the file to mail could not be made."),
                        localized("OK"));
        return;
    }
    // One file with the records and their attachment files, under the password of the export sheet: the
    // attachment files are enciphered by keys the records carry, so they are as protected as the records.
    const QString path =
        folder->filePath(QStringLiteral("Attached_Records.") +
                         QString::fromLatin1(kKVXArchiveSuffix.data(), kKVXArchiveSuffix.size()));
    bool plain = false;
    // Anything but 1 means no archive to offer; returning here drops the folder with whatever was
    // put in it.
    if (mApp.exchange().runPassDialogForExportForFile(path, 1, KevrolinDataBaseWrapper::kExportKVXArchive,
                                                      ExchangeController::ExportPurpose::Mail, &plain) != 1)
        return;
    // The set only decides the wording: the note about attached files is added when at least one
    // of the selected records has an attachment.
    const MVIndexSet set = toIndexSet(indexes);
    const QString note =
        mApp.service().anyRecordHasAttachmentInIndexes(&set)
            ? localized(
                  "The records' attached files go with them in this file. Kevrolin imports it with File > "
                  "Import > kVX File.")
            : QString();
    // Returns only after the message panel has closed, or at once when the user declines, so the
    // folder above outlasts each use of the path.
    askForSendingMailWithAttachment(path, note, plain);
}

// ---- the message panel ----

void MailController::askForSendingMailWithAttachment(const QString& path, const QString& note, bool plainAgreed) {
    // The buttons count as 1, 0 and -1 from the first, so -1 is Yes in the third place. Testing
    // for exactly that value makes every other way out of the panel a No.
    if (MVRunInformationalAlertPanel(localized("Send Mail"),
                                     localized("Do you want to mail the exported file ?"), localized("No"),
                                     QString(), localized("Yes")) != -1)
        return;
    // Callers need not have checked the service. For mailItems, which has, this second call passes
    // without a panel as long as the stored host is still good.
    if (!ensureMailService())
        return;
    sendMailWithAttachment(path, note, plainAgreed);
}

// Common end of the mailing commands: works out which single file goes, records whether it is
// readable without a password, then runs the message panel. The send handler takes the file and
// both flags from members, so they must be set before the panel runs.
void MailController::sendMailWithAttachment(const QString& path, const QString& note, bool plainAgreed) {
    // A package goes as its kVX file: a mail carries one file.
    const bool package = QFileInfo(path).isDir();
    const QString file = kvxFileForPath(path);
    mAttachmentFileName = file;
    // A .kvx ending is not enough, the content has to pass the check as well. An archive is
    // recognised by content under any name.
    if ((file.endsWith(QLatin1String(".kvx"), Qt::CaseInsensitive) && isKVXFile(file)) ||
        isKVXArchiveFile(file)) {
        int error = 0;
        // A file whose protection could not be determined counts as plain. An error then leads to
        // one warning too many, where the opposite choice would let a readable file go without
        // one.
        mAttachmentIsPlain = !mApp.service().isKVXFilePassProtected(file, &error) || error != 0;
    } else {
        mAttachmentIsPlain = true; // CSV and anything else is readable text
    }
    mAttachmentPlainAgreed = plainAgreed;
    QString name = QFileInfo(file).fileName();
    // The caller's note takes precedence. Without one, a package whose Files folder holds
    // anything, hidden files included, gets the text saying that those files stay behind.
    if (!note.isEmpty())
        name += QStringLiteral("\n") + note;
    else if (package && !QDir(path + QStringLiteral("/Files")).isEmpty(QDir::Files | QDir::Hidden))
        name +=
            QStringLiteral("\n") +
            localized("The records' attached files are not sent: a mail carries one file. E-mail Selected "
                      "Records with Attachments sends them.");
    mSingleRecordEmailPanel->fill(
        mApp.service().getDefaultUser(), localized("Kevrolin Export"), name,
        localized("Sent through the mail service at %1.").arg(mPostMaster->serviceHost()));
    // Blocks until the panel closes. Send presses are handled meanwhile and read the attachment
    // name, so it can be cleared only afterwards.
    mSingleRecordEmailPanel->exec();
    mAttachmentFileName.clear();
}

// Checks run from the cheapest to the one that needs a decision: address, free transport,
// agreement to a plain file, then the send. Each failure returns with the panel still open, so the
// typed message is kept for another try.
void MailController::sendSingleRecordSendPressed() {
    MVSingleRecordEmailPanel& panel = *mSingleRecordEmailPanel;
    const QString user = mApp.service().getDefaultUser();
    // Put back on each press, so the sender is the current user whatever the field held.
    panel.fromField()->setText(user);
    const QString to = panel.to();
    if (to.isEmpty()) {
        MVRunAlertPanel(localized("Missing: Email ID"), localized("Please enter 'To:' e-mail ID."),
                        localized("OK"));
        return;
    }
    if (!KevrolinDataBaseWrapper::checkForEmailValidity(to)) {
        MVRunAlertPanel(localized("Error: Email ID"), localized("Please enter valid e-mail ID."),
                        localized("OK"));
        return;
    }
    // Asked before the plain file warning, so the user does not agree to a send that cannot start.
    // The start result is still checked below, as the question may stay open for a while.
    if (mPostMaster->busy()) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("Another message is still being sent. Send this one when it has gone."),
                        localized("OK"));
        return;
    }
    // A file written for this mail was asked about before it was written; a file an export wrote was not
    // asked about leaving the machine.
    if (mAttachmentIsPlain && !mAttachmentPlainAgreed &&
        MVRunAlertPanel(
            localized("Kevrolin"),
            localized("\"%1\" has no password: every record in it, passwords included, can be read by the "
                      "mail service at %2, by the mail servers on the way and by anyone who reads the "
                      "message to %3. Do you want to send it?")
                .arg(QFileInfo(mAttachmentFileName).fileName(), mPostMaster->serviceHost(), to),
            localized("No"), QString(), localized("Yes")) != -1)
        return;
    // The result arrives through the callback, so the address is captured by value: the panel may
    // be closed or filled for another mail by then. The returned start value tells only whether
    // sending began.
    const MailTransport::Start start = mPostMaster->sendMailFrom(
        user, to, panel.subject(), panel.message(), mAttachmentFileName,
        [this, to](bool ok, int, const QString& reason) { mailOutcome(to, ok, reason); });
    if (start == MailTransport::Start::Busy) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("Another message is still being sent. Send this one when it has gone."),
                        localized("OK"));
        return;
    }
    if (start != MailTransport::Start::Started) {
        ensureMailService(); // says what is wrong and offers the settings
        return;
    }
    // Logged once the send has started, so an entry does not prove delivery; a later failure shows
    // up only in mailOutcome.
    mApp.logEvent(QStringLiteral("Email Record"), QFileInfo(mAttachmentFileName).fileName());
    removeSingleRecordEmailPanel();
}

void MailController::removeSingleRecordEmailPanel() {
    // Ends the exec in sendMailWithAttachment, which then clears the attachment name and returns
    // to the caller that holds the folder.
    mSingleRecordEmailPanel->accept();
}

// ---- the automatic backup ----

void MailController::checkForAutoBackup() {
    // Ends without a message when no database is open, the option is off or no backup is due, so a
    // launch is normally not interrupted.
    if (!mApp.service().database() || !mApp.service().autoBackupEnabled() ||
        !mApp.service().backupDataIsDue())
        return;
    const QString user = mApp.service().getDefaultUser();
    // For failures noticed before this function returns. Those reported later by the transport get
    // their own alert in the callback.
    const auto failed = [&](const QString& reason) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The automatic backup could not be mailed. %1").arg(reason),
                        localized("OK"));
    };
    // The user's name serves as both sender and recipient, so it has to be a valid address. This
    // is checked before the backup is built.
    if (!KevrolinDataBaseWrapper::checkForEmailValidity(user)) {
        failed(localized("It is mailed to the user's name, and \"%1\" is not an e-mail address. Switch the "
                         "automatic backup off in the options, or use an address as the user's name.")
                   .arg(user));
        return;
    }
    if (!ensureMailService())
        return; // asked again at the next launch
    // Skipped quietly: the backup is not marked as sent, so it remains due.
    if (mPostMaster->busy())
        return;
    // The backup object carries the result code, the file's path and its folder, so it has to live
    // until the send call below has returned. Any result but 0 means there is no file to mail.
    TemporaryBackup backup = mApp.service().doBackupTotmpDir();
    if (backup.result != 0) {
        failed(saveFailureMessage(localized("The backup"), backup.result, mApp.service()));
        return;
    }
    // The first test asks whether the hasPassword function is set at all, the second calls it.
    // When it is not set, the call is skipped and the backup counts as plain, so the warning
    // appears.
    const bool plain = !(mApp.recordFile().hasPassword && mApp.recordFile().hasPassword());
    if (plain &&
        MVRunAlertPanel(
            localized("Kevrolin"),
            localized("A backup of all your records is due to be mailed to %1. Your records have no "
                      "master password, so the backup has none either: every record, passwords "
                      "included, can be read by the mail service at %2, by the mail servers on the way "
                      "and by anyone who reads the message. Do you want to send it?")
                .arg(user, mPostMaster->serviceHost()),
            localized("No"), QString(), localized("Yes")) != -1)
        return;
    // The callback may run after this function has returned, so it captures the user by value and
    // uses nothing else local.
    const MailTransport::Start start = mPostMaster->sendMailFrom(
        user, user, QStringLiteral("Kevrolin backup"), QStringLiteral(" "), backup.kvxPath,
        [this, user](bool ok, int, const QString& reason) {
            if (!ok) {
                MVRunAlertPanel(localized("Kevrolin"),
                                localized("The automatic backup could not be mailed. %1").arg(reason),
                                localized("OK"));
                return;
            }
            // Reached only after a successful send. A failed or refused one leaves the backup due,
            // and it is tried again at a later check.
            mApp.service().backupDataSent();
            mApp.logEvent(QStringLiteral("Email Backup"), user);
            MVRunInformationalAlertPanel(localized("Kevrolin"),
                                         localized("The automatic backup was mailed to %1.").arg(user),
                                         localized("OK"));
        });
    // Covers each result other than Started, a busy transport included. The callback above handles
    // the outcome of a send that did start.
    if (start != MailTransport::Start::Started)
        failed(localized("The mail service could not be reached."));
    // The sender has read the file: the folder goes with `backup`.
}

} // namespace kv
