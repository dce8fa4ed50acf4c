#include "Files/Debug/Linux/InputQueryM.h"

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <vector>

#include "Files/Font/Font_Main.h"
#include "System/Dialog/Dialog.h"

namespace {

// ---------------------------------------------------------------------------
// Text: DejaVu Sans through FreeType, loaded on first use.

const char* const FontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};
constexpr int FontPixels = 14;

class DialogFont {
public:
    ~DialogFont() {
        if (face_) FT_Done_Face(face_);
    }
    bool Ready() {
        if (tried_) return face_ != nullptr;
        tried_ = true;
        library_ = FreeType_Library();  // the program's one library, shared with the fonts
        if (!library_) return false;
        for (const char* path : FontPaths)
            if (FT_New_Face(library_, path, 0, &face_) == 0) break;
        if (face_) FT_Set_Pixel_Sizes(face_, 0, FontPixels);
        return face_ != nullptr;
    }
    int LineHeight() const { return face_ ? static_cast<int>(face_->size->metrics.height >> 6) : FontPixels; }
    int Ascender() const { return face_ ? static_cast<int>(face_->size->metrics.ascender >> 6) : FontPixels; }

    int Width(const std::string& text) {
        int width = 0;
        for (uint32_t code : Codes(text))
            if (FT_Load_Char(face_, code, FT_LOAD_DEFAULT) == 0) width += static_cast<int>(face_->glyph->advance.x >> 6);
        return width;
    }
    // Draws text with its top at y onto a 32-bit ARGB surface.
    void Draw(SDL_Surface* surface, int x, int y, const std::string& text, uint32_t rgb) {
        const int baseline = y + Ascender();
        for (uint32_t code : Codes(text)) {
            if (FT_Load_Char(face_, code, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            Blend(surface, x + g->bitmap_left, baseline - g->bitmap_top, g->bitmap, rgb);
            x += static_cast<int>(g->advance.x >> 6);
        }
    }

    static std::vector<uint32_t> Codes(const std::string& text) {
        std::vector<uint32_t> codes;
        for (size_t i = 0; i < text.size();) {
            const unsigned char lead = static_cast<unsigned char>(text[i]);
            int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
            uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
            ++i;
            for (; extra > 0 && i < text.size(); --extra, ++i) code = (code << 6) | (text[i] & 0x3Fu);
            codes.push_back(code);
        }
        return codes;
    }

private:
    static void Blend(SDL_Surface* s, int left, int top, const FT_Bitmap& bitmap, uint32_t rgb) {
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const int y = top + static_cast<int>(row);
            if (y < 0 || y >= s->h) continue;
            auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const int x = left + static_cast<int>(col);
                if (x < 0 || x >= s->w) continue;
                const uint32_t a = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + col];
                const uint32_t d = line[x];
                uint32_t out = 0xFF000000u;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t src = (rgb >> shift) & 0xFF, dst = (d >> shift) & 0xFF;
                    out |= ((src * a + dst * (255 - a)) / 255) << shift;
                }
                line[x] = out;
            }
        }
    }

    bool tried_ = false;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

DialogFont& Font() {
    static DialogFont font;
    return font;
}

// Removes the last character of a UTF-8 text.
void PopCharacter(std::string* text) {
    while (!text->empty() && (static_cast<unsigned char>(text->back()) & 0xC0) == 0x80) text->pop_back();
    if (!text->empty()) text->pop_back();
}

