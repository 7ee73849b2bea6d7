// Pictures of the record editor, the field settings, the icon grid and the
// list editor, checked on every run and written when KV_SCREENSHOT_DIR names a folder.
#include "panels/EditorFixture.h"

#include "panels/records/MVCategoryEditWindowController.h"
#include "panels/records/MVImageMatrix.h"
#include "support/Pictures.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

using namespace kv;
using namespace kv::test;

// Opens each window on a record file of its own and takes the picture from inside the window's
// modal loop. The steps are therefore registered with a ModalDriver before the call that opens the
// window, and each step must close its window or that call would not return.
TEST(Screenshots, WriteEditorPictures) {
    EditorHome home;
    const QVariantMap stored = home.add("Northwind Bank", kWebUID,
                                        {{"Field 2", "anna@example.org"},
                                         {"Field 3", "k7#Vq-92mT"},
                                         {"Field 4", "https://www.northwind.example/login"},
                                         {"NoteColumn", "Security questions are in the blue folder."}});
    int operation = -1;
    home.run(stored, &operation, [&] {
        MVDetailsWindowController* editor = home.editor.get();
        EXPECT_EQ(editor->valueCell(1)->text(), "Northwind Bank");
        kvtest::takePicture(
            editor, "record-editor.png",
            {editor->typesPopup(), editor->iconButton(), editor->valueCell(1), editor->valueCell(4)});
        ModalDriver settings;
        settings.on("mCustomSettingsPanel", [&](QWidget* panel) {
            home.editor->settingsLabelCell(5)->setText("Security Question");
            // Taken while the new label stands in the panel. The cancel that follows drops the
            // label again, so the editor's record keeps the type's labels.
            kvtest::takePicture(panel, "field-settings.png",
                                {home.editor->settingsLabelCell(1), home.editor->settingsLabelCell(5)});
            home.editor->customSettingsCancel();
        });
        home.editor->displayCustomSettingsPanel();
        ModalDriver icons;
        icons.on("mIconSelectionPanel", [&](QWidget* panel) {
            kvtest::takePicture(panel, "icon-grid.png",
                                {panel->findChild<QAbstractScrollArea*>("mImageScrollView")});
            panel->close();
        });
        home.editor->displayIconSelectionPanel(home.editor->iconButton());
        home.answers = {0}; // should a change be asked about: discard it
        home.editor->doCancel();
    });

    // These records give the second category a count, so the list has more to show than bare
    // names.
    for (const char* title : {"Charlie", "Delta", "Echo"})
        home.add(title, kWebUID, {{"CategoryUID", "0000000000000002"}, {"Category", home.service->categoryNameWithUID("0000000000000002")}});
    // The list editor works on the same service and the same editor object, so it is created after
    // the editor's own run has ended.
    MVCategoryEditWindowController list(*home.service, *home.editor, &home.log, {});
    ModalDriver driver;
    driver.on("mCategoryEditWindow", [&](QWidget* window) {
        // A row is selected first so that the picture shows the selection too.
        list.table()->selectRow(1);
        kvtest::takePicture(window, "list-editor.png", {list.table()});
        list.doneEditing();
    });
    list.displayCategoryEditWindow("Edit Categories", 102);
}
