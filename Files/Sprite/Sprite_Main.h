// The sprite table: sprites by index, with a parallel array of names owned by
// the table. Filled from the "SPRT" chunk at start-up; it then only grows
// (indices stay stable), but for a failed add giving its new slot back.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Sprite/Sprite_Class.h"

// The sprite's name, or "<undefined>" when there is no sprite of that index.
const char* Sprite_GetName(int index);
// The lowest index holding a sprite named exactly name (case-sensitive), or -1.
int Sprite_Find(const char* name);
// Names slot index, growing the table: the slot gets an empty sprite when it
// has none, and its own copy of name; a null name empties the slot.
void Sprite_SetName(int index, const char* name);
// Empties the table (as Sprite_Init).
void Sprite_ClearNames();

// Deletes every sprite and frees every name and both arrays: count 0. Run when
// the game data starts loading.
void Sprite_Init();
// The "SPRT" chunk loader. False, with the damage reported and the table left
// empty, for a damaged chunk.
bool Sprite_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
// Textures and owned entries for every sprite, once the graphics device exists.
void Sprite_InitTextures();
// Shutdown: names, textures, then every sprite and the table.
void Sprite_Free();
// Deletes every sprite and the pointer array: count 0.
void Sprite_DeleteAll();
// Shutdown hook of the sprite class; nothing to do.
void SpriteClass_Shutdown();

// Table changes.
// Deletes the sprite of index and frees its name; false when out of range or empty.
bool Sprite_Delete(int index);
// Appends a slot holding a new empty sprite named "__newsprite<index>".
int Sprite_CreateEmpty();
// A new sprite from an image file (save area first, then the program folder),
// cut into frames; -1, with its slot given back, when the file is missing or
// cannot be decoded. A URL ("http://", "https://") answers the new index at
// once and fills the sprite when the image arrives.
int Sprite_Add(const char* name, int frames, bool precise, bool removeback, bool smooth, bool preload, int xorig,
               int yorig);
// The sprite of index rebuilt from an image file; false when the index is out
// of range, the file missing or undecodable. A URL answers false at once and
// replaces the sprite when the image arrives.
bool Sprite_Replace(int index, const char* name, int frames, bool precise, bool removeback, bool smooth,
                    bool preload, int xorig, int yorig);
// A copy in a new slot; a copy of a game-data sprite shares its page entries.
// -1 when the index holds no sprite.
int Sprite_Duplicate(int index);
// dest becomes a copy of source; false unless both are in range and source holds a sprite.
bool Sprite_Assign(int dest, int source);
// The same with the file's own alpha kept (removeback and smooth off); no URLs.
int Sprite_AddAlpha(const char* name, int frames, bool precise, bool preload, int xorig, int yorig);
bool Sprite_ReplaceAlpha(int index, const char* name, int frames, bool precise, bool preload, int xorig, int yorig);

// What an image request by URL fills in when it completes.
struct SpriteRequest {
    int index;
    int frames;
    int xorig;
    int yorig;
    int options;  // 1 precise, 2 removeback, 4 smooth, 8 preload
};

struct HTTP_REQ_CONTEXT;
// The request's completion: the result map {"filename", "id", "http_status",
// "status"}, the image decoded into the sprite by its first bytes when it came
// with status 200; fires the image-loaded event (60) whatever the outcome.
int Sprite_ImageLoaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
// Deletes the request's SpriteRequest.
void Sprite_FreeRequestData(HTTP_REQ_CONTEXT* context);