// The window id an event belongs to, 0 for none.
Uint32 EventWindow(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// One dialog window: prompt lines, up to two edit lines, a row of buttons.

constexpr int DialogWidth = 480;
constexpr int Margin = 12;
constexpr int ButtonWidth = 88;
constexpr int ButtonHeight = 26;

struct Button {
    const char* label;
    int code;
    SDL_Rect rect;
};

class DialogWindow {
public:
    explicit DialogWindow(DialogKind kind) : kind_(kind) {
        const bool login = kind == DIALOG_LOGIN;
        title_ = login ? "Login" : g_Dialog.caption;
        if (!login) prompt_ = g_Dialog.prompt;
        if (kind == DIALOG_INPUT) edits_.push_back({"", g_Dialog.answer, false});
        if (login) {
            edits_.push_back({"Username", g_Dialog.answer, false});
            edits_.push_back({"Password", g_Dialog.password, true});
        }
        switch (kind) {
        case DIALOG_QUESTION: buttons_ = {{"Yes", 1, {}}, {"No", 0, {}}}; break;
        case DIALOG_MESSAGE: buttons_ = {{"OK", 1, {}}}; break;
        default: buttons_ = {{"OK", 1, {}}, {"Cancel", 0, {}}}; break;
        }
    }
    ~DialogWindow() {
        if (surface_) SDL_FreeSurface(surface_);
        if (window_) {
            // The game's window takes typed text too (keyboard_string).
            if (!textWasActive_) SDL_StopTextInput();
            SDL_DestroyWindow(window_);
        }
    }
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

    bool Open() {
        if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        if (!Font().Ready()) return false;
        Layout();
        window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, DialogWidth,
                                   height_, SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP);
        if (!window_) return false;
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, DialogWidth, height_, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!surface_) return false;
        SDL_RaiseWindow(window_);
        textWasActive_ = SDL_IsTextInputActive();
        SDL_StartTextInput();
        Draw();
        return true;
    }
    Uint32 Id() const { return window_ ? SDL_GetWindowID(window_) : 0; }
    bool Answered() const { return answered_; }
    int Chosen() const { return chosen_; }
    const char* Edit(size_t k) const { return k < edits_.size() ? edits_[k].text.c_str() : ""; }

    void Handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_TEXTINPUT:
            if (focus_ < edits_.size()) edits_[focus_].text += e.text.text;
            break;
        case SDL_KEYDOWN:
            switch (e.key.keysym.sym) {
            case SDLK_BACKSPACE:
                if (focus_ < edits_.size()) PopCharacter(&edits_[focus_].text);
                break;
            case SDLK_TAB:
                if (!edits_.empty()) focus_ = (focus_ + 1) % edits_.size();
                break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER: Answer(1); break;
            case SDLK_ESCAPE:
                // A question must be answered; the others cancel.
                if (kind_ != DIALOG_QUESTION) Answer(kind_ == DIALOG_MESSAGE ? 1 : 0);
                break;
            case SDLK_v:
                if ((e.key.keysym.mod & KMOD_CTRL) && focus_ < edits_.size() && SDL_HasClipboardText()) {
                    char* pasted = SDL_GetClipboardText();
                    edits_[focus_].text += pasted ? pasted : "";
                    SDL_free(pasted);
                }
                break;
            default: break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN: {
            const SDL_Point p = {e.button.x, e.button.y};
            for (const Button& b : buttons_)
                if (SDL_PointInRect(&p, &b.rect)) Answer(b.code);
            for (size_t k = 0; k < edits_.size(); ++k)
                if (SDL_PointInRect(&p, &edits_[k].rect)) focus_ = k;
            break;
        }
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE && kind_ != DIALOG_QUESTION)
                Answer(kind_ == DIALOG_MESSAGE ? 1 : 0);
            break;
        default: break;
        }
        if (!answered_) Draw();
    }

