/*
 * Gets a path for an open or save request, from a scripted answer, an external picker program or
 * the caller's own window, in that order. FilePicker_Run makes the choice; for zenity and kdialog
 * it builds an argument list from the request and hands it to FilePicker_RunProgram, which reads
 * the child's standard output and checks the exit status and the text. Failures and cancellation
 * both come back as false, with no separate error. The request is also written out as one line of
 * text for the dialog record.
 */
#include "System/Dialog/FilePicker.h"

#include <SDL.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "System/Dialog/Dialog.h"

extern char** environ;

namespace {

// More output than any path: the picker is not answering with one.
constexpr size_t MaxOutput = 1 << 20;

// An empty name leaves a trailing slash, "/saves" becoming "/saves/", which marks the start path
// as a folder rather than a file to select.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Where the picker starts: the folder and the name, as far as given.
std::string StartPath(const FilePickerRequest& request) {
    if (request.folder.empty()) return request.fileName;
    return Join(request.folder, request.fileName);
}

// Joins the patterns with blanks, the form both external pickers take. "*.*" becomes "*" because
// as a glob it would miss names without a dot: {"*.png", "*.*"} gives "*.png *".
std::string PatternList(const FilePickerFilter& filter) {
    std::string list;
    for (const std::string& p : filter.patterns) {
        if (!list.empty()) list += ' ';
        list += p == "*.*" ? "*" : p;
    }
    return list;
}

std::string Describe(const FilePickerRequest& request) {
    std::string text = request.save ? "save file" : "open file";
    const std::string start = StartPath(request);
    if (!start.empty()) text += " '" + start + "'";
    for (const FilePickerFilter& f : request.filters) text += " [" + f.description + " | " + PatternList(f) + "]";
    return text;
}

// Keeps the process's current folder across the picker, whatever the picker
// or the player does meanwhile.
class KeepFolder {
public:
    // Holds the folder itself open instead of its path, so the return works even if the folder is
    // renamed meanwhile. O_CLOEXEC keeps the descriptor out of the picker process.
    KeepFolder() : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~KeepFolder() {
        if (fd_ < 0) return;
        if (fchdir(fd_) != 0) std::fprintf(stderr, "file picker: cannot return to the current folder\n");
        close(fd_);
    }
    // A copy would close the same descriptor a second time.
    KeepFolder(const KeepFolder&) = delete;
    KeepFolder& operator=(const KeepFolder&) = delete;

private:
    int fd_;
};

}  // namespace

// Splits at "|" first, then pairs the parts: "Text|*.txt;*.log|All|*.*" gives four parts and two
// filters, the first with two patterns. Null or empty text gives no filters.
std::vector<FilePickerFilter> FilePicker_ParseFilter(const char* filter) {
    std::vector<FilePickerFilter> filters;
    if (!filter) return filters;
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = filter;; ++p) {
        // The terminating null ends a part just as "|" does, so the last part is stored before the
        // loop stops.
        if (*p == '|' || *p == 0) {
            parts.push_back(part);
            part.clear();
            if (*p == 0) break;
        } else {
            part += *p;
        }
    }
    for (size_t k = 0; k + 1 < parts.size(); k += 2) {
        FilePickerFilter f;
        f.description = parts[k];
        std::string pattern;
        // Runs one step past the end, where a made-up ";" flushes the last pattern.
        for (size_t i = 0; i <= parts[k + 1].size(); ++i) {
            const char c = i < parts[k + 1].size() ? parts[k + 1][i] : ';';
            if (c == ';') {
                // Blanks around a pattern are the writer's, not the pattern's.
                const size_t first = pattern.find_first_not_of(' ');
                const size_t last = pattern.find_last_not_of(' ');
                if (first != std::string::npos) f.patterns.push_back(pattern.substr(first, last - first + 1));
                pattern.clear();
            } else {
                pattern += c;
            }
        }
        // A blank pattern list accepts every file, so each parsed filter has at least one pattern.
        if (f.patterns.empty()) f.patterns.push_back("*");
        filters.push_back(f);
    }
    return filters;
}

bool FilePicker_Matches(const FilePickerFilter& filter, const char* name) {
    for (const std::string& p : filter.patterns)
        if (p == "*.*" || p == "*" || fnmatch(p.c_str(), name, FNM_CASEFOLD) == 0) return true;
    return false;
}

