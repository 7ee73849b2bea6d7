/*
 * Shows the wizard's steps as a list that takes neither selection nor focus, so it only displays
 * progress.
 */
#include "panels/users/WizardStepList.h"

namespace kv {

WizardStepList::WizardStepList(const QStringList& steps, QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("mStepsMatrix"));
    addItems(steps);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(150);
}

// Sets each row's font anew, which clears the previous bold; a step out of range leaves no row
// bold.
void WizardStepList::setCurrentStep(int step) {
    for (int i = 0; i < count(); ++i) {
        QFont f = font();
        f.setBold(i == step);
        item(i)->setFont(f);
    }
}

} // namespace kv
