// The e-mail windows, laid out in code: each is a form of a few fields.
#include "panels/mail/MVMailPanels.h"

#include "panels/mail/HPost.h"
#include "platform/Localization.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kv {

namespace {

// Enter pressed while such a button has the focus goes to the dialog's default button, because
// auto-default is off. Without that, a focused Cancel would answer Enter itself. The button gets
// its parent when its row joins the dialog's layout.
QPushButton* addButton(QHBoxLayout* row, const char* title, const char* name) {
    auto* b = new QPushButton(localized(title));
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

} // namespace

// ---- kVX e-mail panel ----

MVkVXEmailPanel::MVkVXEmailPanel(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("mkVXEmailPanel"));
    setWindowTitle(localized("E-mail Records"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(localized("Send records as a kVX file protected by a password of your choice."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* scope = new QGroupBox(localized("Records"));
    auto* scopeLayout = new QVBoxLayout(scope);
    // The group is parented to the dialog because no layout adopts it: it is no widget. It is
    // exclusive by default, so checking one radio button clears the previous one.
    mkVXEmailOptionMatrix = new QButtonGroup(this);
    mkVXEmailOptionMatrix->setObjectName(QStringLiteral("mkVXEmailOptionMatrix"));
    // The order must match the Row enum, since the index becomes the button's id: "Selected
    // records" is 2, the same as kRowSelection. No row is checked here, so one has to be chosen
    // with selectRow or a click.
    const char* rows[] = {"All records", "Records in the current view", "Selected records"};
    for (int r = 0; r < 3; ++r) {
        auto* b = new QRadioButton(localized(rows[r]));
        b->setObjectName(QStringLiteral("mkVXEmailOption%1").arg(r));
        mkVXEmailOptionMatrix->addButton(b, r);
        scopeLayout->addWidget(b);
    }
    layout->addWidget(scope);
    mkVXEmailAttachment = new QCheckBox(localized("Include attachments"));
    mkVXEmailAttachment->setObjectName(QStringLiteral("mkVXEmailAttachment"));
    mkVXEmailAttachment->hide(); // a mail carries one file: never the attachments
    layout->addWidget(mkVXEmailAttachment);
    auto* form = new QFormLayout;
    mkVXFileNameField = new QLineEdit;
    mkVXFileNameField->setObjectName(QStringLiteral("mkVXFileNameField"));
    mkVXFileNameField->setMaxLength(200);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(mkVXFileNameField);
    // The suffix is only a label beside the field, so the field's text, and its limit of 200
    // characters, does not include ".kvx".
    nameRow->addWidget(new QLabel(QStringLiteral(".kvx")));
    form->addRow(localized("File name:"), nameRow);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    mCancelButton = addButton(buttons, "Cancel", "mkVXEmailCancelButton");
    mOKButton = addButton(buttons, "OK", "mkVXEmailOKButton");
    mOKButton->setDefault(true);
    layout->addLayout(buttons);
    // idClicked comes from clicks and not from setChecked, so selectRow does not trigger this
    // callback. Code that selects a row has to update whatever depends on it.
    connect(mkVXEmailOptionMatrix, &QButtonGroup::idClicked, this, [this] {
        if (onSelectionChange)
            onSelectionChange();
    });
    // OK only calls back and does not accept the dialog, so the panel stays open until other code
    // closes it. The callback is looked up at click time and may therefore be set after
    // construction; while it is empty, a click does nothing.
    connect(mOKButton, &QPushButton::clicked, this, [this] {
        if (onOK)
            onOK();
    });
    connect(mCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(380);
}

// Gives the checked button's id, which is a Row value, or -1 while nothing is checked.
int MVkVXEmailPanel::selectedRow() const {
    return mkVXEmailOptionMatrix->checkedId();
}

// A number without a button, such as 3 or -1, leaves the present choice as it is.
void MVkVXEmailPanel::selectRow(int row) {
    if (QAbstractButton* b = mkVXEmailOptionMatrix->button(row))
        b->setChecked(true);
}

// ---- message panel ----

MVSingleRecordEmailPanel::MVSingleRecordEmailPanel(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("mSingleRecordEmailPanel"));
    setWindowTitle(localized("Send Mail"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The edits start without a parent; the dialog becomes their owner when the form layout is
    // added to its layout.
    const auto field = [](const char* name) {
        auto* f = new QLineEdit;
        f->setObjectName(QString::fromLatin1(name));
        return f;
    };
    mToTextField = field("mToTextField");
    mToTextField->setPlaceholderText(localized("name@example.org"));
    mFromTextField = field("mFromTextField");
    mFromTextField->setReadOnly(true); // always the current user's name
    // Keeps Tab and clicks from stopping at a field that cannot be edited.
    mFromTextField->setFocusPolicy(Qt::NoFocus);
    mSubjectTextField = field("mSubjectTextField");
    mAttachmentNameLabel = new QLabel;
    mAttachmentNameLabel->setObjectName(QStringLiteral("mAttachmentNameLabel"));
    // A label otherwise guesses its format, so an attachment named "<b>a</b>.pdf" would lose its
    // tags and be shown in bold.
    mAttachmentNameLabel->setTextFormat(Qt::PlainText);
    mAttachmentNameLabel->setWordWrap(true);
    form->addRow(localized("To:"), mToTextField);
    form->addRow(localized("From:"), mFromTextField);
    form->addRow(localized("Subject:"), mSubjectTextField);
    form->addRow(localized("Attachment:"), mAttachmentNameLabel);
    layout->addLayout(form);
    mMessageField = new QPlainTextEdit;
    mMessageField->setObjectName(QStringLiteral("mMessageField"));
    mMessageField->setMinimumHeight(120);
    layout->addWidget(mMessageField);
    mServiceLabel = new QLabel;
    mServiceLabel->setObjectName(QStringLiteral("mServiceLabel"));
    mServiceLabel->setTextFormat(Qt::PlainText);
    mServiceLabel->setWordWrap(true);
    // Disabling only greys the note, setting it apart from the form; the label takes no input
    // anyway.
    mServiceLabel->setEnabled(false);
    layout->addWidget(mServiceLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    mCancelButton = addButton(buttons, "Cancel", "mSendSingleRecordCancelButton");
    mSendButton = addButton(buttons, "Send", "mSendSingleRecordSendButton");
    // Enter in the To or Subject field presses Send, while in the message field it starts a new
    // line.
    mSendButton->setDefault(true);
    layout->addLayout(buttons);
    // As with the kVX panel's OK, the dialog is not accepted here. The typed text stays in place
    // until the panel is filled again, so a send that fails need not cost the user the message.
    connect(mSendButton, &QPushButton::clicked, this, [this] {
        if (onSend)
            onSend();
    });
    connect(mCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(440);
}

// Prepares the panel for a new message. Recipient and message text are emptied so that nothing
// typed for an earlier record carries over, and the focus goes to To, the first field the user has
// to complete.
void MVSingleRecordEmailPanel::fill(const QString& from, const QString& subject, const QString& attachmentName,
                                    const QString& note) {
    mToTextField->clear();
    mFromTextField->setText(from);
    mSubjectTextField->setText(subject);
    mMessageField->clear();
    mAttachmentNameLabel->setText(attachmentName);
    mServiceLabel->setText(note);
    mToTextField->setFocus();
}

// Only the address is trimmed, as pasted text often brings spaces along; subject and message are
// returned exactly as typed.
QString MVSingleRecordEmailPanel::to() const {
    return mToTextField->text().trimmed();
}

QString MVSingleRecordEmailPanel::subject() const {
    return mSubjectTextField->text();
}

QString MVSingleRecordEmailPanel::message() const {
    return mMessageField->toPlainText();
}

// ---- mail service settings ----

MVMailServiceSettingsDialog::MVMailServiceSettingsDialog(const QString& host, const QString& referer, Alert alert,
                                                         QWidget* parent)
    : QDialog(parent), mAlert(std::move(alert)) {
    setObjectName(QStringLiteral("mMailServiceSettingsDialog"));
    setWindowTitle(localized("Mail Service"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(localized(
        "Kevrolin sends mail through a form-to-e-mail web service, which passes each message and its attached "
        "file on to the recipient. Enter the service's https address and the page it expects requests from."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    mHostField = new QLineEdit(host);
    mHostField->setObjectName(QStringLiteral("mServiceHostField"));
    mHostField->setPlaceholderText(QStringLiteral("https://mail.example.org"));
    mRefererField = new QLineEdit(referer);
    mRefererField->setObjectName(QStringLiteral("mServiceRefererField"));
    mRefererField->setPlaceholderText(QStringLiteral("https://www.example.org/contact.html"));
    form->addRow(localized("Service address:"), mHostField);
    form->addRow(localized("Referer page:"), mRefererField);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = addButton(buttons, "Cancel", "mMailServiceCancelButton");
    mOKButton = addButton(buttons, "OK", "mMailServiceOKButton");
    mOKButton->setDefault(true);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // OK goes through the checks in okPressed instead of straight to accept, so an accepted dialog
    // holds settings that passed them. Cancel rejects without checking.
    connect(mOKButton, &QPushButton::clicked, this, [this] { okPressed(); });
    setMinimumWidth(480);
}

// The checks in okPressed read the fields through these trimming getters too, so the text that was
// checked is the text the caller gets.
QString MVMailServiceSettingsDialog::host() const {
    return mHostField->text().trimmed();
}

QString MVMailServiceSettingsDialog::referer() const {
    return mRefererField->text().trimmed();
}

void MVMailServiceSettingsDialog::okPressed() {
    // An empty address is allowed: it switches mail off.
    if (!host().isEmpty()) {
        // An empty result means the address can be used; otherwise the text is the reason to show.
        // The host is checked before the referer, so one press of OK raises at most one alert.
        if (const QString problem = HPost::serviceProblem(host()); !problem.isEmpty()) {
            if (mAlert)
                mAlert(problem);
            // The dialog stays open with the cursor in the field to correct, even when no alert
            // callback was given.
            mHostField->setFocus();
            return;
        }
    }
    // Strict mode makes malformed text invalid instead of repairing it. The method needs "this->"
    // because the local variable has the same name.
    const QUrl referer(this->referer(), QUrl::StrictMode);
    if (!this->referer().isEmpty() &&
        (!referer.isValid() || (referer.scheme() != QLatin1String("https") && referer.scheme() != QLatin1String("http")) ||
         referer.host().isEmpty())) {
        if (mAlert)
            mAlert(localized("The referer page must be a web address such as https://www.example.org/contact.html."));
        mRefererField->setFocus();
        return;
    }
    accept();
}

} // namespace kv
