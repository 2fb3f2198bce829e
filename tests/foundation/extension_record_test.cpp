// Extension records against OpenSSL's X509_EXTENSION, and C_KOA_SELFDEFEXT.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "foundation/codec.h"
#include "foundation/extension_record.h"
#include "foundation/records.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Returns whatever the writer holds after the call, whether or not it succeeded; the encoder's own
// result is passed out through rc when the caller wants it.
Bytes write_ext(const certextension_struct& rec, long* rc = nullptr) {
    koa::DerWriter w;
    const long r = koa::ext_encode(w, &rec);
    if (rc) *rc = r;
    return Bytes(w.data(), w.data() + w.size());
}

std::string oid_text_of(const ASN1_OBJECT* obj) {
    char text[128];
    // The final 1 asks for dotted numbers even where OpenSSL knows a name, which is the form the
    // table of expected identifiers uses.
    OBJ_obj2txt(text, sizeof(text), obj, 1);
    return text;
}

}  // namespace

TEST(ExtensionRecord, WritesTheSpecVectors) {
    Bytes value = hex("30 03 01 01 FF");
    View v(value);
    certextension_struct critical = {19, 1, v};
    // 5 octets of identifier, 3 of BOOLEAN and 7 of OCTET STRING give the length 0F. With critical
    // 0 the BOOLEAN is left out, since DER does not write a default value, and the length falls to
    // 0C.
    EXPECT_EQ(hex("30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF"), write_ext(critical));
    certextension_struct plain = {19, 0, v};
    EXPECT_EQ(hex("30 0C 06 03 55 1D 13 04 05 30 03 01 01 FF"), write_ext(plain));

    long rc = 0;
    // 22 and 49 are gaps between numbers that do have an identifier, and 255 is what decoding
    // reports for an unknown one, so it cannot be written back. Such a record fails with -2 and
    // leaves the writer empty.
    for (long unwritten : {49L, 255L, 22L, 0L}) {
        certextension_struct rec = {unwritten, 0, v};
        EXPECT_TRUE(write_ext(rec, &rc).empty());
        EXPECT_EQ(-2, rc) << unwritten;
    }
    certextension_struct no_value = {19, 0, nullptr};
    write_ext(no_value, &rc);
    EXPECT_EQ(-5, rc);
}

TEST(ExtensionRecord, OpenSslReadsEveryWrittenNumber) {
    struct Known {
        long number;
        const char* oid;
    } table[] = {{9, "2.5.29.9"},   {14, "2.5.29.14"}, {15, "2.5.29.15"}, {16, "2.5.29.16"}, {17, "2.5.29.17"},
                 {18, "2.5.29.18"}, {19, "2.5.29.19"}, {20, "2.5.29.20"}, {21, "2.5.29.21"}, {23, "2.5.29.23"},
                 {24, "2.5.29.24"}, {27, "2.5.29.27"}, {28, "2.5.29.28"}, {29, "2.5.29.29"}, {30, "2.5.29.30"},
                 {31, "2.5.29.31"}, {32, "2.5.29.32"}, {33, "2.5.29.33"}, {35, "2.5.29.35"}, {36, "2.5.29.36"},
                 {37, "2.5.29.37"}, {48, "1.3.6.1.5.5.7.1.1"}, {50, "1.3.6.1.4.1.311.20.2"}};
    // An encoded NULL serves for all the numbers, because the value is carried as opaque octets
    // and not interpreted by type.
    Bytes value = hex("05 00");
    View v(value);
    for (const Known& k : table) {
        for (long crit : {0L, 1L}) {
            certextension_struct rec = {k.number, crit, v};
            const Bytes der = write_ext(rec);
            const unsigned char* p = der.data();
            X509_EXTENSION* ext = d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(der.size()));
            ASSERT_NE(nullptr, ext) << k.number;
            EXPECT_EQ(k.oid, oid_text_of(X509_EXTENSION_get_object(ext)));
            EXPECT_EQ(crit != 0, X509_EXTENSION_get_critical(ext) == 1);
            const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
            EXPECT_EQ(value, Bytes(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data)));

            // And the number comes back from the same bytes.
            koa::DerCursor c(der.data(), der.size());
            koa::ExtensionView view;
            ASSERT_EQ(0, koa::read_extension(c, &view));
            certextension_struct* back = koa::certextension_new();
            ASSERT_EQ(0, koa::ext_decode(back, view));
            EXPECT_EQ(k.number, back->type);
            // Critical does not come back as it went in: 1 is written as the TRUE octet FF and
            // read as 255.
            EXPECT_EQ(crit ? 255 : 0, back->critical);
            EXPECT_EQ(value, bytes_of(back->value));
            koa::certextension_free(back);
            X509_EXTENSION_free(ext);
        }
    }
}

