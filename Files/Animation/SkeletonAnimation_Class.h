// Skeleton sprites: the engine's side of the skeletal-animation runtime. The
// runtime asks the host for page textures and whole files; a skeleton body of
// the game data hands its page image over as the pending image.
#pragma once

#include <cstddef>

// The PNG in memory that the next atlas pages are made from, and the page size
// that the body stores (used instead of the decoded size). Null clears it.
void SkeletonAnimation_SetPendingImage(const void* png, size_t size, int width, int height);
