/*
** png_solid.cpp — the smallest valid PNG encoder: an image of RGB pixels (or of one colour), kept
** in stored (uncompressed) deflate blocks, for the sample, synthetic and demonstration archives.
** Not a general image encoder; nothing here reads images.
*/
#include "tools/zim_writer.h"

#include <algorithm>

namespace zw {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
/* IHDR after width and height: bit depth 8, colour type 2 (RGB), deflate, filter 0, no interlace. */
constexpr char kIhdrRgb8[] = "\x08\x02\x00\x00\x00";
/* zlib header for a deflate stream with a 32 KiB window and no preset dictionary. */
constexpr char kZlibHeader[] = "\x78\x01";
/* Longest stored deflate block. */
constexpr size_t kMaxStoredBlock = 65535;
constexpr uint32_t kCrcInit = 0xFFFFFFFFu;
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
/* Adler-32 works modulo the largest prime below 2^16. */
constexpr uint32_t kAdlerModulus = 65521;

void put16le(std::string *out, uint16_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}

uint32_t adler32_of(const std::string &bytes) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % kAdlerModulus;
        b = (b + a) % kAdlerModulus;
    }
    return (b << 16) | a;
}

/* The CRC-32 every PNG chunk ends with (reflected polynomial 0xEDB88320). */
uint32_t crc32_of(const std::string &bytes) {
    uint32_t crc = kCrcInit;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (kCrcPolynomial & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32be(std::string *out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void png_chunk(std::string *png, const char *type, const std::string &body) {
    put32be(png, static_cast<uint32_t>(body.size()));
    std::string typed = std::string(type, 4) + body;
    png->append(typed);
    put32be(png, crc32_of(typed));
}

} // namespace

std::string solid_png(unsigned width, unsigned height, uint8_t red, uint8_t green, uint8_t blue) {
    std::string pixels;
    pixels.reserve(size_t{width} * height * 3);
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        pixels.push_back(static_cast<char>(red));
        pixels.push_back(static_cast<char>(green));
        pixels.push_back(static_cast<char>(blue));
    }
    return rgb_png(width, height, pixels);
}

std::string rgb_png(unsigned width, unsigned height, const std::string &pixels) {
    std::string png(kPngSignature, sizeof kPngSignature - 1);
    std::string ihdr;
    put32be(&ihdr, width);
    put32be(&ihdr, height);
    ihdr += std::string(kIhdrRgb8, sizeof kIhdrRgb8 - 1);
    png_chunk(&png, "IHDR", ihdr);

    std::string raw; /* each row: filter byte 0, then RGB pixels */
    const size_t row = size_t{width} * 3;
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back('\0');
        raw.append(pixels, y * row, row);
    }
    std::string z(kZlibHeader, sizeof kZlibHeader - 1);
    size_t at = 0;
    do {
        size_t n = std::min(kMaxStoredBlock, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        put16le(&z, static_cast<uint16_t>(n));
        put16le(&z, static_cast<uint16_t>(~n));
        z.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    put32be(&z, adler32_of(raw));
    png_chunk(&png, "IDAT", z);
    png_chunk(&png, "IEND", "");
    return png;
}

} // namespace zw
