#pragma once
// The imported-items sheet: the count line and the descriptions of the
// records an import brought in. It is begun on the main window without a
// loop of its own; its OK button ends it (importingFinished).
#include <QDialog>
#include <QStringList>

#include <memory>

class QAbstractButton;
class QLabel;
class QListWidget;

namespace Ui {
class ImportedItemsPanel;
}

namespace kv {

class MVImportedItemsPanel : public QDialog {
    Q_OBJECT
public:
    explicit MVImportedItemsPanel(QWidget* parent = nullptr);
    ~MVImportedItemsPanel() override;

    // Reloads the list (scrolled to the top) and the count line.
    void showItems(const QStringList& descriptions);
    QLabel* countLabel() const;
    QListWidget* itemsTable() const;
    QAbstractButton* okButton() const;

signals:
    void importingFinished();

private:
    std::unique_ptr<Ui::ImportedItemsPanel> mUi;
};

} // namespace kv
