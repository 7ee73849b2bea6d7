#include "core/CKVLFileEncrypter.h"

#include <span>

namespace kv {

CKVLFileEncrypter::CKVLFileEncrypter(const void* key, std::size_t keyLength) {
    // An empty pass key is the key of one zero byte (an empty C string's NUL); never read
    // past the caller's bytes for it.
    static constexpr std::uint8_t kEmptyKey = 0;
    Blowfish_Init(&mContext, keyLength == 0 ? &kEmptyKey : key, keyLength);
}

CKVLFileEncrypter::~CKVLFileEncrypter() {
    Blowfish_Wipe(&mContext);
}

void CKVLFileEncrypter::walk(std::vector<std::uint8_t>& data, bool encrypt) const {
    // Every block is enciphered on its own, so the whole buffer in one pass
    // gives the same bytes as walking it in pieces of 65,528.
    const std::size_t tail = data.size() % 8;
    if (tail != 0)
        data.resize(data.size() + (8 - tail), 0);
    Blowfish(&mContext, std::span<std::uint8_t>(data), encrypt);
}

} // namespace kv
