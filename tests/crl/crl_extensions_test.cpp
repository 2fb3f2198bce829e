// CRL number, reason code, hold instruction, invalidity date and certificate
// issuer values, with OpenSSL's ASN.1 primitives as the peer.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>

#include "extension/peer.h"

using namespace koatest;

namespace {

// The DER OpenSSL writes for one of its ASN.1 values.
template <class T>
Bytes openssl_der(T* value, int (*i2d)(const T*, unsigned char**)) {
    // With a null output pointer, i2d allocates the buffer itself, so it has to go back through
    // OPENSSL_free. A failed call returns zero or less; the length is then taken as 0, so the
    // caller gets an empty value and a recorded failure instead of a range with a negative length.
    unsigned char* der = nullptr;
    const int n = i2d(value, &der);
    EXPECT_GT(n, 0);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// One refused encoding. The name is printed when a check fails; der is spaced hex text that hex()
// turns into bytes, so a row can hold lengths and tags that no encoder would write.
struct BadInput {
    const char* name;
    const char* der;
};


}  // namespace

// ---- C_KOA_CRLNumber -------------------------------------------------------

TEST(CRLNumber, EncodesANonNegativeInteger) {
    C_KOA_CRLNumber n;
    // -1 stands for "no number", and being negative it is refused by Encode just as a stored -7 is
    // further down.
    EXPECT_EQ(-1, n.GetCRLNumber());
    EXPECT_EQ(-5, n.Encode(nullptr));
    struct {
        long value;
        // The rows sit on the edges of the INTEGER encoding. 127 fits one octet, while 128 is 80
        // in hex, whose top bit would make it negative, so a 00 goes in front. 256 starts with 01
        // and needs no padding. The last row expects eight content octets and so a 64-bit long.
        const char* der;
    } cases[] = {
        {0, "02 01 00"},
        {127, "02 01 7F"},
        {128, "02 02 00 80"},
        {256, "02 02 01 00"},
        {2147483647L, "02 04 7F FF FF FF"},
        {LONG_MAX, "02 08 7F FF FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, n.SetCRLNumber(c.value));
        EXPECT_EQ(c.value, n.GetCRLNumber());
        EXPECT_EQ(hex(c.der), encoded(n)) << c.value;
    }
    // Stored unchecked, refused when written.
    ASSERT_EQ(0, n.SetCRLNumber(-7));
    EXPECT_EQ(-7, n.GetCRLNumber());
    EXPECT_EQ(-5, n.Encode(nullptr));
    // The marker byte shows that a refused Encode leaves the first byte of the caller's buffer
    // alone, even when it is given somewhere to write.
    unsigned char out[8] = {0xEE};
    EXPECT_EQ(-5, n.Encode(out));
    EXPECT_EQ(0xEE, out[0]);

    C_KOA_CRLNumber a;
    a.SetCRLNumber(42);
    C_KOA_CRLNumber copy(a), assigned;
    assigned = a;
    // The source changes after both copies were taken, so a copy that shared state with it would
    // now read 1 instead of 42.
    a.SetCRLNumber(1);
    EXPECT_EQ(42, copy.GetCRLNumber());
    EXPECT_EQ(42, assigned.GetCRLNumber());
}

TEST(CRLNumber, OpenSslAgreesBothWays) {
    // 255 needs a leading 00, 65536 takes three octets, and 2147483648 is the first value beyond a
    // signed 32-bit integer. The cast to long below keeps the larger ones only where long has 64
    // bits.
    for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{255}, int64_t{65536}, int64_t{2147483648LL},
                      int64_t{20240229120000LL}, int64_t{INT64_MAX}}) {
        C_KOA_CRLNumber n;
        n.SetCRLNumber(static_cast<long>(v));
        const Bytes ours = encoded(n);
        // d2i moves the pointer it is given past what it has read, so it gets a separate variable.
        const unsigned char* p = ours.data();
        ASN1_INTEGER* theirs = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(ours.size()));
        ASSERT_NE(nullptr, theirs) << v;
        // Starts at a value outside the tested list, so a conversion that failed without writing
        // could not pass as a match.
        int64_t got = -1;
        EXPECT_EQ(1, ASN1_INTEGER_get_int64(&got, theirs));
        EXPECT_EQ(v, got);
        // Comparing the bytes as well as the value shows that both sides choose the same encoding;
        // an equal number alone would also allow a longer form.
        EXPECT_EQ(ours, openssl_der<ASN1_INTEGER>(theirs, i2d_ASN1_INTEGER));

        ASN1_INTEGER* made = ASN1_INTEGER_new();
        ASN1_INTEGER_set_int64(made, v);
        const Bytes der = openssl_der<ASN1_INTEGER>(made, i2d_ASN1_INTEGER);
        C_KOA_CRLNumber back;
        ASSERT_EQ(0, decode(back, der)) << v;
        EXPECT_EQ(v, back.GetCRLNumber());
        EXPECT_EQ(der, encoded(back));
        ASN1_INTEGER_free(made);
        ASN1_INTEGER_free(theirs);
    }
}

