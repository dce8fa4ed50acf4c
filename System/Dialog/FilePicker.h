// The file picker behind the open and save dialogs: a scripted answer when one
// is queued (System/Dialog), nothing when nobody is there to answer (the
// request goes to stderr and the answer is cancel, since a picked path lets the
// game write outside its save area), else zenity when it is on PATH, else
// kdialog, else the engine's own picker window (handed in by the caller, which
// lives above this layer). The process's current folder is the same after the
// picker as before.
#pragma once

#include <string>
#include <vector>

struct FilePickerFilter {
    std::string description;
    std::vector<std::string> patterns;  // "*.png"; "*.*" stands for every file
};

struct FilePickerRequest {
    bool save = false;
    std::string title;     // empty: the picker's own
    std::string folder;    // empty: the current folder
    std::string fileName;  // shown first
    std::vector<FilePickerFilter> filters;
};

// The filter text of the dialogs: description and pattern list, separated by
// "|", pair after pair; the patterns of one list are separated by ";". A
// description without its pattern list is dropped.
std::vector<FilePickerFilter> FilePicker_ParseFilter(const char* filter);
// Whether a file name matches a pattern list as the pickers apply it (letter
// case ignored, "*.*" every file).
bool FilePicker_Matches(const FilePickerFilter& filter, const char* name);

// The argument lists of the external pickers for a request.
std::vector<std::string> FilePicker_ZenityArgs(const FilePickerRequest& request);
std::vector<std::string> FilePicker_KdialogArgs(const FilePickerRequest& request);

// The engine's own picker: true with the path chosen; false when cancelled or
// when it cannot be shown.
using FilePickerWindow = bool (*)(const FilePickerRequest& request, std::string* path);

// Runs the picker for request; true with the chosen path, false for cancel.
bool FilePicker_Run(const FilePickerRequest& request, FilePickerWindow ownWindow, std::string* path);

// Where an executable of that name is on PATH; empty when nowhere.
std::string FilePicker_FindOnPath(const char* name);

// Runs a picker program with argv (argv[0] found on PATH), pumping the game
// window's events while it runs. Its first output line answers when it is the
// only one and holds a full path; exit status 1, no output, several lines or
// a line that is no path cancel.
bool FilePicker_RunProgram(const std::vector<std::string>& argv, std::string* path);
