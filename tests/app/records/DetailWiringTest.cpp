// The detail card, the clipboard and the attachment commands in the real
// main window over a real record file: selecting a record views it, clicking
// a masked row copies the real value as a secret, attachments are added,
// opened, saved and removed with nothing decrypted left behind.
#include "app/records/AttachmentSupport.h"
#include "app/clipboard/ClipboardGuard.h"
#include "app/records/ExtractAccessoryView.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/records/RecordsController.h"
#include "app/views/ViewsController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/records/RecordEditorControl.h"
#include "app/views/RecordListModel.h"
#include "app/views/ServiceListSource.h"
#include "panels/MVDetailsView.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/MVTextTable.h"
#include "platform/DictionaryKeys.h"
#include "platform/RemovableDisk.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/SaveErrorText.h"
#include "service/ServiceInterfaces.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QFontMetrics>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>

#include "app/AppTestSupport.h"
#include "app/EditMenuCommand.h"
#include "support/ModalDriver.h"
#include "support/MenuCommand.h"
#include "support/PermissionOverride.h"
#include "support/Pictures.h"
#include "support/WaitFor.h"

using namespace kv;

namespace {

using kv::test::ModalDriver;
using kvtest::app;

const QString kWeb = QStringLiteral("0000000000000012");

using kvtest::NotRemovable;

struct Alerts : AlertPresenter {
    QStringList messages;
    int answer = 1;
    int runAlert(const QString&, const QString& message, const QString&, const QString&, const QString&) override {
        messages.append(message);
        return answer;
    }
};

struct Log : EventLogSink {
    QStringList entries;
    void addLogEvent(const QString& event, const QString& description, const QString&, const QString&) override {
        entries.append(event + ": " + description);
    }
};

struct FakeLauncher : AppLauncher {
    QStringList launched; // "<app id> <content>"
    std::optional<AppInfo> defaultApplicationFor(const QString&) override {
        return AppInfo{"viewer.desktop", "Viewer", "/usr/bin/viewer"};
    }
    QList<AppInfo> applicationsFor(const QString&) override {
        return {{"editor.desktop", "Editor", "/usr/bin/editor"}, {"viewer.desktop", "Viewer", "/usr/bin/viewer"}};
    }
    bool launch(const AppInfo& app, const QString& path, QString*) override {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        launched.append(app.id + " " + QString::fromLatin1(f.readAll()));
        return true;
    }
};

struct FakeDialogs : AttachmentDialogs {
    QString attach;
    QString saveTo;
    QString offeredFolder, offeredName;
    QString chooseFileToAttach(const QString& folder) override {
        offeredAddFolder = folder;
        return attach;
    }
    QString offeredAddFolder;
    QString chooseSavePath(const QString& folder, const QString& name, const QString& extension) override {
        offeredFolder = folder;
        offeredName = name;
        return saveTo.isEmpty() ? QString() : requiredFileName(saveTo, true, extension);
    }
    // The extract sheet: saveTo as above, then the option picked.
    std::optional<ExtractChoice> extractAnswer; // its path is taken from saveTo
    QStringList offeredApps;
    std::optional<ExtractChoice> chooseExtractPath(const QString& folder, const QString& name,
                                                   const QString& extension,
                                                   const QList<OpenWithEntry>& apps) override {
        offeredFolder = folder;
        offeredName = name;
        offeredApps.clear();
        for (const OpenWithEntry& e : apps)
            offeredApps.append(e.separator ? "-" : e.title);
        if (!extractAnswer || saveTo.isEmpty())
            return std::nullopt;
        ExtractChoice choice = *extractAnswer;
        choice.path = requiredFileName(saveTo, true, extension);
        return choice;
    }
};

struct FakeRevealer : FileRevealer {
    QStringList revealed;
    void reveal(const QString& path) override { revealed.append(path); }
};

// Answers the real file dialog: where it opened, then the file typed (none: Cancel).
std::function<bool(QWidget*)> answerFileDialog(QString* openedIn, const QString& pick) {
    return [openedIn, pick](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>("buttonBox") : nullptr;
        if (!name || !buttons || !dialog->isVisible())
            return false;
        *openedIn = dialog->directory().absolutePath();
        if (pick.isEmpty()) {
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return true;
        }
        name->clear();
        QTest::keyClicks(name, pick);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        return true;
    };
}

struct DetailWiring : ::testing::Test {
    QTemporaryDir root;
    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    std::unique_ptr<MVUserDefaults> defaults;
    std::unique_ptr<KevrolinDataBaseWrapper> service;
    std::unique_ptr<ServiceListSource> source;
    std::unique_ptr<MVController> controller;
    Log log;
    FakeLauncher* launcher = nullptr;
    FakeDialogs* dialogs = nullptr;
    FakeRevealer* revealer = nullptr;
    QString maskedKey;