TEST(CRLNumber, DecodeRefusesWhatALongCannotHold) {
    C_KOA_CRLNumber n;
    // Set again before each call, so that the -1 read afterwards must come from Decode clearing
    // the old number and not from an earlier reset.
    n.SetCRLNumber(5);
    Bytes any = hex("02 01 01");
    // A zero length or a null pointer counts as "no number" here: the result is 0 and the old
    // value is dropped. Only the negative length gives -5. The reason, hold, date and issuer
    // classes return -5 for all three.
    EXPECT_EQ(0, n.Decode(0, any.data()));
    EXPECT_EQ(-1, n.GetCRLNumber());
    n.SetCRLNumber(5);
    EXPECT_EQ(0, n.Decode(3, nullptr));
    EXPECT_EQ(-1, n.GetCRLNumber());
    n.SetCRLNumber(5);
    EXPECT_EQ(-5, n.Decode(-3, any.data()));
    EXPECT_EQ(-1, n.GetCRLNumber());

    // A 20-octet number, as some issuers write it, does not fit.
    ASN1_INTEGER* big = ASN1_INTEGER_new();
    // BN_hex2bn allocates the number because bn is null. The value starts with 7F, so its top bit
    // is clear and the INTEGER has exactly 20 content octets, with no 00 in front.
    BIGNUM* bn = nullptr;
    ASSERT_NE(0, BN_hex2bn(&bn, "7F112233445566778899AABBCCDDEEFF00112233"));
    ASSERT_NE(nullptr, BN_to_ASN1_INTEGER(bn, big));
    const Bytes wide = openssl_der<ASN1_INTEGER>(big, i2d_ASN1_INTEGER);
    BN_free(bn);
    ASN1_INTEGER_free(big);
    n.SetCRLNumber(5);
    EXPECT_EQ(-1, decode(n, wide));
    EXPECT_EQ(-1, n.GetCRLNumber());

    // Some rows are good DER with a value that is refused: FF is -1, FF 00 is -256, and 00 80
    // followed by seven 00 octets is 2^63, one more than a 64-bit long holds. The others break the
    // tag, the length or the shortest form, or leave bytes over after the element.
    const BadInput cases[] = {
        {"negative", "02 01 FF"},
        {"negative, longer", "02 02 FF 00"},
        {"beyond a long", "02 09 00 80 00 00 00 00 00 00 00"},
        {"empty", "02 00"},
        {"an ENUMERATED", "0A 01 01"},
        {"context class", "82 01 01"},
        {"application class", "42 01 01"},
        {"constructed", "22 03 02 01 01"},
        {"header only", "02"},
        {"length past the end", "02 02 01"},
        {"a byte after the value", "02 01 01 00"},
        {"two INTEGERs", "02 01 01 02 01 02"},
        {"indefinite length", "02 80 01 00 00"},
        {"a SEQUENCE", "30 03 02 01 01"},
        {"a superfluous leading 00", "02 02 00 05"},
        {"a long-form length for a short one", "02 81 01 05"},
    };
    for (const BadInput& c : cases) {
        n.SetCRLNumber(5);
        // The return code matters as much as the value: a decoder that accepted 02 01 FF would
        // also leave -1 in the object, the same as "no number".
        EXPECT_EQ(-1, decode(n, hex(c.der))) << c.name;
        EXPECT_EQ(-1, n.GetCRLNumber()) << c.name;
    }
}

// ---- C_KOA_CRLEntry_ReasonCode ---------------------------------------------

TEST(ReasonCode, SetterTakesTheCRLReasonsOfCertificates) {
    C_KOA_CRLEntry_ReasonCode r;
    EXPECT_EQ(-1, r.GetCRLEntryReason());
    EXPECT_EQ(-5, r.Encode(nullptr));
    for (long c = -2; c <= 12; ++c) {
        // Accepted are 0 to 6 and 8. The loop runs past both ends and over the gap, so 7, 9 and 10
        // are tried as well as -2 and 12.
        const bool accepted = (c >= 0 && c <= 6) || c == 8;
        // A known reason goes in first, so a refused call can be seen to leave it in place: for 7
        // the setter returns -5 and the getter still gives 4. For 8 it returns 0 and the getter
        // gives 8.
        ASSERT_EQ(0, r.SetCRLEntryReason(4));
        EXPECT_EQ(accepted ? 0 : -5, r.SetCRLEntryReason(c)) << c;
        EXPECT_EQ(accepted ? c : 4, r.GetCRLEntryReason()) << c;
        if (accepted) {
            // Each accepted code is below 128, so the content is a single octet equal to the code.
            EXPECT_EQ(concat({hex("0A 01"), Bytes{static_cast<unsigned char>(c)}}), encoded(r)) << c;
        }
    }
    ASSERT_EQ(0, r.SetCRLEntryReason(8));
    EXPECT_EQ(hex("0A 01 08"), encoded(r));
    C_KOA_CRLEntry_ReasonCode copy(r), assigned;
    assigned = r;
    r.SetCRLEntryReason(1);
    EXPECT_EQ(8, copy.GetCRLEntryReason());
    EXPECT_EQ(hex("0A 01 08"), encoded(assigned));
}