// Each element reaches the program as one argument with no shell between, so blanks and quotes in
// titles or paths need no escaping.
std::vector<std::string> FilePicker_ZenityArgs(const FilePickerRequest& request) {
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (request.save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    const std::string start = StartPath(request);
    if (!start.empty()) args.push_back("--filename=" + start);
    for (const FilePickerFilter& f : request.filters)
        args.push_back("--file-filter=" + f.description + " | " + PatternList(f));
    return args;
}

std::vector<std::string> FilePicker_KdialogArgs(const FilePickerRequest& request) {
    std::vector<std::string> args = {"kdialog", request.save ? "--getsavefilename" : "--getopenfilename"};
    const std::string start = StartPath(request);
    // kdialog takes the start path and the filter by position. The "." holds the first place when
    // there is no start path, or the filter would be read as one.
    args.push_back(start.empty() ? "." : start);
    // KDE's filter lines: "patterns|description".
    std::string filter;
    for (const FilePickerFilter& f : request.filters) {
        if (!filter.empty()) filter += '\n';
        filter += PatternList(f) + "|" + f.description;
    }
    if (!filter.empty()) args.push_back(filter);
    if (!request.title.empty()) {
        args.push_back("--title");
        args.push_back(request.title);
    }
    return args;
}

std::string FilePicker_FindOnPath(const char* name) {
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        const size_t colon = path.find(':', from);
        std::string folder = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        // An empty PATH entry, as in "/usr/bin::/bin", stands for the current folder.
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat info;
        // The regular-file test is needed because folders usually pass the X_OK check too.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos) return "";
        from = colon + 1;
    }
}

bool FilePicker_RunProgram(const std::vector<std::string>& argv, std::string* path) {
    if (argv.empty()) return false;
    int out[2];
    // Both ends close on exec, so the child keeps just the copy that adddup2 makes as its standard
    // output; dup2 clears the flag on that copy.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    // These pointers reach into argv's strings, which must stay unchanged through the spawn and
    // the messages that print args[0].
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or read would never report the end of output and the loop
    // below would not finish.
    close(out[1]);
    // posix_spawnp returns the error number itself, so strerror gets that value and not errno.
    if (spawned != 0) {
        close(out[0]);
        std::fprintf(stderr, "file picker: cannot run %s: %s\n", args[0], std::strerror(spawned));
        return false;
    }
    // The game's window stays alive while the picker is up.
    std::string output;
    bool tooLong = false;
    for (;;) {
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
        pollfd p = {out[0], POLLIN, 0};
        // Waits at most 50 ms, so window events are pumped about 20 times a second while the
        // picker is silent.
        const int ready = poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char block[4096];
        const ssize_t n = read(out[0], block, sizeof block);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        // Past the limit the output is still read but thrown away: a child blocked on a full pipe
        // could not exit, and waitpid would hang.
        if (output.size() + static_cast<size_t>(n) > MaxOutput) tooLong = true;
        else output.append(block, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // Starts the wait again when a signal interrupts it; reaping the child keeps it from staying a
    // zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Status 1 is the pickers' ordinary cancel and stays quiet. Other failures are reported, with
    // -1 for a child ended by a signal.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
            std::fprintf(stderr, "file picker: %s ended with status %d; taken as cancel\n", args[0],
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    if (tooLong) return false;
    // Removes the one newline that ends the answer: "/a/b.png\n" becomes "/a/b.png". Any newline
    // left after that means several lines.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    // One line, holding a full path; anything else is no answer.
    if (output.empty() || output.find('\n') != std::string::npos || output.find('\0') != std::string::npos ||
        output[0] != '/')
        return false;
    *path = output;
    return true;
}

bool FilePicker_Run(const FilePickerRequest& request, FilePickerWindow ownWindow, std::string* path) {
    // Declared first so that its destructor restores the folder on every return below.
    KeepFolder keep;
    const char* caption = request.title.empty() ? (request.save ? "Save As" : "Open") : request.title.c_str();
    DialogAnswer scripted;
    if (Dialog_TakeAnswer(&scripted)) {
        Dialog_NoteShown(caption, Describe(request).c_str(), StartPath(request).c_str(), false);
        // Button 1 with a text is a pick; any other button or an empty text cancels and leaves
        // *path alone.
        if (scripted.button != 1 || scripted.text.empty()) return false;
        *path = scripted.text;
        return true;
    }
    if (Dialog_Unattended()) {
        // Cancelled: a path picked without anybody there could lead the game's
        // writes anywhere.
        Dialog_NoteShown(caption, (Describe(request) + ": nobody to answer, cancelled").c_str(),
                         StartPath(request).c_str(), true);
        return false;
    }
    Dialog_NoteShown(caption, Describe(request).c_str(), StartPath(request).c_str(), false);
    // The first program found settles the request. If it is cancelled or fails, neither the next
    // program nor the own window is tried.
    if (!FilePicker_FindOnPath("zenity").empty()) return FilePicker_RunProgram(FilePicker_ZenityArgs(request), path);
    if (!FilePicker_FindOnPath("kdialog").empty())
        return FilePicker_RunProgram(FilePicker_KdialogArgs(request), path);
    if (ownWindow && ownWindow(request, path)) return true;
    return false;
}
