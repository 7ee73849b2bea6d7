// Pages to add as new web logins: the answer is what the application does with
// the page, and a page that has to wait is opened once the application can show it.
#include "app/browser/NewRecordRequests.h"

#include "app/RealApp.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

namespace {

using kv::NewRecordDecision;

// The lambdas capture this, so a test can flip a flag after construction and requests sees the new
// state the next time it asks. For the same reason a Fixture must stay where it was built, since a
// copy would still read and write the first one. requests is declared last, so the flags and
// opened exist before it does.
struct Fixture {
    bool launched = true, locked = false, modal = false;
    QStringList opened;
    kv::NewRecordRequests requests{[this](const QString& url) { opened << url; },
                                   {[this] { return launched; }, [this] { return locked; }, [this] { return modal; }}};
};

TEST(NewRecordRequests, TheAnswerFollowsTheApplicationsStateAndWaitingPagesOpenLater) {
    kvtest::app();
    struct Case {
        const char* what;
        bool launched, locked, modal;
        NewRecordDecision decision;
    };
    // The locked case under a window fixes the precedence: with both locked and modal true, the
    // answer is WaitingForUnlock, not WaitingForWindow.
    const Case cases[] = {
        {"free", true, false, false, NewRecordDecision::Opening},
        {"still launching", false, false, false, NewRecordDecision::WaitingForUnlock},
        {"locked", true, true, false, NewRecordDecision::WaitingForUnlock},
        {"locked under a window", true, true, true, NewRecordDecision::WaitingForUnlock},
        {"a window open", true, false, true, NewRecordDecision::WaitingForWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.launched = c.launched;
        f.locked = c.locked;
        f.modal = c.modal;
        EXPECT_EQ(f.requests.request("https://a.example/"), c.decision);
        EXPECT_EQ(kv::NewRecordRequests::decisionWord(c.decision).isEmpty(), false);
        // Never inside the request itself (the bus call is answered first).
        EXPECT_TRUE(f.opened.isEmpty());
        // Serving by hand while the state still blocks must leave the page waiting, neither
        // opening nor losing it.
        if (c.decision != NewRecordDecision::Opening) {
            f.requests.serveNow();
            EXPECT_TRUE(f.opened.isEmpty());
        }
        // Nothing tells requests that the state changed and serveNow is not called again, so the
        // page has to open on its own during waitFor.
        f.launched = true;
        f.locked = f.modal = false;
        ASSERT_TRUE(kvtest::waitFor([&] { return !f.opened.isEmpty(); }));
        EXPECT_EQ(f.opened, QStringList({"https://a.example/"}));
    }
}

TEST(NewRecordRequests, RefusedAddressesSayWhyAndWaitingPagesOpenInTurn) {
    kvtest::app();
    Fixture f;
    // Staying locked keeps each accepted page in the queue, so the loop below can fill it exactly
    // to the cap.
    f.locked = true;
    QString why;
    EXPECT_EQ(f.requests.request("javascript:alert(1)", &why), NewRecordDecision::Refused);
    EXPECT_EQ(why, "the page address is not an http or https address");
    // The address has 18 + 9000 = 9018 characters, above the limit of 8192. Neither refused
    // address takes up a place, as kCapacity pages still fit afterwards.
    EXPECT_EQ(f.requests.request("https://a.example/" + QString(9000, 'a'), &why), NewRecordDecision::Refused);
    EXPECT_EQ(why, "the page address is longer than 8 KiB");
    for (int i = 0; i < kv::NewRecordRequests::kCapacity; ++i)
        EXPECT_EQ(f.requests.request(QStringLiteral("https://p%1.example/").arg(i)), NewRecordDecision::WaitingForUnlock);
    // The same page once; past the cap, refused with the reason.
    EXPECT_EQ(f.requests.request("https://p0.example/"), NewRecordDecision::WaitingForUnlock);
    // The repeated p0 was accepted with the queue already full, so a duplicate is recognised
    // before the cap is applied; only a new address is refused here.
    EXPECT_EQ(f.requests.request("https://over.example/", &why), NewRecordDecision::Refused);
    EXPECT_EQ(why, "20 pages already wait to be added");
    f.locked = false;
    f.requests.serveNow();
    ASSERT_TRUE(kvtest::waitFor([&] { return f.opened.size() == kv::NewRecordRequests::kCapacity; }));
    EXPECT_EQ(f.opened.first(), "https://p0.example/");
    EXPECT_EQ(f.opened.last(), "https://p19.example/");
}

} // namespace
