/*
 * Parses a text atlas into linked lists of pages and regions. A non-empty line with no page open
 * names a page and is followed by that page's settings; later lines each open a region with its
 * own fixed run of lines, until an empty line closes the page. Reader hands out spans that point
 * into the caller's text, and its tuple is overwritten by the next successful ReadTuple, so values
 * are converted or copied before reading on. Keys before the colon are not checked, so meaning
 * comes from line order and the number of parts. Each page and region is linked into the atlas as
 * soon as it exists, which lets one failure path free everything.
 */
#include "Files/spine-c/Atlas.h"

#include <cstring>

#include "Files/spine-c/extension.h"

namespace {

// A half-open span into the source text. It owns nothing and has no terminating zero, so string
// functions that look for one can't be used on it.
struct Str {
    const char* begin;
    const char* end;
};

// Counting '\r' as space lets files with CRLF line ends parse like those with LF, since ReadLine
// cuts at '\n' and trims the rest.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void Trim(Str* s) {
    while (s->begin < s->end && IsSpace(*s->begin)) ++s->begin;
    while (s->end > s->begin && IsSpace(s->end[-1])) --s->end;
}

bool Equals(const Str& s, const char* text) {
    const size_t n = strlen(text);
    // Lengths are compared first, so memcmp stays inside both strings and a mere prefix does not
    // match.
    return static_cast<size_t>(s.end - s.begin) == n && !memcmp(s.begin, text, n);
}

