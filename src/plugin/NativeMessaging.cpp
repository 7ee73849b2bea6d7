/*
 * Turns a raw byte stream into checked requests, and answers back into length-prefixed frames. The
 * reader cuts the stream into payloads in the form parseNativeRequest takes, which looks up what
 * the named command expects and tests the argument against it. In the other direction
 * writeNativeReply builds its frames with frameNativeMessage and splits an array only when one
 * frame cannot hold it. The reader alone keeps state between calls.
 */
#include "plugin/NativeMessaging.h"

#include <QJsonArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cstring>

namespace kv {

// Each pass of the loop does one of three things: skip the rest of an oversize body, collect the 4
// length bytes, or collect the body. Any of these may stop at the end of a chunk and go on in the
// next call, so a message may arrive byte by byte and one chunk may yield several events.
std::vector<NativeMessageReader::Event> NativeMessageReader::feed(const char* data, std::size_t size) {
    std::vector<Event> events;
    while (size > 0) {
        if (mSkip > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(mSkip, size));
            mSkip -= n;
            data += n;
            size -= n;
            continue;
        }
        if (mBuffer.size() < 4) {
            const std::size_t n = std::min<std::size_t>(4 - static_cast<std::size_t>(mBuffer.size()), size);
            mBuffer.append(data, static_cast<qsizetype>(n));
            data += n;
            size -= n;
            if (mBuffer.size() < 4)
                break;
        }
        std::uint32_t length = 0;
        std::memcpy(&length, mBuffer.constData(), 4);
        // The length alone decides, before any of the body is stored; exactly 1048576 is still
        // accepted. If 2000000 is declared at the start of a 65536-byte chunk, the 65532 bytes
        // after the length are dropped and mSkip carries 1934468 into the next call.
        if (length > kMaxNativeMessageSize) {
            events.push_back({Event::Oversize, {}, length});
            mBuffer.clear();
            mSkip = length;
            continue;
        }
        const std::size_t have = static_cast<std::size_t>(mBuffer.size()) - 4;
        const std::size_t n = std::min<std::size_t>(length - have, size);
        mBuffer.append(data, static_cast<qsizetype>(n));
        data += n;
        size -= n;
        // A declared length of 0 is complete at once and gives a message with an empty payload.
        if (static_cast<std::size_t>(mBuffer.size()) - 4 == length) {
            // mid copies the body into storage of its own, so zeroing mBuffer below leaves the
            // payload intact.
            events.push_back({Event::Message, mBuffer.mid(4), 0});
            // The buffer may have held a password.
            std::fill(mBuffer.begin(), mBuffer.end(), '\0');
            mBuffer.clear();
        }
    }
    return events;
}

// The lookup is exact, case included. A name without a row becomes Unknown and parseNativeRequest
// refuses it, so a new command needs its row here.
ArgumentKind argumentKindOf(const QString& message) {
    static const QHash<QString, ArgumentKind> kinds{
        {QStringLiteral("getDefaultUserName"), ArgumentKind::None},
        {QStringLiteral("isPasswordEnabled"), ArgumentKind::None},
        {QStringLiteral("checkPasswordValidity"), ArgumentKind::String},
        {QStringLiteral("decryptWithPassword"), ArgumentKind::String},
        {QStringLiteral("IsIntialPassCheckComplete"), ArgumentKind::None},
        {QStringLiteral("invalidatePass"), ArgumentKind::None},
        {QStringLiteral("webloginsArray"), ArgumentKind::None},
        {QStringLiteral("allItemsArray"), ArgumentKind::None},
        {QStringLiteral("allTypesDictionary"), ArgumentKind::String},
        {QStringLiteral("reloadDB"), ArgumentKind::None},
        {QStringLiteral("reloadWeblogins"), ArgumentKind::None},
        {QStringLiteral("autoSubmit"), ArgumentKind::None},
        {QStringLiteral("setAutoSubmit"), ArgumentKind::Bool},
        {QStringLiteral("securityLockTime"), ArgumentKind::None},
        {QStringLiteral("setSecurityLockTime"), ArgumentKind::Minutes},
        {QStringLiteral("addNewRecord"), ArgumentKind::NonEmptyString},
        {QStringLiteral("unlock"), ArgumentKind::String},
        {QStringLiteral("lockState"), ArgumentKind::None},
        {QStringLiteral("mainMenu"), ArgumentKind::None},
        {QStringLiteral("menuForSearchString"), ArgumentKind::String},
        {QStringLiteral("webLoginAction"), ArgumentKind::Reference},
        {QStringLiteral("copyToClipBoard"), ArgumentKind::Reference},
        {QStringLiteral("openMakerSite"), ArgumentKind::None},
        {QStringLiteral("setSecurityLockTimeText"), ArgumentKind::String},
        // Menus by the page or the record, so no answer grows with the record count.
        {QStringLiteral("webLoginsMenu"), ArgumentKind::Reference},
        {QStringLiteral("otherRecordsMenu"), ArgumentKind::Reference},
        {QStringLiteral("recordMenu"), ArgumentKind::Reference},
        // The extension's report of the application's fill: {fillId, filled, submitted, reason}.
        {QStringLiteral("fillDone"), ArgumentKind::Object},
        {QStringLiteral("fillPageClosed"), ArgumentKind::Reference},
        {QStringLiteral("openUserGuide"), ArgumentKind::None},
    };
    return kinds.value(message, ArgumentKind::Unknown);
}

