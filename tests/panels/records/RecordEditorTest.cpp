// The record editor on a real record file: operation codes in and out, what
// is stored and when, labels, notes, dates, the attachment limit and the
// web-login address; and the rules behind them.
#include "panels/EditorFixture.h"

#include "panels/lock/MVPasswordWindowController.h"
#include "panels/records/RecordEditorRules.h"
#include "support/WaitFor.h"
#include "core/DBRecord.h"
#include "service/StoreResults.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace kv;
using namespace kv::test;

namespace {

QString field(const QVariantMap& item, int n) {
    return item.value(keys::fieldKey(n)).toString();
}

} // namespace

TEST(RecordEditorRules, LabelsDatesNotesAndAddresses) {
    panelsApp();
    const QVariantMap info{{"Field 2", QVariantMap{{"Field_Name", "Renewal Date"}, {"Mask", 0}}},
                           {"Field 3", QVariantMap{{"Field_Name", "DATE"}, {"Mask", 1}}},
                           {"Field 4", QVariantMap{{"Field_Name", "Dat"}, {"Mask", 0}}},
                           {"Field 10", QVariantMap{{"Field_Name", "Changed"}, {"Mask", 1}}}};
    const struct {
        int field;
        const char* label;
        bool masked, date;
    } rows[] = {{1, "Field 1", false, false}, {2, "Renewal Date", false, true}, {3, "DATE", true, true},
                {4, "Dat", false, false},     {9, "Field 9", false, false},     {10, "Date Mod", true, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.field);
        const editor::FieldRow row = editor::fieldRow(info, r.field);
        EXPECT_EQ(row.label, QString::fromLatin1(r.label));
        EXPECT_EQ(row.masked, r.masked);
        EXPECT_EQ(row.dateButton, r.date);
    }

    // Notes: 4000 pass, 4001 are cut; a cut never leaves half a character.
    const QString exact(4000, QLatin1Char('n'));
    EXPECT_FALSE(editor::notesTooLong(exact));
    EXPECT_EQ(editor::truncatedNotes(exact), exact);
    EXPECT_EQ(editor::truncatedNotes(exact + "x"), exact);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x91"); // two UTF-16 units
    const QString split = QString(3999, QLatin1Char('a')) + emoji + "tail";
    EXPECT_EQ(editor::truncatedNotes(split), QString(3999, QLatin1Char('a')));
    const QString accent = QString(3999, QLatin1Char('a')) + "e" + QChar(0x0301) + "more";
    EXPECT_EQ(editor::truncatedNotes(accent), QString(3999, QLatin1Char('a')));

    // The picker reads a four-digit year with "%m/%d/%Y" and a short one with the preference.
    EXPECT_EQ(editor::dateFromFieldText("12/31/2010", "%d/%m/%y"), QDate(2010, 12, 31));
    EXPECT_EQ(editor::dateFromFieldText("31/12/10", "%d/%m/%y"), QDate(2010, 12, 31));
    EXPECT_EQ(editor::dateFromFieldText("not a date", "%m/%d/%y"), std::nullopt);
    EXPECT_EQ(editor::fieldTextFromDate(QDate(2011, 2, 3), "%m/%d/%y"), "02/03/11");
    EXPECT_EQ(editor::displayedModificationDate("2011-03-05 10:20:30 +0100"), "March 05,2011");
    EXPECT_EQ(editor::displayedModificationDate("yesterday"), "");

    // Only web addresses are opened.
    const struct {
        const char* field4;
        const char* url; // empty: refused
    } addresses[] = {{" www.example.org/login ", "http://www.example.org/login"},
                     {"https://bank.example/a?b=c", "https://bank.example/a?b=c"},
                     {"HTTP://EXAMPLE.ORG", "http://example.org"},
                     {"javascript:alert(1)", ""},
                     {"file:///etc/passwd", ""},
                     {"ftp://example.org", ""},
                     {"example.org", ""},
                     {"", ""}};
    for (const auto& a : addresses) {
        SCOPED_TRACE(a.field4);
        const auto url = editor::webLoginAddress(QString::fromLatin1(a.field4));
        EXPECT_EQ(url ? url->toString() : QString(), QString::fromLatin1(a.url));
    }
}

