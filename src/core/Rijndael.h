#pragma once
// Rijndael with keys and blocks of 16, 24 or 32 bytes; with 16-byte blocks
// it is AES. Used for the encrypted password hints (16-byte key, zero chain,
// one 16-byte block at a time).
#include <cstddef>
#include <cstdint>

namespace kv {

class CRijndael {
public:
    // Modes of Encrypt and Decrypt; any other value means ECB.
    enum { ECB = 0, CBC = 1, CFB = 2 };
    enum { MAX_BLOCK_SIZE = 32, MAX_ROUNDS = 14, DEFAULT_BLOCK_SIZE = 16 };

    CRijndael();
    virtual ~CRijndael();

    CRijndael(const CRijndael&) = delete;
    CRijndael& operator=(const CRijndael&) = delete;

    // Sets the key and the chain block (blockSize bytes; a null chain counts
    // as all zero). Throws std::invalid_argument for a null key or a length
    // other than 16, 24 or 32.
    void MakeKey(const void* key, const void* chain, int keyLength = DEFAULT_BLOCK_SIZE,
                 int blockSize = DEFAULT_BLOCK_SIZE);

    // One block of the block size; in and out may be the same. Throw
    // std::logic_error without a key.
    void EncryptBlock(const void* in, void* out);
    void DecryptBlock(const void* in, void* out);

    // The same for 16-byte blocks; throw std::logic_error without a key or
    // when the block size is not 16.
    void DefEncryptBlock(const void* in, void* out);
    void DefDecryptBlock(const void* in, void* out);

    // count bytes, block by block, in mode CBC, CFB or ECB. The running chain
    // block carries over from call to call; only MakeKey (or ResetChain) sets
    // it back. Throws std::logic_error without a key and std::invalid_argument
    // when count is 0 or not a multiple of the block size. in and out may be
    // the same buffer.
    void Encrypt(const void* in, void* out, std::size_t count, int mode = ECB);
    void Decrypt(const void* in, void* out, std::size_t count, int mode = ECB);

    // XORs block-size bytes of other into buffer; std::logic_error without a key.
    void Xor(void* buffer, const void* other) const;

    // Back to the chain block given to MakeKey.
    void ResetChain();

    // 0 before MakeKey.
    int GetKeyLength() const;
    int GetBlockSize() const;
    int GetRounds() const;

private:
    void RequireKey() const;
    void Crypt(const void* in, void* out, std::size_t count, int mode, bool encrypt);

    bool m_bKeyInit = false;
    std::uint32_t m_Ke[MAX_ROUNDS + 1][MAX_BLOCK_SIZE / 4] = {};
    std::uint32_t m_Kd[MAX_ROUNDS + 1][MAX_BLOCK_SIZE / 4] = {};
    int m_keylength = 0;
    int m_blockSize = 0;
    int m_iROUNDS = 0;
    std::uint8_t m_chain0[MAX_BLOCK_SIZE] = {};
    std::uint8_t m_chain[MAX_BLOCK_SIZE] = {};
};

} // namespace kv
