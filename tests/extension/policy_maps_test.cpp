// Policy mappings, against OpenSSL's POLICY_MAPPINGS item.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "extension/peer.h"

using namespace koatest;

namespace {

struct Arcs {
    long a[12];
    long n;
    Arcs(std::initializer_list<long> list) : a{}, n(0) {
        // Unused places must be negative, since dotted() stops at the first negative arc; the
        // zeros that a{} leaves would read as real arcs.
        for (long& x : a) x = -1;
        // Nothing checks the bound here, so a list may hold at most 12 values.
        for (long v : list) a[n++] = v;
    }
};

// A failed ASSERT in this void helper returns from the helper alone; the calling test runs on with
// the mapping half filled.
void add(C_KOA_PolicyMaps& pm, Arcs issuer, Arcs subject) {
    ASSERT_EQ(0, pm.AddMapping());
    // The count taken after AddMapping is the index of the mapping just added, so add also works
    // on an object that already holds some.
    const long i = pm.GetMappingCount();
    ASSERT_EQ(0, pm.SetIssDomainID(i, &issuer.a, issuer.n));
    ASSERT_EQ(0, pm.SetSubDomainID(i, &subject.a, subject.n));
}

std::string issuer_of(C_KOA_PolicyMaps& pm, long i) {
    long arcs[12];
    long n = 0;
    // arcs is uninitialised until the getter succeeds, so it is read only after a 0 result.
    if (pm.GetIssDomainID(i, &arcs, &n) != 0) return "error";
    return dotted(arcs) + "/" + std::to_string(n);
}

std::string subject_of(C_KOA_PolicyMaps& pm, long i) {
    long arcs[12];
    long n = 0;
    if (pm.GetSubDomainID(i, &arcs, &n) != 0) return "error";
    return dotted(arcs) + "/" + std::to_string(n);
}

// d2i moves the pointer it is given, hence the local p. The result is NULL when OpenSSL cannot
// read the octets; otherwise the caller frees the stack and its mappings.
POLICY_MAPPINGS* openssl_mappings(const Bytes& der) {
    const unsigned char* p = der.data();
    return reinterpret_cast<POLICY_MAPPINGS*>(
        ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(POLICY_MAPPINGS)));
}

}  // namespace

TEST(PolicyMaps, EncodesCompleteMappings) {
    C_KOA_PolicyMaps pm;
    EXPECT_EQ(hex("30 00"), encoded(pm));
    add(pm, {2, 16, 840, 1, 101, 3, 2, 1, 48, 1}, {1, 2, 3, 4});
    // 2.16 packs into one octet, 2*40+16 = 0x60, and 840 takes two, 86 48. The identifiers take 12
    // and 5 bytes, so the mapping's length is 17 (0x11) and the list's 19 (0x13).
    EXPECT_EQ(hex("30 13 30 11 06 0A 60 86 48 01 65 03 02 01 30 01 06 03 2A 03 04"), encoded(pm));

    // A mapping missing either side is left out.
    C_KOA_PolicyMaps half;
    ASSERT_EQ(0, half.AddMapping());
    Arcs only({1, 2, 3});
    ASSERT_EQ(0, half.SetIssDomainID(1, &only.a, only.n));
    EXPECT_EQ(hex("30 00"), encoded(half));
    // The incomplete mapping stays at index 1 and this one becomes index 2, yet the list written
    // below holds just the complete one.
    add(half, {1, 2, 4}, {1, 2, 5});
    EXPECT_EQ(hex("30 0A 30 08 06 02 2A 04 06 02 2A 05"), encoded(half));

    // An identifier the encoder refuses ends Encode with its code.
    C_KOA_PolicyMaps bad;
    // The setter takes a single arc, but DER packs the first two arcs into one number, so one
    // alone has no encoding and the refusal comes from Encode.
    add(bad, {1}, {1, 2});
    EXPECT_EQ(-5, bad.Encode(nullptr));
}

