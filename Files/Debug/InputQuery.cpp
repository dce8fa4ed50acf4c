/*
 * Runs the input, question, message and login dialogs, either modally or as queued asynchronous
 * requests. A queued dialog is an HTTP request context without a URL: the answer is stored in it
 * as if downloaded, its state becomes finished, and its completion callback then dequeues it,
 * opens the next dialog and builds the event's map. g_Dialog holds the texts of the dialog being
 * shown, so queued requests keep their own copies until their turn. InputQuery_Finish is where a
 * pressed button becomes an answer for both paths.
 */
#include "Files/Debug/InputQuery.h"

#include <cstdlib>
#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Linux/InputQueryM.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"

DialogState g_Dialog;
// The head is the newest request and nextDialog leads to older ones, so the tail is the dialog on
// screen.
DIALOG_REQ_CONTEXT* g_DialogQueue = nullptr;

namespace {

// Bytes of text that fit in limit bytes without splitting a character.
size_t FittingBytes(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    // text[cut] is the first byte left out; if it is a UTF-8 continuation byte, the cut moves back
    // to the start of that character. With "abcé" (5 bytes) and limit 4, byte 4 is a continuation,
    // so the result is 3 and the whole é is dropped.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// The copy comes from the memory manager because its owners release it with MemMgr_Free. The
// explicit length lets it carry text with a zero inside.
char* ManagedCopy(const char* text, size_t length) {
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}
char* ManagedCopy(const char* text) { return text ? ManagedCopy(text, std::strlen(text)) : nullptr; }

// The leading number of an answer, 0 when it does not start with one.
double LeadingNumber(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

DIALOG_REQ_CONTEXT* Oldest() {
    DIALOG_REQ_CONTEXT* c = g_DialogQueue;
    while (c && c->nextDialog) c = c->nextDialog;
    return c;
}

// Walks the links instead of the nodes, so removing the head needs no special case. A context that
// is not queued is left alone, which lets the destructor call this again after a completion has
// already done so.
void Unqueue(DIALOG_REQ_CONTEXT* context) {
    for (DIALOG_REQ_CONTEXT** link = &g_DialogQueue; *link; link = &(*link)->nextDialog) {
        if (*link == context) {
            *link = context->nextDialog;
            context->nextDialog = nullptr;
            return;
        }
    }
}

const char* DataText(const HTTP_REQ_CONTEXT* c) { return c->data ? reinterpret_cast<const char*>(c->data) : ""; }

// Each completion leaves the queue, lets the next dialog open and fires the
// asynchronous dialog event.
int CompleteText(HTTP_REQ_CONTEXT* base, void*, int32_t* mapIndex) {
    auto* c = static_cast<DIALOG_REQ_CONTEXT*>(base);
    // Must come before Dialog_ShowNext, which picks the oldest queued request and would otherwise
    // open this same dialog again.
    Unqueue(c);
    Dialog_ShowNext();
    const char* answer = DataText(c);
    *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr},
                                         {"result", 0.0, answer},
                                         {"value", LeadingNumber(answer), nullptr},
                                         {"status", static_cast<double>(c->http_status), nullptr}});
    return 63;
}
int CompleteMessage(HTTP_REQ_CONTEXT* base, void*, int32_t* mapIndex) {
    auto* c = static_cast<DIALOG_REQ_CONTEXT*>(base);
    Unqueue(c);
    Dialog_ShowNext();
    *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr},
                                         {"status", static_cast<double>(c->http_status), nullptr}});
    return 63;
}
int CompleteLogin(HTTP_REQ_CONTEXT* base, void*, int32_t* mapIndex) {
    auto* c = static_cast<DIALOG_REQ_CONTEXT*>(base);
    Unqueue(c);
    Dialog_ShowNext();
    const char* text = DataText(c);
    const size_t size = c->data ? static_cast<size_t>(c->data_size) : 0;
    std::string userName, password;
    // A positive status is the user name's length plus one, which is also the password's offset.
    // For "bob" and "pw" the data is "bob", zero, "pw", zero with status 4: three bytes of name,
    // password from byte 4. A cancelled login has status 0 and size 1, so both texts stay empty.
    if (c->http_status > 0) {
        userName.assign(text, static_cast<size_t>(c->http_status - 1));
        password = text + c->http_status;
    } else if (size > 1) {
        password = text + 1;  // an empty user name: the password follows the separator
    }
    *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr},
                                         {"username", 0.0, userName.c_str()},
                                         {"password", 0.0, password.c_str()},
                                         {"status", static_cast<double>(c->http_status), nullptr}});
    return 63;
}

// Questions share the text completion: "1" gives value 1 and the empty text of a cancel gives 0.
HttpCompletionCallback CompletionOf(DialogKind kind) {
    switch (kind) {
    case DIALOG_MESSAGE: return CompleteMessage;
    case DIALOG_LOGIN: return CompleteLogin;
    default: return CompleteText;
    }
}

