// C_KOA_WTLSCert: a TBS made by C_KOA_WTLSCertInfo, signed with OpenSSL,
// joined, split again and verified by OpenSSL; what Encode and Decode refuse.
#include <gtest/gtest.h>

#include <string>

#include "support/test_util.h"
#include "wtls_support.h"

using namespace koatest;
using wtlstest::date;
using wtlstest::TimeZone;
using wtlstest::validity;

namespace {

// The TBS of an RSA key with issuer and subject of `name_length` bytes each.
Bytes make_tbs(EVP_PKEY* key, size_t name_length = 12) {
    // With the default names and the 1024-bit key the result is 180 bytes: 24 fixed, 2 x 12 of
    // names, 3 of exponent and 129 of modulus.
    C_KOA_WTLSCertInfo info;
    const Bytes issuer(name_length, 'I');
    const Bytes subject(name_length, 'S');
    const Bytes key_der = public_key_bits(key);
    View i(issuer);
    View s(subject);
    View k(key_der);
    key_struct rec{};
    // The record calls this key type 1, while the TBS written from it carries 02 in its key type
    // byte. The two numberings must not be mixed.
    rec.type = 1;
    rec.key.buffer = k;
    // These are local times. Under the fixture's zone 08:30 is 00:30 UTC, and the TBS stores
    // seconds counted in UTC.
    validity_struct v = validity(date(2024, 3, 1, 8, 30, 0), date(2026, 3, 1, 8, 30, 0));
    info.SetIssuer(i);
    info.SetSubject(s);
    info.SetValidity(&v);
    info.SetPublicKey(&rec);
    return encoded(info);
}

// Encode joins the two parts without checking that they belong together, so tests that look only
// at the layout may pass filler bytes as the signature.
Bytes signed_bytes(const Bytes& tbs, const Bytes& signature) {
    C_KOA_WTLSCert cert;
    View t(tbs);
    View s(signature);
    cert.SetWTLSCertInfo(t);
    cert.SetWTLSSigned(s);
    return encoded(cert);
}

class WtlsCertTest : public testing::Test {
protected:
    // In POSIX notation CST-8 lies eight hours east of UTC. Encode and Decode both convert through
    // the local zone, so it has to stay the same from make_tbs until the fields are read, or the
    // hour 8 would come back as another one.
    TimeZone zone_{"CST-8"};
    Pkey key_ = load_key("rsa1024");
};

}  // namespace

