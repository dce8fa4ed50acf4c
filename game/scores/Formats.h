// How the scores' displays write their numbers: zero-padded scores and counts
// (longer numbers shown whole), minutes and seconds that wrap at 100 minutes.
#pragma once

#include "vimble/GameCodeLinks.h"

namespace Vimble::scores {

constexpr int kWhite = 16777215;

// Leading zeros up to n characters.
inline Value Pad(const Value& text, int n) { return string_repeat("0", max(0, n - string_length(text))) + text; }

inline Value Score(const Value& v) { return Pad(string(floor(v)), 8); }

// A "0" in front of a part below 10.
inline Value TwoDigits(const Value& part) {
    const Value text = string(part);
    return part < 10 ? Value("0") + text : text;
}

// mm:ss of t seconds.
inline Value MinutesSeconds(const Value& t) {
    const Value m = mod(floor(t / 60), 100), s = floor(real_mod(t, 60));
    return TwoDigits(floor(m)) + ":" + TwoDigits(floor(s));
}

// Bit k of a step counter: the phase of a blink.
inline bool Bit(const Value& timer, int k) { return mod(timer >> k, 2) != 0; }

}  // namespace Vimble::scores
