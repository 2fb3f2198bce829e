// The DER cursor and writer: bounds, hostile headers, lengths.
#include <gtest/gtest.h>
#include <algorithm>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "foundation/der.h"
#include "foundation/name_check.h"
#include "support/test_util.h"

using namespace koa;
using koatest::Bytes;
using koatest::hex;

TEST(DerCursor, ReadsElementsInOrder) {
    const Bytes der = hex("30 06 02 01 05 04 01 AA");
    DerCursor c(der.data(), der.size());
    DerCursor seq;
    // read_content hands the six content octets to seq and moves c past the whole element, so c is
    // finished before seq has read anything.
    ASSERT_TRUE(c.read_content(DER_SEQUENCE, &seq));
    EXPECT_TRUE(c.at_end());
    DerElement e;
    ASSERT_TRUE(seq.read_element(DER_INTEGER, &e));
    EXPECT_EQ(1u, e.length);
    EXPECT_EQ(5, e.content[0]);
    EXPECT_EQ(2u, e.header_len);
    EXPECT_EQ(DER_OCTET_STRING, seq.peek_identifier());
    EXPECT_FALSE(seq.read_element(DER_INTEGER, &e));  // wrong tag leaves the cursor
    ASSERT_TRUE(seq.read_element(DER_OCTET_STRING, &e));
    EXPECT_TRUE(seq.at_end());
    EXPECT_EQ(-1, seq.peek_identifier());
    EXPECT_FALSE(seq.read_any(&e));
}

// Each row must fail in read_any, either because the octets run out before the element does or
// because the header is not DER. 30 05 02 01 00 declares five content octets and has three; 30 81
// 03 02 01 00 has all its content but spends a long form on a length that fits the short one.
TEST(DerCursor, RefusesHostileHeaders) {
    struct Case {
        const char* name;
        const char* der;
    } cases[] = {
        {"empty", ""},
        {"identifier only", "30"},
        {"content past the end", "30 05 02 01 00"},
        {"long length past the end", "04 82 01 00 00"},
        {"length octets cut short", "04 82 01"},
        {"the one length octet missing", "04 81"},
        {"three length octets cut short", "04 83 01 00"},
        {"four length octets cut short", "04 84 01 00 00"},
        {"four-octet length past the end", "04 84 01 00 00 00 00"},
        {"one-octet long length, one byte short", "04 81 81 00"},
        {"indefinite length", "30 80 02 01 00 00 00"},
        {"primitive indefinite", "04 80 00 00"},
        {"length of 2^63", "04 88 80 00 00 00 00 00 00 00"},
        {"reserved length form", "04 FF"},
        {"high tag cut short", "1F 81"},
        // Headers that are BER but not DER.
        {"long form for a short length", "30 81 03 02 01 00"},
        {"long form for length 0", "04 81 00"},
        {"leading zero length octet", "04 82 00 80" },
        {"leading zero of three length octets", "04 83 00 01 00"},
        {"leading zero of four length octets", "04 84 00 01 00 00"},
        {"five length octets", "04 85 00 00 00 00 01 00"},
        {"five length octets, none zero", "04 85 01 00 00 00 00"},
        {"high-tag form for tag 30", "9F 1E 00"},
        {"high-tag form for tag 0", "1F 00 00"},
        {"high tag with a leading 0x80", "9F 80 21 00"},
        {"high tag of five octets", "9F 81 80 80 80 00 00"},
        // Universal tags in a form DER does not give them.
        {"end-of-contents as an element", "00 00"},
        {"constructed end-of-contents", "20 00"},
        {"constructed OCTET STRING", "24 03 04 01 61"},
        {"constructed BOOLEAN", "21 03 01 01 FF"},
        {"constructed INTEGER", "22 03 02 01 01"},
        {"constructed UTF8String", "2C 03 0C 01 61"},
        {"constructed UTCTime", "37 00"},
        {"primitive SEQUENCE", "10 00"},
        {"primitive SET", "11 00"},
    };
    for (const Case& c : cases) {
        const Bytes der = hex(c.der);
        DerCursor cur(der.data(), der.size());
        DerElement e;
        EXPECT_FALSE(cur.read_any(&e)) << c.name;
        // A refused read must leave the cursor where it was, so remaining() still counts the whole
        // input and another reading can be tried at the same place.
        EXPECT_EQ(der.size(), cur.remaining()) << c.name;
    }
}

