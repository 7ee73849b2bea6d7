#pragma once
// Alerts: application-modal, titled by the caller, answering 1 for the
// default button, 0 for the alternate and -1 for the other button.
#include <QString>

#include <memory>

class QMessageBox;

namespace kv {

// A warning tells of a problem; information, of an outcome that is none (a success, a question).
enum class AlertKind { Warning, Information };

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // A null button title leaves that button out.
    virtual int runAlert(const QString& title, const QString& message, const QString& defaultButton,
                         const QString& alternateButton, const QString& otherButton) = 0;
    // The same with the kind of alert; presenters that draw no icon need not tell them apart.
    virtual int runAlertOfKind(AlertKind, const QString& title, const QString& message,
                               const QString& defaultButton, const QString& alternateButton,
                               const QString& otherButton) {
        return runAlert(title, message, defaultButton, alternateButton, otherButton);
    }
};

// The presenter MVRunAlertPanel uses; a message box by default. Tests install a fake.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
AlertPresenter& alertPresenter();

// While set (a termination signal ends the application, and nobody may be
// there to answer), alerts are not shown: their text goes to the error output
// and they answer as Escape does, with the alternate button, else the default.
void setAlertsAnsweredAtOnce(bool atOnce);
bool alertsAnsweredAtOnce();

int MVRunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                    const QString& alternateButton = QString(), const QString& otherButton = QString());
// An alert with the information icon: for successes and questions that are no warning.
int MVRunInformationalAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                                 const QString& alternateButton = QString(),
                                 const QString& otherButton = QString());

// The standard presenter on QMessageBox.
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    int runAlert(const QString& title, const QString& message, const QString& defaultButton,
                 const QString& alternateButton, const QString& otherButton) override;
    int runAlertOfKind(AlertKind kind, const QString& title, const QString& message,
                       const QString& defaultButton, const QString& alternateButton,
                       const QString& otherButton) override;
    // Plain text and application-modal, as every alert box is shown.
    static void prepareAlertBox(QMessageBox& box);
};

} // namespace kv
