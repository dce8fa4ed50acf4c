/*
 * Draws the debug form and its child windows in software with SDL, and turns their mouse, keyboard
 * and window events into changes of the TDebugForm model. Open makes the form's window hidden,
 * ShowForm places it beside the game when it first shows, and Update brings the child windows in
 * line with the model and redraws what is visible. A drawing pass starts with Begin, which readies
 * an off-screen image of the window's size, and finishes with End, which copies it to the window.
 * The rectangles LayoutForm leaves behind serve drawing and hit testing alike.
 */
#include "Files/Debug/Linux/Debug_FormScreenM.h"

#include <algorithm>

#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Linux/DialogFont.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "System/Window/Window.h"

namespace {

constexpr int Margin = 8;
constexpr int ButtonHeight = 24;
constexpr int ScrollBarWidth = 16;
// The form: 387 x 343 dialog units at 1.5 x 1.625 pixels each.
constexpr int FormWidth = 387 * 3 / 2;
// Integer division drops the fraction: the window opens at 580 x 557 pixels.
constexpr int FormHeight = 343 * 13 / 8;

// Fills write these values straight into the ARGB8888 image, so the alpha byte is set; text
// colours are passed as plain RGB.
constexpr uint32_t Face = 0xFFF0F0F0u, White = 0xFFFFFFFFu, Frame = 0xFF808080u, Selected = 0xFF3070C0u,
                   Header = 0xFFDCDCDCu;

struct ToolButton {
    const char* label;
    int command;
};
// The toolbar's nine buttons, then the menu's other commands in the same row.
const ToolButton ToolButtons[] = {
    {"Run", DEBUG_COMMAND_RUN},
    {"Pause", DEBUG_COMMAND_PAUSE},
    {"Step", DEBUG_COMMAND_STEP},
    {"Restart", DEBUG_COMMAND_RESTART},
    {"Stop", DEBUG_COMMAND_STOP},
    {"Add Watch", DEBUG_COMMAND_ADD_WATCH},
    {"Change Watch", DEBUG_COMMAND_CHANGE_WATCH},
    {"Delete Watch", DEBUG_COMMAND_DELETE_WATCH},
    {"Clear Watches", DEBUG_COMMAND_CLEAR_WATCHES},
    {"Show Global Variables", DEBUG_COMMAND_SHOW_GLOBALS},
    {"Show Instance Variables", DEBUG_COMMAND_SHOW_LOCALS},
    {"Show Instances", DEBUG_COMMAND_SHOW_INSTANCES},
    {"Show Messages", DEBUG_COMMAND_SHOW_MESSAGES},
};

// The right and bottom edges count as outside, so rectangles that touch share no pixel.
bool Inside(const SDL_Rect& r, int x, int y) {
    const SDL_Point p = {x, y};
    return SDL_PointInRect(&p, &r) == SDL_TRUE;
}

// Text clipped to a column: the surface is cut to the column while it draws.
void DrawClipped(SDL_Surface* surface, const SDL_Rect& column, int x, int y, const std::string& text, uint32_t rgb) {
    DialogFont& font = DialogFont_Shared();
    // A shallow copy of the surface's header: the pixels stay shared, so what is drawn lands in
    // the original image.
    SDL_Surface clipped = *surface;
    // The pointer below is moved by the column's corner, so a column that leaves the image is
    // skipped instead of written outside the buffer.
    if (column.x < 0 || column.y < 0 || column.x + column.w > surface->w || column.y + column.h > surface->h) return;
    // Four bytes a pixel, as Begin makes the images. The pitch stays the full image's, so each row
    // still steps to the next one.
    clipped.pixels = static_cast<uint8_t*>(surface->pixels) + column.y * surface->pitch + column.x * 4;
    clipped.w = column.w;
    clipped.h = column.h;
    // The text's place becomes relative to the column: text at x 12 in a column starting at 9 is
    // drawn at 3.
    font.Draw(&clipped, x - column.x, y - column.y, text, rgb);
}

// A window's rectangle with its frame, from its client rectangle.
SDL_Rect OuterRect(SDL_Window* window) {
    int x = 0, y = 0, w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    // Where the window system can't tell the frame's size, the client rectangle stands for the
    // outer one.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    return {x - left, y - top, w + left + right, h + top + bottom};
}

// Moves by the difference of two outer rectangles, so the frame's size cancels out: from 100 to
// 140 takes a client area at 104 to 144. A change of size alone moves nothing.
void MoveOuter(SDL_Window* window, const SDL_Rect& from, const SDL_Rect& to) {
    if (from.x == to.x && from.y == to.y) return;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    const int wantX = x + to.x - from.x, wantY = y + to.y - from.y;
    SDL_SetWindowPosition(window, wantX, wantY);
    // A window just shown may still have its first placement's notice on the
    // way, which would put it (or what SDL knows of it) back: moved again
    // until it stays, for a moment at most.
    for (int k = 0; k < 20; ++k) {
        SDL_PumpEvents();
        SDL_GetWindowPosition(window, &x, &y);
        // The position must also match on the third look or later, which gives a late notice about
        // 10 ms to arrive. Twenty rounds of 5 ms bound the whole wait to roughly a tenth of a
        // second.
        if (x == wantX && y == wantY && k >= 2) return;
        if (x != wantX || y != wantY) SDL_SetWindowPosition(window, wantX, wantY);
        SDL_Delay(5);
    }
}

}  // namespace

