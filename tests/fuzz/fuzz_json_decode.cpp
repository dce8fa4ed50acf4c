// Feeds arbitrary text to json_decode the ways games get JSON: the first byte
// picks the way in (0 the text as a file or an HTTP body gives it to
// json_decode, 1 the payload of a secure map file behind this machine's key,
// 2 an object text whose members go into a map that already holds one); the
// rest is the text. What decodes must write out as a JSON text that decodes
// again and writes the same text once more; every map and list made is then
// destroyed with its nested structures.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_Json.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "tests/fuzz/EndInput.h"

namespace {

std::string Written(int32_t map) {
    char* text = nullptr;
    Json_MapToText(map, &text);
    std::string written = text ? text : "";
    MemMgr_Free(text);
    return written;
}

int32_t Decode(const char* text) {
    ScriptValue value;
    value.reserved = 0;
    ScriptValue_InitString(&value, text);
    const int32_t map = Json_Decode(&value);
    ScriptValue_Free(&value);
    return map;
}

// The secure file of a payload: the key, then the Base64 of the text and its zero byte.
int32_t SecureLoad(const std::string& text) {
    static const std::string key = DSMap_SecureKey();
    std::string file = key;
    std::string base64(4 * ((text.size() + 1 + 2) / 3) + 1, '\0');
    const int written = Base64_Encode(text.c_str(), static_cast<int>(text.size()) + 1, &base64[0]);
    file.append(base64.data(), static_cast<size_t>(written));
    return DSMap_SecureLoadBytes(file.data(), file.size());
}

// What a decoded map writes must decode and write the same again.
void CheckRoundTrip(int32_t map) {
    const std::string once = Written(map);
    const int32_t again = Decode(once.c_str());
    if (again < 0) std::abort();
    const std::string twice = Written(again);
    DSMap_Destroy(again);
    if (twice != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    // A text ends at its first zero byte, as a string value does.
    const std::string text(reinterpret_cast<const char*>(bytes + 1), strnlen(reinterpret_cast<const char*>(bytes + 1), size - 1));
    int32_t map = -1;
    switch (bytes[0] % 3) {
        case 0:
            map = Decode(text.c_str());
            // json_decode never fails on a text: whatever is no object is the "default" member.
            if (map < 0) std::abort();
            break;
        case 1: map = SecureLoad(text); break;
        default:
            map = DSMap_Create();
            DSMap_Get(map)->AddEntry("kept", 1.0, nullptr);
            if (Json_TextToMap(text.c_str(), map) != -1) std::abort();
            break;
    }
    if (map >= 0) {
        CheckRoundTrip(map);
        DSMap_Destroy(map);
    }
    fuzz::EndInput();
    return 0;
}
