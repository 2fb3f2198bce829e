// Eight threads at once run the caller's whole road (names with GBK text,
// key identifiers and extension values, certificate, request, CRL with
// 10,000 entries, PKCS#7, PKCS#12, WTLS), each on objects of its own, a few
// hundred times, and every byte they produce must match what one
// thread alone produced. The library promises no shared state: under
// ThreadSanitizer (scripts/test.sh builds this program with it) a race on
// anything the objects share shows up here.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

using namespace koatest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 300;   // per thread
constexpr int kVariants = 20;  // distinct inputs, cycled through

// Everything one run of the road wrote or read back, in order.
using Transcript = std::vector<Bytes>;

// What each thread owns: its signing key (OpenSSL objects are not shared
// between threads either).
struct Context {
    Pkey rsa1024 = load_key("rsa1024");
};

void note(Transcript& t, const Bytes& b) { t.push_back(b); }
void note(Transcript& t, const buffer_struct* b) { t.push_back(bytes_of(b)); }
void note(Transcript& t, long v) {
    t.push_back(Bytes(reinterpret_cast<const unsigned char*>(&v), reinterpret_cast<const unsigned char*>(&v) + sizeof v));
}

// GBK "中国" and "北京", and a text that differs per variant.
const std::string kChina = "\xD6\xD0\xB9\xFA";
const std::string kBeijing = "\xB1\xB1\xBE\xA9";
std::string text(const char* base, int v) { return std::string(base) + " " + std::to_string(v); }

nameofdn_struct field(const std::string& s) {
    nameofdn_struct f{};
    f.type = 1;
    std::snprintf(f.name, sizeof f.name, "%s", s.c_str());
    return f;
}

// Names: a fixed-field Name with GBK text, read back; encoded strings.
Bytes name_leg(int v, Transcript& t) {
    C_KOA_RDNSequence name;
    nameofdn_struct c = field("CN"), s = field(kBeijing), o = field(kChina + text("Org", v)),
                    ou = field(text("Unit", v)), cn = field(kChina + kBeijing + text("Server", v)),
                    e = field("user" + std::to_string(v) + "@example.com");
    name.Set_C_Name(&c);
    name.Set_S_Name(&s);
    name.Set_O_Name(&o);
    name.Set_OU1_Name(&ou);
    name.Set_CN_Name(&cn);
    name.Set_E_Name(&e);
    const Bytes der = encoded(name);
    note(t, der);
    C_KOA_RDNSequence back;
    note(t, decode(back, der));
    note(t, bytes_of(std::string(back.Get_CN_Name()->name)));
    note(t, bytes_of(std::string(back.Get_O_Name()->name)));
    C_KOA_RDNSequence copy(back);
    note(t, encoded(copy));

    // The same kind of name as text: GBK values become BMPStrings.
    std::string dn_text = "CN=" + kChina + text("Server", v) + ",OU=" + text("Unit", v) + ",O=" + kBeijing + ",C=CN";
    C_KOA_DN_STRING dn;
    dn.Set_DN_String(&dn_text[0]);
    const Bytes dn_der = encoded(dn);
    note(t, dn_der);
    C_KOA_DN_STRING dn_back;
    note(t, decode(dn_back, dn_der));
    note(t, bytes_of(std::string(dn_back.Get_DN_String())));

    for (long type : {12L, 30L, 19L}) {
        C_KOA_ENC_String str;
        std::string value = type == 12 ? kChina + text("utf8", v) : type == 30 ? std::string("\x4E\x2D\x56\xFD", 4) : text("plain", v);
        str.SetStr(reinterpret_cast<unsigned char*>(&value[0]), static_cast<long>(value.size()), type);
        const Bytes sder = encoded(str);
        note(t, sder);
        C_KOA_ENC_String sback;
        note(t, decode(sback, sder));
        note(t, sback.GetStr());
    }
    return der;
}

