// E-mailing records through the real controller and service on real record
// files, with the mail sender replaced by a fake that keeps what it was
// handed; the panels are answered from inside their own loops.
#include "app/exchange/ImportExportSupport.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/mail/MailSupport.h"
#include "app/views/RecordListModel.h"
#include "app/mail/MailController.h"
#include "app/views/ServiceListSource.h"
#include "panels/mail/HPost.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/exchange/MVExportOptionsSheet.h"
#include "panels/mail/MVMailPanels.h"
#include "platform/DictionaryKeys.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "panels/MailServiceDouble.h"
#include "support/MenuCommand.h"
#include "support/ModalDriver.h"
#include "support/WaitFor.h"

using namespace kv;
using kv::test::ModalDriver;
using kvtest::app;

namespace {

const QString kWeb = QStringLiteral("0000000000000012");
const QString kUser = QStringLiteral("alice@example.org");
// Day zero for the record file. The writer service in SetUp runs on this fixed time and the
// fixture's clock begins at it, so tests reach a due backup by adding days instead of waiting.
const QDateTime kStart(QDate(2024, 3, 1), QTime(9, 0), QTimeZone::utc());

// Stands in for the message boxes: it keeps the text of each alert and returns a prepared answer
// at once, so no box waits for a user. The answers follow the buttons, not their meaning: 1 is the
// default button, which is "No" for the offer to mail an export but "Set a Password" for the
// password question, while -1 and 0 stand for the other choices.
struct Alerts : AlertPresenter {
    QStringList messages;
    QList<AlertKind> kinds;
    QList<int> answers; // taken in turn; 1 (the default button) when none is left
    // Runs after the message is stored and before an answer is taken, so a test can look at the
    // disk while the question is still open.
    std::function<void(const QString&)> onAlert; // called as each alert comes up
    int runAlert(const QString&, const QString& message, const QString&, const QString&, const QString&) override {
        messages.append(message);
        if (onAlert)
            onAlert(message);
        // Answers are used up in order across alerts, and one that was not taken stays for the
        // next alert. Tests therefore assign the whole list anew before a command instead of
        // adding to what may be left.
        return answers.isEmpty() ? 1 : answers.takeFirst();
    }
    int runAlertOfKind(AlertKind kind, const QString& title, const QString& message, const QString& def,
                       const QString& alt, const QString& other) override {
        // The kind is noted here and the rest goes through runAlert, so the text lands in messages
        // too. Alerts raised directly through runAlert leave no kind, which means the two lists
        // need not line up index by index.
        kinds.append(kind);
        return runAlert(title, message, def, alt, other);
    }
    // Looks through everything since messages was last cleared. A test that runs a command twice
    // has to clear the list in between, or text from the first round would satisfy the check for
    // the second.
    bool saw(const QString& part) const {
        for (const QString& m : messages)
            if (m.contains(part))
                return true;
        return false;
    }
};

// Takes a message without sending it. The bytes of the attachment are copied during the hand-over,
// because the file may be removed as soon as sendMailFrom has returned; the outcome callback is
// kept for the test to call when it wants to play the service's reply.
struct FakeTransport : MailTransport {
    struct Sent {
        QString from, to, subject, comments, path;
        QByteArray file;
    };
    QList<Sent> sent;
    // Holds the callback of the latest message only; another hand-over replaces it. Until a test
    // calls it, the application has been told that sending started but not how it ended.
    Outcome pending;
    QString host;
    Start sendMailFrom(const QString& from, const QString& to, const QString& subject, const QString& comments,
                       const QString& attachPath, Outcome outcome) override {
        QFile f(attachPath);
        sent.append({from, to, subject, comments, attachPath, f.open(QIODevice::ReadOnly) ? f.readAll() : "<none>"});
        pending = std::move(outcome);
        return Start::Started;
    }
    // Reports idle even while an outcome is still held in pending.
    bool busy() const override { return false; }
    void setService(const QString& h, const QString&) override { host = h; }
    QString serviceHost() const override { return QUrl(host).host(); }
};

// Two MVUserDefaults made from the same root share one configuration folder. SetUp depends on
// this: the first one writes the settings that the application under test then reads.
MVUserDefaults::Environment environment(const QString& root) {
    MVUserDefaults::Environment e;
    e.configHome = root + "/config";
    e.executablePath = root + "/bin/kevrolin";
    e.probe = std::make_shared<kvtest::NotRemovable>();
    return e;
}

// Builds a record file in a temporary folder and starts the real application objects over it.
// Members are destroyed in reverse order of declaration, so the controller goes before the source,
// service and defaults it was given by reference, and the folder goes last. Keep that order when
// adding members.
struct MailWiring : ::testing::Test {
    QTemporaryDir tmp;
    QString root;
    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    std::unique_ptr<MVUserDefaults> defaults;
    std::unique_ptr<KevrolinDataBaseWrapper> service;
    std::unique_ptr<ServiceListSource> source;
    std::unique_ptr<MVController> controller;
    // Not owned: launch() hands the object to the mail controller and keeps this pointer for
    // looking inside. It is good only as long as that controller lives and keeps this sender; a
    // relaunch sets it to the new fake.
    FakeTransport* transport = nullptr;
    // The service reads this through a lambda that captures the fixture, so assigning a new time
    // takes effect in the running service without a relaunch.
    QDateTime clock = kStart;

