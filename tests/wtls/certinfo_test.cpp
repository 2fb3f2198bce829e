// C_KOA_WTLSCertInfo: fields to TBS bytes and back, with an OpenSSL RSA key,
// local times in several zones, and what Encode and Decode refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "support/test_util.h"
#include "wtls_support.h"

using namespace koatest;
using wtlstest::date;
using wtlstest::TimeZone;
using wtlstest::validity;

namespace {

const Bytes kIssuer = bytes_of(std::string("WTLS Test CA"));
// The length of 15 matters: the case of the 15-byte key hash below uses this name as it stands and
// needs it to differ from 20.
const Bytes kSubject = bytes_of(std::string("handset.example"));

// High byte first, as times stand in the TBS: 1104537599 becomes 41 D5 E7 FF.
Bytes be32(uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// Hands back the setter's code, so the same helper serves valid keys and the refusals of a wrong
// type or an empty buffer.
long set_key(C_KOA_WTLSCertInfo& info, const Bytes& der, long type = 1) {
    View v(der);
    key_struct k{};
    k.type = type;
    k.key.buffer = v;
    return info.SetPublicKey(&k);
}

// An object with every field Encode needs.
void fill(C_KOA_WTLSCertInfo& info, const Bytes& key_der, const validity_struct& v,
          const Bytes& issuer = kIssuer, const Bytes& subject = kSubject) {
    View i(issuer);
    View s(subject);
    info.SetIssuer(i);
    info.SetSubject(s);
    validity_struct copy = v;
    // A failed ASSERT leaves only this function, not the test that called it, so the test goes on
    // with a half-filled object.
    ASSERT_EQ(0, info.SetValidity(&copy));
    ASSERT_EQ(0, set_key(info, key_der));
}

// The record holds clock fields, not seconds, so what it encodes to depends on the zone in force.
// Under UTC0 the two times are 1104537599 and 1593619200.
const validity_struct kValidity = validity(date(2004, 12, 31, 23, 59, 59), date(2020, 7, 1, 16, 0, 0));

class WtlsCertInfoTest : public testing::Test {
protected:
    TimeZone utc_{"UTC0"};
    Pkey key_ = load_key("rsa1024");
    // Members are initialised in the order of their declaration, so the key has to stay above the
    // bytes taken from it.
    Bytes key_der_ = public_key_bits(key_.get());
};

// Zone and time type are compared with 0 and not with the wanted record, because Decode reports
// plain local time whatever zone is in force.
void expect_same_datetime(const datetime_struct& want, const datetime_struct& got, const std::string& what) {
    EXPECT_EQ(want.year, got.year) << what;
    EXPECT_EQ(want.month, got.month) << what;
    EXPECT_EQ(want.day, got.day) << what;
    EXPECT_EQ(want.hour, got.hour) << what;
    EXPECT_EQ(want.minute, got.minute) << what;
    EXPECT_EQ(want.second, got.second) << what;
    EXPECT_EQ(0, got.timetype) << what;
    EXPECT_EQ(0, got.zone) << what;
}

// A TBS by hand: text identifiers, the two times and the key magnitudes as
// they stand on the wire.
Bytes tbs_of(const Bytes& modulus, const Bytes& exponent, uint32_t not_before = 0, uint32_t not_after = 0) {
    // Three bytes stand in front of the exponent, a zero and a two-byte length, but only two in
    // front of the modulus.
    const Bytes e_len = {0, static_cast<unsigned char>(exponent.size() >> 8),
                         static_cast<unsigned char>(exponent.size())};
    // Both length bytes are needed here: the 300-byte modulus used below has the length 01 2C.
    const Bytes m_len = {static_cast<unsigned char>(modulus.size() >> 8), static_cast<unsigned char>(modulus.size())};
    // The magnitudes go in untouched, with neither zeros stripped nor a sign byte added, so a test
    // decides exactly what Decode sees.
    return concat({hex("01 02 01 00 04 02 49 53"), be32(not_before), be32(not_after), hex("01 00 04 02 53 55 02"),
                   e_len, exponent, m_len, modulus});
}

}  // namespace

TEST_F(WtlsCertInfoTest, StartsWithItsDefaults) {
    // The numeric fields start with usable values, while the four pointer fields are null. These
    // four are what has to be set before Encode can succeed.
    C_KOA_WTLSCertInfo info;
    EXPECT_EQ(1, info.GetVersion());
    EXPECT_EQ(6, info.GetSignAlgo());
    EXPECT_EQ(1, info.GetIssuerType());
    EXPECT_EQ(1, info.GetSubjectType());
    EXPECT_EQ(4, info.GetIssuerCharSet());
    EXPECT_EQ(4, info.GetSubjectCharSet());
    EXPECT_EQ(nullptr, info.GetIssuer());
    EXPECT_EQ(nullptr, info.GetSubject());
    EXPECT_EQ(nullptr, info.GetValidity());
    EXPECT_EQ(nullptr, info.GetPublicKey());
}

TEST_F(WtlsCertInfoTest, SettersStoreOnlyValuesTheFormatCanCarry) {
    // A refused value leaves the default in place, so the expected value is either the one passed
    // in or the default: 4 for a character set, 1 for a type or the version, 6 for the algorithm.
    // The setters are narrower than Decode, which stores type 0 and character set 1000 when it
    // reads them.
    struct Case {
        const char* what;
        long (C_KOA_WTLSCertInfo::*set)(long);
        long (C_KOA_WTLSCertInfo::*get)();
        long value;
        long expect;
    } cases[] = {
        {"charset 99", &C_KOA_WTLSCertInfo::SetIssuerCharSet, &C_KOA_WTLSCertInfo::GetIssuerCharSet, 99, 99},
        {"charset 106", &C_KOA_WTLSCertInfo::SetIssuerCharSet, &C_KOA_WTLSCertInfo::GetIssuerCharSet, 106, 4},
        {"charset 1000", &C_KOA_WTLSCertInfo::SetSubjectCharSet, &C_KOA_WTLSCertInfo::GetSubjectCharSet, 1000, 4},
        {"subject charset 99", &C_KOA_WTLSCertInfo::SetSubjectCharSet, &C_KOA_WTLSCertInfo::GetSubjectCharSet, 99, 99},
        {"type 2", &C_KOA_WTLSCertInfo::SetIssuerType, &C_KOA_WTLSCertInfo::GetIssuerType, 2, 2},
        {"type 254", &C_KOA_WTLSCertInfo::SetIssuerType, &C_KOA_WTLSCertInfo::GetIssuerType, 254, 254},
        {"type 255", &C_KOA_WTLSCertInfo::SetSubjectType, &C_KOA_WTLSCertInfo::GetSubjectType, 255, 255},
        {"type 0", &C_KOA_WTLSCertInfo::SetIssuerType, &C_KOA_WTLSCertInfo::GetIssuerType, 0, 1},
        {"type 3", &C_KOA_WTLSCertInfo::SetSubjectType, &C_KOA_WTLSCertInfo::GetSubjectType, 3, 1},
        {"type 257 (1 in its low byte)", &C_KOA_WTLSCertInfo::SetIssuerType, &C_KOA_WTLSCertInfo::GetIssuerType, 258,
         1},
        {"version 1", &C_KOA_WTLSCertInfo::SetVersion, &C_KOA_WTLSCertInfo::GetVersion, 1, 1},
        {"version 2", &C_KOA_WTLSCertInfo::SetVersion, &C_KOA_WTLSCertInfo::GetVersion, 2, 1},
        {"algorithm 5", &C_KOA_WTLSCertInfo::SetSignAlgo, &C_KOA_WTLSCertInfo::GetSignAlgo, 5, 5},
        {"algorithm 18", &C_KOA_WTLSCertInfo::SetSignAlgo, &C_KOA_WTLSCertInfo::GetSignAlgo, 18, 18},
        {"algorithm 7", &C_KOA_WTLSCertInfo::SetSignAlgo, &C_KOA_WTLSCertInfo::GetSignAlgo, 7, 6},
    };
    for (const Case& c : cases) {
        // A new object for each row, since a value stored by an earlier one would hide the default
        // that a refusal must leave.
        C_KOA_WTLSCertInfo info;
        // The return value is 0 for stored and ignored values alike.
        EXPECT_EQ(0, (info.*c.set)(c.value)) << c.what;
        EXPECT_EQ(c.expect, (info.*c.get)()) << c.what;
    }
}

TEST_F(WtlsCertInfoTest, KeyAndValiditySettersCheckTheirArguments) {
    C_KOA_WTLSCertInfo info;
    EXPECT_EQ(-5, info.SetPublicKey(nullptr));
    EXPECT_EQ(-2, set_key(info, key_der_, 4));
    // Type 2 is refused although the key type byte in the TBS is 02: the record has its own
    // numbering, in which 1 is the type accepted here.
    EXPECT_EQ(-2, set_key(info, key_der_, 2));
    // An empty key buffer counts as a missing argument and gives -5, while a wrong type gives -2.
    EXPECT_EQ(-5, set_key(info, Bytes()));
    EXPECT_EQ(nullptr, info.GetPublicKey());
    EXPECT_EQ(-5, info.SetValidity(nullptr));
    EXPECT_EQ(nullptr, info.GetValidity());

    ASSERT_EQ(0, set_key(info, key_der_));
    ASSERT_NE(nullptr, info.GetPublicKey());
    EXPECT_EQ(1, info.GetPublicKey()->type);
    EXPECT_EQ(key_der_, bytes_of(info.GetPublicKey()->key.buffer));
    validity_struct v = kValidity;
    ASSERT_EQ(0, info.SetValidity(&v));
    v.notBefore.year = 1999;  // a copy was stored
    EXPECT_EQ(2004, info.GetValidity()->notBefore.year);

    // NULL or empty names keep the old value.
    View issuer(kIssuer);
    info.SetIssuer(issuer);
    // An empty buffer does not clear a name: once set, it can be replaced through the setter but
    // not removed by passing nothing.
    buffer_struct empty{0, nullptr};
    info.SetIssuer(&empty);
    info.SetIssuer(nullptr);
    EXPECT_EQ(kIssuer, bytes_of(info.GetIssuer()));
}

TEST_F(WtlsCertInfoTest, EncodesAnOpenSslKeyInTheTbsLayout) {
    C_KOA_WTLSCertInfo info;
    fill(info, key_der_, kValidity);
    long rc = 0;
    // A positive rc is the number of bytes written, here 183: 24 fixed, 12 of issuer, 15 of
    // subject, 3 of exponent and 129 of modulus.
    const Bytes tbs = encoded(info, &rc);
    ASSERT_GT(rc, 0);

    const Bytes modulus = wtlstest::rsa_modulus(key_.get());
    ASSERT_EQ(128u, modulus.size());
    ASSERT_GE(modulus[0], 0x80);  // a 1024-bit modulus: top bit set, so a zero byte goes in front
    // The order is version and one more byte, issuer as type, character set, length and data, the
    // two times, subject in the same form as the issuer, then key type, exponent and modulus. The
    // 00 81 is 128 + 1 for the zero byte in front.
    const Bytes expected =
        concat({hex("01 02 01 00 04"), Bytes{static_cast<unsigned char>(kIssuer.size())}, kIssuer,
                be32(1104537599), be32(1593619200), hex("01 00 04"), Bytes{static_cast<unsigned char>(kSubject.size())},
                kSubject, hex("02"), hex("00 00 03"), wtlstest::rsa_exponent(key_.get()), hex("00 81 00"), modulus});
    // Both sides are compared as hex text, so a failure prints the differing bytes in readable
    // form.
    EXPECT_EQ(to_hex(expected), to_hex(tbs));
    EXPECT_EQ(hex("01 00 01"), wtlstest::rsa_exponent(key_.get()));

    // The signature algorithm field never reaches the TBS.
    info.SetSignAlgo(5);
    EXPECT_EQ(tbs, encoded(info));
}

TEST_F(WtlsCertInfoTest, DecodeGivesBackTheFieldsAndOpenSslsKeyBytes) {
    C_KOA_WTLSCertInfo info;
    fill(info, key_der_, kValidity);
    // One field differs from its default on the issuer side and another on the subject side, so a
    // decoder that mixed up the two names or left the defaults alone would be caught.
    info.SetIssuerType(2);
    info.SetSubjectCharSet(99);
    const Bytes tbs = encoded(info);

    C_KOA_WTLSCertInfo back;
    // The TBS carries no value for this field, so 18 must survive the decode; the default 6 would
    // not show whether it had been reset.
    back.SetSignAlgo(18);
    ASSERT_EQ(0, decode(back, tbs));
    EXPECT_EQ(2, back.GetIssuerType());
    EXPECT_EQ(4, back.GetIssuerCharSet());
    EXPECT_EQ(1, back.GetSubjectType());
    EXPECT_EQ(99, back.GetSubjectCharSet());
    EXPECT_EQ(kIssuer, bytes_of(back.GetIssuer()));
    EXPECT_EQ(kSubject, bytes_of(back.GetSubject()));
    // Decode keeps a zero byte behind the data that the length does not count. Code that reads the
    // name as a string relies on it.
    EXPECT_EQ(0, back.GetIssuer()->data[back.GetIssuer()->length]);  // text stays a C string
    ASSERT_NE(nullptr, back.GetValidity());
    expect_same_datetime(kValidity.notBefore, back.GetValidity()->notBefore, "notBefore");
    expect_same_datetime(kValidity.notAfter, back.GetValidity()->notAfter, "notAfter");
    ASSERT_NE(nullptr, back.GetPublicKey());
    EXPECT_EQ(1, back.GetPublicKey()->type);
    // The key record holds exactly the RSAPublicKey OpenSSL writes for the key.
    EXPECT_EQ(to_hex(key_der_), to_hex(bytes_of(back.GetPublicKey()->key.buffer)));
    EXPECT_EQ(1, back.GetVersion());
    EXPECT_EQ(18, back.GetSignAlgo());  // not touched by Decode
    EXPECT_EQ(tbs, encoded(back));
}

TEST_F(WtlsCertInfoTest, DecodeOfASignedCertificateReadsItsTbs) {
    C_KOA_WTLSCertInfo info;
    fill(info, key_der_, kValidity);
    const Bytes tbs = encoded(info);
    // The tail is a complete signature part, with length 3 and three bytes. The cert-info decoder
    // does not read it, so both inputs must give equal fields.
    const Bytes cert = concat({tbs, hex("00 03 AA BB CC")});
    C_KOA_WTLSCertInfo a;
    C_KOA_WTLSCertInfo b;
    ASSERT_EQ(0, decode(a, tbs));
    ASSERT_EQ(0, decode(b, cert));
    EXPECT_EQ(encoded(a), encoded(b));
    EXPECT_EQ(bytes_of(a.GetPublicKey()->key.buffer), bytes_of(b.GetPublicKey()->key.buffer));
}

TEST_F(WtlsCertInfoTest, TimesAreLocalTimeInEveryZone) {
    // The seconds follow from the offset of the zone. In CST-8 the same clock reading comes 28800
    // seconds earlier than in UTC: 1104537599 - 28800 = 1104508799. In the American zone winter
    // adds 18000 and summer 14400, so noon on 1 July is 16:00 UTC. The last four rows are the two
    // ends of the 32-bit range, 0 and FFFFFFFF.
    struct Case {
        const char* tz;
        datetime_struct local;
        uint32_t seconds;
    } cases[] = {
        {"UTC0", date(2004, 12, 31, 23, 59, 59), 1104537599u},
        {"CST-8", date(2004, 12, 31, 23, 59, 59), 1104508799u},
        {"Asia/Shanghai", date(2004, 12, 31, 23, 59, 59), 1104508799u},
        // Winter and summer in a zone with daylight saving: the runtime
        // decides which offset applies.
        {"EST5EDT,M3.2.0,M11.1.0", date(2004, 12, 31, 23, 59, 59), 1104555599u},
        {"EST5EDT,M3.2.0,M11.1.0", date(2020, 7, 1, 12, 0, 0), 1593619200u},
        {"UTC0", date(1970, 1, 1, 0, 0, 0), 0u},
        {"CST-8", date(1970, 1, 1, 8, 0, 0), 0u},
        {"UTC0", date(2106, 2, 7, 6, 28, 15), 0xFFFFFFFFu},
        {"CST-8", date(2106, 2, 7, 14, 28, 15), 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // A named zone needs the time-zone database; the POSIX forms do not.
        if (std::strchr(c.tz, '/') != nullptr && access((std::string("/usr/share/zoneinfo/") + c.tz).c_str(), R_OK) != 0)
            continue;
        // The zone takes over from the fixture's for this round and has to cover both Encode and
        // Decode, since each converts through local time.
        TimeZone zone(c.tz);
        C_KOA_WTLSCertInfo info;
        fill(info, key_der_, validity(c.local, c.local));
        const Bytes tbs = encoded(info);
        ASSERT_FALSE(tbs.empty()) << c.tz;
        // notBefore follows the issuer: 2 leading bytes, 4 of type, character set and length, then
        // 12 of name, which makes 18.
        const size_t at = 6 + kIssuer.size();
        EXPECT_EQ(be32(c.seconds), Bytes(tbs.begin() + static_cast<long>(at), tbs.begin() + static_cast<long>(at + 4)))
            << c.tz << " " << c.local.year;

        C_KOA_WTLSCertInfo back;
        ASSERT_EQ(0, decode(back, tbs));
        // Only notBefore was checked on the wire; notAfter is covered by the way back, which must
        // return the local time that went in.
        expect_same_datetime(c.local, back.GetValidity()->notBefore, c.tz);
        expect_same_datetime(c.local, back.GetValidity()->notAfter, c.tz);
    }
}

TEST_F(WtlsCertInfoTest, TimesOutside32UnsignedSecondsAreRefused) {
    // The first four rows lie one second outside the range: -1 below it and 4294967296 above it,
    // once in UTC and once in CST-8. The rows with huge years or months must be refused too, and
    // not wrap round to a date that fits.
    struct Case {
        const char* tz;
        datetime_struct local;
    } cases[] = {
        {"UTC0", date(1969, 12, 31, 23, 59, 59)},
        {"CST-8", date(1970, 1, 1, 7, 59, 59)},
        {"UTC0", date(2106, 2, 7, 6, 28, 16)},
        {"CST-8", date(2106, 2, 7, 14, 28, 16)},
        {"UTC0", date(2200, 1, 1, 0, 0, 0)},
        {"UTC0", date(1900, 1, 1, 0, 0, 0)},
        {"UTC0", date(1000000000000L, 1, 1, 0, 0, 0)},
        {"UTC0", date(LONG_MIN, 1, 1, 0, 0, 0)},
        {"UTC0", date(2004, LONG_MAX, 1, 0, 0, 0)},
        {"UTC0", date(2004, 1, 1, 0, 0, 60)},  // the one field every writer checks
        {"UTC0", date(2004, 1, 1, 0, 0, -1)},
    };
    for (const Case& c : cases) {
        TimeZone zone(c.tz);
        // The bad time is tried in each position with a good one in the other, so that checking
        // only one of the two fields would not pass.
        for (bool before : {true, false}) {
            C_KOA_WTLSCertInfo info;
            const datetime_struct fine = date(2004, 1, 1, 0, 0, 0);
            // SetValidity accepts these records, as fill asserts. The range is checked only when
            // Encode turns the fields into seconds.
            fill(info, key_der_, before ? validity(c.local, fine) : validity(fine, c.local));
            EXPECT_EQ(-1, info.Encode(nullptr)) << c.tz << " " << c.local.year << "-" << c.local.month;
        }
    }
}

TEST_F(WtlsCertInfoTest, EncodeRefusesWhatTheFormatCannotCarry) {
    // Each row changes one thing in an object that is otherwise complete. An rc of 0 stands for
    // any successful size, not for a literal return value of 0.
    struct Case {
        const char* what;
        std::function<void(C_KOA_WTLSCertInfo&)> set;
        long rc;
    };
    // The length of a name has one byte on the wire, so 255 is the largest and 256 must be
    // refused, not cut down to 0.
    const Bytes name255(255, 'n');
    const Bytes name256(256, 'n');
    // Type 254 holds a hash of exactly 20 bytes. The setters do not compare type and length, so
    // they may be called in either order, and Encode finds the mismatch.
    const Bytes hash20(20, 0xAB);
    const Bytes hash19(19, 0xAB);
    // The lambdas hold references to the buffers above, which therefore have to outlive this
    // table. The last row sets only the type and relies on the 15-byte subject that fill stored.
    const Case cases[] = {
        {"issuer of 255 bytes", [&](C_KOA_WTLSCertInfo& i) { View v(name255); i.SetIssuer(v); }, 0},
        {"issuer of 256 bytes", [&](C_KOA_WTLSCertInfo& i) { View v(name256); i.SetIssuer(v); }, -1},
        {"subject of 256 bytes", [&](C_KOA_WTLSCertInfo& i) { View v(name256); i.SetSubject(v); }, -1},
        {"key hash of 20 bytes",
         [&](C_KOA_WTLSCertInfo& i) { View v(hash20); i.SetIssuerType(254); i.SetIssuer(v); }, 0},
        {"key hash of 19 bytes",
         [&](C_KOA_WTLSCertInfo& i) { View v(hash19); i.SetSubjectType(254); i.SetSubject(v); }, -1},
        {"key hash of 15 bytes", [&](C_KOA_WTLSCertInfo& i) { i.SetSubjectType(254); }, -1},
    };
    for (const Case& c : cases) {
        C_KOA_WTLSCertInfo info;
        fill(info, key_der_, kValidity);
        // The change comes after fill, which would otherwise overwrite a name the row has set.
        c.set(info);
        const long rc = info.Encode(nullptr);
        if (c.rc == 0)
            EXPECT_GT(rc, 0) << c.what;
        else
            EXPECT_EQ(c.rc, rc) << c.what;
    }

    // Unset fields, one at a time.
    View i(kIssuer);
    View s(kSubject);
    validity_struct v = kValidity;
    C_KOA_WTLSCertInfo no_issuer;
    no_issuer.SetSubject(s);
    no_issuer.SetValidity(&v);
    set_key(no_issuer, key_der_);
    // A missing name gives -5.
    EXPECT_EQ(-5, no_issuer.Encode(nullptr));

    C_KOA_WTLSCertInfo no_subject;
    no_subject.SetIssuer(i);
    no_subject.SetValidity(&v);
    set_key(no_subject, key_der_);
    EXPECT_EQ(-5, no_subject.Encode(nullptr));

    C_KOA_WTLSCertInfo no_validity;
    no_validity.SetIssuer(i);
    no_validity.SetSubject(s);
    set_key(no_validity, key_der_);
    // A missing validity or key gives -1, not the -5 of a missing name, so callers cannot tell an
    // unset one from a value that does not fit.
    EXPECT_EQ(-1, no_validity.Encode(nullptr));

    C_KOA_WTLSCertInfo no_key;
    no_key.SetIssuer(i);
    no_key.SetSubject(s);
    no_key.SetValidity(&v);
    EXPECT_EQ(-1, no_key.Encode(nullptr));
}

TEST_F(WtlsCertInfoTest, EncodeReadsTheRsaPublicKeyStrictly) {
    using wtlstest::openssl_rsa_public_key;
    // The wire carries the content bytes of each INTEGER, sign byte included: 02 03 00 80 01 is
    // written as 00 80 01. The limit counts the magnitude without that byte: 253 bytes of FF need
    // 254 content bytes and pass, while 254 bytes of 7F are refused at the same content length.
    // Anything but a SEQUENCE of two positive INTEGERs in shortest form is refused, apart from
    // bytes behind it.
    struct Case {
        const char* what;
        Bytes der;
        long rc;
        Bytes modulus;  // on the wire, when encodable
        Bytes exponent;
    } cases[] = {
        {"modulus top bit clear", hex("30 07 02 02 7F 01 02 01 03"), 0, hex("7F 01"), hex("03")},
        {"modulus top bit set", hex("30 08 02 03 00 80 01 02 01 03"), 0, hex("00 80 01"), hex("03")},
        {"exponent top bit set", hex("30 07 02 01 05 02 02 00 81"), 0, hex("05"), hex("00 81")},
        {"bytes after the key (ignored, as OpenSSL's decoder ignores them)", hex("30 06 02 01 05 02 01 03 00 00"), 0,
         hex("05"), hex("03")},
        {"zero bytes in front (not DER)", hex("30 08 02 03 00 00 05 02 01 03"), -1, {}, {}},
        {"253-byte modulus", openssl_rsa_public_key(Bytes(253, 0xFF), hex("03")), 0,
         concat({hex("00"), Bytes(253, 0xFF)}), hex("03")},
        {"253-byte exponent", openssl_rsa_public_key(hex("05"), Bytes(253, 0x7F)), 0, hex("05"), Bytes(253, 0x7F)},
        {"254-byte modulus", openssl_rsa_public_key(Bytes(254, 0x7F), hex("03")), -1, {}, {}},
        {"254-byte exponent", openssl_rsa_public_key(hex("05"), Bytes(254, 0x7F)), -1, {}, {}},
        {"zero modulus", hex("30 06 02 01 00 02 01 03"), -1, {}, {}},
        {"zero exponent", hex("30 06 02 01 05 02 01 00"), -1, {}, {}},
        {"negative modulus", hex("30 06 02 01 85 02 01 03"), -1, {}, {}},
        {"empty modulus", hex("30 05 02 00 02 01 03"), -1, {}, {}},
        {"one INTEGER only", hex("30 03 02 01 05"), -1, {}, {}},
        {"three INTEGERs", hex("30 09 02 01 05 02 01 03 02 01 01"), -1, {}, {}},
        {"not a SEQUENCE", hex("31 06 02 01 05 02 01 03"), -1, {}, {}},
        {"length past the end", hex("30 08 02 01 05 02 01 03"), -1, {}, {}},
        {"indefinite length", hex("30 80 02 01 05 02 01 03 00 00"), -1, {}, {}},
        {"a SubjectPublicKeyInfo instead", spki_der(key_.get()), -1, {}, {}},
    };
    for (const Case& c : cases) {
        C_KOA_WTLSCertInfo info;
        // SetPublicKey takes the malformed keys as well, since it looks only at the type and at
        // whether the buffer is empty. The DER is first read in Encode.
        fill(info, c.der, kValidity);
        long rc = 0;
        const Bytes tbs = encoded(info, &rc);
        if (c.rc < 0) {
            EXPECT_EQ(c.rc, rc) << c.what;
            continue;
        }
        ASSERT_GT(rc, 0) << c.what;
        // DER has the modulus first, the wire has the exponent first. One byte is enough here for
        // the exponent's length because accepted ones end at 253 bytes.
        const Bytes key = concat({hex("02 00 00"), Bytes{static_cast<unsigned char>(c.exponent.size())}, c.exponent,
                                  Bytes{static_cast<unsigned char>(c.modulus.size() >> 8),
                                        static_cast<unsigned char>(c.modulus.size())},
                                  c.modulus});
        // Without this check a short TBS would put the iterator below in front of the first byte.
        ASSERT_GE(tbs.size(), key.size());
        EXPECT_EQ(to_hex(key), to_hex(Bytes(tbs.end() - static_cast<long>(key.size()), tbs.end()))) << c.what;
    }

    // A 2048-bit modulus has 256 magnitude bytes: it does not fit.
    Pkey big = load_key("rsa2048");
    C_KOA_WTLSCertInfo info;
    fill(info, public_key_bits(big.get()), kValidity);
    EXPECT_EQ(-1, info.Encode(nullptr));
}

TEST_F(WtlsCertInfoTest, TheKeyDerWrittenOnDecodeIsOpenSsls) {
    // Magnitudes as another writer may put them on the wire: with leading
    // zero bytes, with and without the top bit, of one byte.
    struct Case {
        // Wire magnitudes are unsigned, so Decode has to bring them into DER form: 00 00 7F FF
        // loses its zeros and becomes 02 02 7F FF, while 80 01 gains one and becomes 02 03 00 80
        // 01.
        Bytes modulus;
        Bytes exponent;
    } cases[] = {
        {wtlstest::rsa_modulus(key_.get()), hex("01 00 01")},
        {concat({hex("00"), wtlstest::rsa_modulus(key_.get())}), hex("00 00 01 00 01")},
        {hex("00 00 7F FF"), hex("03")},
        {hex("80 01"), hex("00 80")},
        {hex("05"), hex("01")},
        {Bytes(300, 0xEE), hex("01 00 01")},  // longer than Encode writes, still read
    };
    for (const Case& c : cases) {
        C_KOA_WTLSCertInfo info;
        ASSERT_EQ(0, decode(info, tbs_of(c.modulus, c.exponent))) << to_hex(c.modulus);
        // OpenSSL gets the same raw magnitudes, so the expected record does not depend on the
        // encoder under test.
        EXPECT_EQ(to_hex(wtlstest::openssl_rsa_public_key(c.modulus, c.exponent)),
                  to_hex(bytes_of(info.GetPublicKey()->key.buffer)));
    }
}

TEST_F(WtlsCertInfoTest, DecodeOfIdentifiersByTypeAndCharacterSet) {
    struct Case {
        const char* id;  // type, charset, length, data
        long type;
        long charset;
        const char* field;  // NULL: the field is left NULL
    } cases[] = {
        {"01 00 04 03 61 62 63", 1, 4, "61 62 63"},
        {"01 03 E8 03 61 62 63", 1, 1000, "61 62 63"},  // any character set keeps its bytes
        {"01 00 63 02 C4 E3", 1, 99, "C4 E3"},
        {"02 00 04 02 0A 0B", 2, 4, "0A 0B"},
        {"FF 00 04 02 30 00", 255, 4, "30 00"},
        {"FE 00 04 14 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13", 254, 4,
         "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13"},
        {"00 00 04 00", 0, 4, nullptr},        // the null identifier
        {"00 00 04 02 61 62", 0, 4, nullptr},  // the null identifier, with bytes anyway
        {"01 00 04 00", 1, 4, nullptr},        // no data
    };
    // The rest of a minimal TBS: both times zero, the subject S, then a key with exponent 3 and
    // modulus 5. Under the fixture's UTC0 the zero times become 1970 and encode back to zero.
    const Bytes tail = hex("00 00 00 00 00 00 00 00 01 00 04 01 53 02 00 00 01 03 00 01 05");
    for (const Case& c : cases) {
        C_KOA_WTLSCertInfo info;
        View old(kIssuer);
        // With an old issuer in place, a null result proves that Decode cleared the field, which
        // the setter would not do for an empty name.
        info.SetIssuer(old);
        const Bytes tbs = concat({hex("01 02"), hex(c.id), tail});
        ASSERT_EQ(0, decode(info, tbs)) << c.id;
        // Decode stores the type and character set as read, including values the setters would
        // ignore, so an object can hold a type 0 that Encode then refuses.
        EXPECT_EQ(c.type, info.GetIssuerType()) << c.id;
        EXPECT_EQ(c.charset, info.GetIssuerCharSet()) << c.id;
        if (c.field == nullptr)
            EXPECT_EQ(nullptr, info.GetIssuer()) << c.id;
        else
            EXPECT_EQ(hex(c.field), bytes_of(info.GetIssuer())) << c.id;
        // Encoding again: the same bytes, but the null identifier is never
        // written and an identifier without data is an unset field.
        long rc = 0;
        const Bytes again = encoded(info, &rc);
        // Type 0 is tested first because its field is null as well: Encode answers -1 for the type
        // before it would answer -5 for the missing data.
        if (c.type == 0)
            EXPECT_EQ(-1, rc) << c.id;
        else if (c.field == nullptr)
            EXPECT_EQ(-5, rc) << c.id;
        else
            EXPECT_EQ(to_hex(tbs), to_hex(again)) << c.id;
    }
}

TEST_F(WtlsCertInfoTest, DecodeRefusesHostileInputAndKeepsTheFields) {
    C_KOA_WTLSCertInfo info;
    fill(info, key_der_, kValidity);
    const Bytes tbs = encoded(info);

    C_KOA_WTLSCertInfo target;
    View other(kSubject);
    // These two values differ from those in the input, so they reveal whether a refused decode
    // wrote anything.
    target.SetIssuer(other);
    target.SetIssuerCharSet(99);
    Bytes data = tbs;
    EXPECT_EQ(-5, target.Decode(0, data.data()));
    EXPECT_EQ(-5, target.Decode(-1, data.data()));
    EXPECT_EQ(-5, target.Decode(static_cast<long>(data.size()), nullptr));
    // Each proper prefix is tried, 1 to 182 bytes, so every field is cut somewhere. The full 183
    // bytes are left out because they decode.
    for (size_t n = 1; n < tbs.size(); ++n)
        EXPECT_EQ(-1, target.Decode(static_cast<long>(n), data.data())) << n;

    // The offsets follow the layout: 26 is the subject type (6 + 12 + 8), 45 the key type (26 + 4
    // + 15) and 46 the byte after it. An issuer length of 255 overruns the 177 bytes that follow
    // it.
    struct Case {
        const char* what;
        size_t at;
        unsigned char value;
    } cases[] = {
        {"version 2", 0, 2},
        {"issuer type 7", 2, 7},
        {"subject type 128", 6 + kIssuer.size() + 8, 128},
        {"issuer length past the end", 5, 0xFF},
        {"key type 1", 6 + kIssuer.size() + 8 + 4 + kSubject.size(), 1},
        {"exponent length past the end", 6 + kIssuer.size() + 8 + 4 + kSubject.size() + 1, 0x10},
    };
    for (const Case& c : cases) {
        // Only one byte differs from a TBS that decodes, so the refusal can be put down to that
        // byte.
        Bytes bad = tbs;
        bad[c.at] = c.value;
        EXPECT_EQ(-1, decode(target, bad)) << c.what;
    }
    // The same target went through all the refusals. Some came as late as the key, after names and
    // times had been read, so Decode must not store a field before the whole input has passed.
    EXPECT_EQ(kSubject, bytes_of(target.GetIssuer()));
    EXPECT_EQ(99, target.GetIssuerCharSet());
    EXPECT_EQ(nullptr, target.GetSubject());
    EXPECT_EQ(nullptr, target.GetValidity());
    EXPECT_EQ(nullptr, target.GetPublicKey());
}

TEST_F(WtlsCertInfoTest, CopiesAreIndependent) {
    C_KOA_WTLSCertInfo info;
    fill(info, key_der_, kValidity);
    // A type other than the default shows that the copy takes over the numeric fields as well as
    // the buffers.
    info.SetIssuerType(2);
    const Bytes tbs = encoded(info);
    {
        C_KOA_WTLSCertInfo copy(info);
        EXPECT_NE(info.GetIssuer(), copy.GetIssuer());
        EXPECT_NE(info.GetPublicKey(), copy.GetPublicKey());
        EXPECT_NE(info.GetValidity(), copy.GetValidity());
        EXPECT_EQ(tbs, encoded(copy));
    }
    // The copy is gone by now; the original must still own intact buffers.
    EXPECT_EQ(tbs, encoded(info));

    C_KOA_WTLSCertInfo assigned;
    View s(kIssuer);
    // The target already holds a subject, so the assignment has to replace a buffer and not just
    // fill an empty object.
    assigned.SetSubject(s);
    assigned = info;
    C_KOA_WTLSCertInfo& same = assigned;
    // Both names mean one object. An assignment that released its own buffers before copying from
    // the source would lose them here.
    assigned = same;
    EXPECT_EQ(tbs, encoded(assigned));
    // Overwriting the source with an empty object must leave the earlier target as it was.
    info = C_KOA_WTLSCertInfo();
    EXPECT_EQ(tbs, encoded(assigned));
    EXPECT_EQ(-5, info.Encode(nullptr));
}

TEST_F(WtlsCertInfoTest, AllocationFailuresGiveACodeAndLeakNothing) {
    C_KOA_WTLSCertInfo info;
    fill(info, key_der_, kValidity);
    const Bytes tbs = encoded(info);
    Bytes data = tbs;
    // Encoding is tried first, then decoding, and the count of the failing allocation starts again
    // at 0 for each.
    for (bool decoding : {false, true}) {
        for (long n = 0;; ++n) {
            C_KOA_WTLSCertInfo target;
            View mark(kSubject);
            // The mark is stored before the injector exists, so its own allocations neither fail
            // nor count.
            target.SetIssuer(mark);
            testing::internal::CaptureStdout();  // the codec names what it could not allocate
            long rc = 0;
            bool fired = false;
            {
                wtlstest::FailCalloc fail(n);
                rc = decoding ? target.Decode(static_cast<long>(data.size()), data.data()) : info.Encode(nullptr);
                fired = fail.fired();
            }
            testing::internal::GetCapturedStdout();
            if (!fired) {
                // The first round without a failure has passed the last allocation and must give
                // the normal result: 0 for Decode, the size for Encode.
                EXPECT_EQ(decoding ? 0 : static_cast<long>(tbs.size()), rc);
                break;
            }
            EXPECT_TRUE(rc == -3 || rc == -1) << n << ": " << rc;
            if (decoding) {
                // A decode that runs out of memory obeys the same rule as one that refuses its
                // input: the old issuer stays.
                EXPECT_EQ(kSubject, bytes_of(target.GetIssuer())) << n;
            }
        }
    }
    // The source went through all the failed encodes and must still give the same bytes, so Encode
    // may not alter or release its fields on the way out.
    EXPECT_EQ(tbs, encoded(info));
}
