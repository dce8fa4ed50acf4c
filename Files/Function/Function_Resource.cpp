/*
 * Implements the script built-ins that query, edit, create, replace and delete sprites,
 * backgrounds, sounds, fonts, paths, scripts, time lines, objects and rooms, and registers them by
 * name. InitResourceFunctions hands a handler and its argument count to Code_Function_Add; a
 * handler then converts its arguments with the small readers below, looks the resource up by index
 * and writes its answer into result. Where the registered count depends on GameDataVersion, one
 * handler serves both layouts and tells them apart by argc, so the counts there and the tests here
 * must change together. A handler that casts result to void leaves that slot as the caller passed
 * it. The resources themselves live in the tables of the other modules.
 */
#include "Files/Function/Function_Resource.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Files/timeline/TimeLine_Main.h"
#include "Platform/Convert.h"

namespace {

// Arguments are read from their payload whatever their kind: a number where a
// text is expected reads as no text, a text where a number is expected as 0.
double Real(const ScriptValue* args, int i) { return ScriptValue_AsReal(args[i]); }
// Narrowing to float drops precision in large numbers: 16777217 comes out as 16777216.
float Float(const ScriptValue* args, int i) { return static_cast<float>(Real(args, i)); }
// Nearest integer, halves to even.
int Int(const ScriptValue* args, int i) { return Convert_RoundToInt32(Real(args, i)); }
// Drops the fraction, so 2.7 gives 2 where Int gives 3. The handlers are not uniform about which
// of the two they use, and swapping them changes which resource a fractional index selects.
int Trunc(const ScriptValue* args, int i) { return Convert_TruncToInt32(Real(args, i)); }
// Differs from AboveHalf at exactly 0.5, which is true here and false there. Both occur within a
// single handler, so keep the one each argument already has.
bool AtLeastHalf(const ScriptValue* args, int i) { return Real(args, i) >= 0.5; }
// The strict form: 0.5 itself reads as false.
bool AboveHalf(const ScriptValue* args, int i) { return Real(args, i) > 0.5; }
bool IsString(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING; }
bool IsReal(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_REAL; }
// The text of a string argument; null for any other kind.
const char* Text(const ScriptValue* args, int i) { return IsString(args[i]) ? args[i].str : nullptr; }

// Frees what the slot held before overwriting it, so a handler may write a fallback first and its
// real answer later without leaking the first value.
void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}
// The old value is freed before text is read, so text must not point into the string that result
// currently holds.
void SetString(ScriptValue* result, const char* text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}
// Handlers do not count on this to stop them: they return by themselves after reporting, and those
// with a fallback result write it beforehand.
void Error(const char* message) { Code_Error_Runtime(message, false); }

// Gives each handler the one signature that Code_Function_Add expects. It also works under a
// template line, which is how the shared rows below are made.
#define BUILTIN(name) void name(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args)
// A comma expression without a semicolon, so a handler can extend it with further casts such as
// (void)result. The casts only silence warnings; argc may still be read afterwards.
#define UNUSED_CALL (void)self, (void)other, (void)argc

// ---- rows every resource kind has ---------------------------------------------

template <bool (*Exists)(int)>
BUILTIN(F_Exists) {
    UNUSED_CALL;
    // The table's own test is a template argument, so each resource kind gets a separate plain
    // function that can be registered by pointer, with no state to carry along.
    SetReal(result, Exists(Int(args, 0)) ? 1.0 : 0.0);
}
// The pointer goes to SetString unchecked, so a lookup that can answer null belongs with
// F_NameOrUndefined instead.
template <const char* (*Name)(int)>
BUILTIN(F_Name) {
    UNUSED_CALL;
    SetString(result, Name(Int(args, 0)));
}
// For the tables whose name lookup answers null for a missing entry.
template <const char* (*Name)(int)>
BUILTIN(F_NameOrUndefined) {
    UNUSED_CALL;
    const char* name = Name(Int(args, 0));
    SetString(result, name ? name : "<undefined>");
}
// The answer is whatever index the table's Add returns, widened to a real. It reads no arguments
// and is registered with a count of 0.
template <int (*Add)()>
BUILTIN(F_Add) {
    UNUSED_CALL, (void)args;
    SetReal(result, Add());
}
// 0 and Missing for an index that holds nothing.
template <bool (*Exists)(int), int (*Duplicate)(int), const char* Missing>
BUILTIN(F_Duplicate) {
    UNUSED_CALL;
    // Written before the test so that the error path below already has its answer.
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Exists(index)) {
        Error(Missing);
        return;
    }
    // Replaces the 0 from above with the index that the table's Duplicate returned.
    SetReal(result, Duplicate(index));
}
// Two kinds of failure are kept apart: a missing index raises the Missing error, while a Delete
// that refuses just answers 0 without a message.
template <bool (*Exists)(int), bool (*Delete)(int), const char* Missing>
BUILTIN(F_Delete) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Exists(index)) {
        Error(Missing);
        return;
    }
    SetReal(result, Delete(index) ? 1.0 : 0.0);
}
// There is no separate existence test, so the one Failed message covers every reason for which
// Assign answers false, whichever of the two indices caused it.
template <bool (*Assign)(int, int), const char* Failed>
BUILTIN(F_Assign) {
    UNUSED_CALL, (void)result;
    if (!Assign(Int(args, 0), Int(args, 1))) Error(Failed);
}

// These messages are named arrays because a string literal cannot be a template argument, while an
// array with static storage can.
constexpr char kPathDuplicateMissing[] = "Trying to duplicate non-existing path.";
constexpr char kPathDeleteMissing[] = "Trying to delete non-existing path.";
constexpr char kPathAssignFailed[] = "Error assigning a path.";
constexpr char kTimeLineDeleteMissing[] = "Trying to delete non-existing timeline.";
constexpr char kRoomDuplicateMissing[] = "Trying to duplicate non-existing room.";
constexpr char kRoomAssignFailed[] = "Error assigning a room.";

// ---- sprites ------------------------------------------------------------------

// Registers a one-argument sprite query: -1 for a missing sprite.
#define SPRITE_QUERY(name, expr)                   \
    BUILTIN(name) {                                \
        UNUSED_CALL;                               \
        const CSprite* s = Sprite_Get(Int(args, 0)); \
        SetReal(result, s ? double(expr) : -1.0);  \
    }
// The expression names the macro's local s and is evaluated only when the sprite exists. For an
// origin or box edge, -1 can also be a real value, since sprite_set_offset accepts negative
// numbers; sprite_exists tells the two cases apart.
SPRITE_QUERY(F_SpriteGetNumber, s->frameCount)
SPRITE_QUERY(F_SpriteGetWidth, s->width)
SPRITE_QUERY(F_SpriteGetHeight, s->height)
SPRITE_QUERY(F_SpriteGetTransparent, s->transparent)
SPRITE_QUERY(F_SpriteGetSmooth, s->smooth)
SPRITE_QUERY(F_SpriteGetPreload, s->preload)
SPRITE_QUERY(F_SpriteGetXOffset, s->xOrigin)
SPRITE_QUERY(F_SpriteGetYOffset, s->yOrigin)
SPRITE_QUERY(F_SpriteGetBBoxMode, s->bboxMode)
SPRITE_QUERY(F_SpriteGetBBoxLeft, s->bboxLeft)
SPRITE_QUERY(F_SpriteGetBBoxRight, s->bboxRight)
SPRITE_QUERY(F_SpriteGetBBoxTop, s->bboxTop)
SPRITE_QUERY(F_SpriteGetBBoxBottom, s->bboxBottom)
SPRITE_QUERY(F_SpriteGetPrecise, s->precise)
#undef SPRITE_QUERY


// Instances of the current room drawing the sprite recompute their boxes when
// next asked.
void Sprite_InvalidateInstanceBBoxes(int sprite) {
    // With no room running there are no instances to mark.
    if (!CurrentRoom) return;
    // Deactivated instances are walked too; otherwise one that is activated again later could
    // still carry a box worked out from the sprite's old shape.
    for (InstanceList* list : {&CurrentRoom->active, &CurrentRoom->deactivated})
        for (CObjectInstance* i = list->head; i; i = i->next)
            if (i->sprite_index == sprite) i->bboxDirty = 1;
}

