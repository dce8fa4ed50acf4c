// The MD5 and SHA-1 digests of bytes as the built-ins write them (lower-case
// hex), for tests that check a digest against the engine's own routines. A
// SHA-1 the routine refuses comes back empty, which no built-in's text equals.
#pragma once

#include <string>

#include "Files/Support/Support_Hash.h"

inline std::string Md5BytesOf(const std::string& bytes) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes.data(), bytes.size());
    MD5Final(&context);
    char text[33];
    MD5_DigestText(&context, text);
    return text;
}

inline std::string Sha1BytesOf(const std::string& bytes) {
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, bytes.data(), bytes.size());
    if (!SHA1Result(&context)) return "";  // no digest to compare with
    char text[41];
    SHA1_DigestText(&context, text);
    return text;
}
