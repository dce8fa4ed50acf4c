/*
 * Shows message, question, input and login dialogs and a file picker in small SDL windows, and
 * passes dialog answers to InputQuery_Finish. A modal dialog or the picker runs in RunModal until
 * it is answered, while a modeless dialog lives in g_open and is fed by InputQueryM_HandleEvent.
 * Both dialog entry points first look for a scripted answer, then for unattended mode, and open a
 * window after that; if no window can be made, the default answer is given. The windows themselves
 * just record an answer, and the code that owns them reads it and closes them.
 */
#include "Files/Debug/Linux/InputQueryM.h"

#include <SDL.h>

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Files/Debug/Linux/DialogFont.h"
#include "System/Dialog/Dialog.h"
#include "System/Dialog/FilePicker.h"

namespace {

DialogFont& Font() { return DialogFont_Shared(); }

// Removes the last character of a UTF-8 text.
void PopCharacter(std::string* text) {
    while (!text->empty() && (static_cast<unsigned char>(text->back()) & 0xC0) == 0x80) text->pop_back();
    // After the continuation bytes (binary 10xxxxxx) the lead byte goes too. For C3 A9 the loop
    // removes A9 and this line C3, so no half character stays behind.
    if (!text->empty()) text->pop_back();
}

Uint32 EventWindow(const SDL_Event& e) { return DialogFont_EventWindow(e); }

// ---------------------------------------------------------------------------
// A window of the dialogs' own: drawn on its surface, shown whole, and taking
// typed text while it is open. Text input is stopped again when it closes
// unless it was on before: the game's window takes typed text too
// (keyboard_string).

class TypedWindow {
public:
    TypedWindow() = default;
    // Copes with a window that was never created or whose surface failed, since both pointers
    // start as null.
    ~TypedWindow() {
        if (surface_) SDL_FreeSurface(surface_);
        if (window_) {
            if (!textWasActive_) SDL_StopTextInput();
            SDL_DestroyWindow(window_);
        }
    }
    // Copying is barred because two copies would destroy the same window and surface.
    TypedWindow(const TypedWindow&) = delete;
    TypedWindow& operator=(const TypedWindow&) = delete;
    // SDL gives no window the id 0, so 0 can mean that there is no window. DialogFont_EventWindow
    // uses 0 in the same way for events without one.
    Uint32 Id() const { return window_ ? SDL_GetWindowID(window_) : 0; }

protected:
    // Whether a window can be made and its text measured: before the layout.
    static bool CanOpen() {
        // Video is started here if nothing has done so yet. Loading the font must come before
        // Layout, because without a face each text measures 0 wide and no line would wrap.
        if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        return Font().Ready();
    }
    // The window and its surface, raised and taking text; false when either
    // cannot be made.
    bool Create(const std::string& title, int width, int height) {
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                   SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP);
        if (!window_) return false;
        // Drawing goes to a surface of a fixed 32-bit format because the font code writes pixels
        // as uint32_t, while the window's own surface may have another format. The blit in Show
        // converts between them.
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!surface_) return false;
        SDL_RaiseWindow(window_);
        // Must be read before SDL_StartTextInput, or it would report the state this window has
        // just set.
        textWasActive_ = SDL_IsTextInputActive();
        SDL_StartTextInput();
        return true;
    }
    // What was drawn on the surface, onto the window.
    void Show() {
        // The window surface is fetched anew on each call because SDL may replace it, for instance
        // after a resize. If there is none, this update is skipped.
        if (SDL_Surface* target = SDL_GetWindowSurface(window_)) {
            SDL_BlitSurface(surface_, nullptr, target, nullptr);
            SDL_UpdateWindowSurface(window_);
        }
    }

    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;

private:
    bool textWasActive_ = false;
};

// ---------------------------------------------------------------------------
// One dialog window: prompt lines, up to two edit lines, a row of buttons.

constexpr int DialogWidth = 480;
constexpr int Margin = 12;
constexpr int ButtonWidth = 88;
constexpr int ButtonHeight = 26;