    // A file to attach in "papers", and the process moved into an empty
    // "elsewhere" (moved back when the test ends, however it ends).
    QString startedIn;
    void makeAttachmentFolders(QString* paper) {
        ASSERT_TRUE(QDir(root.path()).mkpath("elsewhere"));
        ASSERT_TRUE(QDir(root.path()).mkpath("papers"));
        QFile file(root.filePath("papers/deed.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("deed"), 4);
        *paper = file.fileName();
        startedIn = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(root.filePath("elsewhere")));
    }

    // The card's font at 16 points, and the unique ID of the "Bank Accounts" type, whose labels are long.
    void useLargeFontAndFindBankAccounts(QFont& large, QString& bank) {
        large = controller->mainWindow()->font();
        large.setPointSize(16);
        ASSERT_EQ(service->setFont(large.toString()), 0);
        for (const QVariant& t : service->types())
            if (t.toMap().value(keys::kName).toString() == QLatin1String("Bank Accounts"))
                bank = t.toMap().value(keys::kUID).toString();
        ASSERT_FALSE(bank.isEmpty());
    }

    void SetUp() override {
        app();
        setAlertPresenter(alerts);
        const MVUserDefaults::Environment environment = kvtest::isolatedHome(root.path());
        {
            MVUserDefaults writerDefaults(environment);
            KevrolinDataBaseWrapper writer(&writerDefaults);
            writer.setNoticePoster([](const QString&) {});
            writer.init();
            const QVariantMap web = writer.typeProperties(kWeb);
            for (int f = 2; f <= 9 && maskedKey.isEmpty(); ++f)
                if (web.value(keys::fieldKey(f)).toMap().value(keys::kMask).toInt() != 0)
                    maskedKey = keys::fieldKey(f);
            ASSERT_FALSE(maskedKey.isEmpty());
            for (const char* name : {"alpha", "bravo"}) {
                QVariantMap item{{QString(keys::kTypeUID), kWeb},
                                 {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                                 {QString(keys::kField1), QString::fromLatin1(name)},
                                 {maskedKey, QStringLiteral("pw-") + QString::fromLatin1(name)},
                                 {QString(keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")}};
                writer.createNewRecord(item);
            }
            ASSERT_EQ(writer.saveToDataBase(), 0);
            writerDefaults.setValue(true, "DatabaseUpdated");
            writerDefaults.setValue(false, "Kevrolin First Run");
            writerDefaults.setValue(1, "Kevrolin selected display Mode"); // the list view
            writerDefaults.setValue(true, "Mask / Unmask Key");
            writerDefaults.synchronize();
        }
        defaults = std::make_unique<MVUserDefaults>(environment);
        service = std::make_unique<KevrolinDataBaseWrapper>(defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->init();
        source = std::make_unique<ServiceListSource>(
            service->mItems(), service->mTypes(), service->mCategories(), [this] { return service->categories(); },
            [this] { return service->types(); });
        controller = std::make_unique<MVController>(*defaults, *service, *source, RecordFileHooks::forService(*service));
        controller->lock().setSleepWakeMonitor(std::make_unique<ManualSleepWakeMonitor>());
        controller->setEventLog(&log);
        auto l = std::make_unique<FakeLauncher>();
        launcher = l.get();
        controller->records().setAppLauncher(std::move(l));
        auto d = std::make_unique<FakeDialogs>();
        dialogs = d.get();
        controller->records().setAttachmentDialogs(std::move(d));
        auto r = std::make_unique<FakeRevealer>();
        revealer = r.get();
        controller->records().setFileRevealer(std::move(r));
        ASSERT_TRUE(controller->applicationDidFinishLaunching());
    }
    void TearDown() override {
        if (!startedIn.isEmpty())
            QDir::setCurrent(startedIn);
        setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    }

    MVTableView* list() { return controller->mainWindow()->findChild<MVTableView*>("mListViewTypesTable"); }
    // The main window shown and active, its alerts real message boxes.
    void showActive() {
        setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
        QWidget* window = controller->mainWindow();
        window->resize(1100, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
        activate();
    }
    // Back to the main window, as after a click on it once an alert is gone.
    void activate() {
        QWidget* window = controller->mainWindow();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(kvtest::waitFor([window] { return QApplication::activeWindow() == window; }));
    }
    void clickRow(const QString& title) {
        list()->clearSelection();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualRect(list()->model()->index(listIndexOf(title), 1)).center());
    }
    // A step that reads the message box's text into `text` and clicks its OK.
    static ModalDriver::Step readAndOK(QString* text) {
        return [text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->isVisible())
                return false;
            *text = box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == "OK")
                    QTest::mouseClick(b, Qt::LeftButton);
            return true;
        };
    }
    // A step that adds the message box's text to `shown` and clicks its button
    // `name`; a box without that button fails the test.
    static ModalDriver::Step clickButton(const QString& name, QStringList* shown) {
        return [shown, name](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->isVisible())
                return false;
            shown->append(box->text());
            for (QAbstractButton* b : box->buttons())
                if (b->text() == name) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return true;
                }
            ADD_FAILURE() << "no button " << name.toStdString() << " on " << box->text().toStdString();
            box->reject();
            return true;
        };
    }
    QStringList typeNames(KevrolinDataBaseWrapper& from) {
        QStringList names;
        for (const QVariant& v : from.types())
            names.append(v.toMap().value(keys::kName).toString());
        return names;
    }
    // What the record file holds, read by a second service as the next launch would.
    static void openAsNextLaunch(KevrolinDataBaseWrapper& reader) {
        reader.setNoticePoster([](const QString&) {});
        reader.init();
    }
    int listIndexOf(const QString& title) {
        for (int row = 0; row < controller->listModel().rowCount(); ++row)
            if (controller->listLogic().itemAtRow(row).value(keys::kField1).toString() == title)
                return row;
        return -1;
    }
    // A file of the given name and bytes in the test's folder, attached to the record at index
    // through the Attach command.
    void attachFile(int index, const QString& name, const QByteArray& content) {
        QFile doc(root.filePath(name));
        ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
        doc.write(content);
        doc.close();
        dialogs->attach = doc.fileName();
        kv::test::triggerMenuItem(controller->mainWindow(), "kAttachmentMenuItemTag");
        ASSERT_TRUE(service->itemHasAttachment(index));
    }
    // The attachment menu of the record on the card, as a click on its paper clip opens it.
    QMenu* cardAttachmentMenu() {
        if (QWidget* open = QApplication::activePopupWidget())
            open->close();
        MVTextTable* table = controller->records().detailCard()->table();
        table->grab(); // the paper clip's place is known once drawn
        const QRect clip = table->attachmentIconRect();
        if (clip.isEmpty()) {
            ADD_FAILURE() << "no paper clip on the card";
            return nullptr;
        }
        QTest::mouseClick(table, Qt::LeftButton, {}, clip.center());
        for (QMenu* menu : controller->mainWindow()->findChildren<QMenu*>("mAttachmentMenu"))
            if (menu->isVisible())
                return menu;
        return nullptr;
    }
    // Save As from the card's attachment menu.
    void saveAsFromCard() {
        QMenu* menu = cardAttachmentMenu();
        ASSERT_NE(menu, nullptr);
        menu->actions().last()->trigger();
        menu->close();
    }
    int selectRecord(const QString& title) {
        const int row = listIndexOf(title);
        list()->clearSelection();
        list()->selectRow(row);
        return controller->listLogic().listIndexAtRow(row);
    }
};

} // namespace

TEST_F(DetailWiring, SelectingARecordViewsItAndShowsItOnTheCard) {
    const int index = selectRecord("bravo");
    ASSERT_GE(index, 0);
    EXPECT_EQ(service->getViewCountofRecord(index), 1);
    QVariantMap item;
    service->propertiesofItem(index, &item);
    EXPECT_TRUE(service->recentlyViewedTypes().contains(item.value(keys::kRecordUniqueID).toString()));
    EXPECT_TRUE(service->mostViewedRecords().contains(index));
    EXPECT_EQ(log.entries, QStringList{"View Record: bravo"});
    EXPECT_EQ(controller->records().detailCard()->headerTitle(), "bravo");
    EXPECT_EQ(controller->records().detailCard()->itemIndex(), index);

    // Deselect and select again: a second view. A refresh counts none.
    selectRecord("bravo");
    controller->views().updateTables();
    EXPECT_EQ(service->getViewCountofRecord(index), 2);
    EXPECT_EQ(log.entries.size(), 2);

    // Two rows selected: the card is empty and nothing more is logged.
    list()->selectAll();
    EXPECT_EQ(controller->records().detailCard()->itemIndex(), -1);
    EXPECT_EQ(log.entries.size(), 2);
}

// At 16 points the card's label column grows with its labels: a bank account's
// "Account Number:" and "Account Type:" read differently on the card as the
// window first shows it, and whole once the details pane is wide.
TEST_F(DetailWiring, LongLabelsAtALargeFontStayApart) {
    QFont large;
    QString bank;
    ASSERT_NO_FATAL_FAILURE(useLargeFontAndFindBankAccounts(large, bank));
    QVariantMap account{{QString(keys::kTypeUID), bank},
                        {QString(keys::kType), QStringLiteral("Bank Accounts")},
                        {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                        {QString(keys::kField1), QStringLiteral("Northwind Savings")}};
    for (int f = 2; f <= 9; ++f)
        account.insert(keys::fieldKey(f), QStringLiteral("value %1").arg(f));
    ASSERT_EQ(service->addNewItem(account), 0);
    controller->views().updateTables();
    showActive();
    selectRecord("Northwind Savings");
    MVTextTable* table = controller->records().detailCard()->table();
    ASSERT_TRUE(kvtest::waitFor([&] { return table->isVisible() && table->width() > 0; }));
    table->repaint();
    const auto rowNamed = [&](const QString& label) {
        for (int r = 0; r < DetailCardModel::kAttachmentRow; ++r)
            if (table->rows().row(r).label == label)
                return r;
        return -1;
    };
    const int number = rowNamed("Account Number:");
    const int type = rowNamed("Account Type:");
    ASSERT_GE(number, 0);
    ASSERT_GE(type, 0);
    const QFontMetrics fm(large);
    const auto labelsApart = [&] {
        for (int r = 0; r < DetailCardModel::kAttachmentRow; ++r) {
            const DetailRow& row = table->rows().row(r);
            if (row.isEmpty())
                continue;
            EXPECT_LE(fm.horizontalAdvance(table->shownLabel(r)), table->labelColumnWidth()) << qPrintable(row.label);
            for (int o = r + 1; o < DetailCardModel::kAttachmentRow; ++o)
                if (!table->rows().row(o).isEmpty())
                    EXPECT_NE(table->shownLabel(r), table->shownLabel(o))
                        << qPrintable(row.label) << " and " << qPrintable(table->rows().row(o).label) << " on a card "
                        << table->width() << " wide";
        }
    };
    labelsApart();
    EXPECT_GT(table->labelColumnWidth(), table->width() * 0.3) << "the column grew with the font";

    // The details pane as wide as it goes: every label whole.
    auto* split = controller->mainWindow()->findChild<QSplitter*>("mMainSplitView");
    ASSERT_TRUE(split);
    const int total = split->sizes().value(0) + split->sizes().value(1);
    split->setSizes({0, total});
    ASSERT_TRUE(kvtest::waitFor([&] { return table->labelColumnWidth() >= fm.horizontalAdvance("Account Number:"); }))
        << "the card is " << table->width() << " wide";
    table->repaint();
    labelsApart();
    for (int r = 0; r < DetailCardModel::kAttachmentRow; ++r)
        EXPECT_EQ(table->shownLabel(r), table->rows().row(r).label);
}

// At a 16 pt list font, with the details pane as the window first shows it
// and as wide as it goes, the card's labels are whole (broken between words
// at most), no ordinary word of a value breaks ("Financial"), and a row is no
// taller than its lines: read from the card's table on the shown window.
TEST_F(DetailWiring, ALargeFontKeepsLabelsWholeAndRowsOrdinary) {
    QFont large;
    QString bank;
    ASSERT_NO_FATAL_FAILURE(useLargeFontAndFindBankAccounts(large, bank));
    const QString financial = QStringLiteral("0000000000000003");
    ASSERT_EQ(service->categoryNameWithUID(financial), "Financial");
    const QStringList values = {"Northwind Savings", "0042 1234 5678", "4321",     "Checking",
                                "Harbour Street",    "555 0142",       "021000021"};
    QVariantMap account{{QString(keys::kTypeUID), bank},
                        {QString(keys::kType), QStringLiteral("Bank Accounts")},
                        {QString(keys::kCategoryUID), financial},
                        {QString(keys::kCategory), QStringLiteral("Financial")},
                        {QString(keys::kField1), QStringLiteral("Northwind")},
                        {QString(keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")}};
    for (int f = 2; f <= 8; ++f)
        account.insert(keys::fieldKey(f), values.at(f - 2));
    ASSERT_EQ(service->addNewItem(account), 0);
    controller->views().updateTables();
    showActive();
    selectRecord("Northwind");
    MVTextTable* table = controller->records().detailCard()->table();
    ASSERT_TRUE(kvtest::waitFor([&] { return table->isVisible() && table->width() > 0; }));
    const QFontMetrics fm(large);
    const auto words = [](const QString& text) { return text.split(' ', Qt::SkipEmptyParts); };
    const auto check = [&](const char* pane) {
        table->repaint();
        const bool stacked = table->labelLayout() == MVTextTable::LabelLayout::Stacked;
        SCOPED_TRACE(QStringLiteral("%1 pane: card table %2 wide, label column %3, layout %4")
                         .arg(pane)
                         .arg(table->width())
                         .arg(table->labelColumnWidth())
                         .arg(static_cast<int>(table->labelLayout()))
                         .toStdString());
        int rows = 0;
        for (int r = 0; r <= DetailCardModel::kAttachmentRow; ++r) {
            const DetailRow& row = table->rows().row(r);
            if (row.isEmpty())
                continue;
            ++rows;
            SCOPED_TRACE(row.label.toStdString());
            EXPECT_EQ(table->shownLabel(r), row.label);
            const QRect label = table->labelRect(r);
            const QRect value = table->rowArea(r);
            ASSERT_FALSE(label.isEmpty());
            ASSERT_FALSE(value.isEmpty());
            for (const QString& word : words(row.label))
                EXPECT_LE(fm.horizontalAdvance(word), label.width()) << word.toStdString();
            const int labelHeight =
                fm.boundingRect(QRect(0, 0, label.width(), 100000), Qt::TextWordWrap, row.label).height();
            EXPECT_LE(labelHeight, label.height());
            for (const QString& word : words(row.value))
                EXPECT_LE(fm.horizontalAdvance(word), value.width()) << word.toStdString();
            // A line per word at the very most: a value broken inside its words
            // stands many lines tall.
            const int labelLines = (labelHeight + fm.lineSpacing() - 1) / fm.lineSpacing();
            const int valueLines = static_cast<int>(words(row.value).size());
            const int lines = stacked ? labelLines + valueLines : std::max(labelLines, valueLines);
            EXPECT_LE(table->rowHeight(r), lines * fm.lineSpacing() + 4);
        }
        EXPECT_EQ(rows, 9); // the category and eight fields
    };
    check("default");

    auto* split = controller->mainWindow()->findChild<QSplitter*>("mMainSplitView");
    ASSERT_TRUE(split);
    const int total = split->sizes().value(0) + split->sizes().value(1);
    split->setSizes({0, total});
    ASSERT_TRUE(kvtest::waitFor([&] { return table->labelLayout() == MVTextTable::LabelLayout::OneLine; }))
        << "the card is " << table->width() << " wide";
    check("wide");
    for (int r = 0; r <= DetailCardModel::kAttachmentRow; ++r)
        if (!table->rows().row(r).isEmpty())
            EXPECT_LE(table->rowHeight(r), fm.lineSpacing() + 4) << "one line each when the pane is wide";
}

TEST_F(DetailWiring, ClickingAMaskedRowPutsTheRealValueWithTheSecretHint) {
    selectRecord("alpha");
    MVDetailsView* card = controller->records().detailCard();
    MVTextTable* table = card->table();
    controller->mainWindow()->resize(1100, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    table->repaint();
    int row = -1;
    for (int r = 1; r <= 9; ++r)
        if (table->rows().row(r).fieldKey == maskedKey)
            row = r;
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->rows().row(row).value, "******");
    QTest::mouseClick(table, Qt::LeftButton, {}, table->rowArea(row).center());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "pw-alpha");
    EXPECT_EQ(data->data("x-kde-passwordManagerHint"), "secret");

    // At quit, with clearing left at its defaults, the copied password goes.
    controller->applicationShouldTerminate();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    controller->applicationWillTerminate();
}

// Another client's text, taken up by the watch while the application was
// active, is not ours: quit leaves it.
TEST_F(DetailWiring, QuitLeavesTextAnotherClientCopiedAfterUs) {
    defaults->setValue(1, "ClearClipBoard");
    defaults->setValue(0, "ClearClipBoardType"); // only at quit
    defaults->setValue(1.0, "ClearClipBoardTime");
    selectRecord("alpha");
    kvtest::triggerEditMenuItem(*controller, 206 + maskedKey.mid(6).toInt());
    ASSERT_EQ(QGuiApplication::clipboard()->text(), "pw-alpha");
    auto* theirs = new QMimeData;
    theirs->setText("their words");
    QGuiApplication::clipboard()->setMimeData(theirs);
    controller->clipboard().clipboardGuard().checkClipBoard(true); // the watch's tick while active
    controller->applicationShouldTerminate();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "their words");
    controller->applicationWillTerminate();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "their words");
}

TEST_F(DetailWiring, FieldCopyAndRecordCopyCarryTheHint) {
    selectRecord("alpha");
    kvtest::triggerEditMenuItem(*controller, kvtest::kEditCopyField1); // Field 1: no secret
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha");
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"));
    kvtest::triggerEditMenuItem(*controller, 206 + maskedKey.mid(6).toInt());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "pw-alpha");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), "secret");
    kvtest::triggerEditMenuItem(*controller, 216);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "March 01,2024");

    kvtest::triggerEditMenuItem(*controller, kvtest::kEditCopy);
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(text.startsWith("Kevrolin kVX File -v3.0")) << text.toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), "secret");

    // Cut removes the record once its text is there; paste brings it back.
    kvtest::triggerEditMenuItem(*controller, kvtest::kEditCut);
    EXPECT_EQ(service->mItems().size(), 1);
    kvtest::triggerEditMenuItem(*controller, kvtest::kEditPaste);
    EXPECT_EQ(service->mItems().size(), 2);
    controller->applicationShouldTerminate();
    controller->applicationWillTerminate();
}

