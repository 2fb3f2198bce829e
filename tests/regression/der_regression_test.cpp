// Inputs that are BER or looser but not DER, found by mutating real
// certificates, CRLs and requests: each once decoded with 0 and was written
// back differently. Every one is refused now.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "koaenc.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Each case here starts from a well-formed object, breaks one encoding rule in it and expects the
// decoder to answer -1. Tbs and TbsList hold the parts of a certificate body and a CRL body as
// encoded bytes, and der() joins them with fresh outer lengths, so a damaged part never upsets the
// elements around it. TheBaseObjectsDecode proves the undamaged objects are accepted, without
// which the refusals would prove nothing. The PKCS#7 test works the other way round: what is
// accepted must be written back byte for byte.
const Bytes kSha1Rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00");

Bytes name_cn(const char* cn) {
    return seq({tlv(0x31, seq({hex("06 03 55 04 03"), tlv(0x0C, bytes_of(std::string(cn)))}))});
}
// Neither time helper looks at its text, so impossible dates and empty strings reach the decoder
// under a correct tag and length.
Bytes utc(const char* text) { return tlv(0x17, bytes_of(std::string(text))); }
Bytes gen(const char* text) { return tlv(0x18, bytes_of(std::string(text))); }

// A TBSCertificate of parts, each replaceable by a case.
struct Tbs {
    // Explicit tag [0] around INTEGER 2, which stands for X.509 v3.
    Bytes version = hex("A0 03 02 01 02");
    Bytes serial = hex("02 01 05");
    Bytes validity = seq({utc("240101000000Z"), utc("340101000000Z")});
    Bytes der() const {
        // The key file is read on the first call only. spki_der returns a copy, so the temporary
        // key may be freed at the end of this statement.
        static const Bytes spki = spki_der(load_key("rsa1024").get());
        return seq({version, serial, kSha1Rsa, name_cn("CA"), validity, name_cn("Leaf"), spki});
    }
};

// A TBSCertList of parts.
struct TbsList {
    Bytes this_update = utc("240101000000Z");
    Bytes entry_serial = hex("02 01 07");
    Bytes entry_date = utc("240102000000Z");
    Bytes der() const {
        // The leading INTEGER 1 means a v2 list. One revoked entry follows thisUpdate; nextUpdate
        // and the extensions are optional and left out.
        return seq({hex("02 01 01"), kSha1Rsa, name_cn("CA"), this_update, seq({seq({entry_serial, entry_date})})});
    }
};

template <class T>
long decode_as(const Bytes& der) {
    // A new object for each call keeps one case from seeing what an earlier one decoded.
    T obj;
    return decode(obj, der);
}

struct Case {
    const char* what;
    // Type-erased, so that decoders of different classes can share one table.
    std::function<long(const Bytes&)> decoder;
    Bytes der;
};

// Edits a copy of the defaults and returns it by value, so a case can chain .der() and leaves
// nothing changed for the next one.
Tbs tbs_with(std::function<void(Tbs&)> change) {
    Tbs t;
    change(t);
    return t;
}
TbsList list_with(std::function<void(TbsList&)> change) {
    TbsList t;
    change(t);
    return t;
}

}  // namespace

TEST(DerRegression, TheBaseObjectsDecode) {
    EXPECT_EQ(0, decode_as<C_KOA_CertInfo>(Tbs().der()));
    EXPECT_EQ(0, decode_as<C_KOA_TBSCertList>(TbsList().der()));
}