// The origin decides where the sprite's box lies relative to an instance's position, so moving it
// makes the boxes already computed stale.
BUILTIN(F_SpriteSetOffset) {
    UNUSED_CALL, (void)result;
    const int index = Int(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->xOrigin = Int(args, 1);
    s->yOrigin = Int(args, 2);
    // Comes after both origin fields are stored. It only raises bboxDirty, so the cost of
    // recomputing is paid when a box is next needed.
    Sprite_InvalidateInstanceBBoxes(index);
}
BUILTIN(F_SpriteSetBBoxMode) {
    UNUSED_CALL, (void)result;
    const int index = Int(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // The sprite changes first and the instances are marked afterwards, the same order as in the
    // other box setters.
    s->SetBBoxMode(Int(args, 1));
    Sprite_InvalidateInstanceBBoxes(index);
}
BUILTIN(F_SpriteSetBBox) {
    UNUSED_CALL, (void)result;
    const int index = Int(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // Arguments 1 to 4 fill BoundingBox by position, so reordering that type's members would
    // silently change what scripts set.
    s->SetManualBBox(BoundingBox{Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4)});
    Sprite_InvalidateInstanceBBoxes(index);
}
BUILTIN(F_SpriteSetPrecise) {
    UNUSED_CALL, (void)result;
    const int index = Int(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    const bool precise = AtLeastHalf(args, 1);
    // Only switching precision on can be refused: a non-bitmap sprite with maskCount 0 has no
    // masks to test against. Switching it off goes through for the same sprite.
    if (precise && s->kind != SPRITE_BITMAP && s->maskCount == 0) {
        Error("sprite_set_precise: can't set precise collision on vector sprite with no collision masks generated");
        return;
    }
    s->SetPrecise(precise);
    Sprite_InvalidateInstanceBBoxes(index);
}

BUILTIN(F_SpriteCollisionMask) {
    UNUSED_CALL, (void)result;
    CSprite* s = Sprite_Get(Int(args, 0));
    if (!s) {
        Error("Trying to save non-existing sprite bitmap.");
        return;
    }
    if (s->kind != SPRITE_BITMAP) {
        Error("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    // Set whatever the arguments say, and before the masks are built, so CollisionMask works on a
    // sprite already marked precise.
    s->precise = true;
    // Arguments 3 to 6 form the box. Argument 8 is rounded to a signed number and then
    // reinterpreted as unsigned, so -1 arrives as 0xFFFFFFFF.
    s->CollisionMask(AboveHalf(args, 1), Int(args, 2), BoundingBox{Int(args, 3), Int(args, 4), Int(args, 5), Int(args, 6)},
                     Int(args, 7), static_cast<uint32_t>(Int(args, 8)));
}

// Caches and texture-page queries of other platforms: nothing here.
BUILTIN(F_NothingZero) {
    // Registered under several names with different argument counts, which works because no
    // argument is read.
    UNUSED_CALL, (void)args;
    SetReal(result, 0.0);
}

BUILTIN(F_UnsupportedFunction) {
    UNUSED_CALL, (void)args;
    // Reported on the console rather than through Error, so a game that calls one of these names
    // carries on and just receives -1.
    g_TraceConsole->Output("unsupported function");
    SetReal(result, -1.0);
}

BUILTIN(F_SpriteDelete) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    // Tested here so that a missing sprite raises an error, while a Sprite_Delete that fails on an
    // existing one only answers 0.
    if (!Sprite_Exists(index)) {
        Error("Trying to delete non-existing sprite.");
        return;
    }
    SetReal(result, Sprite_Delete(index) ? 1.0 : 0.0);
}

BUILTIN(F_SpriteAdd) {
    UNUSED_CALL;
    // Null when the argument is not a string; it is passed to Sprite_Add as it is.
    const char* file = Text(args, 0);
    int index;
    // The six-argument form has no counterpart for two flags, the third and sixth parameters of
    // Sprite_Add, and fixes both at false. The remaining arguments therefore move up: argument 2
    // here fills the parameter that argument 3 fills in the longer form.
    if (argc == 6)
        index = Sprite_Add(file, Int(args, 1), false, AtLeastHalf(args, 2), AboveHalf(args, 3), false, Int(args, 4),
                           Int(args, 5));
    else
        index = Sprite_Add(file, Int(args, 1), AtLeastHalf(args, 2), AtLeastHalf(args, 3), AboveHalf(args, 4),
                           AboveHalf(args, 5), Int(args, 6), Int(args, 7));
    // The return value is handed to the script unexamined, so how a failed load looks is decided
    // by Sprite_Add.
    SetReal(result, index);
}

BUILTIN(F_SpriteReplace) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Sprite_Exists(index)) {
        Error("Trying to replace non-existing sprite.");
        return;
    }
    // These are the two counts under which this handler is registered. Testing them first also
    // guarantees that the highest argument read below, 6 or 8, is present.
    if (argc != 7 && argc != 9) {
        Error("sprite_replace: illegal argument count");
        return;
    }
    // This check is what allows args[1].str to be used directly below instead of through Text. All
    // the remaining arguments must be numbers, so a string in a flag's place is refused rather
    // than read as 0.
    bool kinds = IsReal(args[0]) && IsString(args[1]);
    for (int i = 2; i < argc; ++i) kinds = kinds && IsReal(args[i]);
    if (!kinds) {
        Error("sprite_replace: illegal argument type");
        return;
    }
    bool ok;
    // The short form fixes the fourth and seventh parameters of Sprite_Replace at true, where
    // F_SpriteAdd fixes its flags at false. The threshold differs as well: the fifth parameter is
    // false for exactly 0.5 here but true in the nine-argument form.
    if (argc == 7)
        ok = Sprite_Replace(index, args[1].str, Int(args, 2), true, AboveHalf(args, 3), AboveHalf(args, 4), true,
                            Int(args, 5), Int(args, 6));
    else
        ok = Sprite_Replace(index, args[1].str, Int(args, 2), AtLeastHalf(args, 3), AtLeastHalf(args, 4),
                            AboveHalf(args, 5), AboveHalf(args, 6), Int(args, 7), Int(args, 8));
    SetReal(result, ok ? 1.0 : 0.0);
}

BUILTIN(F_SpriteDuplicate) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const CSprite* s = Sprite_Get(Int(args, 0));
    if (!s) {
        Error("Trying to duplicate non-existing sprite.");
        return;
    }
    // Vector and skeleton sprites are refused by name, each with its own message, and other kinds
    // go on to Sprite_Duplicate.
    if (s->kind == SPRITE_VECTOR) {
        Error("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s->kind == SPRITE_SKELETON) {
        Error("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    SetReal(result, Sprite_Duplicate(Int(args, 0)));
}

const char* PairRefusal(const CSprite* dest, const CSprite* source, const char* name, const char* missingDest,
                        const char* missingSource);

// The answer is 0 in every case, success included, so a script learns of a failure only through
// the runtime error.
BUILTIN(F_SpriteAssign) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const char* message = PairRefusal(Sprite_Get(Int(args, 0)), Sprite_Get(Int(args, 1)), "sprite_assign",
                                      "Cannot assign to non-existing sprite", "Cannot assign from non-existing sprite");
    // Sprite_Assign is tried only when PairRefusal found nothing wrong. Gathering the outcome in
    // message means that at most one error is raised per call.
    if (!message && !Sprite_Assign(Int(args, 0), Int(args, 1))) message = "Error assigning a sprite.";
    if (message) Error(message);
}

// Registered only for game data below version 800, like its replacing counterpart. The returned
// index is passed on unexamined.
BUILTIN(F_SpriteAddAlpha) {
    UNUSED_CALL;
    SetReal(result, Sprite_AddAlpha(Text(args, 0), Int(args, 1), AtLeastHalf(args, 2), AboveHalf(args, 3),
                                    Int(args, 4), Int(args, 5)));
}
BUILTIN(F_SpriteReplaceAlpha) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Sprite_Exists(index)) {
        Error("Trying to replace non-existing sprite.");
        return;
    }
    // The arguments are those of F_SpriteAddAlpha moved along by one, because argument 0 names the
    // sprite to replace.
    SetReal(result, Sprite_ReplaceAlpha(index, Text(args, 1), Int(args, 2), AtLeastHalf(args, 3),
                                        AboveHalf(args, 4), Int(args, 5), Int(args, 6))
                        ? 1.0
                        : 0.0);
}

// A flag of a short registered form reads false when its argument is absent.
bool FlagAbove(const ScriptValue* args, int argc, int i) { return i < argc && AboveHalf(args, i); }

BUILTIN(F_SpriteCreateFromScreen) {
    UNUSED_CALL;
    // The slot comes first and stays, even when the grab gives nothing.
    const int index = Sprite_CreateEmpty();
    SetReal(result, index);
    TBitmap* image = GR_Screen_GrabRegion(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3));
    if (!image) return;
    // Needs no null test because the slot was created a few lines up.
    CSprite* s = Sprite_Get(index);
    // In the eight-argument form, argument 4 is the third parameter of CreateFromBitmap and its
    // opposite is the last one: a 1 there gives true and false. The longer form starts one
    // parameter earlier, so argument 4 becomes the second parameter, argument 5 the third, and the
    // last is fixed at false.
    if (argc == 8) {
        const bool removeback = AboveHalf(args, 4);
        s->CreateFromBitmap(image, true, removeback, AboveHalf(args, 5), true, Int(args, 6), Int(args, 7),
                            !removeback);
    } else {
        s->CreateFromBitmap(image, FlagAbove(args, argc, 4), FlagAbove(args, argc, 5), FlagAbove(args, argc, 6),
                            FlagAbove(args, argc, 7), argc > 8 ? Int(args, 8) : 0, argc > 9 ? Int(args, 9) : 0,
                            false);
    }
    // The grabbed bitmap belongs to this handler, so CreateFromBitmap must not hold on to the
    // pointer.
    delete image;
}

BUILTIN(F_SpriteAddFromScreen) {
    UNUSED_CALL, (void)result;
    CSprite* s = Sprite_Get(Int(args, 0));
    if (!s) {
        Error("Trying to add to non-existing sprite.");
        return;
    }
    if (s->kind != SPRITE_BITMAP) {
        Error("sprite_add_from_screen: not supported with vector sprites");
        return;
    }
    // The region starts at argument 1 because argument 0 is the sprite that receives the frame.
    TBitmap* image = GR_Screen_GrabRegion(Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4));
    if (!image) return;
    // With the five-argument registration both flags are absent and read false, so the last
    // parameter of AddFrameFromBitmap becomes true. With seven arguments it is the opposite of
    // argument 5.
    const bool removeback = FlagAbove(args, argc, 5);
    s->AddFrameFromBitmap(image, removeback, FlagAbove(args, argc, 6), !removeback);
    delete image;
}

BUILTIN(F_SpriteCreateFromSurface) {
    UNUSED_CALL;
    const int index = Sprite_CreateEmpty();
    // Written before the surface is read, so the script gets the empty sprite's index even when
    // there is no image to fill it with.
    SetReal(result, index);
    TBitmap* image = Surface_ToBitmap(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4));
    if (!image) return;
    CSprite* s = Sprite_Get(index);
    // Eleven arguments carry four separate flags and the origin at 9 and 10, with the last
    // parameter fixed at true. Nine arguments carry two flags and the origin at 7 and 8; the last
    // parameter is then the opposite of argument 5. The fifth parameter is false here, whereas the
    // short screen form passes true.
    if (argc == 11) {
        s->CreateFromBitmap(image, AboveHalf(args, 5), AboveHalf(args, 6), AboveHalf(args, 7), AboveHalf(args, 8),
                            Int(args, 9), Int(args, 10), true);
    } else {
        const bool removeback = FlagAbove(args, argc, 5);
        s->CreateFromBitmap(image, true, removeback, FlagAbove(args, argc, 6), false, argc > 7 ? Int(args, 7) : 0,
                            argc > 8 ? Int(args, 8) : 0, !removeback);
    }
    delete image;
}

