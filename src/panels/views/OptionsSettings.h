#pragma once
// What the preferences window decides, without the window: the settings it
// shows, the checks at OK, the list-column matrix, the sync mode and the
// phone sync switch, over the preference store and the database service.
#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kv {

class KevrolinDataBaseWrapper;
class MVUserDefaults;

// Application-wide keys of the window.
namespace optionkey {
inline constexpr char kRunOnStartUp[] = "RunOnStartUp";
inline constexpr char kClearClipBoard[] = "ClearClipBoard";
inline constexpr char kClearClipBoardType[] = "ClearClipBoardType";
inline constexpr char kClearClipBoardTime[] = "ClearClipBoardTime";
inline constexpr char kClearFiltersOnExit[] = "ClearFiltersOnExit";
inline constexpr char kPlaySoundOnLockAndUnlock[] = "PlaySoundOnLockAndUnlock";
// MVSelectedSyncModeUserDefaultsKey: 0 desktop overrides phone, 1 phone overrides desktop, 2 both ways.
inline constexpr char kSelectedSyncMode[] = "selected sync mode";
inline constexpr char kPhoneSyncEnabled[] = "Phone Sync Enabled";
// The phone sync listeners' address ("all" or missing: every address), the
// time a whole sync may take, the slowest transfer taken and what a phone may
// send before its sync password was checked.
inline constexpr char kSyncListenAddress[] = "Sync Listen Address";
inline constexpr char kSyncDeadlineMinutes[] = "Sync Deadline Minutes";
inline constexpr char kSyncMinimumRateKB[] = "Sync Minimum Rate KB";
inline constexpr char kSyncPrePasswordCapMB[] = "Sync Pre-Password Cap MB";
} // namespace optionkey

// ---- Phone sync limits ----
struct SyncLimitRange {
    int low;
    int high;
    int standard;
};
inline constexpr SyncLimitRange kSyncDeadlineMinutesRange{1, 120, 10};
inline constexpr SyncLimitRange kSyncMinimumRateKBRange{0, 10240, 1}; // 0: no minimum
inline constexpr SyncLimitRange kSyncPrePasswordCapMBRange{1, 4096, 256};

// The address the listeners bind to for the setting's text: "0.0.0.0" for
// empty or "all", the address for an IPv4 address; none for anything else.
std::optional<QString> syncBindAddressFromSetting(const QString& text);

// The stored limits, each within its range (the standard value for a missing
// or unusable one), and the bind address ("0.0.0.0" when unusable).
struct SyncLimits {
    QString bindAddress = QStringLiteral("0.0.0.0");
    int deadlineMinutes = kSyncDeadlineMinutesRange.standard;
    int minimumRateKB = kSyncMinimumRateKBRange.standard;
    int prePasswordCapMB = kSyncPrePasswordCapMBRange.standard;
    bool operator==(const SyncLimits&) const = default;
};
SyncLimits storedSyncLimits(const MVUserDefaults& defaults);

// ---- List columns ----
// The column matrix: 5 rows by 3 columns; cell (4, 2) is unused.
inline constexpr int kColumnMatrixRows = 5;
inline constexpr int kColumnMatrixColumns = 3;
inline constexpr quint16 kDefaultColumnSet = 9223; // Type, Field 1-3, Attachment
// The column bit of a cell; 0 for a cell without a column.
quint16 columnBitForCell(int row, int column);
// The column set of the ticked cells.
quint16 columnSetFromCells(const std::function<bool(int row, int column)>& ticked);

// Stores a chosen column set for the type shown. Nothing when it equals the
// stored set; otherwise `askApplyToAll` decides: true stores it under
// `allTypesName` and every name of `typeNames`, false under `selectedTypeName`
// only. Answers the names it stored under (empty: nothing stored); `ok`
// false when the store could not be written.
QStringList storeColumnSet(KevrolinDataBaseWrapper& service, quint16 chosen, const QString& selectedTypeName,
                           const QString& allTypesName, const QStringList& typeNames,
                           const std::function<bool()>& askApplyToAll, bool* ok = nullptr);