TEST_F(WtlsCertTest, SignedByOpenSslDecodedAndVerified) {
    // The caller's road: TBS from the fields, an RSA-SHA1 signature made with
    // OpenSSL, the certificate; then the other way, verified by OpenSSL over
    // the TBS that Decode hands back.
    const Bytes tbs = make_tbs(key_.get());
    ASSERT_FALSE(tbs.empty());
    const Bytes signature = sign_sha1(key_.get(), tbs);
    // A 1024-bit RSA key gives a 128-byte signature, hence the length 00 80 expected between the
    // two parts.
    ASSERT_EQ(128u, signature.size());
    const Bytes cert = signed_bytes(tbs, signature);
    // Only the signature has a length in front, high byte first. The TBS has none, so Decode can
    // find its end only by walking through its fields. Here the sum is 180 + 2 + 128 = 310 bytes.
    EXPECT_EQ(concat({tbs, hex("00 80"), signature}), cert);

    C_KOA_WTLSCert back;
    ASSERT_EQ(0, decode(back, cert));
    const Bytes got_tbs = bytes_of(back.GetWTLSCertInfo());
    const Bytes got_signature = bytes_of(back.GetWTLSSigned());
    EXPECT_EQ(tbs, got_tbs);
    EXPECT_EQ(signature, got_signature);
    EXPECT_TRUE(verify_sha1(key_.get(), got_tbs, got_signature));
    Bytes tampered = got_tbs;
    // Offset 20 lies in notBefore: 6 bytes up to the issuer's data, 12 of issuer, then the time at
    // 18 to 21. One flipped bit there must break the signature.
    tampered[20] ^= 1;
    EXPECT_FALSE(verify_sha1(key_.get(), tampered, got_signature));

    // The fields of the TBS, read from the whole certificate, are those set;
    // modulus and exponent are OpenSSL's.
    C_KOA_WTLSCertInfo info;
    // The cert-info decoder takes the whole certificate because it stops after the key and lets
    // the signature bytes follow.
    ASSERT_EQ(0, decode(info, cert));
    EXPECT_EQ(Bytes(12, 'I'), bytes_of(info.GetIssuer()));
    EXPECT_EQ(Bytes(12, 'S'), bytes_of(info.GetSubject()));
    EXPECT_EQ(2024, info.GetValidity()->notBefore.year);
    EXPECT_EQ(8, info.GetValidity()->notBefore.hour);
    EXPECT_EQ(30, info.GetValidity()->notAfter.minute);
    EXPECT_EQ(2026, info.GetValidity()->notAfter.year);
    EXPECT_EQ(public_key_bits(key_.get()), bytes_of(info.GetPublicKey()->key.buffer));
    const Bytes modulus = wtlstest::rsa_modulus(key_.get());
    const Bytes exponent = wtlstest::rsa_exponent(key_.get());
    // The exponent comes before the modulus. The modulus length is 00 81, not 00 80, because its
    // top bit is set and a zero byte goes in front of the 128 bytes.
    const Bytes key_on_wire = concat({hex("02 00 00 03"), exponent, hex("00 81 00"), modulus});
    // The key closes the TBS, so it is compared from the end: 4 + 3 + 3 + 128 = 138 bytes.
    EXPECT_EQ(key_on_wire, Bytes(tbs.end() - static_cast<long>(key_on_wire.size()), tbs.end()));

    // OpenSSL reads the key record Decode made as the very same key.
    const Bytes der = bytes_of(info.GetPublicKey()->key.buffer);
    // d2i_PublicKey moves the pointer it is given past the bytes it read, so it gets this copy of
    // the address.
    const unsigned char* p = der.data();
    EVP_PKEY* read = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, read);
    Pkey owned(read);
    // EVP_PKEY_eq returns negative values for keys it cannot compare, so only an exact 1 counts as
    // equal.
    EXPECT_EQ(1, EVP_PKEY_eq(read, key_.get()));
    EXPECT_TRUE(verify_sha1(read, got_tbs, got_signature));
}

TEST_F(WtlsCertTest, A300ByteTbsWithA128ByteSignature) {
    // 24 fixed bytes, 2 x 72 of names, 3 of exponent and 129 of modulus.
    const Bytes tbs = make_tbs(key_.get(), 72);
    ASSERT_EQ(300u, tbs.size());
    const Bytes signature(128, 0x5A);
    C_KOA_WTLSCert cert;
    View t(tbs);
    View s(signature);
    cert.SetWTLSCertInfo(t);
    cert.SetWTLSSigned(s);
    // A null output buffer asks for the size alone: 300 + 2 + 128 = 430.
    EXPECT_EQ(430, cert.Encode(nullptr));
    const Bytes out = encoded(cert);
    EXPECT_EQ(concat({tbs, hex("00 80"), signature}), out);

    C_KOA_WTLSCert back;
    ASSERT_EQ(0, decode(back, out));
    EXPECT_EQ(tbs, bytes_of(back.GetWTLSCertInfo()));
    EXPECT_EQ(signature, bytes_of(back.GetWTLSSigned()));
    EXPECT_EQ(out, encoded(back));
}