// Key identifiers, the key codec and a self-defined extension.
void extension_leg(int v, const Bytes& issuer_name, Transcript& t) {
    Bytes keyid(20);
    for (size_t i = 0; i < keyid.size(); ++i) keyid[i] = static_cast<unsigned char>(i * 7 + v);
    Bytes issuer = concat({{0x30, static_cast<unsigned char>(issuer_name.size() + 2), 0xA4,
                            static_cast<unsigned char>(issuer_name.size())},
                           issuer_name});
    if (issuer_name.size() + 2 >= 0x80) issuer.clear();  // keep the hand-made header short form
    Bytes serial = {0x01, static_cast<unsigned char>(v), 0x80};
    View k(keyid), i(issuer), s(serial);
    C_KOA_AuthKeyID aki;
    aki.SetKeyID(k);
    if (!issuer.empty()) aki.SetCertIssuer(i);
    aki.SetAuthCertSN(s);
    const Bytes aki_der = encoded(aki);
    note(t, aki_der);
    C_KOA_AuthKeyID aki_back;
    note(t, decode(aki_back, aki_der));
    note(t, aki_back.GetKeyID());
    note(t, aki_back.GetAuthCertSN());

    C_KOA_SubKeyID ski;
    ski.SetKeyID(k);
    const Bytes ski_der = encoded(ski);
    note(t, ski_der);
    C_KOA_SubKeyID ski_back;
    note(t, decode(ski_back, ski_der));
    note(t, ski_back.GetKeyID());

    std::string oid = "1.2.156.10197." + std::to_string(v + 1);
    View o(oid), val(ski_der);
    selfdefext_struct rec{o, 255, val};
    C_KOA_SELFDEFEXT self;
    self.SetExt(&rec);
    const Bytes self_der = encoded(self);
    note(t, self_der);
    C_KOA_SELFDEFEXT self_back;
    note(t, decode(self_back, self_der));
    note(t, self_back.GetExt()->oid);
}

// A WTLS certificate: fields, the caller's RSA-SHA1 signature (PKCS#1 v1.5
// is deterministic, so the bytes must match across threads), the signed
// certificate, and both read back.
void wtls_leg(int v, Context& ctx, Transcript& t) {
    const Bytes key_bits = public_key_bits(ctx.rsa1024.get());
    C_KOA_KEY codec;
    View kb(key_bits);
    key_struct key{};
    key.type = 1;
    key.key.buffer = kb;
    Bytes key_der(static_cast<size_t>(codec.Encode(&key, nullptr)));
    codec.Encode(&key, key_der.data());
    note(t, key_der);
    key_struct* key_back = nullptr;
    note(t, codec.Decode(&key_back, static_cast<long>(key_der.size()), key_der.data()));
    note(t, key_back != nullptr ? key_back->key.buffer : nullptr);

    const std::string issuer = text("WTLS CA", v), subject = kChina + text("Handset", v);
    View i(issuer), s(subject);
    C_KOA_WTLSCertInfo info;
    info.SetIssuer(i);
    info.SetSubject(s);
    info.SetSubjectCharSet(v % 2 ? 4 : 99);
    validity_struct validity{};
    validity.notBefore = {0, 0, 2020 + v, 1 + v % 12, 1 + v, 8, 30, v};
    validity.notAfter = {0, 0, 2030 + v, 12, 31, 23, 59, 59};
    info.SetValidity(&validity);
    info.SetPublicKey(key_back);
    codec.FREE_KEY(&key_back);
    const Bytes tbs = encoded(info);
    note(t, tbs);
    const Bytes signature = sign_sha1(ctx.rsa1024.get(), tbs);
    View tb(tbs), sg(signature);
    C_KOA_WTLSCert cert;
    cert.SetWTLSCertInfo(tb);
    cert.SetWTLSSigned(sg);
    const Bytes cert_der = encoded(cert);
    note(t, cert_der);

    C_KOA_WTLSCert cert_back;
    note(t, decode(cert_back, cert_der));
    note(t, cert_back.GetWTLSCertInfo());
    note(t, cert_back.GetWTLSSigned());
    C_KOA_WTLSCertInfo info_back;
    note(t, decode(info_back, cert_der));
    note(t, info_back.GetSubject());
    note(t, info_back.GetValidity()->notBefore.year);
    note(t, info_back.GetValidity()->notBefore.second);
    note(t, info_back.GetPublicKey()->key.buffer);
    C_KOA_WTLSCertInfo info_copy;
    info_copy = info_back;
    note(t, encoded(info_copy));
}

Bytes rsa_key_encoding(Context& ctx, Bytes* bits) {
    *bits = public_key_bits(ctx.rsa1024.get());
    return *bits;
}

