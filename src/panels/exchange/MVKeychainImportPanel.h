#pragma once
// The preview of a keychain import: every item the secret store handed over
// with its name and user name (never its password) and whether it can be
// imported; the user ticks what to import.
#include "panels/exchange/MVKeychainImporter.h"

#include <QDialog>

#include <memory>

class QAbstractButton;
class QLabel;
class QTableWidget;

namespace Ui {
class KeychainImportPanel;
}

namespace kv {

class MVKeychainImportPanel : public QDialog {
    Q_OBJECT
public:
    MVKeychainImportPanel(const QList<KeychainEntry>& entries, const QStringList& lockedCollections,
                          QWidget* parent = nullptr);
    ~MVKeychainImportPanel() override;

    // Positions of the ticked entries.
    QList<int> tickedEntries() const;
    void setTicked(int entry, bool ticked);
    QTableWidget* table() const;
    QLabel* label() const;
    QAbstractButton* okButton() const;
    QAbstractButton* cancelButton() const;

private:
    void updateOK();
    std::unique_ptr<Ui::KeychainImportPanel> mUi;
};

} // namespace kv