    void SetUp() override {
        app();
        root = tmp.path();
        setAlertPresenter(alerts);
        // These variables are set before the first service is built, so that folders looked up
        // from them lie inside the temporary folder and not in the real home of whoever runs the
        // tests. They belong to the whole process, and the next SetUp overwrites them.
        qputenv("HOME", QFile::encodeName(root));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        QDir().mkpath(root + "/run");
        // The XDG specification wants the runtime folder open to its owner alone. mkpath leaves
        // the permissions to the umask, so they are set explicitly.
        QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        {
            // A user named by an address (the automatic backup goes there), three web logins, no password.
            MVUserDefaults writerDefaults(environment(root));
            // A separate service makes the file and is destroyed at the end of this block, so the
            // application later opens a finished file from disk and not objects left in memory.
            KevrolinDataBaseWrapper writer(&writerDefaults);
            writer.setNoticePoster([](const QString&) {});
            writer.setClock([] { return kStart; });
            writer.init();
            // This call is expected to return 1, unlike the ones after it, where 0 is the expected
            // result.
            ASSERT_EQ(writer.addiPhoneUser(kUser, QStringLiteral("A1B2C3")), 1); // phone users are named by address
            ASSERT_EQ(writer.setCurrentUser(kUser), 0);
            for (const char* name : {"alpha", "bravo", "charlie"}) {
                // The name goes into kField1, by which selectRecords and the tests find a record
                // again; "alpha" gets "pw-alpha" in kField3.
                QVariantMap item{{QString(keys::kTypeUID), kWeb},
                                 {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                                 {QString(keys::kField1), QString::fromLatin1(name)},
                                 {QString(keys::kField3), QStringLiteral("pw-") + QString::fromLatin1(name)}};
                writer.createNewRecord(item);
            }
            ASSERT_EQ(writer.saveToDataBase(), 0);
            // With an interval of 7 nothing is due at kStart, and the tests that move the clock to
            // kStart plus 8 days find the backup due.
            ASSERT_EQ(writer.setAutoBackup(true, 7), 0);
            writerDefaults.setValue(true, "DatabaseUpdated");
            writerDefaults.setValue(false, "Kevrolin First Run");
            writerDefaults.setValue(1, "Kevrolin selected display Mode");
            // Writes the settings out before the second MVUserDefaults is built on the same
            // folder; otherwise it could start without them.
            writerDefaults.synchronize();
        }
        defaults = std::make_unique<MVUserDefaults>(environment(root));
        launch();
    }
    // The application over the record file, launched, with the fake sender.
    void launch() {
        // Each object takes the earlier ones by reference or pointer, so the order is service,
        // source, controller. A test that launches again must first reset them in the opposite
        // order; defaults stays, and with it the settings made so far.
        service = std::make_unique<KevrolinDataBaseWrapper>(defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->setClock([this] { return clock; });
        service->init();
        source = std::make_unique<ServiceListSource>(
            service->mItems(), service->mTypes(), service->mCategories(), [this] { return service->categories(); },
            [this] { return service->types(); });
        controller = std::make_unique<MVController>(*defaults, *service, *source,
                                                    RecordFileHooks::forService(*service));
        controller->lock().setSleepWakeMonitor(std::make_unique<ManualSleepWakeMonitor>());
        auto t = std::make_unique<FakeTransport>();
        transport = t.get();
        // The sender has to be replaced before the launch is finished below, because the last step
        // of a launch may already mail a backup that has fallen due.
        controller->mail().setMailTransport(std::move(t));
        // A fatal failure here leaves launch() but not a test body that called it; in SetUp it
        // keeps the test body from running.
        ASSERT_TRUE(controller->applicationDidFinishLaunching());
        ASSERT_EQ(service->getDefaultUser(), kUser);
    }
    // The presenter is global, so the fixture's one is taken out again before the next test.
    void TearDown() override { setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>()); }

    // A command of the window's menus, as the user's click runs it.
    void menu(const char* objectName) { kv::test::triggerMenuItem(controller->mainWindow(), objectName); }
    void setMailService(const QString& host = QStringLiteral("https://mail.example.org")) {
        // Written straight into the settings of the running application. Since defaults outlives a
        // relaunch, the service address does too, which the test of a backup mailed at launch
        // needs.
        defaults->setValue(host, QString::fromLatin1(kMailServiceHostKey));
    }
    void selectRecords(const QStringList& names) {
        auto* list = controller->mainWindow()->findChild<MVTableView*>("mListViewTypesTable");
        // The old selection is dropped first, so an empty list of names leaves nothing selected.
        // Rows are matched by kField1: records sharing a name are all selected, and a name that is
        // not in the list is passed over silently.
        list->clearSelection();
        for (int row = 0; row < controller->listModel().rowCount(); ++row)
            if (names.contains(controller->listLogic().itemAtRow(row).value(keys::kField1).toString()))
                list->selectionModel()->select(controller->listModel().index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The message panel: a To address, then Send.
    static ModalDriver::Step send(const QString& to, std::function<void(MVSingleRecordEmailPanel*)> before = {}) {
        // The step runs later, inside the panel's own loop, when send() has long returned; address
        // and callback are therefore captured by value. Returning false says that this window is
        // not the one the step is meant for.
        return [to, before](QWidget* modal) {
            auto* panel = qobject_cast<MVSingleRecordEmailPanel*>(modal);
            if (!panel)
                return false;
            if (before)
                before(panel);
            panel->toField()->setText(to);
            panel->sendButton()->click();
            // If Send was refused the panel is still open. Cancelling it lets the command return,
            // so the test fails at its own checks instead of waiting in the modal loop.
            if (panel->isVisible())
                panel->cancelButton()->click();
            return true;
        };
    }
    // The message panel: a To address, then Send twice; the warning refuses the
    // first (the panel stays, nothing is sent), the second goes.
    ModalDriver::Step sendAfterRefusingTheWarning(const QString& to) {
        return [this, to](QWidget* modal) {
            auto* panel = qobject_cast<MVSingleRecordEmailPanel*>(modal);
            if (!panel)
                return false;
            panel->toField()->setText(to);
            panel->sendButton()->click();
            EXPECT_TRUE(panel->isVisible());
            EXPECT_TRUE(transport->sent.isEmpty());
            panel->sendButton()->click();
            return true;
        };
    }
    static ModalDriver::Step exportPassword(const QString& password) {
        return [password](QWidget* modal) {
            auto* panel = qobject_cast<MVExportPasswordPanel*>(modal);
            if (!panel)
                return false;
            panel->passwordField()->setText(password);
            panel->confirmField()->setText(password);
            panel->okButton()->click();
            return true;
        };
    }
    // Gives 1 for a file under a password, 0 for a plain one and -1 if the service reports an
    // error. The error is looked at first, so a file that cannot be read does not pass for a plain
    // one. The bytes go to a file because the service checks a path, and it is closed first so
    // that they are all on disk.
    int protectedState(const QByteArray& bytes) {
        const QString path = root + "/check.kvx";
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
        int error = 0;
        const bool isProtected = service->isKVXFilePassProtected(path, &error);
        return error != 0 ? -1 : isProtected ? 1 : 0;
    }
    // Names of the folders directly under the application's runtime folder; a runtime folder that
    // does not exist gives an empty list. Callers filter for "mail-", since other folders may be
    // there as well.
    QStringList leftInRuntimeFolder() {
        return QDir(root + "/run/kevrolin").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST(MailFileNames, ANameMustStayOneHarmlessComponent) {
    // Quotes, a colon, brackets and accented letters pass. Path separators, a leading dot, control
    // characters and two dots in a row do not: "x..y" is refused although it has no separator.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"Kevrolin Export", true}, {"Bank: \"Main\" (2024)", true}, {"r\xc3\xa9sum\xc3\xa9", true},
        {"a/b", false},           {"../etc", false},                {"x..y", false},
        {".hidden", false},       {"tab\there", false},             {"line\nbreak", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mailFileNameProblem(QString::fromUtf8(c.name)).isEmpty(), c.accepted) << c.name;
    // The zero character is put in through QChar because a C string, as used in the table, would
    // end there and the check would see only "nul". The name of 251 plain letters after it can be
    // refused for nothing but its length.
    EXPECT_FALSE(mailFileNameProblem(QStringLiteral("nul") + QChar(0) + QStringLiteral("x")).isEmpty());
    EXPECT_FALSE(mailFileNameProblem(QString(251, QLatin1Char('a'))).isEmpty());
}

// The steps are queued before the menu command is run, since menu() returns only when the whole
// chain of panels is done: file name, password, message. Refused input is tried in the same step
// as the good input, which also shows that a refusal leaves the panel usable.
TEST_F(MailWiring, KvxPanelChecksTheNameAndAddressThenHandsAProtectedFileOver) {
    setMailService();
    selectRecords({"alpha", "bravo"});
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* panel = qobject_cast<MVkVXEmailPanel*>(modal);
        if (!panel)
            return false;
        EXPECT_EQ(panel->selectedRow(), MVkVXEmailPanel::kRowSelection);
        EXPECT_EQ(panel->fileNameField()->text(), "Kevrolin Export");
        EXPECT_FALSE(panel->attachmentBox()->isVisibleTo(panel));
        panel->fileNameField()->clear();
        panel->okButton()->click();
        panel->fileNameField()->setText("../evil");
        panel->okButton()->click();
        EXPECT_TRUE(panel->isVisible()); // both refused, the panel stays
        panel->fileNameField()->setText("Bank Logins");
        panel->okButton()->click();
        return true;
    });
    driver.then(exportPassword("mail-pw-1"));
    driver.then([&](QWidget* modal) {
        auto* panel = qobject_cast<MVSingleRecordEmailPanel*>(modal);
        if (!panel)
            return false;
        EXPECT_EQ(panel->attachmentNameLabel()->text(), "Bank Logins.kvx");
        EXPECT_EQ(panel->subjectField()->text(), "Kevrolin Export");
        panel->sendButton()->click(); // no address
        panel->toField()->setText("not an address");
        panel->sendButton()->click();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(transport->sent.isEmpty());
        panel->fromField()->setText("mallory");
        panel->messageField()->setPlainText("Here they are.");
        panel->toField()->setText("bob@example.org");
        panel->sendButton()->click();
        EXPECT_FALSE(panel->isVisible());
        return true;
    });
    menu("kEmailMenuItemTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->saw("Please, enter a name for kVX file that is to be emailed"));
    EXPECT_TRUE(alerts->saw("cannot be used as a file name"));
    EXPECT_TRUE(alerts->saw("Please enter 'To:' e-mail ID."));
    EXPECT_TRUE(alerts->saw("Please enter valid e-mail ID."));
    EXPECT_FALSE(alerts->saw("has no password"));
    ASSERT_EQ(transport->sent.size(), 1);
    const FakeTransport::Sent& mail = transport->sent.first();
    EXPECT_EQ(mail.from, kUser); // the current user, whatever was typed
    EXPECT_EQ(mail.to, "bob@example.org");
    EXPECT_EQ(mail.subject, "Kevrolin Export");
    EXPECT_EQ(mail.comments, "Here they are.");
    EXPECT_TRUE(mail.path.startsWith(root + "/run/kevrolin/mail-")) << mail.path.toStdString();
    EXPECT_TRUE(mail.path.endsWith("/Bank Logins.kvx"));
    // Checked on the bytes the fake sender copied at the hand-over, as the file itself is already
    // gone by now.
    EXPECT_EQ(protectedState(mail.file), 1);
    EXPECT_FALSE(QFile::exists(mail.path)); // the folder went after the hand-over
    EXPECT_TRUE(leftInRuntimeFolder().filter("mail-").isEmpty());

    // The stored callback is called twice, once as a success and once as a failure, to see both
    // messages from a single hand-over.
    transport->pending(true, 0, QString());
    EXPECT_TRUE(alerts->saw("The message to bob@example.org has been sent."));
    transport->pending(false, 0, "The mail service says the e-mail address is invalid.");
    EXPECT_TRUE(alerts->saw("The message to bob@example.org could not be sent. The mail service says"));
}

TEST_F(MailWiring, WithoutAServiceTheCommandOffersItsSettings) {
    // Cancel: nothing opens.
    alerts->answers = {0};
    // No driver is set up for this round, so a panel that opened after Cancel would have nobody to
    // close it and the menu call would not return.
    menu("kEmailMenuItemTag");
    EXPECT_TRUE(alerts->saw("No mail service is set up."));

    alerts->messages.clear();
    alerts->answers = {1}; // "Set Up Mail Service..."
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<MVMailServiceSettingsDialog*>(modal);
        if (!dialog)
            return false;
        dialog->hostField()->setText("http://mail.example.org");
        dialog->okButton()->click(); // plain http leaves the machine: refused
        EXPECT_TRUE(dialog->isVisible());
        dialog->hostField()->setText("https://mail.example.org");
        dialog->refererField()->setText("https://www.example.org/contact.html");
        dialog->okButton()->click();
        return true;
    });
    // Once the settings are accepted the command goes on by itself to the file name panel, which
    // therefore needs a step of its own.
    driver.then([](QWidget* modal) {
        auto* panel = qobject_cast<MVkVXEmailPanel*>(modal);
        if (!panel)
            return false;
        panel->cancelButton()->click();
        return true;
    });
    menu("kEmailMenuItemTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->saw("Mail goes only to an https service"));
    EXPECT_EQ(defaults->valueForKey(QString::fromLatin1(kMailServiceHostKey)).toString(), "https://mail.example.org");
    EXPECT_EQ(defaults->valueForKey(QString::fromLatin1(kMailServiceRefererKey)).toString(),
              "https://www.example.org/contact.html");
    EXPECT_EQ(transport->host, "https://mail.example.org");
    EXPECT_TRUE(transport->sent.isEmpty());
}

// Answers the file dialogs with paths set beforehand. A path left empty is what Qt's file dialogs
// return when the user cancels.
struct OpenDialog : ExchangeFileDialogs {
    QString open;
    QString save;
    QString chooseFileToOpen(const QString&, const QStringList&) override { return open; }
    QString chooseSavePath(const QString&, const QString&, const QString&, const QString&,
                           const QStringList&) override {
        return save;
    }
};

// The export sheet: all records.
ModalDriver::Step exportAll() {
    return [](QWidget* modal) {
        auto* sheet = qobject_cast<MVExportOptionsSheet*>(modal);
        if (!sheet)
            return false;
        sheet->selectRow(MVExportOptionsSheet::kRowAll);
        sheet->okButton()->click();
        return true;
    };
}

TEST_F(MailWiring, AfterAnExportTheFileIsMailedOnlyOnYes) {
    setMailService();
    const QString csv = root + "/records.csv";
    auto dialogs = std::make_unique<OpenDialog>();
    dialogs->save = csv;
    controller->exchange().setExchangeFileDialogs(std::move(dialogs));
    alerts->answers = {-1, 1}; // "Yes" to the plain file, then "No" to the offer
    ModalDriver exported;
    exported.then(exportAll());
    menu("kExportCSVTag");
    EXPECT_TRUE(exported.finished());
    ASSERT_TRUE(QFile::exists(csv));
    EXPECT_TRUE(alerts->saw("Do you want to mail the exported file ?"));
    EXPECT_TRUE(transport->sent.isEmpty());

    // Both rounds raise the same alerts, so the old messages are cleared to make sure the checks
    // below see those of the second round.
    alerts->messages.clear();
    alerts->answers = {-1, -1, -1}; // the plain file, "Yes" to the offer, then "Yes" to the plain-text warning
    ModalDriver driver;
    driver.then(exportAll());
    driver.then(send("bob@example.org"));
    menu("kExportCSVTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->saw("\"records.csv\" has no password"));
    ASSERT_EQ(transport->sent.size(), 1);
    // The message carries the file the user exported, at its own path, and not a copy in a "mail-"
    // folder. That is why it must still exist afterwards, unlike a file made only for mailing.
    EXPECT_EQ(transport->sent.first().path, csv);
    EXPECT_TRUE(QFile::exists(csv)); // the user's own export stays
}

// The selected records go with their attachment files in one file, under the password of the export sheet;
// the real sender posts it to a loopback stand-in of the mail service, and that file, saved from the
// message, imports back through File > Import with the attachments' bytes as they were.
TEST_F(MailWiring, SelectedRecordsGoWithTheirAttachmentsInOneFileThatImportsBack) {
    kv::test::MailServiceDouble mailService;
    // This replaces the fake sender, so the fixture's transport pointer must not be used in the
    // rest of this test; what was sent is read from mailService instead.
    controller->mail().setMailTransport(std::make_unique<HPost>());
    setMailService(mailService.host());
    static const char kBytes[] = "statement \0\x01\xff bytes, and some more to fill a few blocks";
    // The bytes contain a zero after "statement ", where a length taken by strlen would stop at
    // 10. The size of the array minus its closing zero covers them all.
    const QByteArray attached(kBytes, sizeof kBytes - 1);
    const QString source = root + "/statement.pdf";
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(attached);
    }
    // addAttachment takes a position in mItems, so the record is looked up by name and not assumed
    // to be at the place where it was created.
    int bravo = -1;
    for (int i = 0; i < service->mItems().size(); ++i)
        if (service->mItems().at(i).toMap().value(keys::kField1) == "bravo")
            bravo = i;
    ASSERT_EQ(service->addAttachment(source, bravo), 0);

    // Without attachments in the selection the message says nothing of them.
    selectRecords({"alpha", "charlie"});
    alerts->answers = {-1}; // mail the exported file
    ModalDriver plain;
    plain.then(exportPassword("mail-pw-2"));
    plain.then([&](QWidget* modal) {
        auto* panel = qobject_cast<MVSingleRecordEmailPanel*>(modal);
        if (!panel)
            return false;
        EXPECT_EQ(panel->attachmentNameLabel()->text(), "Attached_Records.kvxa");
        panel->cancelButton()->click();
        return true;
    });
    menu("kMailItemsMenuItem");
    EXPECT_TRUE(plain.finished());

    selectRecords({"alpha", "bravo"});
    alerts->answers = {-1};
    ModalDriver driver;
    driver.then(exportPassword("mail-pw-2"));
    driver.then(send("bob@example.org", [](MVSingleRecordEmailPanel* panel) {
        EXPECT_TRUE(panel->attachmentNameLabel()->text().startsWith("Attached_Records.kvxa\n"));
        EXPECT_TRUE(panel->attachmentNameLabel()->text().contains("attached files go with them"));
    }));
    menu("kMailItemsMenuItem");
    EXPECT_TRUE(driver.finished());
    EXPECT_FALSE(alerts->saw("has no password"));
    // The real sender works over a socket, so the request may arrive some time after the menu
    // command has returned.
    ASSERT_TRUE(kvtest::waitFor([&] { return !mailService.requests.isEmpty(); }));
    EXPECT_TRUE(leftInRuntimeFolder().filter("mail-").isEmpty());

    // The file as the mail carries it.
    const QByteArray body = mailService.requests.first().body;
    const QByteArray head = "filename=\"Attached_Records.kvxa\"\r\n\n";
    const QByteArray tail = QByteArray("\r\n--") + HPost::kBoundary + "--\r\n";
    const qsizetype start = body.indexOf(head);
    ASSERT_GE(start, 0);
    ASSERT_TRUE(body.endsWith(tail));
    // Cuts out what lies between the part's header and the closing boundary. With a body of 1000
    // bytes, the 35-byte header found at 300 and a tail of 40, this takes 625 bytes from position
    // 335.
    const QByteArray file = body.mid(start + head.size(), body.size() - start - head.size() - tail.size());
    EXPECT_FALSE(file.contains("bravo")) << "records under the password";
    EXPECT_FALSE(file.contains("statement")) << "the attachment's name and bytes under it too";
    QDir().mkpath(root + "/received");
    const QString received = root + "/received/Attached_Records.kvxa";
    {
        QFile f(received);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    }

    auto dialogs = std::make_unique<OpenDialog>();
    dialogs->open = received;
    controller->exchange().setExchangeFileDialogs(std::move(dialogs));
    ModalDriver import;
    import.then([](QWidget* modal) {
        auto* panel = qobject_cast<MVImportPasswordPanel*>(modal);
        if (!panel)
            return false;
        panel->passwordField()->setText("mail-pw-2");
        panel->okButton()->click();
        return true;
    });
    menu("kImportKVXMenuItemTag");
    EXPECT_TRUE(import.finished());
    // Three records from SetUp plus the imported alpha and bravo. The import adds records beside
    // those of the same name and does not merge them.
    ASSERT_EQ(service->mItems().size(), 5);
    int withAttachment = 0;
    for (int i = 0; i < service->mItems().size(); ++i) {
        if (!service->itemHasAttachment(i))
            continue;
        ++withAttachment;
        EXPECT_EQ(service->mItems().at(i).toMap().value(keys::kField1).toString(), "bravo");
        EXPECT_EQ(service->attachmentName(i), "statement.pdf");
        // The position is part of the name, so the two extracted copies do not overwrite each
        // other and each is compared on its own.
        const QString out = root + QStringLiteral("/run/out%1").arg(i);
        ASSERT_TRUE(service->downloadAttachmentof(i, out));
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), attached);
    }
    EXPECT_EQ(withAttachment, 2) << "the original and the imported bravo";
    EXPECT_FALSE(alerts->saw("came without their attachment"));

