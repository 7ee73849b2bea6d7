// The enabling rules of the menus and record buttons over snapshots of the
// selection and the window, and the list columns a column set shows.
#include "app/AppTestSupport.h"
#include "app/views/ListColumns.h"
#include "app/menus/MenuValidator.h"

#include <QFont>

#include <gtest/gtest.h>

#include <functional>

using namespace kv;

namespace {

using C = MenuCommand;
const QString kWeb = QString::fromLatin1(kWebLoginsTypeUID);
// The type the three snapshot helpers fall back on. A case has to pass kWeb itself when it expects
// WebLogin to be enabled.
const QString kCard = QStringLiteral("0000000000000014");

// Builds a list-mode selection of the given number of rows; all other fields keep the snapshot's
// defaults. The type is set for several rows too, so list(3, kWeb) shows that the row count alone
// turns WebLogin off, even when the type would allow it.
SelectionSnapshot list(int rows, const QString& type = kCard) {
    SelectionSnapshot s;
    s.mode = DisplayMode::List;
    s.listSelectedRows = rows;
    s.selectedTypeUID = rows > 0 ? type : QString();
    return s;
}

// The level tells what the tree selection stands on: -1 is no row, 0 a type row, 1 a record row.
// Only level 1 carries a type UID, so tree(0, kWeb) would still have an empty one.
SelectionSnapshot tree(int level, const QString& type = kCard) {
    SelectionSnapshot s;
    s.mode = DisplayMode::Tree;
    s.treeLevel = level;
    s.selectedTypeUID = level == 1 ? type : QString();
    return s;
}

// The column view's state is a plain yes or no instead of a row count, and without a record the
// type UID stays empty whatever type is passed.
SelectionSnapshot column(bool record, const QString& type = kCard) {
    SelectionSnapshot s;
    s.mode = DisplayMode::Column;
    s.columnRecordSelected = record;
    s.selectedTypeUID = record ? type : QString();
    return s;
}

// Lets a table entry vary a base snapshot within one expression. The snapshot comes in by value,
// so the caller's stays as it was; the change must take its parameter by reference, or its edits
// would be lost on return.
template <typename F> SelectionSnapshot with(SelectionSnapshot s, F change) {
    change(s);
    return s;
}

// One row of the rule table. Commands in neither list are not checked, so an empty list claims
// nothing about the rest; name a command in one of them to pin its state.
struct Case {
    const char* name;
    SelectionSnapshot snapshot;
    std::vector<C> enabled;
    std::vector<C> disabled;
};

// Expected off when no record is selected in any of the three modes. A tree type row cannot use
// this list, because Cut and Copy are enabled there.
const std::vector<C> kRecordCommands{C::Cut,          C::Copy,          C::DisplayFieldCustomizePanel,
                                     C::DuplicateItem, C::EditItem,     C::AttachmentAction,
                                     C::DeleteSelected};

} // namespace