TEST(ReasonCode, OpenSslAgreesBothWays) {
    for (long c : {0L, 1L, 2L, 3L, 4L, 5L, 6L, 8L}) {
        C_KOA_CRLEntry_ReasonCode r;
        r.SetCRLEntryReason(c);
        const Bytes ours = encoded(r);
        const unsigned char* p = ours.data();
        ASN1_ENUMERATED* theirs = d2i_ASN1_ENUMERATED(nullptr, &p, static_cast<long>(ours.size()));
        ASSERT_NE(nullptr, theirs) << c;
        EXPECT_EQ(c, ASN1_ENUMERATED_get(theirs));
        ASN1_ENUMERATED_free(theirs);
        // The same bytes are read a second time under the reason code extension's NID, besides the
        // plain ENUMERATED read above.
        auto* ext = openssl_reads<ASN1_ENUMERATED>(NID_crl_reason, ours);
        ASSERT_NE(nullptr, ext);
        EXPECT_EQ(c, ASN1_ENUMERATED_get(ext));
        ASN1_ENUMERATED_free(ext);
    }
    // Every CRLReason OpenSSL writes reads back, those of attribute
    // certificates included, and the caller's bytes stay as they were.
    for (long c = 0; c <= 10; ++c) {
        ASN1_ENUMERATED* made = ASN1_ENUMERATED_new();
        ASN1_ENUMERATED_set(made, c);
        const Bytes der = openssl_der<ASN1_ENUMERATED>(made, i2d_ASN1_ENUMERATED);
        ASN1_ENUMERATED_free(made);
        const Bytes kept = der;
        C_KOA_CRLEntry_ReasonCode r;
        ASSERT_EQ(0, decode(r, der)) << c;
        EXPECT_EQ(c, r.GetCRLEntryReason());
        EXPECT_EQ(kept, der);
        EXPECT_EQ(der, encoded(r));
    }
}

TEST(ReasonCode, DecodeChecksTheElementNotTheCode) {
    C_KOA_CRLEntry_ReasonCode r;
    const Bytes in = hex("0A 01 01");
    ASSERT_EQ(0, decode(r, in));
    EXPECT_EQ(1, r.GetCRLEntryReason());
    EXPECT_EQ(hex("0A 01 01"), in);
    // Codes outside the setter's list are kept and written again.
    ASSERT_EQ(0, decode(r, hex("0A 01 63")));
    EXPECT_EQ(99, r.GetCRLEntryReason());
    EXPECT_EQ(hex("0A 01 63"), encoded(r));

    Bytes any = hex("0A 01 01");
    // Unlike C_KOA_CRLNumber, an empty input is an argument error here and not a successful "no
    // value". The old reason is cleared all the same.
    for (long len : {0L, -1L}) {
        r.SetCRLEntryReason(2);
        EXPECT_EQ(-5, r.Decode(len, any.data())) << len;
        EXPECT_EQ(-1, r.GetCRLEntryReason());
    }
    r.SetCRLEntryReason(2);
    EXPECT_EQ(-5, r.Decode(3, nullptr));
    EXPECT_EQ(-1, r.GetCRLEntryReason());

    // The last two rows are negative numbers in their shortest form: 80 is -128 and FF 7F is -129.
    // They are refused for their sign, not their encoding. The row with length 84 7F FF FF FF
    // claims 2147483647 octets when one is there, so the length must be checked against the buffer
    // before it is used.
    const BadInput cases[] = {
        {"an INTEGER", "02 01 01"},
        {"context class", "8A 01 01"},
        {"private class", "CA 01 01"},
        {"constructed", "2A 03 02 01 01"},
        {"empty", "0A 00"},
        {"header only", "0A"},
        {"length past the end", "0A 02 01"},
        {"a byte after the value", "0A 01 01 00"},
        {"indefinite length", "0A 80 01 00 00"},
        {"beyond a long", "0A 09 00 FF FF FF FF FF FF FF FF"},
        {"long length past the buffer", "0A 84 7F FF FF FF 01"},
        {"a superfluous leading 00", "0A 02 00 01"},
        {"a long-form length for a short one", "0A 81 01 01"},
        {"a negative code", "0A 01 80"},
        {"a negative code, two octets", "0A 02 FF 7F"},
    };
    for (const BadInput& c : cases) {
        // Reason 2 is put back for each row because every refusal clears it; without this, only
        // the first row would show the clearing.
        r.SetCRLEntryReason(2);
        EXPECT_EQ(-1, decode(r, hex(c.der))) << c.name;
        EXPECT_EQ(-1, r.GetCRLEntryReason()) << c.name;
    }
}

// ---- C_KOA_CRLEntry_HoldCode -----------------------------------------------

