#pragma once
// Alerts: application-modal, titled by the caller, answering 1 for the
// default button, 0 for the alternate and -1 for the other button.
#include <QString>

#include <memory>

class QMessageBox;

namespace kv {

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // A null button title leaves that button out.
    virtual int runAlert(const QString& title, const QString& message, const QString& defaultButton,
                         const QString& alternateButton, const QString& otherButton) = 0;
};

// The presenter MVRunAlertPanel uses; a message box by default. Tests install a fake.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
AlertPresenter& alertPresenter();

int MVRunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                    const QString& alternateButton = QString(), const QString& otherButton = QString());

// The standard presenter on QMessageBox.
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    int runAlert(const QString& title, const QString& message, const QString& defaultButton,
                 const QString& alternateButton, const QString& otherButton) override;
    // Plain text and application-modal, as every alert box is shown.
    static void prepareAlertBox(QMessageBox& box);
};

} // namespace kv