// The label is a bare pointer, so it must outlive the button; string literals are used here. A
// code of 1 stands for OK or Yes, 0 for Cancel or No.
struct Button {
    const char* label;
    int code;
    SDL_Rect rect;
};

// Keeps its own copies of the texts in g_Dialog, so a later change there does not alter an open
// window. Open must succeed before Handle is used, because Handle draws on the surface that Open
// creates.
class DialogWindow : public TypedWindow {
public:
    explicit DialogWindow(DialogKind kind) : kind_(kind) {
        const bool login = kind == DIALOG_LOGIN;
        title_ = login ? "Login" : g_Dialog.caption;
        if (!login) prompt_ = g_Dialog.prompt;
        // The order of edits_ fixes what Edit returns: Edit(0) is the answer or user name, Edit(1)
        // the password.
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
    // Layout runs before Create because the window's height depends on how many lines the prompt
    // wraps to.
    bool Open() {
        if (!CanOpen()) return false;
        Layout();
        if (!Create(title_, DialogWidth, height_)) return false;
        Draw();
        return true;
    }
    bool Answered() const { return answered_; }
    int Chosen() const { return chosen_; }
    // The pointer refers to the window's own text, so it must be copied or used up before that
    // text changes or the window goes. A line the dialog does not have reads as empty.
    const char* Edit(size_t k) const { return k < edits_.size() ? edits_[k].text.c_str() : ""; }

    void Handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_TEXTINPUT:
            // focus_ is 0 even in a dialog without edit lines, so it is checked against the size
            // before it is used as an index.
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
            // Return gives code 1, the first button, in all kinds of dialog; in a question that
            // means Yes.
            case SDLK_KP_ENTER: Answer(1); break;
            case SDLK_ESCAPE:
                // A question must be answered; the others cancel.
                if (kind_ != DIALOG_QUESTION) Answer(kind_ == DIALOG_MESSAGE ? 1 : 0);
                break;
            case SDLK_v:
                if ((e.key.keysym.mod & KMOD_CTRL) && focus_ < edits_.size() && SDL_HasClipboardText()) {
                    char* pasted = SDL_GetClipboardText();
                    edits_[focus_].text += pasted ? pasted : "";
                    // SDL allocates the clipboard text, so it is released with SDL_free.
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
            // The close button follows the rule for Escape: a question ignores it, a message
            // counts as OK (1), and input or login as Cancel (0).
            if (e.window.event == SDL_WINDOWEVENT_CLOSE && kind_ != DIALOG_QUESTION)
                Answer(kind_ == DIALOG_MESSAGE ? 1 : 0);
            break;
        default: break;
        }
        // Redraws after every event not yet answered, including expose events, so the window is
        // repainted when it is uncovered.
        if (!answered_) Draw();
    }

private:
    // One line of typed text. The label takes up a column of its own unless it is empty, and
    // hidden text is drawn as stars while the real text is kept.
    struct EditLine {
        const char* label;
        std::string text;
        bool hidden;
        SDL_Rect rect = {};
    };