    // A damaged copy (cut short in the last attachment file) imports nothing and says why.
    {
        QFile f(received);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file.left(file.size() - 3));
    }
    // The same file dialog answers with the same path again. The import driver has used up its one
    // step, so the damaged file has to be turned down without a password panel that waits for
    // input.
    menu("kImportKVXMenuItemTag");
    EXPECT_TRUE(alerts->saw("damaged or incomplete; nothing of it was imported"));
    EXPECT_EQ(service->mItems().size(), 5);
}

// Return on the empty password sheet of each mail command asks, before a byte of the file exists,
// the question Back Up and Export ask: "Set a Password" and then Cancel leaves nothing; "Write Without
// Password" writes the plain file, which is then sent without a second warning.
TEST_F(MailWiring, AFileToMailWithoutPasswordIsAskedAboutBeforeItIsWritten) {
    setMailService();
    // Lists whatever lies inside the "mail-" folders, hidden entries included. An empty folder
    // adds nothing, so a folder may exist when the question comes up, but no file in it.
    const auto filesToMail = [this] {
        QStringList files;
        for (const QString& folder : leftInRuntimeFolder().filter("mail-"))
            files += QDir(root + "/run/kevrolin/" + folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden |
                                                                       QDir::NoDotAndDotDot);
        return files;
    };
    QStringList atQuestion;
    int questions = 0;
    alerts->onAlert = [&](const QString& message) {
        // Other alerts, such as the offer to mail the exported file, also pass through here and
        // must not be counted.
        if (!message.contains("The file to mail will have no password"))
            return;
        ++questions;
        atQuestion += filesToMail();
    };
    // Return on the sheet with both fields empty, as the user presses it.
    const auto returnOnEmptySheet = [](bool thenCancel) {
        return [thenCancel](QWidget* modal) {
            auto* panel = qobject_cast<MVExportPasswordPanel*>(modal);
            if (!panel)
                return false;
            // The question comes up and is answered inside this key press. After "Set a Password"
            // the sheet is still open and the step must cancel it; after "Write Without Password"
            // there is nothing left to close.
            QTest::keyClick(panel->passwordField(), Qt::Key_Return);
            if (thenCancel) {
                EXPECT_TRUE(panel->isVisible()); // "Set a Password" keeps the sheet
                panel->cancelButton()->click();
            }
            return true;
        };
    };
    // Three ways to the same password sheet: one asks for the file's name before it, one offers to
    // mail the file after it, one does neither. The two flags tell the loop which extra step or
    // answer to supply.
    const struct {
        const char* item;
        QStringList selected;
        const char* file;
        bool kvxPanel;   // E-mail Records... asks for the file's name first
        bool mailOffer;  // the selected records with attachments: "Do you want to mail the exported file ?"
    } commands[] = {
        {"kEmailMenuItemTag", {"alpha", "bravo"}, "Kevrolin Export.kvx", true, false},
        {"kMailItemsMenuItem", {"alpha", "bravo"}, "Attached_Records.kvxa", false, true},
        {"kEmailRecordMenuItem", {"charlie"}, "charlie.kvx", false, false},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.item);
        selectRecords(c.selected);
        const auto nameStep = [](QWidget* modal) {
            auto* panel = qobject_cast<MVkVXEmailPanel*>(modal);
            if (!panel)
                return false;
            panel->okButton()->click();
            return true;
        };
        // "Set a Password", then Cancel: nothing written, nothing sent, no folder left.
        questions = 0;
        atQuestion.clear();
        alerts->answers = {1};
        ModalDriver refused;
        if (c.kvxPanel)
            refused.then(nameStep);
        refused.then(returnOnEmptySheet(true));
        menu(c.item);
        EXPECT_TRUE(refused.finished());
        EXPECT_EQ(questions, 1);
        EXPECT_TRUE(atQuestion.isEmpty()) << atQuestion.join(", ").toStdString();
        EXPECT_TRUE(leftInRuntimeFolder().filter("mail-").isEmpty());
        EXPECT_TRUE(transport->sent.isEmpty());

        // "Write Without Password": asked once, before the file was there, then written and sent.
        questions = 0;
        atQuestion.clear();
        alerts->messages.clear();
        // kMailItemsMenuItem ends up with two answers, -1 for the password question and -1 for the
        // offer; the other two commands need just the first.
        alerts->answers = {-1};
        if (c.mailOffer)
            alerts->answers.append(-1); // "Yes", mail the exported file
        ModalDriver written;
        if (c.kvxPanel)
            written.then(nameStep);
        written.then(returnOnEmptySheet(false));
        written.then(send("bob@example.org"));
        menu(c.item);
        EXPECT_TRUE(written.finished());
        EXPECT_EQ(questions, 1);
        EXPECT_TRUE(atQuestion.isEmpty()) << atQuestion.join(", ").toStdString();
        EXPECT_FALSE(alerts->saw("has no password")); // no second warning at Send
        ASSERT_EQ(transport->sent.size(), 1);
        EXPECT_TRUE(transport->sent.first().path.endsWith(QStringLiteral("/") + c.file))
            << transport->sent.first().path.toStdString();
        EXPECT_EQ(protectedState(transport->sent.first().file), 0);
        EXPECT_TRUE(leftInRuntimeFolder().filter("mail-").isEmpty());
        // Emptied for the next command, whose first half expects that nothing was sent and whose
        // second half expects exactly one message.
        transport->sent.clear();
    }
}

