/*
 * Runs one media command string at a time and returns an error code with an optional text reply.
 * mciSendStringA hands the string to Execute, which splits it into words, checks the verb, finds
 * the device by its lower-case alias and passes the remaining words to CdCommand or MusicCommand.
 * OpenCommand adds devices to one shared list. CD devices all act on the single g_disc, while a
 * music device owns its own player. A CD device may exist only while g_disc is set, so replacing
 * the disc closes those devices first.
 */
#include "System/MCI/MCI.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "System/MCI/MCI_MpegVideo.h"

namespace {

// ---------------------------------------------------------------------------
// Words of a command

struct Word {
    // Both spellings are kept because a file name must reach the file system in its own case,
    // while keywords, types and aliases are compared in lower case.
    std::string text;   // as written, quotes taken off
    std::string lower;  // for keywords and aliases, which ignore case
};

std::string Lower(const std::string& text) {
    std::string out = text;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits at blanks; a word that starts with a double quote runs to the next one.
uint32_t Split(const char* command, std::vector<Word>* words) {
    // Quotes count only at the start of a word. For example, play "My Song.mp3" from 0 gives four
    // words, the second being My Song.mp3, and "" gives an empty word. On an unclosed quote the
    // words found so far stay in the vector, but Execute returns before using them.
    const char* p = command;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (!*p) break;
        std::string text;
        if (*p == '"') {
            const char* close = std::strchr(p + 1, '"');
            if (!close) return MCIERR_NO_CLOSING_QUOTE;
            text.assign(p + 1, close);
            p = close + 1;
        } else {
            const char* start = p;
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
            text.assign(start, p);
        }
        words->push_back({text, Lower(text)});
    }
    return 0;
}

// A whole decimal number in int range; false for anything else.
bool Number(const std::string& text, int64_t* value) {
    // Ten digits are enough for INT_MAX (2147483647) and keep v below 10^10, so the int64_t sum
    // cannot overflow. A sign is not a digit, so "-1" fails; that leaves negative values free to
    // mean "not given" in MusicCommand. On failure *value is left alone.
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT_MAX) return false;
    *value = v;
    return true;
}

// ---------------------------------------------------------------------------
// Devices

enum class TimeFormat { Milliseconds, Tmsf, Msf };

// One open alias. music is set for a music device and stays null for a CD, so cd must be tested
// before music is used. The time format belongs to the device, so two aliases on the same disc can
// report positions differently.
struct Device {
    std::string alias;  // lower case
    bool cd = false;
    std::unique_ptr<MciMpegVideo> music;
    TimeFormat format = TimeFormat::Milliseconds;
};

// Devices a program may hold open at once: each music device keeps a source
// and a thread.
constexpr size_t MaxDevices = 32;

// The list owns the devices through pointers, so a Device* from Find stays valid when the vector
// grows and ends only when that device is closed.
std::vector<std::unique_ptr<Device>>& Devices() {
    static std::vector<std::unique_ptr<Device>> devices;
    return devices;
}

std::unique_ptr<MciScriptedDisc> g_disc;
// Not owned: the vector given to MCI_SetLog must outlive its use here, until another log or null
// is set.
std::vector<MciLogEntry>* g_log = nullptr;

// Compares exactly, so the caller must pass a name already in lower case, as Word::lower is.
Device* Find(const std::string& lowerAlias) {
    for (auto& d : Devices())
        if (d->alias == lowerAlias) return d.get();
    return nullptr;
}

