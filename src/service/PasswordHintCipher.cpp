#include "service/PasswordHintCipher.h"

#include "core/Rijndael.h"
#include "core/SecureRandom.h"

#include <QStringDecoder>

#include <array>
#include <cstdint>
#include <cstring>

namespace kv {

namespace {

constexpr int kBlock = 16;

class HintKey {
public:
    explicit HintKey(const QString& answer) {
        QByteArray utf8 = answer.toUtf8();
        std::memcpy(mKey.data(), utf8.constData(),
                    std::min<std::size_t>(mKey.size(), std::size_t(utf8.size())));
        SecureZero(utf8.data(), std::size_t(utf8.size()));
        const std::array<std::uint8_t, kBlock> chain{};
        mCipher.MakeKey(mKey.data(), chain.data(), kBlock, kBlock);
    }
    ~HintKey() { SecureZero(mKey.data(), mKey.size()); }
    HintKey(const HintKey&) = delete;
    HintKey& operator=(const HintKey&) = delete;
    CRijndael& cipher() { return mCipher; }

private:
    std::array<std::uint8_t, kBlock> mKey{};
    CRijndael mCipher;
};

} // namespace

QByteArray PasswordHintEncrypt(const QString& text, const QString& answer) {
    QByteArray plain = text.toUtf8();
    const qsizetype blocks = plain.size() / kBlock + 1;
    const qsizetype length = plain.size();
    plain.resize(blocks * kBlock);
    std::memset(plain.data() + length, 0, std::size_t(plain.size() - length));
    QByteArray out(plain.size(), '\0');
    HintKey key(answer);
    for (qsizetype i = 0; i < blocks; ++i)
        key.cipher().DefEncryptBlock(plain.constData() + i * kBlock, out.data() + i * kBlock);
    SecureZero(plain.data(), std::size_t(plain.size()));
    return out;
}

QString PasswordHintDecrypt(const QByteArray& data, const QString& answer) {
    const qsizetype blocks = data.size() / kBlock;
    QByteArray plain;
    plain.reserve(blocks * kBlock);
    HintKey key(answer);
    std::array<char, kBlock> block{};
    for (qsizetype i = 0; i < blocks; ++i) {
        key.cipher().DefDecryptBlock(data.constData() + i * kBlock, block.data());
        const void* zero = std::memchr(block.data(), 0, block.size());
        const qsizetype keep = zero ? static_cast<const char*>(zero) - block.data() : kBlock;
        plain.append(block.data(), keep);
    }
    SecureZero(block.data(), block.size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(plain);
    SecureZero(plain.data(), std::size_t(plain.size()));
    if (decoder.hasError())
        return {};
    if (text.isNull())
        text = QLatin1String(""); // an empty hint is still a hint
    return text;
}

} // namespace kv
