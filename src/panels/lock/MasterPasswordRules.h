#pragma once
// The decisions of the first-password and change-password panels: which
// alert a press of OK gives, what is stored, the hint dictionary, and when
// the first-password panel is due.
#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace kv {

class MasterPasswordServices {
public:
    virtual ~MasterPasswordServices() = default;
    virtual bool currentUserHasPassword() = 0;
    virtual bool validateCurrentPassword(const QString& password) = 0;
    // 0 on success.
    virtual int setPassword(const QString& password, const QString& hint, bool isStartUp) = 0;
    virtual int setPasswordWithHintDictionary(const QString& password, const QVariantMap& hint) = 0;
    virtual void setPasswordTypePattern(bool pattern) = 0;
    virtual QString builtInHintAnswer() = 0;
    // Into the new user's record file, under the password just stored; 0 on success.
    virtual int importSampleRecords() = 0;
    virtual void setDatabaseUpdated() = 0;
    virtual void logEvent(const QString& event) = 0;
    virtual void alert(const QString& message) = 0;
    // The current user's stored hint: the tag of its question (kHintWithoutQuestionTag when
    // it has none), or nothing without a hint; and its text when no answer is needed for it.
    virtual std::optional<int> currentHintQuestion() { return std::nullopt; }
    virtual QString currentHintWithoutQuestion() { return QString(); }
};

inline constexpr int kHintWithoutQuestionTag = 9999;

// What the user typed into a password panel.
struct PasswordPanelInput {
    QString oldPassword;
    QString newPassword;
    QString confirmPassword;
    QString hint;
    QString hintAnswer;
    int hintQuestion = 0;       // the selected question's tag
    bool noPassword = false;    // first run: go on without a password
    bool sampleRecords = false; // first run: load the sample records
    bool keepHint = false;      // change: the stored hint stays as it is
    void wipe();
};

enum class PanelOutcome { StayOpen, ClearFields, Close };

// The hint questions offered (tag, English text); their texts are looked up
// in the string table by the tag's number first.
const std::vector<std::pair<int, const char*>>& hintQuestions();
QString hintQuestionText(int tag);

QVariantMap hintDictionary(const PasswordPanelInput& input, const QString& builtInAnswer);

// OK of the change-password panel.
PanelOutcome changePasswordOK(MasterPasswordServices& services, PasswordPanelInput& input);
// OK of the first-password panel.
PanelOutcome startupPasswordOK(MasterPasswordServices& services, PasswordPanelInput& input);

// Whether the first-password panel runs at start. A record file that already
// has a password never gets it (a new password over a locked file would
// garble every record): it is unlocked first and the setup counts as done.
enum class FirstRunDecision { Skip, ShowPanel, MarkDoneAndSkip };
FirstRunDecision passwordCheckForFirstRun(bool firstRunFlag, std::optional<bool> databaseUpdated,
                                          bool recordFileHasPassword);

} // namespace kv