TEST(MenuValidator, RulesOverSnapshots) {
    const std::set<C> none;
    const Case cases[] = {
        {"list, three rows: only the many-record commands",
         list(3, kWeb),
         {C::Cut, C::Copy, C::DeleteSelected, C::MoveToTypeOrCategory, C::SelectAll},
         {C::EditItem, C::DuplicateItem, C::DisplayFieldCustomizePanel, C::AttachmentAction, C::PrintRecord,
          C::EmailSelectedRecord, C::WebLogin}},
        {"list, one web login: everything, AutoFill too",
         list(1, kWeb),
         {C::Cut, C::Copy, C::EditItem, C::DuplicateItem, C::DeleteSelected, C::AttachmentAction, C::PrintRecord,
          C::EmailSelectedRecord, C::WebLogin, C::SelectAll},
         {}},
        {"list, one card: no AutoFill", list(1, kCard), {C::EditItem}, {C::WebLogin}},
        // The Type and Category entries are "any other" items: on whatever is selected.
        {"list, nothing selected", list(0), {C::SelectAll, C::AddRecord, C::EventLog, C::MoveToTypeOrCategory},
         kRecordCommands},
        {"tree, a type row: cut and copy, nothing that needs a record",
         tree(0),
         {C::Cut, C::Copy, C::MoveToTypeOrCategory},
         {C::EditItem, C::DuplicateItem, C::DeleteSelected, C::PrintRecord, C::EmailSelectedRecord,
          C::SelectAll}},
        {"tree, a record row", tree(1, kWeb), {C::EditItem, C::DeleteSelected, C::EmailSelectedRecord, C::WebLogin}, {}},
        {"tree, no row", tree(-1), {}, kRecordCommands},
        {"column, a record", column(true, kWeb), {C::EditItem, C::Cut, C::EmailSelectedRecord, C::WebLogin}, {C::SelectAll}},
        {"column, no record", column(false), {}, kRecordCommands},
        {"locked: no record command, no add, no lock",
         with(list(1, kWeb), [](SelectionSnapshot& s) { s.locked = true; }),
         {C::EventLog, C::ShowHelp},
         {C::Cut, C::Copy, C::Paste, C::EditItem, C::AddRecord, C::Exchange, C::Lock, C::SelectAll}},
        {"an import runs: records belong to it, the lock is still offered",
         with(list(1), [](SelectionSnapshot& s) { s.exchangeRunning = true; }),
         {C::Lock},
         {C::Copy, C::EditItem, C::AddRecord, C::Exchange, C::MoveToTypeOrCategory}},
        {"main window hidden: nothing, not even Help",
         with(list(1), [](SelectionSnapshot& s) { s.mainWindowShown = false; }),
         {},
         {C::Copy, C::EditItem, C::ShowHelp, C::EventLog, C::LockUserEntry, C::Other}},
        {"main window hidden with the lock sheet: only its user popup",
         with(list(1), [](SelectionSnapshot& s) {
             // Both flags matter here: with the window hidden and no sheet, the case above expects
             // LockUserEntry off as well. The sheet brings back that one command, while Help stays
             // off.
             s.mainWindowShown = false;
             s.lockSheetShown = true;
         }),
         {C::LockUserEntry},
         {C::Copy, C::Other, C::ShowHelp}},
        {"a print dialog runs: only Help",
         with(list(1), [](SelectionSnapshot& s) { s.printDialogRunning = true; }),
         {C::ShowHelp},
         {C::Copy, C::EditItem, C::EventLog, C::Other}},
        {"records on the clipboard in the version-3 header: Paste",
         with(list(0), [](SelectionSnapshot& s) { s.clipboardText = QStringLiteral("Kevrolin kVX File -v3.0\r..."); }),
         {C::Paste},
         {}},
        {"the version-4 header: no Paste",
         with(list(0), [](SelectionSnapshot& s) { s.clipboardText = QStringLiteral("Kevrolin kVX File -v4.0\r..."); }),
         {},
         {C::Paste}},
        {"plain text on the clipboard: no Paste",
         with(list(0), [](SelectionSnapshot& s) { s.clipboardText = QStringLiteral("hello"); }),
         {},
         {C::Paste}},
        {"text selected in the search field: cut and copy are its own",
         with(list(0), [](SelectionSnapshot& s) { s.searchFieldHasSelection = true; }),
         {C::Cut, C::Copy},
         {C::EditItem}},
        {"our text still on the clipboard: Clear",
         with(list(0), [](SelectionSnapshot& s) { s.clipboardStillOurs = true; }),
         {C::ClearClipBoard},
         {}},
        {"another's text on the clipboard: no Clear", list(0), {}, {C::ClearClipBoard}},
        {"commands whose window is missing stay off",
         with(list(1, kWeb),
              [](SelectionSnapshot& s) {
                  // The same list(1, kWeb) selection enables PrintRecord, EmailSelectedRecord and
                  // WebLogin in the second case, so here only this set can turn them off. EditItem
                  // is not in it and must stay on.
                  s.unavailable = {C::PrintRecord, C::EmailSelectedRecord, C::WebLogin, C::Preferences, C::Exchange};
              }),
         {C::EditItem},
         {C::PrintRecord, C::EmailSelectedRecord, C::WebLogin, C::Preferences, C::Exchange}},
    };
    // A fresh validator is built from each snapshot, so no state passes between cases and their
    // order does not matter.
    for (const Case& c : cases) {
        const MenuValidator v(c.snapshot);
        // EXPECT rather than ASSERT keeps the loop going after a failure, so one run reports every
        // wrong command with its case name and number.
        for (C command : c.enabled)
            EXPECT_TRUE(v.validateMenuItem(command)) << c.name << ": command " << int(command);
        for (C command : c.disabled)
            EXPECT_FALSE(v.validateMenuItem(command)) << c.name << ": command " << int(command);
    }
}

