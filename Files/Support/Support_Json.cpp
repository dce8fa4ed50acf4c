/*
 * Turns JSON text into script maps and lists and maps back into text, with a json-c tree in
 * between. When reading, each object or array becomes a new container whose index is stored in its
 * parent as a real flagged as map or list, which gives the parent ownership. When writing, the
 * containers are walked recursively under one shared Path that stops cycles and excessive depth.
 * The tree is released at the end of either direction, after everything needed from it has been
 * taken over. Text that is neither an object nor an array is wrapped in a map of its own.
 */
#include "Files/Support/Support_Json.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

namespace {

void InitReal(ScriptValue* v, double d) {
    v->reserved = 0;
    ScriptValue_InitReal(v, d);
}

int32_t Json_ObjectToNewMap(json_object* object);
int32_t Json_ArrayToNewList(json_object* array);

// Types without a case of their own become 0. The string pointer belongs to the JSON tree, so the
// tree must still exist while this runs.
void Json_ScalarToValue(json_object* j, ScriptValue* v) {
    switch (json_object_get_type(j)) {
        case json_type_boolean: ScriptValue_InitReal(v, json_object_get_boolean(j) ? 1.0 : 0.0); break;
        case json_type_double: ScriptValue_InitReal(v, json_object_get_double(j)); break;
        // 64 bits: large integers keep their value instead of saturating at 32.
        case json_type_int: ScriptValue_InitReal(v, static_cast<double>(json_object_get_int64(j))); break;
        case json_type_string: {
            const char* text = json_object_get_string(j);
            ScriptValue_InitString(v, text ? text : "");
            break;
        }
        default: ScriptValue_InitReal(v, 0.0); break;
    }
}

// A member or element as a value the container will own.
void Json_ToValue(json_object* j, ScriptValue* v) {
    // Sets v up without freeing it, so v must not hold anything yet.
    InitReal(v, 0.0);
    const json_type type = json_object_get_type(j);
    if (type == json_type_object) {
        // The child is complete, with everything below it, before v names it. The flag goes on
        // after the number, because setting the real also sets the kind. The parser's depth limit
        // bounds this recursion.
        ScriptValue_InitReal(v, Json_ObjectToNewMap(j));
        DS_MarkNested(v, KIND_FLAG_MAP);
    } else if (type == json_type_array) {
        ScriptValue_InitReal(v, Json_ArrayToNewList(j));
        DS_MarkNested(v, KIND_FLAG_LIST);
    } else {
        Json_ScalarToValue(j, v);
    }
}

void Json_FillMapFromObject(json_object* object, int32_t mapIndex) {
    json_object_object_foreach(object, key, member) {
        // A null member is left out, so its key does not exist in the map. Lists treat null
        // differently, since leaving it out would shift the elements behind it.
        if (!member || json_object_get_type(member) == json_type_null) continue;
        ScriptValue k, v;
        k.reserved = 0;
        ScriptValue_InitString(&k, key);
        Json_ToValue(member, &v);
        // Looked up again for each member, after the value and its nested containers have been
        // created, so no map pointer is held across that work.
        CDS_Map* map = DSMap_Get(mapIndex);
        bool added = map && map->Add(&k, &v);
        // When the map is gone or Add refuses the key, nobody owns the nested structure just
        // built, so it is destroyed here. Freeing v below is a separate step.
        if (!added) DS_DestroyNested(&v);
        ScriptValue_Free(&k);
        ScriptValue_Free(&v);
    }
}

int32_t Json_ObjectToNewMap(json_object* object) {
    const int32_t index = DSMap_Create();
    Json_FillMapFromObject(object, index);
    return index;
}

void Json_FillListFromArray(json_object* array, int32_t listIndex) {
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object* element = json_object_array_get_idx(array, i);
        ScriptValue v;
        // A null element becomes 0 and keeps its place: [1,null,3] gives 1, 0, 3.
        if (!element || json_object_get_type(element) == json_type_null)
            InitReal(&v, 0.0);
        else
            Json_ToValue(element, &v);
        // The list is fetched after the element has been built, for the same reason as the map
        // above.
        if (CDS_List* list = DSList_Get(listIndex)) list->Add(&v);
        ScriptValue_Free(&v);
    }
}

int32_t Json_ArrayToNewList(json_object* array) {
    const int32_t index = DSList_Create();
    Json_FillListFromArray(array, index);
    return index;
}

// A map whose member "default" is the value (owned by the map from then on).
int32_t MapWithDefault(ScriptValue* value) {
    // The caller still frees its own value afterwards; a list or map nested in it stays with the
    // new map.
    const int32_t index = DSMap_Create();
    ScriptValue key;
    key.reserved = 0;
    ScriptValue_InitString(&key, "default");
    DSMap_Get(index)->Add(&key, value);
    ScriptValue_Free(&key);
    return index;
}