// Erasing destroys the Device and with it the player, whose destructor joins its worker thread.
// The caller's pointer is dead afterwards, and so is the iterator, hence the immediate return.
void Close(Device* device) {
    auto& devices = Devices();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it->get() == device) {
            devices.erase(it);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// The scripted disc: 75 frames a second, tracks back to back.

constexpr int FramesPerSecond = 75;

// Adds up the lengths of the tracks before this one, counting from 1. With tracks of 60000 and
// 90000 ms, track 2 starts at 60000, and asking for track 3 gives 150000, the whole disc, which is
// how DiscLength uses it. Negative lengths count as 0 and the sum is capped at INT_MAX.
int TrackStart(const MciScriptedDisc& disc, int track) {
    int64_t at = 0;
    for (int t = 1; t < track && t <= static_cast<int>(disc.trackMilliseconds.size()); ++t)
        at += std::max(0, disc.trackMilliseconds[static_cast<size_t>(t - 1)]);
    return static_cast<int>(std::min<int64_t>(at, INT_MAX));
}
int DiscLength(const MciScriptedDisc& disc) {
    return TrackStart(disc, static_cast<int>(disc.trackMilliseconds.size()) + 1);
}
// Searches from the last track down, so a position exactly on a boundary belongs to the track that
// begins there: with a first track of 60000 ms, 59999 is track 1 and 60000 is track 2. A disc
// without tracks gives 0.
int TrackAt(const MciScriptedDisc& disc, int ms) {
    const int count = static_cast<int>(disc.trackMilliseconds.size());
    for (int t = count; t >= 1; --t)
        if (ms >= TrackStart(disc, t)) return t;
    return count > 0 ? 1 : 0;
}

// Minutes, seconds and frames, with the part below a frame dropped. 61500 ms gives 01:01:37, since
// 500 * 75 / 1000 is 37.5.
std::string Msf(int ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", ms / 60000, ms / 1000 % 60, ms % 1000 * FramesPerSecond / 1000);
    return text;
}

std::string FormatPosition(const MciScriptedDisc& disc, TimeFormat format, int ms) {
    if (format == TimeFormat::Milliseconds) return std::to_string(ms);
    if (format == TimeFormat::Msf) return Msf(ms);
    // In tmsf the time counts from the start of the track, not of the disc: 90000 ms with a first
    // track of 60000 ms is written 02:00:30:00.
    const int track = TrackAt(disc, ms);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%s", track, Msf(ms - TrackStart(disc, track)).c_str());
    return text;
}

// A position written in the device's time format; fields of tmsf and msf may be
// left off at the end.
uint32_t ParsePosition(const MciScriptedDisc& disc, TimeFormat format, const std::string& text, int* ms) {
    // Each part between colons must be a number, so an empty part as in "1::2" is refused.
    std::vector<int64_t> fields;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        int64_t value = 0;
        if (!Number(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from), &value))
            return MCIERR_BAD_INTEGER;
        fields.push_back(value);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // Most fields the format allows. Shorter input is padded with zeros, so "2" in tmsf means the
    // very start of track 2.
    const size_t most = format == TimeFormat::Milliseconds ? 1 : format == TimeFormat::Msf ? 3 : 4;
    if (fields.size() > most) return MCIERR_BAD_INTEGER;
    fields.resize(most, 0);
    int64_t at = 0;
    if (format == TimeFormat::Milliseconds) {
        at = fields[0];
    } else {
        size_t k = 0;
        if (format == TimeFormat::Tmsf) {
            // Tracks count from 1, and the check must come before the cast to int and the lookup
            // of the start. The remaining three fields are then added to that start: 2:0:30 with a
            // first track of 60000 ms is 60000 + 30000 = 90000.
            const int64_t track = fields[k++];
            if (track < 1 || track > static_cast<int64_t>(disc.trackMilliseconds.size())) return MCIERR_OUTOFRANGE;
            at = TrackStart(disc, static_cast<int>(track));
        }
        // Minutes and seconds are not limited to 59, so 0:90:0 equals 1:30:0. The product is taken
        // before the division to keep the fraction: 37 frames are 37000 / 75 = 493 ms.
        at += fields[k] * 60000 + fields[k + 1] * 1000 + fields[k + 2] * 1000 / FramesPerSecond;
    }
    // The end of the disc itself is a valid position. *ms is written only after this check, so a
    // failed parse leaves the caller's default in place.
    if (at < 0 || at > DiscLength(disc)) return MCIERR_OUTOFRANGE;
    *ms = static_cast<int>(at);
    return 0;
}

// at is the index of the format word, which must be the last one. Only a CD accepts tmsf and msf,
// so a music device stays in milliseconds.
uint32_t ParseFormat(const std::vector<Word>& w, size_t at, bool cd, TimeFormat* format) {
    if (at >= w.size()) return MCIERR_MISSING_PARAMETER;
    const std::string& f = w[at].lower;
    if (f == "milliseconds" || f == "ms") *format = TimeFormat::Milliseconds;
    else if (cd && f == "tmsf") *format = TimeFormat::Tmsf;
    else if (cd && f == "msf") *format = TimeFormat::Msf;
    else return MCIERR_BAD_TIME_FORMAT;
    return at + 1 == w.size() ? 0 : MCIERR_EXTRA_CHARACTERS;
}

