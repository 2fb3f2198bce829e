// Basic constraints and policy constraints, against OpenSSL.
#include <gtest/gtest.h>

#include "extension/peer.h"

using namespace koatest;

namespace {

C_KOA_BasicConst basic(long ca, long path) {
    C_KOA_BasicConst bc;
    bc.SetCAFlag(ca);
    if (path >= 0) bc.SetPathLength(path);
    return bc;
}

long integer_of(const ASN1_INTEGER* i) { return i ? ASN1_INTEGER_get(i) : -1; }

}  // namespace

TEST(BasicConst, WritesDerLeavingOutTheDefault) {
    struct Case {
        long ca, path;
        const char* der;
    } cases[] = {
        {0, -1, "30 00"},          {1, 0, "30 06 01 01 FF 02 01 00"},
        {1, -1, "30 03 01 01 FF"}, {0, 3, "30 00"},  // no path length without cA
        {2, 5, "30 03 01 01 FF"},  {-1, 5, "30 03 01 01 FF"},
        {1, 128, "30 07 01 01 FF 02 02 00 80"},
        {1, 2147483647, "30 09 01 01 FF 02 04 7F FF FF FF"},
    };
    for (const Case& c : cases) {
        C_KOA_BasicConst bc = basic(c.ca, c.path);
        EXPECT_EQ(hex(c.der), encoded(bc)) << c.der;
    }
    C_KOA_BasicConst bc;
    EXPECT_EQ(-5, bc.SetPathLength(-1));
    EXPECT_EQ(-1, bc.GetPathLength());
    EXPECT_EQ(0, bc.SetPathLength(0));
    EXPECT_EQ(0, bc.GetPathLength());
    bc.SetCAFlag(7);
    EXPECT_EQ(7, bc.GetCAFlag());
}

// Both forms read; each value is written again as it came, except the
// explicit FALSE, the one documented normalisation.
TEST(BasicConst, DecodesBothFormsAndWritesThemBack) {
    struct Case {
        const char* der;
        long ca, path;
        const char* again;  // NULL: the same bytes
    } cases[] = {
        {"30 00", 0, -1, nullptr},
        {"30 03 01 01 FF", 1, -1, nullptr},
        {"30 06 01 01 FF 02 01 03", 1, 3, nullptr},
        {"30 03 02 01 05", 0, 5, nullptr},  // pathLen alone, cA left at its DEFAULT
        {"30 09 01 01 FF 02 04 7F FF FF FF", 1, 2147483647, nullptr},
        {"30 03 01 01 00", 0, -1, "30 00"},                     // explicit FALSE
        {"30 06 01 01 00 02 01 03", 0, 3, "30 03 02 01 03"},  // explicit FALSE with a path length
    };
    for (const Case& c : cases) {
        C_KOA_BasicConst bc = basic(1, 9);
        ASSERT_EQ(0, decode(bc, hex(c.der))) << c.der;
        EXPECT_EQ(c.ca, bc.GetCAFlag()) << c.der;
        EXPECT_EQ(c.path, bc.GetPathLength()) << c.der;
        EXPECT_EQ(hex(c.again ? c.again : c.der), encoded(bc)) << c.der;
    }
    // A setter after Decode makes the value the setters' again.
    C_KOA_BasicConst alone;
    ASSERT_EQ(0, decode(alone, hex("30 03 02 01 05")));
    alone.SetCAFlag(0);
    EXPECT_EQ(hex("30 00"), encoded(alone));
    C_KOA_BasicConst two = basic(2, -1);
    C_KOA_BasicConst back;
    ASSERT_EQ(0, decode(back, encoded(two)));
    EXPECT_EQ(1, back.GetCAFlag());
}