// The text becomes a string value as it stands and is not parsed.
int32_t DefaultString(const char* text) {
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitString(&v, text);
    const int32_t index = MapWithDefault(&v);
    ScriptValue_Free(&v);
    return index;
}

// ---- values to JSON ----

static_assert(Json_MaxDepth == JSON_TOKENER_DEFAULT_DEPTH, "json_decode reads what json_encode writes");

// The structures on the path being written: one met again is a cycle. The
// path's length is bounded too: each level is a call, and a structure nested
// a hundred thousand deep would overflow the stack.
struct Path {
    // Holds only the containers being written right now, as ids are removed once a container is
    // done. If map 3 holds list 5 and list 5 holds map 3, the inner map 3 becomes null; a
    // container met twice side by side is written twice.
    std::set<int32_t> maps, lists;
    std::set<const ScriptArray*> arrays;  // an array inside itself is left out like a list
    int depth = 1;                        // the map being written
    bool tooDeep = false;
    // Enters one more level; false (and the whole marked too deep) past the limit.
    bool Enter() {
        // Once set, tooDeep stays set and the loops stop early. A true answer must be matched by
        // one decrement of depth; a false one must not, as nothing was entered.
        if (tooDeep || depth >= Json_MaxDepth) {
            tooDeep = true;
            return false;
        }
        ++depth;
        return true;
    }
};

json_object* Json_MapToObject(CDS_Map* map, Path* path);
json_object* Json_ListToArray(CDS_List* list, Path* path);

json_object* Json_ArrayValueToArray(const ScriptValue* v, Path* path);

// A null return is written as JSON null. That covers a container that no longer exists, one
// already on the path, and kinds JSON has no form for.
json_object* Json_ValueToJson(const ScriptValue* v, Path* path) {
    const uint32_t flag = DS_NestedFlag(v);
    if (flag == KIND_FLAG_MAP) {
        const int32_t id = DS_IndexTrunc(v->real);
        CDS_Map* map = DSMap_Get(id);
        // Enter comes last because it raises the depth. A missing or repeated map must return
        // before that, since nothing would lower it again.
        if (!map || path->maps.count(id) || !path->Enter()) return nullptr;
        path->maps.insert(id);
        json_object* j = Json_MapToObject(map, path);
        // Leaves the path as it was found, so that the next sibling may hold the same map.
        path->maps.erase(id);
        --path->depth;
        return j;
    }
    if (flag == KIND_FLAG_LIST) {
        const int32_t id = DS_IndexTrunc(v->real);
        CDS_List* list = DSList_Get(id);
        if (!list || path->lists.count(id) || !path->Enter()) return nullptr;
        path->lists.insert(id);
        json_object* j = Json_ListToArray(list, path);
        path->lists.erase(id);
        --path->depth;
        return j;
    }
    switch (v->kind & KIND_MASK) {
        case VALUE_REAL: return json_object_new_double(v->real);
        case VALUE_STRING: return json_object_new_string(v->str ? v->str : "");
        case VALUE_ARRAY: return Json_ArrayValueToArray(v, path);
        default: return nullptr;
    }
}

json_object* Json_ArrayValueToArray(const ScriptValue* v, Path* path) {
    const ScriptArray* a = v->arr;
    // Tested before Enter for the same reason as with maps. A null array passes and is written as
    // an empty one.
    if (a && path->arrays.count(a)) return nullptr;
    if (!path->Enter()) return nullptr;
    if (a) path->arrays.insert(a);
    json_object* array = json_object_new_array();
    // The rows run together into one flat array: rows (1, 2) and (3) give [1,2,3]. Read back, it
    // becomes a list.
    for (int32_t r = 0; a && r < a->rows && !path->tooDeep; ++r)
        for (int32_t c = 0; c < a->rowsTable[r].length && !path->tooDeep; ++c)
            json_object_array_add(array, Json_ValueToJson(&a->rowsTable[r].values[c], path));
    if (a) path->arrays.erase(a);
    --path->depth;
    return array;
}

json_object* Json_ListToArray(CDS_List* list, Path* path) {
    json_object* array = json_object_new_array();
    // Stops as soon as some level is too deep; Json_MapToText then throws the partial tree away.
    for (int32_t i = 0; i < list->Size() && !path->tooDeep; ++i)
        json_object_array_add(array, Json_ValueToJson(list->GetItem(i), path));
    return array;
}

