// The round trip over real files: every certificate of the system root store
// and a corpus in the shapes real files have (made at build time by Python
// cryptography and the openssl command, make_corpus.sh). Every certificate,
// CRL and request decodes; every extension value decodes with its class and
// re-encodes byte for byte; the TBS and the signed object re-encode byte for
// byte wherever the algorithm is known.
//
// A shape that still fails because work on it has not landed yet is skipped
// with the reason; the skips go as that work lands.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "koaenc.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

using Problems = std::vector<std::string>;

template <class T>
Bytes encode_all(T& obj, long* rc) {
    const long n = obj.Encode(nullptr);
    *rc = n;
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    *rc = obj.Encode(out.data());
    return out;
}

// Decodes with the class and checks that Encode gives the same bytes back.
template <class T>
void round_trip(const std::string& what, const Bytes& der, Problems* problems, T* obj_out = nullptr,
                std::function<bool(T&)> encodable = nullptr) {
    T local;
    T& obj = obj_out ? *obj_out : local;
    Bytes in = der;
    const long rc = decode(obj, in);
    if (rc != 0) {
        problems->push_back(what + ": Decode returned " + std::to_string(rc));
        return;
    }
    if (encodable && !encodable(obj)) return;
    long n = 0;
    const Bytes out = encode_all(obj, &n);
    if (n <= 0)
        problems->push_back(what + ": Encode returned " + std::to_string(n));
    else if (out != der)
        problems->push_back(what + ": re-encodes differently");
}

// Each extension value through the library's extension table, which reads
// it with the class its number names (numbers no class reads: -2, skipped).
void extension_round_trip(const std::string& where, const certextension_struct* ext, Problems* problems) {
    if (ext == nullptr || ext->value == nullptr) return;
    const Bytes v = bytes_of(ext->value);
    const std::string what = where + " extension " + std::to_string(ext->type);
    C_KOA_ExtValue value;
    Bytes in = v;
    const long rc = value.Decode(ext->type, static_cast<long>(in.size()), in.data());
    if (rc == KOA_E_UNSUPPORTED) return;
    if (rc != 0) {
        problems->push_back(what + ": Decode returned " + std::to_string(rc));
        return;
    }
    if (value.GetRefusedCount() != 0) problems->push_back(what + ": elements refused inside the value");
    const long n = value.Encode(nullptr);
    Bytes out(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0 || value.Encode(out.data()) != n)
        problems->push_back(what + ": Encode returned " + std::to_string(n));
    else if (out != v)
        problems->push_back(what + ": re-encodes differently");
}

Problems check_certificate(const std::string& name, const Bytes& der) {
    Problems p;
    C_KOA_Cert cert;
    round_trip<C_KOA_Cert>(name + " certificate", der, &p, &cert,
                           [](C_KOA_Cert& c) { return c.GetSignAlgo() != KOA_ALG_UNKNOWN; });
    if (!p.empty() && cert.GetCertInfo() == nullptr) return p;
    const Bytes tbs = bytes_of(cert.GetCertInfo());
    C_KOA_CertInfo info;
    round_trip<C_KOA_CertInfo>(name + " TBS", tbs, &p, &info,
                               [](C_KOA_CertInfo& i) { return i.GetSignAlgo() != KOA_ALG_UNKNOWN; });
    for (long i = 1; i <= info.GetExsCount(); ++i) extension_round_trip(name, info.GetExsion(i), &p);
    return p;
}

