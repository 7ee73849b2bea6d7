// The e-mail sender over Qt's network access: the form body built by hand,
// byte for byte as the service expects it, and the reply read in chunks for
// the service's three phrases.
#include "panels/mail/HPost.h"

#include "platform/Localization.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

QByteArray boundaryLine() {
    // The leading CR LF belongs to the boundary and not to the part before it.
    return QByteArray("\r\n--") + HPost::kBoundary + "\r\n";
}

// A name inside the quoted filename parameter: nothing that ends the quote or the header line.
QByteArray quotedFileName(const QString& name) {
    QByteArray bytes = name.toUtf8();
    // Bytes are replaced one for one, so a"b.txt becomes a_b.txt. Multi-byte UTF-8 characters
    // contain none of these values and stay whole.
    for (char& c : bytes)
        if (c == '"' || c == '\r' || c == '\n' || c == '\0')
            c = '_';
    return bytes;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress reads only literal addresses and looks nothing up, so any other host name gives
    // a null address and does not count as loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// sizeof counts the closing null, which the - 1 takes off. scanReplyChunk sizes its carried tail
// by this.
constexpr int kLongestPhrase =
    static_cast<int>(std::max({sizeof HPost::kGibberish, sizeof HPost::kSent, sizeof HPost::kInvalidAddress}) - 1);

} // namespace

HPost::HPost(QObject* parent) : QObject(parent), mManager(std::make_unique<QNetworkAccessManager>()) {}

HPost::~HPost() {
    if (mReply) {
        // Disconnected first because abort() emits finished, which would run the handler on an
        // object being destroyed. The outcome callback is not called for a request cut off here.
        mReply->disconnect(this);
        mReply->abort();
        delete mReply;
    }
}

// Nothing is checked here; sendMailFrom does that. A request already under way keeps the address
// it was built with.
void HPost::setService(const QString& host, const QString& referer) {
    mHost = host.trimmed();
    mReferer = referer.trimmed();
}

QString HPost::serviceHost() const {
    return serviceUrl(mHost).host();
}

// Returns the problem in words, or an empty string when the address can be used.
QString HPost::serviceProblem(const QString& host) {
    const QString text = host.trimmed();
    if (text.isEmpty())
        return localized("No mail service is set.");
    const QUrl url(text, QUrl::StrictMode);
    // A bare host name without a scheme parses as a path, so its host is empty and it is refused
    // here.
    if (!url.isValid() || url.host().isEmpty())
        return localized("\"%1\" is not a web address such as https://mail.example.org.").arg(text);
    // serviceUrl replaces only the path. User info, a query or a fragment would otherwise travel
    // on into the request.
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return localized("Enter the mail service's address without a path, such as https://mail.example.org.");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return QString();
    // Plain http is accepted only for this machine, where the message does not cross the network.
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return QString();
    return localized("Mail goes only to an https service: over \"%1\" your message and the attached file would "
                     "travel the network unencrypted.")
        .arg(text);
}

QUrl HPost::serviceUrl(const QString& host) {
    QUrl url(host.trimmed(), QUrl::StrictMode);
    url.setPath(QString::fromLatin1(kPath));
    return url;
}

