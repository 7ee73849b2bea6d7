#pragma once
// The cipher of attachment files, which the phone applications read too:
// Blowfish keyed by the pass key's bytes, each 8-byte block on its own, a
// last partial block padded with zero bytes. No header, length or magic, so a
// file of n bytes is stored as n rounded up to a multiple of 8 and comes back
// with its padding.
#include "core/Blowfish.h"
#include "core/SecureMemory.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv {

class CKVLFileEncrypter {
public:
    // The first keyLength bytes of key (the pass key's character count; its
    // UTF-8 bytes when it is longer in UTF-8).
    CKVLFileEncrypter(const void* key, std::size_t keyLength);
    explicit CKVLFileEncrypter(std::string_view passKey)
        : CKVLFileEncrypter(passKey.data(), passKey.size()) {}
    ~CKVLFileEncrypter();
    CKVLFileEncrypter(const CKVLFileEncrypter&) = delete;
    CKVLFileEncrypter& operator=(const CKVLFileEncrypter&) = delete;

    // In place; a length that is not a multiple of 8 grows by the zero padding (1 to 7 bytes).
    void EncryptData(std::vector<std::uint8_t>& data) const { walk(data, true); }
    // In place; stored files are whole blocks, anything else is padded the same way first.
    void DecryptData(std::vector<std::uint8_t>& data) const { walk(data, false); }

    // The stored size of n plain bytes.
    static std::uint64_t PaddedSize(std::uint64_t plainSize) { return (plainSize + 7) / 8 * 8; }

private:
    void walk(std::vector<std::uint8_t>& data, bool encrypt) const;
    SecureUniquePtr<BLOWFISH_CTX> mContext;
};

} // namespace kv