TEST(ExtensionRecord, ReadsOpenSslExtensionsAndSortsUnknownOnes) {
    // An OpenSSL-made extension with an identifier we do not know.
    ASN1_OBJECT* obj = OBJ_txt2obj("2.5.29.10", 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 1, data);
    unsigned char* der = nullptr;
    const int n = i2d_X509_EXTENSION(ext, &der);
    // i2d_X509_EXTENSION allocated der because it was null, so the octets are copied out before
    // OPENSSL_free. The extension holds its own copies of obj and data, which is why both are
    // still freed here.
    const Bytes bytes(der, der + n);
    OPENSSL_free(der);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);

    koa::DerCursor c(bytes.data(), bytes.size());
    koa::ExtensionView view;
    ASSERT_EQ(0, koa::read_extension(c, &view));
    certextension_struct* rec = koa::certextension_new();
    selfdefext_struct* self = koa::selfdefext_new();
    // For an unknown identifier the split decoder fills self and leaves rec alone. The plain
    // decoder below, given the same view, has no place for the text and marks the record 255.
    ASSERT_EQ(0, koa::ext_decode_split(rec, view, self));
    EXPECT_EQ(0, rec->type);  // left untouched
    ASSERT_NE(nullptr, self->oid);
    EXPECT_STREQ("2.5.29.10", reinterpret_cast<char*>(self->oid->data));
    EXPECT_EQ(255, self->critical);
    EXPECT_EQ(hex("05 00"), bytes_of(self->value));
    ASSERT_EQ(0, koa::ext_decode(rec, view));
    EXPECT_EQ(255, rec->type);

    // Written again from the text, the Extension is the same bytes.
    koa::DerWriter w;
    // The dotted text has to be turned back into identifier octets, and critical 255 into FF, for
    // the bytes to match.
    ASSERT_EQ(0, koa::selfdef_encode(w, self));
    EXPECT_EQ(bytes, Bytes(w.data(), w.data() + w.size()));
    koa::certextension_free(rec);
    koa::selfdefext_free(self);
}

TEST(ExtensionRecord, RefusesMalformedExtensions) {
    for (const char* bad : {
             "30 00",                                   // no identifier
             "30 05 06 03 55 1D 13",                    // no value
             "30 08 06 03 55 1D 13 02 01 00",           // value not an OCTET STRING
             "30 0B 06 03 55 1D 13 01 02 FF FF 04 00",  // BOOLEAN of two octets
             "30 0A 06 03 55 1D 13 04 00 04 00",        // trailing element
             "30 07 06 00 04 03 30 01 00",              // empty identifier
             "30 0C 06 03 55 1D 13 04 06 30 03 01 01",  // value past the end
         }) {
        const Bytes der = hex(bad);
        koa::DerCursor c(der.data(), der.size());
        koa::ExtensionView view;
        EXPECT_EQ(-1, koa::read_extension(c, &view)) << bad;
    }
    long number = 0;
    // Twelve octets give thirteen arcs because the first one carries two: 0x2A = 42 = 1 * 40 + 2.
    const Bytes thirteen = hex("2A 03 04 05 06 07 08 09 0A 0B 0C 0D");
    buffer_struct* text = nullptr;
    // An unknown identifier is not an error: the result is 0, the number 255, and text receives a
    // new buffer that the caller must free.
    EXPECT_EQ(0, koa::ext_identify(&number, thirteen.data(), static_cast<long>(thirteen.size()), &text));
    EXPECT_EQ(255, number);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("1.2.3.4.5.6.7.8.9.10.11.12.13", reinterpret_cast<char*>(text->data));
    koa::buffer_free(text);
    // An arc may not begin with 80, which adds seven zero bits and nothing else; the same arc
    // would have two encodings.
    const Bytes padded = hex("2A 80 03");
    EXPECT_EQ(-1, koa::ext_identify(&number, padded.data(), static_cast<long>(padded.size()), nullptr));
    EXPECT_EQ(-5, koa::ext_identify(&number, nullptr, 3, nullptr));
}