// Reads decimal digits from the start of the part, saturating.
int32_t ToInt(const Str& s) {
    // Text after the digits is ignored, so "12px" gives 12, and an empty part gives 0.
    const char* p = s.begin;
    bool negative = false;
    if (p < s.end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t value = 0;
    while (p < s.end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        // Capped on every digit so that long input can't overflow the 64-bit value. The cap is one
        // above the int32 maximum so that -2147483648 still fits; "3000000000" is capped here and
        // ends as 2147483647.
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<int32_t>(value);
}

// The copy belongs to the caller, who releases it with Extension_Free; null means out of memory.
char* Dup(const Str& s) { return Extension_StrNDup(s.begin, static_cast<size_t>(s.end - s.begin)); }

struct Reader {
    const char* cur;
    const char* end;
    Str tuple[4];
    int lines = 0;  // read so far, or tried past the end

    bool ReadLine(Str* line) {
        // Counted before the end check, so when the text stops early the error names the line that
        // was expected.
        ++lines;
        if (cur >= end) return false;
        line->begin = cur;
        const char* lf = static_cast<const char*>(memchr(cur, '\n', static_cast<size_t>(end - cur)));
        // A last line without '\n' ends at the end of the text and is still returned.
        line->end = lf ? lf : end;
        cur = lf ? lf + 1 : end;
        Trim(line);
        return true;
    }

    bool ReadValue(Str* value) {
        Str line;
        if (!ReadLine(&line)) return false;
        // Only the first colon splits the line, so the value may contain more of them.
        const char* colon = static_cast<const char*>(memchr(line.begin, ':', static_cast<size_t>(line.end - line.begin)));
        if (!colon) return false;
        value->begin = colon + 1;
        value->end = line.end;
        Trim(value);
        return true;
    }

    // The number of parts (1 to 4), or 0 when the line has no ':' (the parts of
    // the previous tuple are then left as they were). Missing parts are empty.
    int ReadTuple() {
        Str line;
        if (!ReadLine(&line)) return 0;
        const char* colon = static_cast<const char*>(memchr(line.begin, ':', static_cast<size_t>(line.end - line.begin)));
        if (!colon) return 0;
        // Set only once a colon is found, which is what keeps the old parts otherwise. Missing
        // parts become empty spans that ToInt reads as 0.
        for (Str& part : tuple) part.begin = part.end = line.end;
        const char* p = colon + 1;
        int i = 0;
        // Splits at three commas at most, and the fourth part takes the rest. For "1,2,3,4,5" it
        // holds "4,5", which ToInt reads as 4.
        for (; i < 3; ++i) {
            const char* comma = static_cast<const char*>(memchr(p, ',', static_cast<size_t>(line.end - p)));
            if (!comma) break;
            tuple[i] = {p, comma};
            Trim(&tuple[i]);
            p = comma + 1;
        }
        tuple[i] = {p, line.end};
        Trim(&tuple[i]);
        return i + 1;
    }
};

// The position in these tables is what gets stored in the page, so reordering entries changes the
// stored values.
const char* const FormatNames[] = {"Alpha", "Intensity", "LuminanceAlpha", "RGB565", "RGBA4444", "RGB888", "RGBA8888"};
const char* const FilterNames[] = {"Nearest", "Linear", "MipMap",
                                   "MipMapNearestNearest", "MipMapLinearNearest", "MipMapNearestLinear",
                                   "MipMapLinearLinear"};

// The last entry whose first n characters are the part's n characters, else -1.
int IndexOf(const char* const* names, int count, const Str& part) {
    const size_t n = static_cast<size_t>(part.end - part.begin);
    for (int i = count - 1; i >= 0; --i)
        if (strlen(names[i]) >= n && !memcmp(names[i], part.begin, n)) return i;
    return -1;
}

}  // namespace

AtlasPage* AtlasPage_Create(Atlas* atlas, const char* name) {
    AtlasPage* page = static_cast<AtlasPage*>(Extension_Calloc(1, sizeof(AtlasPage)));
    if (!page) return nullptr;
    page->atlas = atlas;
    // Stays -1 until a texture is made. AtlasPage_Dispose also runs on pages whose settings failed
    // to parse, so the texture hook must accept this value.
    page->rendererObject = -1;
    page->name = Extension_StrDup(name);
    if (!page->name) {
        Extension_Free(page);
        return nullptr;
    }
    return page;
}

void AtlasPage_Dispose(AtlasPage* page) {
    SkeletonAtlasPage_DisposeTexture(page);
    Extension_Free(page->name);
    Extension_Free(page);
}

AtlasRegion* AtlasRegion_Create() { return static_cast<AtlasRegion*>(Extension_Calloc(1, sizeof(AtlasRegion))); }

void AtlasRegion_Dispose(AtlasRegion* region) {
    Extension_Free(region->name);
    Extension_Free(region->splits);
    Extension_Free(region->pads);
    Extension_Free(region);
}

Atlas* Atlas_Create(const char* text, int length, const char* dir, void* rendererObject, AtlasParseError* error) {
    // Zero remains when the arguments are rejected or the atlas itself can't be allocated, before
    // any line is read.
    if (error) error->line = 0;
    if (!text || length < 0) return nullptr;
    if (!dir) dir = "";
    const size_t dirLength = strlen(dir);
    // Either kind of separator at the end of the folder counts, and an empty folder gets none, so
    // the page name is then used as it is.
    const bool needsSlash = dirLength > 0 && dir[dirLength - 1] != '/' && dir[dirLength - 1] != '\\';

    Atlas* atlas = static_cast<Atlas*>(Extension_Calloc(1, sizeof(Atlas)));
    if (!atlas) return nullptr;
    atlas->rendererObject = rendererObject;
    AtlasPage* lastPage = nullptr;
    AtlasRegion* lastRegion = nullptr;
    AtlasPage* page = nullptr;
    Reader r{text, text + length, {}, 0};
    Str line;

    while (r.ReadLine(&line)) {
        // An empty line closes the page, and the next non-empty line names a new one. Several in a
        // row do no harm.
        if (line.begin == line.end) {
            page = nullptr;
            continue;
        }
        if (!page) {
            char* name = Dup(line);
            if (!name) goto fail;
            page = AtlasPage_Create(atlas, name);
            if (!page) {
                Extension_Free(name);
                goto fail;
            }
            // Linked before the remaining steps that can fail, so Atlas_Dispose finds the page on
            // the failure path.
            if (lastPage) lastPage->next = page;
            else atlas->pages = page;
            lastPage = page;
            const size_t nameLength = strlen(name);
            char* path = static_cast<char*>(Extension_Malloc(dirLength + needsSlash + nameLength + 1));
            if (!path) {
                Extension_Free(name);
                goto fail;
            }
            memcpy(path, dir, dirLength);
            if (needsSlash) path[dirLength] = '/';
            memcpy(path + dirLength + needsSlash, name, nameLength + 1);
            Extension_Free(name);

            int count = r.ReadTuple();
            // The size line is optional and recognised by its two parts. Without it this tuple is
            // already the format line, and width and height keep their zeros.
            if (count == 2) {
                page->width = ToInt(r.tuple[0]);
                page->height = ToInt(r.tuple[1]);
                count = r.ReadTuple();
            }
            Str value;
            if (!count) goto failPath;
            page->format = IndexOf(FormatNames, 7, r.tuple[0]);
            if (!r.ReadTuple()) goto failPath;
            page->minFilter = IndexOf(FilterNames, 7, r.tuple[0]);
            page->magFilter = IndexOf(FilterNames, 7, r.tuple[1]);
            if (!r.ReadValue(&value)) goto failPath;
            if (!Equals(value, "none")) {
                // An empty value yields 0 instead of reading past the span, and then both
                // directions repeat. A value of "x" repeats u and clamps v, and "y" does the
                // reverse.
                const char first = value.begin < value.end ? *value.begin : 0;
                page->uWrap = first == 'y' ? ATLAS_CLAMPTOEDGE : ATLAS_REPEAT;
                page->vWrap = first == 'x' ? ATLAS_CLAMPTOEDGE : ATLAS_REPEAT;
            }
            // Called once format, filters and wrap are set, and before any region divides by the
            // page size. The path is freed right after, so the hook must copy it to keep it.
            SkeletonAtlasPage_CreateTexture(page, path);
            Extension_Free(path);
            continue;
        failPath:
            Extension_Free(path);
            goto fail;
        }

        AtlasRegion* region = AtlasRegion_Create();
        if (!region) goto fail;
        // Linked at once, like the pages, so a region that fails halfway is freed with the atlas.
        if (lastRegion) lastRegion->next = region;
        else atlas->regions = region;
        lastRegion = region;
        region->page = page;
        region->name = Dup(line);
        if (!region->name) goto fail;

        Str value;
        if (!r.ReadValue(&value)) goto fail;
        {
            const size_t n = static_cast<size_t>(value.end - value.begin);
            // The limit of 4 keeps memcmp inside the literal; "false" has five characters and is
            // turned down by length alone.
            region->rotate = n <= 4 && !memcmp("true", value.begin, n);
        }
        if (r.ReadTuple() != 2) goto fail;
        region->x = ToInt(r.tuple[0]);
        region->y = ToInt(r.tuple[1]);
        if (r.ReadTuple() != 2) goto fail;
        region->width = ToInt(r.tuple[0]);
        region->height = ToInt(r.tuple[1]);

        const float pw = static_cast<float>(page->width), ph = static_cast<float>(page->height);
        region->u = static_cast<float>(region->x) / pw;
        region->v = static_cast<float>(region->y) / ph;
        if (region->rotate) {
            // A rotated region lies on its side in the page, so its height runs along u and its
            // width along v. With x 10, y 20, width 30 and height 40 on a 100 by 200 page, u2 is
            // 50/100 = 0.5 and v2 is 50/200 = 0.25. The sums are taken in 64 bits because two
            // int32 values could overflow.
            region->u2 = static_cast<float>(static_cast<int64_t>(region->x) + region->height) / pw;
            region->v2 = static_cast<float>(static_cast<int64_t>(region->y) + region->width) / ph;
        } else {
            region->u2 = static_cast<float>(static_cast<int64_t>(region->x) + region->width) / pw;
            region->v2 = static_cast<float>(static_cast<int64_t>(region->y) + region->height) / ph;
        }

        int count = r.ReadTuple();
        if (!count) goto fail;
        // Splits and pads are optional and told from the original size by having four parts. Pads
        // can only follow splits. Whichever lines are present, the tuple holds the original size
        // when this block ends.
        if (count == 4) {
            region->splits = static_cast<int32_t*>(Extension_Malloc(4 * sizeof(int32_t)));
            if (!region->splits) goto fail;
            for (int i = 0; i < 4; ++i) region->splits[i] = ToInt(r.tuple[i]);
            count = r.ReadTuple();
            if (!count) goto fail;
            if (count == 4) {
                region->pads = static_cast<int32_t*>(Extension_Malloc(4 * sizeof(int32_t)));
                if (!region->pads) goto fail;
                for (int i = 0; i < 4; ++i) region->pads[i] = ToInt(r.tuple[i]);
                if (!r.ReadTuple()) goto fail;
            }
        }
        region->originalWidth = ToInt(r.tuple[0]);
        region->originalHeight = ToInt(r.tuple[1]);
        // An offset line without ':' keeps the parts of the size line.
        r.ReadTuple();
        region->offsetX = ToInt(r.tuple[0]);
        region->offsetY = ToInt(r.tuple[1]);
        if (!r.ReadValue(&value)) goto fail;
        // The index is the last line of a region, so the loop next sees another region's name or
        // the empty line that closes the page.
        region->index = ToInt(value);
    }
    // Text with no lines, or only empty ones, gives an atlas without pages rather than null.
    return atlas;

fail:
    // The last line read or tried, which for a failed allocation is simply how far the reader had
    // come.
    if (error) error->line = r.lines;
    Atlas_Dispose(atlas);
    return nullptr;
}

Atlas* Atlas_ReadFile(const char* path, void* rendererObject, AtlasParseError* error) {
    if (error) *error = AtlasParseError{};
    if (!path) return nullptr;
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    // The later of the two separators ends the folder, so paths that mix both kinds work.
    const char* last = slash > backslash ? slash : backslash;
    // A separator at the very start stays in the folder.
    size_t dirLength = last ? static_cast<size_t>(last - path) : 0;
    if (last == path) dirLength = 1;
    char* dir = Extension_StrNDup(path, dirLength);
    if (!dir) return nullptr;
    int length = 0;
    char* data = SkeletonUtil_ReadFile(path, &length);
    // Lets the caller tell an unreadable file from one that failed to parse. Atlas_Create writes
    // only the line, so this flag survives the call below.
    if (error) error->read = data != nullptr;
    Atlas* atlas = data ? Atlas_Create(data, length, dir, rendererObject, error) : nullptr;
    // The text can go now because the atlas holds copies of its names and no spans into it.
    Extension_Free(data);
    Extension_Free(dir);
    return atlas;
}

void Atlas_Dispose(Atlas* atlas) {
    if (!atlas) return;
    for (AtlasPage* page = atlas->pages; page;) {
        // The link is saved first because the page is freed before the loop moves on. Partly built
        // atlases from a failed parse come through here too.
        AtlasPage* next = page->next;
        AtlasPage_Dispose(page);
        page = next;
    }
    for (AtlasRegion* region = atlas->regions; region;) {
        AtlasRegion* next = region->next;
        AtlasRegion_Dispose(region);
        region = next;
    }
    Extension_Free(atlas);
}

AtlasRegion* Atlas_FindRegion(const Atlas* atlas, const char* name) {
    if (!atlas || !name) return nullptr;
    // A linear search with an exact, case-sensitive match. Among regions that share a name the
    // first in file order wins, and the result still belongs to the atlas.
    for (AtlasRegion* region = atlas->regions; region; region = region->next)
        if (region->name && !strcmp(region->name, name)) return region;
    return nullptr;
}