int Queue(DialogKind kind, const char* first, const char* second, const char* third) {
    Graphics::ExitFullscreen();
    // Taken before the new request is linked in. If others were waiting, one of them is already on
    // screen and the completions will reach this one in order; opening it now would overwrite
    // g_Dialog under the visible dialog.
    const bool wasEmpty = g_DialogQueue == nullptr;
    auto* context = new DIALOG_REQ_CONTEXT(kind, first, second, third);
    context->nextDialog = g_DialogQueue;
    g_DialogQueue = context;
    const int id = context->id;
    if (wasEmpty) Dialog_ShowNext();
    return id;
}

// Takes ownership of text, which must come from the memory manager: it is freed when the request
// no longer exists, otherwise it replaces the context's data.
void Deliver(int id, int status, char* text) {
    HTTP_REQ_CONTEXT* c = Http_FindContext(id);
    if (!c) {
        MemMgr_Free(text);
        return;
    }
    MemMgr_Free(c->data);
    c->http_status = status;
    c->data = reinterpret_cast<uint8_t*>(text);
    const int32_t size = static_cast<int32_t>(std::strlen(text) + 1);
    c->data_size = size;
    c->downloaded.store(size);
    // Stored last and with release order, so a thread that reads the finished state with acquire
    // order also sees the status, data and size written above.
    c->state.store(REQUEST_FINISHED, std::memory_order_release);
}

constexpr char LoginSeparator = '\n';

}  // namespace

void Dialog_CopyToBuffer(char (&buffer)[DialogBufferSize], const char* text) {
    if (!text) text = "";
    const size_t length = FittingBytes(text, std::strlen(text), DialogBufferSize - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
}

std::string Dialog_CutText(const char* text) {
    if (!text) return "";
    return std::string(text, FittingBytes(text, std::strlen(text), DialogBufferSize - 1));
}

// Cuts to DialogEditUnits UTF-16 units first, then to the bytes a dialog buffer holds. When one
// unit is left and the next character needs two, the loop stops before it, so a surrogate pair is
// not counted by half.
std::string Dialog_EditText(const char* text) {
    if (!text) return "";
    // Count UTF-16 units: a four-byte sequence takes two.
    size_t at = 0;
    int units = 0;
    while (text[at] && units < DialogEditUnits) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const int need = lead >= 0xF0 ? 2 : 1;
        if (units + need > DialogEditUnits) break;
        units += need;
        ++at;
        while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(text, FittingBytes(text, at, DialogBufferSize - 1));
}

// The texts are copied, so the caller's strings need not outlive the call. A null text stays null.
DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(DialogKind kind_, const char* first_, const char* second_, const char* third_)
    : HTTP_REQ_CONTEXT(nullptr, 0, CompletionOf(kind_), nullptr, nullptr),
      nextDialog(nullptr),
      first(ManagedCopy(first_)),
      second(ManagedCopy(second_)),
      third(ManagedCopy(third_)),
      kind(kind_) {
    flag = 1;
}

// A request can be destroyed while its dialog is still open or waiting. The window is closed if it
// belongs to this id, and the context leaves the queue so that no link points at freed memory.
DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT() {
    if (InputQueryM_OpenId() == id) InputQueryM_CloseModeless();
    Unqueue(this);
    MemMgr_Free(first);
    MemMgr_Free(second);
    MemMgr_Free(third);
}

// Blocks until the dialog ends. The result is written only when the dialog returns 1; on any other
// outcome the caller's string is unchanged.
bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* result) {
    Graphics::ExitFullscreen();
    g_Dialog.caption = Dialog_CutText(caption);
    g_Dialog.prompt = Dialog_CutText(prompt);
    Dialog_CopyToBuffer(g_Dialog.answer, defaultText);
    if (InputQueryM_RunModal(DIALOG_INPUT) != 1) return false;
    *result = g_Dialog.answer;
    return true;
}

bool InputQuery_Question(const char* caption, const char* prompt) {
    Graphics::ExitFullscreen();
    g_Dialog.caption = Dialog_CutText(caption);
    g_Dialog.prompt = Dialog_CutText(prompt);
    return InputQueryM_RunModal(DIALOG_QUESTION) == 1;
}

int Dialog_StringAsync(const char* caption, const char* prompt, const char* defaultText) {
    return Queue(DIALOG_INPUT, caption, prompt, defaultText ? defaultText : "");
}
int Dialog_QuestionAsync(const char* caption, const char* text) { return Queue(DIALOG_QUESTION, caption, text, nullptr); }
int Dialog_MessageAsync(const char* caption, const char* text) { return Queue(DIALOG_MESSAGE, caption, text, nullptr); }
int Dialog_LoginAsync(const char* userName, const char* password) {
    return Queue(DIALOG_LOGIN, userName, password, nullptr);
}