    // Sets the flags and leaves the window alive, because this runs inside Handle. RunModal or
    // InputQueryM_HandleEvent looks at Answered afterwards.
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
        // Runs one step past the end, where a made-up line break flushes the last line.
        for (size_t i = 0; i <= prompt_.size(); ++i) {
            const char c = i < prompt_.size() ? prompt_[i] : '\n';
            if (c == '\r' || c == '\n') {
                flush();
                // A CR LF pair counts as one break, so its LF is skipped.
                if (c == '\r' && i + 1 < prompt_.size() && prompt_[i + 1] == '\n') ++i;
                continue;
            }
            line += c;
            if (font.Width(line) > width) {
                // The line has just become too wide. With a space in it, the part after the last
                // space moves down: if "open the do" overflows, "open the" is kept and "do" starts
                // the next line. Without a usable space, the last byte moves instead.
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
        // The made-up break turns an empty prompt into one blank line, which would take up height
        // for nothing.
        if (prompt_.empty()) lines_.clear();
        const int lh = font.LineHeight();
        // With a line height of 16, one prompt line and one edit, the edit starts at 12 + 16 + 8 =
        // 36, the buttons at 36 + 32 + 4 = 72, and the window is 72 + 26 + 12 = 110 high.
        int y = Margin + static_cast<int>(lines_.size()) * lh + 8;
        for (EditLine& edit : edits_) {
            const int labelWidth = edit.label[0] ? 90 : 0;
            edit.rect = {Margin + labelWidth, y, DialogWidth - 2 * Margin - labelWidth, lh + 8};
            y += lh + 16;
        }
        y += 4;
        // Right-aligns the row; the final 8 takes back the gap after the last button. Two buttons
        // start at 468 - 192 + 8 = 284 and 380, and the second ends at 468, one margin from the
        // edge.
        int x = DialogWidth - Margin - static_cast<int>(buttons_.size()) * (ButtonWidth + 8) + 8;
        for (Button& b : buttons_) {
            b.rect = {x, y, ButtonWidth, ButtonHeight};
            x += ButtonWidth + 8;
        }
        height_ = y + ButtonHeight + Margin;
    }

    // Repaints the whole window from the current state, using the rectangles from Layout, so
    // changed text or focus needs no separate bookkeeping.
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
            // Counts characters rather than bytes, so an accented letter in a password shows as
            // one star.
            std::string shown = edit.hidden ? std::string(DialogFont::Codes(edit.text).size(), '*') : edit.text;
            // The bar serves as the caret. It can simply be appended because typing, pasting and
            // Backspace work at the end of the text.
            if (k == focus_) shown += "|";
            // The end of a long line stays in view.
            while (!shown.empty() && font.Width(shown) > inner.w - 8) shown.erase(0, 1);
            font.Draw(surface_, inner.x + 4, inner.y + 3, shown, 0x000000);
        }
        for (size_t k = 0; k < buttons_.size(); ++k) {
            const Button& b = buttons_[k];
            // The first button gets the blue frame, matching the code that Return gives.
            SDL_FillRect(surface_, &b.rect, k == 0 ? 0xFF3070C0u : 0xFF808080u);
            SDL_Rect inner = {b.rect.x + 1, b.rect.y + 1, b.rect.w - 2, b.rect.h - 2};
            SDL_FillRect(surface_, &inner, 0xFFE0E0E0u);
            font.Draw(surface_, b.rect.x + (b.rect.w - font.Width(b.label)) / 2, b.rect.y + (b.rect.h - lh) / 2,
                      b.label, 0x000000);
        }
        Show();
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
};

// ---------------------------------------------------------------------------
// The file picker: a path line over the list of a folder, OK and Cancel.

constexpr int PickerWidth = 560;
constexpr int PickerRows = 14;
// A folder listed beyond this many entries shows only these.
constexpr size_t PickerMostEntries = 5000;

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined is reported as not being one.
bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
bool IsPlainFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        // A too small buffer is doubled and tried again, from 4096 bytes up. Another error, or a
        // buffer already above 1 MiB, falls back to the root folder.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}
// Avoids a double slash at the root: "/" stays "/", while "/home" becomes "/home/".
std::string WithSlash(const std::string& folder) { return !folder.empty() && folder.back() == '/' ? folder : folder + "/"; }