TEST(HoldCode, EncodesTheThreeInstructions) {
    C_KOA_CRLEntry_HoldCode h;
    EXPECT_EQ(-1, h.GetCRLEntryHoldCode());
    EXPECT_EQ(-5, h.Encode(nullptr));
    // Indexed by code - 1, so the order has to follow the class's codes: 1 none, 2 call issuer, 3
    // reject.
    const int nids[] = {NID_hold_instruction_none, NID_hold_instruction_call_issuer, NID_hold_instruction_reject};
    for (long code = 1; code <= 3; ++code) {
        ASSERT_EQ(0, h.SetCRLEntryHoldCode(code));
        const Bytes ours = encoded(h);
        // The code is the last arc of 1.2.840.10040.2. In the content, 2A is 1 * 40 + 2, 86 48 is
        // 6 * 128 + 72 = 840, CE 38 is 78 * 128 + 56 = 10040, and 02 is the arc the three
        // instructions share.
        EXPECT_EQ(concat({hex("06 07 2A 86 48 CE 38 02"), Bytes{static_cast<unsigned char>(code)}}), ours);
        const unsigned char* p = ours.data();
        ASN1_OBJECT* theirs = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(ours.size()));
        ASSERT_NE(nullptr, theirs);
        EXPECT_EQ(nids[code - 1], OBJ_obj2nid(theirs));
        ASN1_OBJECT_free(theirs);
        auto* ext = openssl_reads<ASN1_OBJECT>(NID_hold_instruction_code, ours);
        ASSERT_NE(nullptr, ext);
        EXPECT_EQ(nids[code - 1], OBJ_obj2nid(ext));
        ASN1_OBJECT_free(ext);

        // And what OpenSSL writes for the instruction reads as its code.
        const Bytes der = openssl_der<ASN1_OBJECT>(OBJ_nid2obj(nids[code - 1]), i2d_ASN1_OBJECT);
        C_KOA_CRLEntry_HoldCode back;
        ASSERT_EQ(0, decode(back, der));
        EXPECT_EQ(code, back.GetCRLEntryHoldCode());
    }
    // The setter takes any number and the range 1 to 3 is enforced by Encode, the reverse of
    // C_KOA_CRLEntry_ReasonCode, whose setter refuses. Callers therefore learn of a bad hold code
    // only when they encode.
    for (long code : {0L, 4L, -1L, 255L}) {
        ASSERT_EQ(0, h.SetCRLEntryHoldCode(code));  // stored
        EXPECT_EQ(code, h.GetCRLEntryHoldCode());
        EXPECT_EQ(-5, h.Encode(nullptr)) << code;  // refused here
    }
    h.SetCRLEntryHoldCode(2);
    C_KOA_CRLEntry_HoldCode copy(h), assigned;
    assigned = h;
    h.SetCRLEntryHoldCode(3);
    EXPECT_EQ(2, copy.GetCRLEntryHoldCode());
    EXPECT_EQ(2, assigned.GetCRLEntryHoldCode());
}

// An identifier outside the three is not an instruction this class can
// hold or write back: -2 (it used to read as 0 and then encode as nothing).
TEST(HoldCode, OtherIdentifiersAreUnsupported) {
    // 13 arcs: 1.2.840.10040.2.1.1.2.3.4.5.6.7
    const Bytes thirteen = hex("06 0E 2A 86 48 CE 38 02 01 01 02 03 04 05 06 07");
    // These seven octets hold six arcs, 1.2.840.10040.2.1; fourteen more of value 5 make twenty.
    // tlv() adds the tag and length below.
    Bytes twenty_arcs = hex("2A 86 48 CE 38 02 01");
    for (int i = 0; i < 14; ++i) twenty_arcs.push_back(0x05);
    const struct {
        const char* name;
        Bytes der;
    } cases[] = {
        {"a fourth instruction", hex("06 07 2A 86 48 CE 38 02 04")},
        {"holdInstructionNone with one arc more", hex("06 08 2A 86 48 CE 38 02 01 05")},
        {"the instructions' arc itself", hex("06 06 2A 86 48 CE 38 02")},
        {"thirteen arcs starting as holdInstructionNone", thirteen},
        {"twenty arcs", tlv(0x06, twenty_arcs)},
        {"an arc beyond 32 bits", hex("06 0A 69 82 80 80 80 80 80 80 80 01")},
        {"an unrelated identifier", hex("06 03 55 1D 17")},
    };
    // These are well-formed identifiers, which is why the result is -2 and not the -1 of malformed
    // input. One row has an arc of 2^57 + 1, which must not be cut to 32 bits and matched by
    // accident. The code 2 set beforehand is cleared in each case.
    for (const auto& c : cases) {
        C_KOA_CRLEntry_HoldCode h;
        h.SetCRLEntryHoldCode(2);
        EXPECT_EQ(-2, decode(h, c.der)) << c.name;
        EXPECT_EQ(-1, h.GetCRLEntryHoldCode()) << c.name;
    }
    // OpenSSL reads the long ones too: they are identifiers, not garbage.
    const unsigned char* p = thirteen.data();
    ASN1_OBJECT* o = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(thirteen.size()));
    ASSERT_NE(nullptr, o);
    EXPECT_EQ("1.2.840.10040.2.1.1.2.3.4.5.6.7", dotted(o));
    ASN1_OBJECT_free(o);
}