// Mail folders a killed run left behind go at the next launch, as decrypted attachment copies do;
// a link is not followed and nothing else in the folder is touched.
TEST_F(MailWiring, ALaunchRemovesLeftoverMailFolders) {
    const QString kevrolin = root + "/run/kevrolin";
    ASSERT_TRUE(QDir().mkpath(kevrolin + "/mail-Ab12Cd"));
    ASSERT_TRUE(QDir().mkpath(root + "/elsewhere/mail-kept"));
    for (const QString& path : {kevrolin + "/mail-Ab12Cd/Attached_Records.kvxa", root + "/elsewhere/mail-kept/x.kvx"}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("records in clear");
    }
    // The link has the "mail-" prefix, so its name alone makes it look like a leftover. The file
    // behind it must survive, which would fail if the clean-up went through the link.
    ASSERT_TRUE(QFile::link(root + "/elsewhere/mail-kept", kevrolin + "/mail-link"));
    {
        QFile other(kevrolin + "/other.txt");
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    // Quits the running application through its own two steps, then destroys the objects in the
    // reverse of the order launch() made them, so that launch() can start afresh on the same
    // folders.
    controller->applicationShouldTerminate();
    controller->applicationWillTerminate();
    controller.reset();
    source.reset();
    service.reset();
    launch();
    EXPECT_FALSE(QFileInfo::exists(kevrolin + "/mail-Ab12Cd"));
    EXPECT_TRUE(QFile::exists(root + "/elsewhere/mail-kept/x.kvx"));
    EXPECT_TRUE(QFile::exists(kevrolin + "/other.txt"));
}

// The selected records with their attachments: an item of the File menu beside "E-mail Records..." and an
// entry of the record context menu, on only while records are selected; the sent message is told as a
// success.
TEST_F(MailWiring, SelectedRecordsAreMailedFromTheirMenuItem) {
    setMailService();
    QMainWindow* window = controller->mainWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    QMenu* file = window->menuBar()->findChild<QMenu*>("mFileMenu");
    QAction* item = window->findChild<QAction*>("kMailItemsMenuItem");
    ASSERT_TRUE(file && item);
    EXPECT_EQ(file->actions().indexOf(item),
              file->actions().indexOf(window->findChild<QAction*>("kEmailMenuItemTag")) + 1);
    const auto openFileMenu = [&] {
        // The menu is really opened because popup() emits aboutToShow, the usual place for
        // bringing an item's state up to date; isEnabled() read without it could be out of date.
        file->popup(window->mapToGlobal(QPoint(10, 10)));
        return QTest::qWaitForWindowExposed(file, 30000);
    };

    selectRecords({});
    ASSERT_TRUE(openFileMenu());
    EXPECT_FALSE(item->isEnabled());
    file->hide();

    selectRecords({"alpha", "bravo"});
    alerts->answers = {-1}; // mail the file
    ModalDriver driver;
    driver.then(exportPassword("mail-pw-3"));
    driver.then(send("bob@example.org"));
    ASSERT_TRUE(openFileMenu());
    ASSERT_TRUE(item->isEnabled());
    // The click runs the command with its panels to the end before it returns, so the driver's
    // steps had to be queued earlier.
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(item).center());
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->saw("Do you want to mail the exported file ?"));
    ASSERT_EQ(transport->sent.size(), 1);
    EXPECT_TRUE(transport->sent.first().path.endsWith("/Attached_Records.kvxa"));
    EXPECT_EQ(protectedState(transport->sent.first().file), 1);
    // Cleared so that the comparison below covers the alert about the sent message and no earlier
    // one.
    alerts->kinds.clear();
    transport->pending(true, 200, QString());
    EXPECT_TRUE(alerts->saw("has been sent"));
    EXPECT_EQ(alerts->kinds, QList<AlertKind>{AlertKind::Information});

    // The record context menu has it right after "Email Only This Record".
    QMenu* context = window->findChild<QMenu*>("mItemContextualMenu");
    ASSERT_NE(context, nullptr);
    QAction* entry = window->findChild<QAction*>("mContextMailItems");
    ASSERT_NE(entry, nullptr);
    int one = -1;
    for (int i = 0; i < context->actions().size(); ++i)
        if (context->actions().at(i)->text() == "Email Only This Record")
            one = i;
    EXPECT_EQ(context->actions().indexOf(entry), one + 1);
    alerts->messages.clear();
    ModalDriver fromContext;
    fromContext.then([](QWidget* modal) {
        auto* panel = qobject_cast<MVExportPasswordPanel*>(modal);
        if (!panel)
            return false;
        panel->cancelButton()->click(); // nothing is written
        return true;
    });
    entry->trigger();
    EXPECT_TRUE(fromContext.finished());
    // Still the one message from the File menu: cancelling the password sheet sent nothing.
    EXPECT_EQ(transport->sent.size(), 1);
}

