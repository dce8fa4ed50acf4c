// What the playfield's and the ships' code share.
#pragma once

#include <cmath>

#include "vimble/GameCodeLinks.h"

namespace Vimble {

// The magnitude in double precision, as compiled game code takes it: the
// "abs" built-in rounds to single precision, so a stick at exactly its dead
// zone would read as past it.
inline Value Magnitude(const Value& v) { return std::fabs(v.real()); }

}  // namespace Vimble