// A v3 certificate: TBS with extensions from their classes, signed with the
// caller's key, joined, and everything read back (each extension value by
// its class).
Bytes certificate_leg(int v, const Bytes& name, Context& ctx, Transcript& t) {
    Bytes bits;
    rsa_key_encoding(ctx, &bits);
    View kb(bits), nm(name);
    key_struct key{};
    key.type = 1;
    key.key.buffer = kb;
    Bytes serial = {0x7F, static_cast<unsigned char>(v), 0x01, 0x02};
    View sn(serial);

    C_KOA_KeyUsage ku;
    ku.SetUsage(1);
    ku.SetUsage(3 + v % 5);
    C_KOA_ExtKeyUsage eku;
    eku.SetExtUsage(1);
    eku.SetExtUsage(v % 2 ? 2 : 8);
    C_KOA_BasicConst bc;
    bc.SetCAFlag(v % 2);
    bc.SetPathLength(v);
    C_KOA_GeneralName dns;
    std::string host = "host" + std::to_string(v) + ".example.com";
    View hv(host);
    dns.SetType(2);
    dns.SetName(hv);
    const Bytes dns_der = encoded(dns);
    View dv(dns_der);
    C_KOA_AltName alt;
    alt.AddGeneralName(dv);
    Bytes keyid(20, static_cast<unsigned char>(v));
    View kid(keyid);
    C_KOA_SubKeyID ski;
    ski.SetKeyID(kid);

    const Bytes values[] = {encoded(ku), encoded(eku), encoded(bc), encoded(alt), encoded(ski)};
    const long types[] = {KOA_EXT_KEY_USAGE, KOA_EXT_EXT_KEY_USAGE, KOA_EXT_BASIC_CONSTRAINTS,
                          KOA_EXT_SUBJECT_ALT_NAME, KOA_EXT_SUBJECT_KEY_IDENTIFIER};
    C_KOA_CertInfo info;
    info.SetVersion(2);
    info.SetSignAlgo(6);
    info.SetSerialNumber(sn);
    info.SetIssuer(nm);
    info.SetSubject(nm);
    validity_struct validity{};
    validity.notBefore = {1, 0, 2024, 1 + v % 12, 1 + v, 0, 0, 0};
    validity.notAfter = {1, 0, 2034, 1, 1, 0, 0, v};
    info.SetValidity(&validity);
    info.SetPublicKey(&key);
    for (size_t i = 0; i < 5; ++i) {
        View ev(values[i]);
        certextension_struct ext{types[i], i == 0 ? 255L : 0L, ev};
        info.AddExsion(&ext);
    }
    const Bytes tbs = encoded(info);
    note(t, tbs);
    const Bytes signature = sign_sha1(ctx.rsa1024.get(), tbs);
    View tb(tbs), sg(signature);
    C_KOA_Cert cert;
    cert.SetSignAlgo(6);
    cert.SetCertInfo(tb);
    cert.SetSigned(sg);
    const Bytes cert_der = encoded(cert);
    note(t, cert_der);

    C_KOA_Cert cert_back;
    note(t, decode(cert_back, cert_der));
    const Bytes tbs_back = bytes_of(cert_back.GetCertInfo());
    note(t, tbs_back);
    C_KOA_CertInfo info_back;
    note(t, decode(info_back, tbs_back));
    note(t, info_back.GetSerialNumber());
    note(t, info_back.GetSubject());
    note(t, info_back.GetPublickey()->key.buffer);
    note(t, info_back.GetValidity()->notAfter.second);
    const long count = info_back.GetExsCount();
    note(t, count);
    for (long i = 1; i <= count; ++i) {
        certextension_struct* ext = info_back.GetExsion(i);
        Bytes value = bytes_of(ext->value);
        note(t, ext->type);
        note(t, ext->critical);
        switch (ext->type) {
            case KOA_EXT_KEY_USAGE: {
                C_KOA_KeyUsage back;
                note(t, decode(back, value));
                note(t, encoded(back));
                break;
            }
            case KOA_EXT_EXT_KEY_USAGE: {
                C_KOA_ExtKeyUsage back;
                note(t, decode(back, value));
                note(t, encoded(back));
                break;
            }
            case KOA_EXT_BASIC_CONSTRAINTS: {
                C_KOA_BasicConst back;
                note(t, decode(back, value));
                note(t, back.GetPathLength());
                break;
            }
            case KOA_EXT_SUBJECT_ALT_NAME: {
                C_KOA_AltName back;
                note(t, decode(back, value));
                C_KOA_GeneralName gn;
                Bytes first = bytes_of(back.GetGeneralName(1));
                note(t, decode(gn, first));
                note(t, gn.GetName());
                break;
            }
            default: {
                C_KOA_SubKeyID back;
                note(t, decode(back, value));
                note(t, back.GetKeyID());
                break;
            }
        }
    }
    return cert_der;
}