// When the JSON cannot be read, request stays untouched. Otherwise its fields are filled before
// the command is checked, so a refusal can still be answered under the right id.
bool parseNativeRequest(const QByteArray& json, NativeRequest* request, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("The message is not a JSON object");
        return false;
    }
    const QJsonObject object = document.object();
    request->id = object.value(QStringLiteral("id"));
    // A missing or non-string name becomes the empty text, which has no row in the table and so
    // ends as Unknown.
    request->message = object.value(QStringLiteral("message")).toString();
    request->argument = object.value(QStringLiteral("argument"));
    const QJsonValue& argument = request->argument;
    bool fits = false;
    switch (argumentKindOf(request->message)) {
    case ArgumentKind::Unknown:
        *error = QStringLiteral("Unknown message");
        return false;
    // An argument sent with such a command is not looked at and does not cause a refusal.
    case ArgumentKind::None:
        fits = true;
        break;
    case ArgumentKind::String:
        fits = argument.isString();
        break;
    case ArgumentKind::NonEmptyString:
        fits = argument.isString() && !argument.toString().isEmpty();
        break;
    case ArgumentKind::Bool:
        fits = argument.isBool();
        break;
    case ArgumentKind::Object:
        fits = argument.isObject();
        break;
    case ArgumentKind::Reference: {
        const double ref = argument.toDouble(-1);
        // The limit is 2^53 - 1, up to which a double holds whole numbers exactly. The range is
        // tested before the cast, because converting a double that does not fit the integer type
        // is undefined. 12.5 is cast to 12, differs and is refused.
        fits = argument.isDouble() && ref >= 0 && ref <= 9007199254740991.0 && ref == static_cast<double>(static_cast<qint64>(ref));
        break;
    }
    case ArgumentKind::Minutes: {
        const double minutes = argument.toDouble(-1);
        // The upper bound is 34560 minutes, or 2073600000 milliseconds, which still fits a 32-bit
        // int.
        fits = argument.isDouble() && minutes >= 1 && minutes <= kMaxLockMinutes &&
               minutes == static_cast<double>(static_cast<int>(minutes));
        break;
    }
    }
    if (!fits)
        *error = QStringLiteral("The argument is missing or of the wrong kind");
    return fits;
}

QByteArray frameNativeMessage(const QJsonObject& message) {
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The limit counts the JSON without the 4 length bytes, as in feed. An empty return can only
    // mean refusal, since even "{}" makes a frame of 6 bytes.
    if (json.size() > static_cast<qsizetype>(kMaxNativeMessageSize))
        return {};
    const auto length = static_cast<std::uint32_t>(json.size());
    QByteArray frame(4, '\0');
    std::memcpy(frame.data(), &length, 4);
    return frame + json;
}

void writeNativeReply(const std::function<void(const QByteArray&)>& write, const QJsonObject& head,
                      const QJsonValue& result) {
    QJsonObject whole = head;
    whole.insert(QStringLiteral("result"), result);
    const QByteArray frame = frameNativeMessage(whole);
    // A frame that fits is sent whole, even for an array. An oversize result that is no array
    // cannot be divided, so an error under the same head replaces it; an oversize array goes on to
    // the splitting below.
    if (!frame.isEmpty() || !result.isArray()) {
        if (frame.isEmpty()) {
            QJsonObject error = head;
            error.insert(QStringLiteral("error"), QStringLiteral("The answer is too large"));
            write(frameNativeMessage(error));
        } else {
            write(frame);
        }
        return;
    }
    // Room for the head and the marks around the entries.
    const qsizetype budget = static_cast<qsizetype>(kMaxNativeMessageSize) - 4096 -
                             QJsonDocument(head).toJson(QJsonDocument::Compact).size();
    const QJsonArray all = result.toArray();
    QJsonArray part;
    qsizetype partSize = 0;
    // Sends the entries collected so far and starts an empty part. Each frame begins again from
    // head, so the receiver can join the parts by what they share.
    const auto flush = [&](bool last) {
        QJsonObject message = head;
        message.insert(QStringLiteral("result"), part);
        if (!last)
            message.insert(QStringLiteral("continued"), true);
        write(frameNativeMessage(message));
        part = QJsonArray();
        partSize = 0;
    };
    for (const QJsonValue& entry : all) {
        // The extra byte stands for the comma between entries.
        const qsizetype size =
            entry.isObject() ? QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact).size() + 1 : 64;
        // The check comes before the append: with 1000000 bytes collected, an entry of 50000 first
        // sends the part and then opens the next one. The test for an empty part avoids sending a
        // frame without entries.
        if (!part.isEmpty() && partSize + size > budget)
            flush(false);
        part.append(entry);
        partSize += size;
    }
    // The loop appends after it flushes, so the last entry is still waiting here; the missing mark
    // tells the receiver that the answer is complete.
    flush(true);
}

} // namespace kv
