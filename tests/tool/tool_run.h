// Running the built koaenc program as a user runs it, for the tool's tests.
#ifndef KOAENC_TESTS_TOOL_TOOL_RUN_H
#define KOAENC_TESTS_TOOL_TOOL_RUN_H

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace koatest {

// What an RSA key of the tool signs with by default, as openssl names it.
constexpr const char kDefaultRsaSignature[] = "sha256WithRSAEncryption";

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
    long err_lines() const { return static_cast<long>(std::count(err.begin(), err.end(), '\n')); }
};

// The koaenc command line for the arguments, each quoted.
inline std::string tool_command(const std::vector<std::string>& args) {
    std::string cmd = quote(KOAENC_TOOL);
    for (const std::string& a : args) cmd += " " + quote(a);
    return cmd;
}

// Runs the tool with standard input from /dev/null and without a controlling
// terminal, so that a prompt cannot hang the test. prefix goes before the
// command in the shell ("ulimit -f 2;", "timeout 1").
inline Result tool(const std::vector<std::string>& args, const std::string& prefix = std::string()) {
    static int counter = 0;
    const std::string err_file = "/tmp/koaenc-tool-err-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const bool wrapped = prefix.compare(0, 8, "timeout ") == 0;
    const std::string line = wrapped ? prefix + " " + tool_command(args) : prefix + " exec " + tool_command(args);
    const std::string cmd = "setsid -w sh -c " + quote(line) + " </dev/null 2>" +
                            quote(err_file);
    Result r;
    r.out = run(cmd, &r.status);
    const Bytes err = read_file(err_file);
    r.err.assign(err.begin(), err.end());
    unlink(err_file.c_str());
    return r;
}

inline std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

inline bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

inline std::string text_of(const std::string& path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

inline void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace koatest

#endif