TEST_F(WtlsCertTest, EncodeNeedsBothPartsWithinTheirLengths) {
    const Bytes tbs = make_tbs(key_.get());
    const Bytes signature(64, 1);
    // The signature length has two bytes on the wire, so 65535 is the largest that fits and 65536
    // the first refused. Encode holds the TBS to the same limit, although no length is written for
    // it.
    const Bytes big(65536, 2);
    const Bytes biggest(65535, 3);
    // A null pointer leaves that part unset. A missing part gives -5, a part that is too long
    // gives -1, and a positive rc is the full size, such as 180 + 2 + 65535 = 65717. The filler
    // TBS passes because Encode does not parse it.
    struct Case {
        const char* what;
        const Bytes* tbs;
        const Bytes* signature;
        long rc;
    } cases[] = {
        {"nothing", nullptr, nullptr, -5},
        {"no signature", &tbs, nullptr, -5},
        {"no TBS", nullptr, &signature, -5},
        {"signature of 65536 bytes", &tbs, &big, -1},
        {"TBS of 65536 bytes", &big, &signature, -1},
        {"signature of 65535 bytes", &tbs, &biggest, static_cast<long>(tbs.size() + 2 + 65535)},
        {"TBS of 65535 bytes", &biggest, &signature, 65535 + 2 + 64},
    };
    for (const Case& c : cases) {
        C_KOA_WTLSCert cert;
        if (c.tbs) {
            View v(*c.tbs);
            cert.SetWTLSCertInfo(v);
        }
        if (c.signature) {
            View v(*c.signature);
            cert.SetWTLSSigned(v);
        }
        EXPECT_EQ(c.rc, cert.Encode(nullptr)) << c.what;
        if (c.rc > 0) {
            const Bytes out = encoded(cert);
            // The two bytes right after the TBS are the signature length: FF FF for 65535 bytes,
            // 00 40 for 64.
            EXPECT_EQ(Bytes({static_cast<unsigned char>(c.signature->size() >> 8),
                             static_cast<unsigned char>(c.signature->size())}),
                      Bytes(out.begin() + static_cast<long>(c.tbs->size()),
                            out.begin() + static_cast<long>(c.tbs->size() + 2)))
                << c.what;
        }
    }
    // Empty buffers count as unset.
    C_KOA_WTLSCert cert;
    buffer_struct empty{0, nullptr};
    cert.SetWTLSCertInfo(&empty);
    cert.SetWTLSSigned(&empty);
    EXPECT_EQ(-5, cert.Encode(nullptr));
}

TEST_F(WtlsCertTest, DecodeRefusesTruncatedAndTrailingInputAndKeepsTheFields) {
    const Bytes tbs = make_tbs(key_.get());
    const Bytes cert = signed_bytes(tbs, sign_sha1(key_.get(), tbs));
    C_KOA_WTLSCert target;
    // Neither value could come out of a decode of the input below, so they show at the end whether
    // a refused call stored something.
    const Bytes old_tbs = {1, 2, 3};
    const Bytes old_sig = {4, 5};
    View t(old_tbs);
    View s(old_sig);
    target.SetWTLSCertInfo(t);
    target.SetWTLSSigned(s);

    Bytes data = cert;
    // A length of zero or less and a null pointer are argument errors and give -5. Content that
    // does not parse gives -1.
    EXPECT_EQ(-5, target.Decode(0, data.data()));
    EXPECT_EQ(-5, target.Decode(-10, data.data()));
    EXPECT_EQ(-5, target.Decode(10, nullptr));
    // Cut at every byte: in the TBS, in the signature length, in the signature.
    for (size_t n = 1; n < cert.size(); ++n)
        EXPECT_EQ(-1, target.Decode(static_cast<long>(n), data.data())) << n;
    // The signature has to end exactly where the input ends; one byte more is refused.
    EXPECT_EQ(-1, decode(target, concat({cert, hex("00")})));
    EXPECT_EQ(-1, decode(target, concat({tbs, hex("01 00"), Bytes(255, 0)})));  // one byte short
    Bytes wrong_version = cert;
    wrong_version[0] = 2;
    EXPECT_EQ(-1, decode(target, wrong_version));
    EXPECT_EQ(old_tbs, bytes_of(target.GetWTLSCertInfo()));
    EXPECT_EQ(old_sig, bytes_of(target.GetWTLSSigned()));
}