// The operation codes, what comes back and what reaches the record file.
TEST(RecordEditor, OperationsTable) {
    struct Case {
        const char* label;
        int operationIn;
        std::function<void(MVDetailsWindowController&)> inside;
        int operationOut;
        const char* field1; // of the result; null: no result
        const char* storedAtOnce; // Field 1 of the record the editor added itself, or null
    };
    auto ok = [](MVDetailsWindowController& e) { e.doOK(); };
    auto duplicateThenOK = [](int presses) {
        return [presses](MVDetailsWindowController& e) {
            for (int i = 0; i < presses; ++i)
                e.button("mDuplicateButton")->click();
            e.doOK();
        };
    };
    const Case cases[] = {
        {"new, OK", 0, ok, -1, "alpha", nullptr},
        {"edit, OK", -1, ok, -1, "alpha", nullptr},
        {"edit, Duplicate, OK", -1, duplicateThenOK(1), 1, "alpha Copy", nullptr},
        {"edit, Duplicate twice, OK", -1, duplicateThenOK(2), 1, "alpha Copy Copy", "alpha Copy"},
        {"as duplicate, OK", 1, ok, -1, "alpha", nullptr},
        {"as duplicate, Duplicate, OK", 1, duplicateThenOK(1), 1, "alpha Copy", "alpha"},
        {"edit, Delete", -1, [](MVDetailsWindowController& e) { e.button("mDeleteButton")->click(); }, 0, nullptr, nullptr},
        {"edit, Cancel", -1, [](MVDetailsWindowController& e) { e.button("mCancelButton")->click(); }, -1, nullptr, nullptr},
        {"new, Cancel", 0, [](MVDetailsWindowController& e) { e.doCancel(); }, 0, nullptr, nullptr},
        {"edit, close control", -1, [](MVDetailsWindowController& e) { e.close(); }, -1, "alpha", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EditorHome home;
        const QVariantMap stored = home.add("alpha");
        int operation = c.operationIn;
        bool deleteEnabled = true;
        const auto result = home.run(stored, &operation, [&] {
            deleteEnabled = home.editor->button("mDeleteButton")->isEnabled();
            c.inside(*home.editor);
        });
        EXPECT_EQ(deleteEnabled, c.operationIn == -1);
        EXPECT_EQ(operation, c.operationOut);
        ASSERT_EQ(result.has_value(), c.field1 != nullptr);
        if (result) {
            EXPECT_EQ(field(*result, 1), QString::fromLatin1(c.field1));
            EXPECT_EQ(field(*result, 2), "alpha-user");
            EXPECT_EQ(field(*result, 10), "2025-06-01 10:00:00 +0000"); // stamped at save
            EXPECT_EQ(result->value(keys::kTypeUID).toString(), kWebUID);
            EXPECT_FALSE(result->contains(keys::kRecordUniqueID));
        }
        // The record the editor was opened on stays as stored; a second Duplicate adds at once.
        EXPECT_EQ(home.service->mItems().size(), c.storedAtOnce ? 2 : 1);
        EXPECT_EQ(field(home.service->mItems().first().toMap(), 1), "alpha");
        if (c.storedAtOnce) {
            home.reload();
            const QString copy = QString::fromLatin1(c.storedAtOnce);
            EXPECT_EQ(home.titles(), (QStringList{"alpha", copy}));
            EXPECT_TRUE(home.log.entries.contains("Duplicate Record: " + copy));
        }
    }
}

// A store the service refuses keeps the editor open with what was typed.
TEST(RecordEditor, RefusedStoreIsReportedAndKeepsTheText) {
    EditorHome home;
    const QVariantMap stored = home.add("alpha");
    int operation = -1;
    int calls = 0;
    QString typedAfterRefusal;
    bool visibleAfterRefusal = false;
    const auto result = home.run(
        stored, &operation,
        [&] {
            home.editor->valueCell(2)->setText("typed");
            home.editor->doOK();
            visibleAfterRefusal = home.editor->isVisible();
            typedAfterRefusal = home.editor->valueCell(2)->text();
            home.editor->doOK();
        },
        [&](const QVariantMap& item, int op) {
            EXPECT_EQ(op, -1);
            EXPECT_EQ(field(item, 2), "typed");
            return ++calls == 1 ? 7 : 0;
        });
    EXPECT_TRUE(visibleAfterRefusal);
    EXPECT_EQ(typedAfterRefusal, "typed");
    EXPECT_EQ(home.alerts,
              QStringList{"The record could not be saved: Its attachment could not be stored. Check that the "
                          "attached file can still be read and that the disk has space, then try again."});
    ASSERT_TRUE(result);
    EXPECT_EQ(calls, 2);
}

// Labels from the type or the record's own labels; a type change keeps the
// values, drops the record's labels and takes the new type's icon.
TEST(RecordEditor, LabelsFollowTheTypeAndTheRecordsOwnLabels) {
    EditorHome home;
    QVariantMap custom;
    for (int n = 1; n <= 10; ++n)
        custom.insert(keys::fieldKey(n), QVariantMap{{"Field_Name", n == 3 ? "Expiry Date" : ""}, {"Mask", n == 2}});
    const QVariantMap stored = home.add("alpha", kWebUID, {{"Field 3", "01/02/11"}, {"CustomFields", custom}});
    const QVariantMap web = home.service->typeProperties(kWebUID);
    const QVariantMap bank = home.service->typeProperties(kBankUID);
    int operation = -1;
    QStringList labelsBefore, labelsAfter;
    QString marks, value3After;
    bool dateButton = false, webButtonBefore = false, webButtonAfter = true;
    int iconAfter = 0;
    const auto result = home.run(stored, &operation, [&] {
        MVDetailsWindowController& e = *home.editor;
        for (int n = 1; n <= 3; ++n)
            labelsBefore.append(e.labelCell(n)->text());
        for (int n = 1; n <= 10; ++n)
            marks += e.maskCell(n)->text().isEmpty() ? "-" : "*";
        dateButton = !e.dateButton(3)->isHidden();
        webButtonBefore = !e.button("mAutoFillButton")->isHidden();
        const int bankRow = e.typesPopup()->findText(home.service->typeNameWithUID(kBankUID));
        e.typesPopup()->setCurrentIndex(bankRow);
        e.changeTypeSelection(bankRow);
        for (int n = 1; n <= 3; ++n)
            labelsAfter.append(e.labelCell(n)->text());
        value3After = e.valueCell(3)->text();
        webButtonAfter = !e.button("mAutoFillButton")->isHidden();
        iconAfter = MVDetailsWindowController::iconNumberOf(e.iconButton());
        e.doOK();
    });
    EXPECT_EQ(labelsBefore, (QStringList{"Field 1", "Field 2", "Expiry Date"}));
    EXPECT_EQ(marks, "-*--------");
    EXPECT_TRUE(dateButton);
    EXPECT_TRUE(webButtonBefore);
    QStringList bankLabels;
    for (int n = 1; n <= 3; ++n) {
        const QString name = bank.value(keys::fieldKey(n)).toMap().value("Field_Name").toString();
        bankLabels.append(name.isEmpty() ? QStringLiteral("Field %1").arg(n) : name);
    }
    EXPECT_EQ(labelsAfter, bankLabels);
    EXPECT_EQ(value3After, "01/02/11");
    EXPECT_FALSE(webButtonAfter);
    EXPECT_EQ(iconAfter, bank.value(keys::kIconID).toInt());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(keys::kTypeUID).toString(), kBankUID);
    EXPECT_FALSE(result->contains(keys::kCustomFields));
    EXPECT_NE(web.value(keys::kIconID), bank.value(keys::kIconID));
}