// A cut whose save fails keeps the record in the file and the list, and
// says so: the text on the clipboard is only a copy.
TEST_F(DetailWiring, CutWhoseSaveFailsSaysTheRecordsStay) {
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    QWidget* window = controller->mainWindow();
    window->resize(1100, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(kvtest::waitFor([window] { return QApplication::activeWindow() == window; }));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                      list()->visualRect(list()->model()->index(listIndexOf("alpha"), 1)).center());
    const QString folder = QFileInfo(service->databasePath()).absolutePath();
    ASSERT_TRUE(QDir().rename(folder, folder + ".away"));
    QString failure;
    ModalDriver driver;
    driver.then(
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->isVisible())
                return false;
            failure = box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == "OK")
                    QTest::mouseClick(b, Qt::LeftButton);
            return true;
        },
        "the failure");
    QTest::keyClick(window, Qt::Key_X, Qt::ControlModifier);
    QTest::keyRelease(window, Qt::Key_X);
    EXPECT_TRUE(driver.finished());
    ASSERT_TRUE(QDir().rename(folder + ".away", folder));
    EXPECT_TRUE(failure.startsWith("The record file could not be saved: ")) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith("The records were copied, not cut.")) << failure.toStdString();
    EXPECT_EQ(service->mItems().size(), 2);
    EXPECT_GE(listIndexOf("alpha"), 0);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("Kevrolin kVX File -v3.0"));
    KevrolinDataBaseWrapper reader(defaults.get());
    openAsNextLaunch(reader);
    EXPECT_EQ(reader.mItems().size(), 2);
}

