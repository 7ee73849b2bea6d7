// Attachment files come from phones: decrypting any bytes under any key must
// stay inside the buffer, give whole blocks, and encrypt back to the same
// bytes. The same input also drives the name checks for outside names.
#include "core/CKVLFileEncrypter.h"
#include "service/WrapperAttachmentSupport.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 57, size - 1);
    const std::uint8_t* key = data + 1;
    std::vector<std::uint8_t> file(data + 1 + keyLength, data + size);
    const std::vector<std::uint8_t> original = file;

    kv::CKVLFileEncrypter encrypter(key, keyLength);
    encrypter.DecryptData(file);
    if (file.size() % 8 != 0 || file.size() != kv::CKVLFileEncrypter::PaddedSize(original.size()))
        std::abort();
    encrypter.EncryptData(file);
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (file[i] != original[i] && original.size() % 8 == 0)
            std::abort();
    }

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString name = kv::WrapperAttachmentSupport::safeAttachmentName(text);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".."))
        std::abort();
    const kv::WrapperAttachmentSupport support(QStringLiteral("/data"));
    const QString path = support.completePathToAttachmentsWithRecordUID(text);
    if (!path.isEmpty() && !path.startsWith(QLatin1String("/data/Files/")))
        std::abort();
    if (path.mid(12).contains(QLatin1Char('/')))
        std::abort();
    return 0;
}