const char* FormatName(TimeFormat format) {
    return format == TimeFormat::Tmsf ? "tmsf" : format == TimeFormat::Msf ? "msf" : "milliseconds";
}

// ---------------------------------------------------------------------------
// Commands on an open device. w holds the words after the device name, with
// wait and notify taken out.

bool Is(const std::vector<Word>& w, std::initializer_list<const char*> words) {
    // The word count must match too. That is why "position track 2" does not match {"position"}
    // and goes on to the branch for one track.
    if (w.size() != words.size()) return false;
    size_t k = 0;
    for (const char* word : words)
        if (w[k++].lower != word) return false;
    return true;
}

uint32_t CdCommand(Device* device, const std::string& verb, const std::vector<Word>& w, std::string* reply) {
    // Needs an installed disc. This holds because OpenCommand refuses a CD without one and
    // MCI_InstallScriptedDisc closes the CD devices before it changes g_disc.
    MciScriptedDisc& disc = *g_disc;
    // An open door makes the drive not ready even while mediaPresent is true.
    const bool ready = disc.mediaPresent && disc.mode != "open";
    if (verb == "status") {
        if (w.empty()) return MCIERR_MISSING_PARAMETER;
        if (Is(w, {"media", "present"})) {
            *reply = disc.mediaPresent ? "true" : "false";
            return 0;
        }
        if (Is(w, {"mode"})) {
            *reply = disc.mediaPresent ? disc.mode : "not ready";
            return 0;
        }
        if (Is(w, {"ready"})) {
            *reply = ready ? "true" : "false";
            return 0;
        }
        if (Is(w, {"time", "format"})) {
            *reply = FormatName(device->format);
            return 0;
        }
        // The questions above can be answered with the door open or no disc in; those below need
        // the track list or the position. A new question has to go on the right side of this line.
        if (!ready) return MCIERR_DEVICE_NOT_READY;
        const int count = static_cast<int>(disc.trackMilliseconds.size());
        if (Is(w, {"number", "of", "tracks"})) {
            *reply = std::to_string(count);
            return 0;
        }
        if (Is(w, {"current", "track"})) {
            *reply = std::to_string(TrackAt(disc, disc.positionMs));
            return 0;
        }
        if (Is(w, {"position"})) {
            *reply = FormatPosition(disc, device->format, disc.positionMs);
            return 0;
        }
        if (Is(w, {"length"})) {
            // A length has no track number, so tmsf and msf both show it as plain minutes, seconds
            // and frames.
            const int length = DiscLength(disc);
            *reply = device->format == TimeFormat::Milliseconds ? std::to_string(length) : Msf(length);
            return 0;
        }
        // Here count bounds the track before it is used as an index, and track 1 is element 0 of
        // trackMilliseconds.
        if (w.size() == 3 && (w[0].lower == "length" || w[0].lower == "position") && w[1].lower == "track") {
            int64_t track = 0;
            if (!Number(w[2].text, &track)) return MCIERR_BAD_INTEGER;
            if (track < 1 || track > count) return MCIERR_OUTOFRANGE;
            if (w[0].lower == "position") {
                *reply = FormatPosition(disc, device->format, TrackStart(disc, static_cast<int>(track)));
            } else {
                const int length = disc.trackMilliseconds[static_cast<size_t>(track - 1)];
                *reply = device->format == TimeFormat::Milliseconds ? std::to_string(length) : Msf(length);
            }
            return 0;
        }
        return MCIERR_UNRECOGNIZED_KEYWORD;
    }
    if (verb == "set") {
        if (w.empty()) return MCIERR_MISSING_PARAMETER;
        if (w[0].lower == "time") {
            if (w.size() < 2 || w[1].lower != "format") return MCIERR_MISSING_PARAMETER;
            return ParseFormat(w, 2, true, &device->format);
        }
        if (Is(w, {"door", "open"})) {
            disc.mode = "open";
            return 0;
        }
        if (Is(w, {"door", "closed"})) {
            // Closing a door that is already closed must not stop a disc that is playing or
            // paused.
            if (disc.mode == "open") disc.mode = "stopped";
            return 0;
        }
        // Accepted without effect, whatever the middle word is, so callers that switch channels
        // see success.
        if (w.size() == 3 && w[0].lower == "audio" && (w[2].lower == "on" || w[2].lower == "off")) return 0;
        return MCIERR_UNRECOGNIZED_KEYWORD;
    }
    if (verb == "setaudio") return MCIERR_UNSUPPORTED_FUNCTION;
    // set and setaudio are dealt with before this test because the door must be closable while the
    // drive is not ready.
    if (!ready) return MCIERR_DEVICE_NOT_READY;
    if (verb == "play") {
        // Without "from" the play starts at the current position, and without "to" the bound is
        // the end of the disc. Both are locals, so a bad parameter returns an error with the
        // disc's state untouched.
        int from = disc.positionMs, to = DiscLength(disc);
        // The words come in pairs of keyword and value, hence the step of two; a keyword left
        // without its value is a missing parameter.
        for (size_t k = 0; k < w.size(); k += 2) {
            int* target = w[k].lower == "from" ? &from : w[k].lower == "to" ? &to : nullptr;
            if (!target) return MCIERR_UNRECOGNIZED_KEYWORD;
            if (k + 1 >= w.size()) return MCIERR_MISSING_PARAMETER;
            if (uint32_t error = ParsePosition(disc, device->format, w[k + 1].text, target)) return error;
        }
        if (to < from) return MCIERR_OUTOFRANGE;
        // Play sets the starting point and the mode only. Nothing here moves positionMs as time
        // passes; a test sets it through MCI_ScriptedDisc.
        disc.positionMs = from;
        disc.mode = "playing";
        return 0;
    }
    if (verb == "seek") {
        if (w.size() != 2 || w[0].lower != "to") return w.empty() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
        int at = 0;
        if (w[1].lower == "start") at = 0;
        else if (w[1].lower == "end") at = DiscLength(disc);
        else if (uint32_t error = ParsePosition(disc, device->format, w[1].text, &at)) return error;
        // A seek also ends playing or pausing, so a play must follow for the disc to run again.
        disc.positionMs = at;
        disc.mode = "stopped";
        return 0;
    }
    // Only stop, pause and resume get this far, since Execute handles open and close itself and
    // the other verbs have returned above.
    if (!w.empty()) return MCIERR_UNRECOGNIZED_KEYWORD;
    if (verb == "stop") disc.mode = "stopped";
    else if (verb == "pause") disc.mode = "paused";
    else if (verb == "resume") disc.mode = "playing";
    return 0;
}