// Tries the right side, then the left, then moving both. On a display 1920 wide with a game 800
// wide, a form 580 wide and a gap of 16: a game at 100 puts the form at 916, a game at 1000 puts
// it at 404, and a game at 560 has room on neither side, so the pair of 1396 is centred with the
// game at 262 and the form at 1078.
void DebugForm_PlaceSideBySide(const SDL_Rect& display, SDL_Rect* game, SDL_Rect* form, int gap) {
    auto onDisplayVertically = [&](SDL_Rect* r) {
        r->y = std::max(display.y, std::min(r->y, display.y + display.h - r->h));
    };
    onDisplayVertically(game);
    // The form is then clamped by its own height, so a form taller than the game may end up
    // higher: at y 700 on a display 1080 high, a form of 557 moves up to 523.
    form->y = game->y;  // their tops in line
    onDisplayVertically(form);
    const int right = display.x + display.w;
    // A game that hangs over a side edge skips both one-sided tries, since it has to move itself
    // to be whole.
    const bool gameWhole = game->x >= display.x && game->x + game->w <= right;
    if (gameWhole && game->x + game->w + gap + form->w <= right) {
        form->x = game->x + game->w + gap;
        return;
    }
    if (gameWhole && game->x - gap - form->w >= display.x) {
        form->x = game->x - gap - form->w;
        return;
    }
    const int both = game->w + gap + form->w;
    if (both <= display.w) {
        game->x = display.x + (display.w - both) / 2;
        form->x = game->x + game->w + gap;
    } else {
        // The two overlap here: on a display 1280 wide the game of 800 starts at 0 and the form of
        // 580 at 700.
        game->x = display.x;
        form->x = std::max(display.x, right - form->w);
    }
}

void DebugFormScreen::PlaceBesideGame() {
    SDL_Window* game = Window_GetGameWindow();
    if (!game || !formWindow_.window) return;
    SDL_Rect display = {0, 0, 0, 0};
    const int index = SDL_GetWindowDisplayIndex(game);
    // The usable bounds leave out the desktop's own bars, so neither window is put under one.
    if (index < 0 || SDL_GetDisplayUsableBounds(index, &display) != 0 || display.w <= 0) return;
    const SDL_Rect gameBefore = OuterRect(game), formBefore = OuterRect(formWindow_.window);
    SDL_Rect gameAfter = gameBefore, formAfter = formBefore;
    DebugForm_PlaceSideBySide(display, &gameAfter, &formAfter, 16);
    MoveOuter(game, gameBefore, gameAfter);
    MoveOuter(formWindow_.window, formBefore, formAfter);
    int x = 0, y = 0;
    // Read back instead of computed, because the window system may not have granted the move; the
    // model is told the place the form really has.
    SDL_GetWindowPosition(formWindow_.window, &x, &y);
    form_.SetPosition(x, y);
}

