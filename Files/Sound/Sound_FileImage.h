// Sound file images as the sample loader takes them (WAV, AU), checked before
// it sees them. The loader believes the sizes a header declares (asking for that
// much memory before it reads) and reads chunk headers without looking where the
// image ends, so a few damaged bytes could ask for gigabytes or read past them.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the loader may be given the image: a WAV whose chunks up to and
// including "data" lie within it (a "fmt " of at least 16 bytes before "data",
// no odd-sized chunk before it, where writers differ on the pad byte), an AU
// whose data lies within it, or an image of another kind at least a magic long
// (the loader refuses those itself).
bool SoundImage_Readable(const uint8_t* bytes, size_t size);