TEST(PolicyMaps, SettersAndGetters) {
    C_KOA_PolicyMaps pm;
    Arcs four({1, 2, 3, 4});
    // The arcs are valid; with no mapping added yet, index 1 itself is out of range.
    EXPECT_EQ(-6, pm.SetIssDomainID(1, &four.a, 4));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, pm.AddMapping()) << i;
    EXPECT_EQ(-6, pm.AddMapping());
    EXPECT_EQ(256, pm.GetMappingCount());
    EXPECT_EQ(-6, pm.SetIssDomainID(257, &four.a, 4));
    EXPECT_EQ(-6, pm.SetSubDomainID(0, &four.a, 4));
    // The index is valid here and the count is wrong: 13 is over the array's 12 and -1 is
    // negative. A null array is refused with a count of 2 but accepted with 0 further down, where
    // it clears the identifier.
    EXPECT_EQ(-5, pm.SetIssDomainID(1, &four.a, 13));
    EXPECT_EQ(-5, pm.SetIssDomainID(1, &four.a, -1));
    EXPECT_EQ(-5, pm.SetIssDomainID(1, nullptr, 2));
    EXPECT_EQ("/0", issuer_of(pm, 1));  // a new mapping has no arcs
    ASSERT_EQ(0, pm.SetIssDomainID(1, &four.a, 4));
    long arcs[12];
    long n = 0;
    ASSERT_EQ(0, pm.GetIssDomainID(1, &arcs, &n));
    EXPECT_EQ(4, n);
    for (int i = 4; i < 12; ++i) EXPECT_EQ(-1, arcs[i]) << i;
    EXPECT_EQ(0, pm.GetIssDomainID(1, nullptr, &n));  // nothing written
    EXPECT_EQ(-6, pm.GetIssDomainID(257, &arcs, &n));
    EXPECT_EQ(-6, pm.GetSubDomainID(0, &arcs, &n));
    ASSERT_EQ(0, pm.SetIssDomainID(1, nullptr, 0));  // clears
    EXPECT_EQ("/0", issuer_of(pm, 1));

    C_KOA_PolicyMaps a;
    add(a, {1, 2, 3}, {1, 2, 4});
    C_KOA_PolicyMaps copy(a);
    Arcs other({2, 5});
    // Changing the copy must leave a alone, which shows that the two share no identifier storage.
    copy.SetSubDomainID(1, &other.a, other.n);
    EXPECT_EQ("1.2.4/3", subject_of(a, 1));
    EXPECT_EQ("2.5/2", subject_of(copy, 1));
    a = copy;
    EXPECT_EQ("2.5/2", subject_of(a, 1));
}

TEST(PolicyMaps, DecodeReplaces) {
    C_KOA_PolicyMaps pm;
    add(pm, {1, 2, 3}, {1, 2, 4});
    add(pm, {1, 2, 5}, {1, 2, 6});
    ASSERT_EQ(0, decode(pm, hex("30 00")));  // what it reads is what it holds: no mapping
    EXPECT_EQ(0, pm.GetMappingCount());
    EXPECT_EQ(hex("30 00"), encoded(pm));
    ASSERT_EQ(0, decode(pm, hex("30 13 30 11 06 0A 60 86 48 01 65 03 02 01 30 01 06 03 2A 03 04")));
    EXPECT_EQ(1, pm.GetMappingCount());
    EXPECT_EQ("2.16.840.1.101.3.2.1.48.1/10", issuer_of(pm, 1));
    EXPECT_EQ("1.2.3.4/4", subject_of(pm, 1));
    EXPECT_EQ("error", issuer_of(pm, 2));
    // A mapping without its identifiers would not be written again.
    EXPECT_EQ(-1, decode(pm, hex("30 02 30 00")));
    // The refused value did not disturb the one mapping read before it.
    EXPECT_EQ(1, pm.GetMappingCount());
}

