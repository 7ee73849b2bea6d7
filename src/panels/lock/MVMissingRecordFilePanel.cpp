/*
 * Builds a modal question about a record file that is gone and reduces the way it ended to one of
 * three choices. The constructor lays out the message and the buttons, each button ends the dialog
 * with its own Choice value, and run() turns the result of exec() back into a Choice. Acting on
 * that choice is left to the caller.
 */
#include "panels/lock/MVMissingRecordFilePanel.h"

#include "platform/Localization.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

MVMissingRecordFilePanel::MVMissingRecordFilePanel(const QString& userShown, const QString& recordFile,
                                                   const QString& leaveTitle, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("mMissingRecordFilePanel"));
    setWindowTitle(localized("Kevrolin"));
    auto* layout = new QVBoxLayout(this);
    mMessage = new QLabel(this);
    mMessage->setObjectName(QStringLiteral("mMissingRecordFileMessage"));
    // Plain text keeps a user name or path with characters such as < from being read as markup by
    // the label's automatic format detection.
    mMessage->setTextFormat(Qt::PlainText);
    mMessage->setWordWrap(true);
    mMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The two-argument arg() fills %1 and %2 in one pass, so a user name that itself contains %2
    // is shown as it is. Two chained calls would put the path into the name.
    mMessage->setText(
        localized(
            "The record file of %1 is missing:\n%2\n\nIt may have been deleted or moved. No new record "
            "file was made in its place, so nothing was stored without your password.\n\nRestore it from "
            "a backup (the restored file keeps the backup's password; for a backup without one you choose "
            "it), or start a new, empty record file and choose its master password.")
            .arg(userShown, QDir::toNativeSeparators(recordFile)));
    layout->addWidget(mMessage);
    auto* buttons = new QHBoxLayout;
    mLeaveButton = new QPushButton(leaveTitle, this);
    mLeaveButton->setObjectName(QStringLiteral("mMissingRecordFileLeaveButton"));
    mNewRecordFileButton = new QPushButton(localized("New Record File..."), this);
    mNewRecordFileButton->setObjectName(QStringLiteral("mMissingRecordFileNewButton"));
    mRestoreButton = new QPushButton(localized("Restore from Backup..."), this);
    mRestoreButton->setObjectName(QStringLiteral("mMissingRecordFileRestoreButton"));
    mRestoreButton->setDefault(true);
    buttons->addWidget(mLeaveButton);
    buttons->addStretch();
    buttons->addWidget(mNewRecordFileButton);
    buttons->addWidget(mRestoreButton);
    layout->addLayout(buttons);
    connect(mLeaveButton, &QPushButton::clicked, this, [this] { done(Leave); });
    connect(mNewRecordFileButton, &QPushButton::clicked, this, [this] { done(NewRecordFile); });
    connect(mRestoreButton, &QPushButton::clicked, this, [this] { done(RestoreFromBackup); });
    resize(480, sizeHint().height());
}

MVMissingRecordFilePanel::Choice MVMissingRecordFilePanel::run() {
    setWindowModality(Qt::ApplicationModal);
    // Closing the window or Escape leaves, as the leave button does.
    const int result = exec();
    // Leave equals QDialog::Rejected (0), which is what Escape yields. 1 and 2 pass through, and
    // any other result falls back to Leave, so the cast sees named values only.
    return result == RestoreFromBackup || result == NewRecordFile ? static_cast<Choice>(result) : Leave;
}

} // namespace kv
