/*
 * Turns JSON text into a tree of nodes by recursive descent and looks up members in it. Each parse
 * function takes the current position and returns the one just after what it read, or null on
 * failure. ParseValue picks the reader from the first character, and arrays and objects call back
 * into it with a greater depth. A new node is linked into the tree before it is filled, so
 * Json_Create can free everything built so far from the root when a parse fails. The place of the
 * failure is shared state and lasts until the next Json_Create.
 */
#include "Files/spine-c/Json.h"

#include <cmath>
#include <cstring>

#include "Files/spine-c/extension.h"

namespace {

// Points into the caller's text, so it is usable only as long as that text exists. It stays null
// when the text was null or memory ran out. Being one variable for the whole program, it is
// overwritten by a parse on another thread.
const char* errorPosition = nullptr;

Json* NewNode() { return static_cast<Json*>(Extension_Calloc(1, sizeof(Json))); }

// Lets null through, so a call can be wrapped around a parse that may have failed. The unsigned
// cast keeps UTF-8 bytes from 0x80 up from counting as negative and being skipped as blanks.
const char* Skip(const char* in) {
    if (!in) return nullptr;
    while (*in && static_cast<unsigned char>(*in) <= 32) ++in;
    return in;
}

const char* ParseValue(Json* item, const char* value, int depth);

// Gathers the digits as one whole number and keeps the decimal point as a power of ten. For
// -12.5e1, n is 125, scale -1 and exponent 1, so the value is 10^0 * -125 = -125.
const char* ParseNumber(Json* item, const char* num) {
    float sign = 1, n = 0;
    int scale = 0, exponent = 0, expSign = 1;
    if (*num == '-') sign = -1, ++num;
    if (*num == '0') ++num;
    while (*num >= '0' && *num <= '9') n = n * 10.0f + static_cast<float>(*num++ - '0');
    // A point without a digit after it is not consumed; it stays for the caller, which in an array
    // or object then fails on it.
    if (*num == '.' && num[1] >= '0' && num[1] <= '9') {
        ++num;
        while (*num >= '0' && *num <= '9') {
            n = n * 10.0f + static_cast<float>(*num++ - '0');
            // Past any float's range the scale only has to stay out of it.
            if (scale > -100000) --scale;
        }
    }
    if (*num == 'e' || *num == 'E') {
        ++num;
        if (*num == '+') ++num;
        else if (*num == '-') expSign = -1, ++num;
        while (*num >= '0' && *num <= '9') {
            // Further digits are read but no longer counted, which keeps exponent below 1000000
            // and the sum with scale within an int.
            if (exponent < 100000) exponent = exponent * 10 + (*num - '0');
            ++num;
        }
    }
    float value = 0;
    // Zero is left out because a huge exponent makes the power infinite, and infinity times zero
    // is not a number.
    if (n != 0) value = static_cast<float>(std::pow(10.0, static_cast<double>(scale + exponent * expSign))) * (sign * n);
    item->valueFloat = value;
    // Converting a float outside int's range is undefined, so such values are clamped first. NaN
    // can arise when very many digits make n infinite and the exponent makes the power zero. Other
    // values are cut towards zero: 2.9 gives 2.
    if (std::isnan(value)) item->valueInt = 0;
    else if (value >= 2147483648.0f) item->valueInt = 2147483647;
    else if (value <= -2147483648.0f) item->valueInt = -2147483647 - 1;
    else item->valueInt = static_cast<int>(value);
    item->type = Json_Number;
    return num;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads "\uXXXX" at p (p at the backslash); the code unit, or -1 when a digit is
// not hexadecimal. Stops early at the end of the text or of the string.
int ReadU4(const char*& p) {
    p += 2;  // "\u"
    unsigned value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
        // Stops on the quote without consuming it, so the loop in ParseString still sees the end
        // of the string.
        if (!*p || *p == '"') return -1;
        const int d = HexDigit(*p++);
        if (d < 0) valid = false;
        else value = value * 16 + static_cast<unsigned>(d);
    }
    return valid ? static_cast<int>(value) : -1;
}

// Goes over the text twice: first to find an upper bound for the length, then to decode into a
// buffer of that size.
const char* ParseString(Json* item, const char* str) {
    if (*str != '"') {
        errorPosition = str;
        return nullptr;
    }
    const char* p = str + 1;
    size_t length = 0;
    while (*p && *p != '"') {
        if (*p == '\\' && p[1]) ++p;
        ++p, ++length;
    }
    // A "\u" escape writes at most four bytes for the six or twelve it takes.
    char* out = static_cast<char*>(Extension_Malloc(length + 1));
    if (!out) return nullptr;
    char* o = out;
    char* const outEnd = out + length;
    // The count and the copy read escapes alike; the bound holds whatever the text.
    auto put = [&](unsigned c) {
        if (o < outEnd) *o++ = static_cast<char>(c);
    };
    p = str + 1;
    while (*p && *p != '"') {
        if (*p != '\\') {
            put(static_cast<unsigned char>(*p++));
            continue;
        }
        if (!p[1]) {
            ++p;
            break;
        }
        switch (p[1]) {
        case 'b': put('\b'); p += 2; break;
        case 'f': put('\f'); p += 2; break;
        case 'n': put('\n'); p += 2; break;
        case 'r': put('\r'); p += 2; break;
        case 't': put('\t'); p += 2; break;
        case 'u': {
            int uc = ReadU4(p);
            // ReadU4 has already moved p past the escape, so leaving the switch simply drops it.
            // Zero is dropped because it would end the C string early, and a low surrogate because
            // it has no high one before it.
            if (uc < 0 || uc == 0 || (uc >= 0xDC00 && uc <= 0xDFFF)) break;
            if (uc >= 0xD800 && uc <= 0xDBFF) {
                if (p[0] != '\\' || p[1] != 'u') break;
                const int low = ReadU4(p);
                if (low < 0xDC00 || low > 0xDFFF) break;
                uc = 0x10000 + (((uc & 0x3FF) << 10) | (low & 0x3FF));
            }
            const unsigned u = static_cast<unsigned>(uc);
            if (u < 0x80) {
                put(u);
            } else if (u < 0x800) {
                // UTF-8 puts the high bits in the lead byte and six bits in each byte after it:
                // 0xE9 becomes 0xC3 0xA9.
                put(0xC0 | (u >> 6));
                put(0x80 | (u & 0x3F));
            } else if (u < 0x10000) {
                put(0xE0 | (u >> 12));
                put(0x80 | ((u >> 6) & 0x3F));
                put(0x80 | (u & 0x3F));
            } else {
                put(0xF0 | (u >> 18));
                put(0x80 | ((u >> 12) & 0x3F));
                put(0x80 | ((u >> 6) & 0x3F));
                put(0x80 | (u & 0x3F));
            }
            break;
        }
        default: put(static_cast<unsigned char>(p[1])); p += 2; break;
        }
    }
    *o = 0;
    // At the end of the text p stays on the terminator, so the caller's next test reads 0 and not
    // past the end.
    if (*p == '"') ++p;
    item->valueString = out;
    item->type = Json_String;
    return p;
}

const char* ParseArray(Json* item, const char* value, int depth) {
    item->type = Json_Array;
    value = Skip(value + 1);
    if (*value == ']') return value + 1;
    Json* child = NewNode();
    if (!child) return nullptr;
    item->child = child;
    value = Skip(ParseValue(child, Skip(value), depth + 1));
    if (!value) return nullptr;
    item->size = 1;
    while (*value == ',') {
        Json* next = NewNode();
        if (!next) return nullptr;
        child->next = next;
        next->prev = child;
        child = next;
        // A comma has to be followed by a value: for "[1,]" ParseValue meets the bracket and
        // fails.
        value = Skip(ParseValue(child, Skip(value + 1), depth + 1));
        if (!value) return nullptr;
        ++item->size;
    }
    if (*value == ']') return value + 1;
    errorPosition = value;
    return nullptr;
}

const char* ParseMember(Json* child, const char* value, int depth) {
    value = Skip(ParseString(child, Skip(value)));
    if (!value) return nullptr;
    // The key is read as a string and its buffer then handed over to name. valueString must be
    // cleared, or a string value would overwrite it and any other value would leave two owners of
    // one buffer.
    child->name = child->valueString;
    child->valueString = nullptr;
    if (*value != ':') {
        errorPosition = value;
        return nullptr;
    }
    return Skip(ParseValue(child, Skip(value + 1), depth + 1));
}

const char* ParseObject(Json* item, const char* value, int depth) {
    item->type = Json_Object;
    value = Skip(value + 1);
    if (*value == '}') return value + 1;
    Json* child = NewNode();
    if (!child) return nullptr;
    item->child = child;
    value = ParseMember(child, value, depth);
    if (!value) return nullptr;
    item->size = 1;
    while (*value == ',') {
        Json* next = NewNode();
        if (!next) return nullptr;
        child->next = next;
        next->prev = child;
        child = next;
        value = ParseMember(child, value + 1, depth);
        if (!value) return nullptr;
        ++item->size;
    }
    if (*value == '}') return value + 1;
    errorPosition = value;
    return nullptr;
}

const char* ParseValue(Json* item, const char* value, int depth) {
    if (!value) return nullptr;
    if (depth > JSON_MAX_DEPTH) {
        errorPosition = value;
        return nullptr;
    }
    if (!strncmp(value, "null", 4)) {
        item->type = Json_NULL;
        return value + 4;
    }
    if (!strncmp(value, "false", 5)) {
        item->type = Json_False;
        return value + 5;
    }
    if (!strncmp(value, "true", 4)) {
        item->type = Json_True;
        // Lets Json_GetInt read true as 1; false keeps the 0 from the zeroed node.
        item->valueInt = 1;
        return value + 4;
    }
    if (*value == '"') return ParseString(item, value);
    if (*value == '-' || (*value >= '0' && *value <= '9')) return ParseNumber(item, value);
    if (*value == '[') return ParseArray(item, value, depth);
    if (*value == '{') return ParseObject(item, value, depth);
    errorPosition = value;
    return nullptr;
}

bool NamesEqual(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

}  // namespace

Json* Json_Create(const char* text) {
    errorPosition = nullptr;
    if (!text) return nullptr;
    Json* root = NewNode();
    if (!root) return nullptr;
    if (!ParseValue(root, Skip(text), 0)) {
        Json_Dispose(root);
        return nullptr;
    }
    return root;
}

// Frees the node and all siblings after it, so it is meant for a root. Called on a child, it would
// leave the parent or the previous sibling pointing at freed memory.
void Json_Dispose(Json* node) {
    while (node) {
        Json* next = node->next;
        // Children are freed level by level through the sibling walk, so a deep
        // tree recurses only as deep as the parse was allowed to go.
        if (node->child) Json_Dispose(node->child);
        Extension_Free(node->valueString);
        Extension_Free(node->name);
        Extension_Free(node);
        node = next;
    }
}

// Walks the children in text order, so the first of several members with equal names is the one
// found.
Json* Json_GetItem(Json* object, const char* name) {
    if (!object) return nullptr;
    for (Json* c = object->child; c; c = c->next)
        if (NamesEqual(c->name, name)) return c;
    return nullptr;
}

// The default covers only a missing member; one that isn't a string gives null. The returned text
// belongs to the tree and goes away with it.
const char* Json_GetString(Json* object, const char* name, const char* defaultValue) {
    Json* item = Json_GetItem(object, name);
    return item ? item->valueString : defaultValue;
}

float Json_GetFloat(Json* object, const char* name, float defaultValue) {
    Json* item = Json_GetItem(object, name);
    return item ? item->valueFloat : defaultValue;
}

int Json_GetInt(Json* object, const char* name, int defaultValue) {
    Json* item = Json_GetItem(object, name);
    return item ? item->valueInt : defaultValue;
}

const char* Json_GetError() { return errorPosition; }
