/*
 * Answers questions about the user's locale and the network from the environment and the interface
 * list, and gives fixed answers or does nothing for the other services. A language passes through
 * three steps: the locale text is split, its language is looked up as a numeric id, and the id is
 * turned back into a code. That round trip merges languages sharing an id into one code. No state
 * is kept, so each call reads the environment or the interfaces again.
 */
#include "Files/Function/Linux/Zarn_FunctionsM.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// One row of either table. Ids may repeat: 0x2E stands beside both "dsb" and "hsb".
struct LanguageEntry {
    int id;  // Windows primary language identifier
    const char* code;
};

// The engine's table, in its order: the first entry of an id gives its code.
const LanguageEntry LanguageTable[] = {
    {0x36, "af"},  {0x1C, "sq"},  {0x84, "gsw"}, {0x5E, "am"},  {0x01, "ar"},  {0x2B, "hy"},  {0x4D, "as"},
    {0x2C, "az"},  {0x6D, "ba"},  {0x2D, "eu"},  {0x23, "be"},  {0x45, "bn"},  {0x7E, "br"},  {0x02, "bg"},
    {0x92, "ku"},  {0x5C, "chr"}, {0x03, "ca"},  {0x04, "zh"},  {0x83, "co"},  {0x1A, "hr"},  {0x05, "cs"},
    {0x06, "da"},  {0x8C, "prs"}, {0x65, "dv"},  {0x13, "nl"},  {0x09, "en"},  {0x25, "et"},  {0x38, "fo"},
    {0x64, "fil"}, {0x0B, "fi"},  {0x0C, "fr"},  {0x62, "fy"},  {0x56, "gl"},  {0x37, "ka"},  {0x07, "de"},
    {0x08, "el"},  {0x6F, "kl"},  {0x47, "gu"},  {0x68, "ha"},  {0x75, "haw"}, {0x0D, "he"},  {0x39, "hi"},
    {0x0E, "hu"},  {0x0F, "is"},  {0x70, "ig"},  {0x21, "id"},  {0x5D, "iu"},  {0x3C, "ga"},  {0x34, "xh"},
    {0x35, "zu"},  {0x10, "it"},  {0x11, "ja"},  {0x4B, "kn"},  {0x3F, "kk"},  {0x53, "kh"},  {0x86, "qut"},
    {0x87, "rw"},  {0x57, "kok"}, {0x12, "ko"},  {0x40, "ky"},  {0x54, "lo"},  {0x26, "lv"},  {0x27, "lt"},
    {0x2E, "dsb"}, {0x6E, "lb"},  {0x2F, "mk"},  {0x3E, "ms"},  {0x4C, "ml"},  {0x3A, "mt"},  {0x81, "mi"},
    {0x7A, "arn"}, {0x4E, "mr"},  {0x7C, "moh"}, {0x50, "mn"},  {0x61, "ne"},  {0x14, "no"},  {0x82, "oc"},
    {0x48, "or"},  {0x63, "ps"},  {0x15, "pl"},  {0x16, "pt"},  {0x67, "ff"},  {0x46, "pa"},  {0x6B, "quz"},
    {0x18, "ro"},  {0x17, "rm"},  {0x19, "ru"},  {0x85, "sah"}, {0x3B, "smn"}, {0x4F, "sa"},  {0x6C, "nso"},
    {0x32, "tn"},  {0x5B, "si"},  {0x1B, "sk"},  {0x24, "sl"},  {0x0A, "es"},  {0x41, "sw"},  {0x1D, "sv"},
    {0x5A, "syr"}, {0x28, "tg"},  {0x5F, "tzm"}, {0x49, "ta"},  {0x44, "tt"},  {0x4A, "te"},  {0x1E, "th"},
    {0x51, "bo"},  {0x73, "ti"},  {0x1F, "tr"},  {0x42, "tk"},  {0x22, "uk"},  {0x2E, "hsb"}, {0x20, "ur"},
    {0x80, "ug"},  {0x43, "uz"},  {0x03, "ca"},  {0x2A, "vi"},  {0x52, "cy"},  {0x88, "wo"},  {0x78, "ii"},
    {0x6A, "yo"},
};
// Guards only the number of entries. Their order matters too: with "hsb" moved ahead of "dsb", id
// 0x2E would give a different code.
static_assert(sizeof LanguageTable / sizeof LanguageTable[0] == 120, "the engine's table has 120 entries");

