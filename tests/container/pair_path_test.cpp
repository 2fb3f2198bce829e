// Cross-certificate pairs and certification paths.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "foundation/der.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Small stand-ins: neither class looks inside the certificates.
const Bytes kForward = hex("30 03 02 01 01");
// It is one byte longer than kForward (6 against 5), so a swap of the two fields in a test changes
// the length octets as well as the content.
const Bytes kReverse = hex("30 04 02 02 01 02");

}  // namespace

// Reverse is set first and forward second, yet forward comes first in the final encoding: the
// order follows the tags A0 and A1, not the order of the setter calls.
TEST(CertificatePair, EncodesTheTaggedFieldsThatAreSet) {
    C_KOA_CertificatePair pair;
    long rc = 0;
    encoded(pair, &rc);
    EXPECT_EQ(-1, rc) << "neither field set";

    View r(kReverse);
    ASSERT_EQ(0, pair.SetReverse(r));
    // Only the field that is set is written: A1 06 plus the 6 bytes of kReverse makes the outer
    // length 08.
    EXPECT_EQ(hex("30 08 A1 06 30 04 02 02 01 02"), encoded(pair));

    View f(kForward);
    ASSERT_EQ(0, pair.SetForward(f));
    // The outer length 0F is 15: 2 + 5 bytes for the forward field and 2 + 6 for the reverse one.
    EXPECT_EQ(hex("30 0F A0 05 30 03 02 01 01 A1 06 30 04 02 02 01 02"), encoded(pair));
}

TEST(CertificatePair, DecodeKeepsAbsentFields) {
    C_KOA_CertificatePair pair;
    View f(kForward);
    pair.SetForward(f);
    // The input has only an A1 field, so the forward certificate set beforehand must survive and
    // the reverse one is added. Decoding merges into the object instead of clearing it first.
    ASSERT_EQ(0, decode(pair, hex("30 08 A1 06 30 04 02 02 01 02")));
    EXPECT_EQ(kForward, bytes_of(pair.GetForward()));
    EXPECT_EQ(kReverse, bytes_of(pair.GetReverse()));

    // The primitive forms 80 and 81 read like A0 and A1.
    C_KOA_CertificatePair prim;
    ASSERT_EQ(0, decode(prim, hex("30 0F 80 05 30 03 02 01 01 81 06 30 04 02 02 01 02")));
    EXPECT_EQ(kForward, bytes_of(prim.GetForward()));
    EXPECT_EQ(kReverse, bytes_of(prim.GetReverse()));

    // An empty SEQUENCE is accepted on decoding, although encoding a pair with neither field set
    // returns -1.
    C_KOA_CertificatePair empty;
    EXPECT_EQ(0, decode(empty, hex("30 00")));
    EXPECT_EQ(nullptr, empty.GetForward());
}

TEST(CertificatePair, RefusesMalformedPairs) {
    const Bytes good = hex("30 0F A0 05 30 03 02 01 01 A1 06 30 04 02 02 01 02");
    struct Case {
        Bytes input;
        long rc;
    } cases[] = {
        {concat({good, hex("00")}), -5},                         // a byte after the pair
        {hex("30 07 A1 06 30 04 02 02 01 02"), -5},               // short outer length
        {hex("30 0F A1 06 30 04 02 02 01 02 A0 05 30 03 02 01 01"), -5},  // reverse before forward
        {hex("30 07 A2 05 30 03 02 01 01"), -5},                  // another tag
        {hex("31 07 A0 05 30 03 02 01 01"), -5},                  // not a SEQUENCE
        {hex("30 80 A0 05 30 03 02 01 01 00 00"), -5},            // indefinite length
        {hex("30 07 A0 85 30 03 02 01 01"), -5},                  // length past the end
    };
    for (const Case& c : cases) {
        C_KOA_CertificatePair pair;
        // Forward is preset to kReverse because the inputs that carry an A0 field hold kForward
        // there. A decode that stored the field before finding the error would therefore show up
        // in the comparison below.
        View f(kReverse);
        pair.SetForward(f);
        EXPECT_EQ(c.rc, decode(pair, c.input)) << to_hex(c.input);
        EXPECT_EQ(kReverse, bytes_of(pair.GetForward())) << "a failure changes nothing";
    }
    // Every proper prefix of the 17-byte pair must fail, since the outer length 0F asks for more
    // bytes than are given. The count starts at 1 because length 0 is tested on its own below.
    for (size_t n = 1; n < good.size(); ++n) {
        C_KOA_CertificatePair pair;
        EXPECT_EQ(-5, pair.Decode(static_cast<long>(n), const_cast<unsigned char*>(good.data()))) << n;
    }
    C_KOA_CertificatePair pair;
    EXPECT_EQ(-5, pair.Decode(0, const_cast<unsigned char*>(good.data())));
    EXPECT_EQ(-5, pair.Decode(-1, const_cast<unsigned char*>(good.data())));
    EXPECT_EQ(-5, pair.Decode(4, nullptr));
}

