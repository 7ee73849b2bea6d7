// Drives the string-table readers and the replace/append operations over
// arbitrary bytes: the first bytes pick an index and offset, the rest is the
// table. Every access must stay inside the table.
#include "core/CStringArray.h"
#include "core/StringTable.h"
#include "core/UID.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::size_t n = data[0];
    const std::size_t offset = data[1];
    const std::size_t textLength = data[2] % 32;
    data += 3;
    size -= 3;
    const std::span<const std::uint8_t> table(data, size);

    std::size_t cursor = 0;
    while (kv::STGetString(table, cursor)) {
    }
    (void)kv::STNumStrings(table);
    (void)kv::STGotoString(table, n);
    (void)kv::STGotoPrevious(table, n < size ? n : size);
    std::size_t count = 0;
    (void)kv::STSizeOfDoubleNULLTerminated(table, count);

    const std::string text(textLength, 'x');
    std::vector<std::uint8_t> block(data, data + size);
    if (kv::STReplaceString(block, offset, n, text)) {
        const auto at = kv::STGotoString(std::span<const std::uint8_t>(block).subspan(offset), n);
        if (!at || std::memcmp(block.data() + offset + *at, text.data(), text.size()) != 0)
            __builtin_trap();
    }
    (void)kv::STAppendString(block, text);

    kv::CStringArray array;
    cursor = 0;
    while (auto s = kv::STGetString(table, cursor))
        array.Add(std::string(*s).c_str());
    if (array.GetSize() > 0)
        array.SetAt(n % array.GetSize(), text.c_str());

    kv::UID uid;
    kv::String_ToUID(std::string_view(reinterpret_cast<const char*>(data), size), uid);
    return 0;
}
