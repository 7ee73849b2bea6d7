// The e-mail sender against a loopback service double: the body byte for
// byte, the headers, the reply phrases, the busy rule, the timeout and the
// rule that mail leaves the machine only over https.
#include "panels/mail/HPost.h"

#include "panels/MailServiceDouble.h"
#include "panels/PanelsTestApp.h"
#include "support/WaitFor.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

using namespace kv;
using kv::test::MailServiceDouble;

namespace {

// KV_TESTS_DATA_DIR has to be a string literal, because it is joined with "/mail/" at compile
// time.
QString mailData(const char* name) {
    return QStringLiteral(KV_TESTS_DATA_DIR "/mail/") +
           QString::fromLatin1(name);
}

// Uses EXPECT since an ASSERT cannot stand in a function that returns a value. A missing file is
// reported by name and yields an empty array, so the comparison in the caller normally fails as
// well.
QByteArray dataFile(const char* name) {
    QFile f(mailData(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// The code starts at 99, outside the values 0, 1 and -1 that the tests expect.
struct Result {
    bool ok = false;
    int code = 99;
};

// Puts the call into a constructor so that it can be the fixture's first member. Members are built
// in the order they are declared, so moving it below the others would build them too early.
struct AppFirst {
    AppFirst() { kv::test::panelsApp(); }
};

struct HPostTest : ::testing::Test {
    void SetUp() override {
        post.setService(service.host(), QStringLiteral("https://www.example.org/contact.html"));
    }
    MailTransport::Outcome record() {
        return [this](bool ok, int code, const QString&) { result = Result{ok, code}; };
    }
    // Sends a fixed mail and waits for its outcome; false means that none came in time. It does
    // not clear result, so a second call needs result.reset() first, or the wait ends at once on
    // the old outcome.
    bool sendAndWait(const QString& file = QString()) {
        EXPECT_EQ(post.sendMailFrom(QStringLiteral("alice@example.org"), QStringLiteral("alice@example.org"),
                                    QStringLiteral("Kevrolin backup"), QStringLiteral(" "), file, record()),
                  MailTransport::Start::Started);
        return kvtest::waitFor([this] { return result.has_value(); });
    }
    AppFirst app; // the network objects below need the application
    MailServiceDouble service;
    HPost post;
    std::optional<Result> result;
};

TEST_F(HPostTest, BodiesMatchTheServiceFormByteForByte) {
    ASSERT_TRUE(sendAndWait());
    ASSERT_EQ(service.requests.size(), 1);
    // The expected file depends on the exact addresses, subject and text in sendAndWait, so a
    // change to either side needs the other changed too.
    EXPECT_EQ(service.requests[0].body, dataFile("no-file-body.bin"));
    EXPECT_TRUE(service.requests[0].head.startsWith("POST /formtoemailpro.php HTTP/1.1"));
    EXPECT_EQ(service.header(0, "Content-Length").toInt(), service.requests[0].body.size());
    // The boundary is the same for every request here, which is what lets a body be compared with
    // a stored file.
    EXPECT_EQ(service.header(0, "Content-Type"),
              "multipart/form-data; boundary=-------------------------------7d8b32060180");
    EXPECT_EQ(service.header(0, "Referer"), "https://www.example.org/contact.html");
    EXPECT_EQ(service.header(0, "keep-alive"), "5000");
    EXPECT_EQ(service.header(0, "Accept-Language"), "en");
    EXPECT_TRUE(service.header(0, "User-Agent").startsWith("Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en)"));
    EXPECT_TRUE(service.header(0, "Accept-Encoding").contains("gzip"));

    result.reset();
    EXPECT_EQ(post.sendMailFrom(QStringLiteral("Bob"), QStringLiteral("bob@example.org"),
                                QStringLiteral("Kevrolin Export"), QStringLiteral("Line one\nLine two \u00e9"),
                                mailData("Bank.kvx"), record()),
              MailTransport::Start::Started);
    ASSERT_TRUE(kvtest::waitFor([this] { return result.has_value(); }));
    ASSERT_EQ(service.requests.size(), 2);
    EXPECT_EQ(service.requests[1].body, dataFile("one-file-body.bin"));
    EXPECT_EQ(service.header(1, "Content-Length").toInt(), service.requests[1].body.size());
}

TEST_F(HPostTest, ReplyPhrasesDecideTheOutcome) {
    // Ten bytes are left in the first chunk, so it ends after "Your messa" and the rest follows in
    // the next. A search that looks at each chunk alone would miss the phrase.
    const QByteArray padding(HPost::kChunk - 10, 'x'); // puts the phrase across the first chunk's end
    const struct {
        QByteArray reply;
        bool ok;
        // Does not tell success by itself: 0 goes with a sent mail and with an invalid address, so
        // ok has to be read too. A reply with no known phrase gives -1.
        int code;
    } cases[] = {
        {"<p>Your message has been sent</p>", true, 0},
        {"<p>Email address is invalid</p>", false, 0},
        {"<p>You have submitted a gibberish word</p>", false, 1},
        {"<p>Thank you</p>", false, -1},
        {padding + "Your message has been sent", true, 0},
        {padding + "Email address is invalid", false, 0},
        // Gibberish wins over a success phrase in the same chunk.
        {"Your message has been sent. You have submitted a gibberish word", false, 1},
    };
    for (const auto& c : cases) {
        service.replyBody = c.reply;
        result.reset();
        // Only the last 40 bytes go into the message, which keeps the padding out and still shows
        // the phrase.
        ASSERT_TRUE(sendAndWait()) << c.reply.right(40).constData();
        EXPECT_EQ(result->ok, c.ok) << c.reply.right(40).constData();
        EXPECT_EQ(result->code, c.code) << c.reply.right(40).constData();
        // One sender serves all the rows, so this also shows that a success does not linger: the
        // second row must turn the flag back to false.
        EXPECT_EQ(post.mailSent(), c.ok);
        EXPECT_FALSE(post.busy());
    }
}

TEST_F(HPostTest, SecondSendWhileBusyIsIgnoredAndTimeoutEndsAHungRequest) {
    service.answer = false;
    post.setTransferTimeout(300);
    EXPECT_EQ(post.sendMailFrom(QStringLiteral("a"), QStringLiteral("a@example.org"), QStringLiteral("s"),
                                QStringLiteral("c"), QString(), record()),
              MailTransport::Start::Started);
    // Waits until the request has reached the service, so the second send meets one that is truly
    // under way.
    ASSERT_TRUE(kvtest::waitFor([this] { return service.requests.size() == 1; }));
    EXPECT_TRUE(post.busy());
    bool secondCalled = false;
    EXPECT_EQ(post.sendMailFrom(QStringLiteral("b"), QStringLiteral("b@example.org"), QStringLiteral("s"),
                                QStringLiteral("c"), QString(), [&](bool, int, const QString&) { secondCalled = true; }),
              MailTransport::Start::Busy);
    // The wait is far longer than the transfer timeout set above, so the sender's own timeout is
    // what should end it.
    ASSERT_TRUE(kvtest::waitFor([this] { return result.has_value(); }, 30000));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->code, -1);
    // Checked after the first request has ended, when a second one that had been queued could have
    // shown itself. The refused send reports only through its return value.
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(service.requests.size(), 1);
    EXPECT_FALSE(post.busy());
}

TEST(HPostService, OnlyHttpsOrLoopbackCarriesMail) {
    const struct {
        const char* host;
        bool accepted;
    } cases[] = {
        {"https://mail.example.org", true},
        {"https://mail.example.org:8443/", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost", true},
        {"http://[::1]:9000", true},
        {"http://mail.example.org", false},
        {"http://192.168.1.10", false},
        {"ftp://mail.example.org", false},
        {"", false},
        {"mail.example.org", false},
        {"https://user:pw@mail.example.org", false},
        {"https://mail.example.org/form.php", false},
        {"https://mail.example.org/?x=1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HPost::serviceProblem(QString::fromLatin1(c.host)).isEmpty(), c.accepted) << c.host;
    // The port is kept and the form's path is added here, which is why a host that brings its own
    // path is refused.
    EXPECT_EQ(HPost::serviceUrl(QStringLiteral("https://mail.example.org:8443")).toString(),
              QStringLiteral("https://mail.example.org:8443/formtoemailpro.php"));

    kv::test::panelsApp();
    HPost post;
    // Setting a refused address reports nothing by itself; the problem comes out when a send is
    // tried, as BadService.
    post.setService(QStringLiteral("http://mail.example.org"), QString());
    EXPECT_EQ(post.sendMailFrom(QStringLiteral("a"), QStringLiteral("a@example.org"), QString(), QString(), QString(),
                                {}),
              MailTransport::Start::BadService);
    post.setService(QString(), QString());
    // A service that is not set has its own answer, so a caller can tell it from a wrong address.
    EXPECT_EQ(post.sendMailFrom(QStringLiteral("a"), QStringLiteral("a@example.org"), QString(), QString(), QString(),
                                {}),
              MailTransport::Start::NoService);
}

} // namespace
