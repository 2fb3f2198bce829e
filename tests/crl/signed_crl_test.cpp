// The signed CRL: joining TBS bytes and a signature, splitting them again.
#include <gtest/gtest.h>

#include "crl_fixtures.h"

using namespace koatest;
using namespace crltest;

namespace {

// The complete algorithm identifier that the tests expect for number 6, including its NULL
// parameters.
const Bytes kSha1Rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00");

// A small TBSCertList with one entry carrying a reason code, signed with
// the given algorithm.
Bytes sample_tbs(const Bytes& algorithm = kSha1Rsa) {
    // An extension is the identifier followed by an OCTET STRING, which wraps the DER of the
    // reason code itself.
    const Bytes reason_ext = seq({hex("06 03 55 1D 15"), tlv(0x04, reason_der(1))});
    // The version is 1, meaning version 2, because the entry carries an extension. There is no
    // nextUpdate: the entries follow the single time directly.
    return seq({hex("02 01 01"), algorithm, name_der({{"CN", "Koa CRL Issuer"}}), utc("041231235959Z"),
                seq({seq({hex("02 01 05"), utc("040601000000Z"), seq({reason_ext})})})});
}

// The same list with a version field of 0, which DER leaves out.
Bytes sample_tbs_v1_explicit() {
    // Serves as a rejected case in FailedDecodeLeavesTheObjectAsItWas.
    return seq({hex("02 01 00"), kSha1Rsa, name_der({{"CN", "Koa CRL Issuer"}}), utc("041231235959Z")});
}

// A CRL ready to encode. Members are initialised in the order they are declared, so tbs and sig
// have to stay above the views made from them, and the constructor body runs once all of them
// exist.
struct Signed {
    Signed() {
        crl.SetCRLCertListInfo(tbs_view);
        crl.SetSignAlgo(6);
        crl.SetSigned(sig_view);
    }
    Bytes tbs = sample_tbs();
    Bytes sig = hex("01 02 03 04 05 06 07 08 F0");
    View tbs_view{tbs};
    View sig_view{sig};
    C_KOA_CRL crl;
};

}  // namespace

TEST(CRL, NothingToEncodeWithoutTbsOrSignature) {
    C_KOA_CRL fresh;
    // A result of 0 means there is nothing to encode yet; it is distinct from -1 for an unusable
    // TBS and -2 for an unusable algorithm.
    EXPECT_EQ(0, fresh.Encode(nullptr));
    EXPECT_EQ(0, fresh.GetSignAlgo());
    EXPECT_EQ(nullptr, fresh.GetCRLCertListInfo());
    EXPECT_EQ(nullptr, fresh.GetSigned());

    Bytes tbs = sample_tbs();
    View t(tbs);
    C_KOA_CRL only_tbs;
    only_tbs.SetCRLCertListInfo(t);
    only_tbs.SetSignAlgo(6);
    EXPECT_EQ(0, only_tbs.Encode(nullptr));

    Bytes sig = hex("01");
    View s(sig);
    C_KOA_CRL only_signature;
    only_signature.SetSigned(s);
    only_signature.SetSignAlgo(6);
    EXPECT_EQ(0, only_signature.Encode(nullptr));
}

TEST(CRL, JoinsAndSplitsTheThreeParts) {
    Signed s;
    const Bytes der = encoded(s.crl);
    // The BIT STRING content is a 00 octet for the unused bits plus the signature: 1 + 9 bytes
    // here, so its header is 03 0A.
    EXPECT_EQ(seq({s.tbs, kSha1Rsa, tlv(0x03, concat({hex("00"), s.sig}))}), der);

    C_KOA_CRL back;
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(s.tbs, bytes_of(back.GetCRLCertListInfo()));
    EXPECT_EQ(6, back.GetSignAlgo());
    EXPECT_EQ(s.sig, bytes_of(back.GetSigned()));
    EXPECT_EQ(der, encoded(back));
}

