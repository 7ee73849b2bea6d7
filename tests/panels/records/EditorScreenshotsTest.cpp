// Pictures of the record editor, the field settings, the icon grid and the
// list editor, written when KV_SCREENSHOT_DIR names a folder.
#include "panels/EditorFixture.h"

#include "panels/records/MVCategoryEditWindowController.h"
#include "panels/records/MVImageMatrix.h"
#include "support/Pictures.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace kv;
using namespace kv::test;

TEST(Screenshots, WriteEditorPictures) {
    const QByteArray dir = qgetenv("KV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "KV_SCREENSHOT_DIR not set";
    EditorHome home;
    const QDir out(QString::fromLocal8Bit(dir));
    auto save = [&](QWidget* w, const char* name) {
        kvtest::readyForPicture(w);
        EXPECT_TRUE(w->grab().save(out.filePath(name)));
    };
    const QVariantMap stored = home.add("Northwind Bank", kWebUID,
                                        {{"Field 2", "anna@example.org"},
                                         {"Field 3", "k7#Vq-92mT"},
                                         {"Field 4", "https://www.northwind.example/login"},
                                         {"NoteColumn", "Security questions are in the blue folder."}});
    int operation = -1;
    home.run(stored, &operation, [&] {
        save(home.editor.get(), "record-editor.png");
        ModalDriver settings;
        settings.on("mCustomSettingsPanel", [&](QWidget* panel) {
            home.editor->settingsLabelCell(5)->setText("Security Question");
            save(panel, "field-settings.png");
            home.editor->customSettingsCancel();
        });
        home.editor->displayCustomSettingsPanel();
        ModalDriver icons;
        icons.on("mIconSelectionPanel", [&](QWidget* panel) {
            save(panel, "icon-grid.png");
            panel->close();
        });
        home.editor->displayIconSelectionPanel(home.editor->iconButton());
        home.answers = {0}; // should a change be asked about: discard it
        home.editor->doCancel();
    });

    for (const char* title : {"Charlie", "Delta", "Echo"})
        home.add(title, kWebUID, {{"CategoryUID", "0000000000000002"}, {"Category", home.service->categoryNameWithUID("0000000000000002")}});
    MVCategoryEditWindowController list(*home.service, *home.editor, &home.log, {});
    ModalDriver driver;
    driver.on("mCategoryEditWindow", [&](QWidget* window) {
        list.table()->selectRow(1);
        save(window, "list-editor.png");
        list.doneEditing();
    });
    list.displayCategoryEditWindow("Edit Categories", 102);
}
