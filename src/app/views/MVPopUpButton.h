#pragma once
// A popup button that tells when it is about to open, so the window can go
// back to the entry that was selected then after an edit entry was chosen.
#include <QComboBox>

namespace kv {

class MVPopUpButton : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override {
        emit willPopUp();
        QComboBox::showPopup();
    }
signals:
    void willPopUp();
};

} // namespace kv