DebugFormScreen* DebugFormScreen::Open(TDebugForm& form) {
    // Both checks come before any window is made, so a failure here leaves nothing to undo.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    if (!DialogFont_Shared().Ready()) return nullptr;
    SDL_Window* game = Window_GetGameWindow();
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    if (game) {
        // Beside the game: to its right when the display has room there, else to its left.
        int gx = 0, gy = 0, gw = 0, gh = 0;
        SDL_GetWindowPosition(game, &gx, &gy);
        SDL_GetWindowSize(game, &gw, &gh);
        SDL_Rect bounds = {0, 0, 0, 0};
        const int display = SDL_GetWindowDisplayIndex(game);
        // With no known display a 32768-pixel square stands in, which in practice leaves the form
        // to the right of the game.
        if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) bounds = {0, 0, 1 << 15, 1 << 15};
        // A first guess that leaves the frames out of account; PlaceBesideGame corrects it when
        // the form is shown. A game at 1200 and 640 wide on a display of 1920 has no room to its
        // right (1856 + 580), so the form goes to 604.
        x = gx + gw + 16;
        if (x + FormWidth > bounds.x + bounds.w) x = std::max(bounds.x, gx - FormWidth - 16);
        y = std::max(bounds.y, std::min(gy, bounds.y + bounds.h - FormHeight));
    }
    // The screen keeps a reference to the form, so the form must outlive it; the form's destructor
    // deletes the screen first.
    auto* screen = new DebugFormScreen(form);
    Surface& s = screen->formWindow_;
    s.title = "Vornel Debugger";
    s.window = SDL_CreateWindow(s.title.c_str(), x, y, FormWidth, FormHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!s.window) {
        delete screen;
        return nullptr;
    }
    s.id = SDL_GetWindowID(s.window);
    SDL_GetWindowPosition(s.window, &x, &y);
    form.SetPosition(x, y);
    // Rows draw their text one pixel down, so two extra pixels leave one above and one below the
    // line.
    screen->rowHeight_ = DialogFont_Shared().LineHeight() + 2;
    screen->LayoutForm(FormWidth);
    return screen;
}

// DestroyWindows deals with the children alone, because TDebugForm::Close calls it while the
// form's own window lives on; that window goes here.
DebugFormScreen::~DebugFormScreen() {
    DestroyWindows();
    if (formWindow_.image) SDL_FreeSurface(formWindow_.image);
    if (formWindow_.window) SDL_DestroyWindow(formWindow_.window);
}

void DebugFormScreen::DestroyWindows() {
    for (Surface& s : children_) {
        if (s.image) SDL_FreeSurface(s.image);
        if (s.window) SDL_DestroyWindow(s.window);
        // Back to an empty surface, so a second call finds nothing to free and Update would make a
        // new window for a child that is still shown.
        s = Surface{};
    }
}

void DebugFormScreen::ShowForm(bool show) {
    // A repeated request changes nothing, which lets Update ask for the form at each refresh.
    if (!formWindow_.window || formWindow_.visible == show) return;
    formWindow_.visible = show;
    if (show) {
        SDL_ShowWindow(formWindow_.window);
        // The first time it is shown the game's window has found its place; a
        // hidden window is not moved on every display system, so it is placed
        // once it shows.
        if (!placed_) PlaceBesideGame();
        placed_ = true;
        DrawForm();
    } else {
        SDL_HideWindow(formWindow_.window);
    }
}