// Language codes of POSIX locales whose primary id the table knows under
// another code (or not at all by this one).
const LanguageEntry LocaleAliases[] = {
    {0x53, "km"},  {0x14, "nb"},  {0x14, "nn"},  {0x1A, "sr"}, {0x1A, "bs"},  {0x3B, "se"},
    {0x3B, "sma"}, {0x3B, "smj"}, {0x3B, "sms"}, {0x92, "ckb"}, {0x64, "tl"}, {0x6B, "qu"},
    {0x86, "quc"}, {0x0D, "iw"},  {0x21, "in"},  {0x67, "ful"},
};

// The locale the messages follow, as the C library chooses it; null for none.
const char* UserLocale() {
    // The first variable that is set and not empty wins, so an empty LC_ALL doesn't hide LANG. The
    // returned pointer belongs to the environment and must not be freed.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && value[0]) return value;
    }
    return nullptr;
}

// The "C." prefix catches forms such as "C.UTF-8", which would otherwise be split and looked up as
// a language named "c".
bool IsNeutral(const char* locale) {
    return !locale || !locale[0] || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0 ||
           std::strncmp(locale, "C.", 2) == 0;
}

// language[_TERRITORY][.codeset][@modifier]
void SplitLocale(const char* locale, std::string* language, std::string* territory) {
    // "pt_BR.UTF-8" gives "pt" and "BR"; "sr@latin" gives "sr" and no territory. Characters are
    // appended, so both strings must be empty on entry.
    const char* p = locale;
    while (*p && *p != '_' && *p != '.' && *p != '@') language->push_back(static_cast<char>(std::tolower(*p++)));
    if (*p != '_') return;
    ++p;
    while (*p && *p != '.' && *p != '@') territory->push_back(static_cast<char>(std::toupper(*p++)));
}

// The engine's table is searched before the aliases, so an alias can't override it. No entry has
// the id -1, so Zarn_LanguageOfId turns an unknown language into "--".
int PrimaryIdOf(const std::string& language) {
    for (const LanguageEntry& e : LanguageTable)
        if (language == e.code) return e.id;
    for (const LanguageEntry& e : LocaleAliases)
        if (language == e.code) return e.id;
    return -1;
}

}  // namespace

const char* Zarn_LanguageOfId(int primaryId) {
    for (const LanguageEntry& e : LanguageTable)
        if (e.id == primaryId) return e.code;
    return "--";
}

std::string Zarn_LanguageOfLocale(const char* locale) {
    if (IsNeutral(locale)) return "--";
    std::string language, territory;
    SplitLocale(locale, &language, &territory);
    // "nb_NO.UTF-8" is split to "nb", found among the aliases as 0x14 and returned as "no". In the
    // same way "sr_RS" goes through 0x1A and comes back as "hr".
    return Zarn_LanguageOfId(PrimaryIdOf(language));
}

std::string Zarn_RegionOfLocale(const char* locale) {
    if (IsNeutral(locale)) return "";
    std::string language, territory;
    SplitLocale(locale, &language, &territory);
    // The cut applies to the territory alone, after the codeset and modifier have been dropped.
    if (territory.size() > 9) territory.resize(9);
    return territory;
}

std::string Zarn_LanguageCode() { return Zarn_LanguageOfLocale(UserLocale()); }

std::string Zarn_RegionCode() { return Zarn_RegionOfLocale(UserLocale()); }

bool Zarn_IsNetworkConnected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (const ifaddrs* a = list; a && !connected; a = a->ifa_next) {
        // getifaddrs may list an interface with a null address, so that test must come before the
        // family is read below.
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
        const int family = a->ifa_addr->sa_family;
        // Only IPv4 and IPv6 addresses count; an interface that is up also appears with a
        // link-level entry, which proves no network. The first match ends the loop. Nothing is
        // sent, so true doesn't mean that a remote host can be reached.
        connected = family == AF_INET || family == AF_INET6;
    }
    // The list is allocated by getifaddrs and is released here whether or not a match was found.
    freeifaddrs(list);
    return connected;
}

const char* Zarn_GetUserName() { return "player"; }

int Zarn_GetOrientation() { return 0; }

void Zarn_LockOrientation(bool, bool, bool, bool) {}

double Zarn_GetVersion() { return 0.0; }

void Zarn_PowerSaveEnable(bool) {}

// The value pointer is never read here, so its type and lifetime don't matter.
void Zarn_ServicePostAchievement(int, const char*, const void*) {}

void Zarn_ServicePostValue(int, const char*, float) {}
