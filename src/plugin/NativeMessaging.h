#pragma once
// Native messaging: each message is a 4-byte length in the machine's byte
// order followed by that many bytes of UTF-8 JSON.
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv {

// Browsers send at most this much to a host in one message we accept, and take
// at most this much from it.
inline constexpr std::uint32_t kMaxNativeMessageSize = 1024 * 1024;
// The longest plug-in lock time, in minutes (a timer takes milliseconds in an int).
inline constexpr int kMaxLockMinutes = 24 * 60 * 24;

// Cuts the incoming byte stream into messages. A message longer than the
// limit is reported and its bytes are skipped without being kept, so the
// stream stays in step.
class NativeMessageReader {
public:
    struct Event {
        enum Kind { Message, Oversize } kind;
        QByteArray payload;         // Message
        std::uint32_t declared = 0; // Oversize
    };

    // Takes the bytes read; returns the complete messages and refusals, in order.
    std::vector<Event> feed(const char* data, std::size_t size);
    // Bytes of an unfinished message held (for the end of input).
    std::size_t pending() const { return static_cast<std::size_t>(mBuffer.size()); }

private:
    QByteArray mBuffer;
    std::uint64_t mSkip = 0;
};

// One request of the extension: {"id": any, "message": name, "argument": value}.
struct NativeRequest {
    QJsonValue id;
    QString message;
    QJsonValue argument;
};
// What a command takes; Unknown for a name that is no command.
enum class ArgumentKind { Unknown, None, String, NonEmptyString, Bool, Minutes, Reference, Object };
ArgumentKind argumentKindOf(const QString& message);
// The request, or the error text to answer with (`request` keeps what could be read).
bool parseNativeRequest(const QByteArray& json, NativeRequest* request, QString* error);

// The frame of one message; empty when the JSON is over the limit.
QByteArray frameNativeMessage(const QJsonObject& message);

// Writes the answer to a request as frames under the limit: a large array
// is split over several frames with the same "id", all but the last marked
// "continued". `write` gets whole frames.
void writeNativeReply(const std::function<void(const QByteArray& frame)>& write, const QJsonObject& head,
                      const QJsonValue& result);

} // namespace kv