void DebugFormScreen::Update(bool show) {
    // False does not hide the form; it leaves its window as it is.
    if (show) ShowForm(true);
    if (formWindow_.visible) DrawForm();
    for (int i = 0; i < DEBUG_WINDOW_COUNT; ++i) {
        TDebugWindow& model = form_.Window(i);
        Surface& s = children_[i];
        // A slot without a section name was never set up by the form's constructor.
        if (model.section.empty()) continue;
        // The window is made the first time its model is shown, from the model's placement, but at
        // least 120 x 80 so that a tiny saved size can still be used.
        if (model.shown && !s.window) {
            const DebugRect& p = model.placement;
            s.title = model.title;
            s.window = SDL_CreateWindow(s.title.c_str(), p.left, p.top, std::max(120, p.right - p.left),
                                        std::max(80, p.bottom - p.top), SDL_WINDOW_RESIZABLE);
            // The model stays shown, so the next Update tries again.
            if (!s.window) continue;
            s.id = SDL_GetWindowID(s.window);
            s.visible = true;
        } else if (model.shown && !s.visible) {
            const DebugRect& p = model.placement;
            // A hidden window is kept and shown again. Its position is set anew from the
            // placement; its size is left as it was.
            SDL_SetWindowPosition(s.window, p.left, p.top);
            SDL_ShowWindow(s.window);
            s.visible = true;
        } else if (!model.shown && s.visible) {
            SDL_HideWindow(s.window);
            s.visible = false;
        }
        // The title is compared first, so the window system is called just when the text changed,
        // as when a Locals window turns to another instance.
        if (s.visible && s.title != model.title) {
            s.title = model.title;
            SDL_SetWindowTitle(s.window, s.title.c_str());
        }
        if (s.visible) DrawChild(i);
    }
}

// Readies the window's off-screen image, made again when the window's size has changed, and clears
// it. False means there is nothing to draw on: the window has no area or the image could not be
// made.
bool DebugFormScreen::Begin(Surface& s) {
    int w = 0, h = 0;
    SDL_GetWindowSize(s.window, &w, &h);
    if (w <= 0 || h <= 0) return false;
    if (!s.image || s.image->w != w || s.image->h != h) {
        if (s.image) SDL_FreeSurface(s.image);
        // DrawClipped counts on this format's four bytes a pixel.
        s.image = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    }
    if (!s.image) return false;
    SDL_FillRect(s.image, nullptr, Face);
    return true;
}

void DebugFormScreen::End(Surface& s) {
    // Asked for at each pass, since SDL makes the window's surface invalid when the window is
    // resized.
    if (SDL_Surface* target = SDL_GetWindowSurface(s.window)) {
        SDL_BlitSurface(s.image, nullptr, target, nullptr);
        SDL_UpdateWindowSurface(s.window);
    }
}

// ---------------------------------------------------------------------------
// The form.

void DebugFormScreen::LayoutForm(int width) {
    DialogFont& font = DialogFont_Shared();
    // Lays the buttons out in rows that wrap at the right margin and puts the rest below the last
    // row. Nothing is drawn, so it must run again when the width changes.
    buttons_.clear();
    int x = Margin, y = Margin;
    for (const ToolButton& b : ToolButtons) {
        const int w = font.Width(b.label) + 16;
        // The first button of a row never wraps, or a window narrower than one label would push it
        // down to no purpose.
        if (x > Margin && x + w > width - Margin) {
            x = Margin;
            y += ButtonHeight + 4;
        }
        buttons_.push_back({b.label, b.command, {x, y, w, ButtonHeight}});
        x += w + 4;
    }
    // Twelve pixels below the last button row; DrawForm puts its rule halfway, 6 above this line.
    // With a single row this is 8 + 24 + 12 = 44.
    statusTop_ = y + ButtonHeight + 12;
    const int lh = font.LineHeight();
    fpsBox_ = {width / 2, statusTop_ + 3 * (lh + 4), font.Width("Display FPS") + 24, lh + 2};
    const int listTop = statusTop_ + 4 * (lh + 4) + 8;
    // The height stays 0 here; DrawForm and FormEvent each work it out from the window's height.
    watchList_ = {Margin, listTop, width - 2 * Margin, 0};
}