uint32_t MusicCommand(Device* device, const std::string& verb, const std::vector<Word>& w, std::string* reply) {
    MciMpegVideo& music = *device->music;
    if (verb == "status") {
        if (w.empty()) return MCIERR_MISSING_PARAMETER;
        // Mode() feeds the player before it answers, so a piece that has just run out reads
        // "stopped" without waiting for the worker. "ready" needs no test, because a file that
        // cannot be played never becomes a device.
        if (Is(w, {"mode"})) *reply = music.Mode();
        else if (Is(w, {"position"})) *reply = std::to_string(music.PositionMs());
        else if (Is(w, {"length"})) *reply = std::to_string(music.LengthMs());
        else if (Is(w, {"ready"})) *reply = "true";
        else if (Is(w, {"volume"})) *reply = std::to_string(music.Volume());
        else if (Is(w, {"time", "format"})) *reply = FormatName(device->format);
        else return MCIERR_UNRECOGNIZED_KEYWORD;
        return 0;
    }
    if (verb == "set") {
        if (w.empty()) return MCIERR_MISSING_PARAMETER;
        if (w[0].lower == "time") {
            if (w.size() < 2 || w[1].lower != "format") return MCIERR_MISSING_PARAMETER;
            return ParseFormat(w, 2, false, &device->format);
        }
        // Seeks are always exact here.
        if (Is(w, {"seek", "exactly", "on"}) || Is(w, {"seek", "exactly", "off"})) return 0;
        if (w.size() == 3 && w[0].lower == "audio" && (w[2].lower == "on" || w[2].lower == "off")) return 0;
        return MCIERR_UNRECOGNIZED_KEYWORD;
    }
    if (verb == "setaudio") {
        if (w.size() != 3 || w[0].lower != "volume" || w[1].lower != "to")
            return w.empty() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
        int64_t volume = 0;
        if (!Number(w[2].text, &volume)) return MCIERR_BAD_INTEGER;
        // Number already refuses negative values, so only the upper limit is left to test. 250
        // becomes a gain of 0.25.
        if (volume > 1000) return MCIERR_OUTOFRANGE;
        music.SetVolume(static_cast<int>(volume));
        return 0;
    }
    const int64_t length = music.LengthMs();
    if (verb == "play") {
        // -1 means "not given", which Play reads in its own way: without from it continues a
        // paused piece or starts from the current position, and without to it plays to the end.
        int64_t from = -1, to = -1;
        bool repeat = false;
        // "repeat" stands alone while from and to take a value, so the loop steps by one and the
        // value is skipped with the extra ++k below. "from 1000 repeat" uses indices 0 and 1 for
        // the pair and 2 for the flag.
        for (size_t k = 0; k < w.size(); ++k) {
            if (w[k].lower == "repeat") {
                repeat = true;
                continue;
            }
            int64_t* target = w[k].lower == "from" ? &from : w[k].lower == "to" ? &to : nullptr;
            if (!target) return MCIERR_UNRECOGNIZED_KEYWORD;
            if (++k >= w.size()) return MCIERR_MISSING_PARAMETER;
            if (!Number(w[k].text, target)) return MCIERR_BAD_INTEGER;
            if (*target > length) return MCIERR_OUTOFRANGE;
        }
        // The order can be compared only when both were given, because the current position is not
        // looked up here.
        if (to >= 0 && from >= 0 && to < from) return MCIERR_OUTOFRANGE;
        music.Play(from, to, repeat);
        return 0;
    }
    if (verb == "seek") {
        if (w.size() != 2 || w[0].lower != "to") return w.empty() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
        int64_t at = 0;
        if (w[1].lower == "start") at = 0;
        else if (w[1].lower == "end") at = -1;
        else if (!Number(w[1].text, &at)) return MCIERR_BAD_INTEGER;
        else if (at > length) return MCIERR_OUTOFRANGE;
        // For "end", at is -1, which Seek takes as the length of the music in frames. As on the
        // CD, the device is stopped afterwards.
        music.Seek(at);
        return 0;
    }
    if (!w.empty()) return MCIERR_UNRECOGNIZED_KEYWORD;
    if (verb == "stop") music.Stop();
    else if (verb == "pause") music.Pause();
    else if (verb == "resume") music.Resume();
    return 0;
}

