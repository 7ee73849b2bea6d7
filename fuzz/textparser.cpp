// Drives the field and line readers of the text parser over arbitrary bytes.
#include "core/TextParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool AtEnd(std::string_view rest) {
    return rest.empty() || rest[0] == '\0';
}

// Each step must consume something or stop at the end; the position stays inside the text.
template <typename Step> void Walk(std::string_view text, Step step) {
    std::string_view rest = text;
    while (!AtEnd(rest)) {
        std::string_view next = step(rest);
        Check(next.data() >= rest.data() && next.data() + next.size() == text.data() + text.size());
        if (next.data() == rest.data())
            break;
        rest = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out;

    Walk(text, [&](std::string_view rest) {
        std::string_view next = kv::GetNextLine(rest, out, 64);
        Check(out.size() <= 64);
        return next;
    });
    Walk(text, [&](std::string_view rest) {
        std::string_view next = kv::GetNextField(rest, out);
        Check(out.size() <= rest.size());
        // A field written back reads back the same.
        std::string written, again;
        kv::WriteField(written, out, true, true);
        kv::GetNextField(written, again);
        Check(again == out);
        return next;
    });
    Walk(text, [&](std::string_view rest) { return kv::GetNextSpecialField(rest, out, "\r\n"); });
    Walk(text, [&](std::string_view rest) {
        std::string_view next = kv::GetNextField1Password(rest, out, "\t\t");
        return next.data() == rest.data() ? kv::SkipReturns(rest) : next;
    });
    Walk(text, [&](std::string_view rest) {
        std::vector<std::uint8_t> bytes;
        std::string_view next = kv::ReadHexBytes(rest, bytes);
        Check(bytes.size() * 2 <= rest.size());
        return next;
    });
    Walk(text, [&](std::string_view rest) {
        int n = 0;
        bool b = false;
        kv::SValue v = 0;
        rest = kv::ReadNumber(rest, n);
        rest = kv::ReadBool(rest, b);
        return kv::ReadSValue(rest, v);
    });
    Walk(text, [&](std::string_view rest) { return kv::SkipLine(rest); });
    Walk(text, [&](std::string_view rest) {
        return kv::GetNextToken(rest, out).data() == rest.data() ? kv::GetNextToken(rest)
                                                                 : kv::GetNextToken(rest, out);
    });
    return 0;
}