BUILTIN(F_SpriteAddFromSurface) {
    UNUSED_CALL, (void)result;
    CSprite* s = Sprite_Get(Int(args, 0));
    if (!s) {
        Error("Trying to add to non-existing sprite.");
        return;
    }
    if (s->kind != SPRITE_BITMAP) {
        Error("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // Argument 0 is the receiving sprite, so the surface is argument 1 and its region is 2 to 5,
    // one place further along than in F_SpriteCreateFromSurface.
    TBitmap* image = Surface_ToBitmap(Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4), Int(args, 5));
    if (!image) return;
    // Six arguments end before both flags, so they read false, just as in F_SpriteAddFromScreen.
    const bool removeback = FlagAbove(args, argc, 6);
    s->AddFrameFromBitmap(image, removeback, FlagAbove(args, argc, 7), !removeback);
    delete image;
}

// The checks shared by sprite_merge and sprite_assign: the first failing one's message.
const char* PairRefusal(const CSprite* dest, const CSprite* source, const char* name, const char* missingDest,
                        const char* missingSource) {
    // The composed message lives in this one buffer and is overwritten by the next refusal.
    // Callers pass it to Error at once; they must neither keep it nor free it.
    static char text[160];
    if (!dest) return missingDest;
    if (!source) return missingSource;
    const char* what = nullptr;
    // Both vector tests come before the skeleton tests, so a skeleton destination paired with a
    // vector source is reported as a vector source. Only the first reason found is given.
    if (dest->kind == SPRITE_VECTOR) what = "vector sprites - destination sprite is a vector sprite";
    else if (source->kind == SPRITE_VECTOR) what = "vector sprites - source sprite is a vector sprite";
    else if (dest->kind == SPRITE_SKELETON)
        what = "skeleton based sprites - destination sprite is a skeleton sprite";
    else if (source->kind == SPRITE_SKELETON) what = "skeleton based sprites - source sprite is a skeleton sprite";
    // Null means that the pair is acceptable, and also that both pointers are non-null.
    if (!what) return nullptr;
    std::snprintf(text, sizeof text, "%s: not supported for %s", name, what);
    return text;
}

BUILTIN(F_SpriteMerge) {
    UNUSED_CALL, (void)result;
    CSprite* dest = Sprite_Get(Int(args, 0));
    const CSprite* source = Sprite_Get(Int(args, 1));
    if (const char* message = PairRefusal(dest, source, "sprite_merge", "Trying to merge to non-existing sprite.",
                                          "Trying to merge from non-existing sprite.")) {
        Error(message);
        return;
    }
    // Dereferencing is sound here because PairRefusal returns a message for a null dest or source.
    dest->Merge(source);
}

BUILTIN(F_SpriteSetAlphaFromSprite) {
    UNUSED_CALL, (void)result;
    CSprite* dest = Sprite_Get(Int(args, 0));
    const CSprite* source = Sprite_Get(Int(args, 1));
    // A missing sprite is passed over in silence here, unlike in F_SpriteMerge; only an unsuitable
    // kind raises an error.
    if (!dest || !source) return;
    // Anything other than a plain bitmap sprite is turned away, so skeleton sprites get the vector
    // message too.
    if (dest->kind != SPRITE_BITMAP) {
        Error("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
        return;
    }
    if (source->kind != SPRITE_BITMAP) {
        Error("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from "
              "is a vector sprite");
        return;
    }
    dest->SetAlphaFromSprite(source);
}

// Writes a 32-bit TBitmap (red, green, blue, alpha bytes) as a PNG file.
bool WriteBitmapPNG(const char* file, TBitmap* bitmap) {
    const int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    // The size is worked out in size_t because an int product could overflow: 40000 by 40000
    // pixels at 4 bytes is 6,400,000,000.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = nullptr;
        // Rows are fetched one at a time, so nothing here relies on the bitmap storing them next
        // to each other.
        bitmap->Lock(y, &row, nullptr);
        // One unavailable row abandons the whole image before the file is written.
        if (!row) return false;
        // The output has no padding between rows: with a width of 10, row 3 starts at byte 3 * 10
        // * 4 = 120.
        std::memcpy(&rgba[static_cast<size_t>(y) * w * 4], row, static_cast<size_t>(w) * 4);
    }
    return write_png_file(file, rgba.data(), w, h);
}

// The tests sprite_save and sprite_save_strip share; the sprite when they pass.
const CSprite* SpriteToSave(const ScriptValue* args, const char* file, const char* vectorMessage) {
    // The sprite is argument 0 for both callers, but the file name is passed in separately because
    // it is argument 2 for sprite_save and argument 1 for sprite_save_strip.
    const CSprite* s = Sprite_Get(Int(args, 0));
    if (!s) {
        Error("Trying to save non-existing sprite bitmap.");
        return nullptr;
    }
    // Covers an argument that is not a string, which Text turns into null, as well as an empty
    // string.
    if (!file || !*file) {
        Error("Trying to save sprite bitmap to empty image file name.");
        return nullptr;
    }
    // The caller's message is used for every kind that is not a bitmap, skeleton sprites included.
    if (s->kind != SPRITE_BITMAP) {
        Error(vectorMessage);
        return nullptr;
    }
    return s;
}

BUILTIN(F_SpriteSave) {
    UNUSED_CALL, (void)result;
    const char* file = Text(args, 2);
    const CSprite* s = SpriteToSave(args, file, "sprite_save: not supported for vector sprites");
    if (!s) return;
    // Yields a bitmap that this handler owns and must delete after writing.
    TBitmap* frame = s->GetFrameBitmap(Int(args, 1));
    // An absent frame is only noted on the console, whereas the wrong arguments caught by
    // SpriteToSave raise a runtime error.
    if (!frame) {
        g_TraceConsole->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    WriteBitmapPNG(file, frame);
    delete frame;
}

BUILTIN(F_SpriteSaveStrip) {
    UNUSED_CALL, (void)result;
    const char* file = Text(args, 1);
    const CSprite* s = SpriteToSave(args, file, "sprite_save_strip: not supported for vector sprites");
    // Requiring at least frameCount bitmaps keeps the loop below, which indexes bitmaps by frame,
    // inside the array. Failing this test writes no file and gives no message.
    if (!s || s->frameCount <= 0 || s->bitmapCount < s->frameCount) return;
    const int w = s->width, h = s->height;
    // Multiplied in 64 bits and tested before the strip is made: 1000 frames of 5000 by 1000
    // pixels come to 5,000,000,000, which an int cannot hold. The plain int product in the next
    // statement relies on this test having passed.
    if (static_cast<int64_t>(w) * s->frameCount * h > BITMAP32_MAX_PIXELS) return;
    CBitmap32 strip(w * s->frameCount, h, 0u);  // opaque black
    uint32_t* out = strip.GetPixelBlock();
    // The row length of the destination, used as its stride below. Each source frame keeps its own
    // width as stride.
    const int stripWidth = strip.GetWidth();
    for (int f = 0; f < s->frameCount; ++f) {
        const CBitmap32* frame = s->bitmaps[f];
        // A gap in the frames gives up the whole strip rather than saving one with a hole.
        if (!frame) return;
        // A frame's own bitmap may differ in size from the sprite. Only the shared part is copied,
        // so a larger frame cannot spill into its neighbour and a smaller one leaves the strip's
        // initial fill showing.
        const int cw = frame->GetWidth() < w ? frame->GetWidth() : w;
        const int ch = frame->GetHeight() < h ? frame->GetHeight() : h;
        // Frames lie side by side. With w = 32 and 4 frames the strip is 128 wide, so row 3 of
        // frame 2 starts at pixel 3 * 128 + 2 * 32 = 448.
        for (int y = 0; y < ch; ++y)
            std::memcpy(out + static_cast<size_t>(y) * stripWidth + static_cast<size_t>(f) * w,
                        frame->GetPixelBlock() + static_cast<size_t>(y) * frame->GetWidth(),
                        static_cast<size_t>(cw) * 4);
    }
    // The converted bitmap is a separate object to be deleted here, while strip cleans up after
    // itself on return.
    TBitmap* bitmap = strip.ToTBitmap();
    if (!bitmap) return;
    WriteBitmapPNG(file, bitmap);
    delete bitmap;
}

// ---- backgrounds ----------------------------------------------------------------


#define BACKGROUND_QUERY(name, expr)                        \
    BUILTIN(name) {                                         \
        UNUSED_CALL;                                        \
        const CBackground* b = Background_Get(Int(args, 0)); \
        SetReal(result, b ? double(expr) : -1.0);           \
    }
// Reads through the getters of the macro's local b, and only when the background exists; a missing
// one gives -1 without raising an error.
BACKGROUND_QUERY(F_BackgroundGetWidth, b->GetWidth())
BACKGROUND_QUERY(F_BackgroundGetHeight, b->GetHeight())
BACKGROUND_QUERY(F_BackgroundGetTransparent, b->GetTransparent())
BACKGROUND_QUERY(F_BackgroundGetSmooth, b->GetSmooth())
BACKGROUND_QUERY(F_BackgroundGetPreload, b->GetPreload())
#undef BACKGROUND_QUERY

BUILTIN(F_BackgroundSetAlphaFromBackground) {
    UNUSED_CALL, (void)result;
    CBackground* dest = Background_Get(Int(args, 0));
    const CBackground* source = Background_Get(Int(args, 1));
    // Both must exist. Otherwise the call does nothing and raises no error.
    if (dest && source) dest->SetAlphaFrom(source);
}

// The creators' new slot comes first and stays, whatever follows.
BUILTIN(F_BackgroundCreateColour) {
    UNUSED_CALL;
    const int index = Background_CreateEmpty();
    SetReal(result, index);
    // Only the four-argument form carries this flag. The three-argument form, registered from data
    // version 800 on, takes it as true.
    const bool preload = argc != 4 || AboveHalf(args, 3);
    // The slot was created just above, so Background_Get is not tested for null. The colour is
    // rounded as a signed number and then reinterpreted as unsigned.
    Background_Get(index)->CreateColour(Int(args, 0), Int(args, 1), static_cast<uint32_t>(Int(args, 2)), preload);
}
BUILTIN(F_BackgroundCreateGradient) {
    UNUSED_CALL;
    const int index = Background_CreateEmpty();
    SetReal(result, index);
    // An absent last flag reads false here, whereas F_BackgroundCreateColour falls back to true.
    Background_Get(index)->CreateGradient(Int(args, 0), Int(args, 1), static_cast<uint32_t>(Int(args, 2)),
                                          static_cast<uint32_t>(Int(args, 3)), Int(args, 4),
                                          FlagAbove(args, argc, 5));
}
BUILTIN(F_BackgroundCreateFromScreen) {
    UNUSED_CALL;
    const int index = Background_CreateEmpty();
    SetReal(result, index);
    // An unexpected count still leaves the script with the index of an empty background, because
    // the slot and the result are already settled.
    if (argc != 6 && argc != 7) return;
    TBitmap* image = GR_Screen_GrabRegion(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3));
    if (!image) return;
    const bool removeback = AboveHalf(args, 4), smooth = AboveHalf(args, 5);
    // With six arguments the fourth parameter is false and the last is the opposite of removeback.
    // With seven, argument 6 supplies the fourth and the last is fixed at false.
    if (argc == 6) Background_Get(index)->CreateFromBitmap(image, removeback, smooth, false, !removeback);
    else Background_Get(index)->CreateFromBitmap(image, removeback, smooth, AboveHalf(args, 6), false);
    delete image;
}
BUILTIN(F_BackgroundCreateFromSurface) {
    UNUSED_CALL;
    const int index = Background_CreateEmpty();
    SetReal(result, index);
    TBitmap* image = Surface_ToBitmap(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4));
    if (!image) return;
    // The last parameter follows the opposite of this flag for both registered counts, unlike in
    // F_BackgroundCreateFromScreen, where only the short form does so.
    const bool removeback = FlagAbove(args, argc, 5);
    Background_Get(index)->CreateFromBitmap(image, removeback, FlagAbove(args, argc, 6), FlagAbove(args, argc, 7),
                                            !removeback);
    delete image;
}