Problems check_crl(const std::string& name, const Bytes& der) {
    Problems p;
    C_KOA_CRL crl;
    round_trip<C_KOA_CRL>(name + " CRL", der, &p, &crl, [](C_KOA_CRL& c) { return c.GetSignAlgo() != KOA_ALG_UNKNOWN; });
    if (crl.GetCRLCertListInfo() == nullptr) return p;
    const Bytes tbs = bytes_of(crl.GetCRLCertListInfo());
    C_KOA_TBSCertList list;
    round_trip<C_KOA_TBSCertList>(name + " TBSCertList", tbs, &p, &list,
                                  [](C_KOA_TBSCertList& l) { return l.GetSignAlgo() != KOA_ALG_UNKNOWN; });
    for (long i = 1; i <= list.GetExsCount(); ++i) extension_round_trip(name, list.GetExsion(i), &p);
    for (long e = 1; e <= list.GetRevokedCertCount(); ++e) {
        C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(e);
        for (long i = 1; entry != nullptr && i <= entry->GetExsCount(); ++i)
            extension_round_trip(name + " entry " + std::to_string(e), entry->GetExsion(i), &p);
    }
    return p;
}

Problems check_request(const std::string& name, const Bytes& der) {
    Problems p;
    C_KOA_CertReq req;
    round_trip<C_KOA_CertReq>(name + " request", der, &p, &req,
                              [](C_KOA_CertReq& r) { return r.GetSignAlgo() != KOA_ALG_UNKNOWN; });
    if (req.GetCertReqInfo() == nullptr) return p;
    round_trip<C_KOA_CertReqInfo>(name + " request info", bytes_of(req.GetCertReqInfo()), &p);
    return p;
}

std::string joined(const Problems& p) {
    std::string s;
    for (const std::string& line : p) s += "\n  " + line;
    return s;
}

// The corpus made at build time, by file name.
const std::map<std::string, Bytes>& corpus() {
    static const std::map<std::string, Bytes> files = [] {
        std::map<std::string, Bytes> m;
        if (DIR* d = opendir(KOAENC_CORPUS_DIR)) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".der") == 0)
                    m[n.substr(0, n.size() - 4)] = read_file(std::string(KOAENC_CORPUS_DIR) + "/" + n);
            }
            closedir(d);
        }
        return m;
    }();
    return files;
}

// Checks one corpus file. pending, when not empty, names the work not yet
// landed that this shape waits for: a failure then skips with that reason.
void check_shape(const std::string& file, const std::string& pending = "") {
    const auto it = corpus().find(file);
    if (it == corpus().end()) GTEST_SKIP() << file << " is not in the corpus (its maker is missing here)";
    const std::string kind = file.substr(0, file.find('-'));
    const Problems p = kind == "cert"  ? check_certificate(file, it->second)
                       : kind == "crl" ? check_crl(file, it->second)
                                       : check_request(file, it->second);
    if (p.empty()) return;
    if (!pending.empty()) GTEST_SKIP() << "pending: " << pending << joined(p);
    ADD_FAILURE() << file << joined(p);
}

}  // namespace

TEST(Corpus, IsMade) {
    if (corpus().empty()) GTEST_SKIP() << "no corpus: Python cryptography and openssl are both missing";
    EXPECT_GE(corpus().size(), 20u);
}