TEST(BasicConst, RefusesMalformedValues) {
    C_KOA_BasicConst bc;
    Bytes any = hex("30 00");
    EXPECT_EQ(-5, bc.Decode(0, any.data()));
    EXPECT_EQ(-5, bc.Decode(2, nullptr));
    EXPECT_EQ(-5, bc.Decode(-1, any.data()));
    for (const char* bad : {
             "30 03 01 01 01",                 // TRUE is FF in DER
             "31 03 01 01 FF",                 // not a SEQUENCE
             "30 04 01 02 FF FF",              // a BOOLEAN of two octets
             "30 02 01 00",                    // an empty BOOLEAN
             "30 03 81 01 FF",                 // a context tag for cA
             "30 06 01 01 FF 04 01 03",        // the path length not an INTEGER
             "30 06 01 01 FF 02 01 FF",        // a negative path length
             "30 05 01 01 FF 02 00",           // an empty INTEGER
             "30 0A 01 01 FF 02 05 00 80 00 00 00",  // beyond 32 bits
             "30 09 01 01 FF 02 01 03 02 01 04",     // a third element
             "30 06 02 01 03 01 01 FF",        // the fields the other way round
             "30 06 01 01 FF 02 01",           // past the end
             "30 03 01 01 FF 00",              // a byte after the value
             "30 80 01 01 FF 00 00",           // indefinite length
         }) {
        C_KOA_BasicConst b = basic(1, 4);
        EXPECT_EQ(-1, decode(b, hex(bad))) << bad;
    }
    // The fields are reset before parsing: a failure leaves the defaults
    // plus what was read.
    C_KOA_BasicConst b = basic(1, 4);
    EXPECT_EQ(-1, decode(b, hex("30 06 01 01 FF 02 01 FF")));
    EXPECT_EQ(1, b.GetCAFlag());
    EXPECT_EQ(-1, b.GetPathLength());
}