BUILTIN(F_BackgroundAdd) {
    UNUSED_CALL;
    // The fourth flag exists only in the four-argument registration and otherwise reads false.
    SetReal(result, Background_Add(Text(args, 0), AtLeastHalf(args, 1), AtLeastHalf(args, 2),
                                   FlagAbove(args, argc, 3)));
}
BUILTIN(F_BackgroundAddAlpha) {
    UNUSED_CALL;
    SetReal(result, Background_AddAlpha(Text(args, 0), AtLeastHalf(args, 1)));
}
BUILTIN(F_BackgroundReplace) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Background_Exists(index)) {
        Error("Trying to replace non-existing background.");
        return;
    }
    // The missing flag defaults to true here, although background_add treats its own missing flag
    // as false.
    const bool preload = argc == 5 ? AboveHalf(args, 4) : true;
    SetReal(result, Background_Replace(index, Text(args, 1), AtLeastHalf(args, 2), AtLeastHalf(args, 3), preload)
                        ? 1.0
                        : 0.0);
}
BUILTIN(F_BackgroundReplaceAlpha) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Background_Exists(index)) {
        Error("Trying to replace non-existing background.");
        return;
    }
    // Argument 0 was checked above; the file name was not, so one that is not a string reaches
    // Background_ReplaceAlpha as null.
    SetReal(result, Background_ReplaceAlpha(index, Text(args, 1), AtLeastHalf(args, 2)) ? 1.0 : 0.0);
}
BUILTIN(F_BackgroundDelete) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Background_Exists(index)) {
        Error("Trying to delete non-existing background.");
        return;
    }
    // The background exists at this point, so a 0 now means that Background_Delete itself refused.
    SetReal(result, Background_Delete(index) ? 1.0 : 0.0);
}
BUILTIN(F_BackgroundDuplicate) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Background_Exists(index)) {
        Error("Trying to duplicate non-existing background.");
        return;
    }
    // Overwrites the 0 set for the error path with whatever index Background_Duplicate returns.
    SetReal(result, Background_Duplicate(index));
}
BUILTIN(F_BackgroundAssign) {
    UNUSED_CALL, (void)result;
    // Neither index is tested beforehand, so this one message stands for a missing source, a
    // missing target or another refusal.
    if (!Background_Assign(Int(args, 0), Int(args, 1))) Error("Error assigning a background.");
}
BUILTIN(F_BackgroundSave) {
    UNUSED_CALL, (void)result;
    const CBackground* b = Background_Get(Int(args, 0));
    if (!b) {
        Error("Trying to save non-existing background bitmap.");
        return;
    }
    const char* file = Text(args, 1);
    if (!file || !*file) {
        Error("Trying to save background bitmap to empty image file name.");
        return;
    }
    // Two cases end in the same console message: a background that holds no bitmap, and one whose
    // conversion gives nothing.
    TBitmap* bitmap = b->bitmap ? b->bitmap->ToTBitmap() : nullptr;
    if (!bitmap) {
        g_TraceConsole->Output("background_save() failed - no bitmap data available\n");
        return;
    }
    WriteBitmapPNG(file, bitmap);
    delete bitmap;
}

// ---- sounds -------------------------------------------------------------------

BUILTIN(F_SoundExists) {
    UNUSED_CALL;
    const int index = Int(args, 0);
    // Which table is asked depends on Option_NewAudio, so the same index can exist under one
    // setting and not under the other.
    SetReal(result, (Option_NewAudio ? Audio_Exists(index) : Sound_Get(index) != nullptr) ? 1.0 : 0.0);
}
BUILTIN(F_SoundGetKind) {
    UNUSED_CALL;
    const CSound* s = Sound_Get(Int(args, 0));
    // Reads the legacy table whatever Option_NewAudio says, so the answer describes that table's
    // entry and not the audio engine's.
    SetReal(result, s ? s->kind : -1);
}
BUILTIN(F_SoundGetPreload) {
    UNUSED_CALL;
    const CSound* s = Sound_Get(Int(args, 0));
    SetReal(result, s ? s->preload : -1);
}
// With the audio engine in use the legacy table is left alone and the result
// stays as it was.
BUILTIN(F_SoundDiscard) {
    UNUSED_CALL, (void)result;
    if (Option_NewAudio) return;
    // Acts on the sound object alone and does not go through Sound_Delete. F_SoundRestore is the
    // counterpart, calling Prepare on the same entry.
    if (CSound* s = Sound_Get(Int(args, 0))) s->Release();
}
BUILTIN(F_SoundRestore) {
    UNUSED_CALL, (void)result;
    if (Option_NewAudio) return;
    if (CSound* s = Sound_Get(Int(args, 0))) s->Prepare();
}
BUILTIN(F_SoundAdd) {
    UNUSED_CALL;
    // Leaves before the result is touched, so with the audio engine in use nothing is written to
    // it.
    if (Option_NewAudio) return;
    SetReal(result, Sound_Add(Text(args, 0), Int(args, 1), AtLeastHalf(args, 2)));
}
BUILTIN(F_SoundReplace) {
    UNUSED_CALL;
    // Must stay ahead of the SetReal below; otherwise the call would answer 0 under the audio
    // engine instead of leaving the result as it was.
    if (Option_NewAudio) return;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Sound_Get(index)) {
        Error("Trying to replace non-existing sound.");
        return;
    }
    SetReal(result, Sound_Replace(index, Text(args, 1), Int(args, 2), AtLeastHalf(args, 3)) ? 1.0 : 0.0);
}
BUILTIN(F_SoundDelete) {
    UNUSED_CALL;
    if (Option_NewAudio) return;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Sound_Get(index)) {
        Error("Trying to delete non-existing sound.");
        return;
    }
    // Reached only for a sound that the legacy table holds, so 0 here reports a failed deletion.
    SetReal(result, Sound_Delete(index) ? 1.0 : 0.0);
}

// ---- fonts --------------------------------------------------------------------

BUILTIN(F_FontGetFontName) {
    UNUSED_CALL;
    const CFontVN* f = Font_Get(Int(args, 0));
    // A missing font and a font without a name both read as empty text, which keeps null away from
    // SetString.
    SetString(result, f && f->GetName() ? f->GetName() : "");
}

// A one-argument font query: -1 for a missing font.
#define FONT_QUERY(name, expr)                     \
    BUILTIN(name) {                                \
        UNUSED_CALL;                               \
        const CFontVN* f = Font_Get(Int(args, 0)); \
        SetReal(result, f ? double(expr) : -1.0);  \
    }
// Evaluated on the macro's local f only when the font exists, so -1 marks a missing font and the
// flags stay distinct from it.
FONT_QUERY(F_FontGetSize, f->GetSize())
FONT_QUERY(F_FontGetBold, f->GetBold())
FONT_QUERY(F_FontGetItalic, f->GetItalic())
FONT_QUERY(F_FontGetFirst, f->GetFirst())
FONT_QUERY(F_FontGetLast, f->GetLast())
#undef FONT_QUERY

BUILTIN(F_FontAdd) {
    UNUSED_CALL;
    SetReal(result, Font_Add(Text(args, 0), Int(args, 1), AtLeastHalf(args, 2), AtLeastHalf(args, 3), Int(args, 4),
                             Int(args, 5)));
}

