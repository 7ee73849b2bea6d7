// The preferences window's decisions without the window: the checks at OK,
// the settings through the real service and preference store, the column set
// and its "all types" question, the sync mode and the phone sync switch.
#include "panels/EditorFixture.h"

#include "panels/views/OptionsSettings.h"

using namespace kv;
using namespace kv::test;

TEST(OptionsSettings, NumbersAreCheckedOnlyWhereTheyApply) {
    struct Case {
        bool hasPassword, autoLock;
        const char* minutes;
        const char* days;
        std::optional<OptionsProblem::Field> refused;
    };
    using F = OptionsProblem::Field;
    const Case cases[] = {
        {true, true, "1", "1", {}},           {true, true, "60", "365", {}},
        {true, true, " 7 ", "30", {}},        {true, true, "0", "1", F::AutoLockMinutes},
        {true, true, "61", "1", F::AutoLockMinutes}, {true, true, "", "1", F::AutoLockMinutes},
        {true, true, "5x", "1", F::AutoLockMinutes}, {true, true, "-5", "1", F::AutoLockMinutes},
        {true, true, "1.5", "1", F::AutoLockMinutes}, {true, true, "99999999999", "1", F::AutoLockMinutes},
        // Auto-lock off, or no password: any minutes pass.
        {true, false, "0", "1", {}},          {false, true, "abc", "1", {}},
        // Backup days always count, also with automatic backup off.
        {true, false, "5", "0", F::BackupDays}, {true, false, "5", "366", F::BackupDays},
        {false, false, "", "", F::BackupDays},
        // The minutes are reported first.
        {true, true, "0", "0", F::AutoLockMinutes},
    };
    for (const Case& c : cases) {
        OptionsValues v;
        v.hasPassword = c.hasPassword;
        v.autoLock = c.autoLock;
        v.autoLockMinutes = QString::fromLatin1(c.minutes);
        v.backupDays = QString::fromLatin1(c.days);
        const std::optional<OptionsProblem> problem = validateOptions(v);
        SCOPED_TRACE(std::string(c.minutes) + " / " + c.days);
        ASSERT_EQ(problem.has_value(), c.refused.has_value());
        if (problem) {
            EXPECT_EQ(problem->field, *c.refused);
            EXPECT_EQ(problem->message, *c.refused == F::AutoLockMinutes
                                            ? QStringLiteral("Please enter an integer between 1 and 60")
                                            : QStringLiteral("Please enter an integer between 1 and 365"));
        }
    }
    // Without the backup pane (removable disk) the days are not the user's to fix.
    OptionsValues v;
    v.backupDays = QStringLiteral("0");
    EXPECT_FALSE(validateOptions(v, false));
}

TEST(OptionsSettings, ColumnCellsMapToTheirBits) {
    // Every cell but (4, 2) has its own bit; together they are all fourteen columns.
    quint16 all = 0;
    for (int r = 0; r < kColumnMatrixRows; ++r)
        for (int c = 0; c < kColumnMatrixColumns; ++c) {
            const quint16 bit = columnBitForCell(r, c);
            EXPECT_EQ(bit & all, 0) << r << "," << c;
            all |= bit;
        }
    EXPECT_EQ(all, 0x3FFF);
    EXPECT_EQ(columnBitForCell(4, 2), 0);
    // The default set ticks Type, Field 1-3 and Attachment.
    const quint16 set = columnSetFromCells([](int r, int c) {
        return (r == 0 && c == 0) || (c == 0 && r >= 2) || (r == 3 && c == 2);
    });
    EXPECT_EQ(set, kDefaultColumnSet);
    EXPECT_EQ(columnSetFromCells([](int r, int c) { return r == 2 && c == 2; }), 0x1000); // Notes
}

