/*
 * Looks through the headers of WAV and AU images held in memory, without decoding any sound.
 * SoundImage_Readable picks the check by the first four bytes. SoundImage_ForLoader rewrites one
 * kind of AU header and expects an image that has passed that check, since it tests the data
 * offset only against the image's end.
 */
#include "Files/Sound/Sound_FileImage.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool WaveReadable(const uint8_t* bytes, size_t size) {
    if (size < 12) return false;
    if (std::memcmp(bytes + 8, "WAVE", 4) != 0) return true;  // another RIFF form: refused by the loader
    bool format = false;
    // Each length is held against what is left, so at stays within size and size - at cannot wrap.
    // A plain file goes from 12 over a 16-byte "fmt " to 36, where "data" is found.
    for (size_t at = 12; size - at >= 8;) {
        const uint8_t* header = bytes + at;
        const uint64_t length = Little32(header + 4);
        at += 8;
        if (length > size - at) return false;
        if (std::memcmp(header, "data", 4) == 0) return format;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (length < 16) return false;
            format = true;
        }
        if (length & 1) return false;
        at += static_cast<size_t>(length);
    }
    return false;  // no "data": the loader would read headers past the end looking for it
}

// The AU header: magic, data offset, data size (all ones: to the end), encoding,
// rate, channels.
bool AuReadable(const uint8_t* bytes, size_t size) {
    if (size < 24) return false;
    const uint64_t offset = Big32(bytes + 4), length = Big32(bytes + 8);
    if (offset < 24 || offset > size) return false;
    return length == 0xFFFFFFFFu || length <= size - offset;
}

}  // namespace

const uint8_t* SoundImage_ForLoader(const uint8_t* bytes, size_t size, std::vector<uint8_t>* mended) {
    if (!bytes || size < 24 || std::memcmp(bytes, ".snd", 4) != 0 || Big32(bytes + 8) != 0xFFFFFFFFu) return bytes;
    const uint32_t offset = Big32(bytes + 4);
    if (offset > size) return bytes;
    // Capped one below the all-ones mark, so the written length is not taken for that mark again.
    // A 1024-byte image with offset 24 gets 1000, stored high byte first as 00 00 03 E8.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size - offset, 0xFFFFFFFEu));
    mended->assign(bytes, bytes + size);
    for (int k = 0; k < 4; ++k) (*mended)[8 + size_t(k)] = uint8_t(length >> (24 - 8 * k));
    return mended->data();
}

bool SoundImage_Readable(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 4) return false;
    if (std::memcmp(bytes, "RIFF", 4) == 0) return WaveReadable(bytes, size);
    if (std::memcmp(bytes, ".snd", 4) == 0) return AuReadable(bytes, size);
    return true;
}