// Works on two things at once: path_, the text being edited, and the listing of folder_. Selecting
// an entry rewrites path_, and Accept judges path_ alone, so typed and chosen names are checked in
// the same way. The request is held by reference and must outlive the window.
class PickerWindow : public TypedWindow {
public:
    explicit PickerWindow(const FilePickerRequest& request) : request_(request) {
        title_ = !request.title.empty() ? request.title : request.save ? "Save As" : "Open";
        std::string folder = request.folder.empty() ? CurrentFolder() : request.folder;
        // A relative folder is taken from the current one, and a folder that does not exist is
        // replaced by it. The result starts with a slash, which Resolve and the parent step rely
        // on.
        if (folder[0] != '/') folder = WithSlash(CurrentFolder()) + folder;
        if (!IsFolder(folder)) folder = CurrentFolder();
        Enter(folder);
        // Comes after Enter, which sets folder_.
        path_ = WithSlash(folder_) + request.fileName;
    }
    bool Open() {
        if (!CanOpen()) return false;
        Layout();
        if (!Create(title_, PickerWidth, height_)) return false;
        Draw();
        return true;
    }
    bool Answered() const { return answered_; }
    bool Chosen() const { return chosen_; }
    const std::string& Path() const { return answer_; }

    void Handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_TEXTINPUT: path_ += e.text.text; status_.clear(); break;
        case SDL_KEYDOWN:
            switch (e.key.keysym.sym) {
            case SDLK_BACKSPACE: PopCharacter(&path_); break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER: Accept(); break;
            case SDLK_ESCAPE: Finish(false); break;
            // With nothing selected, selected_ is -1 and the requested index may be negative;
            // Select clamps it, so either arrow key starts at the first entry.
            case SDLK_UP: Select(selected_ - 1); break;
            case SDLK_DOWN: Select(selected_ + 1); break;
            case SDLK_PAGEUP: Select(selected_ - PickerRows); break;
            case SDLK_PAGEDOWN: Select(selected_ + PickerRows); break;
            case SDLK_v:
                if ((e.key.keysym.mod & KMOD_CTRL) && SDL_HasClipboardText()) {
                    char* pasted = SDL_GetClipboardText();
                    path_ += pasted ? pasted : "";
                    SDL_free(pasted);
                }
                break;
            default: break;
            }
            break;
        // SDL reports a wheel turned away from the user as positive, which should move towards the
        // top of the list, hence the minus sign.
        case SDL_MOUSEWHEEL: Scroll(-e.wheel.y * 3); break;
        case SDL_MOUSEBUTTONDOWN: Click(e.button.x, e.button.y, e.button.clicks >= 2); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) Finish(false);
            break;
        default: break;
        }
        if (!answered_) Draw();
    }

