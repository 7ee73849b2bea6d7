// The field-settings panel, the icon grid and the list editor on a real record file.
#include "panels/EditorFixture.h"

#include "panels/records/ListEditorLogic.h"
#include "panels/records/MVCategoryEditWindowController.h"
#include "panels/records/MVImageMatrix.h"
#include "service/KVIconStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/WaitFor.h"
#include <QToolButton>

using namespace kv;
using namespace kv::test;

namespace {

// Reads the label of field n from a settings map. A missing field gives an empty string, not an
// error.
QString label(const QVariantMap& settings, int n) {
    return settings.value(keys::fieldKey(n)).toMap().value("Field_Name").toString();
}

// Runs the panel; `inside` acts on it from within its loop.
std::optional<QVariantMap> runPanel(EditorHome& home, const std::optional<QVariantMap>& info,
                                    std::function<void(MVDetailsWindowController&)> inside) {
    // The step is registered before the panel opens, because the run call returns only once the
    // panel is closed. `inside` therefore has to end with OK or Cancel. finished() then confirms
    // that the step was really carried out.
    ModalDriver driver;
    driver.on("mCustomSettingsPanel", [&](QWidget*) { inside(*home.editor); });
    auto result = home.editor->runCustomSettingsPanelForWindow(nullptr, info);
    EXPECT_TRUE(driver.finished());
    return result;
}

} // namespace

TEST(FieldSettings, AnswersOfThePanel) {
    EditorHome home;
    const QVariantMap web = home.service->typeProperties(kWebUID);

    // A new type: empty labels come back as "Field N", row 10 as "Date Mod"; no name is refused.
    home.editor->setShouldHideControls(false);
    // No settings are passed in, so the panel starts a new type with its default labels. Field 7
    // is emptied on purpose to see the default come back in the answer.
    auto created = runPanel(home, std::nullopt, [&](MVDetailsWindowController& e) {
        EXPECT_EQ(e.settingsLabelCell(7)->text(), "Field 7");
        e.settingsLabelCell(2)->setText("PIN");
        e.settingsMaskSwitch(2)->setChecked(true);
        e.settingsLabelCell(7)->clear();
        // The refused OK leaves the panel open with everything typed so far, so the same step can
        // add the name and press OK again. That gives one alert and one answer.
        e.customSettingsOK(); // no name yet
        EXPECT_TRUE(e.customSettingsPanel()->isVisible());
        e.typeNameField()->setText("Lockers");
        e.customSettingsOK();
    });
    EXPECT_EQ(home.alerts, QStringList{"You must specify a name for this type. "});
    ASSERT_TRUE(created);
    EXPECT_EQ(created->value("Name").toString(), "Lockers");
    // No icon was chosen in the panel, so the new type gets the fallback one.
    EXPECT_EQ(created->value("IconID").toInt(), editor::kFallbackIcon);
    EXPECT_EQ(label(*created, 2), "PIN");
    EXPECT_EQ(created->value("Field 2").toMap().value("Mask").toInt(), 1);
    EXPECT_EQ(label(*created, 7), "Field 7");
    EXPECT_EQ(label(*created, 10), "Date Mod");

    // Cancel answers exactly what was given, nothing when nothing was given.
    EXPECT_EQ(runPanel(home, web, [](MVDetailsWindowController& e) { e.customSettingsCancel(); }),
              std::optional<QVariantMap>(web));
    EXPECT_EQ(runPanel(home, std::nullopt, [](MVDetailsWindowController& e) { e.customSettingsCancel(); }),
              std::nullopt);

    // Per record: no name asked for; Reset brings back the type's labels and switches.
    home.alerts.clear();
    home.editor->setShouldHideControls(true);
    // Reset works from this map, so it is set before the panel runs. Field 1's label and switch
    // are changed and then reset, and the answer must carry the type's labels again.
    home.editor->setResetInfo(web);
    auto perRecord = runPanel(home, web, [&](MVDetailsWindowController& e) {
        EXPECT_FALSE(e.typeNameField()->isVisible());
        e.settingsLabelCell(1)->setText("Changed");
        e.settingsMaskSwitch(1)->setChecked(true);
        e.customSettingsReset();
        e.customSettingsOK();
    });
    EXPECT_TRUE(home.alerts.isEmpty());
    ASSERT_TRUE(perRecord);
    // With the type's controls hidden the answer is about one record's fields, so it holds no type
    // name.
    EXPECT_FALSE(perRecord->contains("Name"));
    EXPECT_TRUE(editor::sameFieldLabels(*perRecord, web));
}

