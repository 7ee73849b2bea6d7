// The rules behind the launch and the entries from outside, without a window:
// the first-run wizard's steps, which add requests and documents are taken,
// which launch tasks run under which keys, the tip drawn, and the browser
// integration's manifests.
#include "app/AppTestSupport.h"
#include "app/browser/BrowserIntegration.h"
#include "app/users/LaunchRules.h"
#include "app/users/StartupWizardSteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kv;

namespace {

// The expected button state of one wizard step. The tests fill it by position, so the order of the
// five flags is part of every expectation: swapping two of them would still compile and quietly
// change what is checked.
struct WizardState {
    int step;
    bool nextEnabled, nextVisible, backEnabled, backVisible, finish;
};

// Compares the whole state at once with EXPECT, so one wrong flag does not hide the others. A
// failure is reported from inside this helper; the step in the message tells which call it was.
void expectState(const StartupWizardSteps& s, const WizardState& want) {
    EXPECT_EQ(s.step(), want.step);
    EXPECT_EQ(s.nextEnabled(), want.nextEnabled);
    EXPECT_EQ(s.nextVisible(), want.nextVisible);
    EXPECT_EQ(s.backEnabled(), want.backEnabled);
    EXPECT_EQ(s.backVisible(), want.backVisible);
    EXPECT_EQ(s.cancelIsFinish(), want.finish);
}

} // namespace

// Walks forward, back and forward again through steps 0, 1 and 2. Back is visible but disabled on
// step 0. On step 2 it still reads enabled but is hidden, and goBack() must leave the step alone
// all the same, so the flags alone do not decide whether a move happens.
TEST(StartupWizardSteps, NextWaitsForTheSyncBackOnlyOnTheSyncStepFinishLast) {
    StartupWizardSteps s;
    expectState(s, {0, true, true, false, true, false});
    s.goNext();
    expectState(s, {1, false, true, true, true, false}); // no sync yet
    s.goNext();                                          // disabled: stays
    EXPECT_EQ(s.step(), 1);
    s.goBack();
    expectState(s, {0, true, true, false, true, false});
    s.goNext();
    // The sync only enables Next; the step stays 1 until goNext() is called. The name is kept with
    // its "<Standalone>" prefix, as the last check of the test shows.
    s.syncFinished("<Standalone>anna");
    expectState(s, {1, true, true, true, true, false});
    s.goNext();
    expectState(s, {2, false, false, true, false, true});
    s.goNext(); // nothing after the last step
    s.goBack();
    EXPECT_EQ(s.step(), 2);
    EXPECT_EQ(s.syncUserName(), "<Standalone>anna");
}

// The sync result is remembered whatever step it arrives on. When it comes on step 0, step 1 opens
// with Next already enabled instead of waiting for a second sync.
TEST(StartupWizardSteps, ASyncBeforeTheSyncStepLeavesNextOnThere) {
    StartupWizardSteps s;
    s.syncFinished("bob");
    s.goNext();
    expectState(s, {1, true, true, true, true, false});
}

// Covers scheme, host, length and type together. The scheme is matched without regard to case, an
// address without a host is refused, and the variant must hold a string: a byte array with a good
// address is refused although Qt could convert it.
TEST(LaunchRules, AddRequestsTakeOnlyHttpAddressesOfAtMost8KiB) {
    const QString longPath = QString(kMaxAddRequestBytes - 19, QLatin1Char('a'));
    const struct {
        QVariant value;
        bool accepted;
    } cases[] = {
        {QStringLiteral("https://example.org/login"), true},
        {QStringLiteral("http://intranet:8080/a?b=c"), true},
        {QStringLiteral("HTTPS://EXAMPLE.ORG/"), true},
        {QString(QStringLiteral("https://example.org/") + longPath.left(longPath.size() - 1)), true},
        {QString(QStringLiteral("https://example.org/") + longPath + QStringLiteral("aa")), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("ftp://example.org/"), false},
        {QStringLiteral("https://"), false},
        {QStringLiteral("example.org"), false},
        {QString(), false},
        {QVariant(42), false},
        {QVariant(QByteArray("https://example.org")), false},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters so that a failure on one of the longest addresses does not fill the
        // log with its path.
        SCOPED_TRACE(c.value.toString().left(60).toStdString());
        QString why;
        const auto url = acceptedAddRequestURL(c.value, &why);
        EXPECT_EQ(url.has_value(), c.accepted);
        // The reason is empty exactly when the address is taken, so a caller can rely on having
        // something to report for a refusal.
        EXPECT_EQ(why.isEmpty(), c.accepted);
    }
}