// The sprite forms refuse a missing sprite before the font module sees it.
bool FontSpriteExists(const ScriptValue* args, int i, const char* message) {
    // The position is a parameter because the sprite is argument 0 when adding a font and argument
    // 1 when replacing one.
    if (Sprite_Exists(Int(args, i))) return true;
    Error(message);
    return false;
}
// Shared by the two adding forms; the replacing forms have their own wording further down.
const char kFontFromMissingSprite[] = "Trying to create font from non-existing sprite.";

BUILTIN(F_FontAddSprite) {
    UNUSED_CALL;
    SetReal(result, -1.0);  // 0 would name a font
    if (!FontSpriteExists(args, 0, kFontFromMissingSprite)) return;
    // The second argument is a number here, while F_FontAddSpriteExt takes text in the same
    // position. The rest of the two calls matches.
    SetReal(result, Font_AddSprite(Int(args, 0), Int(args, 1), AtLeastHalf(args, 2), Int(args, 3)));
}
BUILTIN(F_FontAddSpriteExt) {
    UNUSED_CALL;
    SetReal(result, -1.0);  // 0 would name a font
    if (!FontSpriteExists(args, 0, kFontFromMissingSprite)) return;
    SetReal(result, Font_AddSpriteExt(Int(args, 0), Text(args, 1), AtLeastHalf(args, 2), Int(args, 3)));
}

// The replacing forms check the font first, so a missing font is what is
// reported even when the sprite is missing too.
bool FontToReplaceExists(const ScriptValue* args) {
    // Reports by itself, so callers only need to return on false. They have already written their
    // 0.
    if (Font_Exists(Int(args, 0))) return true;
    Error("Trying to replace non-existing font.");
    return false;
}
const char kReplaceFromMissingSprite[] = "Trying to replace font from non-existing sprite.";

BUILTIN(F_FontReplace) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    if (!FontToReplaceExists(args)) return;
    // The same arguments as font_add moved along by one, since argument 0 names the font to
    // replace.
    const bool done = Font_Replace(Int(args, 0), Text(args, 1), Int(args, 2), AtLeastHalf(args, 3),
                                   AtLeastHalf(args, 4), Int(args, 5), Int(args, 6));
    SetReal(result, done ? 1.0 : 0.0);
}
BUILTIN(F_FontReplaceSprite) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    // The order of the two tests matters: when the font is missing the second is not evaluated, so
    // a call with both missing raises one error and not two.
    if (!FontToReplaceExists(args) || !FontSpriteExists(args, 1, kReplaceFromMissingSprite)) return;
    const bool done = Font_ReplaceSprite(Int(args, 0), Int(args, 1), Int(args, 2), AtLeastHalf(args, 3), Int(args, 4));
    SetReal(result, done ? 1.0 : 0.0);
}
BUILTIN(F_FontReplaceSpriteExt) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    if (!FontToReplaceExists(args) || !FontSpriteExists(args, 1, kReplaceFromMissingSprite)) return;
    const bool done =
        Font_ReplaceSpriteExt(Int(args, 0), Int(args, 1), Text(args, 2), AtLeastHalf(args, 3), Int(args, 4));
    SetReal(result, done ? 1.0 : 0.0);
}
BUILTIN(F_FontDelete) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Font_Exists(index)) {
        Error("Trying to delete non-existing font.");
        return;
    }
    // Answers 0 both here, when Font_Delete refuses, and above, when the font is missing; only the
    // latter raises an error.
    SetReal(result, Font_Delete(index) ? 1.0 : 0.0);
}

// ---- paths --------------------------------------------------------------------

#define PATH_QUERY(name, expr)                        \
    BUILTIN(name) {                                   \
        UNUSED_CALL;                                  \
        const CPathDef* p = Path_Get(Int(args, 0));   \
        SetReal(result, p ? double(expr) : -1.0);     \
    }
// The expression may read further arguments and is evaluated only when the path exists. A point
// index is rounded and passed to GetPoint as it stands, while the position used by the X, Y and
// speed queries keeps its fraction.
PATH_QUERY(F_PathGetLength, p->GetLength())
PATH_QUERY(F_PathGetKind, p->GetKind())
PATH_QUERY(F_PathGetClosed, p->GetClosed())
PATH_QUERY(F_PathGetPrecision, p->GetPrecision())
PATH_QUERY(F_PathGetNumber, p->GetPointCount())
PATH_QUERY(F_PathGetPointX, p->GetPoint(Int(args, 1)).x)
PATH_QUERY(F_PathGetPointY, p->GetPoint(Int(args, 1)).y)
PATH_QUERY(F_PathGetPointSpeed, p->GetPoint(Int(args, 1)).speed)
PATH_QUERY(F_PathGetX, p->GetX(Float(args, 1)))
PATH_QUERY(F_PathGetY, p->GetY(Float(args, 1)))
PATH_QUERY(F_PathGetSpeed, p->GetSpeed(Float(args, 1)))
#undef PATH_QUERY

// Editing members do nothing, silently, for a missing path.
#define PATH_EDIT(name, stmt)                   \
    BUILTIN(name) {                             \
        UNUSED_CALL, (void)result;              \
        CPathDef* p = Path_Get(Int(args, 0));   \
        if (p) stmt;                            \
    }
PATH_EDIT(F_PathSetKind, p->SetKind(Int(args, 1)))
PATH_EDIT(F_PathSetClosed, p->SetClosed(AtLeastHalf(args, 1)))
PATH_EDIT(F_PathSetPrecision, p->SetPrecision(Int(args, 1)))
PATH_EDIT(F_PathAddPoint, p->AddPoint(Float(args, 1), Float(args, 2), Float(args, 3)))
PATH_EDIT(F_PathInsertPoint, p->InsertPoint(Int(args, 1), Float(args, 2), Float(args, 3), Float(args, 4)))
PATH_EDIT(F_PathChangePoint, p->ChangePoint(Int(args, 1), Float(args, 2), Float(args, 3), Float(args, 4)))
PATH_EDIT(F_PathDeletePoint, p->DeletePoint(Int(args, 1)))
PATH_EDIT(F_PathClearPoints, p->Clear())
PATH_EDIT(F_PathReverse, p->Reverse())
PATH_EDIT(F_PathMirror, p->Mirror())
PATH_EDIT(F_PathFlip, p->Flip())
PATH_EDIT(F_PathRotate, p->Rotate(Float(args, 1)))
PATH_EDIT(F_PathRescale, p->Rescale(Float(args, 1), Float(args, 2)))
PATH_EDIT(F_PathShift, p->Shift(Float(args, 1), Float(args, 2)))
#undef PATH_EDIT

BUILTIN(F_PathAppend) {
    UNUSED_CALL, (void)result;
    CPathDef* path = Path_Get(Int(args, 0));
    // Unlike the edits made by PATH_EDIT, appending reports a missing path. The receiving path is
    // tested first, so it is the one reported when both are missing.
    if (!path) {
        Error("Appending to non-existing path.");
        return;
    }
    const CPathDef* appended = Path_Get(Int(args, 1));
    if (!appended) {
        Error("Appending a non-existing path.");
        return;
    }
    path->Append(appended);
}

// ---- scripts ------------------------------------------------------------------

BUILTIN(F_ScriptGetText) {
    UNUSED_CALL;
    CScript* script = Script_Get(Int(args, 0));
    // A missing script and one without source text both end as empty text, so a script cannot tell
    // the two apart by this call.
    const char* text = script ? script->GetSourceText() : nullptr;
    SetString(result, text ? text : "");
}

BUILTIN(F_ScriptExecute) {
    // Registered with a count of -1, so the handler tests argc itself before it touches args[0].
    // On this error the result stays as the caller passed it.
    if (argc < 1 || !IsReal(args[0]) || !Script_Exists(Int(args, 0))) {
        Error("Trying to execute non-existing script.");
        return;
    }
    // At most 15 values follow the index; the rest are dropped. The script
    // reads them from the argument registers, which Script_Execute fills from
    // the caller's own values (copied, as a call copies them) and restores,
    // with the caller's argument_count, when it returns.
    const int count = (argc > 16 ? 16 : argc) - 1;
    // Collected in a local rather than in result, and started as a real 0, so that is what the
    // caller receives if the script sets nothing.
    ScriptValue value;
    // Cleared by hand because the whole struct is copied into result later and should not carry an
    // undefined field along.
    value.reserved = 0;
    ScriptValue_InitReal(&value, 0.0);
    // Arguments are passed from args + 1 on, leaving out the script index. With 20 arguments count
    // is 15, with 3 it is 2.
    const bool ok = Script_Execute(Int(args, 0), self, other, count, &value, args + 1);
    // A failure without a recorded message raises nothing. In both cases the value is still handed
    // back below.
    if (!ok && g_LastCompileError) Error(g_LastCompileError);
    // The old result is freed and value is then copied over it, handing on whatever it owns.
    // Freeing value afterwards would leave result with a dangling string.
    ScriptValue_Free(result);
    *result = value;
}

// ---- time lines ---------------------------------------------------------------