// Headers in DER: what the cursor reads agrees with OpenSSL's reader.
TEST(DerCursor, ReadsDerHeadersAsOpenSslDoes) {
    // header is the expected count of identifier and length octets. With one identifier octet it
    // grows at 128 (04 81 80, three octets), 256 (04 82 01 00, four) and 65536 (04 83 01 00 00,
    // five). A high tag gathers seven bits from each following octet: DF 87 FF 7F gives 7 * 16384
    // + 127 * 128 + 127 = 0x1FFFF.
    struct Case {
        Bytes der;
        int tag;
        size_t header;
    } cases[] = {
        {hex("04 00"), 4, 2},
        {koatest::tlv(0x04, Bytes(127, 1)), 4, 2},
        {koatest::tlv(0x04, Bytes(128, 1)), 4, 3},
        {koatest::tlv(0x04, Bytes(255, 1)), 4, 3},
        {koatest::tlv(0x04, Bytes(256, 1)), 4, 4},
        {koatest::tlv(0x04, Bytes(65536, 1)), 4, 5},
        {hex("9F 1F 00"), 31, 3},
        {hex("BF 81 00 00"), 128, 4},
        {hex("DF 87 FF 7F 01 00"), 0x1FFFF, 5},
        {hex("1F 1F 00"), 31, 3},     // universal tags of 31 and above have no fixed form
        {hex("3F 81 00 00"), 128, 4},
        {koatest::concat({hex("9F 1F 81 80"), Bytes(128, 1)}), 31, 4},
    };
    for (const Case& c : cases) {
        DerCursor cur(c.der.data(), c.der.size());
        DerElement e;
        ASSERT_TRUE(cur.read_any(&e)) << koatest::to_hex(Bytes(c.der.begin(), c.der.begin() + 6));
        EXPECT_TRUE(cur.at_end());
        EXPECT_EQ(c.tag, e.tag);
        EXPECT_EQ(c.header, e.header_len);
        // ASN1_get_object advances p to the first content octet, so it gets a copy of the pointer;
        // the distance p has moved is OpenSSL's header length.
        const unsigned char* p = c.der.data();
        long len = 0;
        int tag = 0;
        int cls = 0;
        const int ret = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(c.der.size()));
        // The result packs flags: 0x80 reports an error and must be ruled out before len, tag and
        // cls mean anything, while the V_ASN1_CONSTRUCTED bit is compared below.
        ASSERT_EQ(0, ret & 0x80);
        EXPECT_EQ(c.tag, tag);
        // OpenSSL gives the class as the top two identifier bits left in place, 0x80 for
        // context-specific, so e.cls has to keep them unshifted as well.
        EXPECT_EQ(cls, e.cls);
        EXPECT_EQ(static_cast<size_t>(len), e.length);
        EXPECT_EQ(c.header, static_cast<size_t>(p - c.der.data()));
        EXPECT_EQ((ret & V_ASN1_CONSTRUCTED) != 0, e.constructed);
    }
}

