#include "Files/Support/Support_DSTable.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"

double DSPrecision = 1e-08;

void* DSTable_Grow(void* block, size_t bytes) { return MemMgr_Resize(block, bytes); }

int32_t DS_IndexRoundSlow(double id) {
    // Compared in double so that NaN and anything beyond 32 bits fall out.
    if (!(id > -2147483648.5 && id < 2147483647.5)) return -1;
    double r = std::nearbyint(id);
    if (r < -2147483648.0 || r > 2147483647.0) return -1;
    return static_cast<int32_t>(r);
}

int32_t DS_IndexTrunc(double id) {
    if (!(id > -2147483649.0 && id < 2147483648.0)) return -1;
    return static_cast<int32_t>(id);
}

int32_t DS_IndexOfTrunc(const ScriptValue* id) {
    if (!id || (id->kind & KIND_MASK) != VALUE_REAL) return -1;
    return DS_IndexTrunc(id->real);
}

void DS_ReportInvalid() { Code_Error_Runtime("Data structure with index does not exist.", false); }

bool DS_Exists(double id, double kind) {
    const int32_t index = DS_IndexRound(id);
    switch (DS_IndexRound(kind)) {
        case DS_TYPE_MAP: return DSMap_Get(index) != nullptr;
        case DS_TYPE_LIST: return DSList_Get(index) != nullptr;
        case DS_TYPE_STACK: return DSStack_Get(index) != nullptr;
        case DS_TYPE_QUEUE: return DSQueue_Get(index) != nullptr;
        case DS_TYPE_GRID: return DSGrid_Get(index) != nullptr;
        case DS_TYPE_PRIORITY: return DSPriority_Get(index) != nullptr;
        default: return false;
    }
}

void DS_SetPrecision(double x) { DSPrecision = std::fabs(x); }

int DS_CompareValues(const ScriptValue* a, const ScriptValue* b) {
    if (a->kind == VALUE_REAL && b->kind == VALUE_REAL) {
        const double difference = static_cast<double>(static_cast<float>(a->real)) -
                                  static_cast<double>(static_cast<float>(b->real));
        const float single = static_cast<float>(difference);
        // Identical singles are equal even with a precision of 0.
        if (single == 0.0f || DSPrecision > std::fabs(static_cast<double>(single))) return 0;
        return single < 0.0f ? -1 : 1;
    }
    if (a->kind == VALUE_STRING && b->kind == VALUE_STRING) {
        const int c = std::strcmp(a->str ? a->str : "", b->str ? b->str : "");
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return a->kind != VALUE_REAL ? 1 : -1;
}

// A mark records the generation of the slot the id named when the value was
// marked; bit 31 tells a mark from a reserved word nobody wrote.
constexpr uint32_t NestedMarked = 0x80000000u;

uint32_t DS_NestedFlag(const ScriptValue* v) {
    if ((v->kind & 0xFFFFu) != 0) return 0;
    if (v->kind & KIND_FLAG_MAP) return KIND_FLAG_MAP;
    if (v->kind & KIND_FLAG_LIST) return KIND_FLAG_LIST;
    return 0;
}

void DS_MarkNested(ScriptValue* v, uint32_t flag) {
    const int32_t index = DS_IndexTrunc(v->real);
    uint32_t generation;
    if (flag == KIND_FLAG_MAP) {
        v->kind = (v->kind & ~(KIND_FLAG_MAP | KIND_FLAG_LIST)) | KIND_FLAG_MAP;
        generation = DSMap_Generation(index);
    } else {
        v->kind = (v->kind & ~(KIND_FLAG_MAP | KIND_FLAG_LIST)) | KIND_FLAG_LIST;
        generation = DSList_Generation(index);
    }
    v->reserved = NestedMarked | (generation & ~NestedMarked);
}

namespace {

bool MarkMatches(const ScriptValue* v, uint32_t generation) {
    // A flagged value that was never marked here (one read back from text) owns
    // whatever lives at its id.
    if (!(v->reserved & NestedMarked)) return true;
    return (v->reserved & ~NestedMarked) == (generation & ~NestedMarked);
}

}  // namespace

void DS_DestroyFlagged(const ScriptValue* v) {
    const uint32_t flag = DS_NestedFlag(v);
    if (!flag) return;
    const int32_t index = DS_IndexTrunc(v->real);
    if (flag == KIND_FLAG_MAP) {
        CDS_Map* map = DSMap_Get(index);
        // A map being cleared is already on its way out (a map that owns itself).
        if (!map || map->clearing_ || !MarkMatches(v, DSMap_Generation(index))) return;
        DSMap_DestroyIfExists(index);
    } else {
        CDS_List* list = DSList_Get(index);
        if (!list || list->Clearing() || !MarkMatches(v, DSList_Generation(index))) return;
        DSList_DestroyIfExists(index);
    }
}

void DS_StoreSharedValue(ScriptValue* slot, const ScriptValue* src) {
    if (slot == src) return;
    // Copied before the slot lets go of its value: src may live inside it.
    const uint32_t mark = src->reserved;
    ScriptValue copy;
    copy.i64 = 0;
    copy.kind = VALUE_UNDEFINED;
    ScriptValue_Assign(&copy, src);
    ScriptValue_Free(slot);
    slot->i64 = copy.i64;
    slot->kind = copy.kind;
    slot->reserved = mark;
}

void DS_ResetTables() {
    DSGrid_ResetTable();
    DSPriority_ResetTable();
    DSQueue_ResetTable();
    DSStack_ResetTable();
    DSList_ResetTable();
    DSMap_ResetTable();
}