TEST(HoldCode, DecodeRefusesMalformedIdentifiers) {
    C_KOA_CRLEntry_HoldCode h;
    Bytes any = hex("06 07 2A 86 48 CE 38 02 01");
    for (long len : {0L, -9L}) {
        h.SetCRLEntryHoldCode(1);
        EXPECT_EQ(-5, h.Decode(len, any.data()));
        EXPECT_EQ(-1, h.GetCRLEntryHoldCode());
    }
    EXPECT_EQ(-5, h.Decode(9, nullptr));
    // In the cut-short row the last octet, 81, has its continuation bit set and nothing follows.
    // In the next, 80 adds only leading zero bits. In "two identifiers" the first is complete in
    // itself, so it is the leftover input that makes the result -1 instead of -2.
    const BadInput cases[] = {
        {"empty", "06 00"},
        {"last subidentifier cut short", "06 07 2A 86 48 CE 38 02 81"},
        {"a subidentifier not in its shortest form", "06 08 2A 86 48 CE 38 02 80 01"},
        {"an OCTET STRING", "04 07 2A 86 48 CE 38 02 01"},
        {"context class", "86 07 2A 86 48 CE 38 02 01"},
        {"constructed", "26 09 06 07 2A 86 48 CE 38 02 01"},
        {"header only", "06"},
        {"length past the end", "06 08 2A 86 48 CE 38 02 01"},
        {"a byte after the value", "06 07 2A 86 48 CE 38 02 01 00"},
        {"two identifiers", "06 01 2A 06 01 2A"},
        {"indefinite length", "06 80 2A 00 00"},
        {"in a SEQUENCE", "30 09 06 07 2A 86 48 CE 38 02 01"},
    };
    for (const BadInput& c : cases) {
        h.SetCRLEntryHoldCode(1);
        EXPECT_EQ(-1, decode(h, hex(c.der))) << c.name;
        EXPECT_EQ(-1, h.GetCRLEntryHoldCode()) << c.name;
    }
}

// ---- C_KOA_CRLEntry_INVALIDDATE --------------------------------------------

TEST(InvalidityDate, WritesAGeneralizedTime) {
    C_KOA_CRLEntry_INVALIDDATE d;
    EXPECT_EQ(nullptr, d.GetCRLEntryInvalidDate());
    EXPECT_EQ(-5, d.Encode(nullptr));
    // Passing null is not an error: the call returns 0 and the object still has no date, so Encode
    // would go on returning -5.
    EXPECT_EQ(0, d.SetCRLEntryInvalidDate(nullptr));
    EXPECT_EQ(nullptr, d.GetCRLEntryInvalidDate());

    datetime_struct t = date(2004, 12, 31, 23, 59, 59);
    ASSERT_EQ(0, d.SetCRLEntryInvalidDate(&t));
    t.year = 1999;  // the object holds its own copy
    EXPECT_EQ(2004, d.GetCRLEntryInvalidDate()->year);
    EXPECT_EQ(concat({hex("18 0F"), bytes_of(std::string("20041231235959Z"))}), encoded(d));
    struct {
        long zone;
        const char* text;
    } zones[] = {{-5, "20050101045959Z"}, {8, "20041231155959Z"}, {-12, "20050101115959Z"}};  // written in UTC
    // The offset is subtracted to reach UTC. At -5, 23:59:59 on 31 December becomes 04:59:59 on 1
    // January, carrying into the day, month and year; at +8 it becomes 15:59:59 on the same day.
    for (const auto& z : zones) {
        t = date(2004, 12, 31, 23, 59, 59, z.zone);
        ASSERT_EQ(0, d.SetCRLEntryInvalidDate(&t));
        EXPECT_EQ(tlv(0x18, bytes_of(std::string(z.text))), encoded(d)) << z.zone;
    }
    // A year past 2049 stays a full year (a UTCTime could not hold it).
    t = date(2050, 1, 2, 3, 4, 5);
    d.SetCRLEntryInvalidDate(&t);
    EXPECT_EQ(tlv(0x18, bytes_of(std::string("20500102030405Z"))), encoded(d));

    // Seconds of 60 and -1 are both stored by the setter and refused by Encode, so a successful
    // set does not mean that the date can be written.
    t.second = 60;
    ASSERT_EQ(0, d.SetCRLEntryInvalidDate(&t));
    EXPECT_EQ(-5, d.Encode(nullptr));
    t.second = -1;
    d.SetCRLEntryInvalidDate(&t);
    EXPECT_EQ(-5, d.Encode(nullptr));

    t = date(2010, 6, 7, 8, 9, 10);
    d.SetCRLEntryInvalidDate(&t);
    C_KOA_CRLEntry_INVALIDDATE copy(d), assigned;
    assigned = d;
    // Different addresses show that the copy has its own date; the year checks below then show
    // that replacing the source's date does not reach the copies.
    EXPECT_NE(d.GetCRLEntryInvalidDate(), copy.GetCRLEntryInvalidDate());
    t.year = 2011;
    d.SetCRLEntryInvalidDate(&t);
    EXPECT_EQ(2010, copy.GetCRLEntryInvalidDate()->year);
    EXPECT_EQ(2010, assigned.GetCRLEntryInvalidDate()->year);
    // Assigning from an object without a date must drop the one held, not leave the old date in
    // place.
    assigned = C_KOA_CRLEntry_INVALIDDATE();
    EXPECT_EQ(nullptr, assigned.GetCRLEntryInvalidDate());
}