// "open <element> [type <type>] [alias <alias>] [shareable]".
uint32_t OpenCommand(const Word& element, const std::vector<Word>& w) {
    // Parameters may come in any order, and a repeated one replaces the earlier value. Both are
    // stored in lower case, which Find relies on.
    std::string type, alias;
    for (size_t k = 0; k < w.size(); ++k) {
        if (w[k].lower == "shareable") continue;
        std::string* target = w[k].lower == "type" ? &type : w[k].lower == "alias" ? &alias : nullptr;
        if (!target) return MCIERR_UNRECOGNIZED_KEYWORD;
        if (++k >= w.size()) return MCIERR_MISSING_PARAMETER;
        *target = w[k].lower;
    }
    const bool cd = element.lower == "cdaudio" || type == "cdaudio";
    // Without an alias the device answers to the name it was opened by, so a later command must
    // repeat the same file name, though in any case.
    if (alias.empty()) alias = element.lower;
    if (cd) {
        if (!g_disc) return MCIERR_INVALID_DEVICE_NAME;
        // Opening the CD again under the same alias succeeds and keeps the existing device with
        // its time format. An alias held by a music device is refused.
        if (Device* open = Find(alias)) return open->cd ? 0 : MCIERR_DUPLICATE_ALIAS;
    } else {
        if (type.empty()) {
            // Only the part from the last dot counts: "Track.02.MP3" gives ".mp3". The extension
            // is looked at only when no type was given, so an explicit "type mpegvideo" opens a
            // file of any name.
            const size_t dot = element.lower.rfind('.');
            const std::string ext = dot == std::string::npos ? "" : element.lower.substr(dot);
            if (ext == ".mp3" || ext == ".mp2" || ext == ".mpg" || ext == ".mpeg") type = "mpegvideo";
            else return MCIERR_EXTENSION_NOT_FOUND;
        }
        if (type != "mpegvideo") return MCIERR_CANNOT_LOAD_DRIVER;
        if (Find(alias)) return MCIERR_DUPLICATE_ALIAS;
    }
    // Tested after the duplicate checks, so opening an already open CD still succeeds when the
    // list is full.
    if (Devices().size() >= MaxDevices) return MCIERR_OUT_OF_MEMORY;
    auto device = std::make_unique<Device>();
    device->alias = alias;
    if (cd) {
        device->cd = true;
        device->format = TimeFormat::Msf;
    } else if (uint32_t error = MciMpegVideo::Open(element.text, &device->music)) {
        return error;
    }
    // The device joins the list only once the file has opened; on an error above, the unique_ptr
    // frees it and the alias stays free.
    Devices().push_back(std::move(device));
    return 0;
}

