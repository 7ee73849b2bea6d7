// Blowfish ECB throughput on 1 MiB: our in-place mode (in the 65,528-byte
// chunks its 16-bit length allows) beside libcrypto's block function.
#include "core/Blowfish.h"

#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kSize = 1 << 20;
constexpr std::size_t kChunk = 65'528; // largest multiple of 8 below 65,536
const std::uint8_t kKey[] = "correct horse battery staple";

void BM_Blowfish_InPlaceChunks(benchmark::State& state) {
    kv::BLOWFISH_CTX ctx;
    kv::Blowfish_Init(&ctx, kKey, sizeof kKey - 1);
    std::vector<std::uint8_t> buffer(kSize, 0x5A);
    for (auto _ : state) {
        for (std::size_t at = 0; at < kSize; at += kChunk) {
            const std::size_t n = kSize - at < kChunk ? kSize - at : kChunk;
            kv::Blowfish(&ctx, buffer.data() + at, static_cast<std::uint16_t>(n), true);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Blowfish_InPlaceChunks);

void BM_Blowfish_Span(benchmark::State& state) {
    kv::BLOWFISH_CTX ctx;
    kv::Blowfish_Init(&ctx, kKey, sizeof kKey - 1);
    std::vector<std::uint8_t> buffer(kSize, 0x5A);
    for (auto _ : state) {
        kv::Blowfish(&ctx, std::span<std::uint8_t>(buffer), true);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Blowfish_Span);

void BM_Libcrypto_BF_ecb(benchmark::State& state) {
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(sizeof kKey - 1), kKey);
    std::vector<std::uint8_t> buffer(kSize, 0x5A);
    for (auto _ : state) {
        for (std::size_t at = 0; at < kSize; at += 8)
            BF_ecb_encrypt(buffer.data() + at, buffer.data() + at, &key, BF_ENCRYPT);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Libcrypto_BF_ecb);

void BM_Blowfish_KeySchedule(benchmark::State& state) {
    kv::BLOWFISH_CTX ctx;
    for (auto _ : state) {
        kv::Blowfish_Init(&ctx, kKey, sizeof kKey - 1);
        benchmark::DoNotOptimize(&ctx);
    }
}
BENCHMARK(BM_Blowfish_KeySchedule);

void BM_Libcrypto_BF_set_key(benchmark::State& state) {
    BF_KEY key;
    for (auto _ : state) {
        BF_set_key(&key, static_cast<int>(sizeof kKey - 1), kKey);
        benchmark::DoNotOptimize(&key);
    }
}
BENCHMARK(BM_Libcrypto_BF_set_key);

} // namespace

#pragma GCC diagnostic pop
