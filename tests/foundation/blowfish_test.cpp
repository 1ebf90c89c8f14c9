/*
 * Checks the program's Blowfish against nettle and against published test vectors, using 8-byte
 * blocks and the ECB functions on the global context g_blowfish. The program reads each 32-bit
 * half of a block in the opposite byte order, so blocks pass through reverse_halves on one side of
 * every comparison. Reference wraps a nettle context keyed once in its constructor. key_ours and
 * bf_set_device_key rekey the shared global, so each encrypt_ours or decrypt_ours call uses
 * whichever key was set last.
 */
#include "crypto/blowfish.h"

#include <gtest/gtest.h>
#include <nettle/blowfish.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using Block = std::array<uint8_t, 8>;

// Parses two hex digits per byte; an odd trailing digit is dropped, so "0A1" gives {0x0A}, and a
// non-hex pair makes std::stoul throw.
std::vector<uint8_t> hex(const std::string &s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies the first 8 bytes, so v must hold at least 8, which a 16-digit hex string gives.
Block to_block(const std::vector<uint8_t> &v)
{
    Block b{};
    std::memcpy(b.data(), v.data(), 8);
    return b;
}

// The reader's layout reads each half little-endian; published Blowfish reads
// them big-endian.
Block reverse_halves(Block b)
{
    // Bytes {1,2,3,4,5,6,7,8} become {4,3,2,1,8,7,6,5}; applying it twice restores the block.
    std::reverse(b.begin(), b.begin() + 4);
    std::reverse(b.begin() + 4, b.end());
    return b;
}

struct Reference {
    blowfish_ctx ctx;
    bool ok;
    explicit Reference(const std::vector<uint8_t> &key)
    {
        // ok is true only when nettle returns 1; the random-key test skips any key nettle refuses.
        ok = blowfish_set_key(&ctx, key.size(), key.data()) == 1;
    }
    Block encrypt(Block in) const
    {
        Block out;
        blowfish_encrypt(&ctx, 8, out.data(), in.data());
        return out;
    }
    Block decrypt(Block in) const
    {
        Block out;
        blowfish_decrypt(&ctx, 8, out.data(), in.data());
        return out;
    }
};

void key_ours(const std::vector<uint8_t> &key)
{
    // On success g_blowfish holds this key's schedule for every later encrypt_ours and
    // decrypt_ours call.
    ASSERT_TRUE(bf_init(&g_blowfish, key.data(), uint32_t(key.size())));
}

Block encrypt_ours(Block b)
{
    bf_encrypt_ecb(b.data(), 8);
    return b;
}

Block decrypt_ours(Block b)
{
    bf_decrypt_ecb(b.data(), 8);
    return b;
}

} // namespace

// Before any key, the context holds the cipher's initial constants (the
// hexadecimal digits of pi), not zeros. Runs before any test keys it.
TEST(BlowfishTest, UnkeyedContextHoldsTheInitialConstants)
{
    EXPECT_EQ(g_blowfish.P[0], 0x243F6A88u);
    EXPECT_EQ(g_blowfish.S[0][0], 0xD1310BA6u);
    EXPECT_EQ(std::memcmp(g_blowfish.P, kBlowfishInitP, sizeof g_blowfish.P), 0);
    EXPECT_EQ(std::memcmp(g_blowfish.S, kBlowfishInitS, sizeof g_blowfish.S), 0);
}

TEST(BlowfishTest, PublishedVectorsHoldWithHalvesReversed)
{
    struct Vector {
        const char *key, *plain, *cipher;
    };
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        // 26-byte key "abcdefghijklmnopqrstuvwxyz", plain "BLOWFISH"
        {"6162636465666768696A6B6C6D6E6F707172737475767778797A", "424C4F5746495348",
         "324ED0FEF413A203"},
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.key);
        const std::vector<uint8_t> key = hex(v.key);
        const Block plain = to_block(hex(v.plain)), cipher = to_block(hex(v.cipher));
        Reference ref(key);
        ASSERT_TRUE(ref.ok);
        // The vector is checked against nettle first, so a typo in the table is reported as such
        // rather than blamed on the program's cipher.
        ASSERT_EQ(ref.encrypt(plain), cipher) << "reference disagrees with the published vector";

        key_ours(key);
        EXPECT_EQ(encrypt_ours(reverse_halves(plain)), reverse_halves(cipher));
        EXPECT_EQ(decrypt_ours(reverse_halves(cipher)), reverse_halves(plain));
    }
}