// Customize in the editor: labels equal to the type's mean the record is not customised.
TEST(FieldSettings, CustomizeInTheEditor) {
    EditorHome home;
    const QVariantMap stored = home.add("alpha");
    const struct {
        const char* label;
        // A null pointer leaves the panel's label untouched, so OK returns the type's own labels.
        const char* field1Label; // typed into the panel
        bool customised;
    } cases[] = {{"own label", "Site", true}, {"type's label again", nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int operation = -1;
        QString shown;
        const auto result = home.run(stored, &operation, [&] {
            ModalDriver driver;
            driver.on("mCustomSettingsPanel", [&](QWidget*) {
                if (c.field1Label)
                    home.editor->settingsLabelCell(1)->setText(QString::fromLatin1(c.field1Label));
                home.editor->customSettingsOK();
            });
            home.editor->displayCustomSettingsPanel();
            // Read after the panel has closed but before the editor does: the new label must
            // already show next to the field, ahead of any saving.
            shown = home.editor->labelCell(1)->text();
            home.editor->doOK();
        });
        ASSERT_TRUE(result);
        // The custom fields are stored only if they differ from the type's. Pressing OK on
        // unchanged labels must not tie the record to a copy of them.
        EXPECT_EQ(result->contains(keys::kCustomFields), c.customised);
        if (c.customised) {
            EXPECT_EQ(shown, "Site");
            EXPECT_EQ(label(result->value(keys::kCustomFields).toMap(), 1), "Site");
        }
    }
}

// 63 standard icons, then the others from row 7, column 7; three PNG files
// become icons 1000-1002, each selected as it arrives.
TEST(IconGrid, PositionsDeletionAndAddedIcons) {
    // Goes from the grid's positions through adding icons to the record that receives one.
    // Position = row * 8 + column, counted from 0, so the 63 standard icons fill positions 0 to 62
    // over 8 rows and leave the last place of row 7 for the first added icon.
    EditorHome home;
    MVImageMatrix* grid = home.editor->imageMatrix();
    grid->renewIconMatrix();
    EXPECT_EQ(grid->images().size(), 63);
    EXPECT_EQ(grid->rows(), 8);
    EXPECT_EQ(grid->selectedPosition(), 0);
    EXPECT_FALSE(home.editor->deleteIconButton()->isEnabled());
    grid->setSelectedImage(40);
    // Standard icons are numbered from 1 and positions from 0, so icon 40 sits at position 39. A
    // number the grid does not hold leaves nothing selected, which reads as -1.
    EXPECT_EQ(grid->selectedPosition(), 39);
    grid->setSelectedImage(1000); // not there
    EXPECT_EQ(grid->selectedPosition(), -1);

    QStringList files;
    for (int i = 0; i < 3; ++i) {
        // Each picture gets its own width and colour, so the three files are distinct images.
        QImage image(20 + i, 30, QImage::Format_ARGB32);
        image.fill(QColor::fromHsv(i * 100, 200, 200));
        files.append(home.root.filePath(QStringLiteral("icon%1.png").arg(i)));
        ASSERT_TRUE(image.save(files.last()));
    }
    home.iconsToPick = files;
    QList<int> selected;
    // Notes the selected icon each time the signal arrives. The grid is also the context object,
    // so the lambda runs in the grid's thread even though the icons are loaded on a worker.
    QObject::connect(grid, &MVImageMatrix::iconSelectedAtRowAndColumn, grid,
                     [&] { selected.append(grid->selectedIcon()); });
    home.editor->addCustomIcons(); // on a worker thread
    kvtest::waitFor([&] { return grid->images().size() >= 66; }, 30000);
    // Checked again after the wait: should the time run out, this line reports how many icons did
    // arrive.
    ASSERT_EQ(grid->images().size(), 66);
    EXPECT_EQ(selected, (QList<int>{1000, 1001, 1002}));
    EXPECT_EQ(grid->images().at(63).number, 1000);
    EXPECT_EQ(grid->images().at(65).number, 1002);
    EXPECT_TRUE(home.editor->deleteIconButton()->isEnabled());
    EXPECT_EQ(grid->positionOfIcon(1000), 63); // row 7, column 7
    // Number 63 is the last standard icon and 1000 the first added one, so this pair checks both
    // sides of the border between icons that can be deleted and those that cannot.
    grid->setSelectedImage(63);
    EXPECT_FALSE(home.editor->deleteIconButton()->isEnabled());
    grid->setSelectedImage(1000);
    EXPECT_TRUE(home.editor->deleteIconButton()->isEnabled());

    // Picked in the grid, it becomes the editor's icon and reaches the record.
    const QVariantMap stored = home.add("alpha");
    int operation = -1;
    const auto result = home.run(stored, &operation, [&] {
        ModalDriver driver;
        driver.on("mIconSelectionPanel", [&](QWidget*) {
            // Selecting alone changes nothing in the record: the grid's OK hands the icon to the
            // editor, and the editor's OK puts it in the result.
            grid->setSelectedImage(1001);
            home.editor->findChild<QPushButton*>("mIconOKButton")->click();
        });
        home.editor->displayIconSelectionPanel(home.editor->iconButton());
        home.editor->doOK();
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(keys::kIconID).toInt(), 1001);
    // A fresh grid reads the user's icons from the folder.
    home.reload();
    // The grid is asked of the editor again after the reload instead of going through the earlier
    // pointer. It must find 63 standard and 3 added icons.
    home.editor->imageMatrix()->renewIconMatrix();
    EXPECT_EQ(home.editor->imageMatrix()->images().size(), 66);
}

TEST(ListEditor, NamesCountsRenamesAndDeletions) {
    EditorHome home;
    ListEditorLogic logic(*home.service);

    // Modes by title or tag, in order; anything else keeps the mode.
    EXPECT_TRUE(logic.chooseMode("Edit Types", 0));
    EXPECT_EQ(logic.mode(), ListEditorLogic::Mode::Types);
    EXPECT_TRUE(logic.chooseMode("", 218));
    EXPECT_EQ(logic.mode(), ListEditorLogic::Mode::Users);
    EXPECT_FALSE(logic.chooseMode("Something", 7));
    EXPECT_EQ(logic.mode(), ListEditorLogic::Mode::Users);
    logic.setMode(ListEditorLogic::Mode::Categories);

    // New names take the first free number.
    ASSERT_EQ(home.service->addCategory("New Category1"), 0);
    ASSERT_EQ(home.service->addCategory("New Category2"), 0);
    // Numbers 1 and 2 are taken by the lines above, so the search for a free name stops at 3.
    EXPECT_EQ(logic.addNewCategory(), "New Category3");

    // Counts: none shows the bare name, three show " (3)", not while edited.
    const QString uid = home.service->categoriesForEditing(true).first().toMap().value("UID").toString();
    for (const char* title : {"a", "b", "c"})
        home.add(title, kWebUID, {{"CategoryUID", uid}, {"Category", home.service->categoryNameWithUID(uid)}});
    for (const ListEditorLogic::Row& row : logic.rows()) {
        if (row.uid == uid) {
            EXPECT_EQ(ListEditorLogic::rowText(row, false), row.name + " (" +
                                                                 QString::number(row.count) + ")");
            // At least three, because the service may already hold other records in this category.
            // The expected text is built from the row's own count for the same reason.
            EXPECT_GE(row.count, 3);
            EXPECT_EQ(ListEditorLogic::rowText(row, true), row.name);
        } else if (row.name == "New Category3") {
            EXPECT_EQ(ListEditorLogic::rowText(row, false), "New Category3");
        }
    }

    // A category rename to a taken name is refused by the service.
    ListEditorLogic::Row third;
    for (const auto& row : logic.rows())
        if (row.name == "New Category3")
            third = row;
    EXPECT_EQ(logic.renameCategory(third, "New Category1"), KevrolinDataBaseWrapper::kNameExists);
    // A blank name answers 0, the same as success, so the caller sees no error to report.
    EXPECT_EQ(logic.renameCategory(third, "  "), 0);
    EXPECT_EQ(logic.renameCategory(third, "Lockers"), 0);
    EXPECT_EQ(home.service->categoryNameWithUID(third.uid), "Lockers");

    // Users: new names, then renames with their answers.
    logic.setMode(ListEditorLogic::Mode::Users);
    const QString first = logic.addNewUser();
    EXPECT_EQ(first, "NewUser1@example.com");
    EXPECT_EQ(logic.addNewUser(), "NewUser2@example.com");
    using R = ListEditorLogic::UserRename;
    // The order matters. All five attempts start from the same first user, and only the last one
    // really renames it; placed earlier, it would leave the others without that user.
    const struct {
        const char* text;
        R answer;
    } renames[] = {{"NewUser1@example.com", R::Unchanged}, {"", R::Empty},
                   {"not an address", R::Invalid},        {"NewUser2@example.com", R::Exists},
                   {"anna@example.org", R::Renamed}};
    for (const auto& r : renames) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(logic.renameUser(first, QString::fromLatin1(r.text)), r.answer);
    }
    EXPECT_TRUE(home.service->getUsers().contains("anna@example.org"));
    // The arguments are the deleted row and the number of rows left. Deleting row 4 with 4 left
    // moves the selection up to row 3, row 1 of 4 stays at 1, and an empty list gives -1.
    EXPECT_EQ(ListEditorLogic::rowAfterDeleting(4, 4), 3);
    EXPECT_EQ(ListEditorLogic::rowAfterDeleting(1, 4), 1);
    EXPECT_EQ(ListEditorLogic::rowAfterDeleting(0, 0), -1);
}

// The window: Add opens the new category for editing; deleting asks first
// (users too, as their folders go with them); the last row's deletion selects the new last row.
TEST(ListEditor, WindowAddsAsksAndDeletes) {
    EditorHome home;
    QStringList alerts;
    QList<int> answers;
    // The window asks its questions through this callback, which records the message and takes the
    // next prepared answer, or 1 when none is left. The number is the position of the button, so
    // its meaning depends on the question.
    MVCategoryEditWindowController window(
        *home.service, *home.editor, &home.log,
        [&](const QString&, const QString& message, const QString&, const QString&, const QString&) {
            alerts.append(message);
            return answers.isEmpty() ? 1 : answers.takeFirst();
        });
    ModalDriver driver;
    int categoriesBefore = 0;
    driver.on("mCategoryEditWindow", [&](QWidget*) {
        categoriesBefore = window.table()->rowCount();
        window.addNewEntry();
        EXPECT_EQ(window.table()->rowCount(), categoriesBefore + 1);
        // Adding selects the new row, and this must hold because the deletion below acts on
        // whatever row is selected.
        const int row = window.selectedRow();
        ASSERT_GE(row, 0);
        EXPECT_EQ(window.table()->item(row, 0)->text(), "New Category1");
        // "NO" keeps it; "YES" deletes it.
        answers = {0};
        window.deleteSelectedEntry();
        EXPECT_EQ(window.table()->rowCount(), categoriesBefore + 1);
        // The last row is chosen to force the selection to move: after the deletion its index no
        // longer exists, so the row above it, categoriesBefore - 1, must be selected.
        window.table()->selectRow(window.table()->rowCount() - 1);
        const QString lastName = window.table()->item(window.table()->rowCount() - 1, 0)->text();
        answers = {1};
        window.deleteSelectedEntry();
        EXPECT_EQ(window.table()->rowCount(), categoriesBefore);
        EXPECT_EQ(window.selectedRow(), categoriesBefore - 1);
        EXPECT_FALSE(home.service->categoryNameWithUID(lastName).isEmpty());
        window.doneEditing();
    });
    window.displayCategoryEditWindow("Edit Categories", 0);
    EXPECT_TRUE(driver.finished());
    // One question for each of the two attempts, the refused one included.
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_TRUE(home.log.entries.contains("Add Category: New Category1"));

    // A second logic object on the same service. The user it adds is what the window lists when it
    // opens for users.
    ListEditorLogic users(*home.service);
    users.setMode(ListEditorLogic::Mode::Users);
    const QString user = users.addNewUser();
    ModalDriver usersDriver;
    usersDriver.on("mCategoryEditWindow", [&](QWidget*) {
        ASSERT_EQ(window.table()->rowCount(), 1);
        window.table()->selectRow(0);
        // Here the buttons are the other way round than for categories: 1 keeps the user and 0
        // deletes it. A prepared answer must not be carried over from the step above.
        answers = {1}; // the default button: "NO"
        window.deleteSelectedEntry();
        EXPECT_TRUE(home.service->getUsers().contains(user));
        answers = {0}; // "YES"
        window.deleteSelectedEntry();
        EXPECT_FALSE(home.service->getUsers().contains(user));
        window.doneEditing();
    });
    window.displayCategoryEditWindow("Edit Users", 218);
    EXPECT_TRUE(usersDriver.finished());
}

// Names stay unique whichever way a rename goes; the window says why it refused.
TEST(ListEditor, RenamesNeverDuplicateANameEitherWay) {
    EditorHome home;
    ListEditorLogic logic(*home.service);
    logic.setMode(ListEditorLogic::Mode::Categories);
    const QList<ListEditorLogic::Row> categories = logic.rows();
    ASSERT_GE(categories.size(), 2);
    const auto& earlier = categories.first();
    const auto& later = categories.last();
    EXPECT_EQ(logic.renameCategory(earlier, later.name), KevrolinDataBaseWrapper::kNameExists);
    EXPECT_EQ(logic.renameCategory(later, earlier.name), KevrolinDataBaseWrapper::kNameExists);
    // "Unfiled" counts as taken too, so a category cannot be given that name.
    EXPECT_EQ(logic.renameCategory(earlier, "Unfiled"), KevrolinDataBaseWrapper::kNameExists);
    EXPECT_EQ(home.service->categoryNameWithUID(earlier.uid), earlier.name);

    logic.setMode(ListEditorLogic::Mode::Types);
    const QList<ListEditorLogic::Row> types = logic.rows();
    ASSERT_GE(types.size(), 2);
    // A type is renamed by replacing its whole property map, so each round takes the current
    // properties, changes only the name and offers them under the same UID. The refusal must leave
    // the old name in place.
    for (const auto& [from, to] : {std::pair{types.first(), types.last()}, std::pair{types.last(), types.first()}}) {
        QVariantMap renamed = home.service->typeProperties(from.uid);
        renamed.insert(keys::kName, to.name);
        EXPECT_EQ(home.service->replaceType(renamed, from.uid), KevrolinDataBaseWrapper::kNameExists) << from.name.toStdString();
        EXPECT_EQ(home.service->typeNameWithUID(from.uid), from.name);
    }
    QVariantMap copy = home.service->typeProperties(types.first().uid);
    // Without a UID the map describes a new type, so the refusal can come only from the name.
    copy.remove(keys::kUID);
    EXPECT_EQ(home.service->addType(copy), KevrolinDataBaseWrapper::kNameExists);

    QStringList alerts;
    MVCategoryEditWindowController window(
        *home.service, *home.editor, &home.log,
        [&](const QString&, const QString& message, const QString&, const QString&, const QString&) {
            alerts.append(message);
            return 1;
        });
    ModalDriver driver;
    // The first of two steps for this window. The click opens the settings panel and stays inside
    // it until the other driver has answered, so the second step, which closes the window, comes
    // after that.
    driver.on("mCategoryEditWindow", [&](QWidget*) {
        window.table()->selectRow(0);
        window.findChild<QPushButton*>("mEditButton")->click();
    });
    ModalDriver panelDriver; // answers the panel while the first step waits in it
    panelDriver.on("mCustomSettingsPanel", [&](QWidget*) {
        // Gives the first type the name of the last one, the clash the window has to report.
        home.editor->typeNameField()->setText(types.last().name);
        QTest::mouseClick(home.editor->customSettingsPanel()->findChild<QPushButton*>("mSettingsOKButton"), Qt::LeftButton);
    });
    driver.on("mCategoryEditWindow", [&](QWidget*) { window.doneEditing(); });
    window.displayCategoryEditWindow("Edit Types", 101);
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(panelDriver.finished());
    // The refusal must be shown exactly once and name the clashing type, and the type being edited
    // keeps its name.
    EXPECT_EQ(alerts, QStringList{QString("A type named \"%1\" exists already.").arg(types.last().name)});
    EXPECT_EQ(home.service->typeNameWithUID(types.first().uid), types.first().name);
}

// A file that already holds two entries of one name opens as before, and the
// editor keeps a record in its own one.
TEST(RecordEditor, PicksCategoryAndTypeByUIDNotByName) {
    EditorHome home;
    const QVariantMap firstCategory = home.service->categories().first().toMap();
    const QString secondCategoryUID = QStringLiteral("00000000000000C7");
    // This call accepts a name that is already in use as long as the UID is new. That makes it the
    // way to build the duplicates that addCategory() and addType() are not used for here.
    ASSERT_EQ(home.service->findAndReplaceCategory(
                  {{QString(keys::kUID), secondCategoryUID}, {QString(keys::kName), firstCategory.value(keys::kName)}}),
              0);
    QVariantMap bankCopy = home.service->typeProperties(kBankUID);
    const QString secondTypeUID = QStringLiteral("00000000000000D7");
    bankCopy.insert(keys::kUID, secondTypeUID);
    ASSERT_EQ(home.service->findAndReplaceType(bankCopy), 0);
    // Saved and loaded again, so the duplicates also have to survive being read from the file. The
    // assertions after it confirm that both UIDs still exist under the shared names.
    ASSERT_EQ(home.service->saveToDataBase(), 0);
    home.reload();
    ASSERT_EQ(home.service->categoryNameWithUID(secondCategoryUID), firstCategory.value(keys::kName).toString());
    ASSERT_EQ(home.service->typeNameWithUID(secondTypeUID), home.service->typeNameWithUID(kBankUID));

    // The record belongs to the second entry of each pair. An editor that looked its category and
    // type up by name would find the first ones.
    const QVariantMap item = home.add("Twin", secondTypeUID,
                                      {{"CategoryUID", secondCategoryUID},
                                       {"Category", firstCategory.value(keys::kName)},
                                       {"Field 2", "kept"}});
    int operation = MVDetailsWindowController::kOperationEdit;
    const auto result = home.run(item, &operation, [&] { home.editor->doOK(); });
    ASSERT_TRUE(result);
    // Nothing was changed before OK, so the record must come back with the UIDs it went in with.
    // Showing the right name would prove nothing, as both entries share it.
    EXPECT_EQ(result->value(keys::kCategoryUID).toString(), secondCategoryUID);
    EXPECT_EQ(result->value(keys::kTypeUID).toString(), secondTypeUID);
    EXPECT_EQ(result->value(keys::kField2).toString(), "kept");
}

// Deleting a custom icon quits: the record being edited is asked about and
// stored first, or the quit does not happen.
TEST(IconGrid, DeletingAnIconQuitsOnlyAfterTheEditedRecordIsKept) {
    EditorHome home;
    QStringList alerts;
    QList<int> answers;
    int quits = 0;
    QStringList revealed;
    // The fixture's editor makes way for one whose services count the quits and note the revealed
    // files, so the test can see a quit without ending the process.
    home.editor.reset();
    MVDetailsWindowController::Services s;
    s.alert = [&](const QString&, const QString& message, const QString&, const QString&, const QString&) {
        alerts.append(message);
        return answers.isEmpty() ? 1 : answers.takeFirst();
    };
    s.quitApplication = [&] { ++quits; };
    s.revealFile = [&](const QString& path) { revealed.append(path); };
    home.iconsToPick = {home.root.filePath("mine.png")};
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(home.iconsToPick.first()));
    s.chooseIconImages = [&](QWidget*) { return home.iconsToPick; };
    home.editor = std::make_unique<MVDetailsWindowController>(*home.service, s);
    MVImageMatrix* grid = home.editor->imageMatrix();
    grid->renewIconMatrix();
    home.editor->addCustomIcons();
    // 63 standard icons and the one added here. The icon comes from a worker thread, so the test
    // has to wait before it can select number 1000.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->images().size() == 64; }, 30000));

    const QVariantMap stored = home.add("alpha");
    // Opens the grid from the editor, selects the added icon and presses delete. Each call brings
    // its own driver, as the grid is opened twice while the editor's own loop is running.
    auto deleteIconFromTheGrid = [&] {
        ModalDriver driver;
        driver.on("mIconSelectionPanel", [&](QWidget*) {
            grid->setSelectedImage(1000);
            QTest::mouseClick(home.editor->deleteIconButton(), Qt::LeftButton);
            // Cancelled, the grid stays open: closed as its close control does.
            if (home.editor->iconSelectionPanel()->isVisible())
                home.editor->iconSelectionPanel()->close();
        });
        QTest::mouseClick(home.editor->iconButton(), Qt::LeftButton);
        EXPECT_TRUE(driver.finished());
    };
    int operation = MVDetailsWindowController::kOperationEdit;
    bool openAfterCancel = false;
    const auto result = home.run(
        stored, &operation,
        [&] {
            home.editor->valueCell(2)->setText("changed");
            // Answers are used up in order: the first goes to the question about quitting, the
            // second to the one about the unsaved record.
            answers = {1, 0}; // quit, then Cancel on the record's question
            deleteIconFromTheGrid();
            // Noted inside the editor's loop, because the editor is closed once run() returns. All
            // three must hold: still visible, no result yet, and no quit.
            openAfterCancel = home.editor->isVisible() && home.editor->result() == 0 && quits == 0;
            answers = {1, 1}; // quit, then Save
            deleteIconFromTheGrid();
        },
        [&](const QVariantMap& item, int) {
            // The storing step of the run. The item arrives as const, so a copy is passed to the
            // service.
            QVariantMap edited = item;
            return home.service->replaceItem(edited, 0);
        });
    EXPECT_TRUE(openAfterCancel);
    // Two questions for each of the two attempts: 0 and 1 belong to the cancelled one, 2 and 3 to
    // the one that was saved.
    ASSERT_EQ(alerts.size(), 4);
    EXPECT_TRUE(alerts.at(0).contains("Kevrolin will quit")) << alerts.at(0).toStdString();
    EXPECT_TRUE(alerts.at(1).contains("unsaved changes"));
    // One quit and one revealed file from two attempts, so the cancelled attempt caused neither.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(revealed.size(), 1);
    ASSERT_TRUE(result);
    // Loading again shows that the change reached the file before the quit and was not just held
    // in memory.
    home.reload();
    EXPECT_EQ(home.service->mItems().first().toMap().value(keys::kField2).toString(), "changed");
}
