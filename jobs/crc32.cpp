#include "jobs/crc32.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PALVI_CRC32_CLMUL 1
#endif

// The table path loads eight bytes as two 32-bit words and takes the first
// byte from the low end of the first word.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "crc32.cpp: the eight-bytes-a-step CRC-32 needs a little-endian host"
#endif

namespace
{

using Tables = std::array<std::array<uint32_t, 256>, 8>;
constexpr Tables make_tables()
{
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}
constexpr Tables kTables = make_tables();

// Runs the register (preset and final XOR left to the caller) over len bytes.
uint32_t table_update(uint32_t crc, const uint8_t *p, size_t len)
{
    // Slicing by eight: one step per eight bytes through the derived tables.
    for (; len >= 8; len -= 8, p += 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
              kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
              kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    }
    while (len--)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#ifdef PALVI_CRC32_CLMUL

// Folding needs at least four 16-byte lanes to start with.
constexpr size_t kClmulMinimum = 64;

#define PALVI_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

PALVI_CLMUL_TARGET inline __m128i load(const uint8_t *q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// Moves a 128-bit lane forward by the distance k stands for (its two halves
// multiplied by their powers of x) and adds it onto the data found there.
PALVI_CLMUL_TARGET inline __m128i fold(__m128i a, __m128i k, __m128i next)
{
    const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds 64 bytes a step in four 128-bit lanes, then the lanes into one, then
// reduces it to 32 bits (Barrett). The constants are powers of x modulo the
// CRC polynomial in the bit-reflected domain: x^(4*128 +- 32) and
// x^(128 +- 32) for the folds, x^64 for the last fold, the polynomial and its
// Barrett quotient for the reduction. Takes a multiple of 16 bytes, at least
// 64; returns the register.
PALVI_CLMUL_TARGET uint32_t clmul_update(uint32_t crc, const uint8_t *p, size_t len)
{
    const __m128i fold4 = _mm_set_epi64x(0x01C6E41596, 0x0154442BD4);
    const __m128i fold1 = _mm_set_epi64x(0x00CCAA009E, 0x01751997D0);
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163CD6124);
    const __m128i barrett = _mm_set_epi64x(0x01F7011641, 0x01DB710641);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    len -= 64;
    for (; len >= 64; len -= 64, p += 64) {
        x1 = fold(x1, fold4, load(p));
        x2 = fold(x2, fold4, load(p + 16));
        x3 = fold(x3, fold4, load(p + 32));
        x4 = fold(x4, fold4, load(p + 48));
    }
    x1 = fold(x1, fold1, x2);
    x1 = fold(x1, fold1, x3);
    x1 = fold(x1, fold1, x4);
    for (; len >= 16; len -= 16, p += 16)
        x1 = fold(x1, fold1, load(p));

    // 128 bits to 64.
    __m128i t = _mm_clmulepi64_si128(x1, fold1, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00);
    x1 = _mm_xor_si128(x1, t);

    // 64 bits to 32.
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool clmul_supported()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return supported;
}

#endif

uint32_t run(Crc32Path path, uint32_t before, const void *data, uint32_t len)
{
    if (len == 0 || data == nullptr)
        return before;
    const auto *p = static_cast<const uint8_t *>(data);
    size_t n = len;
    uint32_t crc = before ^ 0xFFFFFFFFu;
#ifdef PALVI_CRC32_CLMUL
    if (path == Crc32Path::Clmul && n >= kClmulMinimum && clmul_supported()) {
        const size_t whole = n & ~size_t{15};
        crc = clmul_update(crc, p, whole);
        p += whole;
        n -= whole;
    }
#else
    (void)path;
#endif
    return table_update(crc, p, n) ^ 0xFFFFFFFFu;
}

} // namespace

bool crc32_path_available(Crc32Path path)
{
#ifdef PALVI_CRC32_CLMUL
    if (path == Crc32Path::Clmul)
        return clmul_supported();
#endif
    return path == Crc32Path::Table;
}

uint32_t crc32_calc_with(Crc32Path path, const void *data, uint32_t len)
{
    return run(path, 0, data, len);
}

uint32_t crc32_calc(const void *data, uint32_t len)
{
    return run(Crc32Path::Clmul, 0, data, len);
}

uint32_t crc32_update(uint32_t crc, const void *data, uint32_t len)
{
    return run(Crc32Path::Clmul, crc, data, len);
}
