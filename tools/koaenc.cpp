// koaenc: a command-line tool over the koaenc library. The library builds
// and reads the objects; the tool makes the keys and signs with OpenSSL, as
// any caller of the library does.
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "tool_util.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* usage;
    const char* summary;
};

const Command kCommands[] = {
    {"ca", tool::run_ca, tool::kCaUsage, "ca init DIR               make a CA (key, certificate, database) in DIR"},
    {"req", tool::run_req, tool::kReqUsage, "req --subject TEXT OUT    make a key and a PKCS#10 request"},
    {"sign", tool::run_sign, tool::kSignUsage, "sign --ca DIR REQ OUT     issue a certificate for a request"},
    {"revoke", tool::run_revoke, tool::kRevokeUsage, "revoke --ca DIR SERIAL    revoke a certificate"},
    {"crl", tool::run_crl, tool::kCrlUsage, "crl --ca DIR OUT          write the CA's next CRL"},
    {"list", tool::run_list, tool::kListUsage, "list --ca DIR             what the CA issued and revoked"},
    {"issue", tool::run_issue, tool::kIssueUsage, "issue DIR                 a whole demo PKI in one go"},
    {"show", tool::run_show, tool::kShowUsage, "show FILE...              print what the files hold"},
};

void summary(FILE* to) {
    std::fputs("usage: koaenc COMMAND [options] ARGUMENTS\n"
               "  Builds and reads certificates, requests, CRLs, PKCS#12 and PKCS#7 files\n"
               "  with the koaenc library, and keeps a small CA in a folder.\n\n"
               "Commands:\n",
               to);
    for (const Command& c : kCommands) std::fprintf(to, "  koaenc %s\n", c.summary);
    std::fputs("  koaenc help [COMMAND]     the options of a command\n"
               "  koaenc --version          the version of koaenc\n",
               to);
}

// The whole reference (summary, then every command), which the man page is
// made from.
void full_help() {
    summary(stdout);
    for (const Command& c : kCommands) {
        std::printf("\n");
        std::fputs(c.usage, stdout);
    }
    std::printf("\nPasswords are read from --pass-file FILE (its first line) or asked on the\n"
                "terminal; never from the command line. koaenc never replaces a file\n"
                "unless --force is given, and a command that fails leaves every file as\n"
                "it was.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit fails a write with EFBIG, which the tool reports and
    // rolls back, instead of killing it half-way.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        summary(stderr);
        return 2;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "version") == 0) {
        std::printf("koaenc %s\n", KOAENC_VERSION_STRING);
        return 0;
    }
    const bool help = std::strcmp(name, "help") == 0 || std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0;
    if (help && argc == 2) {
        full_help();
        return 0;
    }
    for (const Command& c : kCommands) {
        if (help && std::strcmp(argv[2], c.name) == 0) {
            std::fputs(c.usage, stdout);
            return 0;
        }
        if (!help && std::strcmp(name, c.name) == 0) return c.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "koaenc: unknown command %s\n", help ? argv[2] : name);
    summary(stderr);
    return 2;
}