// Every one-octet identifier with an empty content: a universal tag is taken
// only in its DER form, any other class in either form.
TEST(DerCursor, TakesEachIdentifierOctetInItsDerForm) {
    const Bytes constructed_only = hex("28 2B 30 31");   // EXTERNAL, EMBEDDED PDV, SEQUENCE, SET
    const Bytes not_primitive = hex("00 08 0B 10 11");  // and end-of-contents
    for (int id = 0; id < 256; ++id) {
        // Five set low bits say that the tag number follows in further octets, so the 00 after
        // such an octet would be read as tag, not as length.
        if ((id & 0x1F) == 0x1F) continue;  // high-tag form
        const auto octet = static_cast<unsigned char>(id);
        bool expected = true;
        // Octets below 0x40 are of the universal class. 0x30 is constructed and listed, so it is
        // taken; 0x24, a constructed OCTET STRING, is not listed and is refused; 0x04 is primitive
        // and absent from the second list, so it is taken, while 0x10 is refused there.
        if (id < 0x40) {
            const bool cons = (id & 0x20) != 0;
            const auto universal = static_cast<unsigned char>(id & 0x1F);
            expected = cons ? std::count(constructed_only.begin(), constructed_only.end(), octet) == 1
                            : std::count(not_primitive.begin(), not_primitive.end(), universal) == 0;
        }
        const Bytes der = {octet, 0x00};
        DerCursor c(der.data(), der.size());
        DerElement e;
        EXPECT_EQ(expected, c.read_any(&e)) << std::hex << id;
        // A second cursor is needed because a successful read_any has used up the first. Asking
        // for the very octet that is there shows that read_element applies the same rule of form
        // and does not settle for a matching identifier.
        DerCursor again(der.data(), der.size());
        EXPECT_EQ(expected, again.read_element(octet, &e)) << std::hex << id;
    }
    // An element in the high-tag form is read by read_any only.
    const Bytes high = hex("9F 1F 00");
    DerCursor c(high.data(), high.size());
    DerElement e;
    EXPECT_FALSE(c.read_element(0x9F, &e));
    EXPECT_EQ(high.size(), c.remaining());
}

// DerCursor::of takes a signed length. Turned straight into a size_t, -3 would become an enormous
// bound; it must give an empty cursor instead, as must a null pointer that comes with a length of
// 3.
TEST(DerCursor, NegativeOrNullInputIsEmpty) {
    const Bytes der = hex("02 01 00");
    EXPECT_TRUE(DerCursor::of(der.data(), -3).at_end());
    EXPECT_TRUE(DerCursor::of(nullptr, 3).at_end());
    EXPECT_EQ(3u, DerCursor::of(der.data(), 3).remaining());
}

TEST(DerCursor, ReadOptional) {
    const Bytes der = hex("01 01 FF 04 00");
    DerCursor c(der.data(), der.size());
    DerElement e;
    bool present = false;
    // An absent element counts as success: the call returns true, reports the absence through
    // present and leaves the cursor in place, so the BOOLEAN can still be read by the next call.
    ASSERT_TRUE(c.read_optional(DER_INTEGER, &e, &present));
    EXPECT_FALSE(present);
    ASSERT_TRUE(c.read_optional(DER_BOOLEAN, &e, &present));
    EXPECT_TRUE(present);
    // The identifier is the one asked for, but the header promises five octets and one is there.
    // That is a failure, not an absence, or a broken optional field would be silently skipped.
    const Bytes bad = hex("01 05 FF");
    DerCursor b(bad.data(), bad.size());
    EXPECT_FALSE(b.read_optional(DER_BOOLEAN, &e, &present));
}