void DebugFormScreen::DrawForm() {
    Surface& s = formWindow_;
    if (!s.window || !Begin(s)) return;
    SDL_Surface* image = s.image;
    DialogFont& font = DialogFont_Shared();
    // The list's width plus both margins is the width last laid out (564 + 16 = 580), so a
    // mismatch means that the window was resized since.
    if (buttons_.empty() || image->w != watchList_.w + 2 * Margin) LayoutForm(image->w);
    const int lh = font.LineHeight();
    for (const Button& b : buttons_) {
        // The Pause button looks held down for as long as the game is paused.
        const bool pressed = b.command == DEBUG_COMMAND_PAUSE && GameRunning && DebugPaused;
        DialogFont_Button(image, b.rect, b.label, false, pressed);
    }
    const SDL_Rect rule = {Margin, statusTop_ - 6, image->w - 2 * Margin, 1};
    SDL_FillRect(image, &rule, Frame);

    const TDebugForm::Status& status = form_.GetStatus();
    const int left = Margin, right = image->w / 2;
    const std::string* column1[] = {&status.roomSpeed, &status.fps, &status.textureSwaps, &status.vertexBatches};
    const std::string* column2[] = {&status.instances, &status.mouse};
    for (int k = 0; k < 4; ++k) font.Draw(image, left, statusTop_ + k * (lh + 4), *column1[k], 0x000000);
    for (int k = 0; k < 2; ++k) font.Draw(image, right, statusTop_ + k * (lh + 4), *column2[k], 0x000000);
    const char* state = !GameRunning ? "Stopped" : DebugPaused ? "Paused" : "Running";
    font.Draw(image, right, statusTop_ + 2 * (lh + 4), state, DebugPaused ? 0x902020 : 0x206020);
    const SDL_Rect tick = {fpsBox_.x, fpsBox_.y + 1, lh, lh};
    DialogFont_Box(image, tick, Frame, White);
    // The tick reads the overlay's own flag, so the box and the overlay can't disagree.
    if (g_DebugOverlayFlags & OVERLAY_FPS) {
        const SDL_Rect mark = {tick.x + 3, tick.y + 3, tick.w - 6, tick.h - 6};
        SDL_FillRect(image, &mark, 0xFF202020u);
    }
    font.Draw(image, tick.x + tick.w + 6, fpsBox_.y, "Display FPS", 0x000000);

    // The watch lists: expressions on the left, their values on the right.
    SDL_Rect list = watchList_;
    list.h = image->h - list.y - Margin;
    // No room for the heading and one row: the buttons and status still reach the window, without
    // a list.
    if (list.h < rowHeight_ * 2) return End(s);
    DialogFont_Box(image, list, Frame, White);
    const int split = list.x + list.w * 9 / 20;
    const SDL_Rect head = {list.x + 1, list.y + 1, list.w - 2, rowHeight_};
    SDL_FillRect(image, &head, Header);
    font.Draw(image, list.x + 4, list.y + 2, "Expressions", 0x000000);
    font.Draw(image, split + 4, list.y + 2, "Values", 0x000000);
    const SDL_Rect divider = {split, list.y + 1, 1, list.h - 2};
    SDL_FillRect(image, &divider, Frame);
    const std::vector<TDebugForm::Watch>& watches = form_.Watches();
    // The heading and the two border pixels are taken off first: a height of 300 with rows of 18
    // leaves 280 / 18 = 15 rows.
    const int rows = (list.h - rowHeight_ - 2) / rowHeight_;
    const int selection = form_.WatchSelection();
    // There is no scroll position for the watches: the view follows the selection. With 15 rows
    // and watch 17 selected the first row is 3 and the selected one comes last. FormEvent repeats
    // this sum to find the clicked row, so the two must change together.
    const int first = selection >= rows ? selection - rows + 1 : 0;
    for (int r = 0; r < rows && first + r < static_cast<int>(watches.size()); ++r) {
        const int index = first + r;
        // One row further down than r, past the heading.
        const int y = list.y + 1 + rowHeight_ * (r + 1);
        const bool chosen = index == selection;
        if (chosen) {
            const SDL_Rect band = {list.x + 1, y, list.w - 2, rowHeight_};
            SDL_FillRect(image, &band, Selected);
        }
        const uint32_t ink = chosen ? 0xFFFFFF : 0x000000;
        const TDebugForm::Watch& watch = watches[static_cast<size_t>(index)];
        DrawClipped(image, {list.x + 1, y, split - list.x - 2, rowHeight_}, list.x + 4, y + 1, watch.expression, ink);
        DrawClipped(image, {split + 1, y, list.x + list.w - split - 2, rowHeight_}, split + 4, y + 1, watch.value, ink);
    }
    End(s);
}