TEST(PolicyMaps, DecodeBoundsAndMalformedInput) {
    auto mappings = [](int n) {
        Bytes body;
        // Each mapping is ten bytes, 1.2.3 to 1.2.x. The mask keeps x below 0x80, so it stays a
        // complete one-octet arc; values repeat after 128 mappings, and duplicates are accepted.
        for (int i = 0; i < n; ++i) body = concat({body, hex("30 08 06 02 2A 03 06 02 2A"), Bytes{static_cast<unsigned char>(i & 0x7F)}});
        return seq(body);
    };
    C_KOA_PolicyMaps pm;
    ASSERT_EQ(0, decode(pm, mappings(256)));
    EXPECT_EQ(256, pm.GetMappingCount());
    // Mapping 128 was made with i = 127, hence the last arc 127.
    EXPECT_EQ("1.2.127/3", subject_of(pm, 128));
    EXPECT_EQ(mappings(256), encoded(pm));
    EXPECT_EQ(-6, decode(pm, mappings(257)));
    EXPECT_EQ(256, pm.GetMappingCount());  // unchanged

    // Twelve arcs fit the array; thirteen and more are held, and only the
    // array getter says it cannot hold them.
    const Bytes twelve = tlv(0x06, hex("2A 01 02 03 04 05 06 07 08 09 0A"));
    // 2A stands for two arcs, 1.2, and each following octet for one, so eleven more make thirteen.
    const Bytes thirteen = tlv(0x06, hex("2A 01 02 03 04 05 06 07 08 09 0A 0B"));
    ASSERT_EQ(0, decode(pm, seq(seq(concat({twelve, twelve})))));
    EXPECT_EQ("1.2.1.2.3.4.5.6.7.8.9.10/12", subject_of(pm, 1));
    const Bytes longer = seq(seq(concat({twelve, thirteen})));
    ASSERT_EQ(0, decode(pm, longer));
    EXPECT_EQ("error", subject_of(pm, 1));
    EXPECT_STREQ("1.2.1.2.3.4.5.6.7.8.9.10.11", reinterpret_cast<char*>(pm.GetSubDomainOID(1)->data));
    EXPECT_STREQ("1.2.1.2.3.4.5.6.7.8.9.10", reinterpret_cast<char*>(pm.GetIssDomainOID(1)->data));
    EXPECT_EQ(longer, encoded(pm));
    C_KOA_PolicyMaps built;
    ASSERT_EQ(0, built.AddMapping());
    ASSERT_EQ(0, built.SetIssDomainOID(1, const_cast<char*>("1.2.1.2.3.4.5.6.7.8.9.10")));
    ASSERT_EQ(0, built.SetSubDomainOID(1, const_cast<char*>("1.2.1.2.3.4.5.6.7.8.9.10.11")));
    EXPECT_EQ(longer, encoded(built));
    EXPECT_EQ(-5, built.SetSubDomainOID(1, const_cast<char*>("1.2.")));
    EXPECT_EQ(-6, built.SetSubDomainOID(2, const_cast<char*>("1.2")));
    EXPECT_EQ(nullptr, built.GetIssDomainOID(2));

    Bytes any = hex("30 00");
    EXPECT_EQ(-5, pm.Decode(0, any.data()));
    EXPECT_EQ(-5, pm.Decode(2, nullptr));
    EXPECT_EQ(-5, pm.Decode(-2, any.data()));
    // Where a case is about structure, its lengths are kept consistent so that nothing else is
    // wrong: in the second, identifiers of 4, 4 and 5 bytes add up to 0x0D.
    for (const char* bad : {
             "30 0B 30 09 06 02 2A 03 06 02 2A 04 06 00",     // three identifiers
             "30 0F 30 0D 06 02 2A 03 06 02 2A 04 06 03 2A 03 05",
             "30 06 30 04 06 02 2A 03",                       // one identifier
             "30 0A 30 08 06 02 2A 03 04 02 2A 04",           // the second not an identifier
             "30 0A 30 08 02 02 2A 03 06 02 2A 04",           // the first not an identifier
             "30 06 30 04 06 00 06 00",                       // empty identifiers
             "30 0A 30 08 06 02 2A 83 06 02 2A 04",           // cut short inside an arc
             "30 02 31 00",                                   // a mapping not a SEQUENCE
             "31 00",
             "30 0A 30 08 06 02 2A 03 06 02 2A 04 00",        // a byte after the value
             "30 0B 30 08 06 02 2A 03 06 02 2A 04",           // past the end
             "30 0A 30 09 06 02 2A 03 06 02 2A 04",           // a mapping past its list
             "30 80 30 08 06 02 2A 03 06 02 2A 04 00 00",
         }) {
        C_KOA_PolicyMaps p;
        EXPECT_EQ(-1, decode(p, hex(bad))) << bad;
    }
    // A failure leaves the object as it was.
    C_KOA_PolicyMaps p;
    add(p, {1, 2, 3}, {1, 2, 4});
    add(p, {1, 2, 3}, {1, 2, 4});
    // The first mapping is good and the second lacks its subject. A count still at 2 with the old
    // issuer shows that the good one was not stored before the failure.
    EXPECT_EQ(-1, decode(p, hex("30 10 30 08 06 02 2A 07 06 02 2A 08 30 04 06 02 2A 03")));
    EXPECT_EQ(2, p.GetMappingCount());
    EXPECT_EQ("1.2.3/3", issuer_of(p, 1));
}