TEST(DerWriter, FillsLengthsOfEverySize) {
    // Sizes stand on both sides of each step in the length field. At 127 the two levels part: the
    // OCTET STRING still has a two-octet header, but its 129 octets push the SEQUENCE into the
    // long form, 30 81 81.
    for (size_t n : {0u, 1u, 127u, 128u, 255u, 256u, 65535u, 65536u, 70000u}) {
        Bytes content(n, 0x5A);
        DerWriter w;
        const size_t outer = w.begin(DER_SEQUENCE);
        const size_t inner = w.begin(DER_OCTET_STRING);
        w.put_raw(content.data(), content.size());
        // The inner element is closed first, since the length of the outer one counts the inner
        // header, whose size depends on the content.
        w.end(inner);
        w.end(outer);
        // A writer built with true is asked here for its size and not for its bytes. It must come
        // to the same total as the writer that holds them, or a buffer sized by it would not fit.
        DerWriter m(true);
        const size_t mo = m.begin(DER_SEQUENCE);
        const size_t mi = m.begin(DER_OCTET_STRING);
        m.put_raw(content.data(), content.size());
        m.end(mi);
        m.end(mo);
        ASSERT_TRUE(w.ok());
        EXPECT_EQ(w.size(), m.size()) << n;
        EXPECT_EQ(static_cast<long>(w.size()), m.finish(nullptr));

        // What the writer produced reads back whole.
        DerCursor c(w.data(), w.size());
        DerCursor seq;
        DerElement e;
        ASSERT_TRUE(c.read_content(DER_SEQUENCE, &seq)) << n;
        ASSERT_TRUE(seq.read_element(DER_OCTET_STRING, &e)) << n;
        EXPECT_EQ(n, e.length);
        EXPECT_TRUE(seq.at_end() && c.at_end());
    }
}

TEST(DerWriter, ContextTagsAndRetagging) {
    // The constructed bit 0x20 is carried over and the rest of the identifier gives way to 0x80
    // plus the number: 0x30 with 1 becomes 0x80 + 0x20 + 1 = 0xA1, while the primitive 0x02 with 2
    // becomes 0x82.
    EXPECT_EQ(0x80, context_tag(DER_OCTET_STRING, 0));
    EXPECT_EQ(0xA1, context_tag(DER_SEQUENCE, 1));
    EXPECT_EQ(0xA1, context_tag(DER_SET, 1));
    EXPECT_EQ(0x82, context_tag(DER_INTEGER, 2));
    const Bytes names = hex("30 03 82 01 61");
    DerWriter w;
    w.put_retagged(names.data(), names.size(), context_tag(names[0], 1));
    EXPECT_EQ(hex("A1 03 82 01 61"), Bytes(w.data(), w.data() + w.size()));
}

TEST(DerWriter, TruncateDropsAnElement) {
    DerWriter w;
    const size_t seq = w.begin(DER_SEQUENCE);
    // The mark is taken after the outer begin, so cutting back to it drops the inner SEQUENCE with
    // its NULL and leaves the outer header open for end to fill with length 0.
    const size_t before = w.size();
    const size_t inner = w.begin(DER_SEQUENCE);
    w.put_element(DER_NULL, nullptr, 0);
    w.end(inner);
    w.truncate(before);
    w.end(seq);
    EXPECT_EQ(hex("30 00"), Bytes(w.data(), w.data() + w.size()));
}

TEST(DerWriter, FinishCopiesOnlyWhenAsked) {
    Bytes out(4, 0xEE);
    // A callback result of 0 yields the encoded length; a failure code, such as the -5 below,
    // comes back in its place.
    const long n = encode_with(out.data(), [](DerWriter& w) {
        w.put_element(DER_NULL, nullptr, 0);
        return 0L;
    });
    EXPECT_EQ(2, n);
    EXPECT_EQ(hex("05 00 EE EE"), out);
    EXPECT_EQ(-5, encode_with(nullptr, [](DerWriter&) { return -5L; }));
}

TEST(DerWriter, KeepsTheFirstFailureCode) {
    DerWriter unset;
    unset.put_element(DER_NULL, nullptr, 0);
    unset.fail(KOA_E_ARGUMENT);
    // The later memory code must not replace the argument code, so the caller learns the first
    // cause: -5 below.
    unset.fail(KOA_E_MEMORY);
    EXPECT_FALSE(unset.ok());
    EXPECT_EQ(-5, unset.status());
    EXPECT_EQ(-5, unset.finish(nullptr));
    DerWriter memory;
    memory.fail();
    EXPECT_EQ(-3, memory.finish(nullptr));
    // A multi-octet identifier cannot be written: the structure is refused.
    DerWriter high;
    (void)high.begin(0x1F);
    EXPECT_EQ(-1, high.finish(nullptr));
    // The callback itself reports 0, but the failure recorded in the writer still decides the
    // result, so a callback need not check the writer after each put.
    EXPECT_EQ(-5, encode_with(nullptr, [](DerWriter& w) {
        w.fail(KOA_E_ARGUMENT);
        return 0L;
    }));
}

