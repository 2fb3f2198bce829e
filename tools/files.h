// Writing the tool's output without ever losing a file that was there: every
// file is written in full into a staging folder first, and only then moved
// into place, each move refusing to replace what exists. With force, files
// of the same name are moved aside and deleted only once every new file is
// in place; any failure puts them back.
#ifndef KOAENC_TOOLS_FILES_H
#define KOAENC_TOOLS_FILES_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tool_util.h"

namespace tool {

struct OutFile {
    std::string name;  // a plain file name inside the folder
    Bytes bytes;
    mode_t mode;       // before the umask
    std::string what;  // one line for the user: "CA certificate, PEM"
};

// Moves files into dir, creating dir when it does not exist. Without force a
// name that exists in dir fails before anything is written; with force it is
// replaced, unless it is a folder (never replaced). Throws Failed, and then
// dir holds exactly what it held before.
void publish(const std::string& dir, const std::vector<OutFile>& files, bool force);

// Throws Failed when dir exists and is not an empty folder, unless force is
// set and dir is a folder.
void require_empty_folder(const std::string& dir, bool force, const char* command);

// Holds off the signals that end a run from the keyboard or a session
// (INT, TERM, HUP, QUIT) while it lives, so that a run is not cut between
// moving files and recording them; they are delivered when it goes.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_old;
};

// "a/b" -> "a", "b" -> ".", "/b" -> "/"; and the last part of a path.
std::string parent_of(const std::string& path);
std::string base_name(const std::string& path);
// The path without trailing slashes ("/" stays).
std::string strip_slashes(std::string path);

}  // namespace tool

#endif
