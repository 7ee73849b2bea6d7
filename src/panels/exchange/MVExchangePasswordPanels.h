#pragma once
// The two password sheets of the exchange files: the export sheet asks for a
// new password twice, the import sheet for the password of a protected file.
// Both run their own modal loop; OK stops it (Accepted), Cancel aborts it.
#include <QDialog>

#include <functional>
#include <memory>

class QAbstractButton;
class QLineEdit;

namespace Ui {
class ExportPasswordPanel;
class ImportPasswordPanel;
}

namespace kv {

using PanelAlert = std::function<void(const QString& message)>;
// A question with a default and another button: 1 for the default, -1 for the other.
using PanelQuestion =
    std::function<int(const QString& message, const QString& defaultButton, const QString& otherButton)>;

class MVExportPasswordPanel : public QDialog {
    Q_OBJECT
public:
    enum class Problem { None, Mismatch, Rule, NotExchangeable };
    // The confirmation first, then the new-password rule (an empty password
    // passes: it writes a file without one), then what an exchange file can carry.
    static Problem checkPassword(const QString& password, const QString& confirmation);
    static QString problemText(Problem problem);

    MVExportPasswordPanel(PanelAlert alert, PanelQuestion question, QWidget* parent = nullptr);
    ~MVExportPasswordPanel() override;

    // Empties both fields, puts the cursor in the first and runs the loop.
    // With a question, OK on empty fields asks it first: only its other
    // button ("Write Without Password") ends the sheet; its default ("Set a
    // Password") keeps it open with the cursor in the password field.
    int runModal(const QString& plainFileQuestion = QString());
    QString password() const;
    void clear();
    QLineEdit* passwordField() const;
    QLineEdit* confirmField() const;
    QAbstractButton* okButton() const;
    QAbstractButton* cancelButton() const;

private:
    void kvxExportpasswordPanelOK();
    std::unique_ptr<Ui::ExportPasswordPanel> mUi;
    PanelAlert mAlert;
    PanelQuestion mQuestion;
    QString mPlainFileQuestion;
};

class MVImportPasswordPanel : public QDialog {
    Q_OBJECT
public:
    // The answer of a password test: whether it opens the file, and 0 or the
    // code of a file that could not be read.
    struct Answer {
        bool accepted = false;
        int error = 0;
    };
    using PasswordTest = std::function<Answer(const QString& password)>;

    MVImportPasswordPanel(PasswordTest test, PanelAlert alert, QWidget* parent = nullptr);
    ~MVImportPasswordPanel() override;

    // Empties the field and runs the loop for the file named in the text.
    int runModal(const QString& fileName);
    QString password() const;
    void clear();
    QLineEdit* passwordField() const;
    QAbstractButton* okButton() const;
    QAbstractButton* cancelButton() const;

private:
    void kvxImportpasswordPanelOK();
    std::unique_ptr<Ui::ImportPasswordPanel> mUi;
    PasswordTest mTest;
    PanelAlert mAlert;
};

} // namespace kv