QByteArray HPost::buildBody(const QString& from, const QString& to, const QString& subject,
                            const QString& comments, const QString& fileName, const QByteArray& file) {
    QByteArray body;
    // Room for the file plus headings and short texts, so that appending a large file need not
    // move the body. Longer texts just make it grow.
    body.reserve(file.size() + 1024);
    body += boundaryLine();
    body += "Content-Disposition: form-data; name=\"name\"\n\n";
    body += from.toUtf8();
    // Written out because it opens with a bare LF where boundaryLine() gives CR LF; using the
    // helper would change the bytes sent.
    body += QByteArray("\n--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"email\"\n\n\n\r\r\n";
    body += to.toUtf8();
    body += "\n";
    body += boundaryLine();
    body += "Content-Disposition: form-data; name=\"comments\"\n\n\r\r\n";
    body += comments.toUtf8();
    body += "\n";
    body += boundaryLine();
    body += "Content-Disposition: form-data; name=\"subject\"\n\n\r\r\n";
    body += subject.toUtf8();
    body += "\n";
    body += boundaryLine();
    if (!fileName.isEmpty()) {
        body += "Content-Disposition: form-data; name=\"datafile\"; filename=\"";
        body += quotedFileName(fileName);
        body += "\"\r\n\n";
        // The file's bytes end at the CR LF of the closing boundary: anything
        // written after them would become part of the attached file.
        body += file;
    } else {
        // Without an attachment the datafile part is still sent, with an empty name.
        body += "Content-Disposition: form-data; name=\"datafile\"; filename=\"\"\r\n\n\n";
    }
    body += QByteArray("\r\n--") + kBoundary + "--\r\n";
    return body;
}

// Started means only that the request went out; the result comes later through the signals and the
// outcome callback. A refused start returns before any state changes and never calls the outcome.
MailTransport::Start HPost::sendMailFrom(const QString& from, const QString& to, const QString& subject,
                                         const QString& comments, const QString& attachPath, Outcome outcome) {
    if (busy())
        return Start::Busy;
    if (mHost.isEmpty())
        return Start::NoService;
    if (!serviceProblem(mHost).isEmpty())
        return Start::BadService;
    mMailSent = false;
    // -1 stays the reported code for failures without a refusal phrase, such as a network error.
    mErrorCode = -1;
    mTail.clear();
    QByteArray file;
    QString fileName;
    if (!attachPath.isEmpty()) {
        fileName = QFileInfo(attachPath).fileName();
        QFile in(attachPath);
        // A file that cannot be read goes as an empty file under its name.
        if (in.open(QIODevice::ReadOnly))
            file = in.readAll();
    }
    const QByteArray body = buildBody(from, to, subject, comments, fileName, file);
    // The body holds its own copy, so this does not touch what is sent.
    file.fill('\0');

    const QUrl url = serviceUrl(mHost);
    QNetworkRequest request(url);
    // Accept-Encoding is Qt's: it asks for gzip and deflate and decodes the reply.
    request.setRawHeader("keep-alive", "5000");
    request.setRawHeader("Accept-Language", "en");
    if (!mReferer.isEmpty())
        request.setRawHeader("Referer", mReferer.toUtf8());
    request.setRawHeader("User-Agent", kUserAgent);
    request.setRawHeader("Content-Type", QByteArray("multipart/form-data; boundary=") + kBoundary);
    request.setRawHeader("Accept", "text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;"
                                   "q=0.8,image/png,*/*;q=0.5");
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setRawHeader("Connection", "keep-alive");
    // Redirects are followed, but never from https down to http, which would undo the check in
    // serviceProblem.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(mTimeoutMs);

    mOutcome = std::move(outcome);
    mReply = mManager->post(request, body);
    connect(mReply, &QNetworkReply::readyRead, this, &HPost::readReply);
    connect(mReply, &QNetworkReply::finished, this, [this] {
        if (!mReply)
            return;
        // Bytes may still be waiting when finished arrives, and the deciding phrase can be among
        // them.
        readReply();
        if (!mReply)
            return; // a failure phrase in the last bytes ended it
        if (mReply->error() != QNetworkReply::NoError) {
            // Qt reports an expired transfer timeout as a cancelled operation. The aborts in
            // endRequest and the destructor disconnect first, so they do not arrive here.
            const bool timedOut = mReply->error() == QNetworkReply::OperationCanceledError ||
                                  mReply->error() == QNetworkReply::TimeoutError;
            endRequest(false, timedOut ? localized("The mail service did not answer in time.")
                                       : localized("The mail service could not be reached: %1")
                                             .arg(mReply->errorString()));
            return;
        }
        // A reply that arrives without error is not enough: unless the success phrase was read,
        // the mail counts as failed.
        endRequest(mMailSent, mMailSent ? QString()
                                        : localized("The mail service's reply did not say that the message "
                                                    "was sent."));
    });
    return Start::Started;
}

HPost::Phrase HPost::scanReplyChunk(QByteArray& tail, const QByteArray& chunk) {
    const QByteArray text = tail + chunk.left(kChunk);
    // Keeps one byte less than the longest phrase, so a phrase split between two chunks is whole
    // in the next text. With a longest phrase of 20 bytes, 19 are carried over.
    tail = text.right(kLongestPhrase - 1);
    if (text.contains(kGibberish))
        return Phrase::Gibberish;
    if (text.contains(kSent))
        return Phrase::Sent;
    if (text.contains(kInvalidAddress))
        return Phrase::InvalidAddress;
    return Phrase::None;
}

void HPost::readReply() {
    // mReply is tested on each round because endRequest clears it inside the loop.
    while (mReply && mReply->bytesAvailable() > 0) {
        const QByteArray chunk = mReply->read(kChunk);
        if (chunk.isEmpty())
            return;
        switch (scanReplyChunk(mTail, chunk)) {
        case Phrase::Gibberish:
            mMailSent = false;
            mErrorCode = 1;
            endRequest(false, localized("The mail service refused the message's text."));
            break;
        case Phrase::Sent:
            // Reading goes on after success, so a refusal phrase in a later chunk still turns the
            // result into a failure.
            mMailSent = true;
            break;
        case Phrase::InvalidAddress:
            mErrorCode = 0;
            endRequest(false, localized("The mail service says the e-mail address is invalid."));
            break;
        case Phrase::None:
            break;
        }
    }
}

void HPost::endRequest(bool ok, const QString& reason) {
    if (!mReply)
        return;
    QNetworkReply* reply = mReply;
    // Cleared before anything is announced, so a second call returns at once.
    mReply.clear();
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    // This can run inside one of the reply's own signals, where deleting it directly would destroy
    // the sender in mid-call.
    reply->deleteLater();
    mTail.clear();
    // Moved out before the signals: a slot that starts the next mail may set a new mOutcome, and
    // nothing below overwrites it.
    Outcome outcome = std::move(mOutcome);
    mOutcome = {};
    if (ok)
        emit postMasterMailSendingSucceded();
    else
        emit postMasterMailSendingFailed(mErrorCode);
    // Code 0 also stands for an invalid address, so it must be read together with ok.
    if (outcome)
        outcome(ok, ok ? 0 : mErrorCode, reason);
}

} // namespace kv
