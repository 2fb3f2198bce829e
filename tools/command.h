// What every subcommand shares: its options parsed from a table, its usage
// text for `koaenc help`, its failures printed as one line, and passwords
// taken from --pass-file or the terminal.
#ifndef KOAENC_TOOLS_COMMAND_H
#define KOAENC_TOOLS_COMMAND_H

#include <string>
#include <utility>
#include <vector>

#include "tool_util.h"

namespace tool {

// The options given, in order, and the other arguments.
struct Args {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positional;

    bool has(const std::string& name) const;
    // The last value of the option, or fallback.
    std::string get(const std::string& name, const std::string& fallback = std::string()) const;
    // A whole number in [low, high]; fallback when absent; throws Failed.
    long number(const std::string& name, long low, long high, long fallback) const;
};

struct CommandDef {
    const char* name;                 // "sign", "ca init"
    const char* usage;                // the help text
    std::vector<const char*> values;  // options that take a value
    std::vector<const char*> flags;   // options that take none
    size_t min_positional;
    size_t max_positional;
    void (*body)(const Args& args);  // throws Failed
};

// Parses, runs and reports: 0 done (or --help), 1 failed, 2 a usage error.
int run_command(const CommandDef& command, int argc, char** argv);

// The password of --pass-file, or asked on the terminal (twice when confirm).
// Throws Failed when neither gives one, or when it is empty.
void get_password(const Args& args, const char* prompt, bool confirm, Secret* out);

}  // namespace tool

#endif
