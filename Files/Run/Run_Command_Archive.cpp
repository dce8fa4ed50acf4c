// Screen capture to a PNG file and zip extraction into the save area.

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Platform/MemoryManager.h"

void Run_ScreenSave(const char* name) {
    if (!name || !name[0]) {
        Code_Error_Runtime("Trying to save screen to empty image file name.", false);
        return;
    }
    int width = Graphics::g_BackBufferWidth, height = Graphics::g_BackBufferHeight;
    uint32_t* pixels = Graphics::ReadBackBuffer(width, height, 0, 0, &width, &height);
    if (!pixels) return;
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    Pixels_SwapRedBlue(bytes, width, height);
    // The back buffer's alpha is whatever drawing left there; a picture of the
    // screen is what the player saw, so it is opaque.
    Pixels_SetOpaque(bytes, width, height);
    write_png_file(name, bytes, width, height);
    MemMgr_Free(pixels);
}

namespace {

constexpr size_t EntryPathMax = 1023;

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Whether an entry's name stays inside the folder it is unpacked to: not
// absolute, no drive, no step up, with either separator (archives made on the
// system the engine was designed for use backslashes).
bool StaysInTarget(const char* name) {
    if (!name[0] || IsSlash(name[0])) return false;
    if (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':') return false;
    for (const char* part = name; *part;) {
        const char* end = part;
        while (*end && !IsSlash(*end)) ++end;
        if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
        part = *end ? end + 1 : end;
    }
    return true;
}

// Whether the archive marks the entry as a symbolic link; such an entry is
// only the text of the link, and an entry unpacked below it must not land
// where the link would point.
bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

struct EntrySource {
    zip_file_t* file;
    zip_uint64_t left;  // declared bytes still to come
    bool shortRead;
};

// Hands the entry over block by block; a read that ends before the declared
// size (or fails its check) fails the source, so no damaged file is written.
int64_t ReadEntry(void* context, void* buffer, int64_t size) {
    auto* source = static_cast<EntrySource*>(context);
    if (source->left == 0) {
        // One more read lets the archive compare the entry's checksum, which
        // it does when the data runs out.
        char extra;
        if (zip_fread(source->file, &extra, 1) == 0) return 0;
        source->shortRead = true;
        return -1;
    }
    zip_uint64_t want = static_cast<zip_uint64_t>(size) < source->left ? static_cast<zip_uint64_t>(size) : source->left;
    zip_int64_t n = zip_fread(source->file, buffer, want);
    if (n <= 0) {
        source->shortRead = true;
        return -1;
    }
    source->left -= static_cast<zip_uint64_t>(n);
    return n;
}

}  // namespace

int UNZIP(const char* archivePath, const char* folder, int nameSlots, int slotSize, char* names) {
    int error = 0;
    zip_t* archive = archivePath && archivePath[0] ? zip_open(archivePath, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        g_TraceConsole->Output("Unable to open %s for decompression\n", archivePath ? archivePath : "");
        return 0;
    }
    if (!folder) folder = "";
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) count = 0;
    // What the game is told is what it will find: refused and failed entries
    // are not counted.
    int written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        const char* stored = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (!stored) stored = "";
        std::string path = std::string(folder) + "/" + stored;
        if (i < nameSlots && names && slotSize > 0)
            std::snprintf(names + static_cast<size_t>(i) * static_cast<size_t>(slotSize),
                          static_cast<size_t>(slotSize), "%s", path.c_str());
        if (path.size() > EntryPathMax) {
            g_TraceConsole->Output("UNZIP: entry name too long, not unpacked: %.64s...\n", stored);
            continue;
        }
        if (!StaysInTarget(stored)) {
            g_TraceConsole->Output("UNZIP: entry leaves the target folder, not unpacked: %s\n", stored);
            continue;
        }
        if (IsLinkEntry(archive, index)) {
            g_TraceConsole->Output("UNZIP: entry is a link, not unpacked: %s\n", stored);
            continue;
        }
        // By index: two names that differ only in case are two entries.
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(archive, index, 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE) || info.size == 0)
            continue;
        for (char& c : path)
            if (c == '\\') c = '/';
        char mapped[LoadSave_PathSize];
        LoadSave_GetSavePath(mapped, sizeof mapped, path.c_str());
        zip_file_t* file = mapped[0] ? zip_fopen_index(archive, index, 0) : nullptr;
        if (!file) {
            g_TraceConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
            continue;
        }
        EntrySource source = {file, info.size, false};
        // Not flushed one by one: the archive can give the entries again.
        LoadSaveStreamResult result = LoadSave_WriteFileFrom(mapped, ReadEntry, &source, false);
        zip_fclose(file);
        if (result == LoadSaveStreamResult::SourceFailed) {
            std::printf("read underflow detected\n");
            std::fflush(stdout);
        } else if (result == LoadSaveStreamResult::WriteFailed) {
            g_TraceConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
        } else if (written < 0x7fffffff) {
            ++written;
        }
    }
    zip_discard(archive);
    return written;
}
