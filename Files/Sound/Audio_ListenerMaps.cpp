// The listener's values and description as new maps.
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Records.h"
#include "Files/Support/Support_DSMap.h"

// The values are read from the listener record, not from OpenAL, and only once, so a later change
// needs a new map. In each entry the number counts when the text field is null.
int Audio_ListenerGetData(int listener) {
    const AudioListener* l = listener == 0 ? g_AudioListener : nullptr;
    if (!l) return -1;
    return DSMap_CreateWithEntries({{"x", l->x, nullptr},
                                    {"y", l->y, nullptr},
                                    {"z", l->z, nullptr},
                                    {"vx", l->vx, nullptr},
                                    {"vy", l->vy, nullptr},
                                    {"vz", l->vz, nullptr},
                                    {"lookat_x", l->lookX, nullptr},
                                    {"lookat_y", l->lookY, nullptr},
                                    {"lookat_z", l->lookZ, nullptr},
                                    {"up_x", l->upX, nullptr},
                                    {"up_y", l->upY, nullptr},
                                    {"up_z", l->upZ, nullptr}});
}

// Does not look at g_AudioListener, so index 0 gets a map even before Audio_Init. The contents are
// fixed, and the mask is 1 whatever the default mask is.
int Audio_ListenerInfo(int index) {
    if (index != 0) return -1;
    return DSMap_CreateWithEntries({{"name", 0, "default"}, {"mask", 1.0, nullptr}, {"index", 0, nullptr}});
}