// Pictures of the extract dialog and its Open With popup, checked on every run and written when
// KV_SCREENSHOT_DIR names a folder.
TEST_F(DetailWiring, ExtractPictures) {
    controller->mainWindow()->resize(1100, 680);
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    const AppInfo viewer{"org.gnome.Evince.desktop", "Document Viewer", "/usr/bin/evince"};
    const AppInfo other{"libreoffice-draw.desktop", "LibreOffice Draw", "/usr/bin/libreoffice"};
    const QString documents = root.filePath("Documents");
    QDir().mkpath(documents + "/Bank letters");
    for (const char* name : {"tax-2023.pdf", "lease.pdf"}) {
        QFile f(documents + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4000, 'x'));
    }
    ExtractAccessoryView* accessory = nullptr;
    std::unique_ptr<QFileDialog> dialog(makeExtractDialog(controller->mainWindow(), documents,
                                                          "statement-2024.pdf",
                                                          openWithEntries(viewer, {viewer, other}), &accessory));
    dialog->resize(760, 480);
    dialog->show();
    kvtest::takePicture(dialog.get(), "extract-attachment.png", {accessory, accessory->popup()});
    accessory->popup()->showPopup();
    QAbstractItemView* apps = accessory->popup()->view();
    kvtest::readyForPicture(apps);
    EXPECT_EQ(apps->model()->rowCount(), accessory->popup()->count());
    EXPECT_GE(accessory->popup()->count(), 2);
    const QRect frame = dialog->frameGeometry().united(apps->window()->geometry());
    const QImage both = QGuiApplication::primaryScreen()
                            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                            .toImage();
    EXPECT_TRUE(kvtest::showsPart(both, apps->window(), apps->window(),
                                  apps->window()->geometry().topLeft() - frame.topLeft()));
    kvtest::keepPicture(both, "extract-attachment-popup.png");
    accessory->popup()->hidePopup();
    dialog->reject();
    controller->applicationShouldTerminate();
    controller->applicationWillTerminate();
}