uint32_t Execute(const char* command, std::string* reply) {
    std::vector<Word> words;
    // The checks run from the string as a whole to the verb and then the device name, and the
    // first failure decides the code: "foo" alone is an unknown command, "play" alone lacks a
    // device name.
    if (uint32_t error = Split(command, &words)) return error;
    if (words.empty()) return MCIERR_MISSING_COMMAND_STRING;
    const std::string verb = words[0].lower;
    static const char* const Verbs[] = {"open", "close", "play", "pause", "resume", "stop",
                                        "seek", "status", "set", "setaudio"};
    if (std::none_of(std::begin(Verbs), std::end(Verbs), [&](const char* v) { return verb == v; }))
        return MCIERR_UNRECOGNIZED_COMMAND;
    if (words.size() < 2) return MCIERR_MISSING_DEVICE_NAME;
    const Word name = words[1];
    // Nothing here calls back or waits for the end of a play: "play ... wait"
    // returns at once, so game code never hangs the frame.
    std::vector<Word> rest;
    // Starts after the device name, so a file called "wait" can still be opened, whereas an alias
    // of that name is dropped from the words and counts as missing.
    for (size_t k = 2; k < words.size(); ++k)
        if (words[k].lower != "wait" && words[k].lower != "notify") rest.push_back(words[k]);

    if (verb == "open") return OpenCommand(name, rest);
    // Must come before the lookup, since "all" is not the alias of one device. It succeeds even
    // with nothing open.
    if (verb == "close" && name.lower == "all") {
        if (!rest.empty()) return MCIERR_UNRECOGNIZED_KEYWORD;
        MCI_CloseAll();
        return 0;
    }
    Device* device = Find(name.lower);
    if (!device && name.lower == "cdaudio" && g_disc) {
        // The drive opens itself for a command sent to it by its name.
        if (uint32_t error = OpenCommand(name, {})) return error;
        // OpenCommand returns only a code, so the new device is looked up again. It starts in msf,
        // as an explicit open would.
        device = Find(name.lower);
    }
    if (!device) return MCIERR_INVALID_DEVICE_NAME;
    if (verb == "close") {
        if (!rest.empty()) return MCIERR_UNRECOGNIZED_KEYWORD;
        Close(device);
        return 0;
    }
    return device->cd ? CdCommand(device, verb, rest, reply) : MusicCommand(device, verb, rest, reply);
}