// Gives the rectangle in the form's client area, turned from width and height into right and
// bottom edges. False for an id with no button, which leaves rect untouched.
bool DebugFormScreen::CommandRect(int id, DebugRect* rect) const {
    if (id == DEBUG_CONTROL_DISPLAY_FPS) {
        *rect = {fpsBox_.x, fpsBox_.y, fpsBox_.x + fpsBox_.w, fpsBox_.y + fpsBox_.h};
        return true;
    }
    for (const Button& b : buttons_)
        if (b.command == id) {
            *rect = {b.rect.x, b.rect.y, b.rect.x + b.rect.w, b.rect.y + b.rect.h};
            return true;
        }
    return false;
}

bool DebugFormScreen::FormEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT) break;
        // Commands may open a modal dialog or step the game, so a click just queues them and
        // DebugForm_Service runs them later. The FPS box flips a flag and runs at once.
        for (const Button& b : buttons_)
            if (Inside(b.rect, e.button.x, e.button.y)) form_.QueueCommand(b.command);
        if (Inside(fpsBox_, e.button.x, e.button.y)) form_.Command(DEBUG_CONTROL_DISPLAY_FPS);
        const int top = watchList_.y + 1 + rowHeight_;
        if (e.button.x >= watchList_.x && e.button.x < watchList_.x + watchList_.w && e.button.y >= top) {
            int h = 0;
            SDL_GetWindowSize(formWindow_.window, nullptr, &h);
            const int rows = (h - watchList_.y - Margin - rowHeight_ - 2) / rowHeight_;
            const int selection = form_.WatchSelection();
            const int first = selection >= rows ? selection - rows + 1 : 0;
            // With the first row starting at 151 and rows of 18, a click at 190 is (190 - 151) /
            // 18 = row 2 of the view. SelectWatch ignores a row past the last watch.
            form_.SelectWatch(first + (e.button.y - top) / rowHeight_);
        }
        break;
    }
    // A flipped wheel reports its steps with the opposite sign, so they are turned back.
    case SDL_MOUSEWHEEL: form_.WheelWatches(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y); break;
    case SDL_KEYDOWN:
        // Key repeats are ignored, so holding Delete removes one watch and not the whole list.
        if (e.key.keysym.sym == SDLK_DELETE && !e.key.repeat) form_.DeleteWatch(form_.WatchSelection());
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        // Nothing is torn down inside the event: DebugForm_Service looks at CloseRequested and
        // closes the form there.
        case SDL_WINDOWEVENT_CLOSE: form_.RequestClose(); return true;
        case SDL_WINDOWEVENT_MOVED: form_.SetPosition(e.window.data1, e.window.data2); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: LayoutForm(e.window.data1); break;
        default: break;
        }
        break;
    // Other events, such as mouse motion, are taken without a redraw.
    default: return true;
    }
    if (formWindow_.visible) DrawForm();
    return true;
}

// ---------------------------------------------------------------------------
// The child windows.

SDL_Rect DebugFormScreen::ListRect(int index) const {
    // Measured from the live window, which must therefore exist. A window of 400 x 200 gives a
    // list of 368 x 184 at (8, 8), and its scroll bar fills 376 to 392.
    int w = 0, h = 0;
    SDL_GetWindowSize(children_[index].window, &w, &h);
    return {Margin, Margin, std::max(0, w - 2 * Margin - ScrollBarWidth), std::max(0, h - 2 * Margin)};
}

SDL_Rect DebugFormScreen::ScrollBarRect(int index) const {
    const SDL_Rect list = ListRect(index);
    return {list.x + list.w, list.y, ScrollBarWidth, list.h};
}

int DebugFormScreen::PageRows(int index) const {
    const TDebugWindow& model = form_.Window(index);
    const int captionRows = model.captions.empty() ? 0 : 1;
    // At least 1, so paging moves even in a tiny window. A list 184 high with rows of 18 has 182 /
    // 18 = 10, less one for the captions.
    return std::max(1, (ListRect(index).h - 2) / rowHeight_ - captionRows);
}