// Fills g_Dialog from the oldest request and opens it, but leaves it queued until its completion
// runs. That keeps the queue non-empty while a dialog is up, which is how Queue knows not to open
// another. A login uses its first two texts as user name and password, where the other kinds have
// caption and prompt.
void Dialog_ShowNext() {
    DIALOG_REQ_CONTEXT* c = Oldest();
    if (!c) return;
    if (c->kind == DIALOG_LOGIN) {
        Dialog_CopyToBuffer(g_Dialog.answer, c->first);
        Dialog_CopyToBuffer(g_Dialog.password, c->second);
    } else {
        g_Dialog.caption = Dialog_CutText(c->first);
        g_Dialog.prompt = Dialog_CutText(c->second);
        if (c->kind == DIALOG_INPUT) Dialog_CopyToBuffer(g_Dialog.answer, c->third);
    }
    InputQueryM_OpenModeless(c->kind, c->id);
}

void Dialog_Complete(int id, int status, char* text) { Deliver(id, status, text); }

// Expects the user name, one separator byte and the password in text, with userNameLength the
// separator's index. The separator is overwritten with a zero, splitting the block into two
// strings. With length 0 it stays in place, and the completion skips it.
void Dialog_CompleteLogin(int id, int userNameLength, char* text) {
    int status = userNameLength;
    if (userNameLength != 0) {
        text[userNameLength] = 0;
        status = userNameLength + 1;
    }
    HTTP_REQ_CONTEXT* c = Http_FindContext(id);
    if (!c) {
        MemMgr_Free(text);
        return;
    }
    // The size covers the password behind the zero that now ends the user name.
    MemMgr_Free(c->data);
    // strlen would stop at the zero just written, so the two parts are measured separately: "bob"
    // and "pw" give 3 + 1 + 2 + 1 = 7. With an empty user name the separator is still there and
    // one strlen covers everything.
    const size_t size = userNameLength != 0 ? userNameLength + 1 + std::strlen(text + userNameLength + 1) + 1
                                            : std::strlen(text) + 1;
    c->http_status = status;
    c->data = reinterpret_cast<uint8_t*>(text);
    c->data_size = static_cast<int32_t>(size);
    c->downloaded.store(static_cast<int32_t>(size));
    c->state.store(REQUEST_FINISHED, std::memory_order_release);
}

// A negative id means a modal dialog, whose outcome is only the return value and g_Dialog. With a
// valid id a managed copy of the answer is delivered to the request as well. Button 1 is
// acceptance.
int InputQuery_Finish(DialogKind kind, int id, int button, const char* edit, const char* edit2) {
    const bool async = id >= 0;
    switch (kind) {
    case DIALOG_INPUT:
        if (button == 1) {
            Dialog_CopyToBuffer(g_Dialog.answer, Dialog_EditText(edit).c_str());
            if (async) Dialog_Complete(id, 1, ManagedCopy(g_Dialog.answer));
            return 1;
        }
        g_Dialog.answer[0] = 0;
        // A cancel is delivered too, since it is the completion that takes the request off the
        // queue and lets the next dialog open.
        if (async) Dialog_Complete(id, 0, ManagedCopy(""));
        return 0;
    case DIALOG_QUESTION:
        if (button == 1) {
            Dialog_CopyToBuffer(g_Dialog.answer, "1");
            if (async) Dialog_Complete(id, 1, ManagedCopy("1"));
            g_TraceConsole->Output("Finished dialog - IDOK\n");
            return 1;
        }
        g_Dialog.answer[0] = 0;
        if (async) Dialog_Complete(id, 0, ManagedCopy(""));
        g_TraceConsole->Output("Finished dialog - IDCANCEL\n");
        return 0;
    // The button is not looked at: however a message is closed, it counts as confirmed with status
    // 1.
    case DIALOG_MESSAGE:
        Dialog_CopyToBuffer(g_Dialog.answer, "OK");
        if (async) Dialog_Complete(id, 1, ManagedCopy("OK"));
        return 1;
    case DIALOG_LOGIN: {
        if (button != 1) {
            if (async) Dialog_CompleteLogin(id, 0, ManagedCopy(""));
            return 0;
        }
        // Each part cut to a buffer; together they may exceed one.
        char user[DialogBufferSize], password[DialogBufferSize];
        Dialog_CopyToBuffer(user, Dialog_EditText(edit).c_str());
        Dialog_CopyToBuffer(password, Dialog_EditText(edit2).c_str());
        const std::string joined = std::string(user) + LoginSeparator + password;
        Dialog_CopyToBuffer(g_Dialog.answer, user);
        // The length is taken from the cut user name, not from the edit field, so it is exactly
        // the separator's index in the joined text.
        if (async)
            Dialog_CompleteLogin(id, static_cast<int>(std::strlen(user)), ManagedCopy(joined.c_str(), joined.size()));
        return 1;
    }
    }
    return 0;
}