TEST_F(DetailWiring, AttachmentsAddedOpenedSavedAndRemovedLeaveNoCopies) {
    const int index = selectRecord("alpha");
    // One byte too many is refused with the size alert.
    QFile big(root.filePath("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(kAttacmentMaxSize));
    big.close();
    dialogs->attach = big.fileName();
    kv::test::triggerMenuItem(controller->mainWindow(), "kAttachmentMenuItemTag");
    EXPECT_EQ(alerts->messages, QStringList{"The attachment size exceeds 1MB limit."});
    EXPECT_FALSE(service->itemHasAttachment(index));

    ASSERT_NO_FATAL_FAILURE(attachFile(index, "scan.txt", "plain words"));
    EXPECT_EQ(service->attachmentName(index), "scan.txt");
    selectRecord("alpha");
    EXPECT_EQ(controller->records().detailCard()->table()->rows().row(10).value.left(10), "scan.txt (");

    // Open With: the default application heads the list; the copy is the plain file.
    QMenu* menu = cardAttachmentMenu();
    ASSERT_NE(menu, nullptr);
    QMenu* openWith = menu->findChild<QMenu*>("mOpenWithMenu");
    ASSERT_NE(openWith, nullptr);
    QStringList titles;
    for (QAction* a : openWith->actions())
        titles.append(a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(titles, (QStringList{"Viewer (default)", "-", "Editor"}));
    openWith->actions().first()->trigger();
    ASSERT_EQ(launcher->launched.size(), 1);
    EXPECT_TRUE(launcher->launched.first().startsWith("viewer.desktop plain words"));
    EXPECT_EQ(controller->records().attachmentTempFolder().copies().size(), 1);

    // Save As a name without the extension: it is added; the temporary copy goes.
    QAction* saveAs = menu->actions().last();
    dialogs->saveTo = root.filePath("kept");
    saveAsFromCard();
    Q_UNUSED(saveAs);
    QFile saved(root.filePath("kept.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("plain words"));
    EXPECT_EQ(revealer->revealed, QStringList{root.filePath("kept.txt")});
    EXPECT_EQ(defaults->valueForKey("LastAttachmentSaveFolder").toString(), root.path());

    // Delete after "Yes" (the other button).
    alerts->answer = -1;
    kv::test::triggerMenuItem(controller->mainWindow(), "kAttachmentMenuItemTag");
    EXPECT_FALSE(service->itemHasAttachment(index));

    // Quit removes the copy the application was given.
    controller->applicationShouldTerminate();
    controller->applicationWillTerminate();
    EXPECT_TRUE(controller->records().attachmentTempFolder().copies().isEmpty());
}

// Save As adds the extension after the dialog's own overwrite check: the
// final name is asked about here, and a ".part" file of someone else stays.
TEST_F(DetailWiring, SaveAsAsksBeforeReplacingTheFinalNameAndStartsAtHome) {
    const int index = selectRecord("alpha");
    ASSERT_NO_FATAL_FAILURE(attachFile(index, "scan.txt", "plain words"));
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    write(root.filePath("report2.txt"), "old report");
    write(root.filePath("report2.txt.part"), "not ours");

    dialogs->saveTo = root.filePath("report2");
    alerts->answer = 1; // "Cancel"
    saveAsFromCard();
    // No remembered folder and no Documents folder: the home folder.
    EXPECT_EQ(QDir(dialogs->offeredFolder), QDir(root.path()));
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_TRUE(alerts->messages.first().contains("report2.txt")) << alerts->messages.first().toStdString();
    EXPECT_EQ(read(root.filePath("report2.txt")), "old report");
    EXPECT_TRUE(revealer->revealed.isEmpty());

    alerts->answer = 0; // "Replace"
    saveAsFromCard();
    EXPECT_EQ(alerts->messages.size(), 2);
    EXPECT_EQ(read(root.filePath("report2.txt")), "plain words");
    EXPECT_EQ(read(root.filePath("report2.txt.part")), "not ours");
    EXPECT_EQ(QFile(root.filePath("report2.txt")).permissions().toInt() & 0x0077, 0);
    EXPECT_TRUE(QDir(root.path()).entryList({".kevrolin-*"}, QDir::Hidden | QDir::Files).isEmpty());
    EXPECT_EQ(revealer->revealed, QStringList{root.filePath("report2.txt")});

    // A new name asks nothing.
    dialogs->saveTo = root.filePath("fresh");
    saveAsFromCard();
    EXPECT_EQ(alerts->messages.size(), 2);
    EXPECT_EQ(read(root.filePath("fresh.txt")), "plain words");
}

// A delete whose save fails puts the attachment back: the record keeps it,
// as the file does, and the failure is said in words; done again, it is
// stored. The record is chosen and the delete asked for with the mouse, and
// the real alerts are answered by clicks.
TEST_F(DetailWiring, DeletingAnAttachmentWhoseSaveFailsKeepsIt) {
    const int index = selectRecord("alpha");
    ASSERT_NO_FATAL_FAILURE(attachFile(index, "scan.txt", "plain words"));
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    controller->mainWindow()->resize(1100, 700);
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    auto* button = controller->mainWindow()->findChild<QToolButton*>("mAttachmentButton");
    ASSERT_NE(button, nullptr);
    QStringList shown; // the alerts' texts, in turn
    const auto click = [&shown](const QString& name) { return clickButton(name, &shown); };
    const auto deleteIt = [&](bool fails) {
        list()->clearSelection();
        const int row = listIndexOf("alpha");
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualRect(list()->model()->index(row, 1)).center());
        ASSERT_TRUE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), "Delete Attachment");
        ModalDriver driver;
        driver.then(click("Yes"), "the question before the delete");
        if (fails)
            driver.then(click("OK"), "the failure");
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(driver.finished());
    };
    const auto readBack = [&] {
        const QString out = root.filePath("back.txt");
        QFile::remove(out);
        if (!service->downloadAttachmentof(index, out))
            return QByteArray("<none>");
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? f.readAll().left(11) : QByteArray("<missing>");
    };

    // The record file's folder is gone while the save runs.
    const QString folder = QFileInfo(service->databasePath()).absolutePath();
    ASSERT_TRUE(QDir().rename(folder, folder + ".away"));
    deleteIt(true);
    ASSERT_TRUE(QDir().rename(folder + ".away", folder));
    ASSERT_EQ(shown.size(), 2);
    const QString failure = shown.last();
    EXPECT_TRUE(failure.startsWith("The record file could not be saved: ")) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith("The attachment was not deleted.")) << failure.toStdString();
    // The cause in words, never a bare code.
    EXPECT_FALSE(failure.contains(QRegularExpression("\\d"))) << failure.toStdString();
    EXPECT_TRUE(service->itemHasAttachment(index));
    EXPECT_EQ(readBack(), "plain words");
    // A later save leaves it in place.
    ASSERT_EQ(service->saveToDataBase(), 0);
    EXPECT_TRUE(service->itemHasAttachment(index));
    EXPECT_EQ(readBack(), "plain words");

    deleteIt(false);
    EXPECT_EQ(shown.size(), 3);
    EXPECT_FALSE(service->itemHasAttachment(index));
    KevrolinDataBaseWrapper reader(defaults.get());
    openAsNextLaunch(reader);
    EXPECT_FALSE(reader.itemHasAttachment(index));
}

// A delete whose save succeeded but whose file cannot be removed (the
// "Files" folder cannot be written): the record no longer names it, as the
// saved file says, so it stays deleted, and the user is told the encrypted
// file is left. Asked for with a click, the real alerts answered by clicks.
TEST_F(DetailWiring, AnAttachmentFileThatCannotBeRemovedIsReported) {
    const int index = selectRecord("alpha");
    ASSERT_NO_FATAL_FAILURE(attachFile(index, "scan.txt", "plain words"));
    const QString files = QFileInfo(service->databasePath()).absolutePath() + "/Files";
    const QStringList stored = QDir(files).entryList({"*.kva"}, QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    ASSERT_NO_FATAL_FAILURE(showActive());
    auto* button = controller->mainWindow()->findChild<QToolButton*>("mAttachmentButton");
    ASSERT_NE(button, nullptr);
    clickRow("alpha");
    ASSERT_TRUE(button->isEnabled());
    QStringList shown;
    const auto click = [&shown](const QString& name) { return clickButton(name, &shown); };
    const QFile::Permissions writable = QFile(files).permissions();
    ASSERT_TRUE(QFile::setPermissions(files, QFile::ReadOwner | QFile::ExeOwner));
    {
        kvtest::WithoutPermissionOverride asUser;
        ModalDriver driver;
        driver.then(click("Yes"), "the question before the delete");
        driver.then(click("OK"), "the report of the file left");
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(driver.finished());
    }
    ASSERT_TRUE(QFile::setPermissions(files, writable));
    ASSERT_EQ(shown.size(), 2) << shown.join(" | ").toStdString();
    const QString report = shown.last();
    EXPECT_TRUE(report.startsWith("The attachment was deleted, but its encrypted file could not be removed"))
        << report.toStdString();
    EXPECT_TRUE(report.contains(stored.first())) << report.toStdString();
    EXPECT_TRUE(report.contains("Permission denied")) << report.toStdString();
    EXPECT_FALSE(service->itemHasAttachment(index));
    EXPECT_TRUE(QFile::exists(files + "/" + stored.first()));
}

// Add Attachment's dialog (the real one) starts in the home folder, not in
// the folder the process was started from; then in the folder of the file
// last attached.
TEST_F(DetailWiring, AddAttachmentDialogStartsAtHomeThenWhereTheLastFileCameFrom) {
    controller->records().setAttachmentDialogs(createAttachmentDialogs(controller->mainWindow()));
    ASSERT_NO_FATAL_FAILURE(showActive());
    QString paper;
    ASSERT_NO_FATAL_FAILURE(makeAttachmentFolders(&paper));
    QAction* add = controller->mainWindow()->findChild<QAction*>("kAttachmentMenuItemTag");
    ASSERT_NE(add, nullptr);
    const auto runDialog = [&](const QString& title, const QString& pick) {
        clickRow(title);
        controller->validateUIControls();
        QString openedIn;
        ModalDriver driver;
        driver.then(answerFileDialog(&openedIn, pick), "the Add Attachment dialog");
        add->trigger();
        EXPECT_TRUE(driver.finished());
        return openedIn;
    };
    EXPECT_EQ(QDir(runDialog("alpha", paper)), QDir(root.path()));
    EXPECT_TRUE(service->itemHasAttachment(selectRecord("alpha")));
    EXPECT_EQ(QDir(runDialog("bravo", QString())), QDir(root.filePath("papers")));
}

// The record editor's own attachment button and Item > Add Attachment share
// one start: the home folder at first (not the folder the process was started
// from), then the folder of the file last attached by either.
TEST_F(DetailWiring, EditorsAttachmentButtonStartsWhereAddAttachmentDoes) {
    controller->records().setAttachmentDialogs(createAttachmentDialogs(controller->mainWindow()));
    ASSERT_NO_FATAL_FAILURE(showActive());
    QString paper;
    ASSERT_NO_FATAL_FAILURE(makeAttachmentFolders(&paper));
    // The editor on a record, its "+" pressed, the file picked, OK.
    const auto throughEditor = [&](const QString& title, const QString& pick) {
        clickRow(title);
        QString openedIn, named;
        ModalDriver driver;
        driver.then(
            [&](QWidget* modal) {
                auto* editor = qobject_cast<MVDetailsWindowController*>(modal);
                if (!editor || !editor->isVisible())
                    return false;
                QTest::mouseClick(editor->attachmentButton(), Qt::LeftButton); // the dialog runs in here
                named = editor->attachmentName()->text();
                QTest::mouseClick(editor->button("mOKButton"), Qt::LeftButton);
                return true;
            },
            "the record editor");
        driver.then(answerFileDialog(&openedIn, pick), "the editor's file dialog");
        EXPECT_TRUE(kv::test::triggerMenuItem(controller->mainWindow(), "kEditRecordMenuItem"));
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(named, pick.isEmpty() ? QString() : QFileInfo(pick).fileName());
        return openedIn;
    };
    const auto throughItemMenu = [&](const QString& title) {
        clickRow(title);
        controller->validateUIControls();
        QString openedIn;
        ModalDriver driver;
        driver.then(answerFileDialog(&openedIn, QString()), "the Add Attachment dialog");
        controller->mainWindow()->findChild<QAction*>("kAttachmentMenuItemTag")->trigger();
        EXPECT_TRUE(driver.finished());
        return openedIn;
    };

    const auto path = [](const QString& folder) { return QDir(folder).canonicalPath().toStdString(); };
    EXPECT_EQ(path(throughEditor("alpha", paper)), path(root.path()));
    EXPECT_TRUE(service->itemHasAttachment(selectRecord("alpha")));
    EXPECT_EQ(path(throughItemMenu("bravo")), path(root.filePath("papers")));
    EXPECT_EQ(path(throughEditor("bravo", QString())), path(root.filePath("papers")));
}

// A type added from the main window whose save fails is said in words and
// leaves nothing behind: the lists hold what the file holds, and no later
// save writes it unasked.
TEST_F(DetailWiring, AddTypeWhoseSaveFailsSaysWhyAndKeepsNothing) {
    showActive();
    const int typesBefore = static_cast<int>(service->types().size());
    QAction* addType = controller->mainWindow()->findChild<QAction*>("kAddTypeMenuItem");
    ASSERT_NE(addType, nullptr);
    const auto nameAndOK = [](const QString& name) {
        return [name](QWidget* modal) {
            if (modal->objectName() != "mCustomSettingsPanel" || !modal->isVisible())
                return false;
            QLineEdit* field = modal->findChild<QLineEdit*>("mTypeNameField");
            EXPECT_NE(field, nullptr);
            if (!field)
                return true;
            QTest::keyClicks(field, name);
            QTest::mouseClick(modal->findChild<QPushButton*>("mSettingsOKButton"), Qt::LeftButton);
            return true;
        };
    };
    const QString folder = QFileInfo(service->databasePath()).absolutePath();
    ASSERT_TRUE(QDir().rename(folder, folder + ".away"));
    QString failure;
    {
        ModalDriver driver;
        driver.then(nameAndOK("Lockers"), "the new type's panel");
        driver.then(readAndOK(&failure), "the failure");
        addType->trigger();
        EXPECT_TRUE(driver.finished());
    }
    ASSERT_TRUE(QDir().rename(folder + ".away", folder));
    EXPECT_TRUE(failure.startsWith(saveFailureMessage("The type", 0))) << failure.toStdString();
    EXPECT_GT(failure.size(), saveFailureMessage("The type", 0).size()) << "the cause is given";
    EXPECT_FALSE(typeNames(*service).contains("Lockers"));
    EXPECT_EQ(service->types().size(), typesBefore);
    // Another change is saved: the refused type does not come along.
    ASSERT_EQ(service->saveToDataBase(), 0);
    {
        KevrolinDataBaseWrapper reader(defaults.get());
        openAsNextLaunch(reader);
        EXPECT_FALSE(typeNames(reader).contains("Lockers"));
    }

    // Tried again with room: stored once, without an alert.
    setAlertPresenter(alerts);
    ModalDriver driver;
    driver.then(nameAndOK("Lockers"), "the new type's panel");
    addType->trigger();
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join("|").toStdString();
    EXPECT_EQ(typeNames(*service).count("Lockers"), 1);
    KevrolinDataBaseWrapper reader(defaults.get());
    openAsNextLaunch(reader);
    EXPECT_EQ(typeNames(reader).count("Lockers"), 1);
}

// A paste whose save fails says why and lists nothing the file does not
// hold; clipboard text that only looks like records says it cannot be read.
TEST_F(DetailWiring, PasteThatFailsSaysWhyAndListsNothingUnstored) {
    showActive();
    QWidget* window = controller->mainWindow();
    clickRow("alpha");
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(QGuiApplication::clipboard()->text().startsWith("Kevrolin kVX File -v3.0"));

    const QString folder = QFileInfo(service->databasePath()).absolutePath();
    ASSERT_TRUE(QDir().rename(folder, folder + ".away"));
    QString failure;
    {
        ModalDriver driver;
        driver.then(readAndOK(&failure), "the failure");
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(driver.finished());
    }
    ASSERT_TRUE(QDir().rename(folder + ".away", folder));
    EXPECT_TRUE(failure.startsWith(saveFailureMessage("The pasted records", 0))) << failure.toStdString();
    EXPECT_EQ(service->mItems().size(), 2);
    EXPECT_EQ(controller->listModel().rowCount(), 2);
    ASSERT_EQ(service->saveToDataBase(), 0);
    {
        KevrolinDataBaseWrapper reader(defaults.get());
        openAsNextLaunch(reader);
        EXPECT_EQ(reader.mItems().size(), 2) << "no later save writes the failed paste";
    }

    // The header of records, then nothing that reads as one.
    auto* bad = new QMimeData;
    bad->setText("Kevrolin kVX File -v3.0\n\x01\x02 not records");
    QGuiApplication::clipboard()->setMimeData(bad);
    controller->validateUIControls();
    activate();
    failure.clear();
    {
        ModalDriver driver;
        driver.then(readAndOK(&failure), "the failure");
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(driver.finished());
    }
    EXPECT_EQ(failure, "The clipboard does not hold records Kevrolin can read.") << failure.toStdString();
    EXPECT_EQ(service->mItems().size(), 2);

    // With room again the paste is stored, without an alert.
    setAlertPresenter(alerts);
    activate();
    clickRow("alpha");
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join("|").toStdString();
    EXPECT_EQ(service->mItems().size(), 3);
    KevrolinDataBaseWrapper reader(defaults.get());
    openAsNextLaunch(reader);
    EXPECT_EQ(reader.mItems().size(), 3);
}

// A Save As that cannot write names the file and the cause, and leaves no
// partial file behind.
TEST_F(DetailWiring, SaveAsThatCannotWriteSaysWhy) {
    const int index = selectRecord("alpha");
    ASSERT_NO_FATAL_FAILURE(attachFile(index, "scan.txt", "plain words"));
    ASSERT_TRUE(QDir(root.path()).mkdir("taken.txt"));
    const struct {
        QString typed;
        QString cause;
    } cases[] = {
        // The folder chosen went away while the dialog was open.
        {root.filePath("gone/report"),
         QString("The folder \"%1\" does not exist.").arg(root.filePath("gone"))},
        // A folder stands at the final name; "Replace" was answered.
        {root.filePath("taken"), "A folder of that name is in the way."},
    };
    for (const auto& c : cases) {
        alerts->messages.clear();
        alerts->answer = 0; // "Replace" where asked, then OK
        dialogs->saveTo = c.typed;
        saveAsFromCard();
        ASSERT_FALSE(alerts->messages.isEmpty()) << c.typed.toStdString();
        const QString failure = alerts->messages.last();
        const QString name = QFileInfo(c.typed).fileName() + ".txt";
        EXPECT_TRUE(failure.startsWith(QString("The attachment could not be saved as \"%1\": ").arg(name)))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(c.cause)) << failure.toStdString();
        EXPECT_TRUE(revealer->revealed.isEmpty());
    }
    EXPECT_TRUE(QFileInfo(root.filePath("taken.txt")).isDir());
    EXPECT_TRUE(QDir(root.path()).entryList({".kevrolin-*"}, QDir::Hidden | QDir::Files).isEmpty());
    EXPECT_TRUE(controller->records().attachmentTempFolder().copies().isEmpty());
}

// Run by the full-disk launcher: Extract onto a full file system says so.
TEST_F(DetailWiring, ExtractOntoAFullDiskSaysTheDiskIsFull) {
    const QByteArray mounted = qgetenv("KV_FULL_DISK_DIR");
    if (mounted.isEmpty())
        GTEST_SKIP()
            << "needs a small file system of its own: run by the full_disk test (tests/app/full-disk.sh)";
    ASSERT_TRUE(root.path().startsWith(QFile::decodeName(mounted)));
    const int index = selectRecord("alpha");
    ASSERT_NO_FATAL_FAILURE(attachFile(index, "scan.txt", QByteArray(64 * 1024, 'w')));
    const QString filler = root.filePath("filler");
    {
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size()) {
        }
        // Room for the decrypted copy in the private folder, not for a second one.
        ASSERT_TRUE(f.resize(f.size() - 80 * 1024));
    }
    alerts->messages.clear();
    dialogs->saveTo = root.filePath("out");
    dialogs->extractAnswer = ExtractChoice{};
    selectRecord("alpha");
    kv::test::triggerMenuItem(controller->mainWindow(), "mExtractAttachmentMenuItem");
    QFile::remove(filler);
    ASSERT_FALSE(alerts->messages.isEmpty());
    const QString failure = alerts->messages.last();
    EXPECT_TRUE(failure.startsWith("The attachment could not be saved as \"out.txt\": "))
        << failure.toStdString();
    EXPECT_TRUE(failure.contains(saveFailureText(-ENOSPC))) << failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.filePath("out.txt")));
    EXPECT_TRUE(QDir(root.path()).entryList({".kevrolin-*"}, QDir::Hidden | QDir::Files).isEmpty());
    EXPECT_TRUE(revealer->revealed.isEmpty());
}

