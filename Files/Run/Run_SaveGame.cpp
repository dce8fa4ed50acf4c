/*
 * Writes the running game into an IBuffer as a flat run of untagged values and rebuilds the game
 * from such a run. Saving goes through WriteGame: header, globals, kept rooms with their tiles and
 * instances, then the virtual keys. Loading has two stages. GameLoad_File or GameLoad_QueueBuffer
 * leaves a buffer id in g_pendingLoadId, and ApplyPendingLoad hands that buffer to LoadGame at the
 * next step. LoadGame reads through a SaveReader into new records, and replaces the live world
 * when the whole of the data has passed its checks. The Save and Load of a record must name the
 * same fields in the same order, since nothing in the data says which field comes next.
 */
#include "Files/Run/Run_SaveGame.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

// GameLoad_File sets it once its buffer is queued. It marks the buffer as one to delete after the
// load: a buffer the game queued by its own id leaves this at -1 and stays the game's.
int32_t QueuedLoadBufferId = -1;

namespace {

// The buffer id to read at the next step, or -1. An id, not the buffer: the
// game may delete the buffer before the step comes.
int32_t g_pendingLoadId = -1;

// The smallest stored sizes, which bound counts by the bytes left.
constexpr int StoredTile = 14 * 4;
// A bound below the real size merely lets a bad count through, to fail later at the record that
// runs out of data. One above the real size would refuse good saves.
constexpr int StoredInstance = 100;  // well below a record's real size
constexpr int StoredSlot = 4;

// Numbers go to the buffer as a real script value. A double holds each 32-bit integer exactly, so
// the signed and unsigned helpers below lose nothing on the way.
void Put(IBuffer* buffer, int type, double value) {
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitReal(&v, value);
    buffer->Write(type, &v);
}
void PutInt(IBuffer* b, int32_t v) { Put(b, eBuffer_S32, v); }
void PutUInt(IBuffer* b, uint32_t v) { Put(b, eBuffer_U32, v); }
void PutFloat(IBuffer* b, float v) { Put(b, eBuffer_F32, v); }
// A flag takes four bytes, as an integer 1 or 0. SaveReader::Bool reads the same width.
void PutBool(IBuffer* b, bool v) { Put(b, eBuffer_S32, v ? 1 : 0); }

}  // namespace

// ---------------------------------------------------------------------------
// The reader

int64_t SaveReader::Offset() const { return buffer_->NextAlignedPosition(); }

// Counted from the next aligned position, not the current one, as padding is no data. Padding may
// carry that position past the end; the answer is then 0, not a negative number.
int64_t SaveReader::Left() const {
    const int64_t left = static_cast<int64_t>(buffer_->GetSize()) - buffer_->NextAlignedPosition();
    return left > 0 ? left : 0;
}

// The first fault wins, since later ones are mostly its consequences. The text is copied because
// callers such as Count and ReadHeader build it in a local array. It returns false so that a
// caller can record a fault and leave in one statement. fault_ points into this object, so a
// copied reader would point into the one it was copied from.
bool SaveReader::FailAt(int64_t offset, const char* fault) {
    if (fault_) return false;
    faultOffset_ = offset;
    std::snprintf(faultText_, sizeof faultText_, "%s", fault);
    fault_ = faultText_;
    return false;
}

bool SaveReader::Fail(const char* fault) { return FailAt(lastOffset_, fault); }

// A saved game is read as it lies in the buffer, never around the end of a
// wrapping one: a record cut by the end is a cut record.
bool SaveReader::Value(int type, int size, double* out) {
    // Once a fault is recorded nothing more is read, so a chain of reads may be tested at its end.
    if (fault_) return false;
    // The common case first: a value wholly inside, which started size bytes back.
    if (buffer_->ReadWholeNumber(type, out)) {
        lastOffset_ = buffer_->GetPosition() - size;
        return true;
    }
    // Noted before the read, so that a fault names the start of the cut value. With 2 bytes left
    // and a size of 4, the read is refused here and the buffer is not asked for it.
    lastOffset_ = Offset();
    if (Left() < size) return Fail("the data ends inside a value");
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitReal(&v, 0.0);
    buffer_->Read(type, &v);
    *out = v.real;
    return true;
}

// A plain field wholly inside, by its bits: what Value gives, without the
// general decoding each of the many fields of a record would pay for.
template <int Bytes>
bool SaveReader::Whole(uint64_t* bits) {
    // False here does not mean a fault: the caller goes on to Converted, whose Value call decides.
    // If a fault was already recorded, Value returns false as well.
    if (fault_ || !buffer_->ReadWholeBits<Bytes>(bits)) return false;
    lastOffset_ = buffer_->GetPosition() - Bytes;
    return true;
}

// Anything else, through the general read, kept out of line so that the
// fields' common case stays small.
template <typename T>
__attribute__((noinline)) bool SaveReader::Converted(int type, int size, T* out) {
    // Callers pair the buffer type with T, such as eBuffer_U32 with uint32_t, so the double fits
    // the type it is cast to.
    double d;
    if (!Value(type, size, &d)) return false;
    *out = static_cast<T>(d);
    return true;
}

