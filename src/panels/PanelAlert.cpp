/*
 * Builds a modal message box in which the two extra buttons depend on their titles, then maps the
 * clicked button to the answer.
 */
#include "panels/PanelAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace kv {

int runPanelAlert(QWidget* parent, const QString& title, const QString& message, const QString& defaultButton,
                  const QString& alternateButton, const QString& otherButton) {
    QMessageBox box(QMessageBox::NoIcon, title, message, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* def = box.addButton(defaultButton, QMessageBox::AcceptRole);
    // Null and empty differ here: an empty but non-null title still gets its button.
    QAbstractButton* alt = alternateButton.isNull() ? nullptr : box.addButton(alternateButton, QMessageBox::RejectRole);
    QAbstractButton* other =
        otherButton.isNull() ? nullptr : box.addButton(otherButton, QMessageBox::DestructiveRole);
    box.setDefaultButton(qobject_cast<QPushButton*>(def));
    box.exec();
    // Buttons are compared by pointer, and whatever matches neither extra button falls through to
    // 1.
    if (alt && box.clickedButton() == alt)
        return 0;
    if (other && box.clickedButton() == other)
        return -1;
    return 1;
}

} // namespace kv