BUILTIN(F_TimeLineMomentClear) {
    UNUSED_CALL, (void)result;
    // A missing time line is ignored without an error, as it is throughout the time line calls
    // here.
    if (CTimeLine* t = TimeLine_Get(Int(args, 0))) t->ClearMoment(Int(args, 1));
}
BUILTIN(F_TimeLineClear) {
    UNUSED_CALL, (void)result;
    if (CTimeLine* t = TimeLine_Get(Int(args, 0))) t->Clear();
}
BUILTIN(F_TimeLineSize) {
    UNUSED_CALL;
    // For a missing time line the result is left untouched, whereas the path and sprite counts
    // answer -1.
    if (const CTimeLine* t = TimeLine_Get(Int(args, 0))) SetReal(result, t->GetMomentCount());
}
BUILTIN(F_TimeLineMaxMoment) {
    UNUSED_CALL;
    if (const CTimeLine* t = TimeLine_Get(Int(args, 0))) {
        const int n = t->GetMomentCount();
        // Takes the last entry as the latest, which relies on the moments being kept in ascending
        // time order. With moments at 0, 30 and 90, n is 3 and entry 2 gives 90; an empty time
        // line gives 0.
        SetReal(result, n > 0 ? t->GetMomentTime(n - 1) : 0);
    }
}
BUILTIN(F_TimeLineMomentAdd) {
    UNUSED_CALL, (void)result, (void)args;
    // The name stays registered so that scripts using it still run; the call only leaves a note on
    // the console.
    g_TraceConsole->Output("timeline_moment_add :: deprecated function\n");
}
BUILTIN(F_TimeLineMomentAddScript) {
    UNUSED_CALL, (void)result;
    CTimeLine* t = TimeLine_Get(Int(args, 0));
    if (!t) return;
    const int step = Int(args, 1);
    // An existing moment at that step is left alone, so adding a second script at step 30 changes
    // nothing. A negative answer from FindMoment means that the step is free.
    if (t->FindMoment(step) < 0) t->AddMomentScript(step, Int(args, 2));
}

// ---- objects ------------------------------------------------------------------

#define OBJECT_QUERY(name, expr)                                \
    BUILTIN(name) {                                             \
        UNUSED_CALL;                                            \
        const CObjectDef* o = Object_GetByIndex(Int(args, 0));  \
        SetReal(result, o ? double(expr) : -1.0);               \
    }
// Flag bits are compared with 0 so that scripts get 1 or 0 and not the bit's own value. For the
// parent, -1 is both the answer for a missing object and the stored mark for having no parent.
OBJECT_QUERY(F_ObjectGetSprite, o->spriteIndex)
OBJECT_QUERY(F_ObjectGetSolid, (o->flags & OBJECT_FLAG_SOLID) != 0)
OBJECT_QUERY(F_ObjectGetVisible, (o->flags & OBJECT_FLAG_VISIBLE) != 0)
OBJECT_QUERY(F_ObjectGetPersistent, (o->flags & OBJECT_FLAG_PERSISTENT) != 0)
OBJECT_QUERY(F_ObjectGetDepth, o->depth)
OBJECT_QUERY(F_ObjectGetMask, o->maskIndex)
OBJECT_QUERY(F_ObjectGetParent, o->parentIndex)
OBJECT_QUERY(F_ObjectGetPhysics, o->usesPhysics != 0)
#undef OBJECT_QUERY

void SetFlag(const ScriptValue* args, uint32_t bit) {
    // The parameter bit is a mask, not a bit number. The change is made to the object's
    // definition; this function does not visit existing instances.
    CObjectDef* o = Object_GetByIndex(Int(args, 0));
    if (!o) return;
    if (AtLeastHalf(args, 1)) o->flags |= bit;
    else o->flags &= ~bit;
}
BUILTIN(F_ObjectSetSolid) {
    UNUSED_CALL, (void)result;
    SetFlag(args, OBJECT_FLAG_SOLID);
}
BUILTIN(F_ObjectSetVisible) {
    UNUSED_CALL, (void)result;
    SetFlag(args, OBJECT_FLAG_VISIBLE);
}
BUILTIN(F_ObjectSetPersistent) {
    UNUSED_CALL, (void)result;
    SetFlag(args, OBJECT_FLAG_PERSISTENT);
}
BUILTIN(F_ObjectSetSprite) {
    UNUSED_CALL, (void)result;
    // The sprite index is stored without checking that such a sprite exists.
    if (CObjectDef* o = Object_GetByIndex(Int(args, 0))) o->spriteIndex = Int(args, 1);
}
BUILTIN(F_ObjectSetDepth) {
    UNUSED_CALL, (void)result;
    // Depth is truncated while the sprite and mask indices are rounded, so -10.7 is stored as -10.
    if (CObjectDef* o = Object_GetByIndex(Int(args, 0))) o->depth = Trunc(args, 1);
}
BUILTIN(F_ObjectSetMask) {
    UNUSED_CALL, (void)result;
    if (CObjectDef* o = Object_GetByIndex(Int(args, 0))) o->maskIndex = Int(args, 1);
}

BUILTIN(F_ObjectIsAncestor) {
    UNUSED_CALL;
    const CObjectDef* o = Object_GetByIndex(Int(args, 0));
    // Answers -1 for a missing object, so a script can tell that apart from a plain 0 for no.
    if (!o) {
        SetReal(result, -1.0);
        return;
    }
    SetReal(result, o->IsAncestor(Int(args, 1)) ? 1.0 : 0.0);
}
BUILTIN(F_ObjectSetParent) {
    UNUSED_CALL, (void)result;
    // Both indices are truncated here and not rounded as in the other object calls: 2.7 selects
    // object 2.
    CObjectDef* o = Object_GetByIndex(Trunc(args, 0));
    if (!o) return;
    const int parent = Trunc(args, 1);
    // Every negative value means no parent. The index and the pointer are two records of the same
    // link and are cleared together.
    if (parent < 0) {
        o->parentIndex = -1;
        o->parent = nullptr;
        Object_Lists_Build();
        return;
    }
    CObjectDef* p = Object_GetByIndex(parent);
    if (!p) {
        Error("Setting a non-existing parent.");
        return;
    }
    // The parent chain must end somewhere, so an object may become neither its own parent nor a
    // child of its descendant. If object 3 has parent 5, then giving 5 the parent 3 finds 5 among
    // the ancestors of 3 and is refused. Nothing has been changed by then.
    if (p == o || p->IsAncestor(o->index)) {
        Error("Creating a cycle in the parent relation.");
        return;
    }
    o->parentIndex = parent;
    // Above 999999 the index is kept but the pointer is left null, so code that follows the
    // pointer must allow for null even when parentIndex is not negative.
    o->parent = parent <= 999999 ? p : nullptr;
    // Runs after both fields are set, because the lists have to be built from the new relation.
    Object_Lists_Build();
}
BUILTIN(F_ObjectDelete) {
    UNUSED_CALL;
    SetReal(result, 0.0);
    const int index = Int(args, 0);
    if (!Object_Exists(index)) {
        Error("Trying to delete non-existing object.");
        return;
    }
    // Existence was settled above, so a 0 from here on means that Object_Delete refused.
    SetReal(result, Object_Delete(index) ? 1.0 : 0.0);
}
BUILTIN(F_ObjectEventClear) {
    UNUSED_CALL, (void)result;
    CObjectDef* o = Object_GetByIndex(Int(args, 0));
    if (!o) return;
    // Clearing an event's code is empty; the lists are rebuilt as after any change.
    if (o->GetEvent(Int(args, 1), Int(args, 2))) Object_Lists_Build();
}
BUILTIN(F_ObjectEventAdd) {
    UNUSED_CALL, (void)result, (void)args;
    g_TraceConsole->Output("object_event_add :: deprecated function\n");
}

// ---- rooms --------------------------------------------------------------------


#define ROOM_SET(name, stmt)                     \
    BUILTIN(name) {                              \
        UNUSED_CALL, (void)result;               \
        CGameRoom* r = Room_Get(Int(args, 0));   \
        if (r) stmt;                             \
    }
// The second macro argument becomes the body of an if, so it must be a single statement. Missing
// rooms are skipped silently, and a caption or code argument that is not a string is passed on as
// null.
ROOM_SET(F_RoomSetWidth, r->width = Int(args, 1))
ROOM_SET(F_RoomSetHeight, r->height = Int(args, 1))
ROOM_SET(F_RoomSetCaption, r->SetCaption(Text(args, 1)))
ROOM_SET(F_RoomSetPersistent, r->persistent = AtLeastHalf(args, 1))
ROOM_SET(F_RoomSetViewEnabled, r->viewsEnabled = AtLeastHalf(args, 1))
ROOM_SET(F_RoomSetCode, r->SetCodeText(Text(args, 1)))
#undef ROOM_SET