private:
    struct Entry {
        std::string name;
        bool folder;
    };

    void Finish(bool chosen) {
        answered_ = true;
        chosen_ = chosen;
    }

    // Lists a folder: its parent, its folders, then its files that match the
    // first filter; hidden names are left out.
    void Enter(const std::string& folder) {
        // folder_ is stored without a trailing slash, except for the root itself.
        folder_ = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
        entries_.clear();
        // Added before the folder is read, so one that cannot be opened still offers a way back
        // up.
        if (folder_ != "/") entries_.push_back({"..", true});
        std::vector<Entry> folders, files;
        if (DIR* dir = opendir(folder_.c_str())) {
            while (dirent* d = readdir(dir)) {
                if (d->d_name[0] == '.') continue;
                // Names dropped by the filter do not count towards the limit. Sorting comes later,
                // so a longer folder shows the first names readdir returns, not the first by
                // alphabet.
                if (folders.size() + files.size() >= PickerMostEntries) break;
                const bool isFolder = IsFolder(WithSlash(folder_) + d->d_name);
                if (isFolder) folders.push_back({d->d_name, true});
                else if (request_.filters.empty() || FilePicker_Matches(request_.filters[0], d->d_name))
                    files.push_back({d->d_name, false});
            }
            closedir(dir);
        }
        // Compares bytes, so capital letters sort before small ones.
        auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
        std::sort(folders.begin(), folders.end(), byName);
        std::sort(files.begin(), files.end(), byName);
        entries_.insert(entries_.end(), folders.begin(), folders.end());
        entries_.insert(entries_.end(), files.begin(), files.end());
        // The old index and scroll position belong to the previous listing and could point past
        // the end of this one.
        selected_ = -1;
        top_ = 0;
    }

    std::string Resolve(const std::string& text) const {
        if (!text.empty() && text[0] == '/') return text;
        return WithSlash(folder_) + text;
    }

    // Resolves a trailing "/.." in the text itself: "/home/user/.." becomes "/home", and
    // "/home/.." becomes "/". Having entered a folder through a symbolic link, one therefore
    // returns to the folder holding the link.
    void EnterAndShow(const std::string& folder) {
        std::string target = folder;
        if (target.size() >= 3 && target.compare(target.size() - 3, 3, "/..") == 0) {
            target.resize(target.size() - 3);
            const size_t cut = target.rfind('/');
            target = cut == 0 || cut == std::string::npos ? "/" : target.substr(0, cut);
        }
        Enter(target);
        path_ = WithSlash(folder_);
        status_.clear();
    }

    void Accept() {
        const std::string path = Resolve(path_);
        // Checked first, so accepting a folder opens it instead of returning it. An empty path
        // line resolves to the listed folder and just lists it again.
        if (IsFolder(path)) {
            EnterAndShow(path);
            return;
        }
        if (path.empty() || path.back() == '/') {
            status_ = "Type or choose a file name.";
            return;
        }
        if (!request_.save && !IsPlainFile(path)) {
            status_ = "File not found.";
            return;
        }
        const size_t cut = path.rfind('/');
        // When saving, the file may be new but its folder must exist. A cut of 0 means the file
        // lies directly in the root, where substr would give an empty name.
        if (request_.save && !IsFolder(cut == 0 ? "/" : path.substr(0, cut))) {
            status_ = "The folder does not exist.";
            return;
        }
        // The first attempt on an existing file stores its path and warns; accepting the same path
        // again goes through. Since the path is compared, naming a different existing file asks
        // anew.
        if (request_.save && IsPlainFile(path) && confirm_ != path) {
            confirm_ = path;
            status_ = "The file exists: Return again replaces it.";
            return;
        }
        answer_ = path;
        Finish(true);
    }

    void Select(int index) {
        if (entries_.empty()) return;
        // Out-of-range indexes stop at the first or last entry, which lets the arrow and page keys
        // pass plain sums.
        selected_ = std::clamp(index, 0, static_cast<int>(entries_.size()) - 1);
        if (selected_ < top_) top_ = selected_;
        // Scrolls just far enough to show the selection: index 20 with 14 rows gives a top of 20 -
        // 14 + 1 = 7, so rows 7 to 20 are visible.
        if (selected_ >= top_ + PickerRows) top_ = selected_ - PickerRows + 1;
        const Entry& e = entries_[static_cast<size_t>(selected_)];
        path_ = WithSlash(folder_) + e.name + (e.folder && e.name != ".." ? "/" : "");
        if (e.name == "..") path_ = WithSlash(folder_) + "..";
        status_.clear();
    }

    void Scroll(int rows) {
        // Stops the last entry at the bottom of the list: 20 entries allow a top of at most 6, and
        // a list that fits does not scroll. The selection is left where it is, even if it moves
        // out of view.
        const int most = std::max(0, static_cast<int>(entries_.size()) - PickerRows);
        top_ = std::clamp(top_ + rows, 0, most);
    }

    void Click(int x, int y, bool twice) {
        const SDL_Point p = {x, y};
        if (SDL_PointInRect(&p, &ok_.rect)) {
            Accept();
            return;
        }
        if (SDL_PointInRect(&p, &cancel_.rect)) {
            Finish(false);
            return;
        }
        if (!SDL_PointInRect(&p, &list_)) return;
        // The 2 is the gap above the first row, as in Draw. With rows 18 high, a click 40 below
        // the list's top gives 38 / 18 = 2, the third visible row.
        const int row = top_ + (y - list_.y - 2) / rowHeight_;
        if (row < 0 || row >= static_cast<int>(entries_.size())) return;
        const Entry e = entries_[static_cast<size_t>(row)];
        // A folder opens on a single click, while a file is selected first and accepted on a
        // double click.
        if (e.folder) {
            EnterAndShow(WithSlash(folder_) + e.name);
            return;
        }
        Select(row);
        if (twice) Accept();
    }

    // Stacks the parts from top to bottom. With a line height of 16 the rows are 18 high, the list
    // starts at 44 and is 14 * 18 + 4 = 256 high, the status line is at 306, the buttons at 328,
    // and the window is 366 high.
    void Layout() {
        DialogFont& font = Font();
        const int lh = font.LineHeight();
        rowHeight_ = lh + 2;
        int y = Margin;
        edit_ = {Margin, y, PickerWidth - 2 * Margin, lh + 8};
        y += lh + 16;
        list_ = {Margin, y, PickerWidth - 2 * Margin, PickerRows * rowHeight_ + 4};
        y += list_.h + 6;
        statusY_ = y;
        y += lh + 6;
        ok_ = {request_.save ? "Save" : "Open", 1, {PickerWidth - Margin - 2 * ButtonWidth - 8, y, ButtonWidth, ButtonHeight}};
        cancel_ = {"Cancel", 0, {PickerWidth - Margin - ButtonWidth, y, ButtonWidth, ButtonHeight}};
        height_ = y + ButtonHeight + Margin;
    }

    // The end of a long text stays in view.
    static std::string Tail(DialogFont& font, std::string text, int width) {
        while (!text.empty() && font.Width(text) > width) {
            // Removes the first byte and then the continuation bytes that belonged to it; left in
            // place, they would be decoded as characters of their own.
            text.erase(0, 1);
            while (!text.empty() && (static_cast<unsigned char>(text[0]) & 0xC0) == 0x80) text.erase(0, 1);
        }
        return text;
    }

    void Draw() {
        DialogFont& font = Font();
        SDL_FillRect(surface_, nullptr, 0xFFF0F0F0u);
        SDL_FillRect(surface_, &edit_, 0xFF3070C0u);
        SDL_Rect inner = {edit_.x + 1, edit_.y + 1, edit_.w - 2, edit_.h - 2};
        SDL_FillRect(surface_, &inner, 0xFFFFFFFFu);
        font.Draw(surface_, inner.x + 4, inner.y + 3, Tail(font, path_ + "|", inner.w - 8), 0x000000);

        SDL_FillRect(surface_, &list_, 0xFF808080u);
        inner = {list_.x + 1, list_.y + 1, list_.w - 2, list_.h - 2};
        SDL_FillRect(surface_, &inner, 0xFFFFFFFFu);
        // The second condition ends the loop early when fewer entries than rows remain.
        for (int r = 0; r < PickerRows && top_ + r < static_cast<int>(entries_.size()); ++r) {
            const Entry& e = entries_[static_cast<size_t>(top_ + r)];
            const int y = list_.y + 2 + r * rowHeight_;
            if (top_ + r == selected_) {
                SDL_Rect band = {inner.x, y, inner.w, rowHeight_};
                SDL_FillRect(surface_, &band, 0xFFC8D8F0u);
            }
            std::string shown = e.folder && e.name != ".." ? e.name + "/" : e.name;
            while (!shown.empty() && font.Width(shown) > inner.w - 12) PopCharacter(&shown);
            font.Draw(surface_, inner.x + 6, y, shown, e.folder ? 0x204080 : 0x000000);
        }
        if (!status_.empty()) font.Draw(surface_, Margin, statusY_, status_, 0x902020);
        for (const Button* b : {&ok_, &cancel_}) {
            SDL_FillRect(surface_, &b->rect, b == &ok_ ? 0xFF3070C0u : 0xFF808080u);
            SDL_Rect face = {b->rect.x + 1, b->rect.y + 1, b->rect.w - 2, b->rect.h - 2};
            SDL_FillRect(surface_, &face, 0xFFE0E0E0u);
            font.Draw(surface_, b->rect.x + (b->rect.w - font.Width(b->label)) / 2,
                      b->rect.y + (b->rect.h - font.LineHeight()) / 2, b->label, 0x000000);
        }
        Show();
    }

    const FilePickerRequest& request_;
    std::string title_;
    std::string folder_;
    std::string path_;
    std::string status_;
    // The existing file the user was last warned about when saving.
    std::string confirm_;
    // Filled by Accept just before it finishes with success, so it is empty after a cancel.
    std::string answer_;
    std::vector<Entry> entries_;
    // Index into entries_, not a row on screen; -1 means nothing is selected.
    int selected_ = -1;
    int top_ = 0;
    int rowHeight_ = 16;
    int statusY_ = 0;
    int height_ = 0;
    SDL_Rect edit_ = {}, list_ = {};
    Button ok_ = {"Open", 1, {}}, cancel_ = {"Cancel", 0, {}};
    bool answered_ = false;
    bool chosen_ = false;
};

