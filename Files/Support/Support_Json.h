// JSON text to nested ds_maps and ds_lists and back (json-c underneath).
#pragma once

#include <cstdint>

struct ScriptValue;

// json_decode: the id of a new map. An object text gives its members; any
// other text is the member "default" of a new map (an array text as a list,
// anything else as the string itself); a real as its "%.2f" text. -1 never
// happens for a string or a real, but is kept for other kinds.
int32_t Json_Decode(const ScriptValue* value);
// Parses text (an object, no wrapping): -1 when it is not one; with a
// negative map id a new map's id; else its members are added to that map and
// -1 is returned.
int32_t Json_TextToMap(const char* text, int32_t mapIndex);
// The deepest nesting of maps, lists and arrays written or read (the map
// itself is the first level): what json_encode writes, json_decode reads.
constexpr int Json_MaxDepth = 32;
// The map's JSON text into *holder (a managed block, freed and replaced);
// nothing happens for an id that names no map. A structure met again inside
// itself is written as null. A structure nested deeper than Json_MaxDepth
// gives no text: false, and *holder is null.
bool Json_MapToText(int32_t mapIndex, char** holder);
