// Exactness of every extension value class: a Decode that returns 0 read
// DER that OpenSSL's parser of the same structure reads too, and Encode
// writes the same bytes back. Walked over values OpenSSL writes and every
// one-byte change and cut of them.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "extension/peer.h"

using namespace koatest;

namespace {

// One row of the walk: OpenSSL builds a value from config under nid, Decode reads its variants as
// number, and OpenSSL's parser for nid judges those Decode accepts. number and nid must name the
// same extension, or two different structures would be compared.
struct Seed {
    long number;
    int nid;
    std::string config;
};

// Reached only through a reference: @pol in the policies seed opens the first section, whose
// @notice opens the second.
const char* const kConf =
    "[pol]\npolicyIdentifier = 1.3.6.1.4.1.99999.7\nCPS.1 = \"http://x/cps\"\nuserNotice.1 = @notice\n"
    "[notice]\nexplicitText = \"Read me\"\norganization = \"Org\"\nnoticeNumbers = 3, 4\n";

std::vector<Seed> seeds() {
    return {
        {KOA_EXT_BASIC_CONSTRAINTS, NID_basic_constraints, "CA:TRUE,pathlen:3"},
        {KOA_EXT_BASIC_CONSTRAINTS, NID_basic_constraints, "CA:FALSE"},
        {KOA_EXT_KEY_USAGE, NID_key_usage, "digitalSignature,keyEncipherment,decipherOnly"},
        {KOA_EXT_EXT_KEY_USAGE, NID_ext_key_usage, "serverAuth,OCSPSigning,1.2.3.4"},
        {KOA_EXT_AUTHORITY_INFO_ACCESS, NID_info_access, "OCSP;URI:http://o/,caIssuers;URI:http://c/"},
        {KOA_EXT_CERTIFICATE_POLICIES, NID_certificate_policies, "2.23.140.1.2.1,@pol"},
        {KOA_EXT_POLICY_CONSTRAINTS, NID_policy_constraints, "requireExplicitPolicy:1,inhibitPolicyMapping:2"},
        {KOA_EXT_POLICY_MAPPINGS, NID_policy_mappings, "1.2.3.4:1.2.3.5"},
        {KOA_EXT_CRL_DISTRIBUTION_POINTS, NID_crl_distribution_points, "URI:http://x/crl"},
        {KOA_EXT_SUBJECT_KEY_IDENTIFIER, NID_subject_key_identifier, "0102030405"},
    };
}

// OpenSSL's parser of the extension, through its method (the d2i of the
// structure).
bool openssl_accepts(int nid, const Bytes& value) {
    const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
    // Without an item there is no parser to compare with, so the input counts as accepted.
    if (method == nullptr || method->it == nullptr) return true;
    const unsigned char* p = value.data();
    ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(value.size()), ASN1_ITEM_ptr(method->it));
    // The parser stops after one element and succeeds even if bytes follow, so p must also have
    // reached the end.
    const bool whole = v != nullptr && p == value.data() + value.size();
    if (v != nullptr) ASN1_item_free(v, ASN1_ITEM_ptr(method->it));
    return whole;
}

}  // namespace

TEST(Exactness, EveryValueThatDecodesIsDerAndWritesBack) {
    size_t tried = 0, accepted = 0;
    std::vector<std::string> problems;
    for (const Seed& seed : seeds()) {
        const Bytes value = openssl_value(seed.nid, seed.config, kConf);
        ASSERT_FALSE(value.empty()) << seed.config;
        // A value of n bytes gives 1 + 9n inputs: itself, eight changes per byte and one cut per
        // byte. CA:FALSE is 30 00, so 19 inputs, of which the empty cut is skipped.
        std::vector<Bytes> inputs{value};
        for (size_t i = 0; i < value.size(); ++i) {
            for (unsigned char x : {0x01, 0x02, 0x04, 0x10, 0x20, 0x40, 0x80, 0xFF}) {
                Bytes m = value;
                m[i] ^= x;
                inputs.push_back(m);
            }
            inputs.emplace_back(value.begin(), value.begin() + static_cast<long>(i));
        }
        for (Bytes& in : inputs) {
            if (in.empty()) continue;
            ++tried;
            // Decode takes a writable pointer, so the later checks compare against this copy.
            const Bytes original = in;
            C_KOA_ExtValue v;
            // A refusal is no problem here, even where OpenSSL would read the input.
            if (v.Decode(seed.number, static_cast<long>(in.size()), in.data()) != 0) continue;
            ++accepted;
            if (in != original) problems.push_back(seed.config + ": Decode changed its input");
            const Bytes again = encoded(v);
            // The one documented normalisation: basicConstraints' explicit FALSE.
            const bool explicit_false = seed.number == KOA_EXT_BASIC_CONSTRAINTS && original.size() >= 5 &&
                                        original[2] == 0x01 && original[4] == 0x00;
            // For example, 30 06 01 01 FF 02 01 03 with its fifth byte changed by FF holds an
            // explicit FALSE. It may be written back differently, but OpenSSL must still read it.
            if (again != original && !explicit_false)
                problems.push_back(seed.config + ": " + to_hex(original) + " written back as " + to_hex(again));
            if (!openssl_accepts(seed.nid, original))
                problems.push_back(seed.config + ": " + to_hex(original) + " read, but OpenSSL refuses it");
        }
    }
    // If Decode refused everything, no problem would be recorded and the test would prove nothing.
    EXPECT_GT(accepted, 0u);
    std::string all;
    // Only the first 40 problems are printed; the count in the message covers them all.
    for (size_t i = 0; i < problems.size() && i < 40; ++i) all += "\n" + problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems in " << tried << " inputs" << all;
}
