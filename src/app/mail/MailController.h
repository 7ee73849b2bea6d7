#pragma once
// E-mailing records: the kVX e-mail panel, one record, the selected records
// with their attachment files, the offer after an export, and the automatic
// backup mailed at launch.
#include <QObject>
#include <QString>

#include <memory>

namespace kv {

class MVController;
class MailTransport;
class MVkVXEmailPanel;
class MVSingleRecordEmailPanel;

class MailController : public QObject {
    Q_OBJECT
public:
    explicit MailController(MVController& app);
    ~MailController() override;
    // The panels and the File and Item menus' mail commands.
    void setup();

    // The sender (none: the application's own, the form-to-e-mail service).
    void setMailTransport(std::unique_ptr<MailTransport> transport);
    MailTransport& mailTransport() { return *mPostMaster; }
    // The File menu's E-mail command: the kVX e-mail panel.
    void emailSelectedFile();
    void kVXEmailSelectionChange();
    void kVXEmailOKPressed();
    // Mails the one selected record.
    void emailTheSelectedItemToKVX();
    // Mails the selected records with their attachment files as one kVX archive, under the
    // password of the export password sheet.
    void mailItems();
    // Offers to mail a file just written by an export.
    void askForSendingMailWithAttachment(const QString& path, const QString& note = QString(),
                                         bool plainAgreed = false);
    // The message panel for a file (a kVX package: its kVX file); returns when it closes.
    // `note` is shown under the file's name (what goes with it, or what does not). A file
    // without a password is sent only after a warning, unless `plainAgreed`: it was written
    // for this mail after the user chose to write it without one.
    void sendMailWithAttachment(const QString& path, const QString& note = QString(), bool plainAgreed = false);
    void sendSingleRecordSendPressed();
    void removeSingleRecordEmailPanel();
    // The last launch task: mails a due backup; recorded as sent once the service said so.
    void checkForAutoBackup();
    // The mail service's settings; true when the user pressed OK.
    bool displayMailServiceSettings();
    MVkVXEmailPanel* kVXEmailPanel() const { return mkVXEmailPanel.get(); }
    MVSingleRecordEmailPanel* singleRecordEmailPanel() const { return mSingleRecordEmailPanel.get(); }

private:
    bool ensureMailService();
    void mailOutcome(const QString& to, bool ok, const QString& reason);

    MVController& mApp;
    std::unique_ptr<MailTransport> mPostMaster;
    std::unique_ptr<MVkVXEmailPanel> mkVXEmailPanel;
    std::unique_ptr<MVSingleRecordEmailPanel> mSingleRecordEmailPanel;
    QString mAttachmentFileName;
    bool mAttachmentIsPlain = false;
    bool mAttachmentPlainAgreed = false;
    bool mIskVXEmail = false;
};

} // namespace kv
