// Other products' exports: the kind found by GetFileType, or the one the
// first byte chooses for text without a marker, through the whole import.
#include "ExchangeFuzzDatabase.h"
#include "core/ImportReaders.h"
#include "core/KevrolinExport.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static constexpr kv::EFileType kChosen[] = {kv::kFileTypeCryptInfo, kv::kFileTypeTopSecret,
                                                kv::kFileTypeYAPS,      kv::kFileTypeMobileAM,
                                                kv::kFileTypeEWallet,   kv::kFileType1Password};
    kv::EFileType kind = kChosen[data[0] % 6];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (kind != kv::kFileTypeTopSecret) {
        const kv::EFileType found = kv::GetFileType(text);
        if (found == kv::kFileTypeNotText)
            return 0;
        if (found != kv::kFileTypeOtherText)
            kind = found;
    }
    kv::CKevrolinDatabase& db = kvfuzz::EmptyDatabase();
    std::vector<std::string> names;
    kv::DoImport(db, text, kind, nullptr, nullptr, &names);
    return 0;
}