TEST(OpenValueSequence, RequiresExactSpan) {
    DerCursor content;
    const Bytes good = hex("30 03 02 01 05");
    EXPECT_EQ(0, open_value_sequence(good.data(), static_cast<long>(good.size()), &content));
    EXPECT_EQ(3u, content.remaining());
    const Bytes trailing = hex("30 03 02 01 05 00");
    EXPECT_EQ(-1, open_value_sequence(trailing.data(), static_cast<long>(trailing.size()), &content));
    const Bytes set = hex("31 00");
    EXPECT_EQ(-1, open_value_sequence(set.data(), 2, &content));
    EXPECT_EQ(-1, open_value_sequence(good.data(), 4, &content));  // shorter than the SEQUENCE says
}

TEST(NameCheck, AcceptsNamesAndRefusesOtherShapes) {
    // Two RDNs of twelve octets make up the 0x18 = 24 content octets. In each, the SET holds 10,
    // the attribute SEQUENCE 8, and that is 5 for the identifier and 3 for the one-letter
    // PrintableString.
    const Bytes name = hex("30 18 31 0A 30 08 06 03 55 04 06 13 01 62 31 0A 30 08 06 03 55 04 03 13 01 61");
    DerCursor c(name.data(), name.size());
    DerElement e;
    ASSERT_TRUE(read_name(c, &e));
    EXPECT_EQ(name.size(), e.size());
    const Bytes empty = hex("30 00");
    DerCursor ce(empty.data(), empty.size());
    // A Name without RDNs is accepted, though an RDN without attributes is not.
    EXPECT_TRUE(read_name(ce, &e));
    for (const char* bad : {
             "31 00",                                    // not a SEQUENCE
             "30 02 30 00",                              // an RDN that is not a SET
             "30 04 31 02 04 00",                        // an attribute that is not a SEQUENCE
             "30 07 31 05 30 03 02 01 00",               // attribute type not an OID
             "30 08 31 06 30 04 06 02 55 04",            // no value
             "30 0B 31 09 30 07 06 02 55 84 13 01 61",   // identifier cut short
             "30 0D 31 0B 30 09 06 03 55 04 06 13 01 62 00",  // a byte inside after the value
         }) {
        const Bytes der = hex(bad);
        DerCursor b(der.data(), der.size());
        EXPECT_FALSE(read_name(b, &e)) << bad;
        EXPECT_EQ(der.size(), b.remaining());
    }
}

// The values a Name may carry, judged by OpenSSL's Name reader: what it
// refuses, the check refuses too, so every Name the classes carry reads
// everywhere.
namespace {
Bytes utf8(const std::string& text) { return koatest::tlv(0x0C, koatest::bytes_of(text)); }
}  // namespace