// The original is on the heap so that it can be destroyed before the copy is encoded. If the
// assignment shared buffers, the last line would read freed memory; its expected DER is therefore
// taken before the delete.
TEST(CertificatePair, AssignmentCopiesDeeply) {
    auto* original = new C_KOA_CertificatePair;
    View f(kForward), r(kReverse);
    original->SetForward(f);
    original->SetReverse(r);
    const Bytes der = encoded(*original);
    C_KOA_CertificatePair copy;
    copy = *original;
    delete original;
    EXPECT_EQ(der, encoded(copy));
}

TEST(CertificatePath, EncodesUserAndCaEntries) {
    C_KOA_CertificatePath path;
    // The start value -9 differs from the expected 0, so the check passes only if the call really
    // wrote a result. Unlike an empty pair, which gives -1, a path without a user certificate
    // gives 0.
    long rc = -9;
    encoded(path, &rc);
    EXPECT_EQ(0, rc) << "no user certificate";

    View user(kForward);
    ASSERT_EQ(0, path.SetUserCert(user));
    // With no CA entries the inner SEQUENCE is left out altogether, not written as 30 00.
    EXPECT_EQ(hex("30 05 30 03 02 01 01"), encoded(path));

    View ca(kReverse);
    ASSERT_EQ(0, path.SetCACert(ca));
    ASSERT_EQ(0, path.SetCACert(user));
    // CA entries keep the order in which they were added. The inner length 0B is 6 + 5, and the
    // outer 12 (18 in decimal) is 5 for the user certificate plus 2 + 11.
    EXPECT_EQ(hex("30 12 30 03 02 01 01 30 0B 30 04 02 02 01 02 30 03 02 01 01"), encoded(path));
}

TEST(CertificatePath, SettersAndCapacity) {
    C_KOA_CertificatePath path;
    Bytes none;
    View empty(none), ca(kReverse);
    EXPECT_EQ(-5, path.SetUserCert(nullptr));
    EXPECT_EQ(-1, path.SetUserCert(empty)) << "nothing held";
    EXPECT_EQ(-5, path.SetCACert(nullptr));
    EXPECT_EQ(-1, path.SetCACert(empty));
    EXPECT_EQ(0, path.GetCACertCount());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(0, path.SetCACert(ca)) << i;
    EXPECT_EQ(-6, path.SetCACert(ca));
    EXPECT_EQ(100, path.GetCACertCount());
    // Entries are numbered from 1: with 100 held, 0 and 101 give null and 100 is the last one.
    EXPECT_EQ(nullptr, path.GetCACert(0));
    EXPECT_EQ(nullptr, path.GetCACert(101));
    EXPECT_EQ(kReverse, bytes_of(path.GetCACert(100)));
}

TEST(CertificatePath, DecodesInOrder) {
    C_KOA_CertificatePath path;
    // The inner length 14 is 20 = 6 + 5 + 9 for three entries of different sizes, and the outer 1B
    // is 27 = 5 + 2 + 20.
    ASSERT_EQ(0, decode(path, hex("30 1B 30 03 02 01 01 30 14 30 04 02 02 01 02 30 03 02 01 01 30 07 02 05 01 02 03 04 05")));
    EXPECT_EQ(kForward, bytes_of(path.GetUserCert()));
    ASSERT_EQ(3, path.GetCACertCount());
    EXPECT_EQ(kReverse, bytes_of(path.GetCACert(1)));
    EXPECT_EQ(kForward, bytes_of(path.GetCACert(2)));
    EXPECT_EQ(hex("30 07 02 05 01 02 03 04 05"), bytes_of(path.GetCACert(3)));
    EXPECT_EQ(nullptr, path.GetCACert(4));

    // Without the inner SEQUENCE the CA entries stay.
    ASSERT_EQ(0, decode(path, hex("30 06 30 04 02 02 01 02")));
    // The path still holds the result of the decode above: its user certificate is replaced while
    // its three CA entries stay.
    EXPECT_EQ(kReverse, bytes_of(path.GetUserCert()));
    EXPECT_EQ(3, path.GetCACertCount());
    // An empty inner SEQUENCE empties them.
    ASSERT_EQ(0, decode(path, hex("30 07 30 03 02 01 01 30 00")));
    EXPECT_EQ(0, path.GetCACertCount());
}