// The bits arrive unsigned. They are cut to 32 and then taken as signed, so 0xFFFFFFFF gives -1.
bool SaveReader::Int(int32_t* out) {
    uint64_t bits;
    if (!Whole<4>(&bits)) return Converted(eBuffer_S32, 4, out);
    *out = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
}
bool SaveReader::UInt(uint32_t* out) {
    uint64_t bits;
    if (!Whole<4>(&bits)) return Converted(eBuffer_U32, 4, out);
    *out = static_cast<uint32_t>(bits);
    return true;
}
bool SaveReader::Float(float* out) {
    uint64_t bits;
    if (!Whole<4>(&bits)) return Converted(eBuffer_F32, 4, out);
    // Narrowed to 32 bits before the copy, so that the four bytes copied are the value's own
    // whichever byte order the machine has.
    const uint32_t word = static_cast<uint32_t>(bits);
    std::memcpy(out, &word, 4);
    return true;
}
bool SaveReader::Double(double* out) {
    uint64_t bits;
    if (!Whole<8>(&bits)) return Converted(eBuffer_F64, 8, out);
    std::memcpy(out, &bits, 8);
    return true;
}
// Any non-zero integer counts as true and is stored as 1. On a failed read the target keeps what
// it had.
bool SaveReader::Bool(uint8_t* out) {
    int32_t v;
    if (!Int(&v)) return false;
    *out = v != 0 ? 1 : 0;
    return true;
}

// The end of the text is looked for in the bytes left before ReadString runs, so that it meets a
// terminator inside the data. The result is null from the start, so a failed read leaves the
// caller nothing to free.
bool SaveReader::Text(char** out) {
    *out = nullptr;
    if (fault_) return false;
    lastOffset_ = Offset();
    const int64_t left = Left();
    const uint8_t* at = buffer_->GetData() + lastOffset_;
    if (left < 1 || !std::memchr(at, 0, static_cast<size_t>(left))) return Fail("a text has no end");
    *out = buffer_->ReadString();
    return true;
}