TEST_F(DetailWiring, ExtractSavesTheExactFileThenShowsOrOpensIt) {
    QMenu* item = controller->mainWindow()->findChild<QMenu*>("mItemMenu");
    ASSERT_NE(item, nullptr);
    QAction* extract = item->findChild<QAction*>("mExtractAttachmentMenuItem");
    ASSERT_NE(extract, nullptr);
    const auto enabledNow = [&] {
        Q_EMIT item->aboutToShow();
        return extract->isEnabled();
    };
    const int index = selectRecord("alpha");
    EXPECT_FALSE(enabledNow()) << "nothing to extract";
    const QByteArray content("tail\0", 5); // not whole cipher blocks, and ending in a zero byte
    ASSERT_NO_FATAL_FAILURE(attachFile(index, "notes.txt", content));
    selectRecord("alpha");
    ASSERT_TRUE(enabledNow());
    const auto readBack = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };

    // Cancelled: nothing saved, no copy left.
    extract->trigger();
    EXPECT_EQ(dialogs->offeredName, "notes.txt");
    EXPECT_EQ(dialogs->offeredApps, (QStringList{"Viewer (default)", "-", "Editor"}));
    EXPECT_TRUE(revealer->revealed.isEmpty());

    // Shown in its folder: the saved copy is the attached file, byte for byte.
    dialogs->saveTo = root.filePath("shown");
    dialogs->extractAnswer = ExtractChoice{};
    extract->trigger();
    EXPECT_EQ(readBack(root.filePath("shown.txt")), content);
    EXPECT_EQ(revealer->revealed, QStringList{root.filePath("shown.txt")});
    EXPECT_TRUE(launcher->launched.isEmpty());
    EXPECT_EQ(defaults->valueForKey("LastAttachmentSaveFolder").toString(), root.path());

    // Opened with the application picked in the sheet.
    dialogs->saveTo = root.filePath("opened.txt");
    dialogs->extractAnswer = ExtractChoice{{}, ExtractChoice::Then::OpenWith, {"editor.desktop", "Editor", "/usr/bin/editor"}};
    extract->trigger();
    EXPECT_EQ(readBack(root.filePath("opened.txt")), content);
    EXPECT_EQ(launcher->launched, QStringList{"editor.desktop " + QString::fromLatin1(content)});
    EXPECT_EQ(revealer->revealed.size(), 1);
    EXPECT_TRUE(controller->records().attachmentTempFolder().copies().isEmpty());

    // Nothing selected: the command is off.
    list()->clearSelection();
    EXPECT_FALSE(enabledNow());
}