TEST(CertificatePath, CaEntriesEndWithTheInnerSequence) {
    C_KOA_CertificatePath path;
    struct Case {
        Bytes input;
        long rc;
    } cases[] = {
        // a SEQUENCE after the inner one, inside the outer SEQUENCE
        {hex("30 0F 30 03 02 01 01 30 03 30 01 00 30 03 02 01 02"), -1},
        // bytes after the outer SEQUENCE
        {hex("30 0A 30 03 02 01 01 30 03 30 01 00 30 03 02 01 02"), -1},
        {hex("30 07 30 03 02 01 01 30 00 00"), -1},
        {hex("30 09 30 03 02 01 01 30 02 02 00"), -5},  // a CA entry that is not a SEQUENCE
        {hex("30 05 02 03 02 01 01"), -5},              // a user certificate that is not a SEQUENCE
        {hex("31 05 30 03 02 01 01"), -1},              // not a SEQUENCE
        {hex("30 09 30 03 02 01 01 30 02 30 05"), -1},  // an entry past the inner end
        {hex("30 80 30 03 02 01 01 00 00"), -1},        // indefinite length
    };
    // One path serves all the cases, so a user certificate stored by any failing decode would
    // still be there at a later check.
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, decode(path, c.input)) << to_hex(c.input);
        EXPECT_EQ(nullptr, path.GetUserCert()) << "a failure changes nothing";
    }
    const Bytes good = hex("30 0C 30 03 02 01 01 30 05 30 03 02 01 01");
    // Only the sign is checked, as malformed paths can give -1 or -5, depending on where the error
    // is found.
    for (size_t n = 1; n < good.size(); ++n)
        EXPECT_GT(0, path.Decode(static_cast<long>(n), const_cast<unsigned char*>(good.data()))) << n;
    EXPECT_EQ(-5, path.Decode(0, const_cast<unsigned char*>(good.data())));
    EXPECT_EQ(-5, path.Decode(-1, const_cast<unsigned char*>(good.data())));
    EXPECT_EQ(-5, path.Decode(3, nullptr));
}

TEST(CertificatePath, DecodeRefusesMoreThan100Entries) {
    auto path_of = [](int entries) {
        Bytes inner;
        // Each entry is an empty SEQUENCE of 2 bytes. 100 of them make 200 bytes, past the 127
        // that a one-byte DER length can express, so the long length form is read here too.
        for (int i = 0; i < entries; ++i) inner = concat({inner, hex("30 00")});
        koa::DerWriter w;
        const size_t outer = w.begin(koa::DER_SEQUENCE);
        w.put_raw(kForward.data(), kForward.size());
        w.put_element(koa::DER_SEQUENCE, inner.data(), inner.size());
        w.end(outer);
        return Bytes(w.data(), w.data() + w.size());
    };
    C_KOA_CertificatePath path;
    ASSERT_EQ(0, decode(path, path_of(100)));
    EXPECT_EQ(100, path.GetCACertCount());
    // 101 entries are refused with the code that SetCACert gives when full, and the count stays at
    // 100.
    EXPECT_EQ(-6, decode(path, path_of(101)));
    EXPECT_EQ(100, path.GetCACertCount());
}

TEST(CertificatePath, AssignmentCopiesDeeply) {
    auto* original = new C_KOA_CertificatePath;
    View user(kForward), ca(kReverse);
    original->SetUserCert(user);
    original->SetCACert(ca);
    const Bytes der = encoded(*original);
    C_KOA_CertificatePath copy;
    // The target already holds two CA entries, so a final count of 1 shows that assignment
    // replaces the list and does not append to it.
    copy.SetCACert(user);
    copy.SetCACert(user);
    copy = *original;
    delete original;
    EXPECT_EQ(der, encoded(copy));
    EXPECT_EQ(1, copy.GetCACertCount());
}