// What an edit shows first: the default answer (login: the defaults).
std::string DefaultEdit(DialogKind kind) { return kind == DIALOG_INPUT || kind == DIALOG_LOGIN ? g_Dialog.answer : ""; }

// The pointer may lead into g_Dialog, so it is good for immediate use, not for keeping.
const char* ShownText(DialogKind kind) { return kind == DIALOG_LOGIN ? "Login" : g_Dialog.prompt.c_str(); }
const char* ShownCaption(DialogKind kind) { return kind == DIALOG_LOGIN ? "Login" : g_Dialog.caption.c_str(); }

// The answer when nobody is there to give one: OK or Yes with the defaults.
int AnswerUnattended(DialogKind kind, int id) {
    // Copies the defaults into local strings, which stay valid throughout the call to
    // InputQuery_Finish.
    const std::string edit = DefaultEdit(kind);
    const std::string password = kind == DIALOG_LOGIN ? g_Dialog.password : "";
    return InputQuery_Finish(kind, id, 1, edit.c_str(), password.c_str());
}

// The one modeless dialog. It is open while id is 0 or more, and the window alone does not tell,
// since a scripted dialog has none.
struct OpenDialog {
    DialogKind kind = DIALOG_MESSAGE;
    int id = -1;
    std::unique_ptr<DialogWindow> window;  // null while a scripted answer keeps it open
};
OpenDialog g_open;

