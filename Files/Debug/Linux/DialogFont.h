// What the engine's own windows draw with (its dialogs, the file picker and the
// debug form): DejaVu Sans through FreeType onto 32-bit surfaces, framed boxes
// and buttons, and the window an SDL event belongs to.
#pragma once

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <vector>

class DialogFont {
public:
    DialogFont() = default;
    ~DialogFont();
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

    // Loads the face on first use; false when there is none to load.
    bool Ready();
    int LineHeight() const;
    int Ascender() const;
    int Width(const std::string& text);
    // Draws text with its top at y onto a 32-bit ARGB surface.
    void Draw(SDL_Surface* surface, int x, int y, const std::string& text, uint32_t rgb);
    // Cut from the end (with "..." appended) until it fits the width.
    std::string Fitted(const std::string& text, int width);

    static std::vector<uint32_t> Codes(const std::string& text);

private:
    bool tried_ = false;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// The one face every window of the engine shares.
DialogFont& DialogFont_Shared();

// The window id an event belongs to, 0 for none.
Uint32 DialogFont_EventWindow(const SDL_Event& e);

// A framed box: a one-pixel border in frame, filled with fill.
void DialogFont_Box(SDL_Surface* surface, const SDL_Rect& rect, uint32_t frame, uint32_t fill);
// A push button with its label centred; the default one has a blue frame.
void DialogFont_Button(SDL_Surface* surface, const SDL_Rect& rect, const char* label, bool isDefault,
                       bool pressed = false);