int DebugFormScreen::RowAt(int index, int x, int y) const {
    const SDL_Rect list = ListRect(index);
    const TDebugWindow& model = form_.Window(index);
    const int top = list.y + 1 + (model.captions.empty() ? 0 : rowHeight_);
    if (!Inside(list, x, y) || y < top) return -1;
    // The view's row plus the scroll position: with scroll 5, a point 40 pixels below the first
    // row's top is row 7.
    const int row = model.scroll + (y - top) / rowHeight_;
    return row < static_cast<int>(model.rows.size()) ? row : -1;
}

// Scrolls by the least that brings the selected row into view: with a page of 9 and scroll 0, row
// 12 gives scroll 4, showing 4 to 12. Without a selection row 0 counts, so the list goes to its
// top.
void DebugFormScreen::KeepSelectionVisible(int index) {
    TDebugWindow& model = form_.Window(index);
    const int row = model.selected < 0 ? 0 : model.selected;
    const int page = PageRows(index);
    if (row < model.scroll) model.scroll = row;
    else if (row >= model.scroll + page) model.scroll = row - page + 1;
}

void DebugFormScreen::DrawChild(int index) {
    Surface& s = children_[index];
    if (!s.window || !Begin(s)) return;
    SDL_Surface* image = s.image;
    DialogFont& font = DialogFont_Shared();
    TDebugWindow& model = form_.Window(index);
    const SDL_Rect list = ListRect(index);
    // Too small for a list: the window gets its plain background.
    if (list.w < 8 || list.h < rowHeight_) return End(s);
    const int count = static_cast<int>(model.rows.size());
    const int page = PageRows(index);
    // The range reaches two rows past the last, as the list boxes' does.
    const int most = std::max(0, count + 2 - page);
    // Clamped at each drawing, since the rows may have become fewer since the last one. With 20
    // rows and a page of 9 the last position is 13.
    model.scroll = std::clamp(model.scroll, 0, most);
    DialogFont_Box(image, list, Frame, White);

    // As many columns as the widest of the captions and the rows. An empty list gets a fixed
    // number so that its divider still shows.
    size_t columns = model.captions.size();
    for (const std::vector<std::string>& row : model.rows) columns = std::max(columns, row.size());
    if (columns == 0) columns = index == DEBUG_WINDOW_MESSAGES ? 1 : 2;
    std::vector<int> edges;  // the columns' left edges, then the right end
    // One edge more than there are columns, so edges[c + 1] exists for the last column too: a list
    // 368 wide at 8 gives 8, 192 and 376.
    for (size_t c = 0; c <= columns; ++c) edges.push_back(list.x + static_cast<int>(list.w * c / columns));
    if (columns == 3) edges[1] = list.x + list.w / 6;  // ids are short

    int y = list.y + 1;
    if (!model.captions.empty()) {
        const SDL_Rect head = {list.x + 1, y, list.w - 2, rowHeight_};
        SDL_FillRect(image, &head, Header);
        for (size_t c = 0; c < model.captions.size() && c < columns; ++c)
            font.Draw(image, edges[c] + 4, y + 1, model.captions[c], 0x000000);
        y += rowHeight_;
    }
    // A row that would not fit whole is left out, so none runs over the list's lower border.
    for (int r = model.scroll; r < count && y + rowHeight_ <= list.y + list.h; ++r, y += rowHeight_) {
        const bool chosen = model.IsSelected(r);
        if (chosen) {
            const SDL_Rect band = {list.x + 1, y, list.w - 2, rowHeight_};
            SDL_FillRect(image, &band, Selected);
        }
        const std::vector<std::string>& row = model.rows[static_cast<size_t>(r)];
        for (size_t c = 0; c < row.size() && c < columns; ++c) {
            const SDL_Rect cell = {edges[c] + 1, y, edges[c + 1] - edges[c] - 2, rowHeight_};
            if (cell.w > 0) DrawClipped(image, cell, edges[c] + 4, y + 1, row[c], chosen ? 0xFFFFFF : 0x000000);
        }
    }
    for (size_t c = 1; c < columns; ++c) {
        const SDL_Rect divider = {edges[c], list.y + 1, 1, list.h - 2};
        SDL_FillRect(image, &divider, Header);
    }

    // The scroll bar: the thumb covers the page's share of the range.
    const SDL_Rect bar = ScrollBarRect(index);
    DialogFont_Box(image, bar, Frame, 0xFFE8E8E8u);
    const int range = most + page;
    // For a bar of 184, a page of 9 and a last position of 13 the thumb is 184 * 9 / 22 = 75 high,
    // and at scroll 13 it starts 109 down, ending exactly at the bar's foot. It never shrinks
    // below 12 pixels.
    const int thumbHeight = std::max(12, bar.h * page / std::max(1, range));
    const int thumbTop = bar.y + (most > 0 ? (bar.h - thumbHeight) * model.scroll / most : 0);
    const SDL_Rect thumb = {bar.x + 2, thumbTop, bar.w - 4, std::min(thumbHeight, bar.h)};
    SDL_FillRect(image, &thumb, 0xFFA0A0A0u);
    End(s);
}

