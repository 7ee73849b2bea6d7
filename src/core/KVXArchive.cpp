#include "core/KVXArchive.h"

#include "core/ExchangeErrors.h"

#include <algorithm>
#include <set>

namespace kv {
namespace {

// A cursor that never reads past the bytes it was given.
class Reader {
public:
    explicit Reader(std::string_view bytes) : mBytes(bytes) {}
    bool take(std::size_t n, std::string_view& out) {
        if (n > mBytes.size() - mPos)
            return false;
        out = mBytes.substr(mPos, n);
        mPos += n;
        return true;
    }
    template <typename T>
    bool number(T& value) {
        std::string_view raw;
        if (!take(sizeof(T), raw))
            return false;
        value = 0;
        for (char c : raw)
            value = static_cast<T>((value << 8) | static_cast<std::uint8_t>(c));
        return true;
    }
    bool atEnd() const { return mPos == mBytes.size(); }

private:
    std::string_view mBytes;
    std::size_t mPos = 0;
};

template <typename T>
void put(std::string& out, T value) {
    for (int shift = static_cast<int>(sizeof(T)) * 8 - 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

bool HasControlOrSlash(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<std::uint8_t>(c);
        return u < 0x20 || u == 0x7F || c == '/' || c == '\\';
    });
}

// The kVX file's name: one plain file name ending ".kvx"; it is shown, never made a path.
bool IsKVXName(std::string_view name) {
    return name.size() > 4 && name.size() <= kKVXArchiveMaxName && name.front() != '.' &&
           name.substr(name.size() - 4) == ".kvx" && !HasControlOrSlash(name);
}

} // namespace

std::string KVXArchiveAttachmentId(std::string_view name) {
    constexpr std::string_view kSuffix = ".kva";
    if (name.size() <= kSuffix.size() || name.size() > 8 + kSuffix.size() ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return {};
    const std::string_view id = name.substr(0, name.size() - kSuffix.size());
    const bool hex = std::all_of(id.begin(), id.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex ? std::string(id) : std::string();
}

bool IsKVXArchive(std::string_view bytes) {
    return bytes.substr(0, kKVXArchiveSignature.size()) == kKVXArchiveSignature;
}

int ReadKVXArchive(std::string_view bytes, KVXArchive& archive) {
    if (!IsKVXArchive(bytes))
        return kExchangeErrArchiveDamaged;
    Reader reader(bytes.substr(kKVXArchiveSignature.size()));
    std::uint16_t version = 0;
    std::uint32_t count = 0;
    if (!reader.number(version) || version != kKVXArchiveVersion || !reader.number(count) || count == 0 ||
        count > kKVXArchiveMaxEntries)
        return kExchangeErrArchiveDamaged;
    KVXArchive read;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t nameLength = 0;
        std::uint32_t dataLength = 0;
        std::string_view name, data;
        if (!reader.number(nameLength) || !reader.take(nameLength, name) || !reader.number(dataLength) ||
            !reader.take(dataLength, data))
            return kExchangeErrArchiveDamaged;
        if (i == 0) {
            if (!IsKVXName(name))
                return kExchangeErrArchiveBadName;
            read.kvxName = std::string(name);
            read.kvx = data;
            continue;
        }
        const std::string id = KVXArchiveAttachmentId(name);
        if (id.empty() || !read.attachments.emplace(id, data).second)
            return kExchangeErrArchiveBadName;
    }
    if (!reader.atEnd())
        return kExchangeErrArchiveDamaged;
    archive = std::move(read);
    return 0;
}

int WriteKVXArchive(std::string_view kvxName, std::string_view kvx,
                    const std::vector<std::pair<std::string, std::string>>& attachments, std::string& out) {
    if (!IsKVXName(kvxName) || attachments.size() + 1 > kKVXArchiveMaxEntries || kvx.size() > UINT32_MAX)
        return kExchangeErrArchiveBadName;
    std::set<std::string> ids;
    for (const auto& [name, data] : attachments) {
        const std::string id = KVXArchiveAttachmentId(name);
        if (id.empty() || !ids.insert(id).second || data.size() > UINT32_MAX)
            return kExchangeErrArchiveBadName;
    }
    const auto entry = [&out](std::string_view name, std::string_view data) {
        put(out, static_cast<std::uint16_t>(name.size()));
        out.append(name);
        put(out, static_cast<std::uint32_t>(data.size()));
        out.append(data);
    };
    out.append(kKVXArchiveSignature);
    put(out, kKVXArchiveVersion);
    put(out, static_cast<std::uint32_t>(attachments.size() + 1));
    entry(kvxName, kvx);
    for (const auto& [name, data] : attachments)
        entry(name, data);
    return 0;
}

} // namespace kv
