// Arbitrary bytes through the BlackBerry and Windows Phone exchange-file reader; whatever it accepts must
// give a reply document that the reader accepts in turn, with as many records.
#include "platform/DictionaryKeys.h"
#include "sync/KVLBlackBerryXMLParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    kv::KVLBlackBerryXMLParser reader;
    reader.setMaxFileBytes(1 << 20);
    const auto read = reader.parseBytes(input);
    if (!read) {
        if (reader.lastError().isEmpty())
            std::abort(); // a refusal must say why
        return 0;
    }
    kv::KVLBlackBerryXMLParser writer;
    writer.setMIsFromSimulator(reader.mIsFromSimulator());
    const QByteArray reply = writer.documentForSnapshot(*read);
    kv::KVLBlackBerryXMLParser again;
    const auto second = again.parseBytes(reply);
    if (!second)
        std::abort();
    for (const auto key : {kv::keys::kCategories, kv::keys::kTypes, kv::keys::kRecords})
        if (second->value(key).toList().size() != read->value(key).toList().size())
            std::abort();
    return 0;
}
