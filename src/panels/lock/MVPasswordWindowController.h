#pragma once
// The password generator panel: character sets, a length and a preset; ten
// candidates at a time; a strength meter on the settings; the chosen candidate
// goes back to the caller.
#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QListWidget;
class QSpinBox;

namespace Ui {
class PasswordController;
}

namespace kv {

class KevrolinDataBaseWrapper;
class MVPasswordStrengthMeter;

class MVPasswordWindowController : public QDialog {
    Q_OBJECT
public:
    struct Services {
        std::function<quint8()> loadFlags;                      // the current user's stored flags
        std::function<void(quint8)> storeFlags;                 // stores them for the current user
        std::function<QString(int flags, int length)> generate; // empty: the core generator
    };

    // The one panel over the service's current user, made on first use.
    static MVPasswordWindowController& sharedPasswordController(KevrolinDataBaseWrapper& service);

    explicit MVPasswordWindowController(Services services, QWidget* parent = nullptr);
    ~MVPasswordWindowController() override;

    // Runs the panel window-modally over the sender's window; the chosen
    // candidate, or an empty optional when none was chosen.
    std::optional<QString> displayPasswordGenerationPanel(QWidget* sender);

    // Actions.
    void generatePassword();
    void passwordOK();
    void passwordCancel();
    void characterSetChange();
    void strengthChange(int index);
    void lengthChange();
    void updateStrengthIndicator();
    quint8 passgeneratorFlags();

    const QStringList& candidates() const { return mGenratedPasswordList; }
    QCheckBox* charSetSwitch(int column) const;
    QCheckBox* pronounceableSwitch() const;
    MVPasswordStrengthMeter* meter() const;
    QSpinBox* lengthField() const;
    QListWidget* candidateList() const;

    // The core generator: flags and length to text; empty on nothing produced.
    static QString corePassword(int flags, int length);

private:
    void prepareForOpening();
    int matchingPreset() const;
    void showMatchingPreset();
    // While the panel is shown, new candidates for the settings as they now stand.
    void followSettings();

    Services mServices;
    std::unique_ptr<Ui::PasswordController> mUi;
    QStringList mGenratedPasswordList;
};

} // namespace kv