// Each row's ok is checked against both read_name and d2i_X509_NAME. In the row across the eighth
// octet, seven ASCII letters put E5 in eighth place and BC A0 in the next group. The literal
// "abc\x80" is closed before "defghij" because d, e and f are hex digits and would be drawn into
// the escape.
TEST(NameCheck, TakesTheValuesOpenSslTakes) {
    struct Case {
        const char* what;
        Bytes value;
        bool ok;
    } cases[] = {
        {"PrintableString", hex("13 02 41 42"), true},
        {"UTF8String", koatest::tlv(0x0C, koatest::bytes_of(std::string("张三"))), true},
        {"UTF8String of four-byte characters", hex("0C 04 F0 9F 98 80"), true},
        {"T61String of any bytes", hex("14 02 E9 FF"), true},
        {"IA5String", hex("16 01 61"), true},
        {"NumericString", hex("12 01 31"), true},
        {"BMPString", hex("1E 04 00 4B 00 6F"), true},
        {"UniversalString", hex("1C 04 00 00 00 41"), true},
        {"a SEQUENCE", hex("30 03 02 01 01"), true},
        {"an empty UTF8String", hex("0C 00"), true},
        {"UTF8String with a lone continuation byte", hex("0C 02 41 80"), false},
        {"UTF8String cut inside a character", hex("0C 02 E5 BC"), false},
        {"UTF8String overlong slash", hex("0C 02 C0 AF"), false},
        {"UTF8String surrogate", hex("0C 03 ED A0 80"), false},
        {"UTF8String beyond U+10FFFF", hex("0C 04 F4 90 80 80"), false},
        // ASCII runs are read eight octets at a time: faults on either side
        // of such a run and characters across its end.
        {"UTF8String: a character across the eighth octet", utf8("abcdefg\xE5\xBC\xA0ij"), true},
        {"UTF8String: sixteen ASCII octets and a character", utf8("abcdefghijklmnop\xE5\xBC\xA0"), true},
        {"UTF8String: eight ASCII octets, a character cut short", utf8("abcdefgh\xE5\xBC"), false},
        {"UTF8String: sixteen ASCII octets, a lone continuation", utf8("abcdefghijklmnop\x80"), false},
        {"UTF8String: a lone continuation among the first eight", utf8("abc\x80" "defghij"), false},
        {"UTF8String: an overlong character after eight ASCII", utf8("abcdefgh\xC0\xAF"), false},
        {"BMPString of an odd length", hex("1E 03 00 4B 00"), false},
        {"UniversalString of a broken character", hex("1C 03 00 00 41"), false},
        {"VisibleString", hex("1A 01 61"), false},
        {"VideotexString", hex("15 01 61"), false},
        {"GeneralString", hex("1B 01 61"), false},
        {"GraphicString", hex("19 01 61"), false},
        {"an ENUMERATED", hex("0A 01 01"), false},
        {"ObjectDescriptor", hex("07 01 61"), true},
        {"a reserved tag 29", hex("1D 01 61"), true},
        {"an INTEGER", hex("02 01 01"), false},
        {"a BOOLEAN", hex("01 01 FF"), false},
        {"a NULL", hex("05 00"), false},
        {"an OCTET STRING", hex("04 01 61"), false},
        {"a SET", hex("31 00"), false},
        {"a context-tagged value", hex("80 01 61"), false},
    };
    for (const Case& c : cases) {
        using koatest::seq;
        const Bytes name = seq({koatest::tlv(0x31, seq({hex("06 03 55 04 03"), c.value}))});
        DerCursor cur(name.data(), name.size());
        DerElement e;
        EXPECT_EQ(c.ok, read_name(cur, &e)) << c.what;
        const unsigned char* p = name.data();
        X509_NAME* peer = d2i_X509_NAME(nullptr, &p, static_cast<long>(name.size()));
        EXPECT_EQ(c.ok, peer != nullptr) << "OpenSSL disagrees: " << c.what;
        // X509_NAME_free accepts null, so the rows OpenSSL refuses need no branch.
        X509_NAME_free(peer);
    }
    // Stricter than OpenSSL: an empty RDN is no RDN (RFC 5280), a
    // constructed string is BER, not DER, and a BIT STRING is no text.
    for (const char* ber : {"30 02 31 00", "30 0C 31 0A 30 08 06 03 55 04 03 2C 01 61",
                            "30 0D 31 0B 30 09 06 03 55 04 03 03 02 00 FF"}) {
        const Bytes name = hex(ber);
        DerCursor cur(name.data(), name.size());
        DerElement e;
        EXPECT_FALSE(read_name(cur, &e)) << ber;
    }
}