// Takes what it needs and clears g_open before reporting, so InputQuery_Finish finds no dialog
// open and a new one opened during that call would not be wiped afterwards. The edit pointers must
// not lead into the window, which is destroyed first.
void FinishOpen(int button, const char* edit, const char* edit2) {
    const DialogKind kind = g_open.kind;
    const int id = g_open.id;
    g_open.window.reset();
    g_open.id = -1;
    InputQuery_Finish(kind, id, button, edit, edit2);
}

// A modal window's own loop, until it is answered or the application is asked
// to quit: the game waits, and a modeless dialog below keeps redrawing. A
// quit cancels the window and is passed on; true then.
template <typename Window>
bool RunModal(Window& window) {
    bool quit = false;
    while (!window.Answered() && !quit) {
        SDL_Event e;
        // The wait ends after at most 50 ms without an event, and the conditions are then checked
        // again.
        if (!SDL_WaitEventTimeout(&e, 50)) continue;
        if (e.type == SDL_QUIT) {
            quit = true;
        } else if (EventWindow(e) == window.Id()) {
            // Events that fit neither this branch nor the next are taken off the queue and
            // dropped, so input meant for the game's window has no effect while the dialog is up.
            window.Handle(e);
        } else if (g_open.window && EventWindow(e) == g_open.window->Id() && e.type == SDL_WINDOWEVENT) {
            InputQueryM_HandleEvent(e);
        }
    }
    if (quit) {
        // The loop has consumed the quit event, so a new one is queued for whoever reads events
        // next.
        SDL_Event again{};
        again.type = SDL_QUIT;
        SDL_PushEvent(&again);
    }
    return quit;
}

}  // namespace