TEST_F(WtlsCertTest, DecodeOfAnEmptySignatureAndOfATbsThatCannotBeWrittenAgain) {
    const Bytes tbs = make_tbs(key_.get());
    C_KOA_WTLSCert cert;
    ASSERT_EQ(0, decode(cert, concat({tbs, hex("00 00")})));
    EXPECT_EQ(tbs, bytes_of(cert.GetWTLSCertInfo()));
    // A decoded empty signature is a buffer of length 0, whereas one that was never set is a null
    // pointer. Encode treats both alike.
    ASSERT_NE(nullptr, cert.GetWTLSSigned());
    EXPECT_EQ(0, cert.GetWTLSSigned()->length);
    EXPECT_EQ(-5, cert.Encode(nullptr));  // an empty signature is an unset one

    // A null issuer (type 0) is read but never written: the signature is
    // taken, the TBS refused.
    Bytes null_issuer = tbs;
    // Offset 2 is the issuer type, so the issuer's length and data still stand and the rest of the
    // TBS still parses.
    null_issuer[2] = 0;
    C_KOA_WTLSCert target;
    const Bytes old_tbs = {1, 2, 3};
    View t(old_tbs);
    target.SetWTLSCertInfo(t);
    // This -1 differs from the one for truncated input: the object is left with the new signature
    // beside the old TBS. A caller must not take -1 as proof that nothing changed.
    EXPECT_EQ(-1, decode(target, concat({null_issuer, hex("00 02 AB CD")})));
    EXPECT_EQ(hex("AB CD"), bytes_of(target.GetWTLSSigned()));
    EXPECT_EQ(old_tbs, bytes_of(target.GetWTLSCertInfo()));
}

TEST_F(WtlsCertTest, SignAlgoAndCopies) {
    C_KOA_WTLSCert cert;
    EXPECT_EQ(6, cert.GetSignAlgo());
    EXPECT_EQ(0, cert.SetSignAlgo(5));
    EXPECT_EQ(5, cert.GetSignAlgo());
    // The setter returns 0 even for a number it ignores, so only the getter tells whether the
    // value was taken.
    EXPECT_EQ(0, cert.SetSignAlgo(2));  // not an algorithm number of the library
    EXPECT_EQ(5, cert.GetSignAlgo());
    EXPECT_EQ(nullptr, cert.GetWTLSCertInfo());
    EXPECT_EQ(nullptr, cert.GetWTLSSigned());

    const Bytes tbs = make_tbs(key_.get());
    const Bytes out = signed_bytes(tbs, Bytes(16, 9));
    ASSERT_EQ(0, decode(cert, out));
    {
        // The copy dies at the end of this block. The original is encoded again afterwards, which
        // would fail if both shared one buffer.
        C_KOA_WTLSCert copy(cert);
        EXPECT_NE(cert.GetWTLSCertInfo(), copy.GetWTLSCertInfo());
        EXPECT_EQ(out, encoded(copy));
        EXPECT_EQ(5, copy.GetSignAlgo());
    }
    EXPECT_EQ(out, encoded(cert));
    C_KOA_WTLSCert assigned;
    assigned = cert;
    // Emptying the source after the assignment shows that the target owns its buffers.
    cert = C_KOA_WTLSCert();
    EXPECT_EQ(out, encoded(assigned));
    EXPECT_EQ(-5, cert.Encode(nullptr));
}

TEST_F(WtlsCertTest, AllocationFailuresGiveACodeAndLeakNothing) {
    const Bytes tbs = make_tbs(key_.get());
    Bytes data = signed_bytes(tbs, Bytes(16, 9));
    // Each round makes a later allocation fail, starting with the first. The loop has no fixed
    // bound: it ends with the first round in which no failure fires, and that decode must succeed.
    for (long n = 0;; ++n) {
        C_KOA_WTLSCert target;
        testing::internal::CaptureStdout();
        long rc = 0;
        bool fired = false;
        {
            wtlstest::FailCalloc fail(n);
            rc = target.Decode(static_cast<long>(data.size()), data.data());
            // The flag is read while the injector is alive; the block then ends it, so that the
            // checks run with normal allocation.
            fired = fail.fired();
        }
        testing::internal::GetCapturedStdout();
        if (!fired) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(tbs, bytes_of(target.GetWTLSCertInfo()));
            break;
        }
        EXPECT_TRUE(rc == -3 || rc == -1) << n << ": " << rc;
    }
}
