// The mail service's reply, read in chunks as the network hands it over: any
// bytes, cut anywhere, give one of the outcomes and never read out of bounds.
#include "panels/mail/HPost.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses the chunk length, the rest is the reply.
    const qsizetype chunk = 1 + data[0] % 64;
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QByteArray tail;
    bool sent = false;
    for (qsizetype at = 0; at < reply.size(); at += chunk) {
        const kv::HPost::Phrase phrase = kv::HPost::scanReplyChunk(tail, reply.mid(at, chunk));
        if (phrase == kv::HPost::Phrase::Gibberish || phrase == kv::HPost::Phrase::InvalidAddress)
            return 0;
        sent = sent || phrase == kv::HPost::Phrase::Sent;
    }
    // A whole phrase in the reply is found whatever the cut.
    if (reply.contains(kv::HPost::kSent) && !reply.contains(kv::HPost::kGibberish) &&
        !reply.contains(kv::HPost::kInvalidAddress) && !sent)
        __builtin_trap();
    return 0;
}