BUILTIN(F_RoomSetBackgroundColour) {
    UNUSED_CALL, (void)result;
    CGameRoom* r = Room_Get(Int(args, 0));
    if (!r) return;
    // Rounded as a signed number and then reinterpreted, the same treatment as colours get in
    // F_BackgroundCreateColour.
    r->colour = static_cast<uint32_t>(Int(args, 1));
    r->showColour = AtLeastHalf(args, 2);
}
BUILTIN(F_RoomSetBackground) {
    UNUSED_CALL, (void)result;
    CGameRoom* r = Room_Get(Int(args, 0));
    const int layer = Int(args, 1);
    // The layer is range-checked before the array is indexed; valid layers run from 0 to
    // BackgroundCount - 1. A bad layer or room is ignored without an error.
    if (!r || layer < 0 || layer >= CGameRoom::BackgroundCount) return;
    SRoomBackground& b = *r->backgrounds[layer];
    b.visible = AtLeastHalf(args, 2);
    b.foreground = AtLeastHalf(args, 3);
    // Stored as given, with no test that such a background exists.
    b.index = Int(args, 4);
    b.x = Float(args, 5);
    b.y = Float(args, 6);
    b.htiled = AtLeastHalf(args, 7);
    b.vtiled = AtLeastHalf(args, 8);
    b.hspeed = Float(args, 9);
    b.vspeed = Float(args, 10);
    // No argument carries a scale, so each call puts both back to 1 whatever they were before.
    b.xscale = b.yscale = 1.0f;
    b.alpha = Float(args, 11);
}
BUILTIN(F_RoomSetView) {
    UNUSED_CALL, (void)result;
    CGameRoom* r = Room_Get(Int(args, 0));
    const int index = Int(args, 1);
    // The same guard as for background layers: valid views run from 0 to ViewCount - 1, and others
    // are ignored.
    if (!r || index < 0 || index >= CGameRoom::ViewCount) return;
    SRoomView& v = *r->views[index];
    v.visible = AtLeastHalf(args, 2);
    // The view rectangle is held in floats but set in whole units, so 10.6 is stored as 11.0. The
    // port, border and speed values are stored as integers.
    v.xview = static_cast<float>(Int(args, 3));
    v.yview = static_cast<float>(Int(args, 4));
    v.wview = static_cast<float>(Int(args, 5));
    v.hview = static_cast<float>(Int(args, 6));
    v.xport = Int(args, 7);
    v.yport = Int(args, 8);
    v.wport = Int(args, 9);
    v.hport = Int(args, 10);
    v.hborder = Int(args, 11);
    v.vborder = Int(args, 12);
    v.hspeed = Int(args, 13);
    v.vspeed = Int(args, 14);
    v.object = Int(args, 15);
}
BUILTIN(F_RoomInstanceAdd) {
    UNUSED_CALL;
    // Stands as the answer when the room is missing, which raises no error here.
    SetReal(result, -1.0);
    CGameRoom* r = Room_Get(Trunc(args, 0));
    // The position keeps its fraction, while the room and object indices are truncated and not
    // rounded.
    if (r) SetReal(result, r->AddDefinitionInstance(Float(args, 1), Float(args, 2), Trunc(args, 3)));
}
BUILTIN(F_RoomInstanceClear) {
    UNUSED_CALL, (void)result;
    if (CGameRoom* r = Room_Get(Int(args, 0))) r->ClearDefinitionInstances();
}
BUILTIN(F_RoomTileAdd) {
    UNUSED_CALL;
    SetReal(result, -1.0);
    const int background = Int(args, 1);
    // The background is tested before the room, so a missing background raises an error even if
    // the room is missing as well. A missing room alone just gives -1.
    if (!Background_Exists(background)) {
        Error("Background does not exist.");
        return;
    }
    CGameRoom* r = Room_Get(Int(args, 0));
    if (!r) return;
    // The position in arguments 6 and 7 is rounded to whole units before becoming float: 10.6 is
    // placed at 11. F_RoomTileAddExt keeps the fraction.
    SetReal(result, r->AddDefinitionTile(background, Int(args, 2), Int(args, 3), Int(args, 4), Int(args, 5),
                                         static_cast<float>(Int(args, 6)), static_cast<float>(Int(args, 7)),
                                         Int(args, 8), 1.0f, 1.0f, 0xFFFFFFFFu));
}
BUILTIN(F_RoomTileAddExt) {
    UNUSED_CALL;
    const int background = Int(args, 1);
    if (!Background_Exists(background)) {
        Error("Background does not exist.");
        return;
    }
    // The braces zero the whole struct, so a field not assigned below goes to AddTile as 0 and not
    // as leftover memory.
    SRoomTile tile{};
    tile.x = Float(args, 6);
    tile.y = Float(args, 7);
    tile.depth = Float(args, 8);
    tile.xscale = Float(args, 9);
    tile.yscale = Float(args, 10);
    tile.alpha = Float(args, 11);
    tile.background = background;
    tile.left = Int(args, 2);
    tile.top = Int(args, 3);
    tile.width = Int(args, 4);
    tile.height = Int(args, 5);
    // There is no blend argument in this call, so all bits are set, the same value F_RoomTileAdd
    // passes.
    tile.blend = 0xFFFFFFFFu;
    tile.visible = 1;
    if (CGameRoom* r = Room_Get(Int(args, 0))) {
        // AddTile answers the tile's place in the array, not its id. The id is therefore read from
        // the stored element and not from the local tile.
        const int32_t at = r->AddTile(tile);
        SetReal(result, r->tiles[at].id);
    }
}
BUILTIN(F_RoomTileClear) {
    UNUSED_CALL, (void)result;
    if (CGameRoom* r = Room_Get(Int(args, 0))) r->ClearTiles();
}

// ---- assets -------------------------------------------------------------------

BUILTIN(F_AssetGetIndex) {
    UNUSED_CALL;
    SetReal(result, -1.0);
    // A wrong count, an argument that is not a string and a null string all keep the -1 written
    // above, without an error.
    if (argc != 1 || !IsString(args[0]) || !args[0].str) return;
    ScriptValue value;
    value.reserved = 0;
    ScriptValue_InitReal(&value, -1.0);
    // On success the looked-up value is handed over whole by struct copy, so the -1 in result is
    // freed first and value must not be freed again.
    if (Code_Constant_Lookup(args[0].str, &value)) {
        ScriptValue_Free(result);
        *result = value;
    } else {
        // Nothing was handed over in this branch, so the local value is released here and result
        // keeps its -1.
        ScriptValue_Free(&value);
    }
}
BUILTIN(F_AssetGetType) {
    UNUSED_CALL;
    SetReal(result, -1.0);
    if (argc != 1 || !IsString(args[0]) || !args[0].str) return;
    const char* name = args[0].str;
    int type = -1;
    // The first table that knows the name decides, so a name shared by an object and a sprite
    // gives 0. The tests do not follow the numeric order of the codes: scripts, 6, are tried
    // before rooms, 3. For sounds either the legacy table or the audio engine will do.
    if (Object_Find(name) >= 0) type = 0;
    else if (Sprite_Find(name) >= 0) type = 1;
    else if (Sound_Find(name) >= 0 || Audio_FindByName(name) >= 0) type = 2;
    else if (Background_Find(name) >= 0) type = 4;
    else if (Path_Find(name) >= 0) type = 5;
    else if (Font_Find(name) >= 0) type = 7;
    else if (TimeLine_Find(name) >= 0) type = 8;
    else if (Script_Find(name) >= 0) type = 6;
    else if (Room_Find(name) >= 0) type = 3;
    SetReal(result, type);
}

#undef BUILTIN
#undef UNUSED_CALL

}  // namespace

