// Key identifier extension values, against OpenSSL's AUTHORITY_KEYID and
// ASN1_OCTET_STRING in both directions.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "support/test_util.h"

using namespace koatest;

namespace {

// Bytes 01 to 14 hex. All twenty differ, so a shifted, cut or repeated copy cannot compare equal
// by chance.
Bytes twenty() {
    Bytes id;
    for (int i = 0; i < 20; ++i) id.push_back(static_cast<unsigned char>(i + 1));
    return id;
}

// Copies out the content octets alone, without tag and length. The string must not be null and
// still belongs to the caller.
Bytes asn1_bytes(const ASN1_STRING* s) {
    return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

}  // namespace

TEST(AuthKeyID, EncodesItsFieldsInOrder) {
    C_KOA_AuthKeyID aki;
    long rc = 0;
    // With no field set the result is an empty SEQUENCE, not a failure, and rc receives its length
    // of 2.
    EXPECT_EQ(hex("30 00"), encoded(aki, &rc));
    EXPECT_EQ(2, rc);

    Bytes id = twenty();
    View v(id);
    aki.SetKeyID(v);
    const Bytes only_id = encoded(aki);
    EXPECT_EQ(24u, only_id.size());
    // The key identifier takes 2 + 20 = 22 bytes, hence the outer length 16 hex, and the outer
    // header brings the total to 24.
    EXPECT_EQ(concat({hex("30 16 80 14"), id}), only_id);

    Bytes names = hex("30 05 82 03 61 2E 62");
    Bytes serial = hex("80");
    View n(names), s(serial);
    aki.SetCertIssuer(n);
    aki.SetAuthCertSN(s);
    // The issuer is given as a whole GeneralNames SEQUENCE, and its tag 30 is replaced by A1
    // rather than wrapped in it. The serial 80 gets a leading 00, as an INTEGER with its top bit
    // set would be negative. The content is 22 + 7 + 4 = 33 bytes, 21 hex.
    EXPECT_EQ(concat({hex("30 21 80 14"), id, hex("A1 05 82 03 61 2E 62 82 02 00 80")}), encoded(aki));
}

TEST(AuthKeyID, OpenSslReadsWhatWeWrite) {
    Bytes id = twenty();
    Bytes names = hex("30 07 82 05 61 2E 63 6F 6D");
    Bytes serial = hex("01 02 03 04 FF");
    View v(id), n(names), s(serial);
    C_KOA_AuthKeyID aki;
    aki.SetKeyID(v);
    aki.SetCertIssuer(n);
    aki.SetAuthCertSN(s);
    const Bytes der = encoded(aki);

    // d2i moves the pointer it is given past what it read, so it gets a separate one and der stays
    // usable for the comparison below.
    const unsigned char* p = der.data();
    AUTHORITY_KEYID* theirs = d2i_AUTHORITY_KEYID(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(id, asn1_bytes(theirs->keyid));
    ASSERT_EQ(1, sk_GENERAL_NAME_num(theirs->issuer));
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(theirs->issuer, 0);
    ASSERT_EQ(GEN_DNS, gn->type);
    EXPECT_EQ(bytes_of(std::string("a.com")), asn1_bytes(gn->d.dNSName));
    // The number is compared as a magnitude: BN_bn2bin writes no leading zeros, which matches
    // because the serial begins with 01.
    BIGNUM* bn = ASN1_INTEGER_to_BN(theirs->serial, nullptr);
    Bytes got(BN_num_bytes(bn));
    BN_bn2bin(bn, got.data());
    EXPECT_EQ(serial, got);
    BN_free(bn);
    // OpenSSL writes the same value back byte for byte.
    unsigned char* again = nullptr;
    // Given a null output pointer, i2d allocates the buffer itself, so it has to be released with
    // OPENSSL_free.
    const int len = i2d_AUTHORITY_KEYID(theirs, &again);
    EXPECT_EQ(der, Bytes(again, again + len));
    OPENSSL_free(again);
    AUTHORITY_KEYID_free(theirs);
}

TEST(AuthKeyID, ReadsWhatOpenSslWrites) {
    AUTHORITY_KEYID* theirs = AUTHORITY_KEYID_new();
    theirs->keyid = ASN1_OCTET_STRING_new();
    const Bytes id = twenty();
    ASN1_OCTET_STRING_set(theirs->keyid, id.data(), static_cast<int>(id.size()));
    theirs->issuer = GENERAL_NAMES_new();
    GENERAL_NAME* gn = GENERAL_NAME_new();
    ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
    ASN1_STRING_set(uri, "http://ca.example/", -1);
    // Ownership moves inwards: the set0 call hands uri to gn, and the push hands gn to the issuer
    // stack. The single AUTHORITY_KEYID_free below therefore releases them all, and freeing either
    // one here would release it twice.
    GENERAL_NAME_set0_value(gn, GEN_URI, uri);
    sk_GENERAL_NAME_push(theirs->issuer, gn);
    theirs->serial = ASN1_INTEGER_new();
    // The top bit of the four bytes is set, so OpenSSL writes the INTEGER as 00 80 00 00 01. The
    // getter is expected to return it without the 00.
    ASN1_INTEGER_set_uint64(theirs->serial, 0x80000001ULL);
    unsigned char* der = nullptr;
    const int len = i2d_AUTHORITY_KEYID(theirs, &der);
    const Bytes bytes(der, der + len);
    OPENSSL_free(der);
    unsigned char* names_der = nullptr;
    // On their own the names are written with the SEQUENCE tag 30, while inside the extension the
    // same content stands under A1. This has to run before theirs is freed, as the stack belongs
    // to it.
    const int names_len = i2d_GENERAL_NAMES(theirs->issuer, &names_der);
    const Bytes names(names_der, names_der + names_len);
    OPENSSL_free(names_der);
    AUTHORITY_KEYID_free(theirs);

    C_KOA_AuthKeyID aki;
    ASSERT_EQ(0, decode(aki, bytes));
    EXPECT_EQ(id, bytes_of(aki.GetKeyID()));
    EXPECT_EQ(names, bytes_of(aki.GetCertIssuer()));  // held as the GeneralNames SEQUENCE
    EXPECT_EQ(hex("80 00 00 01"), bytes_of(aki.GetAuthCertSN()));
    // Writing back has to undo both changes made on reading: A1 in place of 30, and the 00 in
    // front of the serial.
    EXPECT_EQ(bytes, encoded(aki));
}

TEST(AuthKeyID, DecodeKeepsFieldsTheInputLacks) {
    Bytes names = hex("30 03 82 01 61");
    Bytes serial = hex("05");
    View n(names), s(serial);
    C_KOA_AuthKeyID aki;
    aki.SetCertIssuer(n);
    aki.SetAuthCertSN(s);
    // Only [0] is present. Decode merges into the object instead of clearing it first, so the
    // issuer and serial set above must remain.
    ASSERT_EQ(0, decode(aki, hex("30 04 80 02 AA BB")));
    EXPECT_EQ(hex("AA BB"), bytes_of(aki.GetKeyID()));
    EXPECT_EQ(names, bytes_of(aki.GetCertIssuer()));
    EXPECT_EQ(serial, bytes_of(aki.GetAuthCertSN()));
    // Refused, as they could not be written back: an empty key identifier,
    // an unknown context number, the fields out of order or in the other
    // form, a field twice.
    for (const char* bad : {"30 02 80 00", "30 05 83 03 01 02 03", "30 07 82 01 05 80 02 AA BB",
                            "30 04 A0 02 04 00", "30 03 81 01 61", "30 08 80 02 AA BB 80 02 CC DD"})
        EXPECT_EQ(-1, decode(aki, hex(bad))) << bad;
    // The last refused value holds AA BB and then CC DD under the same tag; the first of them
    // would be overwritten here if fields were stored as they are met.
    EXPECT_EQ(hex("AA BB"), bytes_of(aki.GetKeyID()));
    // Zero length with null data counts as success and clears nothing, just like the empty
    // SEQUENCE on the next line. C_KOA_SubKeyID differs: there a zero length drops the identifier.
    EXPECT_EQ(0, aki.Decode(0, nullptr));
    EXPECT_EQ(0, decode(aki, hex("30 00")));
    EXPECT_EQ(names, bytes_of(aki.GetCertIssuer()));
}

TEST(AuthKeyID, FieldsOfAnEarlierDecodeSurviveTheNextAndAFailure) {
    // Every field from one Decode, then a value of the key identifier only:
    // the issuer and serial read before stay, and so does all of it after a
    // value that fails past its first field.
    const Bytes full = hex("30 0E 80 02 AA BB A1 05 82 03 63 61 2E 82 01 07");
    C_KOA_AuthKeyID aki;
    ASSERT_EQ(0, decode(aki, full));
    ASSERT_EQ(0, decode(aki, hex("30 04 80 02 CC DD")));
    EXPECT_EQ(hex("CC DD"), bytes_of(aki.GetKeyID()));
    EXPECT_EQ(hex("30 05 82 03 63 61 2E"), bytes_of(aki.GetCertIssuer()));
    EXPECT_EQ(hex("07"), bytes_of(aki.GetAuthCertSN()));
    // Snapshot of the merged state: the key identifier from the second value, the issuer and
    // serial from the first.
    const Bytes before = encoded(aki);
    EXPECT_EQ(-1, decode(aki, hex("30 0B 80 02 EE FF A1 05 87 03 01 02 03")));  // an address of 3 octets
    EXPECT_EQ(-1, decode(aki, hex("30 07 80 02 EE FF 82 01 FF")));  // a negative serial after a good [0]
    // Both refused values carry a well-formed EE FF before the part that fails. It must not show,
    // so fields may take effect only once the whole value has been accepted.
    EXPECT_EQ(before, encoded(aki));
    EXPECT_EQ(hex("CC DD"), bytes_of(aki.GetKeyID()));
    // A setter replaces a decoded field; the next Decode keeps what it set.
    Bytes serial = hex("01 00");
    View s(serial);
    ASSERT_EQ(0, aki.SetAuthCertSN(s));
    ASSERT_EQ(0, decode(aki, hex("30 07 A1 05 82 03 64 65 2E")));
    EXPECT_EQ(serial, bytes_of(aki.GetAuthCertSN()));
    EXPECT_EQ(hex("CC DD"), bytes_of(aki.GetKeyID()));
    // Three sources meet here: the key identifier of an earlier Decode, the issuer of the latest
    // one and the serial from the setter. 4 + 7 + 4 = 15 bytes gives the length 0F.
    EXPECT_EQ(hex("30 0F 80 02 CC DD A1 05 82 03 64 65 2E 82 02 01 00"), encoded(aki));
    // A copy outlives the original.
    auto* original = new C_KOA_AuthKeyID(aki);
    // The copied object mixes decoded and set fields. If the copy pointed into the original's
    // storage, encoding it after the delete would read released memory.
    C_KOA_AuthKeyID copy(*original);
    delete original;
    EXPECT_EQ(encoded(aki), encoded(copy));
}

// A serial is handled as an unsigned magnitude. A lone 80 in an INTEGER would mean -128, so 00 is
// added on writing and removed on reading.
TEST(AuthKeyID, SerialRoundTripKeepsTheHighBit) {
    Bytes serial = hex("80");
    View s(serial);
    C_KOA_AuthKeyID aki;
    aki.SetAuthCertSN(s);
    const Bytes der = encoded(aki);
    EXPECT_EQ(hex("30 04 82 02 00 80"), der);
    C_KOA_AuthKeyID back;
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(serial, bytes_of(back.GetAuthCertSN()));
}

TEST(AuthKeyID, RefusesMalformedValues) {
    // The line without a note has the indefinite length 80 with an end marker, which BER allows
    // and DER does not.
    for (const char* bad : {
             "04 02 AA BB",           // not a SEQUENCE
             "30 04 04 02 AA BB",     // a universal element
             "30 04 40 02 AA BB",     // an application element
             "30 04 80 05 AA BB",     // an element past the end
             "30 03 82 00 00",        // an empty INTEGER
             "30 03 82 01 FF",        // a negative serial number
             "30 04 80 02 AA BB 00",  // a byte after the value
             "30 80 80 02 AA BB 00 00",
             "30 08 80 02 AA BB 80 02 CC DD",  // [0] twice
             "30 07 82 01 05 80 02 AA BB",     // [2] before [0]
             "30 06 A0 04 04 02 AA BB",        // [0] constructed
             "30 04 81 02 30 00",              // [1] primitive
         }) {
        // A fresh object for each value, so that no field left by an earlier one can influence the
        // result.
        C_KOA_AuthKeyID aki;
        EXPECT_EQ(-1, decode(aki, hex(bad))) << bad;
    }
    C_KOA_AuthKeyID aki;
    Bytes any = hex("30 00");
    // A negative length is a bad argument and gives -5, not the -1 of malformed data, although the
    // bytes themselves are a valid value.
    EXPECT_EQ(-5, aki.Decode(-1, any.data()));
}

TEST(AuthKeyID, CopiesAreIndependent) {
    Bytes id = twenty();
    View v(id);
    C_KOA_AuthKeyID aki;
    aki.SetKeyID(v);
    const Bytes before = encoded(aki);
    {
        C_KOA_AuthKeyID copy(aki);
        EXPECT_EQ(before, encoded(copy));
        // Compares the pointers, not the bytes: each object must hold a buffer of its own.
        EXPECT_NE(aki.GetKeyID(), copy.GetKeyID());
    }
    C_KOA_AuthKeyID assigned;
    Bytes other = hex("01");
    View o(other);
    // The target holds a serial that aki lacks. Assignment has to remove it, unlike Decode, which
    // would keep it.
    assigned.SetAuthCertSN(o);
    assigned = aki;
    EXPECT_EQ(before, encoded(assigned));
    EXPECT_EQ(before, encoded(aki));
}

TEST(SubKeyID, EncodesAndDecodesAnOctetString) {
    C_KOA_SubKeyID ski;
    // With no identifier there is nothing to write and the length is 0, whereas an empty
    // C_KOA_AuthKeyID still gives 30 00.
    EXPECT_EQ(0, ski.Encode(nullptr));
    Bytes id = twenty();
    View v(id);
    ski.SetKeyID(v);
    const Bytes der = encoded(ski);
    EXPECT_EQ(concat({hex("04 14"), id}), der);

    const unsigned char* p = der.data();
    ASN1_OCTET_STRING* theirs = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(id, asn1_bytes(theirs));
    ASN1_OCTET_STRING_free(theirs);

    C_KOA_SubKeyID back;
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(id, bytes_of(back.GetKeyID()));
    EXPECT_EQ(0, back.Decode(0, const_cast<unsigned char*>(der.data())));
    EXPECT_EQ(nullptr, back.GetKeyID());
    // Filled again so that the failing Decode below has an identifier to lose. A failure here
    // clears the object, where C_KOA_AuthKeyID keeps its fields.
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(-1, decode(back, hex("03 02 00 AA")));
    EXPECT_EQ(nullptr, back.GetKeyID());  // absent after a failure
    EXPECT_EQ(-1, decode(back, concat({der, hex("00")})));
    EXPECT_EQ(-1, decode(back, hex("04 05 AA")));
}

// A short identifier is held in the object, a long one on the heap: each
// survives being set from itself, copied, assigned and read again.
TEST(SubKeyID, HeldAndLongIdentifiersOutliveEachOther) {
    const Bytes ids[] = {twenty(), Bytes(64, 0x5A), Bytes(65, 0xA5), Bytes(300, 0x11)};
    for (const Bytes& id : ids) {
        // Every size meets every other, and itself, as old and new value, so growing, shrinking
        // and same-size replacement are all covered.
        for (const Bytes& next : ids) {
            C_KOA_SubKeyID ski;
            // Lengths below 128 fit in one byte. The other header is fixed at 01 2C, which is 300,
            // so another size of 128 or more in ids would need its own length bytes.
            ASSERT_EQ(0, decode(ski, concat({id.size() < 128 ? Bytes{0x04, static_cast<unsigned char>(id.size())}
                                                             : Bytes{0x04, 0x82, 0x01, 0x2C},
                                             id})));
            // Source and target are the same storage: a setter that released or overwrote its
            // bytes before copying would lose them.
            ski.SetKeyID(ski.GetKeyID());  // from its own bytes
            EXPECT_EQ(id, bytes_of(ski.GetKeyID()));
            C_KOA_SubKeyID copy(ski);
            C_KOA_SubKeyID assigned;
            View v(next);
            // Gives the target a value of the other size first, so the assignment has to replace
            // storage that is already in use.
            assigned.SetKeyID(v);
            assigned = ski;
            // Overwrites the source last; copy and assigned must still read as id.
            ski.SetKeyID(v);
            EXPECT_EQ(next, bytes_of(ski.GetKeyID()));
            EXPECT_EQ(id, bytes_of(copy.GetKeyID()));
            EXPECT_EQ(id, bytes_of(assigned.GetKeyID()));
            EXPECT_EQ(encoded(copy), encoded(assigned));
        }
    }
}
