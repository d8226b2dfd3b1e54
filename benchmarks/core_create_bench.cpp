// The load of a ROM image of the supported size (1,048,576 bytes) into the
// static core, as the program does once the file is read: core_create whole
// (the size check, the image's SHA-256 against the build's digest, the
// core's allocations, the copy of the image, the machine's power-on) and
// core_destroy, and beside it its parts: core_create refusing an image of
// the right size whose digest differs (the size check and the digest alone),
// the SHA-256 of 1 MiB alone, and the allocation and copy of 1 MiB alone.
// The benchmark is linked as a build made for the power_on image, so that
// image is the accepted one.
// Run by hand: build/native/benchmarks/benchmark_core_create_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/machine.h"
#include "core/sha256.h"
#include "core/static_core.h"
#include "power_on_image.h"
#include "tests/image_file.h"

namespace {

void count_image_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CORE_ROM_SIZE));
}

std::vector<uint8_t> read_power_on_image(benchmark::State& state)
{
    std::vector<uint8_t> image = test_read_image(power_on_image_path);
    if (image.size() != CORE_ROM_SIZE)
        state.SkipWithError("cannot read the power_on image");
    return image;
}

void BM_CoreCreate(benchmark::State& state)
{
    const std::vector<uint8_t> image = read_power_on_image(state);
    if (image.size() != CORE_ROM_SIZE)
        return;
    char error[256] = {};
    for (auto _ : state) {
        StaticCore* core = nullptr;
        if (!core_create(&core, image.data(), image.size(), error, sizeof error)) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(core);
        core_destroy(core);
    }
    count_image_bytes(state);
    // What core_create allocates: the core, the machine and the copy of it
    // the APU's catch-up keeps, and the image's copy.
    state.counters["allocated_mib"] =
        double(sizeof(StaticCore) + 2 * sizeof(Machine) + CORE_ROM_SIZE) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CoreCreate)->Unit(benchmark::kMicrosecond);

void BM_CoreCreateRefused(benchmark::State& state)
{
    std::vector<uint8_t> image = read_power_on_image(state);
    if (image.size() != CORE_ROM_SIZE)
        return;
    image[CORE_ROM_SIZE / 2] ^= 0x01;  // one bit off: the digest differs
    char error[256] = {};
    for (auto _ : state) {
        StaticCore* core = nullptr;
        if (core_create(&core, image.data(), image.size(), error, sizeof error)) {
            core_destroy(core);
            state.SkipWithError("an image whose digest differs was accepted");
            break;
        }
        benchmark::DoNotOptimize(core);
    }
    count_image_bytes(state);
}
BENCHMARK(BM_CoreCreateRefused)->Unit(benchmark::kMicrosecond);

void BM_ImageDigest(benchmark::State& state)
{
    const std::vector<uint8_t> image = read_power_on_image(state);
    if (image.size() != CORE_ROM_SIZE)
        return;
    uint8_t digest[SHA256_DIGEST_SIZE];
    for (auto _ : state) {
        if (!sha256_digest(image.data(), image.size(), digest)) {
            state.SkipWithError("sha256_digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    count_image_bytes(state);
}
BENCHMARK(BM_ImageDigest)->Unit(benchmark::kMicrosecond);

void BM_ImageCopy(benchmark::State& state)
{
    const std::vector<uint8_t> image = read_power_on_image(state);
    if (image.size() != CORE_ROM_SIZE)
        return;
    for (auto _ : state) {
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(CORE_ROM_SIZE));
        if (copy == nullptr) {
            state.SkipWithError("out of memory");
            break;
        }
        std::memcpy(copy, image.data(), CORE_ROM_SIZE);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        std::free(copy);
    }
    count_image_bytes(state);
}
BENCHMARK(BM_ImageCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
