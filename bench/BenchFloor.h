#pragma once
// The floor under a load of the record file: one read of the file and Blowfish
// over its whole 8-byte blocks, with nothing parsed.
#include "core/Blowfish.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>

namespace kvbench {

// False when the file cannot be read.
inline bool readAndDecrypt(const kv::BLOWFISH_CTX& ctx, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    kv::Blowfish(&ctx,
                 std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                         static_cast<std::size_t>(bytes.size()) & ~std::size_t{7}),
                 false);
    benchmark::DoNotOptimize(bytes.data());
    return true;
}

} // namespace kvbench
