// Asynchronous request contexts: every piece of work whose result reaches game
// code later (HTTP requests, URL image loads, asynchronous dialogs, buffer saves
// and loads, leaderboard downloads) is one context in a single list that the
// asynchronous-event stage walks once per frame.
//
// The list, the ids and async_load belong to the main thread. An HTTP worker
// thread writes state, downloaded and content_length of its own context while
// it runs (atomics: the stage reads them for progress reports); the main thread
// reads the rest only after the context reached state 7.
#pragma once

#include <atomic>
#include <cstdint>

class CDS_Map;
struct HTTP_REQ_CONTEXT;

// Builds the result map (its index through mapIndex, which the stage has set to
// -1) and returns the Other-event sub-number to fire: 60 or more fires it.
using HttpCompletionCallback = int (*)(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
using HttpCleanupCallback = void (*)(HTTP_REQ_CONTEXT* context);
using HttpPerFrameCallback = void (*)(HTTP_REQ_CONTEXT* context);

enum RequestState : int32_t {
    REQUEST_STARTED = 1,
    REQUEST_RECEIVING = 3,    // progress is reported every frame
    REQUEST_SENDING = 5,
    REQUEST_SENDING_POST = 6,
    REQUEST_FINISHED = 7,     // completed and deleted at the stage's next pass
    REQUEST_WAITING_POST = 8,
    REQUEST_WAITING_GET = 9,
};

struct HTTP_REQ_CONTEXT {
    // Links the new context at the head of the list and takes the next id. A
    // dataSize above 0 gives a data buffer of that many 0xFF bytes.
    HTTP_REQ_CONTEXT(const char* url, int32_t dataSize, HttpCompletionCallback completion,
                     HttpCleanupCallback cleanup, void* userData);
    // Frees the data and the URL. Does not unlink: whoever deletes a context
    // unlinks it first.
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    HTTP_REQ_CONTEXT* next;  // older context
    uint8_t active;          // 0: the stage and the HTTP queue pass over it
    std::atomic<int32_t> state;
    HttpCompletionCallback completion;
    HttpCleanupCallback cleanup;
    HttpPerFrameCallback per_frame;
    void* user_data;  // owned by the creator
    char* url;        // managed copy, or null
    int32_t id;
    int32_t http_status;
    int32_t headers_map;  // ds_map of the response headers, -1 none
    int32_t flag;
    uint8_t* data;  // managed, data_size bytes, or null
    int32_t data_size;
    std::atomic<int32_t> downloaded;
    std::atomic<int32_t> content_length;
    // The last progress map, out of the table: the event left it exactly as it
    // was made, so the next report stores it again with its two counts renewed
    // rather than building it anew. Main thread only; null when there is none.
    CDS_Map* progress_map = nullptr;
};

// Newest first.
extern HTTP_REQ_CONTEXT* g_pHttpHead;
// The id the next context takes; starts at 0, never reused during the run.
extern int32_t g_HttpId;

// The ds_map index of the current asynchronous result, -1 outside its event.
extern int32_t async_load;

// Unlinks the context from the list (nothing when it is not in it).
void Http_UnlinkContext(HTTP_REQ_CONTEXT* context);
// Unlinks and deletes it.
void Http_RemoveContext(HTTP_REQ_CONTEXT* context);
// The context with that id, or null.
HTTP_REQ_CONTEXT* Http_FindContext(int32_t id);
// Deletes every context without completing it (the end of a run); the cleanup
// callbacks run so that creators free their user data.
void Http_FreeContexts();

// ---------------------------------------------------------------------------
// The fopen-style file layer of the text-file and byte-file built-ins: a whole
// file in memory. Opening reads it (the program folder first, then the save
// area: the one reader that tries that order); a stream that writes is saved
// whole into the save area at its close, and nothing reaches the disk before.

class IBuffer;

struct FOpenFile {
    IBuffer* buffer;  // the file's bytes (grow, alignment 1), owned
    bool text;        // the mode had "t"
    char* name;       // managed copy of the name opened, kept only when writing
    bool writing;     // saved at close
};

// Mode letters anywhere in the mode text: "t" text, "r" read, "w" write,
// "a" append, "+" update. Null for a missing file opened only for reading.
FOpenFile* FOpen_Open(const char* name, const char* mode);
// A reading stream over a copy of the bytes (a text one skips a leading
// byte-order mark).
FOpenFile* FOpen_FromData(const void* data, int size, bool text);
// Saves a writing stream (false when that failed) and frees everything.
bool FOpen_Close(FOpenFile* file);
int FOpen_Tell(FOpenFile* file);
// base 0 start, 1 relative, 2 end; another base leaves the position. Returns it.
int FOpen_Seek(FOpenFile* file, int offset, int base);
bool FOpen_Eof(FOpenFile* file);
// At the end, or on a CR or LF.
bool FOpen_Eoln(FOpenFile* file);
// The byte at the position, moving on by one; 0xFF at the end (still moving).
int FOpen_ReadByte(FOpenFile* file);
// Skips white space, reads a number as strtod does; the characters used.
int FOpen_ReadReal(FOpenFile* file, double* number);
// fread-style; the bytes read.
int FOpen_Read(void* destination, int elementSize, int count, FOpenFile* file);

// Writes the block as the whole file at a real path (see
// LoadSave_WriteWholeFile); true when written, else the reason on stderr.
bool _WriteFile(const char* path, const void* data, int size);
