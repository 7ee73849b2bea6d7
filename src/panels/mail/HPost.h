#pragma once
// The e-mail sender: one message with at most one attached file, posted as a
// multipart form to a form-to-e-mail web service, whose reply page is read for
// three known phrases. One request at a time; the outcome goes to the
// delegate. The service is a setting: https only (plain http only to this
// machine's loopback address, which tests use).
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace kv {

// What a send reaches the network with; the controller's seam for tests.
class MailTransport {
public:
    enum class Start { Started, Busy, NoService, BadService };
    // ok: the service said the message was sent; else code 1 (rejected
    // text), 0 (invalid address) or -1 (anything else), and a reason for people.
    using Outcome = std::function<void(bool ok, int code, const QString& reason)>;
    virtual ~MailTransport() = default;
    virtual Start sendMailFrom(const QString& from, const QString& to, const QString& subject,
                               const QString& comments, const QString& attachPath, Outcome outcome) = 0;
    virtual bool busy() const = 0;
    // The service's host ("https://host[:port]") and its "Referer" page.
    virtual void setService(const QString& host, const QString& referer) = 0;
    // The service's host, for the texts that say where a message goes.
    virtual QString serviceHost() const = 0;
};

class HPost : public QObject, public MailTransport {
    Q_OBJECT
public:
    static constexpr char kBoundary[] = "-------------------------------7d8b32060180";
    static constexpr char kPath[] = "/formtoemailpro.php";
    static constexpr char kUserAgent[] = "Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en) AppleWebKit/523.12.1 "
                                         "(KHTML, like Gecko) Version/3.0.4 Safari/523.12.2";
    static constexpr char kGibberish[] = "You have submitted a gibberish word";
    static constexpr char kSent[] = "Your message has been sent";
    static constexpr char kInvalidAddress[] = "Email address is invalid";
    static constexpr int kChunk = 2048;
    static constexpr int kDefaultTimeoutMs = 60000;

    explicit HPost(QObject* parent = nullptr);
    ~HPost() override;

    void setService(const QString& host, const QString& referer) override;
    // No data for this long ends a request as a failure.
    void setTransferTimeout(int ms) { mTimeoutMs = ms; }

    // Whether a host setting can take mail: empty when it can, else why not.
    static QString serviceProblem(const QString& host);
    // The request's address for a host setting (its path is the service's).
    static QUrl serviceUrl(const QString& host);
    // The form's body; fileName is empty when no file goes with it.
    static QByteArray buildBody(const QString& from, const QString& to, const QString& subject,
                                const QString& comments, const QString& fileName, const QByteArray& file);

    // What a chunk of the reply says, searched with the end of the previous
    // chunk in front (kept in `tail`) so a phrase split across two reads is found.
    enum class Phrase { None, Gibberish, Sent, InvalidAddress };
    static Phrase scanReplyChunk(QByteArray& tail, const QByteArray& chunk);

    Start sendMailFrom(const QString& from, const QString& to, const QString& subject, const QString& comments,
                       const QString& attachPath, Outcome outcome) override;
    bool busy() const override { return !mReply.isNull(); }
    QString serviceHost() const override;

    bool mailSent() const { return mMailSent; }
    int errorCode() const { return mErrorCode; }

signals:
    void postMasterMailSendingSucceded();
    void postMasterMailSendingFailed(int code);

private:
    void readReply();
    void endRequest(bool ok, const QString& reason);

    std::unique_ptr<QNetworkAccessManager> mManager;
    QPointer<QNetworkReply> mReply;
    QString mHost;
    QString mReferer;
    int mTimeoutMs = kDefaultTimeoutMs;
    bool mMailSent = false;
    int mErrorCode = -1;
    QByteArray mTail; // the end of the previous chunk: a phrase may be split across two reads
    Outcome mOutcome;
};

} // namespace kv