// Keeps a damaged count from driving a long loop or a huge allocation. Left is measured after the
// count itself: with 5600 bytes left and 56 per tile, 100 tiles pass and 101 are refused. minBytes
// is a divisor and must be above zero. The fault carries the offset of the count, the last value
// read.
bool SaveReader::Count(int32_t* out, int minBytes, const char* what) {
    if (!Int(out)) return false;
    char fault[120];
    if (*out < 0) {
        std::snprintf(fault, sizeof fault, "negative %s", what);
        return Fail(fault);
    }
    if (*out > Left() / minBytes) {
        std::snprintf(fault, sizeof fault, "%s larger than the data", what);
        return Fail(fault);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Records

void SRoomBackground::Save(IBuffer* b) const {
    // The order of these calls is the format. A field added or moved here needs the same change in
    // Load, and a new SAVED_GAME_VERSION, or older saves would be read out of step.
    PutBool(b, visible);
    PutBool(b, foreground);
    PutInt(b, index);
    PutFloat(b, x);
    PutFloat(b, y);
    PutBool(b, htiled);
    PutBool(b, vtiled);
    PutFloat(b, hspeed);
    PutFloat(b, vspeed);
    PutFloat(b, xscale);
    PutFloat(b, yscale);
    // The unsigned colour is stored by its bits as a signed integer: 0xFFFFFFFF goes out as -1,
    // and the cast in Load turns it back.
    PutInt(b, static_cast<int32_t>(blend));
    PutFloat(b, alpha);
}

// The chain stops at the first failed read, leaving the later fields as they were and blend at 0.
// That does no harm, because the room being filled is a new one that ReadRooms' caller throws away
// on a fault.
bool SRoomBackground::Load(SaveReader& in) {
    int32_t colour = 0;
    bool ok = in.Bool(&visible) && in.Bool(&foreground) && in.Int(&index) && in.Float(&x) && in.Float(&y) &&
              in.Bool(&htiled) && in.Bool(&vtiled) && in.Float(&hspeed) && in.Float(&vspeed) &&
              in.Float(&xscale) && in.Float(&yscale) && in.Int(&colour) && in.Float(&alpha);
    blend = static_cast<uint32_t>(colour);
    return ok;
}

void SRoomView::Save(IBuffer* b) const {
    PutBool(b, visible);
    // The view's area is held in floats but stored in whole numbers, so the fraction is lost over
    // a save: an xview of 10.75 comes back as 10.
    for (float f : {xview, yview, wview, hview}) PutInt(b, Convert_TruncToInt32(f));
    for (int32_t v : {xport, yport, wport, hport}) PutInt(b, v);
    PutFloat(b, angle);
    for (int32_t v : {hborder, vborder, hspeed, vspeed, object, surface}) PutInt(b, v);
}

bool SRoomView::Load(SaveReader& in) {
    // The area was stored as integers, so it is read into integers and converted to the float
    // members afterwards.
    int32_t area[4] = {};
    if (!in.Bool(&visible)) return false;
    for (int32_t& v : area)
        if (!in.Int(&v)) return false;
    xview = static_cast<float>(area[0]);
    yview = static_cast<float>(area[1]);
    wview = static_cast<float>(area[2]);
    hview = static_cast<float>(area[3]);
    for (int32_t* v : {&xport, &yport, &wport, &hport})
        if (!in.Int(v)) return false;
    if (!in.Float(&angle)) return false;
    for (int32_t* v : {&hborder, &vborder, &hspeed, &vspeed, &object, &surface})
        if (!in.Int(v)) return false;
    // The window is sized from the ports' far edges.
    const int64_t right = int64_t(xport) + wport, bottom = int64_t(yport) + hport;
    // The sums are made in 64 bits so that they cannot wrap before they are tested. An xport of
    // 2147483000 with a wport of 1000 gives 2147484000, past the largest int32_t, and is refused.
    // The offset reported is that of the surface field, the last one read.
    if (right < INT32_MIN || right > INT32_MAX || bottom < INT32_MIN || bottom > INT32_MAX)
        return in.Fail("a view port outside the integer range");
    return true;
}

// Fourteen values of four bytes each, the figure StoredTile is built from. If a field is taken
// out, StoredTile must shrink with it, or good tile counts could be refused.
void SRoomTile::Save(IBuffer* b) const {
    PutFloat(b, x);
    PutFloat(b, y);
    for (int32_t v : {background, left, top, width, height}) PutInt(b, v);
    PutFloat(b, depth);
    PutInt(b, id);
    PutFloat(b, xscale);
    PutFloat(b, yscale);
    PutInt(b, static_cast<int32_t>(blend));
    PutFloat(b, alpha);
    PutBool(b, visible);
}

bool SRoomTile::Load(SaveReader& in) {
    int32_t colour = 0;
    bool ok = in.Float(&x) && in.Float(&y) && in.Int(&background) && in.Int(&left) && in.Int(&top) &&
              in.Int(&width) && in.Int(&height) && in.Float(&depth) && in.Int(&id) && in.Float(&xscale) &&
              in.Float(&yscale) && in.Int(&colour) && in.Float(&alpha) && in.Bool(&visible);
    blend = static_cast<uint32_t>(colour);
    return ok;
}

void CObjectInstance::Save(IBuffer* b) {
    // Load takes the stored box as current and clears the dirty flag, so the box must fit the
    // saved position before it is written.
    if (bboxDirty) Compute_BoundingBox();
    PutInt(b, id);
    PutBool(b, deactivated);
    PutInt(b, object_index);
    PutInt(b, sprite_index);
    for (float f : {image_index, image_speed, image_xscale, image_yscale, image_angle, image_alpha}) PutFloat(b, f);
    PutUInt(b, image_blend);
    PutInt(b, mask_index);
    PutFloat(b, depth);
    PutBool(b, bboxPrecise);
    for (float f : {x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction, gravity_direction, gravity,
                    hspeed, vspeed})
        PutFloat(b, f);
    for (int32_t v : {bbox.left, bbox.right, bbox.top, bbox.bottom}) PutInt(b, v);
    PutBool(b, visible);
    PutBool(b, solid);
    PutBool(b, persistent);
    // No count goes with the alarms: both sides run over the same fixed array, so its length is
    // part of the format.
    for (int32_t alarm : alarms) PutInt(b, alarm);
    PutBool(b, deleted);
    PutInt(b, path_index);
    for (float f : {path_position, path_positionprevious, path_speed, path_scale, path_orientation}) PutFloat(b, f);
    PutInt(b, path_endaction);
    PutFloat(b, pathOriginX);
    PutFloat(b, pathOriginY);
    PutInt(b, timeline_index);
    for (float f : {timelinePrevious, timeline_position, timeline_speed}) PutFloat(b, f);
    PutBool(b, timeline_running);
    PutBool(b, timeline_loop);
    PutBool(b, outsideRoom);
    // Nothing in the data tells which of the two forms follows. Load chooses by the same test on
    // its own instance, once SetObject has run.
    if (variables) {
        variables->Save(b);
    } else {
        // The slot count is stored because the program that loads the game may have another number
        // of slots.
        const int32_t count = SlotCount();
        PutInt(b, count);
        for (int32_t i = 0; i < count; ++i) ScriptValue_Serialise(&slots[i], b);
    }
}

// Fills a new instance that is in no list yet. Values that SetObject could overwrite, such as the
// sprite, depth and flags, wait in locals until it has run; the others go straight into the
// members. On false the instance is part filled and fit only to be deleted.
bool CObjectInstance::Load(SaveReader& in) {
    int32_t objectIndex = 0, sprite = -1, mask = -1;
    uint8_t flags[4] = {};
    float image[6] = {}, savedDepth = 0;
    uint32_t blend = 0;
    uint8_t wasDeactivated = 0, wasDeleted = 0;
    if (!in.Int(&id) || !in.Bool(&wasDeactivated) || !in.Int(&objectIndex)) return false;
    deactivated = wasDeactivated;
    // Tested before the index reaches SetObject, which needs an object that exists.
    if (!Object_Exists(objectIndex)) return in.Fail("an instance of an object the game does not have");
    if (!in.Int(&sprite)) return false;
    for (float& f : image)
        if (!in.Float(&f)) return false;
    if (!in.UInt(&blend) || !in.Int(&mask) || !in.Float(&savedDepth) || !in.Bool(&flags[0])) return false;
    // Pointers in the order Save writes these fields. A change to either list must be made in
    // both.
    float* motion[] = {&x, &y, &xstart, &ystart, &xprevious, &yprevious, &direction, &speed, &friction,
                       &gravity_direction, &gravity, &hspeed, &vspeed};
    for (float* f : motion)
        if (!in.Float(f)) return false;
    BoundingBox box{};
    if (!in.Int(&box.left) || !in.Int(&box.right) || !in.Int(&box.top) || !in.Int(&box.bottom)) return false;
    if (!in.Bool(&flags[1]) || !in.Bool(&flags[2]) || !in.Bool(&flags[3])) return false;
    for (int32_t& alarm : alarms)
        if (!in.Int(&alarm)) return false;
    if (!in.Bool(&wasDeleted) || !in.Int(&path_index)) return false;
    deleted = wasDeleted;
    for (float* f : {&path_position, &path_positionprevious, &path_speed, &path_scale, &path_orientation})
        if (!in.Float(f)) return false;
    if (!in.Int(&path_endaction) || !in.Float(&pathOriginX) || !in.Float(&pathOriginY) || !in.Int(&timeline_index))
        return false;
    for (float* f : {&timelinePrevious, &timeline_position, &timeline_speed})
        if (!in.Float(f)) return false;
    if (!in.Bool(&timeline_running) || !in.Bool(&timeline_loop) || !in.Bool(&outsideRoom)) return false;

    // The object's settings first, then the saved ones over them; the sprite is
    // stored as it is (no animation made for it here, and none kept that the
    // object's sprite made: the saved sprite makes its own on first use).
    SetObject(objectIndex, false);
    sprite_index = sprite;
    delete skeleton;
    skeleton = nullptr;
    image_index = image[0];
    image_speed = image[1];
    image_xscale = image[2];
    image_yscale = image[3];
    image_angle = image[4];
    image_alpha = image[5];
    image_blend = blend;
    mask_index = mask;
    // Both depths take the saved value before CGameRoom::Load puts the instance into its list by
    // depth.
    depth = sortDepth = savedDepth;
    bboxPrecise = flags[0];
    visible = flags[1];
    solid = flags[2];
    persistent = flags[3];
    bbox = box;
    // Save brought the box up to date before writing it, so it needs no new computation here.
    bboxDirty = 0;
    creationSerial = DispatchSerial;
    carriedOver = created = destroyDone = 0;

    if (variables) {
        const char* error = nullptr;
        // The variables are read straight from the buffer, past the reader's own bookkeeping, so
        // the offset for a fault is taken beforehand.
        const int64_t at = in.Offset();
        if (!variables->Load(in.Buffer(), &error)) return in.FailAt(at, error ? error : "damaged variables");
        return true;
    }
    int32_t saved;
    if (!in.Count(&saved, StoredSlot, "variable count")) return false;
    const int32_t count = SlotCount();
    // A mismatch is a warning, not a fault. With 5 slots in the program and 7 saved, slots 0 to 4
    // are filled and two values dropped; with 3 saved, slots 3 and 4 keep what they had.
    if (saved != count) g_TraceConsole->Output("WARNING! game_load variable mismatch - unpredictable results!\n");
    for (int32_t i = 0; i < saved; ++i) {
        const int64_t at = in.Offset();
        const char* error = nullptr;
        bool ok;
        if (i < count) {
            ok = ScriptValue_Deserialise(&slots[i], in.Buffer(), &error);
        } else {
            // More than the program has: read and dropped.
            ScriptValue dropped;
            // The surplus value still has to be read in full, because the next record starts where
            // it ends. It is made a valid undefined value first, as a slot would be.
            dropped.reserved = 0;
            ScriptValue_InitUndefined(&dropped);
            ok = ScriptValue_Deserialise(&dropped, in.Buffer(), &error);
            ScriptValue_Free(&dropped);
        }
        if (!ok) return in.FailAt(at, error ? error : "a damaged variable value");
    }
    return true;
}

void CGameRoom::Save(IBuffer* b) {
    // The record has no field for a physics world, so the error is raised before the room's first
    // byte.
    if (physicsWorldEnabled) Code_Error_Runtime("ERROR: game_save unavailable for rooms using physics", true);
    b->WriteString(caption);
    PutInt(b, width);
    PutInt(b, height);
    PutInt(b, speed);
    PutBool(b, persistent);
    PutUInt(b, colour);
    PutBool(b, showColour);
    b->WriteString(creationCodeText);
    // Backgrounds and views are stored without a count, as Load walks the same arrays of the room.
    // Tiles and instances vary in number and carry one.
    for (const SRoomBackground* background : backgrounds) background->Save(b);
    PutBool(b, viewsEnabled);
    for (const SRoomView* view : views) view->Save(b);
    PutInt(b, tileCount);
    for (int32_t i = 0; i < tileCount; ++i) tiles[i].Save(b);
    // The count is written first and the list walked after it, so the two must agree. If they did
    // not, Load would take the next section from the wrong place.
    PutInt(b, active.count);
    for (CObjectInstance* instance = active.head; instance; instance = instance->next) instance->Save(b);
    PutInt(b, deactivated.count);
    for (CObjectInstance* instance = deactivated.head; instance; instance = instance->next) instance->Save(b);
}

namespace {

// A new instance read from the saved game, or null (the fault in the reader).
CObjectInstance* LoadInstance(SaveReader& in) {
    auto* instance = new CObjectInstance(0, 0, 0, 0, false);
    // Until it is returned the instance belongs to no list, so a failed one is deleted here. After
    // that the caller owns it and must put it in a list.
    if (!instance->Load(in)) {
        delete instance;
        return nullptr;
    }
    return instance;
}

}  // namespace

// Fills a new room. On a fault it returns at once with the room part filled; the caller keeps the
// pointer and frees the room with whatever it holds by then.
bool CGameRoom::Load(SaveReader& in) {
    char* text = nullptr;
    if (!in.Text(&text)) return false;
    SetCaption(text);
    // Text hands over a managed copy that is this method's to free, once SetCaption is done with
    // it.
    MemMgr_Free(text);
    if (!in.Int(&width) || !in.Int(&height) || !in.Int(&speed) || !in.Bool(&persistent) || !in.UInt(&colour) ||
        !in.Bool(&showColour) || !in.Text(&text))
        return false;
    SetCodeText(text);
    MemMgr_Free(text);
    for (SRoomBackground* background : backgrounds)
        if (!background->Load(in)) return false;
    if (!in.Bool(&viewsEnabled)) return false;
    for (SRoomView* view : views)
        if (!view->Load(in)) return false;

    int32_t count;
    if (!in.Count(&count, StoredTile, "tile count")) return false;
    for (int32_t i = 0; i < count; ++i) {
        SRoomTile tile{};
        if (!tile.Load(in)) return false;
        // Added as any tile is, then given back its own id.
        const int32_t last = LastTileId;
        SetTileId(AddTile(tile), tile.id);
        // The id AddTile took is given up again, so the counter does not creep: at 500 before 300
        // tiles are read, it is 500 after them.
        LastTileId = last;
    }
    if (!in.Count(&count, StoredInstance, "instance count")) return false;
    for (int32_t i = 0; i < count; ++i) {
        CObjectInstance* instance = LoadInstance(in);
        if (!instance) return false;
        // Put into the list before its flag is checked. From then on the room owns it, so
        // returning with a fault does not leak it.
        active.InsertByDepth(instance);
        if (instance->deactivated) return in.Fail("a deactivated instance among the active ones");
    }
    if (!in.Count(&count, StoredInstance, "deactivated instance count")) return false;
    for (int32_t i = 0; i < count; ++i) {
        CObjectInstance* instance = LoadInstance(in);
        if (!instance) return false;
        // In the list before the check for the same reason as above. Appending keeps the
        // deactivated instances in their saved order.
        deactivated.Append(instance);
        if (!instance->deactivated) return in.Fail("an active instance among the deactivated ones");
    }
    return true;
}

// ---------------------------------------------------------------------------
// Saving

void GameSave_WriteHeader(IBuffer* b) {
    // The version goes first, so that ReadHeader can refuse another format before it interprets a
    // single field.
    PutInt(b, SAVED_GAME_VERSION);
    PutInt(b, Run_GameId);
    PutInt(b, CurrentRoomIndex);
    PutInt(b, RoomRequest);
    PutInt(b, transition_kind);
    PutInt(b, score);
    PutBool(b, show_score);
    PutBool(b, show_score_set);
    b->WriteString(caption_score);
    PutInt(b, lives);
    PutBool(b, show_lives);
    b->WriteString(caption_lives);
    // The one header number stored in eight bytes; ReadHeader takes it with Double.
    Put(b, eBuffer_F64, health);
    PutBool(b, show_health);
    b->WriteString(caption_health);
    PutInt(b, cursor_sprite);
    PutInt(b, StepCounter);
    PutBool(b, Run_DrawingEnabled);
}

void GameSave_WriteRooms(IBuffer* b) {
    PutInt(b, PersistentRoomCount);
    // The last ids go ahead of the rooms because ReadRooms checks each instance id against them
    // while it reads.
    PutInt(b, LastInstanceId);
    PutInt(b, LastTileId);
    for (int32_t i = 0; i < PersistentRoomCount; ++i) {
        CGameRoom* room = PersistentRooms[i];
        // An empty slot is stored as a single 0, so rooms keep their index. Three slots with the
        // middle one empty give 1, room, 0, 1, room.
        PutBool(b, room != nullptr);
        if (room) room->Save(b);
    }
}

namespace {

// LoadGame takes the four parts in this order, and a part moved here must move there too.
void WriteGame(IBuffer* b) {
    GameSave_WriteHeader(b);
    Variable_SaveGlobals(b);
    GameSave_WriteRooms(b);
    IO_SaveVirtualKeys(b);
}

}  // namespace

void GameSave_File(const char* name) {
    // A growing buffer that starts with 128 KiB and has no alignment padding. The file gets
    // m_Position bytes, what was written, and not the buffer's whole size.
    const int id = Buffer_Create(131072, eBuffer_Grow, 1);
    IBuffer* buffer = Buffer_Get(id);
    if (!buffer) return;
    WriteGame(buffer);
    char path[1024];
    // An empty path counts as a failed save, just as a failed write does.
    LoadSave_GetSavePath(path, sizeof path, name);
    // The whole-file writer: a temporary renamed over the old file, never
    // through a link planted in the save area.
    if (!path[0] || !_WriteFile(path, buffer->GetData(), buffer->m_Position))
        g_TraceConsole->Output("WARNING: Game save failed, %s not written\n", name ? name : "");
    Buffer_Delete(id);
}

bool GameSave_Buffer(int id) {
    IBuffer* buffer = Buffer_Get(id);
    if (!buffer) return false;
    // Writes from the buffer's current position and leaves it behind the last byte. LoadGame reads
    // from the current position too, so the game must seek back before it loads from this buffer.
    WriteGame(buffer);
    return true;
}

// ---------------------------------------------------------------------------
// Loading

void GameLoad_File(const char* name) {
    // With a null name neither place is searched, data stays null and the warning is given.
    int size = 0;
    void* data = nullptr;
    if (name && LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &size);
    else if (name && LoadSave_ProgramFileExists(name))
        data = LoadSave_ReadProgramFile(name, &size);
    if (!data) {
        g_TraceConsole->Output("WARNING: Game load failed, %s not found\n", name ? name : "");
        return;
    }
    // An empty file still gets a buffer, of one byte. Its load is refused at the next step, when
    // the four-byte version does not fit.
    const int id = Buffer_Create(size > 0 ? size : 1, eBuffer_Grow, 1);
    IBuffer* buffer = Buffer_Get(id);
    if (buffer && size > 0) {
        buffer->WriteRaw(data, 1, size);
        // Writing moved the position to the end, and LoadGame starts reading at the position.
        buffer->Seek(0, 0);
    }
    MemMgr_Free(data);
    // The id is recorded after queueing, since GameLoad_QueueBuffer refuses while
    // QueuedLoadBufferId is set and would turn down its own load. If it refuses because of an
    // earlier load, the new buffer has no other user and is deleted.
    if (buffer && GameLoad_QueueBuffer(id))
        QueuedLoadBufferId = id;
    else
        Buffer_Delete(id);
}

bool GameLoad_QueueBuffer(int id) {
    // Only a load queued by GameLoad_File blocks another. Two calls with the game's own buffers do
    // not: after ids 3 and 5, the step reads 5.
    if (QueuedLoadBufferId != -1) {
        g_TraceConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(id)) {
        g_TraceConsole->Output("WARNING: No buffer available for %d\n", id);
        return false;
    }
    g_pendingLoadId = id;
    return true;
}

void GameLoad_Reset() {
    g_pendingLoadId = -1;
    if (QueuedLoadBufferId != -1) Buffer_Delete(QueuedLoadBufferId);
    QueuedLoadBufferId = -1;
}

namespace {

// The header as read, applied only when the whole game has been read.
struct SavedHeader {
    int32_t gameId, roomIndex, roomRequest, transition, score, lives, cursor, steps;
    uint8_t showScore, showScoreSet, showLives, showHealth, drawing;
    char* captions[3];  // score, lives, health: managed, or null
    double health;
};

// Needs captions that began as null, as LoadGame's zeroed header gives, because a read that
// stopped early has filled just some of them.
void FreeHeader(SavedHeader* h) {
    for (char*& caption : h->captions) {
        MemMgr_Free(caption);
        caption = nullptr;
    }
}

bool ReadHeader(SaveReader& in, SavedHeader* h) {
    int32_t version = 0;
    if (!in.Int(&version)) return false;
    // Only an exact match is read. A save of version 850 is refused with "version 850, not 851",
    // at the offset of the version itself.
    if (version != SAVED_GAME_VERSION) {
        char fault[80];
        std::snprintf(fault, sizeof fault, "version %d, not %d", version, SAVED_GAME_VERSION);
        return in.Fail(fault);
    }
    if (!in.Int(&h->gameId) || !in.Int(&h->roomIndex) || !in.Int(&h->roomRequest)) return false;
    // A request is either one of the five special values or the index of a room. Anything else is
    // refused now, before ApplyHeader could put it into RoomRequest.
    const int32_t r = h->roomRequest;
    if (r != ROOM_REQUEST_NONE && r != ROOM_REQUEST_END && r != ROOM_REQUEST_RESTART && r != ROOM_REQUEST_LOAD &&
        r != ROOM_REQUEST_ABORT && !Room_Exists(r))
        return in.Fail("a room request naming no room");
    // The same order as GameSave_WriteHeader. When a read fails, the captions taken before it stay
    // in h for FreeHeader.
    return in.Int(&h->transition) && in.Int(&h->score) && in.Bool(&h->showScore) && in.Bool(&h->showScoreSet) &&
           in.Text(&h->captions[0]) && in.Int(&h->lives) && in.Bool(&h->showLives) && in.Text(&h->captions[1]) &&
           in.Double(&h->health) && in.Bool(&h->showHealth) && in.Text(&h->captions[2]) && in.Int(&h->cursor) &&
           in.Int(&h->steps) && in.Bool(&h->drawing);
}

// Moves the text instead of copying it. The source becomes null so that one text never has two
// owners; after ApplyHeader the header holds nothing to free.
void ReplaceText(char** target, char** source) {
    MemMgr_Free(*target);
    *target = *source;
    *source = nullptr;
}

// Cannot fail, as its values were read and checked before. The room index is left out on purpose:
// LoadGame sets CurrentRoomIndex when the new room table is in place.
void ApplyHeader(SavedHeader* h) {
    Run_GameId = h->gameId;
    RoomRequest = h->roomRequest;
    transition_kind = h->transition;
    score = h->score;
    show_score = h->showScore;
    show_score_set = h->showScoreSet;
    ReplaceText(&caption_score, &h->captions[0]);
    lives = h->lives;
    show_lives = h->showLives;
    ReplaceText(&caption_lives, &h->captions[1]);
    health = h->health;
    show_health = h->showHealth;
    ReplaceText(&caption_health, &h->captions[2]);
    cursor_sprite = h->cursor;
    StepCounter = h->steps;
    Run_DrawingEnabled = h->drawing;
}

// A kept room's instances are in no id table or object list: freed as they are.
void FreeLoadedRoom(CGameRoom* room) {
    if (!room) return;
    // The lists are emptied before the room is deleted, so that its destructor finds no instances
    // to take out of tables they were never in.
    room->active.FreeAll();
    room->deactivated.FreeAll();
    delete room;
}

// Owns the rooms until LoadGame takes them, so leaving LoadGame on a fault frees them through the
// destructor. LoadGame takes over by nulling rooms and zeroing count.
struct SavedRooms {
    CGameRoom** rooms = nullptr;  // managed, count slots
    int32_t count = 0;
    int32_t lastInstanceId = 0, lastTileId = 0;
    ~SavedRooms() {
        for (int32_t i = 0; i < count; ++i) FreeLoadedRoom(rooms[i]);
        MemMgr_Free(rooms);
    }
};

// New instances and tiles take the ids after the last ones handed out, each
// room entered a run of them for what it places: a last id must leave that
// much room below the largest id, or the ids to come would overflow.
constexpr int32_t IdHeadroom = 1 << 24;
// The headroom is 16777216 ids, so the highest last id accepted is 2147483647 - 16777216 =
// 2130706431.
bool LastIdUsable(int32_t id) { return id >= 0 && id <= INT32_MAX - IdHeadroom; }

// Every room into new records, checked as a whole: last ids with room for the
// ids to come, a current room that is there, instances of existing objects,
// each id once and none past the saved last id.
bool ReadRooms(SaveReader& in, int32_t currentIndex, SavedRooms* out) {
    int32_t n;
    // Four bytes is the least a slot takes: the flag of an empty one.
    if (!in.Count(&n, 4, "room count") || !in.Int(&out->lastInstanceId)) return false;
    if (!LastIdUsable(out->lastInstanceId)) return in.Fail("a last instance id outside the usable ids");
    if (!in.Int(&out->lastTileId)) return false;
    if (!LastIdUsable(out->lastTileId)) return in.Fail("a last tile id outside the usable ids");
    // One slot is allocated even for no rooms. Such a save fails further down, as no current room
    // can be found in it.
    out->rooms = static_cast<CGameRoom**>(MemMgr_Alloc(sizeof(CGameRoom*) * static_cast<size_t>(n > 0 ? n : 1)));
    out->count = n;
    // New tiles take ids from LastTileId while they are read; it is the saved
    // one afterwards.
    const int32_t lastTileId = LastTileId;
    // One set for all the rooms, so an id held in two different rooms is found as well as one held
    // twice in the same room.
    std::unordered_set<int32_t> ids;
    // Faults leave the loop through ok and break, not by returning, so that LastTileId is put back
    // below on each path. Otherwise a refused load could change the running game.
    bool ok = true;
    for (int32_t i = 0; i < n && ok; ++i) {
        uint8_t present = 0;
        if (!in.Bool(&present)) {
            ok = false;
            break;
        }
        if (!present) continue;
        // Faults found after the room has been read are reported at its start, since the reader is
        // by then past its end.
        const int64_t start = in.Offset();
        auto* room = new CGameRoom();
        // Stored in the table before it is loaded, so that SavedRooms frees it should Load stop
        // halfway.
        out->rooms[i] = room;
        if (!room->Load(in)) {
            ok = false;
            break;
        }
        if (room->width < 1 || room->height < 1) {
            ok = in.FailAt(start, "a room without size");
            break;
        }
        ids.reserve(ids.size() + size_t(room->active.count) + size_t(room->deactivated.count));
        for (InstanceList* list : {&room->active, &room->deactivated}) {
            for (CObjectInstance* instance = list->head; instance && ok; instance = instance->next) {
                if (instance->id <= 0 || instance->id > out->lastInstanceId)
                    ok = in.FailAt(start, "an instance id outside the ids handed out");
                else if (!ids.insert(instance->id).second)
                    ok = in.FailAt(start, "an instance id held twice");
            }
        }
    }
    LastTileId = lastTileId;
    if (!ok) return false;
    // LoadGame uses the current room without testing it for null, and relies on this check.
    if (currentIndex < 0 || currentIndex >= n || !out->rooms[currentIndex])
        return in.FailAt(0, "the current room is not in the saved game");
    return true;
}

// The key block is checked before anything is taken, so that its reader
// cannot fail once the world has been replaced.
bool CheckVirtualKeys(SaveReader& in) {
    int32_t marker, count;
    if (!in.Int(&marker)) return false;
    if (marker != IO_VIRTUAL_KEYS_MARKER) return in.Fail("the virtual keys' marker is missing");
    if (!in.Int(&count)) return false;
    if (count < 0 || count > IO_VIRTUAL_KEY_SLOTS) return in.Fail("a virtual key count outside the table");
    // A key takes 44 bytes, so 3 keys need 132 after the count. The product is made in 64 bits.
    if (int64_t(count) * 44 > in.Left()) return in.Fail("virtual key count larger than the data");
    if (count > 0 && !g_VirtualKeys) return in.Fail("virtual keys without a key table");
    return true;
}

// The old world goes: the current room's instances out of the id table and the
// object lists, every kept room freed.
void FreeWorld() {
    CGameRoom* current = CurrentRoom;
    for (int32_t i = 0; i < PersistentRoomCount; ++i) {
        CGameRoom* room = PersistentRooms[i];
        // The slot is emptied before its room is deleted, so the table does not hold a pointer to
        // a freed room.
        PersistentRooms[i] = nullptr;
        if (room == current) {
            delete room;  // its instances leave the id table and the object lists
            current = nullptr;
        } else {
            FreeLoadedRoom(room);
        }
    }
    delete current;  // a current room outside the table (none in a running game)
    SetCurrentRoom(nullptr);
    // Cleared after the rooms are deleted, because deleting the current room still takes its
    // instances out of these tables.
    Object_ClearInstanceLists();
    InstanceIdHash_Clear(INSTANCE_HASH_DELETE);
}

// Works in two stages. Up to the test of ok it reads and checks, with the results in locals and
// the running game as it was. After that test there is no way back, and no step below reports a
// failure.
bool LoadGame(IBuffer* buffer) {
    SaveReader in(buffer);
    const int32_t start = buffer->m_Position;
    SavedHeader header{};
    SavedRooms rooms;
    SavedGlobals* globals = nullptr;
    int32_t keys = 0;
    bool ok = ReadHeader(in, &header);
    if (ok) {
        const char* error = nullptr;
        // Taken before the call because Variable_ReadGlobals reads the buffer directly. The reader
        // goes on from where it stops, as both use the buffer's own position.
        const int64_t at = in.Offset();
        globals = Variable_ReadGlobals(buffer, &error);
        ok = globals != nullptr || in.FailAt(at, error ? error : "damaged global variables");
    }
    ok = ok && ReadRooms(in, header.roomIndex, &rooms);
    if (ok) {
        // The start of the key block is remembered, since checking it moves past the marker and
        // the count, which IO_LoadVirtualKeys has to read again.
        keys = static_cast<int32_t>(in.Offset());
        ok = CheckVirtualKeys(in);
    }
    if (!ok) {
        g_TraceConsole->Output("WARNING: Game load refused at byte %lld: %s\n",
                               static_cast<long long>(in.FaultOffset()), in.Fault() ? in.Fault() : "damaged data");
        // Header texts and globals are freed by hand, the rooms by SavedRooms' destructor. The
        // position goes back to where it was, so a refused buffer is left as the game queued it.
        FreeHeader(&header);
        Variable_FreeSavedGlobals(globals);
        buffer->m_Position = start;
        return false;
    }

    ApplyHeader(&header);
    Variable_ApplyGlobals(globals);
    // Must come before the table is replaced, as it walks the old PersistentRooms. What remains to
    // free afterwards is the table itself.
    FreeWorld();
    MemMgr_Free(PersistentRooms);
    PersistentRooms = rooms.rooms;
    PersistentRoomCount = rooms.count;
    // From here the rooms belong to PersistentRooms. Without these two lines the destructor would
    // free them at the end of a successful load.
    rooms.rooms = nullptr;
    rooms.count = 0;
    LastInstanceId = rooms.lastInstanceId;
    LastTileId = rooms.lastTileId;
    for (int32_t i = 0; i < PersistentRoomCount; ++i) {
        // The room data's clearing flags: a loaded room clears as it did.
        CGameRoom* room = PersistentRooms[i];
        const CGameRoom* definition = Room_Get(i);
        if (room && definition) {
            room->clearViewBackground = definition->clearViewBackground;
            room->clearDisplayBuffer = definition->clearDisplayBuffer;
        }
    }
    CurrentRoomIndex = header.roomIndex;
    CGameRoom* current = PersistentRooms[CurrentRoomIndex];
    SetCurrentRoom(current);
    // Just the current room's instances are entered. Those of the other kept rooms stay out of the
    // tables, as FreeLoadedRoom expects. Active instances go into both their object's list and the
    // id table, deactivated ones into the id table alone.
    for (CObjectInstance* instance = current->active.head; instance; instance = instance->next) {
        if (instance->object) instance->object->AddInstance(instance);
        InstanceIdHash_Insert(instance->id, instance);
    }
    for (CObjectInstance* instance = current->deactivated.head; instance; instance = instance->next)
        InstanceIdHash_Insert(instance->id, instance);
    // Called once the loaded room is current and its views are in place.
    UpdateRoomWindowSize();
    buffer->m_Position = keys;
    IO_LoadVirtualKeys(buffer);
    return true;
}

}  // namespace

bool ApplyPendingLoad() {
    if (g_pendingLoadId == -1) return false;
    const int32_t id = g_pendingLoadId;
    // Cleared before the load is tried, so a refused or vanished buffer is not tried again at each
    // following step.
    g_pendingLoadId = -1;
    IBuffer* buffer = Buffer_Get(id);
    bool loaded = false;
    if (!buffer)
        g_TraceConsole->Output("WARNING: No buffer available for %d\n", id);
    else
        loaded = LoadGame(buffer);
    // The buffer made by GameLoad_File has served its purpose whether the load was applied or
    // refused. One queued by the game is left to it.
    if (QueuedLoadBufferId != -1) {
        Buffer_Delete(QueuedLoadBufferId);
        QueuedLoadBufferId = -1;
    }
    return loaded;
}
