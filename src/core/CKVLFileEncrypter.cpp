#include "core/CKVLFileEncrypter.h"

#include "core/SecureRandom.h"

#include <cstring>
#include <span>

namespace kv {

CKVLFileEncrypter::CKVLFileEncrypter(const void* key, std::size_t keyLength)
    : mContext(MakeSecure<BLOWFISH_CTX>()) {
    // An empty pass key is the key of one zero byte (an empty C string's NUL); never read
    // past the caller's bytes for it.
    static constexpr std::uint8_t kEmptyKey = 0;
    Blowfish_Init(mContext.get(), keyLength == 0 ? &kEmptyKey : key, keyLength);
}

CKVLFileEncrypter::~CKVLFileEncrypter() {
    Blowfish_Wipe(mContext.get());
}

void CKVLFileEncrypter::walk(std::vector<std::uint8_t>& data, bool encrypt) const {
    // Every block is enciphered on its own, so the whole buffer in one pass
    // gives the same bytes as walking it in pieces of 65,528.
    const std::size_t tail = data.size() % 8;
    if (tail != 0) {
        const std::size_t padded = data.size() + (8 - tail);
        if (data.capacity() >= padded) {
            data.resize(padded, 0);
        } else {
            // Growing would free the plain bytes unwiped: move them by hand.
            std::vector<std::uint8_t> grown(padded, 0);
            std::memcpy(grown.data(), data.data(), data.size());
            SecureZero(data.data(), data.size());
            data.swap(grown);
        }
    }
    Blowfish(mContext.get(), std::span<std::uint8_t>(data), encrypt);
}

} // namespace kv
