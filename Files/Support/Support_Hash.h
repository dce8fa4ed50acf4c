// CRC-32, MD5 and SHA-1: the engine's own checksum and digest routines.
// CRC-32 hashes map keys; MD5 and SHA-1 serve the digest built-ins, byte
// buffers and the per-machine header of secure map files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// CRC-32: the reflected polynomial 0xEDB88320 (ISO 3309, V.42, zlib), started
// at 0xFFFFFFFF and NOT inverted at the end, so every value here is the bitwise
// complement of the usual CRC-32 of the same bytes. Map keys depend on this.

// Fills the lookup table. The table is ready before any code runs; calling this
// again (as start-up does) rebuilds the same entries.
void CRC32_InitTable();
// The table entry for a byte value (diagnostics and tests).
uint32_t CRC32_TableEntry(int index);
// Up to, not including, the terminating zero byte. Null hashes as empty.
uint32_t CRC32_String(const char* text);
uint32_t CRC32_Bytes(const void* bytes, size_t length);

// ---------------------------------------------------------------------------
// MD5 (RFC 1321). The context lives on the caller's stack for one digest.

struct MD5Context {
    uint32_t count[2];   // message length in bits, low word first
    uint32_t state[4];   // A, B, C, D
    uint8_t block[64];   // bytes of the block being collected
    uint8_t digest[16];  // set by MD5Final
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* bytes, size_t length);
// Pads, appends the bit count and leaves the digest in context->digest.
void MD5Final(MD5Context* context);
// Compresses one 64-byte block into the state.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
// The 16 digest bytes as 32 lower-case hex digits and a zero byte.
void MD5_DigestText(const MD5Context* context, char text[33]);
// The MD5 of bytes in one call, as that text.
std::string MD5_TextOf(const void* bytes, size_t length);

// ---------------------------------------------------------------------------
// SHA-1 (FIPS 180-1).

struct SHA1Context {
    uint32_t digest[5];    // H0..H4
    uint32_t lengthLow;    // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64];
    int32_t blockIndex;    // bytes collected in block
    bool computed;         // SHA1Result has padded the message
    bool corrupted;        // input after the result, or a length overflow
};

void SHA1Reset(SHA1Context* context);
// Nothing for length 0. After the result has been taken, or once corrupted,
// marks the context corrupted and stores nothing.
void SHA1Input(SHA1Context* context, const void* bytes, size_t length);
// False for a corrupted context (its digest words must not be used). The first
// call pads and finishes the digest; later calls just answer true.
bool SHA1Result(SHA1Context* context);
// Internal steps, exposed for the digest's own tests.
void SHA1ProcessMessageBlock(SHA1Context* context);
void SHA1PadMessage(SHA1Context* context);
// H0..H4, each as 8 lower-case hex digits (40 in all) and a zero byte.
void SHA1_DigestText(const SHA1Context* context, char text[41]);
// The SHA-1 of bytes in one call, as that text; empty when SHA1Result refuses
// them (no digest's text is empty).
std::string SHA1_TextOf(const void* bytes, size_t length);
