// The platform's answers behind the platform-service built-ins: the user's
// language and region, the network, the user name, the orientation and the
// hooks of services this platform does not have (every one does nothing and
// answers 0, false or an empty text).
#pragma once

#include <string>

// The language code of the user's locale (LC_ALL, else LC_MESSAGES, else LANG):
// the language goes to its Windows primary language id and comes back as the
// code the first entry of the engine's table gives it ("km" gives "kh", "hsb"
// gives "dsb"); a language not in the table, and C, POSIX or no locale, "--".
std::string Zarn_LanguageCode();
// The locale's country code, upper case, at most 9 characters; "" for C, POSIX
// or no locale, or a locale without one.
std::string Zarn_RegionCode();
// The same for a given locale text (tests).
std::string Zarn_LanguageOfLocale(const char* locale);
std::string Zarn_RegionOfLocale(const char* locale);
// The table's code of a Windows primary language id, or "--".
const char* Zarn_LanguageOfId(int primaryId);
// Whether an interface other than the loopback is up and has an address.
bool Zarn_IsNetworkConnected();

// The name the achievement cache's file is kept under: always "player".
const char* Zarn_GetUserName();
// The display's orientation (always 0 here) and its lock (nothing here).
int Zarn_GetOrientation();
void Zarn_LockOrientation(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
// The platform layer's version: 0 here.
double Zarn_GetVersion();
// The power-save switch: nothing here.
void Zarn_PowerSaveEnable(bool on);

// Achievement service hooks: posting an achievement (type, name, the value's 4
// bytes) and a name with a single-precision value. Nothing here.
void Zarn_ServicePostAchievement(int type, const char* name, const void* value);
void Zarn_ServicePostValue(int type, const char* name, float value);
