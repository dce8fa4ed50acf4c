#include "Files/Function/Function_Graphics.h"

namespace {

// One registrar per block, in registration order; each block's area adds its
// own row here.
void (*const Blocks[])() = {
    InitGraphicTextFunctions,  // 7
};

}  // namespace

void InitGraphicFunctions() {
    for (auto block : Blocks) block();
}
