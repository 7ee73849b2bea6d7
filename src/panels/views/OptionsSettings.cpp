/*
 * Turns preference store entries and database service answers into one OptionsValues record and
 * writes an edited record back. A record travels from load() through validateOptions() to
 * moveFolders() and save(). The check has to come first, because save() does not report unusable
 * text but replaces it or leaves the old setting alone. The column set, sync mode and phone sync
 * switch have write functions of their own, which save() does not call. The number and address
 * parsers are shared by reading, checking and writing, so all three accept the same text.
 */
#include "panels/views/OptionsSettings.h"

#include "platform/Localization.h"
#include "platform/NetworkAddress.h"
#include "service/ClipboardClearingChoice.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

namespace kv {

namespace {

QString key(const char* k) {
    return QString::fromLatin1(k);
}

// Each column owns one bit, so a set is the OR of its cells. Ticking Type, Field 1 to 3 and
// Attachment gives 0x0400 + 0x0001 + 0x0002 + 0x0004 + 0x2000 = 0x2407, which is kDefaultColumnSet
// (9223). Stored sets use these bits, so changing one would change the meaning of sets already
// saved.
constexpr quint16 kCellBits[kColumnMatrixRows][kColumnMatrixColumns] = {
    {0x0400, 0x0008, 0x0100}, // Type, Field 4, Field 9
    {0x0800, 0x0010, 0x0200}, // Category, Field 5, Field 10
    {0x0001, 0x0020, 0x1000}, // Field 1, Field 6, Notes
    {0x0002, 0x0040, 0x2000}, // Field 2, Field 7, Attachment
    {0x0004, 0x0080, 0x0000}, // Field 3, Field 8, none
};

// The conversion flag matters: text that is no number converts to 0, which would otherwise pass as
// mode 0.
bool isSyncMode(const QVariant& v) {
    bool ok = false;
    const int mode = v.toInt(&ok);
    return v.isValid() && ok && mode >= 0 && mode <= 2;
}

} // namespace

// The bounds test protects the table read. An outside index answers 0 just like the unused cell,
// so a caller cannot tell the two apart.
quint16 columnBitForCell(int row, int column) {
    if (row < 0 || row >= kColumnMatrixRows || column < 0 || column >= kColumnMatrixColumns)
        return 0;
    return kCellBits[row][column];
}

// `ticked` is asked about all 15 cells, the unused (4, 2) included, so it must have an answer
// there too. That cell's bit is 0 and adds nothing whatever the answer.
quint16 columnSetFromCells(const std::function<bool(int, int)>& ticked) {
    quint16 set = 0;
    for (int r = 0; r < kColumnMatrixRows; ++r)
        for (int c = 0; c < kColumnMatrixColumns; ++c)
            if (ticked(r, c))
                set |= kCellBits[r][c];
    return set;
}

QStringList storeColumnSet(KevrolinDataBaseWrapper& service, quint16 chosen, const QString& selectedTypeName,
                           const QString& allTypesName, const QStringList& typeNames,
                           const std::function<bool()>& askApplyToAll, bool* ok) {
    if (ok)
        *ok = true;
    int code = 0;
    // Comparing first means the question is not asked when nothing changed.
    if (service.showColumnsInListViewReturnCode(&code, selectedTypeName) == chosen)
        return {};
    QStringList names;
    // A missing callback counts as a no, so only the type shown is written.
    if (askApplyToAll && askApplyToAll()) {
        names.append(allTypesName);
        for (const QString& name : typeNames)
            if (!names.contains(name))
                names.append(name);
    } else {
        names.append(selectedTypeName);
    }
    // The write stands before `&& ok` so that it also happens when the caller passed no `ok`. A
    // failure does not end the loop: the remaining names are still tried and `*ok` stays false.
    for (const QString& name : names)
        if (service.setShowColumnsInListView(chosen, name) != KevrolinDataBaseWrapper::kSuccess && ok)
            *ok = false;
    return names;
}

// Reading leaves the store untouched, and its fallback of 0 differs from the 2 that
// resetSyncSetting() writes.
int storedSyncMode(const MVUserDefaults& defaults) {
    const QVariant v = defaults.valueForKey(key(optionkey::kSelectedSyncMode));
    return isSyncMode(v) ? v.toInt() : 0;
}

int resetSyncSetting(MVUserDefaults& defaults) {
    const QVariant v = defaults.valueForKey(key(optionkey::kSelectedSyncMode));
    if (isSyncMode(v))
        return v.toInt();
    storeSyncMode(defaults, 2);
    return 2;
}

bool storeSyncMode(MVUserDefaults& defaults, int mode) {
    // Refused before anything is set, so a bad mode leaves the stored one in place.
    if (mode < 0 || mode > 2)
        return false;
    defaults.setValue(mode, key(optionkey::kSelectedSyncMode));
    return defaults.synchronize();
}

bool phoneSyncEnabled(const MVUserDefaults& defaults) {
    // A missing key gives an invalid QVariant, which converts to false, so phone sync is off until
    // it is switched on.
    return defaults.valueForKey(key(optionkey::kPhoneSyncEnabled)).toBool();
}

// The setting is in the store before the callback runs. The callback runs even when saving failed;
// the result speaks only of the save.
bool setPhoneSyncEnabled(MVUserDefaults& defaults, bool on, const std::function<void()>& start,
                         const std::function<void()>& stop) {
    defaults.setValue(on, key(optionkey::kPhoneSyncEnabled));
    const bool saved = defaults.synchronize();
    if (on && start)
        start();
    else if (!on && stop)
        stop();
    return saved;
}

std::optional<int> integerInRange(const QString& text, int low, int high) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // Digits only, because toInt() alone would also take a sign: "+5" and "-1" are refused, while
    // "007" reads as 7.
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const int value = t.toInt(&ok);
    // `ok` is false when the digits overflow an int, as with "99999999999".
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<QString> syncBindAddressFromSetting(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("0.0.0.0");
    // split() keeps empty parts, so "10..0.1" has four parts and falls at the empty one, while
    // "10.0.1" already fails the count.
    const QStringList parts = t.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    for (const QString& part : parts)
        if (!integerInRange(part, 0, 255) || part.size() > 3)
            return std::nullopt;
    return t;
}

SyncLimits storedSyncLimits(const MVUserDefaults& defaults) {
    SyncLimits limits;
    if (const std::optional<QString> address =
            syncBindAddressFromSetting(defaults.valueForKey(key(optionkey::kSyncListenAddress)).toString()))
        limits.bindAddress = *address;
    // An out-of-range number is not clamped: a stored deadline of 500 reads as 10, not 120.
    // Testing `ok` keeps a missing minimum rate at its standard 1; its conversion result 0 lies
    // within the range and would mean no minimum.
    const auto number = [&](const char* name, const SyncLimitRange& range) {
        const QVariant v = defaults.valueForKey(key(name));
        bool ok = false;
        const int n = v.toInt(&ok);
        return ok && n >= range.low && n <= range.high ? n : range.standard;
    };
    limits.deadlineMinutes = number(optionkey::kSyncDeadlineMinutes, kSyncDeadlineMinutesRange);
    limits.minimumRateKB = number(optionkey::kSyncMinimumRateKB, kSyncMinimumRateKBRange);
    limits.prePasswordCapMB = number(optionkey::kSyncPrePasswordCapMB, kSyncPrePasswordCapMBRange);
    return limits;
}

// Stops at the first problem, so the order of the tests decides which field is reported when
// several are wrong.
std::optional<OptionsProblem> validateOptions(const OptionsValues& values, bool checkBackupDays) {
    if (values.hasPassword && values.autoLock && !integerInRange(values.autoLockMinutes, 1, 60))
        return OptionsProblem{OptionsProblem::Field::AutoLockMinutes,
                              localized("Please enter an integer between 1 and 60")};
    if (checkBackupDays && !integerInRange(values.backupDays, 1, 365))
        return OptionsProblem{OptionsProblem::Field::BackupDays,
                              localized("Please enter an integer between 1 and 365")};
    // A listener can only bind to an address this computer holds.
    const std::optional<QString> address = syncBindAddressFromSetting(values.syncListenAddress);
    if (!address || (*address != QLatin1String("0.0.0.0") && !isLocalIPv4Address(*address)))
        return OptionsProblem{
            OptionsProblem::Field::SyncListenAddress,
            localized("Phones can only reach Kevrolin at an address of this computer. Please "
                      "enter one of its IPv4 addresses, or \"all\" for every address.")};
    const auto range = [](const SyncLimitRange& r) {
        return localized("Please enter an integer between %1 and %2").arg(r.low).arg(r.high);
    };
    if (!integerInRange(values.syncDeadlineMinutes, kSyncDeadlineMinutesRange.low,
                        kSyncDeadlineMinutesRange.high))
        return OptionsProblem{OptionsProblem::Field::SyncDeadline, range(kSyncDeadlineMinutesRange)};
    if (!integerInRange(values.syncMinimumRateKB, kSyncMinimumRateKBRange.low, kSyncMinimumRateKBRange.high))
        return OptionsProblem{OptionsProblem::Field::SyncMinimumRate, range(kSyncMinimumRateKBRange)};
    if (!integerInRange(values.syncPrePasswordCapMB, kSyncPrePasswordCapMBRange.low,
                        kSyncPrePasswordCapMBRange.high))
        return OptionsProblem{OptionsProblem::Field::SyncPrePasswordCap, range(kSyncPrePasswordCapMBRange)};
    return std::nullopt;
}

// Both are kept as references and must outlive this object.
MVOptionsSettings::MVOptionsSettings(MVUserDefaults& defaults, KevrolinDataBaseWrapper& service)
    : mDefaults(defaults), mService(service) {}

OptionsValues MVOptionsSettings::load(const QString& typeName) const {
    OptionsValues v;
    const QVariant run = mDefaults.valueForKey(key(optionkey::kRunOnStartUp));
    const QVariant clear = mDefaults.valueForKey(key(optionkey::kClearClipBoard));
    const QVariant type = mDefaults.valueForKey(key(optionkey::kClearClipBoardType));
    const QVariant time = mDefaults.valueForKey(key(optionkey::kClearClipBoardTime));
    const QVariant filters = mDefaults.valueForKey(key(optionkey::kClearFiltersOnExit));
    const QVariant sound = mDefaults.valueForKey(key(optionkey::kPlaySoundOnLockAndUnlock));
    v.appKeysPresent = run.isValid() && clear.isValid() && type.isValid() && time.isValid() && filters.isValid() &&
                       sound.isValid();
    // A key not stored yet shows what the application does without it, so
    // that OK does not change behaviour the user never touched.
    v.runOnStartUp = run.toInt() != 0;
    const ClipboardClearingChoice clearing =
        ClipboardClearingChoice::fromSettings([this](const QString& k) { return mDefaults.valueForKey(k); });
    v.clearClipBoard = clearing.clearClipBoard != 0;
    v.clearClipBoardType = clearing.type == 1 ? 1 : 0;
    // A stored time of 0 or less shows as 1 minute; without a stored time the clearing choice
    // supplies the minutes.
    v.clearClipBoardTime = time.isValid() ? std::max(1, time.toInt()) : static_cast<int>(clearing.minutes);
    // An absent key has to be tested by itself, since its toInt() is 0 and would read as off.
    v.clearFiltersOnExit = !filters.isValid() || filters.toInt() != 0;
    v.playSoundOnLock = !sound.isValid() || sound.toInt() != 0;

    const QString user = mService.getDefaultUser();
    v.hasPassword = mService.isPasswordEnableForUser(user);
    int minutes = 0;
    v.autoLock = mService.autoLockEnabledWithInactiveTime(&minutes);
    v.autoLockMinutes = QString::number(minutes);
    v.dataFolder = mService.dataBaseLocation();
    v.backupFolder = mService.backupBaseLocation();
    v.font = mService.font();
    v.color = mService.color();
    v.autoBackup = mService.autoBackupEnabled();
    const int days = mService.backupRepetitionDays();
    // 0 days would be refused by the 1 to 365 check at OK, so it shows as 1.
    v.backupDays = QString::number(days == 0 ? 1 : days);
    v.autoSubmit = mService.autoSubmitWithReturnCode();
    const SyncLimits limits = storedSyncLimits(mDefaults);
    const QString address = mDefaults.valueForKey(key(optionkey::kSyncListenAddress)).toString().trimmed();
    v.syncListenAddress = address.isEmpty() ? QStringLiteral("all") : address;
    v.syncDeadlineMinutes = QString::number(limits.deadlineMinutes);
    v.syncMinimumRateKB = QString::number(limits.minimumRateKB);
    v.syncPrePasswordCapMB = QString::number(limits.prePasswordCapMB);
    int code = 0;
    v.columns = mService.showColumnsInListViewReturnCode(&code, typeName);
    return v;
}

// The data folder goes first, and its failure returns before the backup folder is touched. Empty
// text means no change.
std::optional<QString> MVOptionsSettings::moveFolders(const OptionsValues& chosen, OptionsValues& loaded) {
    QString error;
    const QString data = chosen.dataFolder.trimmed();
    if (!data.isEmpty() && data != loaded.dataFolder) {
        if (mService.setDataBaseLocation(data, &error) != KevrolinDataBaseWrapper::kSuccess)
            return localized("Your data could not be moved to %1. It stays in %2.\n\n%3")
                .arg(data, loaded.dataFolder, error);
        // Read back from the service and recorded at once, so that if the backup move then fails,
        // the next attempt compares with where the data is now.
        loaded.dataFolder = mService.dataBaseLocation();
    }
    const QString backup = chosen.backupFolder.trimmed();
    if (!backup.isEmpty() && backup != loaded.backupFolder) {
        error.clear();
        if (mService.setBackUpLocation(backup, &error) != KevrolinDataBaseWrapper::kSuccess)
            return localized("Your backups could not be moved to %1. They stay in %2.\n\n%3")
                .arg(backup, loaded.backupFolder, error);
        loaded.backupFolder = mService.backupBaseLocation();
    }
    return std::nullopt;
}

// Every setter is tried even after an earlier one failed; one failure is enough to make the result
// false.
bool MVOptionsSettings::save(const OptionsValues& chosen, bool saveAutoBackup) {
    mDefaults.setValue(chosen.runOnStartUp ? 1 : 0, key(optionkey::kRunOnStartUp));
    mDefaults.setValue(chosen.clearClipBoard ? 1 : 0, key(optionkey::kClearClipBoard));
    mDefaults.setValue(chosen.clearClipBoardType == 1 ? 1 : 0, key(optionkey::kClearClipBoardType));
    mDefaults.setValue(std::max(1, chosen.clearClipBoardTime), key(optionkey::kClearClipBoardTime));
    mDefaults.setValue(chosen.clearFiltersOnExit ? 1 : 0, key(optionkey::kClearFiltersOnExit));
    mDefaults.setValue(chosen.playSoundOnLock ? 1 : 0, key(optionkey::kPlaySoundOnLockAndUnlock));
    // Stored as checked at OK; an unusable value reads as the standard one.
    const std::optional<QString> address = syncBindAddressFromSetting(chosen.syncListenAddress);
    mDefaults.setValue(address && *address != QLatin1String("0.0.0.0") ? *address : QStringLiteral("all"),
                       key(optionkey::kSyncListenAddress));
    const auto number = [](const QString& text, const SyncLimitRange& range) {
        return integerInRange(text, range.low, range.high).value_or(range.standard);
    };
    mDefaults.setValue(number(chosen.syncDeadlineMinutes, kSyncDeadlineMinutesRange),
                       key(optionkey::kSyncDeadlineMinutes));
    mDefaults.setValue(number(chosen.syncMinimumRateKB, kSyncMinimumRateKBRange),
                       key(optionkey::kSyncMinimumRateKB));
    mDefaults.setValue(number(chosen.syncPrePasswordCapMB, kSyncPrePasswordCapMBRange),
                       key(optionkey::kSyncPrePasswordCapMB));
    bool ok = mDefaults.synchronize();

    auto check = [&ok](int code) {
        if (code != KevrolinDataBaseWrapper::kSuccess)
            ok = false;
    };
    // Minutes the window did not check (no password, auto-lock off) keep the stored ones when not a number.
    int storedMinutes = 0;
    mService.autoLockEnabledWithInactiveTime(&storedMinutes);
    // Wider than the 1 to 60 of the check, because text that was not checked arrives here too:
    // with auto-lock off, "90" is stored as 90, while "abc" keeps the stored minutes.
    const int minutes = integerInRange(chosen.autoLockMinutes, 0, 1'000'000).value_or(storedMinutes);
    check(mService.setAutoLock(chosen.autoLock, minutes));
    // An empty font or invalid colour means none was chosen, and the stored one stays.
    if (!chosen.font.isEmpty())
        check(mService.setFont(chosen.font));
    if (chosen.color.isValid())
        check(mService.setColor(chosen.color));
    if (saveAutoBackup) {
        // The switch and the days are written by one call, so unusable days leave both as they
        // were.
        if (const std::optional<int> days = integerInRange(chosen.backupDays, 1, 365))
            check(mService.setAutoBackup(chosen.autoBackup, *days));
    }
    check(mService.setAutoSubmit(chosen.autoSubmit));
    return ok;
}

} // namespace kv