// ---- Sync mode and phone sync ----
// The stored mode; 0 when missing or not a mode.
int storedSyncMode(const MVUserDefaults& defaults);
// The stored mode, 2 written (and saved) first when missing or not a mode.
int resetSyncSetting(MVUserDefaults& defaults);
// Stores a chosen mode at once (in the file too); false when it was not a mode or could not be saved.
bool storeSyncMode(MVUserDefaults& defaults, int mode);
bool phoneSyncEnabled(const MVUserDefaults& defaults);
// Stores the switch at once; then `start` (on) or `stop` (off) when given. False when it could not be saved.
bool setPhoneSyncEnabled(MVUserDefaults& defaults, bool on, const std::function<void()>& start,
                         const std::function<void()>& stop);

// ---- The settings the window shows ----
struct OptionsValues {
    // Application-wide (preference store); a key not stored reads as the
    // application's behaviour without it (sound and forgetting filters on,
    // the rest off).
    bool appKeysPresent = false; // all six were stored
    bool runOnStartUp = false;
    bool clearClipBoard = false;
    int clearClipBoardType = 0; // 0 at quit, 1 after the minutes
    int clearClipBoardTime = 1; // minutes
    bool clearFiltersOnExit = true;
    bool playSoundOnLock = true;
    // The current user's (database service).
    bool hasPassword = false;
    bool autoLock = false;
    QString autoLockMinutes;
    QString dataFolder;
    QString backupFolder;
    QString font; // QFont::toString form
    QColor color;
    bool autoBackup = false;
    QString backupDays;
    bool autoSubmit = false;
    quint16 columns = kDefaultColumnSet; // of the type shown
    // Phone sync (as typed; checked at OK).
    QString syncListenAddress = QStringLiteral("all");
    QString syncDeadlineMinutes = QString::number(kSyncDeadlineMinutesRange.standard);
    QString syncMinimumRateKB = QString::number(kSyncMinimumRateKBRange.standard);
    QString syncPrePasswordCapMB = QString::number(kSyncPrePasswordCapMBRange.standard);
};

// Which field a refused number belongs to, and the message.
struct OptionsProblem {
    enum class Field {
        AutoLockMinutes,
        BackupDays,
        SyncListenAddress,
        SyncDeadline,
        SyncMinimumRate,
        SyncPrePasswordCap
    };
    Field field;
    QString message;
};

// A whole number from the text (blanks around it allowed) within [low, high].
std::optional<int> integerInRange(const QString& text, int low, int high);

// The checks at OK: auto-lock minutes 1-60 when the user has a password and
// auto-lock is on; backup days 1-365 whether or not automatic backup is on
// (when `checkBackupDays`: the window shows them); the sync listen address
// ("all", or an IPv4 address of this computer's interfaces) and the sync
// limits within their ranges.
std::optional<OptionsProblem> validateOptions(const OptionsValues& values, bool checkBackupDays = true);

class MVOptionsSettings {
public:
    MVOptionsSettings(MVUserDefaults& defaults, KevrolinDataBaseWrapper& service);

    // The stored settings, the column set of `typeName`.
    OptionsValues load(const QString& typeName) const;

    // Moves the data and backup folders whose text changed from `loaded`
    // through the service; each move that succeeded updates `loaded`. On a
    // failure the message (the folder and its data stay where they were).
    std::optional<QString> moveFolders(const OptionsValues& chosen, OptionsValues& loaded);

    // Writes the six application-wide keys and the user's settings (not the
    // folders, not the columns); false when the preference file could not be written.
    bool save(const OptionsValues& chosen, bool saveAutoBackup = true);

private:
    MVUserDefaults& mDefaults;
    KevrolinDataBaseWrapper& mService;
};

} // namespace kv
