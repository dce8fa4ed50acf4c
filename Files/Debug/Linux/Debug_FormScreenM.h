// The debug form on screen: its window beside the game's (a toolbar row of the
// commands, the status lines, the "Display FPS" box and the watch lists) and
// one window per shown child window (rows in columns, a scroll bar), all
// software-drawn SDL windows of our own. It reads and changes the form's model.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "Files/Debug/Linux/Debug_MainM.h"

// The game's window and the form side by side, each whole on the display
// (outer rectangles, frames included, gap pixels apart): the form beside the
// game where the display has room, else the pair moved to the display's middle;
// a display too narrow for both puts the game at its left edge and the form at
// its right. The form's top is the game's; each is moved up or down onto the
// display as its height needs.
void DebugForm_PlaceSideBySide(const SDL_Rect& display, SDL_Rect* game, SDL_Rect* form, int gap);

class DebugFormScreen {
public:
    // The form's window, hidden until the form is shown; null when no window
    // can be made (no video, no font).
    static DebugFormScreen* Open(TDebugForm& form);
    ~DebugFormScreen();
    DebugFormScreen(const DebugFormScreen&) = delete;
    DebugFormScreen& operator=(const DebugFormScreen&) = delete;

    void ShowForm(bool show);
    // Child windows opened, hidden or retitled as the model has them; every
    // shown window drawn again. show: the form's own window is shown too.
    void Update(bool show);
    bool HandleEvent(const SDL_Event& event);
    bool CommandRect(int id, DebugRect* rect) const;
    void DestroyWindows();

private:
    struct Surface {
        SDL_Window* window = nullptr;
        SDL_Surface* image = nullptr;
        Uint32 id = 0;
        bool visible = false;
        std::string title;
    };
    struct Button {
        const char* label;
        int command;
        SDL_Rect rect;
    };

    explicit DebugFormScreen(TDebugForm& form) : form_(form) {}
    bool Begin(Surface& s);
    void End(Surface& s);
    void LayoutForm(int width);
    void DrawForm();
    void DrawChild(int index);
    bool FormEvent(const SDL_Event& event);
    // True when the event changed what the windows show.
    bool ChildEvent(int index, const SDL_Event& event);
    // Rows a child window has room for, and the row under a point (-1 none).
    int PageRows(int index) const;
    int RowAt(int index, int x, int y) const;
    void KeepSelectionVisible(int index);
    SDL_Rect ListRect(int index) const;
    SDL_Rect ScrollBarRect(int index) const;

    // The form beside the game's window, moving that too when needed.
    void PlaceBesideGame();

    TDebugForm& form_;
    Surface formWindow_;
    bool placed_ = false;
    Surface children_[DEBUG_WINDOW_COUNT];
    std::vector<Button> buttons_;
    SDL_Rect fpsBox_ = {}, watchList_ = {};
    int statusTop_ = 0;
    int rowHeight_ = 18;
};