TEST(PolicyMaps, BothWaysWithOpenSsl) {
    C_KOA_PolicyMaps pm;
    add(pm, {2, 16, 840, 1, 101, 3, 2, 1, 48, 1}, {1, 2, 3, 4});
    // 99999 needs three octets in base 128, 86 8D 1F, so this pair exercises long arcs.
    add(pm, {1, 3, 6, 1, 4, 1, 99999, 1}, {1, 3, 6, 1, 4, 1, 99999, 2});
    const Bytes der = encoded(pm);
    POLICY_MAPPINGS* theirs = openssl_mappings(der);
    ASSERT_NE(nullptr, theirs);
    ASSERT_EQ(2, sk_POLICY_MAPPING_num(theirs));
    EXPECT_EQ("2.16.840.1.101.3.2.1.48.1", dotted(sk_POLICY_MAPPING_value(theirs, 0)->issuerDomainPolicy));
    EXPECT_EQ("1.2.3.4", dotted(sk_POLICY_MAPPING_value(theirs, 0)->subjectDomainPolicy));
    EXPECT_EQ("1.3.6.1.4.1.99999.2", dotted(sk_POLICY_MAPPING_value(theirs, 1)->subjectDomainPolicy));
    sk_POLICY_MAPPING_pop_free(theirs, POLICY_MAPPING_free);
    // The same octets now pass through the extension method OpenSSL registers for this NID, not
    // just the bare item.
    auto* ext = openssl_reads<POLICY_MAPPINGS>(NID_policy_mappings, der);
    ASSERT_NE(nullptr, ext);
    sk_POLICY_MAPPING_pop_free(ext, POLICY_MAPPING_free);

    // The configuration string gives issuer:subject pairs separated by commas.
    const Bytes value = openssl_value(NID_policy_mappings, "1.2.3.4:1.2.3.5,2.5.29.32.0:1.3.6.1.4.1.99999.9");
    C_KOA_PolicyMaps back;
    ASSERT_EQ(0, decode(back, value));
    ASSERT_EQ(2, back.GetMappingCount());
    EXPECT_EQ("1.2.3.4/4", issuer_of(back, 1));
    EXPECT_EQ("1.2.3.5/4", subject_of(back, 1));
    EXPECT_EQ("2.5.29.32.0/5", issuer_of(back, 2));
    EXPECT_EQ("1.3.6.1.4.1.99999.9/8", subject_of(back, 2));
    EXPECT_EQ(value, encoded(back));
}

// Decoded mappings live in one block; setters, adders and copies after a
// Decode mix heap identifiers in, and each text follows its identifier.
TEST(PolicyMaps, SettersAndCopiesAfterADecode) {
    const Bytes der = hex("30 1A 30 0B 06 03 2A 03 04 06 04 2A 03 04 05 30 0B 06 03 2B 06 01 06 04 2B 06 01 02");
    // Held by pointer so that it can be destroyed before its copies are examined.
    auto original = std::make_unique<C_KOA_PolicyMaps>();
    ASSERT_EQ(0, decode(*original, der));
    ASSERT_EQ(2, original->GetMappingCount());
    EXPECT_EQ(bytes_of("1.2.3.4.5"), bytes_of(original->GetSubDomainOID(1)));
    C_KOA_PolicyMaps untouched(*original);

    Arcs five({2, 5, 29, 32, 0});
    ASSERT_EQ(0, original->SetIssDomainID(1, &five.a, five.n));  // replaces a decoded identifier
    char text[] = "1.3.6.1.4.1.99999.7";
    ASSERT_EQ(0, original->SetSubDomainOID(2, text));
    EXPECT_EQ(bytes_of("2.5.29.32.0"), bytes_of(original->GetIssDomainOID(1)));
    EXPECT_EQ(bytes_of("1.3.6.1.4.1.99999.7"), bytes_of(original->GetSubDomainOID(2)));
    Arcs none({});
    ASSERT_EQ(0, original->SetIssDomainID(2, &none.a, 0));  // cleared: no text
    EXPECT_EQ(nullptr, original->GetIssDomainOID(2));
    add(*original, {1, 2, 3}, {1, 2, 4});

    C_KOA_PolicyMaps copy(*original);
    C_KOA_PolicyMaps assigned;
    // Filled first, so the assignment has decoded mappings to replace.
    ASSERT_EQ(0, decode(assigned, der));
    assigned = *original;
    // Mapping 2 has lost its issuer, so these octets carry mappings 1 and 3, while the count stays
    // 3.
    const Bytes changed = encoded(*original);
    // From here the copies must stand on their own storage.
    original.reset();
    for (C_KOA_PolicyMaps* p : {&copy, &assigned}) {
        EXPECT_EQ(changed, encoded(*p));
        ASSERT_EQ(3, p->GetMappingCount());
        EXPECT_EQ("2.5.29.32.0/5", issuer_of(*p, 1));
        EXPECT_EQ(bytes_of("1.3.6.1.4.1.99999.7"), bytes_of(p->GetSubDomainOID(2)));
        EXPECT_EQ("1.2.3/3", issuer_of(*p, 3));
    }
    EXPECT_EQ(der, encoded(untouched));
    EXPECT_EQ("1.2.3.4/4", issuer_of(untouched, 1));
}
