#include "app/MVRunAlertPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <cstdio>

namespace kv {

namespace {
std::shared_ptr<AlertPresenter>& presenterSlot() {
    static std::shared_ptr<AlertPresenter> presenter = std::make_shared<MessageBoxAlertPresenter>();
    return presenter;
}
std::atomic<bool> gAnsweredAtOnce{false};

int answerAtOnce(const QString& message, const QString& alternateButton) {
    std::fprintf(stderr, "kevrolin: %s\n", qPrintable(message));
    return alternateButton.isNull() ? 1 : 0;
}

} // namespace

void setAlertsAnsweredAtOnce(bool atOnce) {
    gAnsweredAtOnce = atOnce;
}

bool alertsAnsweredAtOnce() {
    return gAnsweredAtOnce;
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    presenterSlot() = presenter ? std::move(presenter) : std::make_shared<MessageBoxAlertPresenter>();
}

AlertPresenter& alertPresenter() {
    return *presenterSlot();
}

int MVRunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                    const QString& alternateButton, const QString& otherButton) {
    if (gAnsweredAtOnce)
        return answerAtOnce(message, alternateButton);
    return alertPresenter().runAlertOfKind(AlertKind::Warning, title, message, defaultButton, alternateButton,
                                           otherButton);
}

int MVRunInformationalAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                                 const QString& alternateButton, const QString& otherButton) {
    if (gAnsweredAtOnce)
        return answerAtOnce(message, alternateButton);
    return alertPresenter().runAlertOfKind(AlertKind::Information, title, message, defaultButton,
                                           alternateButton, otherButton);
}

void MessageBoxAlertPresenter::prepareAlertBox(QMessageBox& box) {
    // Messages carry user data (hints, record names): never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
}

int MessageBoxAlertPresenter::runAlert(const QString& title, const QString& message,
                                       const QString& defaultButton, const QString& alternateButton,
                                       const QString& otherButton) {
    return runAlertOfKind(AlertKind::Warning, title, message, defaultButton, alternateButton, otherButton);
}

int MessageBoxAlertPresenter::runAlertOfKind(AlertKind kind, const QString& title, const QString& message,
                                             const QString& defaultButton, const QString& alternateButton,
                                             const QString& otherButton) {
    // Over the window in use; with none active, over the main window.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!parent && w->isVisible() && qobject_cast<QMainWindow*>(w))
            parent = w;
    QMessageBox box(kind == AlertKind::Information ? QMessageBox::Information : QMessageBox::Warning, title,
                    message, QMessageBox::NoButton, parent);
    prepareAlertBox(box);
    QAbstractButton* def =
        box.addButton(defaultButton.isNull() ? QStringLiteral("OK") : defaultButton, QMessageBox::AcceptRole);
    QAbstractButton* alt =
        alternateButton.isNull() ? nullptr : box.addButton(alternateButton, QMessageBox::RejectRole);
    QAbstractButton* other =
        otherButton.isNull() ? nullptr : box.addButton(otherButton, QMessageBox::ActionRole);
    box.setDefaultButton(qobject_cast<QPushButton*>(def));
    // Escape and closing the box (also at a termination signal) give the safe answer;
    // without an escape button a box with an "other" button refuses to close.
    box.setEscapeButton(alt ? alt : def);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == other && other)
        return -1;
    if (clicked == alt && alt)
        return 0;
    if (clicked == def)
        return 1;
    // Closed by Escape: the alternate answer when there is one, else the default.
    return alt ? 0 : 1;
}

} // namespace kv