TEST(DerRegression, NonDerInputIsRefused) {
    const auto cert_info = decode_as<C_KOA_CertInfo>;
    const auto cert_list = decode_as<C_KOA_TBSCertList>;
    const Bytes tbs = Tbs().der();
    // The same TBS with its outer length in a longer form than needed.
    Bytes long_form = tbs;
    // The edit below works only on a long-form length. With a short one, octet 1 would be the
    // length itself and octet 2 already content.
    ASSERT_TRUE(long_form[1] == 0x81 || long_form[1] == 0x82);
    // The zero goes in front of the length octets and the count grows by one to cover it: 30 81 nn
    // becomes 30 82 00 nn, the same length in one octet more than needed.
    long_form.insert(long_form.begin() + 2, 0x00);
    long_form[1] += 1;
    // Every entry has a single defect. For instance, in serial 02 02 FF 85 the FF repeats a sign
    // that the top bit of 85 already gives, and keyUsage 03 02 07 81 declares 7 unused bits yet
    // sets the lowest one.
    const Case cases[] = {
        // Lengths.
        {"a SEQUENCE of 3 bytes with a long-form length", decode_as<C_KOA_BasicConst>, hex("30 81 03 01 01 FF")},
        {"a TBS length with a leading zero octet", cert_info, long_form},
        {"five length octets", decode_as<C_KOA_CRLNumber>, hex("02 85 00 00 00 00 01 05")},
        {"a validity 30 82 00 1E", cert_info, tbs_with([](Tbs& t) {
             // Built with concat because seq would write the shortest length. Each UTCTime takes 2
             // + 13 octets, so two make 30, or 1E, and only the form of the length is wrong.
             t.validity = concat({hex("30 82 00 1E"), utc("240101000000Z"), utc("340101000000Z")});
         }).der()},
        // INTEGERs with superfluous leading octets.
        {"version 02 02 00 02", cert_info, tbs_with([](Tbs& t) { t.version = hex("A0 04 02 02 00 02"); }).der()},
        {"serial 02 02 00 05", cert_info, tbs_with([](Tbs& t) { t.serial = hex("02 02 00 05"); }).der()},
        {"serial 02 02 FF 85", cert_info, tbs_with([](Tbs& t) { t.serial = hex("02 02 FF 85"); }).der()},
        {"an empty serial", cert_info, tbs_with([](Tbs& t) { t.serial = hex("02 00"); }).der()},
        {"CRLNumber 02 02 00 05", decode_as<C_KOA_CRLNumber>, hex("02 02 00 05")},
        {"reasonCode 0A 02 00 01", decode_as<C_KOA_CRLEntry_ReasonCode>, hex("0A 02 00 01")},
        {"an entry serial 02 02 00 07", cert_list, list_with([](TbsList& t) { t.entry_serial = hex("02 02 00 07"); }).der()},
        // Times.
        {"UTCTime month 13", cert_info, tbs_with([](Tbs& t) { t.validity = seq({utc("991301000000Z"), utc("340101000000Z")}); }).der()},
        {"UTCTime 30 February", cert_info, tbs_with([](Tbs& t) { t.validity = seq({utc("990230000000Z"), utc("340101000000Z")}); }).der()},
        {"UTCTime hour 24", cert_info, tbs_with([](Tbs& t) { t.validity = seq({utc("991231240000Z"), utc("340101000000Z")}); }).der()},
        {"UTCTime without seconds", cert_info, tbs_with([](Tbs& t) { t.validity = seq({utc("9912310000Z"), utc("340101000000Z")}); }).der()},
        {"UTCTime without Z", cert_info, tbs_with([](Tbs& t) { t.validity = seq({utc("991231000000"), utc("340101000000Z")}); }).der()},
        {"UTCTime with an offset", cert_info, tbs_with([](Tbs& t) { t.validity = seq({utc("991231000000+0800"), utc("340101000000Z")}); }).der()},
        {"GeneralizedTime with a fraction", cert_info, tbs_with([](Tbs& t) { t.validity = seq({utc("240101000000Z"), gen("20340101000000.5Z")}); }).der()},
        {"GeneralizedTime year 0000", cert_info, tbs_with([](Tbs& t) { t.validity = seq({gen("00000101000000Z"), utc("340101000000Z")}); }).der()},
        {"an empty time", cert_info, tbs_with([](Tbs& t) { t.validity = seq({utc(""), utc("340101000000Z")}); }).der()},
        {"thisUpdate without seconds", cert_list, list_with([](TbsList& t) { t.this_update = utc("2401010000Z"); }).der()},
        {"a revocation date with fractions", cert_list, list_with([](TbsList& t) { t.entry_date = gen("20240102000000.25Z"); }).der()},
        {"an empty revocation date", cert_list, list_with([](TbsList& t) { t.entry_date = utc(""); }).der()},
        {"invalidityDate 20241340256159Z", decode_as<C_KOA_CRLEntry_INVALIDDATE>, gen("20241340256159Z")},
        {"invalidityDate 2024Z", decode_as<C_KOA_CRLEntry_INVALIDDATE>, gen("2024Z")},
        // BIT STRINGs and BOOLEANs.
        {"keyUsage 03 02 07 81 (a padding bit set)", decode_as<C_KOA_KeyUsage>, hex("03 02 07 81")},
        {"keyUsage 03 01 01 (unused bits, no data)", decode_as<C_KOA_KeyUsage>, hex("03 01 01")},
        {"keyUsage with 8 unused bits", decode_as<C_KOA_KeyUsage>, hex("03 02 08 00")},
        {"BOOLEAN 01 01 01", decode_as<C_KOA_BasicConst>, hex("30 03 01 01 01")},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the text names
    // the one that failed.
    for (const Case& c : cases) EXPECT_EQ(-1, c.decoder(c.der)) << c.what;
}

// A PKCS#7 bundle's content, digest algorithms, signers and version are
// kept and written back as they came; a signer that is no SignerInfo is -1.
TEST(DerRegression, Pkcs7BundleKeepsNothingItCannotWrite) {
    const Bytes signed_data = hex("06 09 2A 86 48 86 F7 0D 01 07 02");
    const Bytes data = hex("06 09 2A 86 48 86 F7 0D 01 07 01");
    // A ContentInfo: the signedData OID, then [0] around version, digest algorithms, inner content
    // and signers in the order SignedData requires. Certificates and CRLs are optional and absent.
    auto bundle = [&](const Bytes& version, const Bytes& digests, const Bytes& inner, const Bytes& signers) {
        return seq({signed_data, tlv(0xA0, seq({version, digests, inner, signers}))});
    };
    const Bytes v1 = hex("02 01 01"), none = hex("31 00");
    // SHA-256 without the NULL parameters that some writers add. Either form is met in practice,
    // so writing it back must not add them.
    const Bytes sha256 = hex("30 0B 06 09 60 86 48 01 65 03 04 02 01");
    // The four bundles differ from the plainest one in at most one part: version 3, a digest
    // algorithm, or an empty OCTET STRING as content.
    for (const Bytes& kept : {bundle(v1, none, seq({data}), none), bundle(hex("02 01 03"), none, seq({data}), none),
                              bundle(v1, tlv(0x31, sha256), seq({data}), none),
                              bundle(v1, none, seq({data, tlv(0xA0, hex("04 00"))}), none)}) {
        C_KOA_FILE_P7B p7b;
        // ASSERT, since encoding an object that failed to decode would tell nothing about the
        // round trip.
        ASSERT_EQ(0, decode(p7b, kept)) << to_hex(kept);
        EXPECT_EQ(kept, encoded(p7b));
    }
    C_KOA_FILE_P7B fresh;
    // The signer is a SEQUENCE with a version and nothing else, so the SET is well-formed DER but
    // its member lacks the rest of a SignerInfo.
    const Bytes bad_signer = bundle(v1, none, seq({data}), tlv(0x31, seq({hex("02 01 01")})));
    EXPECT_EQ(-1, decode(fresh, bad_signer)) << to_hex(bad_signer);
}