// The launch's last step mails a backup that has fallen due.
TEST_F(MailWiring, ALaunchMailsADueBackup) {
    setMailService();
    EXPECT_TRUE(transport->sent.isEmpty()); // not due at the first launch
    controller->applicationShouldTerminate();
    controller->applicationWillTerminate();
    controller.reset();
    source.reset();
    service.reset();

    clock = kStart.addDays(8);
    // Set before launch(), since the warning comes up while the launch is still running.
    alerts->answers = {-1}; // "Yes" to the warning: the records have no master password
    launch();
    EXPECT_TRUE(alerts->saw("A backup of all your records is due to be mailed to alice@example.org"));
    // launch() has put in a new fake sender, so the count covers the second launch alone.
    ASSERT_EQ(transport->sent.size(), 1);
    EXPECT_EQ(transport->sent.first().to, kUser);
    EXPECT_EQ(transport->sent.first().subject, "Kevrolin backup");
}

TEST_F(MailWiring, AutomaticBackupIsRecordedOnlyAfterTheServiceSaidSo) {
    setMailService();
    // Not due yet.
    controller->mail().checkForAutoBackup();
    EXPECT_TRUE(transport->sent.isEmpty());

    clock = kStart.addDays(8);
    alerts->answers = {-1}; // the records have no master password: "Yes" to the warning
    controller->mail().checkForAutoBackup();
    EXPECT_TRUE(alerts->saw("A backup of all your records is due to be mailed to alice@example.org"));
    ASSERT_EQ(transport->sent.size(), 1);
    // A reference into the sent list. It is not used after the next hand-over, when the list grows
    // and may move its elements.
    const FakeTransport::Sent& mail = transport->sent.first();
    EXPECT_EQ(mail.from, kUser);
    EXPECT_EQ(mail.to, kUser);
    EXPECT_EQ(mail.subject, "Kevrolin backup");
    EXPECT_EQ(mail.comments, " ");
    EXPECT_TRUE(mail.path.endsWith("/backup.kvx"));
    EXPECT_EQ(protectedState(mail.file), 0); // a readable kVX file: the warning was needed
    EXPECT_FALSE(QFile::exists(mail.path));

    transport->pending(false, -1, "The mail service did not answer in time.");
    EXPECT_TRUE(alerts->saw("The automatic backup could not be mailed. The mail service did not answer in time."));
    EXPECT_TRUE(service->backupDataIsDue()); // not recorded: asked again next time

    alerts->answers = {-1};
    controller->mail().checkForAutoBackup();
    ASSERT_EQ(transport->sent.size(), 2);
    transport->pending(true, 0, QString());
    EXPECT_TRUE(alerts->saw("The automatic backup was mailed to alice@example.org."));
    // Only the reported success ends the due state; handing the message over, or a failure, leaves
    // it as it was.
    EXPECT_FALSE(service->backupDataIsDue());

    // Declining the warning sends nothing.
    clock = kStart.addDays(20);
    // The success was recorded on day 8, so day 20 is 12 days later and beyond the interval of 7.
    // Answer 1 is the default button, which here declines.
    alerts->answers = {1};
    controller->mail().checkForAutoBackup();
    EXPECT_EQ(transport->sent.size(), 2);
    EXPECT_TRUE(service->backupDataIsDue());
}

} // namespace

namespace {

TEST_F(MailWiring, MenuItemsReachTheCommands) {
    setMailService();
    auto* email = controller->mainWindow()->findChild<QAction*>("kEmailMenuItemTag");
    auto* settings = controller->mainWindow()->findChild<QAction*>("kMailServiceMenuItem");
    auto* record = controller->mainWindow()->findChild<QAction*>("kEmailRecordMenuItem");
    ASSERT_TRUE(email && settings && record);
    EXPECT_EQ(email->data().toInt(), kEmailMenuItemTag);
    ModalDriver driver;
    // Panels are matched by object name here and rejected at once, as the test asks only whether
    // the menu items lead to them. A mail service has to be set first, or the e-mail command would
    // raise its alert about the missing service instead of this panel.
    driver.on("mkVXEmailPanel", [](QWidget* panel) { static_cast<QDialog*>(panel)->reject(); });
    driver.on("mMailServiceSettingsDialog", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    email->trigger();
    settings->trigger();
    EXPECT_TRUE(driver.finished());
}

} // namespace
