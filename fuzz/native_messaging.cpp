// Arbitrary bytes as the browser host's standard input: the frame reader must
// give the same messages however the stream is cut, never keep more than the
// limit, and every message goes through the request check without harm.
#include "plugin/NativeMessaging.h"

#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t cut = data[0] % size;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    kv::NativeMessageReader whole;
    const auto all = whole.feed(bytes, length);
    kv::NativeMessageReader pieces;
    auto split = pieces.feed(bytes, cut < length ? cut : length);
    if (cut < length) {
        auto rest = pieces.feed(bytes + cut, length - cut);
        split.insert(split.end(), rest.begin(), rest.end());
    }
    if (split.size() != all.size() || whole.pending() != pieces.pending() ||
        whole.pending() > kv::kMaxNativeMessageSize + 4)
        std::abort();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind != split[i].kind || all[i].payload != split[i].payload || all[i].declared != split[i].declared)
            std::abort();
        if (all[i].kind != kv::NativeMessageReader::Event::Message)
            continue;
        kv::NativeRequest request;
        QString error;
        if (kv::parseNativeRequest(all[i].payload, &request, &error) == error.isEmpty()) {
            // An answer carries what was asked; it always fits in a frame.
            const QByteArray frame =
                kv::frameNativeMessage(QJsonObject{{"id", request.id}, {"message", request.message}});
            if (frame.size() < 4)
                std::abort();
        } else {
            std::abort();
        }
    }
    return 0;
}
