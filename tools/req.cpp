// koaenc req: a key and a PKCS#10 request for it, to be signed by a CA
// (`koaenc sign`, or any other). The key is written beside the request,
// encrypted under a password.
#include <cstdio>
#include <string>

#include "command.h"
#include "commands.h"
#include "files.h"
#include "pki.h"
#include "signer.h"

namespace tool {

// Makes a key pair, builds a PKCS#10 request signed with it, and writes the request and the
// encrypted key as two files in one directory. run_req passes a fixed command definition to
// run_command, with make_request as the handler that does the work. The handler settles the paths
// and names first, then generates the key, asks for the password, and holds both files in memory
// until a single publish call.
const char kReqUsage[] =
    "usage: koaenc req [options] --subject TEXT OUT\n"
    "  Makes a key and a PKCS#10 request signed by it, in PEM at OUT; the\n"
    "  key goes beside it as an encrypted PKCS#8 PEM (OUT without its .pem,\n"
    "  .csr or .req ending, then .key.pem). Alternative names go into the\n"
    "  request's extensionRequest, where `koaenc sign` finds them.\n"
    "  --subject TEXT     the subject, e.g. \"CN=www.example.cn,O=示例,C=CN\"\n"
    "  --key KIND         rsa:2048 (default), rsa:3072, rsa:4096, ec:P-256,\n"
    "                     ec:P-384, ec:P-521, ed25519, ed448, sm2\n"
    "  --digest NAME      sha256, sha384, sha512 or sm3 (default: see koaenc\n"
    "                     help issue)\n"
    "  --dns NAME, --ip A.B.C.D, --email ADDR, --upn NAME\n"
    "                     alternative names (repeatable)\n"
    "  --pass-file FILE   the key's password is the first line of FILE\n"
    "                     (without it the password is asked on the terminal)\n"
    "  --force            replace OUT and its key file when they exist\n";

namespace {

// Drops at most one ending, because the loop stops at the first match: "a.csr.pem" gives
// "a.csr.key.pem". A path that is nothing but ".pem" keeps it, since the stem must be longer than
// the ending.
std::string key_path_for(const std::string& out) {
    std::string stem = out;
    for (const char* ending : {".pem", ".csr", ".req"}) {
        const std::string e = ending;
        if (stem.size() > e.size() && stem.compare(stem.size() - e.size(), e.size(), e) == 0) {
            stem.erase(stem.size() - e.size());
            break;
        }
    }
    return stem + ".key.pem";
}

void make_request(const Args& args) {
    const std::string out = args.positional[0];
    if (out.empty() || out.back() == '/') fail("the output must name a file");
    if (!args.has("--subject")) fail("--subject TEXT names the request's subject");
    const std::string key_path = key_path_for(out);
    // publish takes one directory and bare file names, so both paths must share a parent.
    if (parent_of(key_path) != parent_of(out)) fail("the key file must go beside the request");
    const Bytes subject = name_der(args.get("--subject"), "--subject");
    AltNames names;
    // All options pass through here, --subject and --key included, so alt_name_option has to leave
    // alone the flags that are not alternative names.
    for (const auto& o : args.options) alt_name_option(o.first, o.second, &names);

    Pkey key = generate_key(args.get("--key", kDefaultKey));
    const Scheme scheme = scheme_for(key.get(), args.get("--digest"));
    Secret password;
    get_password(args, "Key password: ", true, &password);
    const Bytes req = request(key.get(), scheme, subject, names, std::string());
    const std::vector<OutFile> files = {
        {base_name(out), bytes_of(pem("CERTIFICATE REQUEST", req)), 0644, "PKCS#10 request, PEM"},
        {base_name(key_path), encrypted_key_pem(key.get(), password), 0600, "its key, encrypted PKCS#8 PEM"},
    };
    // The wipe has to stay below the list above, whose second entry encrypts the key under this
    // password.
    password.wipe();
    publish(parent_of(out), files, args.has("--force"));
    std::printf("%s: PKCS#10 request, PEM (%s)\n%s: its key, encrypted PKCS#8 PEM\n", out.c_str(),
                key_description(key.get()).c_str(), key_path.c_str());
}

}  // namespace

int run_req(int argc, char** argv) {
    static const CommandDef command = {
        "req", kReqUsage, {"--subject", "--key", "--digest", "--dns", "--ip", "--email", "--upn", "--pass-file"},
        {"--force"}, 1, 1, make_request};
    return run_command(command, argc, argv);
}

}  // namespace tool