private:
    struct EditLine {
        const char* label;
        std::string text;
        bool hidden;
        SDL_Rect rect = {};
    };

    void Answer(int code) {
        answered_ = true;
        chosen_ = code;
    }

    // Lines of the prompt: split at line breaks, then wrapped at spaces to the
    // width the dialog has.
    void Layout() {
        DialogFont& font = Font();
        const int width = DialogWidth - 2 * Margin;
        lines_.clear();
        std::string line;
        auto flush = [&] { lines_.push_back(line); line.clear(); };
        for (size_t i = 0; i <= prompt_.size(); ++i) {
            const char c = i < prompt_.size() ? prompt_[i] : '\n';
            if (c == '\r' || c == '\n') {
                flush();
                if (c == '\r' && i + 1 < prompt_.size() && prompt_[i + 1] == '\n') ++i;
                continue;
            }
            line += c;
            if (font.Width(line) > width) {
                const size_t space = line.rfind(' ');
                std::string rest;
                if (space != std::string::npos && space > 0) {
                    rest = line.substr(space + 1);
                    line.erase(space);
                } else {
                    rest = std::string(1, line.back());
                    line.pop_back();
                }
                flush();
                line = rest;
            }
        }
        if (prompt_.empty()) lines_.clear();
        const int lh = font.LineHeight();
        int y = Margin + static_cast<int>(lines_.size()) * lh + 8;
        for (EditLine& edit : edits_) {
            const int labelWidth = edit.label[0] ? 90 : 0;
            edit.rect = {Margin + labelWidth, y, DialogWidth - 2 * Margin - labelWidth, lh + 8};
            y += lh + 16;
        }
        y += 4;
        int x = DialogWidth - Margin - static_cast<int>(buttons_.size()) * (ButtonWidth + 8) + 8;
        for (Button& b : buttons_) {
            b.rect = {x, y, ButtonWidth, ButtonHeight};
            x += ButtonWidth + 8;
        }
        height_ = y + ButtonHeight + Margin;
    }

    void Draw() {
        DialogFont& font = Font();
        const int lh = font.LineHeight();
        SDL_FillRect(surface_, nullptr, 0xFFF0F0F0u);
        int y = Margin;
        for (const std::string& line : lines_) {
            const int x = kind_ == DIALOG_QUESTION ? (DialogWidth - font.Width(line)) / 2 : Margin;
            font.Draw(surface_, x, y, line, 0x000000);
            y += lh;
        }
        for (size_t k = 0; k < edits_.size(); ++k) {
            const EditLine& edit = edits_[k];
            if (edit.label[0]) font.Draw(surface_, Margin, edit.rect.y + 4, edit.label, 0x000000);
            SDL_FillRect(surface_, &edit.rect, k == focus_ ? 0xFF3070C0u : 0xFF808080u);
            SDL_Rect inner = {edit.rect.x + 1, edit.rect.y + 1, edit.rect.w - 2, edit.rect.h - 2};
            SDL_FillRect(surface_, &inner, 0xFFFFFFFFu);
            std::string shown = edit.hidden ? std::string(DialogFont::Codes(edit.text).size(), '*') : edit.text;
            if (k == focus_) shown += "|";
            // The end of a long line stays in view.
            while (!shown.empty() && font.Width(shown) > inner.w - 8) shown.erase(0, 1);
            font.Draw(surface_, inner.x + 4, inner.y + 3, shown, 0x000000);
        }
        for (size_t k = 0; k < buttons_.size(); ++k) {
            const Button& b = buttons_[k];
            SDL_FillRect(surface_, &b.rect, k == 0 ? 0xFF3070C0u : 0xFF808080u);
            SDL_Rect inner = {b.rect.x + 1, b.rect.y + 1, b.rect.w - 2, b.rect.h - 2};
            SDL_FillRect(surface_, &inner, 0xFFE0E0E0u);
            font.Draw(surface_, b.rect.x + (b.rect.w - font.Width(b.label)) / 2, b.rect.y + (b.rect.h - lh) / 2,
                      b.label, 0x000000);
        }
        if (SDL_Surface* target = SDL_GetWindowSurface(window_)) {
            SDL_BlitSurface(surface_, nullptr, target, nullptr);
            SDL_UpdateWindowSurface(window_);
        }
    }

    DialogKind kind_;
    std::string title_;
    std::string prompt_;
    std::vector<std::string> lines_;
    std::vector<EditLine> edits_;
    std::vector<Button> buttons_;
    size_t focus_ = 0;
    int height_ = 0;
    bool answered_ = false;
    int chosen_ = 0;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;
    bool textWasActive_ = false;
};

// What an edit shows first: the default answer (login: the defaults).
std::string DefaultEdit(DialogKind kind) { return kind == DIALOG_INPUT || kind == DIALOG_LOGIN ? g_Dialog.answer : ""; }

const char* ShownText(DialogKind kind) { return kind == DIALOG_LOGIN ? "Login" : g_Dialog.prompt.c_str(); }
const char* ShownCaption(DialogKind kind) { return kind == DIALOG_LOGIN ? "Login" : g_Dialog.caption.c_str(); }

// The answer when nobody is there to give one: OK or Yes with the defaults.
int AnswerUnattended(DialogKind kind, int id) {
    const std::string edit = DefaultEdit(kind);
    const std::string password = kind == DIALOG_LOGIN ? g_Dialog.password : "";
    return InputQuery_Finish(kind, id, 1, edit.c_str(), password.c_str());
}

struct OpenDialog {
    DialogKind kind = DIALOG_MESSAGE;
    int id = -1;
    std::unique_ptr<DialogWindow> window;  // null while a scripted answer keeps it open
};
OpenDialog g_open;