// A PKCS#10 request with attributes, signed, and read back.
void request_leg(int v, const Bytes& name, Context& ctx, Transcript& t) {
    Bytes bits;
    rsa_key_encoding(ctx, &bits);
    View kb(bits), nm(name);
    key_struct key{};
    key.type = 1;
    key.key.buffer = kb;
    std::string password = "secret" + std::to_string(v), unstructured = "device " + std::to_string(v);
    View pw(password), un(unstructured);
    attribute_struct a1{KOA_ATTR_CHALLENGE_PASSWORD, pw}, a2{KOA_ATTR_UNSTRUCTURED_NAME, un};
    C_KOA_CertReqInfo info;
    info.SetName(nm);
    info.SetPublicKey(&key);
    info.AddAttribute(&a1);
    info.AddAttribute(&a2);
    const Bytes der = encoded(info);
    note(t, der);
    const Bytes signature = sign_sha1(ctx.rsa1024.get(), der);
    View in(der), sg(signature);
    C_KOA_CertReq req;
    req.SetSignAlgo(6);
    req.SetCertReqInfo(in);
    req.SetSigned(sg);
    const Bytes req_der = encoded(req);
    note(t, req_der);
    C_KOA_CertReq req_back;
    note(t, decode(req_back, req_der));
    C_KOA_CertReqInfo info_back;
    note(t, decode(info_back, bytes_of(req_back.GetCertReqInfo())));
    note(t, info_back.GetName());
    note(t, info_back.GetAttrCount());
    for (long i = 1; i <= info_back.GetAttrCount(); ++i) note(t, info_back.GetAttribute(i)->value);
}

// A CRL: a v2 list with entries (10,000 on the first variant, 50 on the
// others), entry and list extensions from their classes, signed, joined, and
// read back entry by entry.
Bytes crl_leg(int v, const Bytes& issuer, Context& ctx, Transcript& t) {
    const int entries = v == 0 ? 10000 : 50;
    View nm(issuer);
    C_KOA_TBSCertList list;
    list.SetVersion(1);
    list.SetSignAlgo(6);
    list.SetIssuerName(nm);
    datetime_struct this_update{1, 0, 2024, 1 + v % 12, 1 + v, 12, 0, 0};
    datetime_struct next_update{1, 0, 2024, 1 + v % 12, 1 + v, 12, 0, 0};
    next_update.day = 28;
    list.SetThisUpTime(&this_update);
    list.SetNextUpTime(&next_update);
    C_KOA_CRLNumber number;
    number.SetCRLNumber(1000 + v);
    const Bytes number_der = encoded(number);
    View nv(number_der);
    certextension_struct number_ext{KOA_EXT_CRL_NUMBER, 0, nv};
    list.AddExsion(&number_ext);
    C_KOA_CRLEntry_ReasonCode reason;
    reason.SetCRLEntryReason(1 + v % 6);
    const Bytes reason_der = encoded(reason);
    View rv(reason_der);
    certextension_struct reason_ext{KOA_EXT_REASON_CODE, 0, rv};
    for (int i = 0; i < entries; ++i) {
        if (list.AddRevokedCert() != 0) break;
        C_KOA_REVOKEDCERT* e = list.GetRevokedCert(list.GetRevokedCertCount());
        Bytes serial = {static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i), static_cast<unsigned char>(v)};
        View sv(serial);
        e->SetSerialNumber(sv);
        datetime_struct when{1, 0, 2023, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i + v) % 60};
        e->SetRevokedTime(&when);
        if (i % 3 == 0) e->AddExsion(&reason_ext);
    }
    const Bytes tbs = encoded(list);
    note(t, tbs);
    const Bytes signature = sign_sha1(ctx.rsa1024.get(), tbs);
    View tb(tbs), sg(signature);
    C_KOA_CRL crl;
    crl.SetSignAlgo(6);
    crl.SetCRLCertListInfo(tb);
    crl.SetSigned(sg);
    const Bytes crl_der = encoded(crl);
    note(t, crl_der);

    C_KOA_CRL crl_back;
    note(t, decode(crl_back, crl_der));
    C_KOA_TBSCertList list_back;
    note(t, decode(list_back, bytes_of(crl_back.GetCRLCertListInfo())));
    const long count = list_back.GetRevokedCertCount();
    note(t, count);
    if (count != entries) note(t, Bytes());  // an empty step fails the test
    Bytes serials;
    long reasons = 0;
    for (long i = 1; i <= count; ++i) {
        C_KOA_REVOKEDCERT* e = list_back.GetRevokedCert(i);
        const Bytes s = bytes_of(e->GetSerialNumber());
        serials.insert(serials.end(), s.begin(), s.end());
        serials.push_back(static_cast<unsigned char>(e->GetRevokedTime()->second));
        for (long k = 1; k <= e->GetExsCount(); ++k) {
            C_KOA_CRLEntry_ReasonCode r;
            Bytes value = bytes_of(e->GetExsion(k)->value);
            if (decode(r, value) == 0) reasons += r.GetCRLEntryReason();
        }
    }
    note(t, serials);
    note(t, reasons);
    C_KOA_TBSCertList copy(list_back);
    note(t, encoded(copy));
    return crl_der;
}