// Reads GameDataVersion while registering, so the version has to be set before this runs; changing
// it later does not alter the counts already registered.
void InitResourceFunctions() {
    const bool current = GameDataVersion >= 800;
    // The typed parameter gives each template instantiation below a definite function pointer type
    // to convert to.
    auto add = [](const char* name, BuiltinFunctionProc f, int argc) { Code_Function_Add(name, f, argc); };

    add("sprite_exists", F_Exists<Sprite_Exists>, 1);
    // Many resources have two names for this query, a short and a longer one, sharing one handler.
    add("sprite_get_name", F_Name<Sprite_GetName>, 1);
    add("sprite_name", F_Name<Sprite_GetName>, 1);
    add("sprite_get_number", F_SpriteGetNumber, 1);
    add("sprite_get_width", F_SpriteGetWidth, 1);
    add("sprite_get_height", F_SpriteGetHeight, 1);
    add("sprite_get_transparent", F_SpriteGetTransparent, 1);
    add("sprite_get_smooth", F_SpriteGetSmooth, 1);
    add("sprite_get_preload", F_SpriteGetPreload, 1);
    add("sprite_get_xoffset", F_SpriteGetXOffset, 1);
    add("sprite_get_yoffset", F_SpriteGetYOffset, 1);
    add("sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1);
    add("sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1);
    add("sprite_get_bbox_right", F_SpriteGetBBoxRight, 1);
    add("sprite_get_bbox_top", F_SpriteGetBBoxTop, 1);
    add("sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1);
    add("sprite_get_precise", F_SpriteGetPrecise, 1);
    add("sprite_collision_mask", F_SpriteCollisionMask, 9);
    // Four names whose calls have no effect here, each with its own argument count and all
    // answering 0.
    add("sprite_set_cache_size", F_NothingZero, 2);
    add("sprite_set_cache_size_ext", F_NothingZero, 3);
    add("font_set_cache_size", F_NothingZero, 2);
    add("sprite_get_tpe", F_NothingZero, 2);
    add("sprite_set_offset", F_SpriteSetOffset, 3);
    add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2);
    add("sprite_set_bbox", F_SpriteSetBBox, 5);
    add("sprite_set_precise", F_SpriteSetPrecise, 2);
    add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2);
    // The handlers choose their layout by these counts, for example 6 or 8 for sprite_add and 7 or
    // 9 for sprite_replace. A changed number here without the matching argc test would make
    // arguments be read from the wrong places.
    if (current) {
        add("sprite_add", F_SpriteAdd, 6);
        add("sprite_create_from_screen", F_SpriteCreateFromScreen, 8);
        add("sprite_add_from_screen", F_SpriteAddFromScreen, 7);
        add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9);
        add("sprite_add_from_surface", F_SpriteAddFromSurface, 8);
        add("sprite_replace", F_SpriteReplace, 7);
        add("sprite_add_sprite", F_UnsupportedFunction, 1);
        add("sprite_replace_sprite", F_UnsupportedFunction, 2);
        // Present only from data version 800 on, while the two alpha calls in the other branch are
        // present only below it.
        add("sprite_save_strip", F_SpriteSaveStrip, 2);
    } else {
        add("sprite_add", F_SpriteAdd, 8);
        add("sprite_create_from_screen", F_SpriteCreateFromScreen, 10);
        add("sprite_add_from_screen", F_SpriteAddFromScreen, 5);
        add("sprite_create_from_surface", F_SpriteCreateFromSurface, 11);
        add("sprite_add_from_surface", F_SpriteAddFromSurface, 6);
        add("sprite_replace", F_SpriteReplace, 9);
        add("sprite_add_alpha", F_SpriteAddAlpha, 6);
        add("sprite_replace_alpha", F_SpriteReplaceAlpha, 7);
    }
    add("sprite_delete", F_SpriteDelete, 1);
    add("sprite_duplicate", F_SpriteDuplicate, 1);
    add("sprite_assign", F_SpriteAssign, 2);
    add("sprite_merge", F_SpriteMerge, 2);
    add("sprite_save", F_SpriteSave, 3);

    add("background_exists", F_Exists<Background_Exists>, 1);
    add("background_get_name", F_Name<Background_GetName>, 1);
    add("background_name", F_Name<Background_GetName>, 1);
    add("background_get_width", F_BackgroundGetWidth, 1);
    add("background_get_height", F_BackgroundGetHeight, 1);
    add("background_get_transparent", F_BackgroundGetTransparent, 1);
    add("background_get_smooth", F_BackgroundGetSmooth, 1);
    add("background_get_preload", F_BackgroundGetPreload, 1);
    add("background_set_alpha_from_background", F_BackgroundSetAlphaFromBackground, 2);
    // Both spellings must be kept on the same handler and count. The fourth argument of the older
    // layout is the flag that F_BackgroundCreateColour otherwise takes as true.
    add("background_create_color", F_BackgroundCreateColour, current ? 3 : 4);
    add("background_create_colour", F_BackgroundCreateColour, current ? 3 : 4);
    add("background_replace", F_BackgroundReplace, current ? 4 : 5);
    add("background_create_from_screen", F_BackgroundCreateFromScreen, current ? 6 : 7);
    add("background_create_from_surface", F_BackgroundCreateFromSurface, current ? 7 : 8);
    add("background_create_gradient", F_BackgroundCreateGradient, current ? 5 : 6);
    add("background_add", F_BackgroundAdd, current ? 3 : 4);
    // The same split as for sprites: the newer set gets two names that only report being
    // unsupported, the older set gets the alpha calls.
    if (current) {
        add("background_add_background", F_UnsupportedFunction, 1);
        add("background_replace_background", F_UnsupportedFunction, 2);
    } else {
        add("background_add_alpha", F_BackgroundAddAlpha, 2);
        add("background_replace_alpha", F_BackgroundReplaceAlpha, 3);
    }
    add("background_delete", F_BackgroundDelete, 1);
    add("background_duplicate", F_BackgroundDuplicate, 1);
    add("background_assign", F_BackgroundAssign, 2);
    add("background_save", F_BackgroundSave, 2);

    add("sound_exists", F_SoundExists, 1);
    add("sound_get_name", F_Name<Sound_GetName>, 1);
    add("sound_name", F_Name<Sound_GetName>, 1);
    add("sound_get_kind", F_SoundGetKind, 1);
    add("sound_get_preload", F_SoundGetPreload, 1);
    add("sound_discard", F_SoundDiscard, 1);
    add("sound_restore", F_SoundRestore, 1);
    add("sound_add", F_SoundAdd, 3);
    add("sound_replace", F_SoundReplace, 4);
    add("sound_delete", F_SoundDelete, 1);

    add("font_exists", F_Exists<Font_Exists>, 1);
    add("font_get_name", F_Name<Font_GetName>, 1);
    add("font_name", F_Name<Font_GetName>, 1);
    add("font_get_fontname", F_FontGetFontName, 1);
    add("font_get_size", F_FontGetSize, 1);
    add("font_get_bold", F_FontGetBold, 1);
    add("font_get_italic", F_FontGetItalic, 1);
    add("font_get_first", F_FontGetFirst, 1);
    add("font_get_last", F_FontGetLast, 1);
    add("font_add", F_FontAdd, 6);
    add("font_add_sprite", F_FontAddSprite, 4);
    add("font_add_sprite_ext", F_FontAddSpriteExt, 4);
    add("font_replace", F_FontReplace, 7);
    add("font_replace_sprite", F_FontReplaceSprite, 5);
    add("font_replace_sprite_ext", F_FontReplaceSpriteExt, 5);
    add("font_delete", F_FontDelete, 1);

    add("script_exists", F_Exists<Script_Exists>, 1);
    add("script_get_name", F_Name<Script_Name>, 1);
    add("script_name", F_Name<Script_Name>, 1);
    add("script_get_text", F_ScriptGetText, 1);
    // The count of -1 goes with F_ScriptExecute checking argc for itself, since the number of
    // values after the script index varies.
    add("script_execute", F_ScriptExecute, -1);

    add("path_exists", F_Exists<Path_Exists>, 1);
    add("path_get_name", F_Name<Path_Name>, 1);
    add("path_name", F_Name<Path_Name>, 1);
    add("path_get_length", F_PathGetLength, 1);
    add("path_get_kind", F_PathGetKind, 1);
    add("path_get_closed", F_PathGetClosed, 1);
    add("path_get_precision", F_PathGetPrecision, 1);
    add("path_get_number", F_PathGetNumber, 1);
    add("path_get_point_x", F_PathGetPointX, 2);
    add("path_get_point_y", F_PathGetPointY, 2);
    add("path_get_point_speed", F_PathGetPointSpeed, 2);
    add("path_get_x", F_PathGetX, 2);
    add("path_get_y", F_PathGetY, 2);
    add("path_get_speed", F_PathGetSpeed, 2);
    add("path_set_kind", F_PathSetKind, 2);
    add("path_set_closed", F_PathSetClosed, 2);
    add("path_set_precision", F_PathSetPrecision, 2);
    add("path_add", F_Add<Path_Add>, 0);
    // The existence test, the operation and the message are all template arguments, so the three
    // must name the same resource kind.
    add("path_duplicate", F_Duplicate<Path_Exists, Path_Duplicate, kPathDuplicateMissing>, 1);
    add("path_assign", F_Assign<Path_Assign, kPathAssignFailed>, 2);
    add("path_append", F_PathAppend, 2);
    add("path_delete", F_Delete<Path_Exists, Path_Delete, kPathDeleteMissing>, 1);
    add("path_add_point", F_PathAddPoint, 4);
    add("path_insert_point", F_PathInsertPoint, 5);
    add("path_change_point", F_PathChangePoint, 5);
    add("path_delete_point", F_PathDeletePoint, 2);
    add("path_clear_points", F_PathClearPoints, 1);
    add("path_reverse", F_PathReverse, 1);
    add("path_mirror", F_PathMirror, 1);
    add("path_flip", F_PathFlip, 1);
    add("path_rotate", F_PathRotate, 2);
    add("path_rescale", F_PathRescale, 3);
    add("path_shift", F_PathShift, 3);

    add("timeline_exists", F_Exists<TimeLine_Exists>, 1);
    add("timeline_get_name", F_Name<TimeLine_Name>, 1);
    add("timeline_name", F_Name<TimeLine_Name>, 1);
    add("timeline_add", F_Add<TimeLine_Add>, 0);
    add("timeline_delete", F_Delete<TimeLine_Exists, TimeLine_Delete, kTimeLineDeleteMissing>, 1);
    add("timeline_moment_clear", F_TimeLineMomentClear, 2);
    add("timeline_clear", F_TimeLineClear, 1);
    add("timeline_size", F_TimeLineSize, 1);
    add("timeline_max_moment", F_TimeLineMaxMoment, 1);
    add("timeline_moment_add", F_TimeLineMomentAdd, 3);
    add("timeline_moment_add_script", F_TimeLineMomentAddScript, 3);

    add("object_exists", F_Exists<Object_Exists>, 1);
    // Objects and rooms use the variant that turns a null name into text, because their lookups
    // answer null for a missing entry.
    add("object_get_name", F_NameOrUndefined<Object_Name>, 1);
    add("object_name", F_NameOrUndefined<Object_Name>, 1);
    add("object_get_sprite", F_ObjectGetSprite, 1);
    add("object_get_solid", F_ObjectGetSolid, 1);
    add("object_get_visible", F_ObjectGetVisible, 1);
    add("object_get_persistent", F_ObjectGetPersistent, 1);
    add("object_get_depth", F_ObjectGetDepth, 1);
    add("object_get_mask", F_ObjectGetMask, 1);
    add("object_get_parent", F_ObjectGetParent, 1);
    add("object_get_physics", F_ObjectGetPhysics, 1);
    add("object_is_ancestor", F_ObjectIsAncestor, 2);
    add("object_set_sprite", F_ObjectSetSprite, 2);
    add("object_set_solid", F_ObjectSetSolid, 2);
    add("object_set_visible", F_ObjectSetVisible, 2);
    add("object_set_persistent", F_ObjectSetPersistent, 2);
    add("object_set_depth", F_ObjectSetDepth, 2);
    add("object_set_mask", F_ObjectSetMask, 2);
    add("object_set_parent", F_ObjectSetParent, 2);
    add("object_add", F_Add<Object_Add>, 0);
    add("object_delete", F_ObjectDelete, 1);
    add("object_event_clear", F_ObjectEventClear, 3);
    add("object_event_add", F_ObjectEventAdd, 4);

    add("room_exists", F_Exists<Room_Exists>, 1);
    add("room_get_name", F_NameOrUndefined<Room_Name>, 1);
    add("room_name", F_NameOrUndefined<Room_Name>, 1);
    add("room_set_width", F_RoomSetWidth, 2);
    add("room_set_height", F_RoomSetHeight, 2);
    add("room_set_caption", F_RoomSetCaption, 2);
    add("room_set_persistent", F_RoomSetPersistent, 2);
    add("room_set_code", F_RoomSetCode, 2);
    add("room_set_background_color", F_RoomSetBackgroundColour, 3);
    add("room_set_background_colour", F_RoomSetBackgroundColour, 3);
    add("room_set_background", F_RoomSetBackground, 12);
    add("room_set_view", F_RoomSetView, 16);
    add("room_set_view_enabled", F_RoomSetViewEnabled, 2);
    add("room_add", F_Add<Room_Add>, 0);
    add("room_duplicate", F_Duplicate<Room_Exists, Room_Duplicate, kRoomDuplicateMissing>, 1);
    add("room_assign", F_Assign<Room_Assign, kRoomAssignFailed>, 2);
    add("room_instance_add", F_RoomInstanceAdd, 4);
    add("room_instance_clear", F_RoomInstanceClear, 1);
    add("room_tile_add", F_RoomTileAdd, 9);
    add("room_tile_add_ext", F_RoomTileAddExt, 12);
    add("room_tile_clear", F_RoomTileClear, 1);

    add("asset_get_index", F_AssetGetIndex, 1);
    add("asset_get_type", F_AssetGetType, 1);
}
