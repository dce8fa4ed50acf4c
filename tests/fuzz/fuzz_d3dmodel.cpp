// Feeds arbitrary bytes to the d3d model reader. What it takes must be a
// model of known commands that writes out as a text which reads back and
// writes the same text again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Files/Graphics/Graphics_Model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    CD3DModel model;
    if (!model.LoadText(reinterpret_cast<const char*>(bytes), size)) {
        if (!model.commands.empty()) std::abort();
        return 0;
    }
    for (const D3DModelCommand& c : model.commands)
        if (c.number < 0 || c.number >= MODEL_COMMAND_COUNT) std::abort();
    const std::string once = model.SaveText();
    CD3DModel again;
    if (!again.LoadText(once.data(), once.size())) std::abort();
    if (again.commands.size() != model.commands.size()) std::abort();
    if (again.SaveText() != once) std::abort();
    return 0;
}
