// Feeds arbitrary text to the skeleton runtime's JSON parser. A tree it
// returns must hold together: sizes match the children, siblings link both
// ways, strings end, and every look-up answers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/spine-c/Json.h"

namespace {

void Check(Json* node, int depth) {
    if (depth > JSON_MAX_DEPTH + 1) std::abort();
    for (Json* prev = nullptr; node; prev = node, node = node->next) {
        if (node->prev != prev) std::abort();
        if (node->type < Json_False || node->type > Json_Object) std::abort();
        if (node->type == Json_String && !node->valueString) std::abort();
        if (node->valueString) (void)strlen(node->valueString);
        int children = 0;
        for (Json* c = node->child; c; c = c->next) ++children;
        if (children != node->size) std::abort();
        if (node->type == Json_Object)
            for (Json* c = node->child; c; c = c->next)
                if (!c->name || Json_GetItem(node, c->name) == nullptr) std::abort();
        (void)Json_GetString(node, "name", nullptr);
        (void)Json_GetFloat(node, "x", 0);
        (void)Json_GetInt(node, "int", 0);
        Check(node->child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    Json* root = Json_Create(text.c_str());
    if (!root) {
        const char* error = Json_GetError();
        if (error && (error < text.c_str() || error > text.c_str() + text.size())) std::abort();
        return 0;
    }
    Check(root, 0);
    Json_Dispose(root);
    return 0;
}