// The certificate in a PKCS#7 bundle and, every tenth run, in a PKCS#12
// file with the key (whose random salts make its bytes differ from run to
// run: what it decodes to is compared instead). Also Base64 both ways.
void container_leg(int v, const Bytes& cert, Context& ctx, Transcript& t) {
    View cv(cert);
    C_KOA_FILE_P7B p7;
    p7.AddCertCode(cv);
    p7.AddCertCode(cv);
    const Bytes p7_der = encoded(p7);
    note(t, p7_der);
    C_KOA_FILE_P7B p7_back;
    note(t, decode(p7_back, p7_der));
    note(t, p7_back.GetCertCount());
    note(t, p7_back.GetCert(2));

    C_KOA_Base64 b64;
    std::vector<char> text(4 * ((cert.size() + 2) / 3) + (cert.size() + 47) / 48 + 1);
    note(t, b64.D2B(const_cast<unsigned char*>(cert.data()), static_cast<long>(cert.size()), text.data()));
    note(t, bytes_of(std::string(text.data())));
    long len = 0;
    Bytes back(cert.size());
    note(t, b64.B2D(text.data(), back.data(), &len));
    note(t, back);

    if (v % 10 != 0) return;
    const Bytes key_octets = private_key_octets(ctx.rsa1024.get());
    View ko(key_octets);
    key_struct key{};
    key.type = 2;
    key.key.buffer = ko;
    std::string password = "pass" + std::to_string(v);
    C_KOA_FILE_PFX pfx;
    pfx.SetPassWord(&password[0]);
    pfx.SetPrivateKey(&key);
    pfx.SetCertCode(cv);
    // Every other file in the modern suite, with the certificate again as
    // its chain: both suites share the one library context.
    if (v % 20 == 0) {
        pfx.SetCipherSuite(KOA_PFX_SUITE_MODERN);
        pfx.AddCACert(cv);
    }
    const Bytes pfx_der = encoded(pfx);
    note(t, static_cast<long>(pfx_der.size()));
    C_KOA_FILE_PFX pfx_back;
    pfx_back.SetPassWord(&password[0]);
    note(t, decode(pfx_back, pfx_der));
    note(t, pfx_back.GetPrivateKey() != nullptr ? pfx_back.GetPrivateKey()->key.buffer : nullptr);
    note(t, pfx_back.GetCertCode());
    note(t, pfx_back.GetCACertCount());
}

Transcript road(int v, Context& ctx) {
    Transcript t;
    const Bytes name = name_leg(v, t);
    extension_leg(v, name, t);
    wtls_leg(v, ctx, t);
    const Bytes cert = certificate_leg(v, name, ctx, t);
    request_leg(v, name, ctx, t);
    container_leg(v, cert, ctx, t);
    crl_leg(v, name, ctx, t);
    return t;
}

// Starts every thread at the same moment, so that they overlap.
class StartLine {
public:
    explicit StartLine(int n) : waiting_(n) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(m_);
        if (--waiting_ == 0) cv_.notify_all();
        cv_.wait(lock, [&] { return waiting_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int waiting_;
};

}  // namespace

TEST(Threads, EightThreadsMatchOneThread) {
    std::vector<Transcript> expected;
    {
        Context ctx;
        for (int v = 0; v < kVariants; ++v) expected.push_back(road(v, ctx));
    }
    // Every step gave something: a leg that quietly failed would compare
    // empty outputs and prove nothing.
    for (const Transcript& t : expected)
        for (size_t i = 0; i < t.size(); ++i) ASSERT_FALSE(t[i].empty()) << "step " << i;
    // A variant's transcript must differ from another's, or the comparison
    // below proves little.
    ASSERT_NE(expected[0], expected[1]);

    std::atomic<int> mismatches{0}, runs{0};
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) {
        threads.emplace_back([&, id] {
            Context ctx;
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const int v = (round + id) % kVariants;
                if (road(v, ctx) != expected[static_cast<size_t>(v)]) ++mismatches;
                ++runs;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(kThreads * kRounds, runs.load());
    EXPECT_EQ(0, mismatches.load());
}