void FinishOpen(int button, const char* edit, const char* edit2) {
    const DialogKind kind = g_open.kind;
    const int id = g_open.id;
    g_open.window.reset();
    g_open.id = -1;
    InputQuery_Finish(kind, id, button, edit, edit2);
}

}  // namespace

int InputQueryM_RunModal(DialogKind kind) {
    if (kind == DIALOG_QUESTION) {
        const int chosen = Dialog_ShowButtons(g_Dialog.caption.c_str(), g_Dialog.prompt.c_str(),
                                              {{1, "Yes", true}, {0, "No", false}});
        return InputQuery_Finish(kind, -1, chosen == 1 ? 1 : 0, "", "");
    }
    DialogAnswer scripted;
    const std::string edit = DefaultEdit(kind);
    if (Dialog_TakeAnswer(&scripted)) {
        Dialog_NoteShown(ShownCaption(kind), ShownText(kind), edit.c_str(), false);
        const int button = scripted.button == DialogAnswer_StayOpen ? 1 : scripted.button;
        return InputQuery_Finish(kind, -1, button, scripted.text.c_str(), scripted.text2.c_str());
    }
    const bool unattended = Dialog_Unattended();
    Dialog_NoteShown(ShownCaption(kind), ShownText(kind), edit.c_str(), unattended);
    DialogWindow window(kind);
    if (unattended || !window.Open()) return AnswerUnattended(kind, -1);

    // The dialog's own loop: the game waits, a quit cancels and is passed on.
    bool quit = false;
    while (!window.Answered() && !quit) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 50)) continue;
        if (e.type == SDL_QUIT) {
            quit = true;
        } else if (EventWindow(e) == window.Id()) {
            window.Handle(e);
        } else if (g_open.window && EventWindow(e) == g_open.window->Id() && e.type == SDL_WINDOWEVENT) {
            InputQueryM_HandleEvent(e);  // the modeless one below keeps redrawing
        }
    }
    if (quit) {
        SDL_Event again{};
        again.type = SDL_QUIT;
        SDL_PushEvent(&again);
    }
    return InputQuery_Finish(kind, -1, quit ? 0 : window.Chosen(), window.Edit(0), window.Edit(1));
}

void InputQueryM_OpenModeless(DialogKind kind, int id) {
    g_open.window.reset();
    g_open.kind = kind;
    g_open.id = id;
    const std::string edit = DefaultEdit(kind);
    DialogAnswer scripted;
    if (Dialog_TakeAnswer(&scripted)) {
        Dialog_NoteShown(ShownCaption(kind), ShownText(kind), edit.c_str(), false);
        if (scripted.button != DialogAnswer_StayOpen)
            FinishOpen(scripted.button, scripted.text.c_str(), scripted.text2.c_str());
        return;
    }
    const bool unattended = Dialog_Unattended();
    Dialog_NoteShown(ShownCaption(kind), ShownText(kind), edit.c_str(), unattended);
    if (!unattended) {
        auto window = std::make_unique<DialogWindow>(kind);
        if (window->Open()) {
            g_open.window = std::move(window);
            return;
        }
    }
    g_open.id = -1;
    AnswerUnattended(kind, id);
}

int InputQueryM_OpenId() { return g_open.id; }

unsigned InputQueryM_OpenWindowId() { return g_open.window ? g_open.window->Id() : 0; }

void InputQueryM_CloseModeless() {
    g_open.window.reset();
    g_open.id = -1;
}

void InputQueryM_AnswerOpen(int button, const char* edit, const char* edit2) {
    if (g_open.id < 0) return;
    std::string first = edit ? edit : g_open.window ? g_open.window->Edit(0) : DefaultEdit(g_open.kind);
    std::string second = edit2 ? edit2 : g_open.window ? g_open.window->Edit(1) : std::string(g_Dialog.password);
    FinishOpen(button, first.c_str(), second.c_str());
}

bool InputQueryM_HandleEvent(const SDL_Event& event) {
    if (!g_open.window) return false;
    const Uint32 window = EventWindow(event);
    if (window == 0 || window != g_open.window->Id()) return false;
    g_open.window->Handle(event);
    if (g_open.window->Answered()) {
        const std::string first = g_open.window->Edit(0), second = g_open.window->Edit(1);
        FinishOpen(g_open.window->Chosen(), first.c_str(), second.c_str());
    }
    return true;
}
