// `koaenc show` names every algorithm and key kind of the library's table as
// `openssl x509 -text` does: the signature algorithm (with RSASSA-PSS
// parameters), the key algorithm, its size, curve and NIST name.
#include <gtest/gtest.h>

#include <sstream>

#include "support/signers.h"
#include "tool/tool_run.h"

using namespace koatest;

namespace {

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    const size_t last = line.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// The lines of openssl's listing that name algorithms, keys and parameters
// (its own wording for a PSS key's restrictions aside).
std::vector<std::string> naming_lines(const std::string& text) {
    static const char* const kStarts[] = {"Signature Algorithm:", "Public Key Algorithm:", "Public-Key:",
                                          "ASN1 OID:",           "NIST CURVE:",           "Hash Algorithm:",
                                          "Mask Algorithm:",     "Salt Length:",          "ED25519 Public-Key:",
                                          "ED448 Public-Key:"};
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::string t = trimmed(line);
        if (t.find("SHA2-") != std::string::npos || t.find("MGF1") != std::string::npos) continue;
        for (const char* start : kStarts)
            if (t.rfind(start, 0) == 0) out.push_back(t);
    }
    return out;
}

}  // namespace

TEST(ShowNames, EveryKindIsNamedAsOpenSslNamesIt) {
    struct Case {
        long algorithm;
        const char* subject;
    } cases[] = {
        {KOA_ALG_ECDSA_SHA256, "p256"},      {KOA_ALG_ECDSA_SHA384, "p384"},   {KOA_ALG_ECDSA_SHA512, "p521"},
        {KOA_ALG_SM2_SM3, "sm2"},            {KOA_ALG_ED25519, "ed25519"},     {KOA_ALG_ED448, "ed448"},
        {KOA_ALG_RSA_PSS_SHA256, "rsa-pss"}, {KOA_ALG_RSA_PSS_SHA512, "rsa2048"}, {KOA_ALG_SHA384_RSA, "rsa2048"},
        {KOA_ALG_DSA_SHA256, "dsa2048"},
    };
    TempDir t;
    for (const Case& c : cases) {
        const std::string file = t.file(std::string(c.subject) + "-" + std::to_string(c.algorithm) + ".pem");
        write_file(file, bytes_of(pem(openssl_signed_cert(c.algorithm, test_key(c.subject)), "CERTIFICATE")));
        int rc = -1;
        const std::vector<std::string> theirs = naming_lines(run("openssl x509 -noout -text -in " + file, &rc));
        ASSERT_EQ(0, rc);
        ASSERT_GE(theirs.size(), 3u) << file;
        const Result r = tool({"show", file});
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<std::string> ours = naming_lines(r.out);
        for (const std::string& line : theirs)
            EXPECT_NE(ours.end(), std::find(ours.begin(), ours.end(), line)) << line << "\n" << r.out;
    }
}