TEST(BasicConst, OpenSslReadsWhatWeWrite) {
    for (const auto& [ca, path] : {std::pair<long, long>{1, 3}, {1, -1}, {0, -1}}) {
        C_KOA_BasicConst bc = basic(ca, path);
        const Bytes der = encoded(bc);
        const unsigned char* p = der.data();
        auto* theirs = d2i_BASIC_CONSTRAINTS(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(nullptr, theirs);
        EXPECT_EQ(ca != 0, theirs->ca != 0);
        EXPECT_EQ(path, integer_of(theirs->pathlen));
        // OpenSSL writes the same DER for the same fields.
        unsigned char* again = nullptr;
        const int n = i2d_BASIC_CONSTRAINTS(theirs, &again);
        EXPECT_EQ(der, Bytes(again, again + n));
        OPENSSL_free(again);
        BASIC_CONSTRAINTS_free(theirs);
    }
}

TEST(BasicConst, ReadsWhatOpenSslWrites) {
    struct Case {
        const char* config;
        long ca, path;
    } cases[] = {
        {"critical,CA:TRUE,pathlen:3", 1, 3},
        {"CA:TRUE", 1, -1},
        {"CA:TRUE,pathlen:0", 1, 0},
        {"CA:FALSE", 0, -1},            // the empty SEQUENCE
        {"CA:FALSE,pathlen:2", 0, 2},   // cA left out before the INTEGER
    };
    for (const Case& c : cases) {
        const Bytes value = openssl_value(NID_basic_constraints, c.config);
        C_KOA_BasicConst bc;
        ASSERT_EQ(0, decode(bc, value)) << c.config;
        EXPECT_EQ(c.ca, bc.GetCAFlag()) << c.config;
        EXPECT_EQ(c.path, bc.GetPathLength()) << c.config;
        EXPECT_EQ(value, encoded(bc)) << c.config;
    }
}

TEST(PolicyConst, SettersKeepToTheMaximum) {
    C_KOA_PolicyConst pc;
    EXPECT_EQ(hex("30 00"), encoded(pc));
    EXPECT_EQ(-1, pc.GetReqPolicy());
    EXPECT_EQ(-1, pc.GetPolicyMapping());
    EXPECT_EQ(-5, pc.SetReqPolicy(11));
    EXPECT_EQ(-5, pc.SetReqPolicy(-1));
    EXPECT_EQ(-5, pc.SetPolicyMapping(11));
    EXPECT_EQ(-1, pc.GetReqPolicy());
    EXPECT_EQ(0, pc.SetReqPolicy(10));
    EXPECT_EQ(-5, pc.SetMaxValue(0));
    EXPECT_EQ(0, pc.SetMaxValue(20));
    EXPECT_EQ(0, pc.SetReqPolicy(11));
    EXPECT_EQ(0, pc.SetMaxValue(5));  // counts held are not checked again
    EXPECT_EQ(11, pc.GetReqPolicy());
    EXPECT_EQ(-5, pc.SetPolicyMapping(6));
    EXPECT_EQ(0, pc.SetPolicyMapping(5));

    C_KOA_PolicyConst both;
    both.SetReqPolicy(0);
    both.SetPolicyMapping(2);
    EXPECT_EQ(hex("30 06 80 01 00 81 01 02"), encoded(both));
    C_KOA_PolicyConst mapping_only;
    mapping_only.SetPolicyMapping(0);
    EXPECT_EQ(hex("30 03 81 01 00"), encoded(mapping_only));
    C_KOA_PolicyConst copy(both);
    EXPECT_EQ(encoded(both), encoded(copy));
}

TEST(PolicyConst, DecodesWithoutTheMaximum) {
    struct Case {
        const char* der;
        long require, inhibit;
    } cases[] = {
        {"30 00", -1, -1},
        {"30 03 80 01 32", 50, -1},  // above the maximum of 10
        {"30 03 81 01 00", -1, 0},
        {"30 06 80 01 00 81 01 02", 0, 2},
    };
    for (const Case& c : cases) {
        C_KOA_PolicyConst pc;
        pc.SetReqPolicy(7);
        pc.SetPolicyMapping(7);
        pc.SetMaxValue(3);
        ASSERT_EQ(0, decode(pc, hex(c.der))) << c.der;
        EXPECT_EQ(c.require, pc.GetReqPolicy()) << c.der;
        EXPECT_EQ(c.inhibit, pc.GetPolicyMapping()) << c.der;
        EXPECT_EQ(-5, pc.SetReqPolicy(4)) << "the maximum stays";
    }
}

TEST(PolicyConst, RefusesMalformedValues) {
    C_KOA_PolicyConst pc;
    Bytes any = hex("30 00");
    EXPECT_EQ(-5, pc.Decode(0, any.data()));
    EXPECT_EQ(-5, pc.Decode(2, nullptr));
    EXPECT_EQ(-5, pc.Decode(-4, any.data()));
    for (const char* bad : {
             "30 03 02 01 01",         // a universal element
             "30 03 41 01 01",         // an application element
             "30 03 80 01 FF",         // a negative count
             "30 02 80 00",            // an empty INTEGER
             "30 07 80 05 01 00 00 00 00",  // beyond 32 bits
             "30 05 A0 03 02 01 01",   // [0] constructed
             "30 03 80 02 01",         // past the end
             "30 03 80 01 01 00",      // a byte after the value
             "31 03 80 01 01",         // not a SEQUENCE
             "30 80 80 01 01 00 00",   // indefinite length
             "30 06 81 01 02 80 01 00",     // the fields the other way round
             "30 06 80 01 01 80 01 02",     // [0] twice
             "30 07 80 01 01 82 02 01 02",  // a context number the value does not have
             "30 05 A3 03 02 01 05",
         }) {
        C_KOA_PolicyConst p;
        EXPECT_EQ(-1, decode(p, hex(bad))) << bad;
    }
    C_KOA_PolicyConst p;
    p.SetPolicyMapping(3);
    EXPECT_EQ(-1, decode(p, hex("30 06 80 01 04 81 01 FF")));
    EXPECT_EQ(4, p.GetReqPolicy());       // read before the failure
    EXPECT_EQ(-1, p.GetPolicyMapping());  // reset
}

TEST(PolicyConst, BothWaysWithOpenSsl) {
    C_KOA_PolicyConst pc;
    pc.SetReqPolicy(1);
    pc.SetPolicyMapping(3);
    const Bytes der = encoded(pc);
    const unsigned char* p = der.data();
    auto* theirs = reinterpret_cast<POLICY_CONSTRAINTS*>(
        ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(POLICY_CONSTRAINTS)));
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(1, integer_of(theirs->requireExplicitPolicy));
    EXPECT_EQ(3, integer_of(theirs->inhibitPolicyMapping));
    POLICY_CONSTRAINTS_free(theirs);
    auto* ext = openssl_reads<POLICY_CONSTRAINTS>(NID_policy_constraints, der);
    ASSERT_NE(nullptr, ext);
    POLICY_CONSTRAINTS_free(ext);

    struct Case {
        const char* config;
        long require, inhibit;
    } cases[] = {
        {"requireExplicitPolicy:2,inhibitPolicyMapping:0", 2, 0},
        {"inhibitPolicyMapping:7", -1, 7},
        {"requireExplicitPolicy:12", 12, -1},
    };
    for (const Case& c : cases) {
        const Bytes value = openssl_value(NID_policy_constraints, c.config);
        C_KOA_PolicyConst back;
        ASSERT_EQ(0, decode(back, value)) << c.config;
        EXPECT_EQ(c.require, back.GetReqPolicy()) << c.config;
        EXPECT_EQ(c.inhibit, back.GetPolicyMapping()) << c.config;
        EXPECT_EQ(value, encoded(back)) << c.config;
    }
}