TEST(InvalidityDate, OpenSslAgreesBothWays) {
    // A leap day, so both sides have to accept 29 February in 2024.
    datetime_struct t = date(2024, 2, 29, 12, 30, 45);
    C_KOA_CRLEntry_INVALIDDATE d;
    d.SetCRLEntryInvalidDate(&t);
    const Bytes ours = encoded(d);
    const unsigned char* p = ours.data();
    ASN1_GENERALIZEDTIME* theirs = d2i_ASN1_GENERALIZEDTIME(nullptr, &p, static_cast<long>(ours.size()));
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(1, ASN1_GENERALIZEDTIME_check(theirs));
    EXPECT_EQ("20240229123045Z", asn1_text(theirs));
    struct tm tm = {};
    ASSERT_EQ(1, ASN1_TIME_to_tm(theirs, &tm));
    // struct tm counts years from 1900 and months from 0, so 2024 is 124 and February is 1.
    EXPECT_EQ(124, tm.tm_year);
    EXPECT_EQ(1, tm.tm_mon);
    EXPECT_EQ(29, tm.tm_mday);
    EXPECT_EQ(12, tm.tm_hour);
    EXPECT_EQ(30, tm.tm_min);
    EXPECT_EQ(45, tm.tm_sec);
    ASN1_GENERALIZEDTIME_free(theirs);
    auto* ext = openssl_reads<ASN1_GENERALIZEDTIME>(NID_invalidity_date, ours);
    ASSERT_NE(nullptr, ext);
    EXPECT_EQ("20240229123045Z", asn1_text(ext));
    ASN1_GENERALIZEDTIME_free(ext);

    // OpenSSL's own time, and a text with fractions of a second.
    ASN1_GENERALIZEDTIME* made = ASN1_GENERALIZEDTIME_set(nullptr, 1700000000);  // 2023-11-14 22:13:20 UTC
    ASSERT_NE(nullptr, made);
    const Bytes der = openssl_der<ASN1_GENERALIZEDTIME>(made, i2d_ASN1_GENERALIZEDTIME);
    C_KOA_CRLEntry_INVALIDDATE back;
    ASSERT_EQ(0, decode(back, der));
    const datetime_struct* got = back.GetCRLEntryInvalidDate();
    ASSERT_NE(nullptr, got);
    // A GeneralizedTime ending in Z is reported with timetype 2 and zone 0. Unlike in struct tm,
    // the year is the full one and the month counts from 1.
    EXPECT_EQ(2, got->timetype);
    EXPECT_EQ(0, got->zone);
    EXPECT_EQ(2023, got->year);
    EXPECT_EQ(11, got->month);
    EXPECT_EQ(14, got->day);
    EXPECT_EQ(22, got->hour);
    EXPECT_EQ(13, got->minute);
    EXPECT_EQ(20, got->second);
    EXPECT_EQ(der, encoded(back));
    ASSERT_EQ(1, ASN1_GENERALIZEDTIME_set_string(made, "20231114221320.25Z"));
    // Fractions are refused: they could not be written back.
    EXPECT_EQ(-1, decode(back, openssl_der<ASN1_GENERALIZEDTIME>(made, i2d_ASN1_GENERALIZEDTIME)));
    // The refused text had the same date with a fraction added. The object still encodes to the
    // earlier bytes, so Decode must not touch the stored date until the whole text has been
    // accepted.
    EXPECT_EQ(der, encoded(back));
    ASN1_GENERALIZEDTIME_free(made);
}

