// Plain export and CSV text through the whole import, with the date readers.
#include "ExchangeFuzzDatabase.h"
#include "core/DateText.h"
#include "core/KevrolinExport.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kv::ParseStoredDate(text);
    kv::ParseMediumDate(text);
    kv::CKevrolinDatabase& db = kvfuzz::EmptyDatabase();
    std::vector<std::string> names;
    kv::DoImport(db, text, kv::kFileTypePlain, nullptr, nullptr, &names);
    return 0;
}
