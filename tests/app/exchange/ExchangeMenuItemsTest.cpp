// The import items of the other password managers' text exports and the
// version-2 kVX export, each run through its own File menu item on the real
// application, with the records that arrive (or the file that is written) checked.
#include "app/exchange/ExchangeController.h"
#include "app/exchange/ImportExportSupport.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/exchange/MVExportOptionsSheet.h"
#include "panels/exchange/MVImportedItemsPanel.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>

#include <map>
#include <vector>

#include "app/RealApp.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"

using namespace kv;
using namespace kvtest;

namespace {

// Runs text imports and the version 2 export through the main window's menu items and checks the
// outcome in the service and on disk. The fake file dialogs return a path set beforehand, so a
// test sets that path and then triggers the command. importThrough() does one whole import: it
// notes the existing record IDs, triggers the item, closes the imported-items sheet and compares
// the new records with the expected Arrival entries. The export test instead queues answers for
// the modal sheets, then reads the written file back as a second user.
struct FakeFileDialogs : ExchangeFileDialogs {
    QString open, save;
    QString chooseFileToOpen(const QString&, const QStringList&) override { return open; }
    QString chooseSavePath(const QString&, const QString&, const QString&, const QString&,
                           const QStringList&) override {
        return save;
    }
};

QString importFile(const char* name) {
    return QStringLiteral(KV_TESTS_DATA_DIR "/imports/") + QString::fromLatin1(name);
}

// One record as it must arrive: its name (Field 1), its type and category names, and
// the values (by key) the product's reader puts there.
struct Arrival {
    QString name;
    QString type;
    QString category;
    // Only the keys listed here are compared, so a field the table leaves out may hold anything.
    std::map<QString, QString> values;
};

// Starts the application unlocked on a user's record files for each test. SetUp() builds the user
// before the launch that refers to it, and the members are declared in that order, so the launch
// is destroyed first.
struct ExchangeMenuItems : RealAppTest {
    std::unique_ptr<RealUser> user;
    std::unique_ptr<Launch> launch;
    // Borrowed pointer: SetUp() hands the object itself to the exchange controller. It is good for
    // as long as the launch keeps these dialogs installed.
    FakeFileDialogs* dialogs = nullptr;

