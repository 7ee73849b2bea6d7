#pragma once
// Pages that the browser (or a second start, or another program through the
// bus's ActivateAction) asks Kevrolin to add as new web logins. A page is
// opened in the record editor when the application can show it: launched,
// unlocked, and no modal window up (the record editor among them). Until then
// it waits and is opened when that ends; the caller learns at once which it
// is, so what the browser says follows what the application decided.
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace kv {

enum class NewRecordDecision : int { Opening, WaitingForUnlock, WaitingForWindow, Refused };

class NewRecordRequests : public QObject {
    Q_OBJECT
public:
    static constexpr int kCapacity = 20;

    // What decides whether a page can be opened now.
    struct State {
        std::function<bool()> launched;
        std::function<bool()> locked;
        std::function<bool()> modalUp;
    };

    // `open` shows the record editor on a new web login for the address (it runs a modal loop).
    NewRecordRequests(std::function<void(const QString& url)> open, State state, QObject* parent = nullptr);

    // Takes an address: only http and https with a host, at most 8 KiB; a
    // refusal says why in `why`. An address opened now is opened after this
    // returns (after the bus call is answered), never inside it.
    NewRecordDecision request(const QString& url, QString* why = nullptr);
    // Opens the first waiting page now when it can (the end of launching).
    void serveNow();

    const QStringList& waiting() const { return mWaiting; }
    // The word the browser host is answered with.
    static QString decisionWord(NewRecordDecision decision);

private:
    void schedule(int milliseconds);
    bool canOpen() const;

    std::function<void(const QString&)> mOpen;
    State mState;
    QStringList mWaiting;
    bool mOpening = false;
    QTimer mTimer;
};

} // namespace kv
