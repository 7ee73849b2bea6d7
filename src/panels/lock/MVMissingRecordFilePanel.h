#pragma once
// Asked when a user who had a record file finds it gone: restore it from a
// backup, start a new one through the first-password panel, or leave
// (Quit at launch, Cancel on a switch of user). Nothing is written here.
#include <QDialog>

class QLabel;
class QPushButton;

namespace kv {

class MVMissingRecordFilePanel : public QDialog {
    Q_OBJECT
public:
    enum Choice { Leave = 0, RestoreFromBackup = 1, NewRecordFile = 2 };

    // `leaveTitle` is "Quit" at launch and "Cancel" on a switch of user.
    MVMissingRecordFilePanel(const QString& userShown, const QString& recordFile, const QString& leaveTitle,
                             QWidget* parent = nullptr);
    Choice run();

    QLabel* messageLabel() const { return mMessage; }
    QPushButton* restoreButton() const { return mRestoreButton; }
    QPushButton* newRecordFileButton() const { return mNewRecordFileButton; }
    QPushButton* leaveButton() const { return mLeaveButton; }

private:
    QLabel* mMessage = nullptr;
    QPushButton* mRestoreButton = nullptr;
    QPushButton* mNewRecordFileButton = nullptr;
    QPushButton* mLeaveButton = nullptr;
};

} // namespace kv