// The decision rests on the name alone; the file need not exist. The comparison is case-sensitive,
// and a name without a dot, such as "kvx", has no extension at all. The question repeats the path
// unchanged, spaces included.
TEST(LaunchRules, OnlyKvxAndCsvDocumentsAreImportedAndTheQuestionNamesThePath) {
    EXPECT_TRUE(isImportableDocument("/home/a/records.kvx"));
    EXPECT_TRUE(isImportableDocument("/home/a/records.csv"));
    EXPECT_TRUE(isImportableDocument("/home/a/Attached_Records.kvxa"));
    EXPECT_FALSE(isImportableDocument("/home/a/records.KVX")); // the extension as written
    EXPECT_FALSE(isImportableDocument("/home/a/records.kvd"));
    EXPECT_FALSE(isImportableDocument("/home/a/kvx"));
    EXPECT_EQ(importQuestion("/tmp/a b.kvx"), "Do you want to import the file /tmp/a b.kvx?");
}

// A document handed over is refused with its true cause, from what the path names, before a byte is read.
TEST(LaunchRules, ADocumentIsRefusedWithItsTrueCause) {
    QTemporaryDir dir;
    // Creates a one-byte file and answers whether that worked, so that a broken fixture stops the
    // test at the ASSERT instead of showing up as a wrong refusal.
    const auto make = [&](const QString& name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    ASSERT_TRUE(make("records.csv") && make("notes.txt"));
    // An exchange package is a folder holding a file of the folder's own name:
    // package.kvx/package.kvx. The folder empty.kvx below lacks that file and is the counterpart
    // that must be refused.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("package.kvx/Files")));
    ASSERT_TRUE(make("package.kvx/package.kvx"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("empty.kvx")));
    // The target gone.csv is never created, so the link dangles. A plain existence test answers
    // false for it just as for a missing file; the expected text needs the link itself to be
    // looked at.
    ASSERT_TRUE(QFile::link(dir.filePath("gone.csv"), dir.filePath("link.csv")));
    // Opening a pipe for reading blocks until someone writes to it, so the refusal has to come
    // from the file type. An attempt to read the content first would hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.kvx")).constData(), 0600), 0);
    // The rows also fix the order of the checks: missing.txt has a wrong extension too, but must
    // be reported as not existing, because that is the cause the user can act on first.
    const struct {
        const char* name;
        const char* why; // "" for taken
    } cases[] = {
        {"records.csv", ""},
        {"package.kvx", ""},
        {"missing.kvx", "it does not exist"},
        {"missing.txt", "it does not exist"},
        {"link.csv", "it is a link to a file that does not exist"},
        {"notes.txt", "it is not a Kevrolin exchange file (.kvx, .kvxa) or a CSV file (.csv)"},
        {"empty.kvx", "it is a folder without a kVX file of its own name"},
        {"pipe.kvx", "it is not a regular file (a named pipe, a device or a socket)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(documentRefusal(dir.filePath(QString::fromLatin1(c.name))), QString::fromLatin1(c.why)) << c.name;
}

// Neighbouring rows differ in few keys, so they show what each one decides. Between the first and
// the later run with an old database only the first two values change, and that alone turns off
// the move and the upgrade while the tip stays on.
TEST(LaunchRules, WhichTasksRunUnderWhichKeys) {
    // An invalid QVariant stands for a key that was never written, which is a state of its own
    // beside true and false.
    const QVariant absent;
    const struct {
        const char* label;
        LaunchKeys keys;
        LaunchTasks want;
    } cases[] = {
        {"fresh installation", {absent, absent, absent, absent, false, true}, {true, false, false, false}},
        {"first run with an old database", {true, absent, true, absent, true, true}, {true, true, true, false}},
        {"later run with an old database", {false, true, true, absent, true, true}, {false, false, true, false}},
        {"tips off, wizard due", {false, true, false, true, false, true}, {false, false, false, true}},
        {"wizard done", {false, true, true, false, false, true}, {false, false, true, false}},
        {"no tips to show", {false, true, true, absent, false, false}, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const LaunchTasks t = launchTasksFor(c.keys);
        EXPECT_EQ(t.moveAllUsersData, c.want.moveAllUsersData);
        EXPECT_EQ(t.oldDatabaseUpgrade, c.want.oldDatabaseUpgrade);
        EXPECT_EQ(t.tipOfTheDay, c.want.tipOfTheDay);
        EXPECT_EQ(t.setupWizard, c.want.setupWizard);
    }
}

// The number is taken modulo 15 whatever the count, then held to the last tip. 0xFFFFFFFF is 15 *
// 0x11111111, which gives 0, where a signed reading would give -1. With 10 tips, 12 stays 12 and
// is cut to 9. Without tips the last index is -1, so callers must check for it.
TEST(LaunchRules, TipIndexIsTheUnsignedNumberModulo15OrTheLastTip) {
    EXPECT_EQ(tipIndexFor(0xFFFFFFFFu, 15), 0);
    EXPECT_EQ(tipIndexFor(12, 10), 9);
    EXPECT_EQ(tipIndexFor(16, 15), 1);
    EXPECT_EQ(tipIndexFor(3, 0), -1);
}

// Runs on a temporary configuration folder, so no real browser's settings are touched.
TEST(BrowserIntegration, InstallsAManifestPerBrowserAndRemovesOnlyThose) {
    QTemporaryDir config;
    const QString host = config.filePath("kevrolin-browser-host");
    {
        // An empty file is enough as the host because it is never started here; it only has to
        // exist and be executable by its owner.
        QFile f(host);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QDir().mkpath(config.filePath("chromium/NativeMessagingHosts"));
    // Another program's manifest in the folder this integration writes to. remove() must delete
    // its own files one by one and not clear the folder.
    QFile other(config.filePath("chromium/NativeMessagingHosts/org.other.host.json"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    BrowserIntegration integration(config.path(), host);
    EXPECT_FALSE(integration.isInstalled());
    ASSERT_TRUE(integration.install());
    EXPECT_TRUE(integration.isInstalled());
    // Only the chromium folder was prepared, yet all four manifests must open below, so install()
    // has to create the folders it finds missing.
    ASSERT_EQ(integration.manifestPaths().size(), 4);
    for (const QString& path : integration.manifestPaths()) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
        EXPECT_EQ(m.value("name").toString(), "com.morrowvale.kevrolin");
        EXPECT_EQ(m.value("path").toString(), host);
        EXPECT_EQ(m.value("type").toString(), "stdio");
        EXPECT_TRUE(m.value("allowed_origins").toArray().first().toString().startsWith("chrome-extension://"));
    }
    ASSERT_TRUE(integration.remove());
    EXPECT_FALSE(integration.isInstalled());
    EXPECT_TRUE(QFileInfo::exists(other.fileName()));

    // Without the host program nothing is written, and the reason is given.
    BrowserIntegration missing(config.path(), config.filePath("nowhere"));
    QString error;
    EXPECT_FALSE(missing.install(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(missing.isInstalled());
}

// An application outside the build tree (this test program) whose own host is
// missing beside it: the manifest is refused, never pointed at the build
// tree's host or another installation's.
TEST(BrowserIntegration, RefusesWhenThisInstallationsHostIsMissing) {
    // applicationDirPath() needs an application object, and this test may run before any other has
    // created one.
    kvtest::app();
    QTemporaryDir config;
    BrowserIntegration integration(config.path());
    // cleanPath() resolves the ".." in the text, so a program in /x/bin looks for its host under
    // /x/libexec. The host path must be in the same form, since the two are compared as strings.
    const QString expected = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                             "/../libexec/kevrolin/kevrolin-browser-host");
    EXPECT_EQ(integration.hostPath(), expected);
    QString error;
    EXPECT_FALSE(integration.install(&error));
    EXPECT_TRUE(error.contains(expected)) << error.toStdString();
    EXPECT_FALSE(integration.isInstalled());
}
