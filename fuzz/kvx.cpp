// kVX text, with and without a password, through the whole import.
#include "ExchangeFuzzDatabase.h"
#include "core/CSVSupport.h"
#include "core/KevrolinExport.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // First byte: bit 0 a password, bits 1-3 the kind asked for.
    static constexpr kv::EFileType kKinds[] = {
        kv::kFileTypeKVX1,      kv::kFileTypeKVX2,       kv::kFileTypeKVX3, kv::kFileTypeKVX4,
        kv::kFileTypeClipboard, kv::kFileTypeKVXUnknown, kv::kFileTypeKVX3, kv::kFileTypeKVX4};
    const char* password = (data[0] & 1) ? "fuzz" : nullptr;
    const kv::EFileType kind = kKinds[(data[0] >> 1) & 7];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    kv::CKevrolinDatabase& db = kvfuzz::EmptyDatabase();
    kv::AttachmentIdMap ids;
    std::vector<std::string> names;
    kv::DoImport(db, text, kind, password, &ids, &names);
    kv::ImportKVXClipboard(db, text);
    return 0;
}