TEST(ExtractAccessory, PickingAnApplicationChoosesToOpen) {
    app();
    ExtractAccessoryView view;
    EXPECT_EQ(view.choice().then, ExtractChoice::Then::Show);
    EXPECT_FALSE(view.popup()->isEnabled()) << "no application claims the file";
    const AppInfo viewer{"viewer.desktop", "Viewer", "/usr/bin/viewer"};
    const AppInfo editor{"editor.desktop", "Editor", "/usr/bin/editor"};
    view.initializeOpenWithPopupForType(openWithEntries(viewer, {editor, viewer}));
    ASSERT_EQ(view.popup()->count(), 3); // Viewer (default), a separator, Editor
    EXPECT_EQ(view.popup()->itemText(0), "Viewer (default)");
    EXPECT_EQ(view.popup()->itemData(2, Qt::ToolTipRole).toString(), "/usr/bin/editor");
    EXPECT_EQ(view.choice().then, ExtractChoice::Then::Show) << "showing stays the default";
    view.popup()->setCurrentIndex(2);
    Q_EMIT view.popup()->activated(2);
    const ExtractChoice choice = view.choice();
    EXPECT_EQ(choice.then, ExtractChoice::Then::OpenWith);
    EXPECT_EQ(choice.app, editor);
}

// Pictures of the card for the documentation, checked on every run and written when KV_SCREENSHOT_DIR
// names a folder (under Xvfb with QT_QPA_PLATFORM=xcb for the documentation's look).
TEST_F(DetailWiring, CardPictures) {
    int index = selectRecord("alpha");
    QVariantMap item;
    service->propertiesofItem(index, &item);
    item.insert(keys::kField2, "ann.lee@example.org");
    item.insert(keys::kField4, "https://www.northwind-bank.example/login");
    item.insert(keys::kNoteColumn, "Security questions are in the blue folder.\nSecond card ends in 4411.");
    ASSERT_EQ(service->replaceItem(item, index), 0);
    QFile doc(root.filePath("statement-2024.pdf"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write(QByteArray(23000, 'x'));
    doc.close();
    controller->views().updateTables();
    index = selectRecord("alpha");
    dialogs->attach = doc.fileName();
    kv::test::triggerMenuItem(controller->mainWindow(), "kAttachmentMenuItemTag");
    index = selectRecord("alpha");
    controller->mainWindow()->resize(1100, 680);
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    MVDetailsView* card = controller->records().detailCard();
    EXPECT_EQ(card->headerTitle(), "alpha");
    const QImage masked = kvtest::takePicture(controller->mainWindow(), "detail-card-masked.png", {card});
    auto* unmask = controller->mainWindow()->findChild<QAbstractButton*>("mUnmaskButton");
    ASSERT_TRUE(unmask);
    unmask->click();
    const QImage unmasked = kvtest::takePicture(controller->mainWindow(), "detail-card-unmasked.png", {card});
    const qreal ratio = masked.devicePixelRatio();
    const QRect onCard(card->mapTo(controller->mainWindow(), QPoint(0, 0)) * ratio, card->size() * ratio);
    EXPECT_TRUE(masked.copy(onCard) != unmasked.copy(onCard)) << "the unmasked values are not on the card";

    // A long address wraps inside its row; long notes stay on their panel and the card scrolls.
    index = selectRecord("bravo");
    service->propertiesofItem(index, &item);
    item.insert(keys::kField2, "alice");
    item.insert(keys::kField4, "https://www.northwind-bank.example/accounts/sign-in/continue?return="
                               "%2Fstatements%2F2024%2Fdecember&session=7f3a9c21be44d0a8");
    QString notes;
    for (int i = 1; i <= 14; ++i)
        notes += QStringLiteral("%1. Branch visit notes, reference NW-%2, kept with the paper statements.\n")
                     .arg(i)
                     .arg(4400 + i);
    item.insert(keys::kNoteColumn, notes);
    ASSERT_EQ(service->replaceItem(item, index), 0);
    controller->views().updateTables();
    selectRecord("bravo");
    EXPECT_EQ(card->headerTitle(), "bravo");
    kvtest::takePicture(controller->mainWindow(), "detail-card-long-values.png", {card});
    controller->applicationShouldTerminate();
    controller->applicationWillTerminate();
}