    void SetUp() override {
        RealAppTest::SetUp();
        user = std::make_unique<RealUser>();
        launch = std::make_unique<Launch>(*user);
        auto d = std::make_unique<FakeFileDialogs>();
        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards.
        dialogs = d.get();
        launch->controller->exchange().setExchangeFileDialogs(std::move(d));
        ASSERT_TRUE(launchUnlocked(*launch, kPassword));
    }
    void TearDown() override {
        // The export test quits and resets its launch before it ends, so there may be nothing left
        // to quit here.
        if (launch)
            launch->quit();
        RealAppTest::TearDown();
    }
    bool command(const char* name) {
        return kv::test::triggerMenuItem(launch->controller->mainWindow(), name);
    }
    QSet<quint32> recordIDs() const {
        QSet<quint32> ids;
        for (const QVariant& item : launch->service.mItems())
            ids.insert(item.toMap().value(keys::kRecordUniqueID).toUInt());
        return ids;
    }
    // Imports the file through the item, closes the imported-items sheet and checks the records that arrived.
    void importThrough(const char* menuItem, const char* file, bool asksFirst,
                       const std::vector<Arrival>& expected) {
        // The IDs present before the import tell old records from new ones. This lets the rows of
        // the product table run one after another against the same growing record list.
        const QSet<quint32> before = recordIDs();
        alerts->messages.clear();
        dialogs->open = importFile(file);
        ASSERT_TRUE(command(menuItem));
        // An item that explains the preparation raises exactly one alert and the others raise
        // none. The message count also exposes an unexpected error alert, whose text is then
        // printed.
        EXPECT_EQ(alerts->messages.size(), asksFirst ? 1 : 0) << alerts->messages.join('|').toStdString();
        MVImportedItemsPanel* sheet = launch->controller->exchange().importedItemsPanel();
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); })) << "no imported-items sheet";
        // The count on the sheet is checked apart from the map below, which holds one record per
        // name and so could not show that two arrived under the same name.
        EXPECT_EQ(sheet->countLabel()->text().toStdString(),
                  QStringLiteral("%1 items were imported").arg(expected.size()).toStdString());
        QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));

        // The map is keyed by name and iterates in sorted order, which is why just the expected
        // names need sorting before the two lists are joined and compared. emplace() keeps the
        // first record of a name, so the names within one import file have to differ.
        std::map<QString, QVariantMap> arrived;
        for (const QVariant& v : launch->service.mItems()) {
            const QVariantMap item = v.toMap();
            if (!before.contains(item.value(keys::kRecordUniqueID).toUInt()))
                arrived.emplace(item.value(keys::kField1).toString(), item);
        }
        QStringList arrivedNames, expectedNames;
        for (const auto& [name, item] : arrived)
            arrivedNames << name;
        for (const Arrival& a : expected)
            expectedNames << a.name;
        expectedNames.sort();
        ASSERT_EQ(arrivedNames.join(", ").toStdString(), expectedNames.join(", ").toStdString());
        for (const Arrival& a : expected) {
            SCOPED_TRACE(a.name.toStdString());
            const QVariantMap& item = arrived.at(a.name);
            EXPECT_EQ(launch->service.typeNameWithUID(item.value(keys::kTypeUID).toString()).toStdString(),
                      a.type.toStdString());
            EXPECT_EQ(
                launch->service.categoryNameWithUID(item.value(keys::kCategoryUID).toString()).toStdString(),
                a.category.toStdString());
            // A missing key reads as an empty string through QVariant, so an expected value of ""
            // accepts a field that is absent as well as one that is empty.
            for (const auto& [key, value] : a.values)
                EXPECT_EQ(item.value(key).toString().toStdString(), value.toStdString()) << key.toStdString();
        }
    }
};