TEST(SelfDefExt, EncodesDecodesAndCopies) {
    std::string oid_text = "1.2.3.4";
    Bytes value = hex("05 00");
    View o(oid_text), v(value);
    selfdefext_struct rec = {o, 1, v};
    C_KOA_SELFDEFEXT ext;
    // Without a record, Encode gives 0, a length of nothing, and not an error code.
    EXPECT_EQ(0, ext.Encode(nullptr));
    ASSERT_EQ(0, ext.SetExt(&rec));
    const Bytes der = encoded(ext);
    EXPECT_EQ(hex("30 0C 06 03 2A 03 04 01 01 FF 04 02 05 00"), der);

    C_KOA_SELFDEFEXT copy(ext);
    C_KOA_SELFDEFEXT assigned;
    assigned = ext;
    { C_KOA_SELFDEFEXT temp(ext); }
    // A copy has just been destroyed. If it shared the record with ext, the original could not be
    // relied on now; equal bytes and distinct GetExt pointers show separate records.
    EXPECT_EQ(der, encoded(ext));
    EXPECT_EQ(der, encoded(copy));
    EXPECT_EQ(der, encoded(assigned));
    EXPECT_NE(ext.GetExt(), copy.GetExt());

    C_KOA_SELFDEFEXT back;
    ASSERT_EQ(0, decode(back, der));
    EXPECT_STREQ("1.2.3.4", reinterpret_cast<char*>(back.GetExt()->oid->data));
    EXPECT_EQ(255, back.GetExt()->critical);
    EXPECT_EQ(value, bytes_of(back.GetExt()->value));
}

TEST(SelfDefExt, KnownIdentifierLeavesOidUnsetAndCannotBeWritten) {
    C_KOA_SELFDEFEXT ext;
    ASSERT_EQ(0, decode(ext, hex("30 09 06 03 55 1D 0F 04 02 03 00")));
    ASSERT_NE(nullptr, ext.GetExt());
    EXPECT_EQ(nullptr, ext.GetExt()->oid);
    EXPECT_EQ(-3, ext.Encode(nullptr));
}

TEST(SelfDefExt, RefusesMissingFieldsAndBadBytes) {
    std::string oid_text = "1.2.3.4";
    Bytes value = hex("05 00");
    View o(oid_text), v(value);
    buffer_struct empty = {0, nullptr};
    selfdefext_struct no_oid = {nullptr, 0, v};
    selfdefext_struct no_value = {o, 0, nullptr};
    selfdefext_struct empty_value = {o, 0, &empty};
    C_KOA_SELFDEFEXT ext;
    EXPECT_EQ(-5, ext.SetExt(nullptr));
    EXPECT_EQ(-5, ext.SetExt(&no_oid));
    EXPECT_EQ(-5, ext.SetExt(&no_value));
    EXPECT_EQ(-5, ext.SetExt(&empty_value));

    selfdefext_struct rec = {o, 0, v};
    ASSERT_EQ(0, ext.SetExt(&rec));
    // These octets are an OCTET STRING, not a SEQUENCE. The failed decode must not have replaced
    // or cleared the record set before it.
    Bytes junk = hex("04 02 05 00");
    EXPECT_EQ(-1, decode(ext, junk));
    EXPECT_STREQ("1.2.3.4", reinterpret_cast<char*>(ext.GetExt()->oid->data));  // the held record stays
    EXPECT_EQ(-5, ext.Decode(0, junk.data()));
    EXPECT_EQ(-5, ext.Decode(4, nullptr));

    // An identifier of any length is written; text that makes none is not.
    std::string longer = "1.2.3.4.5.6.7.8.9.10.11.12.13";
    View t(longer);
    selfdefext_struct long_oid = {t, 0, v};
    ASSERT_EQ(0, ext.SetExt(&long_oid));
    C_KOA_SELFDEFEXT back;
    ASSERT_EQ(0, decode(back, encoded(ext)));
    EXPECT_STREQ("1.2.3.4.5.6.7.8.9.10.11.12.13", reinterpret_cast<char*>(back.GetExt()->oid->data));
    std::string one_arc = "7";
    View u(one_arc);
    selfdefext_struct bad_oid = {u, 0, v};
    // SetExt takes the text without parsing it. Encode is where 7 fails, because an object
    // identifier needs at least two arcs to form its first octet.
    ASSERT_EQ(0, ext.SetExt(&bad_oid));
    EXPECT_EQ(-3, ext.Encode(nullptr));  // the Extension cannot be built
}
