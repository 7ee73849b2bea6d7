#pragma once
// The list of a wizard's steps beside its pages; the current step in bold.
#include <QListWidget>

namespace kv {

class WizardStepList : public QListWidget {
    Q_OBJECT
public:
    WizardStepList(const QStringList& steps, QWidget* parent = nullptr);
    void setCurrentStep(int step);
};

} // namespace kv
