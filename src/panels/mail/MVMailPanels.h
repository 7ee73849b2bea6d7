#pragma once
// The windows of e-mailing records: the kVX e-mail panel (what to send and
// under which file name), the message panel (To, From, Subject, message and
// the attached file's name) and the mail service's settings. They decide
// nothing about records: their buttons call back into the controller.
#include <QDialog>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kv {

class MVkVXEmailPanel : public QDialog {
    Q_OBJECT
public:
    enum Row { kRowAll = 0, kRowView = 1, kRowSelection = 2 };
    explicit MVkVXEmailPanel(QWidget* parent = nullptr);

    int selectedRow() const;
    void selectRow(int row);
    QLineEdit* fileNameField() const { return mkVXFileNameField; }
    QCheckBox* attachmentBox() const { return mkVXEmailAttachment; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* cancelButton() const { return mCancelButton; }

    std::function<void()> onOK;
    std::function<void()> onSelectionChange;

private:
    QButtonGroup* mkVXEmailOptionMatrix = nullptr;
    QLineEdit* mkVXFileNameField = nullptr;
    QCheckBox* mkVXEmailAttachment = nullptr;
    QPushButton* mOKButton = nullptr;
    QPushButton* mCancelButton = nullptr;
};

class MVSingleRecordEmailPanel : public QDialog {
    Q_OBJECT
public:
    explicit MVSingleRecordEmailPanel(QWidget* parent = nullptr);

    void fill(const QString& from, const QString& subject, const QString& attachmentName, const QString& note);
    QString to() const;
    QString subject() const;
    QString message() const;
    QLineEdit* toField() const { return mToTextField; }
    QLineEdit* fromField() const { return mFromTextField; }
    QLineEdit* subjectField() const { return mSubjectTextField; }
    QPlainTextEdit* messageField() const { return mMessageField; }
    QLabel* attachmentNameLabel() const { return mAttachmentNameLabel; }
    QLabel* serviceLabel() const { return mServiceLabel; }
    QPushButton* sendButton() const { return mSendButton; }
    QPushButton* cancelButton() const { return mCancelButton; }

    std::function<void()> onSend;

private:
    QLineEdit* mToTextField = nullptr;
    QLineEdit* mFromTextField = nullptr;
    QLineEdit* mSubjectTextField = nullptr;
    QPlainTextEdit* mMessageField = nullptr;
    QLabel* mAttachmentNameLabel = nullptr;
    QLabel* mServiceLabel = nullptr;
    QPushButton* mSendButton = nullptr;
    QPushButton* mCancelButton = nullptr;
};

// The address of the form-to-e-mail service and the page it expects as
// "Referer". OK takes only an address the sender accepts (https, or plain
// http to this machine).
class MVMailServiceSettingsDialog : public QDialog {
    Q_OBJECT
public:
    using Alert = std::function<void(const QString& message)>;
    MVMailServiceSettingsDialog(const QString& host, const QString& referer, Alert alert, QWidget* parent = nullptr);
    QString host() const;
    QString referer() const;
    QLineEdit* hostField() const { return mHostField; }
    QLineEdit* refererField() const { return mRefererField; }
    QPushButton* okButton() const { return mOKButton; }

private:
    void okPressed();
    QLineEdit* mHostField = nullptr;
    QLineEdit* mRefererField = nullptr;
    QPushButton* mOKButton = nullptr;
    Alert mAlert;
};

} // namespace kv