bool DebugFormScreen::ChildEvent(int index, const SDL_Event& e) {
    TDebugWindow& model = form_.Window(index);
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT) break;
        const SDL_Rect bar = ScrollBarRect(index);
        if (Inside(bar, e.button.x, e.button.y)) {
            // Above the thumb a page up, below it a page down.
            const int page = PageRows(index);
            const int most = std::max(0, static_cast<int>(model.rows.size()) + 2 - page);
            const int thumbTop = bar.y + (most > 0 ? (bar.h - 12) * model.scroll / most : 0);
            model.scroll = std::clamp(model.scroll + (e.button.y < thumbTop ? -page : page), 0, most);
            break;
        }
        const int row = RowAt(index, e.button.x, e.button.y);
        if (row < 0) break;
        const SDL_Keymod keys = SDL_GetModState();
        model.Click(row, (keys & KMOD_CTRL) != 0, (keys & KMOD_SHIFT) != 0);
        // The row has been clicked like any other first; the double-click then acts on it, adding
        // a watch or opening an instance.
        if (e.button.clicks >= 2) {
            form_.DoubleClick(index, row);
            form_.QueueCommand(DEBUG_COMMAND_REFRESH);  // the new watch's value
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        const int delta = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        model.Wheel(delta);
        // The wheel moves the selection and not the view, so the view has to follow it.
        KeepSelectionVisible(index);
        break;
    }
    case SDL_KEYDOWN:
        if (index == DEBUG_WINDOW_MESSAGES && e.key.keysym.sym == SDLK_c && (e.key.keysym.mod & KMOD_CTRL))
            SDL_SetClipboardText(form_.CopyMessages().c_str());
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            // The model and the window are hidden together; the window is kept for the next time
            // its model is shown.
            form_.HideWindow(index);
            SDL_HideWindow(children_[index].window);
            children_[index].visible = false;
            return true;
        case SDL_WINDOWEVENT_MOVED: {
            const int w = model.placement.right - model.placement.left, h = model.placement.bottom - model.placement.top;
            // A move keeps the size and a resize keeps the corner. The placement has to follow
            // both, because TDebugForm::Close saves it for the next run.
            model.placement = {e.window.data1, e.window.data2, e.window.data1 + w, e.window.data2 + h};
            break;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            model.placement.right = model.placement.left + e.window.data1;
            model.placement.bottom = model.placement.top + e.window.data2;
            break;
        default: break;
        }
        break;
    default: return false;
    }
    return true;
}

bool DebugFormScreen::HandleEvent(const SDL_Event& event) {
    // Zero stands for an event of no window. A false return tells the caller that the event was
    // for none of our windows.
    const Uint32 id = DialogFont_EventWindow(event);
    if (id == 0) return false;
    if (id == formWindow_.id) return FormEvent(event);
    for (int i = 0; i < DEBUG_WINDOW_COUNT; ++i)
        if (children_[i].window && id == children_[i].id) {
            // A double-click may have added a watch or shown a window.
            if (ChildEvent(i, event)) Update(false);
            return true;
        }
    return false;
}
