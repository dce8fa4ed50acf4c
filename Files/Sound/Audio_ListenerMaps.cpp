// The listener's maps. They need the data-structure maps, which are not in the
// tree yet: until they are, no map can be made and the answer is -1.
#include "Files/Sound/Audio_Emitter.h"

int Audio_ListenerGetData(int listener) {
    (void)listener;
    return -1;
}

int Audio_ListenerInfo(int index) {
    (void)index;
    return -1;
}
