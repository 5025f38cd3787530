// 128-bit interface and type identifiers, and their compile-time derivation from dotted names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ZEL {

/// Two words, the first at the lower address; identifiers match only when both words match.
struct ZELUUID {
    // The zero defaults matter to uuidFromDottedName, which shifts bytes into a
    // default-constructed value.
    uint64_t first = 0;
    uint64_t second = 0;

    friend constexpr bool operator==(const ZELUUID&, const ZELUUID&) = default;
};

namespace Detail {

/// A constexpr MD5 so that every identifier of the catalogue is a compile-time constant.
struct Md5 {
    static constexpr std::array<uint32_t, 64> K = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static constexpr std::array<uint32_t, 64> S = {
        7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
        14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
        4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

    // c must stay within 1 to 31: a count of 0 would shift right by the full 32 bits, which is
    // undefined. The counts in S run from 4 to 23.
    static constexpr uint32_t rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }

    /// Hashes prefix followed by text; the UUID namespace is the prefix.
    static constexpr std::array<uint8_t, 16> digest(const std::array<uint8_t, 16>& prefix,
                                                    std::string_view text) {
        const uint64_t length = 16 + text.size();
        // Leaves room after the message for the 0x80 marker and the 8-byte length. A 20-character
        // name gives length 36 and one 64-byte block; a 40-character name gives length 56, which
        // no longer fits and takes 128 bytes.
        const uint64_t padded = ((length + 8) / 64 + 1) * 64;
        // Computes each byte of the padded message on demand, so no buffer sized by the text is
        // needed at compile time.
        auto byteAt = [&](uint64_t i) -> uint8_t {
            if (i < 16) return prefix[i];
            if (i < length) return static_cast<uint8_t>(text[i - 16]);
            if (i == length) return 0x80;
            // The message length in bits, lowest byte first: length 36 is 288 bits, 0x120, so byte
            // 56 is 0x20, byte 57 is 0x01 and the rest are 0.
            if (i >= padded - 8) return static_cast<uint8_t>((length * 8) >> (8 * (i - (padded - 8))));
            return 0;
        };
        uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
        for (uint64_t block = 0; block < padded; block += 64) {
            // Must start zeroed for every block, because the bytes are ORed in, lowest byte first.
            std::array<uint32_t, 16> m{};
            for (uint32_t w = 0; w < 16; ++w)
                for (uint32_t b = 0; b < 4; ++b)
                    m[w] |= static_cast<uint32_t>(byteAt(block + w * 4 + b)) << (8 * b);
            uint32_t a = a0, b = b0, c = c0, d = d0;
            for (uint32_t i = 0; i < 64; ++i) {
                uint32_t f = 0, g = 0;
                if (i < 16) {
                    f = (b & c) | (~b & d);
                    g = i;
                } else if (i < 32) {
                    f = (d & b) | (~d & c);
                    g = (5 * i + 1) % 16;
                } else if (i < 48) {
                    f = b ^ c ^ d;
                    g = (3 * i + 5) % 16;
                } else {
                    f = c ^ (b | ~d);
                    g = (7 * i) % 16;
                }
                // Must read a before the rotation below overwrites it; likewise c takes the old b
                // before b changes. The sums rely on unsigned wrap-around modulo 2^32.
                f = f + a + K[i] + m[g];
                a = d;
                d = c;
                c = b;
                b = b + rotl(f, S[i]);
            }
            // Adds the block's result to the running state, which the next block starts from.
            a0 += a;
            b0 += b;
            c0 += c;
            d0 += d;
        }
        std::array<uint8_t, 16> out{};
        const uint32_t words[4] = {a0, b0, c0, d0};
        // Each word is written lowest byte first, so out[0] is the low byte of a0.
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b) out[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        return out;
    }
};

/// RFC 4122 DNS namespace 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
inline constexpr std::array<uint8_t, 16> kDnsNamespace = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                          0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

}  // namespace Detail

/// The version-3 UUID of a dotted name in the DNS namespace; the words are the UUID's text digits read
/// as two big-endian halves.
constexpr ZELUUID uuidFromDottedName(std::string_view dottedName) {
    // The name is hashed byte for byte, so a change of case or of a dot yields another identifier.
    std::array<uint8_t, 16> bytes = Detail::Md5::digest(Detail::kDnsNamespace, dottedName);
    // Puts version 3 in the high four bits and keeps the low four of the hash; in the identifier
    // asserted below this byte is 0x36.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x30);
    // Sets the top two bits to the variant 10, so this byte lies between 0x80 and 0xbf; below it
    // is 0x8f.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    ZELUUID id;
    // Eight shifts fill the word exactly, leaving bytes[0] as its most significant byte.
    for (int i = 0; i < 8; ++i) id.first = (id.first << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) id.second = (id.second << 8) | bytes[i];
    return id;
}

// Stops the build if a change to the hash, the namespace bytes or the byte order alters this known
// identifier.
static_assert(uuidFromDottedName("ZEL.EOM.IEOMScenario") ==
              ZELUUID{0x86b78e33133736b4ULL, 0x8fe0b45c6cff7bdfULL});

}  // namespace ZEL