// Notes over the limit are cut only after the alert; the attachment limit;
// dates; the password button; the reminder stays when the editor is cancelled.
TEST(RecordEditor, NotesAttachmentDatesPasswordAndReminder) {
    EditorHome home;
    const QVariantMap stored = home.add("alpha");
    const QString small = home.root.filePath("small.bin");
    const QString large = home.root.filePath("large.bin");
    for (const auto& [path, size] : {std::pair{small, 1048575}, std::pair{large, 1048576}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    int operation = -1;
    QString dateText, password;
    const auto result = home.run(stored, &operation, [&] {
        MVDetailsWindowController& e = *home.editor;
        e.notesView()->setPlainText(QString(4001, QLatin1Char('n')));
        home.attachmentToPick = large;
        e.attachdetachFile();
        EXPECT_EQ(e.attachmentName()->text(), "");
        home.attachmentToPick = small;
        e.attachdetachFile();
        EXPECT_EQ(e.attachmentName()->text(), "small.bin");
        EXPECT_TRUE(e.hasAttachment());
        e.valueCell(5)->setText("12/31/2010");
        e.displayDatePickerWindow(5);
        EXPECT_EQ(e.datePicker()->selectedDate(), QDate(2010, 12, 31));
        e.disposeDatePicker(QDate(2012, 7, 4));
        dateText = e.valueCell(5)->text();
        e.valueCell(3)->setFocus();
        e.displayPasswordSelectionPanel();
        password = e.valueCell(3)->text();
        e.doOK();
    });
    EXPECT_EQ(home.alerts, (QStringList{"The attachment size exceeds 1MB limit.",
                                        "The Note Field was truncated to 4000 characters."}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(keys::kNoteColumn).toString().size(), 4000);
    EXPECT_EQ(dateText, "07/04/12");
    EXPECT_EQ(password, "Gen-3rated");
    const QVariantMap attachment = result->value(keys::kAttachment).toMap();
    EXPECT_EQ(attachment.value(keys::kAttachmentName).toString(), "small.bin");
    EXPECT_EQ(attachment.value(keys::kAttachmentPath).toString(), small);

    // A file that grew past the limit after it was picked is refused when stored.
    QVariantMap grown = *result;
    {
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("more");
    }
    EXPECT_EQ(home.service->replaceItem(grown, 0), kStoredWithoutAttachment);
    EXPECT_FALSE(home.service->itemHasAttachment(0));

    // A reminder is stored as it is picked, even when the editor is cancelled.
    operation = -1;
    home.run(home.service->mItems().first().toMap(), &operation, [&] {
        home.editor->setReminder();
        home.editor->disposeDatePicker(QDate(2030, 1, 2));
        home.editor->doCancel();
    });
    const auto reminders = home.service->remindersDictionary();
    ASSERT_TRUE(reminders);
    EXPECT_EQ(reminders->value(stored.value(keys::kRecordUniqueID).toString()).toDateTime().date(),
              QDate(2030, 1, 2));
}

// The browser's host reads the saved record by its unique ID: a saved login
// shown unchanged is sent by reference; a changed one is to be saved first.
TEST(RecordEditor, WebLoginGoesToTheBrowserHostElseOpensThePageWithAHint) {
    EditorHome home;
    int operation = -1;
    const QVariantMap bank = home.add("bank", kWebUID, {{"Field 3", "pa\"ss"}, {"Field 4", "www.bank.example"}});
    home.run(bank, &operation, [&] {
        home.browserHost = true;
        home.editor->webLogin();
        home.browserHost = false;
        home.editor->webLogin();
        home.browserHost = true;
        home.editor->valueCell(3)->setText("typed, not saved");
        home.editor->webLogin();
        home.editor->valueCell(4)->setText("file:///etc/passwd");
        home.editor->webLogin();
        home.answers = {0}; // discard the changes
        home.editor->doCancel();
    });
    ASSERT_EQ(home.filled.size(), 1);
    EXPECT_EQ(home.filled[0], QStringList({bank.value(keys::kRecordUniqueID).toString(), "manual"}));
    EXPECT_FALSE(home.filled[0][0].isEmpty());
    EXPECT_EQ(home.opened, QList<QUrl>{QUrl("http://www.bank.example")});
    ASSERT_EQ(home.alerts.size(), 4);
    EXPECT_TRUE(home.alerts[0].contains("needs the Kevrolin extension"));
    EXPECT_TRUE(home.alerts[1].startsWith("Save the record first"));
    EXPECT_TRUE(home.alerts[2].contains("http:// or https://"));
    EXPECT_EQ(home.alerts[3], "Discard the changes to \"bank\"?");
}

// Escape or Cancel over typed changes asks before dropping them; the default
// keeps editing with the text in place. An unchanged record closes at once.
TEST(RecordEditor, CancelAsksBeforeDroppingTypedChanges) {
    EditorHome home;
    const QVariantMap stored = home.add("alpha");
    int operation = -1;
    bool stillOpen = false;
    QString kept;
    const auto result = home.run(stored, &operation, [&] {
        QTest::keyClicks(home.editor->valueCell(2), "-more");
        QTest::keyClick(home.editor->valueCell(2), Qt::Key_Escape); // the default: keep editing
        stillOpen = home.editor->isVisible();
        kept = home.editor->valueCell(2)->text();
        home.answers = {0}; // Discard
        QTest::mouseClick(home.editor->button("mCancelButton"), Qt::LeftButton);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(kept, "alpha-user-more");
    EXPECT_FALSE(result);
    EXPECT_EQ(home.alerts, QStringList(2, "Discard the changes to \"alpha\"?"));
    EXPECT_FALSE(home.editor->isVisible());
    EXPECT_EQ(home.service->mItems().first().toMap().value(keys::kField2).toString(), "alpha-user");

    // Nothing changed: Escape closes without a question.
    home.alerts.clear();
    operation = -1;
    home.run(stored, &operation, [&] { QTest::keyClick(home.editor->valueCell(2), Qt::Key_Escape); });
    EXPECT_TRUE(home.alerts.isEmpty());
    EXPECT_FALSE(home.editor->isVisible());

    // A new record with a name typed: the question names it; a type chosen is a change too.
    operation = 0;
    home.run(QVariantMap{{QString(keys::kTypeUID), kWebUID}}, &operation, [&] {
        home.editor->typesPopup()->setCurrentIndex(home.editor->typesPopup()->findText(
            home.service->typeNameWithUID(kCardUID)));
        home.answers = {0};
        QTest::keyClick(home.editor->valueCell(1), Qt::Key_Escape);
    });
    EXPECT_EQ(home.alerts, QStringList{"Discard the changes to this record?"});
}

// The second Duplicate stores the copy at once: the notes cut is announced
// before that, as OK does.
TEST(RecordEditor, SecondDuplicateAnnouncesTheNotesCutBeforeStoring) {
    EditorHome home;
    const QVariantMap stored = home.add("alpha");
    int operation = MVDetailsWindowController::kOperationEdit;
    int itemsWhenAlerted = -1;
    home.editor.reset();
    MVDetailsWindowController::Services s;
    s.alert = [&](const QString&, const QString& message, const QString&, const QString&, const QString&) {
        // Cancel on the unsaved third copy asks; "Discard" (0) lets the window go.
        if (message.startsWith(QLatin1String("Discard the changes")))
            return 0;
        home.alerts.append(message);
        itemsWhenAlerted = int(home.service->mItems().size());
        return 1;
    };
    home.editor = std::make_unique<MVDetailsWindowController>(*home.service, s);
    home.run(stored, &operation, [&] {
        MVDetailsWindowController& e = *home.editor;
        QTest::mouseClick(e.button("mDuplicateButton"), Qt::LeftButton);
        e.notesView()->setPlainText(QString(4100, QLatin1Char('n')));
        QTest::mouseClick(e.button("mDuplicateButton"), Qt::LeftButton);
        e.doCancel();
    });
    EXPECT_EQ(home.alerts, QStringList{"The Note Field was truncated to 4000 characters."});
    EXPECT_EQ(itemsWhenAlerted, 1);
    ASSERT_EQ(home.service->mItems().size(), 2);
    EXPECT_EQ(home.service->mItems().last().toMap().value(keys::kNoteColumn).toString().size(), 4000);
}

// A record stored whose attachment name did not fit: the editor says what
// happened, closes, and a second OK stores nothing more.
TEST(RecordEditor, StoredRecordWithAFailedAttachmentIsReportedAndNotStoredTwice) {
    EditorHome home;
    // A record one attachment name short of full.
    const QVariantMap probe = home.add("probe", kWebUID, {{"Notes", "x"}});
    const int used = home.service->getDBrecordFromIndex(0)->DataSize();
    ASSERT_EQ(home.service->removeItemAtIndex(0), 0);
    const QString name = QString(200, QLatin1Char('a')) + ".txt";
    const QString attachment = home.root.filePath(name);
    {
        QFile f(attachment);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
    }
    QVariantMap item = probe;
    item.remove(keys::kRecordUniqueID);
    const int room = 65535 - used - 120;
    for (int n = 4; n <= 9; ++n)
        item.insert(keys::fieldKey(n), QString(room / 6, QLatin1Char('v')));
    int operation = MVDetailsWindowController::kOperationNew;
    int stores = 0;
    bool visibleAfterFirstOK = true;
    home.attachmentToPick = attachment;
    const auto result = home.run(
        item, &operation,
        [&] {
            home.editor->attachdetachFile();
            QTest::mouseClick(home.editor->button("mOKButton"), Qt::LeftButton);
            visibleAfterFirstOK = home.editor->isVisible() && home.editor->result() == 0;
            home.editor->doOK();
        },
        [&](const QVariantMap& edited, int) {
            ++stores;
            return home.service->addNewItem(edited);
        });
    ASSERT_EQ(home.alerts.size(), 1);
    EXPECT_TRUE(home.alerts.first().startsWith("The record was saved, but its attachment could not be stored."))
        << home.alerts.first().toStdString();
    EXPECT_FALSE(visibleAfterFirstOK);
    EXPECT_TRUE(result);
    EXPECT_EQ(stores, 1);
    home.reload();
    ASSERT_EQ(home.service->mItems().size(), 1);
    EXPECT_FALSE(home.service->itemHasAttachment(0));
}

namespace {

// Chooses an entry of a shown popup as a user does: the list opened, the entry
// highlighted, Return.
void chooseFromPopup(QComboBox* popup, const QString& text) {
    popup->showPopup();
    QAbstractItemView* list = popup->view();
    ASSERT_TRUE(kvtest::waitFor([&] { return list->isVisible(); }));
    const int row = popup->findText(text);
    ASSERT_GE(row, 0) << text.toStdString();
    list->setCurrentIndex(list->model()->index(row, popup->modelColumn()));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(kvtest::waitFor([&] { return !list->isVisible(); }));
}

} // namespace

// Choosing a type under which a masked value would show in clear asks first,
// with the question of the main window's move; declined, the record keeps its
// type, labels and mask.
TEST(RecordEditor, TypeChangeThatWouldUnmaskAValueAsksFirst) {
    EditorHome home;
    const QVariantMap stored = home.add("alpha", kWebUID, {{"Field 3", "s3cret-pw"}});
    const QString cards = home.service->typeNameWithUID(kCardUID);
    const QString web = home.service->typeNameWithUID(kWebUID);
    int operation = -1;
    QString typeAfterNo, labelAfterNo, markAfterNo;
    QLineEdit::EchoMode echoAfterNo = QLineEdit::Normal;
    home.answers = {1, 0}; // "No", then "Yes"
    const auto result = home.run(stored, &operation, [&] {
        MVDetailsWindowController& e = *home.editor;
        chooseFromPopup(e.typesPopup(), cards);
        typeAfterNo = e.typesPopup()->currentText();
        labelAfterNo = e.labelCell(3)->text();
        markAfterNo = e.maskCell(3)->text();
        echoAfterNo = e.valueCell(3)->echoMode();
        chooseFromPopup(e.typesPopup(), cards);
        e.doOK();
    });
    ASSERT_EQ(home.alerts.size(), 2);
    EXPECT_EQ(home.alerts.first(), unmaskQuestion(cards, {"Expiry Date"}));
    EXPECT_EQ(typeAfterNo, web);
    EXPECT_EQ(labelAfterNo, "Password");
    EXPECT_EQ(markAfterNo, "*");
    EXPECT_EQ(echoAfterNo, QLineEdit::Password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(keys::kTypeUID).toString(), kCardUID); // the explicit Yes moves it
    EXPECT_EQ(field(*result, 3), "s3cret-pw");
}

// The generator's pick goes into the password, not into the focused
// Description; with a masked field focused, into that one.
TEST(RecordEditor, GeneratedPasswordGoesIntoTheMaskedField) {
    EditorHome home;
    MVPasswordWindowController generator(MVPasswordWindowController::Services{
        [] { return quint8(33); }, [](quint8) {}, [](int, int) { return QStringLiteral("Gen-3rated"); }});
    home.generator = [&](QWidget* sender) { return generator.displayPasswordGenerationPanel(sender); };
    const QVariantMap stored = home.add("alpha", kBankUID);
    int operation = -1;
    QString focused, field1, field2, field3;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    const auto pick = [&] {
        ModalDriver panel;
        panel.onWindow(&generator, [&] {
            QTest::keyClick(generator.focusWidget() ? generator.focusWidget() : &generator, Qt::Key_Return);
        }, "the generator");
        QTest::mouseClick(home.editor->button("mPasswordButton"), Qt::LeftButton);
        EXPECT_TRUE(panel.finished());
    };
    const auto result = home.run(stored, &operation, [&] {
        MVDetailsWindowController& e = *home.editor;
        focused = e.focusWidget() == e.valueCell(1) ? "Field 1" : "other";
        pick(); // Bank Accounts: Field 2 and Field 3 are masked; the first takes it
        field1 = e.valueCell(1)->text();
        field2 = e.valueCell(2)->text();
        echo = e.valueCell(2)->echoMode();
        e.valueCell(3)->setFocus();
        pick();
        field3 = e.valueCell(3)->text();
        e.doOK();
    });
    EXPECT_EQ(focused, "Field 1");
    EXPECT_EQ(field1, "alpha");
    EXPECT_EQ(field2, "Gen-3rated");
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_EQ(field3, "Gen-3rated");
    ASSERT_TRUE(result);
    EXPECT_EQ(field(*result, 1), "alpha");

    // The rule: the focused field when masked, else the first masked, else Field 1.
    const bool none[9] = {};
    const bool third[9] = {false, false, true};
    const bool secondAndFourth[9] = {false, true, false, true};
    EXPECT_EQ(editor::generatorTargetField(1, none), 1);
    EXPECT_EQ(editor::generatorTargetField(0, none), 1);
    EXPECT_EQ(editor::generatorTargetField(1, third), 3);
    EXPECT_EQ(editor::generatorTargetField(4, secondAndFourth), 4);
    EXPECT_EQ(editor::generatorTargetField(3, secondAndFourth), 2);
}