TEST(CRL, TbsBytesTravelVerbatim) {
    // A TBS in a form that the list itself would not write unless it read
    // it (a GeneralizedTime before 2050, an unknown extension) stays as it is.
    const Bytes dsa = hex("30 0B 06 07 2A 86 48 CE 38 04 03 05 00");
    const Bytes unknown = seq({hex("06 03 2A 03 04"), tlv(0x04, hex("05 00"))});
    const Bytes tbs = seq({hex("02 01 01"), dsa, name_der({{"CN", "X"}}),
                           tlv(0x18, bytes_of(std::string("20310101000000Z"))), tlv(0xA0, seq({unknown}))});
    Bytes sig = hex("AA BB");
    View t(tbs), s(sig);
    C_KOA_CRL crl;
    crl.SetCRLCertListInfo(t);
    // 18 is the number for the DSA identifier above, which the TBS also names.
    crl.SetSignAlgo(18);
    crl.SetSigned(s);
    const Bytes der = encoded(crl);
    // Length 3 covers the unused-bits octet and the two signature bytes.
    EXPECT_EQ(seq({tbs, dsa, hex("03 03 00 AA BB")}), der);
    C_KOA_CRL back;
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(tbs, bytes_of(back.GetCRLCertListInfo()));
    EXPECT_EQ(18, back.GetSignAlgo());
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, tbs));
    EXPECT_EQ(tbs, encoded_list(list));

    // Bytes after the TBSCertList in the held buffer: not a TBSCertList.
    Bytes held = concat({tbs, hex("00 00")});
    View h(held);
    crl.SetCRLCertListInfo(h);
    EXPECT_EQ(-1, crl.Encode(nullptr));
}

TEST(CRL, EncodeChecksTheTbsAndTheAlgorithm) {
    const Bytes good = sample_tbs();
    Bytes truncated(good.begin(), good.end() - 1);
    // Lowering the length by one keeps the outer header consistent with the shortened data (30 60
    // becomes 30 5F), so the damage shows only to a parser that goes into the inner elements. This
    // relies on the content being under 128 bytes, where byte 1 is the whole length.
    truncated[1] = static_cast<unsigned char>(truncated[1] - 1);
    // The later cases have a plausible start and go wrong further in: a NULL after the time, an
    // entry with a serial but no date, and an identifier 2A 83 whose last byte has its
    // continuation bit set, so its final number never ends.
    const Bytes not_tbs[] = {
        hex("30 00"),
        name_der({{"CN", "X"}}),
        hex("04 02 30 00"),
        truncated,
        seq({kSha1Rsa, name_der({{"CN", "X"}}), utc("041231235959Z"), hex("05 00")}),
        seq({kSha1Rsa, name_der({{"CN", "X"}}), utc("041231235959Z"), seq({seq({hex("02 01 01")})})}),
        seq({kSha1Rsa, name_der({{"CN", "X"}}), utc("041231235959Z"),
             tlv(0xA0, seq({seq({hex("06 02 2A 83"), hex("04 00")})}))}),
    };
    for (const Bytes& tbs : not_tbs) {
        Signed s;
        View t(tbs);
        s.crl.SetCRLCertListInfo(t);
        EXPECT_EQ(-1, s.crl.Encode(nullptr)) << to_hex(tbs);
    }
    // The TBS is good here and names number 6, so only the number is at fault. 255 is refused
    // although the next test writes a decoded 255 back, because there the TBS itself holds the
    // unknown identifier.
    for (long algorithm : {0L, 7L, 255L}) {
        Signed s;
        s.crl.SetSignAlgo(algorithm);
        EXPECT_EQ(-2, s.crl.Encode(nullptr)) << algorithm;
    }
    // Encode leaves the object as it was.
    Signed s;
    const Bytes first = encoded(s.crl);
    EXPECT_EQ(first, encoded(s.crl));
    EXPECT_EQ(s.tbs, bytes_of(s.crl.GetCRLCertListInfo()));
}

