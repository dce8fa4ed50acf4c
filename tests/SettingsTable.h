// The entries of "config.ini" as both programs must agree on them: section,
// key, the game's variable, its start value and who writes the entry.
#pragma once

enum class SettingsWriter { Game, Configurator, Nobody, Both };

struct SettingsEntry {
    const char* section;
    const char* key;
    const char* variable;
    const char* startText;  // the start value of a text variable, else null
    double start;
    SettingsWriter writer;
};

inline const SettingsEntry kSettingsEntries[] = {
    {"highscore", "callsign", "callsign", "", 0, SettingsWriter::Game},
    {"keys", "up", "key_up", nullptr, 38, SettingsWriter::Configurator},
    {"keys", "down", "key_down", nullptr, 40, SettingsWriter::Configurator},
    {"keys", "left", "key_left", nullptr, 37, SettingsWriter::Configurator},
    {"keys", "right", "key_right", nullptr, 39, SettingsWriter::Configurator},
    {"keys", "cannon", "key_cannon", nullptr, 90, SettingsWriter::Configurator},
    {"keys", "megablast", "key_megablast", nullptr, 88, SettingsWriter::Configurator},
    {"keys", "thrust", "key_thrust", nullptr, 67, SettingsWriter::Configurator},
    {"keys", "pause", "key_pause", nullptr, 80, SettingsWriter::Configurator},
    {"keys", "quit", "key_quit", nullptr, 27, SettingsWriter::Nobody},
    {"keys", "vsync", "key_vsync", nullptr, 46, SettingsWriter::Nobody},
    {"vdu", "vsync", "vdu_vsync", nullptr, 0, SettingsWriter::Nobody},
    // The start value the game's session sets on Windows (os_type 0).
    {"vdu", "scale", "vdu_scale", nullptr, 2, SettingsWriter::Both},
};