TEST(BlowfishTest, MatchesReferenceOnRandomKeysAndBlocks)
{
    // A fixed seed gives the same keys and blocks on every run, so a failure can be repeated.
    std::mt19937 rng(20211);
    std::uniform_int_distribution<int> byte(0, 255);
    // Key lengths run from 8 bytes up to 56, Blowfish's longest key, including lengths that are
    // not a multiple of 4.
    for (size_t key_len : {8u, 8u, 8u, 9u, 16u, 23u, 56u}) {
        std::vector<uint8_t> key(key_len);
        for (auto &k : key)
            k = uint8_t(byte(rng));
        Reference ref(key);
        if (!ref.ok)
            continue; // weak key: the reference will not use it
        key_ours(key);
        for (int i = 0; i < 64; ++i) {
            Block b;
            for (auto &x : b)
                x = uint8_t(byte(rng));
            ASSERT_EQ(encrypt_ours(b), reverse_halves(ref.encrypt(reverse_halves(b))));
            ASSERT_EQ(decrypt_ours(b), reverse_halves(ref.decrypt(reverse_halves(b))));
            // A round trip through the program alone must restore the block.
            ASSERT_EQ(decrypt_ours(encrypt_ours(b)), b);
        }
    }
}

TEST(BlowfishTest, DeviceKeyEcbWorksOnWholeBlocksOnly)
{
    const uint8_t key[8] = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0};
    bf_set_device_key(key);

    // Two equal blocks: no chaining, so equal output.
    std::vector<uint8_t> buf(16);
    for (int i = 0; i < 16; ++i)
        buf[i] = uint8_t(0x40 + i % 8);
    const std::vector<uint8_t> plain = buf;
    bf_encrypt_ecb(buf.data(), 16);
    EXPECT_NE(buf, plain);
    // Equal ciphertext halves show each block is enciphered alone, with no chaining.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 8, buf.begin() + 8));
    bf_decrypt_ecb(buf.data(), 16);
    EXPECT_EQ(buf, plain);

    // Length 0 changes nothing; a tail short of a block is left as it is.
    std::vector<uint8_t> guarded(24, 0x99);
    bf_encrypt_ecb(guarded.data(), 0);
    EXPECT_EQ(guarded, std::vector<uint8_t>(24, 0x99));
    // With length 12 only bytes 0..7 form a whole block; bytes 8..11 and the rest stay 0x99.
    bf_encrypt_ecb(guarded.data(), 12);
    EXPECT_NE(std::vector<uint8_t>(guarded.begin(), guarded.begin() + 8),
              std::vector<uint8_t>(8, 0x99));
    EXPECT_EQ(std::vector<uint8_t>(guarded.begin() + 8, guarded.end()),
              std::vector<uint8_t>(16, 0x99));
}

TEST(BlowfishTest, KeyingIsRepeatableAndRefusesEmptyKeys)
{
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    bf_set_device_key(key);
    BlowfishContext once;
    std::memcpy(&once, &g_blowfish, sizeof once);
    bf_set_device_key(key);
    bf_set_device_key(key);
    // Keying three times with the same key leaves the same context as once, so each keying starts
    // again from the initial constants.
    EXPECT_EQ(std::memcmp(&once, &g_blowfish, sizeof once), 0);

    // The constants are where every schedule starts.
    EXPECT_EQ(kBlowfishInitP[0], 0x243F6A88u);
    EXPECT_EQ(kBlowfishInitS[3][255], 0x3AC372E6u);

    BlowfishContext ctx = once;
    // ctx starts as a copy of once, so any write made by a refused call shows up in the comparison
    // below.
    EXPECT_FALSE(bf_init(&ctx, key, 0));
    EXPECT_FALSE(bf_init(&ctx, nullptr, 8));
    EXPECT_EQ(std::memcmp(&ctx, &once, sizeof ctx), 0) << "a refused key changed the context";
}
