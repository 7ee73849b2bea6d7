#pragma once
// The duplicate finder's sheet: the question with the count, the titles of
// the records that would go, Delete and Cancel.
#include <QDialog>

#include <memory>

class QLabel;
class QListWidget;
class QPushButton;

namespace Ui {
class DedupePanel;
}

namespace kv {

class MVDedupePanel : public QDialog {
    Q_OBJECT
public:
    explicit MVDedupePanel(QWidget* parent = nullptr);
    ~MVDedupePanel() override;

    // Fills the sheet: the question for the count and one row per title, scrolled to the top.
    void showDuplicates(const QStringList& names);
    void dedupeYes() { accept(); }
    void dedupeNo() { reject(); }

    QLabel* questionLabel() const;
    QListWidget* listTable() const;
    QPushButton* yesButton() const;
    QPushButton* noButton() const;

private:
    std::unique_ptr<Ui::DedupePanel> mUi;
};

} // namespace kv