// Returns what InputQuery_Finish makes of the answer; the id is -1 because no modeless dialog is
// involved. Questions go to Dialog_ShowButtons and never reach DialogWindow here.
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
        // A modal call has to return an answer, so a script asking to stay open is treated as
        // pressing the first button.
        const int button = scripted.button == DialogAnswer_StayOpen ? 1 : scripted.button;
        return InputQuery_Finish(kind, -1, button, scripted.text.c_str(), scripted.text2.c_str());
    }
    const bool unattended = Dialog_Unattended();
    Dialog_NoteShown(ShownCaption(kind), ShownText(kind), edit.c_str(), unattended);
    DialogWindow window(kind);
    // The order of the test matters: in unattended mode no window is opened. A window that cannot
    // be made gets the default answer too, so the caller is not left waiting.
    if (unattended || !window.Open()) return AnswerUnattended(kind, -1);

    const bool quit = RunModal(window);
    // Quitting counts as button 0. The edit pointers belong to the local window, which lives until
    // this call has returned.
    return InputQuery_Finish(kind, -1, quit ? 0 : window.Chosen(), window.Edit(0), window.Edit(1));
}

// Returns without waiting. The dialog is either finished before the return or left in g_open for
// later events.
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
        // With a stay-open script, id remains set and window null until InputQueryM_AnswerOpen or
        // InputQueryM_CloseModeless ends it.
        return;
    }
    const bool unattended = Dialog_Unattended();
    Dialog_NoteShown(ShownCaption(kind), ShownText(kind), edit.c_str(), unattended);
    if (!unattended) {
        auto window = std::make_unique<DialogWindow>(kind);
        if (window->Open()) {
            // Stored after Open has succeeded, so a window in g_open is one that can be drawn.
            g_open.window = std::move(window);
            return;
        }
    }
    // Cleared before the answer is reported, in the same order as in FinishOpen.
    g_open.id = -1;
    AnswerUnattended(kind, id);
}

int InputQueryM_OpenId() { return g_open.id; }

unsigned InputQueryM_OpenWindowId() { return g_open.window ? g_open.window->Id() : 0; }

// Drops the dialog without calling InputQuery_Finish, so no answer is reported.
void InputQueryM_CloseModeless() {
    g_open.window.reset();
    g_open.id = -1;
}

// Answers the open dialog from code. A null text means what the dialog holds now: the window's
// edit line, or the default if a script keeps it open without a window. Does nothing when no
// dialog is open.
void InputQueryM_AnswerOpen(int button, const char* edit, const char* edit2) {
    if (g_open.id < 0) return;
    std::string first = edit ? edit : g_open.window ? g_open.window->Edit(0) : DefaultEdit(g_open.kind);
    std::string second = edit2 ? edit2 : g_open.window ? g_open.window->Edit(1) : std::string(g_Dialog.password);
    FinishOpen(button, first.c_str(), second.c_str());
}

// Returns true when the event belonged to the modeless dialog, even if it changed nothing there.
bool InputQueryM_HandleEvent(const SDL_Event& event) {
    if (!g_open.window) return false;
    const Uint32 window = EventWindow(event);
    if (window == 0 || window != g_open.window->Id()) return false;
    g_open.window->Handle(event);
    if (g_open.window->Answered()) {
        // Copied because FinishOpen destroys the window that owns these texts before it passes
        // them on.
        const std::string first = g_open.window->Edit(0), second = g_open.window->Edit(1);
        FinishOpen(g_open.window->Chosen(), first.c_str(), second.c_str());
    }
    return true;
}

// Returns false if the window cannot be made, the user cancels or the application quits; path is
// left untouched then.
bool InputQueryM_PickFile(const FilePickerRequest& request, std::string* path) {
    PickerWindow window(request);
    if (!window.Open()) return false;
    if (RunModal(window) || !window.Chosen()) return false;
    *path = window.Path();
    return true;
}
