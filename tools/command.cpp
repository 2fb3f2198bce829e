/*
 * Turns a subcommand's arguments into one call of its body and an exit status. run_command sorts
 * them into options and positionals by the name lists of the CommandDef, checks the number of
 * positionals, and only then calls the body, which reads them back through Args. A Failed thrown
 * by the body, such as one from number or get_password, ends in run_command as one line on stderr
 * and status 1.
 */
#include "command.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tool {

bool Args::has(const std::string& name) const {
    return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
}

// A flag is stored with an empty value, so for a flag that was given this returns that and not the
// fallback.
std::string Args::get(const std::string& name, const std::string& fallback) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == name) return it->second;
    return fallback;
}

long Args::number(const std::string& name, long low, long high, long fallback) const {
    if (!has(name)) return fallback;
    const std::string text = get(name);
    char* end = nullptr;
    // strtol reports overflow only through errno, which it never clears itself. The test below
    // also refuses text without digits and text left over, as in 12x.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != 0 || v < low || v > high)
        fail(name + " takes a number in " + std::to_string(low) + ".." + std::to_string(high));
    return v;
}

namespace {

bool listed(const std::vector<const char*>& names, const std::string& a) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return a == n; });
}

int usage_error(const CommandDef& command, const std::string& message) {
    std::fprintf(stderr, "koaenc %s: %s\n%s", command.name, message.c_str(), command.usage);
    return 2;
}

}  // namespace

int run_command(const CommandDef& command, int argc, char** argv) {
    Args args;
    bool options_end = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (!options_end && a == "--help") {
            std::fputs(command.usage, stdout);
            return 0;
        }
        if (!options_end && a == "--") {  // the arguments after it may start with a dash
            options_end = true;
            continue;
        }
        // A lone dash is too short to be an option and counts as a positional.
        if (options_end || a.size() < 2 || a[0] != '-') {
            args.positional.push_back(a);
            continue;
        }
        if (listed(command.flags, a)) {
            args.options.emplace_back(a, std::string());
        } else if (listed(command.values, a)) {
            // The next argument is the value whatever it looks like: --subject --force makes
            // --force the subject.
            if (i + 1 >= argc) return usage_error(command, a + " needs a value");
            args.options.emplace_back(a, argv[++i]);
        } else {
            return usage_error(command, "unknown option " + a);
        }
    }
    if (args.positional.size() < command.min_positional) return usage_error(command, "missing arguments");
    if (args.positional.size() > command.max_positional) return usage_error(command, "too many arguments");
    try {
        command.body(args);
    } catch (const Failed& f) {
        std::fprintf(stderr, "koaenc %s: %s\n", command.name, f.message.c_str());
        return 1;
    }
    return 0;
}

void get_password(const Args& args, const char* prompt, bool confirm, Secret* out) {
    std::string error;
    const bool have = args.has("--pass-file") ? read_password_file(args.get("--pass-file"), out, &error)
                                              : prompt_password(prompt, confirm, out, &error);
    if (!have) fail("no password: " + error);
    if (out->text().empty()) fail("the password is empty");
}

}  // namespace tool
