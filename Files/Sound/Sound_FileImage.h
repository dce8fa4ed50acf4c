// Sound file images as the sample loader takes them (WAV, AU), checked before
// it sees them. The loader believes the sizes a header declares (asking for that
// much memory before it reads) and reads chunk headers without looking where the
// image ends, so a few damaged bytes could ask for gigabytes or read past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Whether the loader may be given the image: a WAV whose chunks up to and
// including "data" lie within it (a "fmt " of at least 16 bytes before "data",
// no odd-sized chunk before it, where writers differ on the pad byte), an AU
// whose data lies within it, or an image of another kind at least a magic long
// (the loader refuses those itself).
bool SoundImage_Readable(const uint8_t* bytes, size_t size);

// The image to hand the loader: an AU whose data runs "to the end" (a length of
// all ones) comes back as a copy in `mended` with its true length written in.
// The loader measures such data from the wrong place, losing the last 24 bytes
// and, when fewer than 24 follow the header's offset, asking for a size below
// zero. Any other image comes back as it is.
const uint8_t* SoundImage_ForLoader(const uint8_t* bytes, size_t size, std::vector<uint8_t>* mended);