TEST(CRL, DecodeReadsAlgorithmsByIdentifier) {
    const Bytes tbs = sample_tbs();
    // The second identifier differs from kSha1Rsa yet also maps to 6, so the number alone cannot
    // restore the original bytes; writing back has to take the identifier from the TBS. An
    // identifier that is not recognised reads as 255.
    struct Case {
        Bytes algorithm;
        long number;
    } cases[] = {
        {hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 04 05 00"), 5},
        {hex("30 09 06 05 2B 0E 03 02 1D 05 00"), 6},
        {hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 0B"), 33},  // sha256RSA, no parameters
        {hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02"), 48},
        {hex("30 05 06 03 2A 03 04"), 255},
    };
    for (const Case& c : cases) {
        C_KOA_CRL crl;
        const Bytes der = seq({sample_tbs(c.algorithm), c.algorithm, hex("03 02 00 01")});
        ASSERT_EQ(0, decode(crl, der)) << c.number;
        EXPECT_EQ(c.number, crl.GetSignAlgo());
        // Written back with the very identifier the TBS names.
        EXPECT_EQ(der, encoded(crl));
        // The outer algorithm must be the inner one (RFC 5280 5.1.1.2).
        EXPECT_EQ(-1, decode(crl, seq({tbs, c.algorithm, hex("03 02 00 01")}))) << c.number;
    }
}

TEST(CRL, FailedDecodeLeavesTheObjectAsItWas) {
    Signed s;
    const Bytes der = encoded(s.crl);
    const Bytes tbs = s.tbs;
    const Bytes bits = tlv(0x03, concat({hex("00"), s.sig}));
    // Several cases are well-formed DER that a CRL still may not contain: 03 03 04 AB C0 is a
    // valid BIT STRING with four unused bits, but a signature must consist of whole bytes. The
    // last length, 7F FF FF FF, is the largest signed 32-bit value, so adding an offset to it in
    // that width would overflow.
    struct Case {
        const char* what;
        Bytes der;
    } cases[] = {
        {"not a SEQUENCE", hex("31 00")},
        {"empty SEQUENCE", hex("30 00")},
        {"TBS only", seq({tbs})},
        {"no signature", seq({tbs, kSha1Rsa})},
        {"signature not a BIT STRING", seq({tbs, kSha1Rsa, hex("04 01 00")})},
        {"empty BIT STRING", seq({tbs, kSha1Rsa, hex("03 00")})},
        {"eight unused bits", seq({tbs, kSha1Rsa, hex("03 02 08 00")})},
        {"element after the signature", seq({tbs, kSha1Rsa, bits, hex("05 00")})},
        {"bytes after the CRL", concat({der, hex("FF FF FF")})},
        {"outer algorithm not the inner one", seq({tbs, hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 04 05 00"), bits})},
        {"empty signature", seq({tbs, kSha1Rsa, hex("03 01 00")})},
        {"signature with unused bits", seq({tbs, kSha1Rsa, hex("03 03 04 AB C0")})},
        {"TBS with an explicit version 1", seq({sample_tbs_v1_explicit(), kSha1Rsa, bits})},
        {"algorithm not a SEQUENCE", seq({tbs, hex("06 03 2A 03 04"), bits})},
        {"TBS not a TBSCertList", seq({hex("30 03 02 01 01"), kSha1Rsa, bits})},
        {"indefinite length", concat({hex("30 80"), tbs, kSha1Rsa, bits, hex("00 00")})},
        {"length past the input", concat({hex("30 84 7F FF FF FF"), tbs})},
    };
    Signed held;
    const Bytes other_sig = hex("77");
    // A signature different from the one in the cases, so a failed decode that had already stored
    // its new signature would be noticed.
    held.crl.SetSigned(View(other_sig));
    const Bytes before = encoded(held.crl);
    // Two empty encodings would compare equal and make the checks below meaningless.
    ASSERT_FALSE(before.empty());
    for (const Case& c : cases) {
        EXPECT_EQ(-1, decode(held.crl, c.der)) << c.what;
        EXPECT_EQ(before, encoded(held.crl)) << c.what;
        EXPECT_EQ(other_sig, bytes_of(held.crl.GetSigned())) << c.what;
    }
    for (size_t n = 1; n < der.size(); ++n) {  // every truncation
        // Copied into a buffer of exactly n bytes, so a read past the end cannot quietly find the
        // rest of the CRL.
        std::vector<unsigned char> cut(der.begin(), der.begin() + static_cast<long>(n));
        EXPECT_EQ(-1, held.crl.Decode(static_cast<long>(n), cut.data())) << n;
    }
    EXPECT_EQ(before, encoded(held.crl));
    unsigned char byte = 0x30;
    // Bad arguments, meaning a length of zero or less or a null pointer, give -5, apart from the
    // -1 for bad data. That is why the truncation loop starts at 1.
    EXPECT_EQ(-5, held.crl.Decode(0, &byte));
    EXPECT_EQ(-5, held.crl.Decode(-1, &byte));
    EXPECT_EQ(-5, held.crl.Decode(5, nullptr));
    EXPECT_EQ(before, encoded(held.crl));
}

TEST(CRL, CopiesAreIndependent) {
    Signed s;
    const Bytes der = encoded(s.crl);
    {
        C_KOA_CRL copy(s.crl);
        EXPECT_EQ(der, encoded(copy));
        EXPECT_NE(s.crl.GetSigned(), copy.GetSigned());
        Bytes other = hex("99");
        View o(other);
        copy.SetSigned(o);
    }
    EXPECT_EQ(der, encoded(s.crl));
    C_KOA_CRL assigned;
    assigned = s.crl;
    // Self-assignment must keep the content; releasing the old buffers before copying would lose
    // it.
    assigned = assigned;
    EXPECT_EQ(der, encoded(assigned));
    C_KOA_CRL empty;
    // Assigning an empty CRL has to drop the old parts as well, so Encode is back to having
    // nothing to write.
    assigned = empty;
    EXPECT_EQ(0, assigned.Encode(nullptr));
}