TEST(Corpus, UsualLeaf) { check_shape("cert-leaf"); }
TEST(Corpus, BigSubjectAltName) { check_shape("cert-big-san"); }
TEST(Corpus, AuthorityInfoAccessWithOcsp) { check_shape("cert-aia-ocsp"); }
TEST(Corpus, PoliciesWithoutQualifiers) { check_shape("cert-policies"); }
TEST(Corpus, Ipv6Names) { check_shape("cert-ipv6"); }
TEST(Corpus, IpRangesInNameConstraints) { check_shape("cert-ip-ranges"); }
TEST(Corpus, ManyPurposes) { check_shape("cert-many-eku"); }
TEST(Corpus, Utf8StringNames) { check_shape("cert-utf8-names"); }
TEST(Corpus, OpensslUtf8Names) { check_shape("cert-openssl-utf8"); }
TEST(Corpus, DatesFrom2050) { check_shape("cert-date-2050"); }
TEST(Corpus, NegativeSerial) { check_shape("cert-negative-serial"); }
TEST(Corpus, LongSerial) { check_shape("cert-long-serial"); }
TEST(Corpus, MoreThanSixteenExtensions) { check_shape("cert-many-extensions"); }
TEST(Corpus, EcdsaCertificate) { check_shape("cert-ecdsa"); }
TEST(Corpus, Ed25519Certificate) { check_shape("cert-ed25519"); }
TEST(Corpus, CrlVersion1) { check_shape("crl-v1"); }
TEST(Corpus, CrlVersion2WithEntryExtensions) { check_shape("crl-v2"); }
TEST(Corpus, CrlIssuingDistributionPoint) { check_shape("crl-idp"); }
TEST(Corpus, DeltaCrl) { check_shape("crl-delta"); }
TEST(Corpus, CrlWithManyEntries) { check_shape("crl-many-entries"); }
TEST(Corpus, CrlWithoutEntries) { check_shape("crl-empty"); }
TEST(Corpus, EcdsaCrl) { check_shape("crl-ecdsa"); }
TEST(Corpus, PlainRequest) { check_shape("req-plain"); }
TEST(Corpus, RequestWithExtensionRequest) { check_shape("req-extensions"); }
TEST(Corpus, OpensslRequestWithExtensionRequest) { check_shape("req-openssl-extensions"); }
TEST(Corpus, RequestWithChallengePassword) { check_shape("req-challenge"); }
TEST(Corpus, EcdsaRequest) { check_shape("req-ecdsa"); }
TEST(Corpus, Ed25519Request) { check_shape("req-ed25519"); }

// Every certificate of the system root store.
TEST(RootStore, EveryCertificateRoundTrips) {
    const std::string dir = "/etc/ssl/certs";
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pem") == 0) files.push_back(n);
        }
        closedir(d);
    }
    if (files.empty()) GTEST_SKIP() << "no system root store in " << dir;
    std::sort(files.begin(), files.end());
    Problems all;
    size_t read = 0;
    size_t byte_checked = 0;
    for (const std::string& f : files) {
        C_KOA_Base64 b64;
        std::string path = dir + "/" + f;
        long size = 0;
        Bytes bytes;
        if (b64.ReadCertificateFile(&path[0], nullptr, &size) == 0 && size > 0) {
            bytes.resize(static_cast<size_t>(size));
            if (b64.ReadCertificateFile(&path[0], bytes.data(), &size) == 0) bytes.resize(static_cast<size_t>(size));
            else bytes.clear();
        }
        if (bytes.empty()) {
            all.push_back(f + ": not read from PEM");
            continue;
        }
        ++read;
        for (const std::string& p : check_certificate(f, bytes)) all.push_back(p);
        C_KOA_Cert cert;
        if (decode(cert, bytes) == 0 && cert.GetSignAlgo() != KOA_ALG_UNKNOWN) ++byte_checked;
    }
    EXPECT_GT(read, 0u);
    // The byte-for-byte check ran over most roots (their algorithms are known).
    EXPECT_GT(byte_checked * 10, read * 9) << byte_checked << " of " << read;
    // Problems that wait for work not landed yet, by what they name.
    // (what the problem names, the work it waits for); none at present.
    const std::vector<std::pair<std::string, std::string>> pending = {};
    Problems unexplained;
    std::map<std::string, Problems> waiting;
    for (const std::string& problem : all) {
        const auto match = std::find_if(pending.begin(), pending.end(), [&](const auto& entry) {
            return problem.find(entry.first) != std::string::npos;
        });
        if (match == pending.end())
            unexplained.push_back(problem);
        else
            waiting[match->second].push_back(problem);
    }
    if (!unexplained.empty())
        ADD_FAILURE() << unexplained.size() << " problems over " << files.size() << " roots" << joined(unexplained);
    else if (!waiting.empty()) {
        std::string reasons;
        for (const auto& [reason, problems] : waiting) reasons += "\npending: " + reason + joined(problems);
        GTEST_SKIP() << reasons;
    }
}