// The ChangeView entries share one command and differ by tag, which is compared with the integer
// value of DisplayMode. If the current mode's value is 1, tag 1 must be off while tags 0 and 2
// stay on. Reordering the enum without the menu tags would break this match.
TEST(MenuValidator, ViewItemOfTheCurrentModeIsOff) {
    for (DisplayMode mode : {DisplayMode::Column, DisplayMode::List, DisplayMode::Tree}) {
        SelectionSnapshot s;
        s.mode = mode;
        const MenuValidator v(s);
        for (int tag = 0; tag <= 2; ++tag)
            EXPECT_EQ(v.validateMenuItem(C::ChangeView, tag), tag != static_cast<int>(mode));
    }
}

TEST(MenuValidator, RecordButtonsFollowTheView) {
    // Tree: the buttons need a record row; the column view's duplicate only a row.
    RecordControls typeRow = MenuValidator(tree(0)).validateUIControls();
    EXPECT_TRUE(typeRow.columnDuplicate);
    // The flags are joined with "or", so a single enabled button fails the check; the record row
    // below uses "and", where a single disabled one does.
    EXPECT_FALSE(typeRow.treeDuplicate || typeRow.remove || typeRow.edit || typeRow.attachment);
    // The type has to be kWeb here because autoFill is among the flags expected on.
    RecordControls record = MenuValidator(tree(1, kWeb)).validateUIControls();
    EXPECT_TRUE(record.treeDuplicate && record.remove && record.edit && record.attachment && record.autoFill &&
                record.printRecord);
    // Without the print window the print button stays off.
    EXPECT_FALSE(MenuValidator(with(tree(1), [](SelectionSnapshot& s) { s.unavailable = {C::PrintRecord}; }))
                     .validateUIControls()
                     .printRecord);
    // List: delete for any rows, edit only for one.
    RecordControls many = MenuValidator(list(2)).validateUIControls();
    // Two selected rows are the smallest selection that separates remove, which accepts several
    // records, from edit, attachment and duplicate, which do not.
    EXPECT_TRUE(many.remove);
    EXPECT_FALSE(many.edit || many.attachment || many.listDuplicate);
    // The attachment controls read "Delete Attachment" for a record that has one.
    EXPECT_TRUE(MenuValidator(with(list(1), [](SelectionSnapshot& s) { s.selectedHasAttachment = true; }))
                    .validateUIControls()
                    .attachmentIsDelete);
    // The same single row without the attachment flag, which shows that the flag and not the
    // selection switches the wording.
    EXPECT_FALSE(MenuValidator(list(1)).validateUIControls().attachmentIsDelete);
}

// A column set is a bit mask, while the result is a list of column positions, and the two orders
// differ: in the last case 512 gives column 12, 2048 column 2 and 4096 column 13. Column 0 has no
// part in the mask and appears even for set 0.
TEST(ListColumns, SetsShowTheirColumns) {
    const struct {
        quint16 set;
        // Must be written in ascending order, since comparing two QLists also compares the order
        // of their elements.
        QList<int> visible;
    } cases[] = {
        {ListColumns::kDefaultColumnSet, {0, 1, 3, 4, 5, 14}}, // 9223: type, Fields 1-3, attachment
        {0, {0}},                                              // the icon always
        {0xFFFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {2048 | 4096 | 512, {0, 2, 12, 13}}, // category, Field 10, notes
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListColumns::visibleColumns(c.set), c.visible) << c.set;
    kvtest::app(); // fonts need the application
    QFont tiny;
    tiny.setPixelSize(6);
    // A 6-pixel font needs far less than 20, so this pins the lower limit of the row height.
    EXPECT_EQ(ListColumns::rowHeightForFont(tiny), 20);
    QFont large;
    large.setPixelSize(40);
    // Only a lower bound is checked for the large font: its exact line height depends on the font
    // metrics of the platform, but a row must be taller than the 40-pixel text size.
    EXPECT_GT(ListColumns::rowHeightForFont(large), 40);
}