struct ErrorText {
    uint32_t code;
    const char* text;
};
// Searched from the top by mciGetErrorStringA. A new error code needs a row here, or its text
// comes back empty.
const ErrorText ErrorTexts[] = {
    {MCIERR_INVALID_DEVICE_ID, "Invalid device ID. Use the ID given to the device when it was opened."},
    {MCIERR_UNRECOGNIZED_KEYWORD, "The driver cannot recognize the specified command parameter."},
    {MCIERR_UNRECOGNIZED_COMMAND, "The driver cannot recognize the specified command."},
    {MCIERR_HARDWARE, "There is a problem with your media device. Make sure it is working correctly."},
    {MCIERR_INVALID_DEVICE_NAME, "The specified device is not open or is not recognized by MCI."},
    {MCIERR_OUT_OF_MEMORY, "Not enough memory available for this task. Close a device and try again."},
    {MCIERR_CANNOT_LOAD_DRIVER, "The specified device type is not available on this system."},
    {MCIERR_MISSING_COMMAND_STRING, "No command was given."},
    {MCIERR_BAD_INTEGER, "The specified integer is invalid for this command."},
    {MCIERR_MISSING_PARAMETER, "The specified command requires a parameter. Please supply one."},
    {MCIERR_UNSUPPORTED_FUNCTION, "The device does not support the specified command."},
    {MCIERR_FILE_NOT_FOUND, "Cannot find the specified file. Make sure the path and filename are correct."},
    {MCIERR_DEVICE_NOT_READY, "The device is not ready."},
    {MCIERR_EXTENSION_NOT_FOUND, "Cannot determine the device type from the given filename extension."},
    {MCIERR_OUTOFRANGE, "The specified parameter is out of range for the specified command."},
    {MCIERR_DUPLICATE_ALIAS, "The specified alias is already being used in this application. Use a unique alias."},
    {MCIERR_MISSING_DEVICE_NAME, "The specified command requires an alias, file, driver, or device name."},
    {MCIERR_BAD_TIME_FORMAT, "The specified value for the time format is invalid."},
    {MCIERR_NO_CLOSING_QUOTE, "A closing double-quotation mark is missing from the parameter value."},
    {MCIERR_INVALID_FILE, "The specified file cannot be played on the specified device. The file may be corrupt."},
    {MCIERR_EXTRA_CHARACTERS, "You must enclose a string with quotation marks; extra characters follow it."},
};

}  // namespace

uint32_t mciSendStringA(const char* command, char* reply, uint32_t replySize, void* callbackWindow) {
    (void)callbackWindow;
    std::string answer;
    // A null command runs as an empty string and so returns MCIERR_MISSING_COMMAND_STRING.
    const uint32_t error = Execute(command ? command : "", &answer);
    if (error) answer.clear();
    // With a size of 0 the buffer is not touched, which also keeps replySize - 1 from wrapping
    // round. Otherwise the reply is zero-terminated: "playing" in a buffer of 4 arrives as "pla".
    if (reply && replySize > 0) {
        // Longer replies are cut to the buffer.
        const size_t n = std::min<size_t>(answer.size(), replySize - 1);
        std::memcpy(reply, answer.data(), n);
        reply[n] = 0;
    }
    // The log receives the whole answer, not the part that fitted the caller's buffer, and failed
    // commands are logged as well.
    if (g_log) g_log->push_back({command ? command : "", error, answer});
    return error;
}

bool mciGetErrorStringA(uint32_t error, char* text, uint32_t size) {
    if (!text || size == 0) return false;
    for (const ErrorText& e : ErrorTexts) {
        if (e.code == error) {
            // snprintf cuts the text to size and terminates it; the result is still true when the
            // text was cut.
            std::snprintf(text, size, "%s", e.text);
            return true;
        }
    }
    text[0] = 0;
    return false;
}

// The players' destructors make OpenAL calls, so this has to run while the context still exists. A
// scripted disc stays installed and can be opened again.
void MCI_CloseAll() { Devices().clear(); }

int MCI_OpenCount() { return static_cast<int>(Devices().size()); }

void MCI_InstallScriptedDisc(const MciScriptedDisc* disc) {
    auto& devices = Devices();
    // The CD devices go before g_disc changes, because CdCommand uses the disc without a null
    // test. Music devices keep playing.
    devices.erase(std::remove_if(devices.begin(), devices.end(), [](const auto& d) { return d->cd; }), devices.end());
    g_disc = disc ? std::make_unique<MciScriptedDisc>(*disc) : nullptr;
}

// Points at the installed copy, not at the struct the test passed in, so this is where the effect
// of commands shows. The pointer is dead after the next MCI_InstallScriptedDisc.
MciScriptedDisc* MCI_ScriptedDisc() { return g_disc.get(); }

void MCI_SetLog(std::vector<MciLogEntry>* log) { g_log = log; }