// Every product's file through its own item: the records carry what that product's reader
// makes of the file, so a reader behind another product's item fails here.
TEST_F(ExchangeMenuItems, EachProductsTextExportArrivesThroughItsOwnImportItem) {
    const QString unfiled = QStringLiteral("Unfiled");
    const QString f2 = keys::kField2, f3 = keys::kField3, f7 = keys::kField7, f9 = keys::kField9,
                  note = keys::kNoteColumn;
    struct Row {
        const char* item;
        const char* file;
        bool asksFirst; // the item explains the file's preparation and asks before the file dialog
        std::vector<Arrival> records;
    };
    // Each row names a menu item, its sample file, whether an alert comes first, and the records
    // expected. Type and category names are part of the expectation because some readers file
    // their records under a type or category of their own while others leave them unfiled.
    const std::vector<Row> rows = {
        {"kImportCryptInfoMenuItemTag",
         "cryptinfo.txt",
         false,
         {{"CryptInfo Bank",
           unfiled,
           unfiled,
           {{f2, "ci-joe"}, {f3, "ci-secret"}, {f7, "the key is in the safe"}}},
          {"CryptInfo Mail", unfiled, unfiled, {{f2, "ci-mail"}, {f3, ""}, {f7, "webmail only"}}}}},
        {"kImportWalletMenuItemTag",
         "ewallet.txt",
         true,
         {{"eWallet Visa",
           "eWallet Credit Card",
           unfiled,
           {{f2, "4111 1111 1111 1111"}, {f3, "12/27"}, {note, "call the bank first\non weekdays"}}},
          {"eWallet Library", "eWallet Membership", unfiled, {{f2, "42-42"}, {note, "returns on Friday"}}}}},
        {"kImportMobileSafeMenuItemTag",
         "mobile-am.txt",
         false,
         {{"Mobile AM Mail",
           unfiled,
           unfiled,
           {{f2, "mam-user"}, {f3, "mam-pw"}, {keys::kField5, "mobile note"}}},
          {"Mobile AM Bank",
           unfiled,
           unfiled,
           {{f2, "mam-bank"}, {f3, "mam-bank-pw"}, {keys::kField5, "bank note"}}}}},
        {"kImportTopSecretMenuItemTag",
         "topsecret.txt",
         false,
         {{"TopSecret Router", "TopSecret Network", unfiled, {{f2, ""}, {f7, "ts-admin-pw"}}},
          {"TopSecret Locker", "TopSecret Personal", unfiled, {{f2, ""}, {f7, "ts-4321"}}}}},
        {"kImportYapsMenuItemTag",
         "yaps.txt",
         false,
         {{"YAPS Forum", "YAPS Sites", unfiled, {{f2, "yaps-user"}, {f3, "yaps-pw"}, {f9, "forum note"}}},
          {"YAPS Wiki",
           "YAPS Sites",
           unfiled,
           {{f2, "yaps-wiki"}, {f3, "yaps-wiki-pw"}, {f9, "wiki note"}}}}},
        {"kImport1PasswordMenuItemTag",
         "1password.txt",
         true,
         {{"1Password Shop", unfiled, "1Password", {{f2, "op-user"}, {f3, "op-pw"}, {note, "shop note"}}},
          {"1Password News",
           unfiled,
           "1Password",
           {{f2, "op-news"}, {f3, "op-news-pw"}, {note, "news note"}}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item);
        importThrough(row.item, row.file, row.asksFirst, row.records);
    }
    // Every import was saved.
    OwnService saved(*user);
    // The check goes through a second service that opens the user's files itself, so records that
    // existed just in the running application's memory would not count.
    ASSERT_TRUE(saved.service.decryptWrapperWithPassword(kPassword));
    // Six product files with two records each make 12, on top of the 6 records the user starts
    // with, which gives 18.
    EXPECT_EQ(saved.service.mItems().size(), 6 + 12);
}

// File > Export > kVX File (Version 2 Layout): the file written is of version 2 and brings every
// record back under its password.
TEST_F(ExchangeMenuItems, TheVersion2ExportItemWritesAVersion2FileThatImportsBack) {
    const QString path = user->root.filePath("exported.kvx");
    dialogs->save = path;
    ModalDriver driver;
    // The answers are queued before the command is triggered, because the sheets run their own
    // event loops inside it and the test gets control back only when they have closed. A step that
    // returns false has not recognised its sheet yet.
    driver
        .then([](QWidget* modal) {
            auto* sheet = qobject_cast<MVExportOptionsSheet*>(modal);
            if (!sheet)
                return false;
            sheet->selectRow(MVExportOptionsSheet::kRowAll);
            QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
            return true;
        })
        .then([](QWidget* modal) {
            auto* panel = qobject_cast<MVExportPasswordPanel*>(modal);
            if (!panel)
                return false;
            panel->passwordField()->setText("v2-pw");
            panel->confirmField()->setText("v2-pw");
            QTest::mouseClick(panel->okButton(), Qt::LeftButton);
            return true;
        });
    ASSERT_TRUE(command("kExportKVX2Tag"));
    EXPECT_TRUE(driver.finished());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no file written";
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("Kevrolin kVX File -v2.0")) << bytes.left(40).toStdString();
    // This text is part of a password value in the user's records, so finding it in the bytes
    // would mean the records were written in plain form.
    EXPECT_FALSE(bytes.contains("pw-alpha")); // under its password
    launch->quit();
    // The application is shut down and destroyed before the second user is set up, so the file is
    // read back with no help from the service that wrote it.
    launch.reset();

    RealUser other(false);
    OwnService reader(other);
    ASSERT_EQ(reader.service.importKVXFile(path, "v2-pw"), 0);
    QStringList names;
    for (const QVariant& v : reader.service.mItems())
        names << v.toMap().value(keys::kField1).toString();
    names.sort();
    // The names must be exactly the six exported ones, so the comparison also requires that the
    // second user began with no records.
    EXPECT_EQ(names, QStringList({"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"}));
}

} // namespace
