/*
 * Implements the Blowfish block cipher over a global context, handling byte buffers in ECB mode as
 * pairs of little-endian 32-bit words. bf_set_device_key rekeys g_blowfish from an 8-byte key, and
 * bf_encrypt_ecb and bf_decrypt_ecb then transform whole 8-byte blocks in place with that context.
 */
#include "crypto/blowfish.h"

#include <cstring>

#include "platform/little_endian.h"

namespace
{

// Unkeyed, the context holds the cipher's initial constants.
BlowfishContext initial_context()
{
    BlowfishContext ctx;
    std::memcpy(ctx.P, kBlowfishInitP, sizeof ctx.P);
    std::memcpy(ctx.S, kBlowfishInitS, sizeof ctx.S);
    return ctx;
}

inline uint32_t feistel(const BlowfishContext *ctx, uint32_t x)
{
    return ((ctx->S[0][x >> 24] + ctx->S[1][(x >> 16) & 0xFF]) ^ ctx->S[2][(x >> 8) & 0xFF]) +
           ctx->S[3][x & 0xFF];
}

// Each 8-byte block is read as two little-endian words, passed through the block function and
// written back in place.
template <typename BlockFn> void ecb(uint8_t *buf, uint32_t len, BlockFn fn)
{
    if (!buf)
        return;
    // A tail shorter than a block is left alone rather than read or written past the end.
    for (uint32_t off = 0; len - off >= 8; off += 8) {
        uint32_t l = get_le32(buf + off);
        uint32_t r = get_le32(buf + off + 4);
        fn(&g_blowfish, &l, &r);
        put_le32(buf + off, l);
        put_le32(buf + off + 4, r);
    }
}

} // namespace

BlowfishContext g_blowfish = initial_context();

bool bf_init(BlowfishContext *ctx, const uint8_t *key, uint32_t key_len)
{
    if (!ctx || !key || key_len == 0)
        return false;

    *ctx = initial_context();

    uint32_t k = 0;
    // Key bytes are packed four at a time, most significant first, and wrap around the key: with
    // key_len 5 the second word is built from bytes 4, 0, 1 and 2.
    for (uint32_t &p : ctx->P) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = (word << 8) | key[k];
            k = (k + 1) % key_len;
        }
        p ^= word;
    }

    // Starting from a zero block, each encryption runs on the partly rekeyed context, and its
    // output replaces the next two P entries, then every S-box entry in turn.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        bf_encrypt_block(ctx, &l, &r);
        ctx->P[i] = l;
        ctx->P[i + 1] = r;
    }
    for (auto &box : ctx->S) {
        for (int i = 0; i < 256; i += 2) {
            bf_encrypt_block(ctx, &l, &r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
    return true;
}

void bf_encrypt_block(const BlowfishContext *ctx, uint32_t *left, uint32_t *right)
{
    uint32_t l = *left, r = *right;
    for (int i = 0; i < 16; i += 2) {
        l ^= ctx->P[i];
        r ^= feistel(ctx, l);
        r ^= ctx->P[i + 1];
        l ^= feistel(ctx, r);
    }
    *left = r ^ ctx->P[17];
    *right = l ^ ctx->P[16];
}

void bf_decrypt_block(const BlowfishContext *ctx, uint32_t *left, uint32_t *right)
{
    uint32_t l = *left, r = *right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= ctx->P[i];
        r ^= feistel(ctx, l);
        r ^= ctx->P[i - 1];
        l ^= feistel(ctx, r);
    }
    *left = r ^ ctx->P[0];
    *right = l ^ ctx->P[1];
}

void bf_encrypt_ecb(uint8_t *buf, uint32_t len)
{
    ecb(buf, len, bf_encrypt_block);
}

void bf_decrypt_ecb(uint8_t *buf, uint32_t len)
{
    ecb(buf, len, bf_decrypt_block);
}

void bf_set_device_key(const uint8_t *key)
{
    bf_init(&g_blowfish, key, 8);
}
