// The skeleton runtime's own small JSON reader: a tree of nodes, numbers in
// single precision, member look-ups without regard to ASCII case.
#pragma once

enum JsonType { Json_False = 0, Json_True = 1, Json_NULL = 2, Json_Number = 3, Json_String = 4, Json_Array = 5, Json_Object = 6 };

struct Json {
    Json* next;
    Json* prev;
    Json* child;
    int type;
    int size;
    char* valueString;
    int valueInt;
    float valueFloat;
    char* name;
};

// Deeper nesting than this fails the parse instead of exhausting the stack.
constexpr int JSON_MAX_DEPTH = 256;

// The tree of the first value of the zero-terminated text, or null (see Json_GetError).
Json* Json_Create(const char* text);
void Json_Dispose(Json* node);
Json* Json_GetItem(Json* object, const char* name);
const char* Json_GetString(Json* object, const char* name, const char* defaultValue);
float Json_GetFloat(Json* object, const char* name, float defaultValue);
int Json_GetInt(Json* object, const char* name, int defaultValue);
// The text from where the last parse failed (null when it did not fail).
const char* Json_GetError();