json_object* Json_MapToObject(CDS_Map* map, Path* path) {
    json_object* object = json_object_new_object();
    for (DSMapEntry* e = map->FindFirst(); e && !path->tooDeep; e = map->FindNext(&e->key)) {
        std::string key;
        // JSON names must be strings, so any other key is written as a whole number: 2.7 becomes
        // "2", and a key that is not finite becomes "0".
        if ((e->key.kind & KIND_MASK) == VALUE_STRING) {
            key = e->key.str ? e->key.str : "";
        } else {
            char text[32];
            const double d = std::trunc(ScriptValue_AsReal(e->key));
            std::snprintf(text, sizeof text, "%.0f", std::isfinite(d) ? d : 0.0);
            key = text;
        }
        json_object_object_add(object, key.c_str(), Json_ValueToJson(&e->value, path));
    }
    return object;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// An array text is read as the member "default" of an object, one level
// deeper than itself: it may nest one level less than an object text, so
// that the map it becomes writes a text that reads back (the parser refuses
// what nests deeper than its default depth).
json_object* ParseArrayText(const char* text) {
    json_tokener* tokener = json_tokener_new_ex(JSON_TOKENER_DEFAULT_DEPTH - 1);
    if (!tokener) return nullptr;
    // A length of -1 makes the parser read up to the terminating zero.
    json_object* tree = json_tokener_parse_ex(tokener, text, -1);
    // A text that breaks off early reports that more is expected, which is not success either and
    // is refused.
    if (json_tokener_get_error(tokener) != json_tokener_success) {
        json_object_put(tree);
        tree = nullptr;
    }
    json_tokener_free(tokener);
    return tree;
}

}  // namespace

// With a negative mapIndex a new map is made and its index returned. With an existing map the
// members are added to it, and the answer is still -1. A text whose top level is not an object
// changes nothing.
int32_t Json_TextToMap(const char* text, int32_t mapIndex) {
    if (!text) return -1;
    json_object* tree = json_tokener_parse(text);
    if (!tree) return -1;
    int32_t result = -1;
    if (json_object_get_type(tree) == json_type_object) {
        if (mapIndex < 0)
            result = Json_ObjectToNewMap(tree);
        else if (DSMap_Get(mapIndex))
            Json_FillMapFromObject(tree, mapIndex);
    }
    // Must come after the filling, because the keys and strings handed to the containers point
    // into this tree.
    json_object_put(tree);
    return result;
}

int32_t Json_Decode(const ScriptValue* value) {
    // A number becomes text with two decimals: 3.14159 gives a map whose "default" is the string
    // "3.14". The largest double needs 309 digits, a sign, ".00" and a zero byte, which fits the
    // buffer.
    if ((value->kind & KIND_MASK) == VALUE_REAL) {
        char text[400];
        std::snprintf(text, sizeof text, "%.2f", value->real);
        return DefaultString(text);
    }
    if ((value->kind & KIND_MASK) != VALUE_STRING) return -1;
    const char* text = value->str ? value->str : "";
    // The trimmed ends serve only to pick a branch; the parsers and DefaultString get the whole
    // text. For a blank text first and last meet, and both brackets become 0.
    const char* first = text;
    while (*first && IsBlank(*first)) ++first;
    const char* last = text + std::strlen(text);
    while (last > first && IsBlank(last[-1])) --last;
    const char open = *first ? *first : 0;
    const char close = last > first ? last[-1] : 0;
    if (open == '{' && close == '}') {
        // A failed parse falls through to the end, so {oops} becomes a map whose "default" is that
        // very text.
        const int32_t index = Json_TextToMap(text, -1);
        if (index >= 0) return index;
    } else if (open == '[' && close == ']') {
        if (json_object* tree = ParseArrayText(text)) {
            int32_t index = -1;
            if (json_object_get_type(tree) == json_type_array) {
                ScriptValue v;
                InitReal(&v, Json_ArrayToNewList(tree));
                // The mark makes the list belong to the map about to be built. Without it the map
                // would just hold a number.
                DS_MarkNested(&v, KIND_FLAG_LIST);
                index = MapWithDefault(&v);
                ScriptValue_Free(&v);
            }
            json_object_put(tree);
            if (index >= 0) return index;
        }
    }
    // Anything else is the text itself, built as a member: no quote in it can
    // change the structure.
    return DefaultString(text);
}

// False means the nesting went past the limit, and holder is then left null. For a missing map, or
// without a holder, the answer is true and nothing is changed.
bool Json_MapToText(int32_t mapIndex, char** holder) {
    CDS_Map* map = DSMap_Get(mapIndex);
    if (!map || !holder) return true;
    Path path;
    // The outermost map is not entered through Json_ValueToJson, so it is put on the path here.
    // Otherwise a map containing itself would be written once more inside itself.
    path.maps.insert(mapIndex);
    json_object* object = Json_MapToObject(map, &path);
    // This text belongs to the JSON object, so it must be copied before the object is released
    // below.
    const char* text = path.tooDeep ? nullptr : json_object_to_json_string(object);
    // The previous text goes in either case, so holder cannot keep an outdated one after a
    // failure.
    MemMgr_Free(*holder);
    *holder = nullptr;
    if (text) {
        const size_t n = std::strlen(text) + 1;
        *holder = static_cast<char*>(MemMgr_AllocRaw(n));
        std::memcpy(*holder, text, n);
    }
    json_object_put(object);
    return !path.tooDeep;
}
