/*
 * Common ground of the tests: hex text to bytes and back, keys and their encoded parts through
 * OpenSSL, SHA-1 signatures, shell commands and temporary files. The byte helpers return copies,
 * so results stay valid after the OpenSSL object they came from is freed. Key loading, key
 * encoding and signing throw on failure, whereas verify_sha1 answers false and run reports through
 * its status.
 */
#include "support/test_util.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace koatest {

// Characters that are not hex digits are skipped, so spacing is free. Letters a to f in stray
// words would count as digits, though.
Bytes hex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        // hi is -1 while no digit is waiting. For "0A", 0 is kept first, then A makes 0 * 16 + 10
        // = 10.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi * 16 + v));
            hi = -1;
        }
    }
    // A digit left without a partner means a typing slip in a test vector, so it throws instead of
    // dropping half an octet.
    if (hi >= 0) throw std::invalid_argument("odd number of hex digits: " + text);
    return out;
}

std::string to_hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // Puts a space between octets but none at the ends, so hex() reads the result back.
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

Bytes bytes_of(const buffer_struct* b) {
    // A missing buffer and an empty one both give an empty vector, so callers cannot tell them
    // apart.
    if (b == nullptr || b->data == nullptr || b->length <= 0) return Bytes();
    return Bytes(b->data, b->data + b->length);
}

// Adds no header, unlike seq, which lets a test write a length of its own choosing in front.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Pkey load_key(const std::string& name) {
    const std::string path = std::string(KOAENC_TEST_DATA_DIR) + "/" + name + ".pem";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) throw std::runtime_error("cannot open " + path);
    // No password callback is given, so an encrypted key file would make OpenSSL prompt on the
    // terminal.
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (key == nullptr) throw std::runtime_error("cannot read " + path);
    return Pkey(key);
}

Bytes spki_der(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With der NULL, OpenSSL allocates the output itself, so it is released with OPENSSL_free
    // after copying.
    const int n = i2d_PUBKEY(key, &der);
    if (n <= 0) throw std::runtime_error("i2d_PUBKEY failed");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Gives the content of the subjectPublicKey BIT STRING without its unused-bits octet: the
// RSAPublicKey DER for RSA, the encoded point for EC.
Bytes public_key_bits(EVP_PKEY* key) {
    const Bytes spki = spki_der(key);
    const unsigned char* p = spki.data();
    X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    const unsigned char* bits = nullptr;
    int n = 0;
    X509_PUBKEY_get0_param(nullptr, &bits, &n, nullptr, pub);
    // bits points into pub, so the copy has to come before the free.
    Bytes out(bits, bits + n);
    X509_PUBKEY_free(pub);
    return out;
}

// Gives what lies inside the PKCS#8 privateKey OCTET STRING, without the algorithm around it.
Bytes private_key_octets(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    if (p8 == nullptr) throw std::runtime_error("EVP_PKEY2PKCS8 failed");
    const unsigned char* octets = nullptr;
    int n = 0;
    PKCS8_pkey_get0(nullptr, &octets, &n, nullptr, p8);
    Bytes out(octets, octets + n);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return out;
}

// Two calls to EVP_DigestSign: the first yields the largest size, the second the signature and its
// true length.
Bytes sign_sha1(EVP_PKEY* key, const Bytes& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    Bytes sig;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size()) == 1) {
        sig.resize(n);
        if (EVP_DigestSign(ctx, sig.data(), &n, data.data(), data.size()) == 1)
            sig.resize(n);
        else
            sig.clear();
    }
    EVP_MD_CTX_free(ctx);
    if (sig.empty()) throw std::runtime_error("signing failed");
    return sig;
}

// The signature covers exactly the bytes of info. signer need not be the key named inside info, so
// a request whose signature does not match its own key can be made too.
Bytes sign_request(const Bytes& info, EVP_PKEY* signer) {
    C_KOA_CertReq req;
    req.SetSignAlgo(6);
    req.SetCertReqInfo(View(info));
    const Bytes sig = sign_sha1(signer, info);
    req.SetSigned(View(sig));
    return encoded(req);
}

bool verify_sha1(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only 1 means a match. A wrong signature gives 0 and a malformed one may give a negative
    // value, and both become false.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    // A failed check can leave entries in OpenSSL's error queue, which would mislead whoever reads
    // the queue next.
    ERR_clear_error();
    return ok;
}

// Returns standard output only; a command must redirect its error output to have it included.
// status may be null.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // Called once the output has been read to its end, since closing the pipe earlier could cut
    // off a command that is still writing.
    const int rc = pclose(p);
    // A command ended by a signal has no exit code and is reported as -1, like one that could not
    // be started.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TempDir::TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/koaenc-test-XXXXXX";
    const char* p = mkdtemp(templ);
    if (p == nullptr) throw std::runtime_error("mkdtemp failed");
    path = p;
}

TempDir::~TempDir() {
    const std::string cmd = "rm -rf '" + path + "'";
    // A destructor should not throw, so a failed removal is only printed.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace koatest
