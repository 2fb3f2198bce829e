// koaenc: a command-line tool over the koaenc library.
//   koaenc issue DIR     issue a small PKI into DIR
//   koaenc show FILE...  print what the files hold
// The library builds and reads the objects; the tool makes the keys and
// signs with OpenSSL, as any caller of the library does.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

const char kUsage[] =
    "usage: koaenc issue [options] DIR\n"
    "       koaenc show [--pass-file FILE] FILE...\n"
    "       koaenc help [issue|show]\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "issue") == 0) return tool::run_issue(argc - 2, argv + 2);
    if (std::strcmp(command, "show") == 0) return tool::run_show(argc - 2, argv + 2);
    if (std::strcmp(command, "help") == 0 || std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
        if (argc > 2 && std::strcmp(argv[2], "issue") == 0) std::fputs(tool::kIssueUsage, stdout);
        else if (argc > 2 && std::strcmp(argv[2], "show") == 0) std::fputs(tool::kShowUsage, stdout);
        else std::fputs(kUsage, stdout);
        return 0;
    }
    std::fprintf(stderr, "koaenc: unknown command %s\n%s", command, kUsage);
    return 2;
}