TEST(OptionsSettings, ColumnSetAsksOnlyWhenChangedAndYesStoresForEveryType) {
    EditorHome home;
    KevrolinDataBaseWrapper& service = *home.service;
    QStringList typeNames;
    for (const QVariant& t : service.typesForEditing(false))
        typeNames << t.toMap().value(keys::kName).toString();
    ASSERT_GE(typeNames.size(), 3);
    const QString web = service.typeNameWithUID(kWebUID);
    int code = 0;
    ASSERT_EQ(service.showColumnsInListViewReturnCode(&code, web), kDefaultColumnSet);

    int asked = 0;
    // Unchanged: no question, nothing stored.
    EXPECT_TRUE(storeColumnSet(service, kDefaultColumnSet, web, "All Types", typeNames, [&] {
                    ++asked;
                    return true;
                }).isEmpty());
    EXPECT_EQ(asked, 0);

    // "No": only the type shown.
    EXPECT_EQ(storeColumnSet(service, 0x0401, web, "All Types", typeNames, [&] {
                  ++asked;
                  return false;
              }),
              QStringList{web});
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(service.showColumnsInListViewReturnCode(&code, web), 0x0401);
    EXPECT_EQ(service.showColumnsInListViewReturnCode(&code, "All Types"), kDefaultColumnSet);

    // "Yes" with Notes only: "All Types" and every type, read back from the file.
    const QString bank = service.typeNameWithUID(kBankUID);
    const QStringList stored = storeColumnSet(service, 0x1000, bank, "All Types", typeNames, [&] {
        ++asked;
        return true;
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(stored.size(), typeNames.size() + 1);
    home.reload();
    for (const QString& name : typeNames + QStringList{"All Types"})
        EXPECT_EQ(home.service->showColumnsInListViewReturnCode(&code, name), 0x1000) << name.toStdString();
}

TEST(OptionsSettings, SettingsRoundTripThroughTheServiceAndTheStore) {
    EditorHome home;
    ASSERT_EQ(home.service->setPassword("tiger-77", QString(), true), 0);
    MVOptionsSettings settings(*home.defaults, *home.service);
    OptionsValues first = settings.load("All Types");
    // A new store has none of the six keys: they read as what the application
    // does without them, so OK keeps the lock sound and forgetting the filters on.
    EXPECT_FALSE(first.appKeysPresent);
    EXPECT_TRUE(first.playSoundOnLock);
    EXPECT_TRUE(first.clearFiltersOnExit);
    EXPECT_TRUE(first.clearClipBoard); // copied secrets go after a minute until the user chooses
    EXPECT_EQ(first.clearClipBoardType, 1);
    EXPECT_EQ(first.clearClipBoardTime, 1);
    EXPECT_FALSE(first.runOnStartUp);
    EXPECT_TRUE(first.hasPassword);
    EXPECT_EQ(first.backupDays, "1") << "no interval shows as 1";
    EXPECT_EQ(first.columns, kDefaultColumnSet);

    OptionsValues chosen = first;
    chosen.runOnStartUp = true;
    chosen.clearClipBoard = true;
    chosen.clearClipBoardType = 1;
    chosen.clearClipBoardTime = 3;
    chosen.clearFiltersOnExit = false;
    chosen.playSoundOnLock = false;
    chosen.autoLock = true;
    chosen.autoLockMinutes = "25";
    chosen.font = QFont("DejaVu Serif", 15).toString();
    chosen.color = QColor(10, 120, 200);
    chosen.autoBackup = true;
    chosen.backupDays = "14";
    chosen.autoSubmit = true;
    ASSERT_TRUE(settings.save(chosen));

    home.reload(); // a fresh store and service read the file
    const OptionsValues back = MVOptionsSettings(*home.defaults, *home.service).load("All Types");
    EXPECT_TRUE(back.appKeysPresent);
    EXPECT_TRUE(back.runOnStartUp);
    EXPECT_TRUE(back.clearClipBoard);
    EXPECT_EQ(back.clearClipBoardType, 1);
    EXPECT_EQ(back.clearClipBoardTime, 3);
    EXPECT_FALSE(back.clearFiltersOnExit);
    EXPECT_FALSE(back.playSoundOnLock);
    EXPECT_TRUE(back.autoLock);
    EXPECT_EQ(back.autoLockMinutes, "25");
    EXPECT_EQ(back.font, chosen.font);
    EXPECT_EQ(back.color, chosen.color);
    EXPECT_TRUE(back.autoBackup);
    EXPECT_EQ(back.backupDays, "14");
    EXPECT_TRUE(back.autoSubmit);
    // Stored as integers, as the rest of the application reads them.
    EXPECT_EQ(home.defaults->valueForKey("ClearClipBoardTime").typeId(), QMetaType::LongLong);
}

TEST(OptionsSettings, DataFolderMovesWithItsRecordsAndAFailureLeavesItWhereItWas) {
    EditorHome home;
    home.add("Northwind Bank");
    MVOptionsSettings settings(*home.defaults, *home.service);
    OptionsValues loaded = settings.load("All Types");
    const QString oldFolder = home.service->getCurrentUserFilesPath();
    ASSERT_TRUE(QFileInfo(oldFolder).isDir());

    // A place that cannot be a folder: reported, the data and the setting stay.
    QFile blocker(home.root.path() + "/not-a-folder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OptionsValues chosen = loaded;
    chosen.dataFolder = blocker.fileName() + "/inside";
    const std::optional<QString> failure = settings.moveFolders(chosen, loaded);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(chosen.dataFolder));
    EXPECT_TRUE(failure->contains(loaded.dataFolder)) << "says where the data still is";
    EXPECT_TRUE(QFileInfo(oldFolder).isDir());
    EXPECT_EQ(home.service->getCurrentUserFilesPath(), oldFolder);

    // A real folder: the records move and are read from there.
    chosen.dataFolder = home.root.path() + "/Moved Here";
    ASSERT_FALSE(settings.moveFolders(chosen, loaded));
    EXPECT_EQ(loaded.dataFolder, home.root.path() + "/Moved Here");
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    home.reload();
    EXPECT_TRUE(home.service->getCurrentUserFilesPath().startsWith(home.root.path() + "/Moved Here/"));
    EXPECT_EQ(home.titles(), QStringList{"Northwind Bank"});
}

TEST(OptionsSettings, SyncModeAndPhoneSyncAreStoredAtOnce) {
    EditorHome home;
    MVUserDefaults& defaults = *home.defaults;
    EXPECT_EQ(storedSyncMode(defaults), 0) << "missing reads as 0";
    EXPECT_EQ(resetSyncSetting(defaults), 2) << "missing is set to two-way";
    EXPECT_TRUE(storeSyncMode(defaults, 1));
    EXPECT_FALSE(storeSyncMode(defaults, 3));
    EXPECT_EQ(defaults.valueInFile("selected sync mode").toInt(), 1);
    defaults.setValue(QStringLiteral("garbage"), "selected sync mode");
    EXPECT_EQ(storedSyncMode(defaults), 0);
    EXPECT_EQ(resetSyncSetting(defaults), 2);

    QStringList calls;
    EXPECT_FALSE(phoneSyncEnabled(defaults)) << "off by default";
    EXPECT_TRUE(setPhoneSyncEnabled(defaults, true, [&] { calls << "start"; }, [&] { calls << "stop"; }));
    EXPECT_EQ(defaults.valueInFile("Phone Sync Enabled").toBool(), true);
    EXPECT_TRUE(setPhoneSyncEnabled(defaults, false, [&] { calls << "start"; }, [&] { calls << "stop"; }));
    EXPECT_EQ(calls, (QStringList{"start", "stop"}));
    // Without the phone sync hooks the switch is still stored.
    EXPECT_TRUE(setPhoneSyncEnabled(defaults, true, {}, {}));
    EXPECT_TRUE(phoneSyncEnabled(defaults));
}