TEST(InvalidityDate, DecodeRefusesOtherTimesAndBadDates) {
    datetime_struct old = date(2001, 2, 3, 4, 5, 6);
    C_KOA_CRLEntry_INVALIDDATE d;
    // The year 2001 serves as a marker: none of the inputs below contains it, so reading it back
    // shows that the old date survived.
    d.SetCRLEntryInvalidDate(&old);
    Bytes any = tlv(0x18, bytes_of(std::string("20041231235959Z")));
    EXPECT_EQ(-5, d.Decode(0, any.data()));
    EXPECT_EQ(-5, d.Decode(-1, any.data()));
    EXPECT_EQ(-5, d.Decode(static_cast<long>(any.size()), nullptr));

    const BadInput cases[] = {
        {"a UTCTime", "17 0D 30 34 31 32 33 31 32 33 35 39 35 39 5A"},
        {"empty", "18 00"},
        {"context class", "98 0F 32 30 30 34 31 32 33 31 32 33 35 39 35 39 5A"},
        {"constructed", "38 11 18 0F 32 30 30 34 31 32 33 31 32 33 35 39 35 39 5A"},
        {"header only", "18"},
        {"length past the end", "18 10 32 30 30 34 31 32 33 31 32 33 35 39 35 39 5A"},
        {"a byte after the value", "18 0F 32 30 30 34 31 32 33 31 32 33 35 39 35 39 5A 00"},
        {"indefinite length", "18 80 32 30 00 00"},
    };
    // The date is set once, before the loop, because a refusal keeps it. This differs from the
    // number, reason and hold classes, which fall back to -1 when decoding fails, so their tests
    // set a value for each row.
    for (const BadInput& c : cases) {
        EXPECT_EQ(-1, decode(d, hex(c.der))) << c.name;
        ASSERT_NE(nullptr, d.GetCRLEntryInvalidDate()) << c.name;
        EXPECT_EQ(2001, d.GetCRLEntryInvalidDate()->year) << c.name;  // not reached: the date stays
    }
    // The text is read as RFC 5280 writes it; anything else is -1 and the
    // date stays as it was.
    for (const char* text : {"20041231235960Z", "20X41231235959Z", "2004123123Z", "20241340256159Z", "2024Z",
                             "20041231235959.5Z", "20041231235959+0800", "00001231235959Z"}) {
        EXPECT_EQ(-1, decode(d, tlv(0x18, bytes_of(std::string(text))))) << text;
        ASSERT_NE(nullptr, d.GetCRLEntryInvalidDate());
        EXPECT_EQ(2001, d.GetCRLEntryInvalidDate()->year) << text;
    }
}

// ---- C_KOA_CRLEntry_CERTISSUER ---------------------------------------------

TEST(CertIssuer, IsAGeneralNamesValue) {
    C_KOA_CRLEntry_CERTISSUER issuer;
    EXPECT_EQ(hex("30 00"), encoded(issuer));
    // Two complete GeneralName elements: tag 82 is a dNSName holding "a" and 86 a URI holding "b".
    // At three octets each they give the SEQUENCE length of 06.
    const Bytes dns = hex("82 01 61"), uri = hex("86 01 62");
    View vd(dns), vu(uri);
    ASSERT_EQ(0, issuer.AddGeneralName(vd));
    ASSERT_EQ(0, issuer.AddGeneralName(vu));
    EXPECT_EQ(hex("30 06 82 01 61 86 01 62"), encoded(issuer));

    C_KOA_CRLEntry_CERTISSUER back;
    ASSERT_EQ(0, decode(back, hex("30 06 82 01 61 86 01 62")));
    ASSERT_EQ(2, back.GetGeneralNameCount());
    // GetGeneralName counts from 1, so the last valid index equals the count.
    EXPECT_EQ(dns, bytes_of(back.GetGeneralName(1)));
    EXPECT_EQ(uri, bytes_of(back.GetGeneralName(2)));

    C_KOA_CRLEntry_CERTISSUER copy(issuer), assigned;
    assigned = issuer;
    issuer.AddGeneralName(vd);
    EXPECT_EQ(2, copy.GetGeneralNameCount());
    // The copy owns separate elements, so releasing or changing one list cannot affect the other.
    EXPECT_NE(issuer.GetGeneralName(1), copy.GetGeneralName(1));
    EXPECT_EQ(hex("30 06 82 01 61 86 01 62"), encoded(assigned));

    // Released through the base class, as a caller holding names may do.
    C_KOA_GeneralName_s* base = new C_KOA_CRLEntry_CERTISSUER(copy);
    EXPECT_EQ(2, base->GetGeneralNameCount());
    // Deleting a derived object through a base pointer is defined only when the base destructor is
    // virtual, so that destructor has to stay virtual.
    delete base;
}

TEST(CertIssuer, OpenSslAgreesBothWays) {
    C_KOA_GeneralName dir;
    X509_NAME* name = X509_NAME_new();
    // The arguments -1, -1, 0 mean: take the text's length from its terminator, append at the end,
    // and start a new RDN. C therefore comes before CN.
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Old CA"), -1, -1, 0);
    const Bytes name_der = openssl_der<X509_NAME>(name, i2d_X509_NAME);
    dir.SetType(4);
    View vn(name_der);
    dir.SetName(vn);
    C_KOA_GeneralName mail;
    mail.SetType(1);
    const std::string address = "ca@example.com";
    View vm(address);
    mail.SetName(vm);
    // Each name is encoded as a whole GeneralName, tag included, because AddGeneralName takes
    // finished elements and the issuer only wraps them in a SEQUENCE.
    const Bytes n1 = encoded(dir), n2 = encoded(mail);
    View v1(n1), v2(n2);
    C_KOA_CRLEntry_CERTISSUER issuer;
    issuer.AddGeneralName(v1);
    issuer.AddGeneralName(v2);
    const Bytes ours = encoded(issuer);

    const unsigned char* p = ours.data();
    GENERAL_NAMES* theirs = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(ours.size()));
    ASSERT_NE(nullptr, theirs);
    ASSERT_EQ(2, sk_GENERAL_NAME_num(theirs));
    const GENERAL_NAME* g1 = sk_GENERAL_NAME_value(theirs, 0);
    ASSERT_EQ(GEN_DIRNAME, g1->type);
    EXPECT_EQ(0, X509_NAME_cmp(name, g1->d.directoryName));
    const GENERAL_NAME* g2 = sk_GENERAL_NAME_value(theirs, 1);
    ASSERT_EQ(GEN_EMAIL, g2->type);
    EXPECT_EQ("ca@example.com", asn1_text(g2->d.rfc822Name));
    auto* ext = openssl_reads<GENERAL_NAMES>(NID_certificate_issuer, ours);
    ASSERT_NE(nullptr, ext);
    EXPECT_EQ(2, sk_GENERAL_NAME_num(ext));
    GENERAL_NAMES_free(ext);

    // OpenSSL's list, with a name of its own added, reads back whole.
    GENERAL_NAME* ip = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, "10.0.0.1", 0);
    ASSERT_NE(nullptr, ip);
    // On success the stack owns the new name, so the GENERAL_NAMES_free at the end releases it too
    // and it must not be freed on its own.
    sk_GENERAL_NAME_push(theirs, ip);
    const Bytes der = openssl_der<GENERAL_NAMES>(theirs, i2d_GENERAL_NAMES);
    C_KOA_CRLEntry_CERTISSUER back;
    ASSERT_EQ(0, decode(back, der));
    ASSERT_EQ(3, back.GetGeneralNameCount());
    // OpenSSL's stack counts from 0 and GetGeneralName from 1, hence i against i + 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(openssl_der<GENERAL_NAME>(sk_GENERAL_NAME_value(theirs, i), i2d_GENERAL_NAME),
                  bytes_of(back.GetGeneralName(i + 1)))
            << i;
    EXPECT_EQ(der, encoded(back));
    C_KOA_GeneralName one;
    ASSERT_EQ(0, one.Decode(back.GetGeneralName(3)->length, back.GetGeneralName(3)->data));
    EXPECT_EQ(7, one.GetType());
    EXPECT_EQ("10.0.0.1", std::string(reinterpret_cast<char*>(one.GetName()->data)));
    GENERAL_NAMES_free(theirs);
    X509_NAME_free(name);
}

TEST(CertIssuer, DecodeRefusesBadInput) {
    C_KOA_CRLEntry_CERTISSUER issuer;
    Bytes any = hex("30 00");
    EXPECT_EQ(-5, issuer.Decode(0, any.data()));
    EXPECT_EQ(-5, issuer.Decode(-2, any.data()));
    EXPECT_EQ(-5, issuer.Decode(2, nullptr));
    // One valid name goes in first, so the count of 1 checked after each refusal shows that the
    // old list was kept.
    ASSERT_EQ(0, decode(issuer, hex("30 03 82 01 61")));
    const BadInput cases[] = {
        {"a universal element", "30 03 04 01 00"},
        {"not a SEQUENCE", "31 03 82 01 61"},
        {"context-tagged outside", "A0 03 82 01 61"},
        {"an element past the end", "30 03 82 02 61"},
        {"the SEQUENCE past the end", "30 04 82 01 61"},
        {"a byte after the value", "30 03 82 01 61 00"},
        {"indefinite length", "30 80 82 01 61 00 00"},
        {"header only", "30"},
    };
    for (const BadInput& c : cases) {
        EXPECT_EQ(-1, decode(issuer, hex(c.der))) << c.name;
        EXPECT_EQ(1, issuer.GetGeneralNameCount()) << c.name;
    }
    // The list grows with the input up to 4096 names.
    Bytes names;
    // 4097 names of three octets each, one above the limit. The result is -6, not the -1 of
    // malformed input, and the earlier list of one name stays.
    for (int i = 0; i < 4097; ++i) names.insert(names.end(), {0x82, 0x01, 0x61});
    EXPECT_EQ(-6, decode(issuer, seq(names)));
    EXPECT_EQ(1, issuer.GetGeneralNameCount());
    // Dropping the last three octets removes exactly one name and leaves 4096, the largest list
    // accepted. The count is then 4096 and not 4097, so a successful decode replaces the old list
    // and does not add to it.
    names.resize(names.size() - 3);
    EXPECT_EQ(0, decode(issuer, seq(names)));
    EXPECT_EQ(4096, issuer.GetGeneralNameCount());
}
