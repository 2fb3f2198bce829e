// Subject directory attributes and the certificate template name, against
// OpenSSL's X509_ATTRIBUTE and BMPString codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "extension/peer.h"
#include "foundation/der.h"

using namespace koatest;

namespace {

// Each character takes two octets, and the pairs line up with kBmp: D6 D0 is 4E 2D and CE C4 is 65
// 87. The same constant therefore serves for text written and text read back.
const char kGbk[] = "\xD6\xD0\xCE\xC4";  // two Chinese characters in GBK
const char* const kBmp = "4E 2D 65 87";   // the same in UCS-2

// A record together with the storage it points to. rec.value points into text, so the object must
// stay where it was built, and text must not be resized while rec is in use.
struct Attrib {
    attribOfsubject_struct rec;
    std::string text;
    Attrib(std::initializer_list<long> arcs, std::string value) : rec(), text(std::move(value)) {
        // Slots that get no arc keep -1. {2, 5, 4, 3} gives 2, 5, 4, 3, -1 and so on, and an empty
        // list gives a record whose slots are all -1, which is how the tests express a record
        // without a type.
        for (long& a : rec.type) a = -1;
        int n = 0;
        for (long v : arcs) rec.type[n++] = v;
        // For an empty value this is the address of the terminating zero, so the record holds ""
        // and not a null pointer. The list treats the two differently: "" is stored, null is
        // skipped.
        rec.value = &text[0];
    }
};

std::string text_of(C_KOA_SubjectAttribute& sa, long i) {
    const attribOfsubject_struct* a = sa.GetAttrib(i);
    return a ? dotted(a->type) + "=" + a->value : "none";
}

Bytes i2d(X509_ATTRIBUTE* attr) {
    unsigned char* der = nullptr;
    // With der null on entry OpenSSL allocates the buffer and leaves der at its start, so the same
    // pointer serves for the copy and for OPENSSL_free.
    const int n = i2d_X509_ATTRIBUTE(attr, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// The Attributes of a value, read by OpenSSL one element at a time.
std::vector<X509_ATTRIBUTE*> openssl_attributes(const Bytes& value) {
    std::vector<X509_ATTRIBUTE*> out;
    koa::DerCursor all(value.data(), value.size());
    koa::DerCursor seq;
    // Opens the outer SEQUENCE. From here seq covers only its content, and the loop hands the
    // elements inside it to OpenSSL one by one.
    EXPECT_TRUE(all.read_content(0x30, &seq));
    while (!seq.at_end()) {
        koa::DerElement e;
        EXPECT_TRUE(seq.read_any(&e));
        // d2i moves the pointer it is given past what it read, so it gets a copy and e.start is
        // left alone.
        const unsigned char* p = e.start;
        // OpenSSL returns null for an element it refuses, and that null is stored too. Callers
        // check the entries before use and free them with X509_ATTRIBUTE_free.
        out.push_back(d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(e.size())));
    }
    return out;
}

}  // namespace

TEST(SubjectAttribute, EncodesOneAttributePerRecord) {
    C_KOA_SubjectAttribute sa;
    EXPECT_EQ(hex("30 00"), encoded(sa));
    Attrib cn({2, 5, 4, 3}, "abc");
    ASSERT_EQ(0, sa.AddAttrib(&cn.rec));
    // Lengths from the inside out: the string takes 5 octets, its SET 7, the identifier 5, so the
    // Attribute holds 12 (0C) and the list 14 (0E). The first identifier octet 55 is 2 * 40 + 5.
    EXPECT_EQ(hex("30 0E 30 0C 06 03 55 04 03 31 05 13 03 61 62 63"), encoded(sa));

    C_KOA_SubjectAttribute chinese;
    Attrib place({1, 3, 6, 1, 5, 5, 7, 9, 2}, std::string("x") + kGbk);
    chinese.AddAttrib(&place.rec);
    // One GBK character turns the whole text into a BMPString, so the plain x in front is widened
    // as well, to 00 78. Three units make the 6 octets of 1E 06.
    EXPECT_EQ(hex(std::string("30 16 30 14 06 08 2B 06 01 05 05 07 09 02 31 08 1E 06 00 78 ") + kBmp), encoded(chinese));
    // A GBK lead byte as the first byte also makes the text a BMPString.
    C_KOA_SubjectAttribute lead;
    Attrib first({2, 5, 4, 3}, kGbk);
    lead.AddAttrib(&first.rec);
    EXPECT_EQ(hex(std::string("30 0F 30 0D 06 03 55 04 03 31 06 1E 04 ") + kBmp), encoded(lead));

    // An empty text gives an empty SET; the same type twice is two Attributes;
    // a record without arcs is left out.
    C_KOA_SubjectAttribute mixed;
    Attrib empty({2, 5, 4, 3}, "");
    Attrib again({2, 5, 4, 3}, "d");
    // Has a text but no arcs, so it can be added and still has nothing to be written under.
    Attrib no_type({}, "lost");
    mixed.AddAttrib(&empty.rec);
    mixed.AddAttrib(&again.rec);
    mixed.AddAttrib(&again.rec);
    mixed.AddAttrib(&no_type.rec);
    // The count includes the record without arcs, although Encode writes three Attributes: 9 + 12
    // + 12 octets make the 33 (21 hex) of the outer length.
    EXPECT_EQ(4, mixed.GetAttribCount());
    EXPECT_EQ(hex("30 21 30 07 06 03 55 04 03 31 00 30 0A 06 03 55 04 03 31 03 13 01 64"
                  " 30 0A 06 03 55 04 03 31 03 13 01 64"),
              encoded(mixed));

    // An identifier the encoder refuses ends Encode with its code.
    C_KOA_SubjectAttribute bad;
    // The encoding of an identifier merges its first two arcs into one number, so a single arc has
    // no encoded form.
    Attrib one_arc({2}, "x");
    bad.AddAttrib(&one_arc.rec);
    EXPECT_EQ(-5, bad.Encode(nullptr));
}

TEST(SubjectAttribute, AdderCopiesAndKeepsToItsBounds) {
    C_KOA_SubjectAttribute sa;
    // A null record, or one with a null value below, is reported as success but adds nothing, so a
    // caller can't tell it from a stored record by the return code. The count of 0 shows it.
    EXPECT_EQ(0, sa.AddAttrib(nullptr));
    Attrib none({2, 5, 4, 3}, "");
    none.rec.value = nullptr;
    EXPECT_EQ(0, sa.AddAttrib(&none.rec));
    EXPECT_EQ(0, sa.GetAttribCount());
    Attrib a({2, 5, 4, 3}, "abc");
    ASSERT_EQ(0, sa.AddAttrib(&a.rec));
    a.text[0] = 'X';
    a.rec.type[0] = 1;
    EXPECT_EQ("2.5.4.3=abc", text_of(sa, 1));
    // One record is already held, so starting at 1 adds 255 more and fills the list to exactly
    // 256.
    for (int i = 1; i < 256; ++i) ASSERT_EQ(0, sa.AddAttrib(&a.rec)) << i;
    // A full list answers -6 and stays at 256. Valid positions are 1 to 256, so both neighbours, 0
    // and 257, give null.
    EXPECT_EQ(-6, sa.AddAttrib(&a.rec));
    EXPECT_EQ(256, sa.GetAttribCount());
    EXPECT_EQ(nullptr, sa.GetAttrib(0));
    EXPECT_EQ(nullptr, sa.GetAttrib(257));

    C_KOA_SubjectAttribute copy(sa);
    // Equal encodings alone would not show a shared pointer. Each list must have its own text,
    // since both stay in use and are destroyed separately.
    EXPECT_NE(sa.GetAttrib(1)->value, copy.GetAttrib(1)->value);
    EXPECT_EQ(encoded(sa), encoded(copy));
    C_KOA_SubjectAttribute assigned;
    // The target holds a record before the assignment, so a count of 256 shows that assignment
    // replaces the old content. Appending would have to give 257 or stop at the limit.
    assigned.AddAttrib(&a.rec);
    assigned = sa;
    EXPECT_EQ(256, assigned.GetAttribCount());
}

TEST(SubjectAttribute, DecodesEachValueAsARecord) {
    C_KOA_SubjectAttribute sa;
    // A SET of two values gives two records of the same type; BMPString
    // comes back as GBK; times and other strings keep their octets; an
    // empty text is left out.
    const Bytes value = seq(concat({
        seq(concat({hex("06 03 55 04 03"), tlv(0x31, hex("13 01 61 0C 01 62"))})),
        seq(concat({hex("06 03 55 04 0A"), tlv(0x31, hex(std::string("1E 06 00 7A ") + kBmp))})),
        seq(concat({hex("06 08 2B 06 01 05 05 07 09 01"), tlv(0x31, concat({tlv(0x18, bytes_of("19710915000000Z"))}))})),
        seq(concat({hex("06 03 55 04 03"), hex("31 02 13 00")})),
    }));
    ASSERT_EQ(0, decode(sa, value));
    // Unchanged records write the value as it came: its string types, two
    // values in one SET and the empty one.
    EXPECT_EQ(value, encoded(sa));
    // Four Attributes and four records, but not one for one: the first Attribute gives two records
    // and the last, with its empty text, gives none.
    ASSERT_EQ(4, sa.GetAttribCount());
    EXPECT_EQ("2.5.4.3=a", text_of(sa, 1));
    EXPECT_EQ("2.5.4.3=b", text_of(sa, 2));
    EXPECT_EQ(std::string("2.5.4.10=z") + kGbk, text_of(sa, 3));
    EXPECT_EQ("1.3.6.1.5.5.7.9.1=19710915000000Z", text_of(sa, 4));

    // A changed record is written from the records; read again, they stay.
    Attrib extra({2, 5, 4, 4}, "Zhang");
    // An added record means the octets kept from Decode no longer describe the list, so the next
    // Encode has to build the value from the records.
    ASSERT_EQ(0, sa.AddAttrib(&extra.rec));
    const Bytes rewritten = encoded(sa);
    // Building from records loses the form of the input: the two values that shared a SET become
    // two Attributes, and the empty value is gone. Types and texts survive, as the comparison
    // after reading it back shows.
    EXPECT_NE(value, rewritten);
    C_KOA_SubjectAttribute back;
    ASSERT_EQ(0, decode(back, rewritten));
    ASSERT_EQ(5, back.GetAttribCount());
    EXPECT_EQ("2.5.4.4=Zhang", text_of(back, 5));
    for (long i = 1; i <= 4; ++i) EXPECT_EQ(text_of(sa, i), text_of(back, i));

    // A length of 0 means nothing to read: the call succeeds, with or without a pointer, and the
    // five records stay. A negative length is refused with -5. To clear the list takes an encoded
    // empty SEQUENCE, 30 00.
    EXPECT_EQ(0, sa.Decode(0, nullptr));
    EXPECT_EQ(0, sa.Decode(0, const_cast<unsigned char*>(value.data())));
    EXPECT_EQ(5, sa.GetAttribCount());
    EXPECT_EQ(-5, sa.Decode(-1, const_cast<unsigned char*>(value.data())));
    ASSERT_EQ(0, decode(sa, hex("30 00")));
    EXPECT_EQ(0, sa.GetAttribCount());
}

TEST(SubjectAttribute, DecodeBoundsAndMalformedInput) {
    // Builds one Attribute whose SET holds n one-letter PrintableStrings. Every value becomes a
    // record, so n sets the record count while there is still a single Attribute.
    auto values = [](int n) {
        Bytes set;
        for (int i = 0; i < n; ++i) set = concat({set, hex("13 01"), Bytes{static_cast<unsigned char>('A' + i % 26)}});
        return seq(seq(concat({hex("06 03 55 04 03"), tlv(0x31, set)})));
    };
    C_KOA_SubjectAttribute sa;
    ASSERT_EQ(0, decode(sa, values(256)));
    EXPECT_EQ(256, sa.GetAttribCount());
    // The limit of 256 counts records and not Attributes. Going over it gives -6, the code
    // AddAttrib uses for a full list, while malformed input gives -1.
    EXPECT_EQ(-6, decode(sa, values(257)));
    EXPECT_EQ(256, sa.GetAttribCount());  // a failed Decode changes nothing

    // A long value needs no fixed buffer.
    const std::string big(70000, 'v');
    ASSERT_EQ(0, decode(sa, seq(seq(concat({hex("06 03 55 04 03"), tlv(0x31, tlv(0x0C, bytes_of(big)))})))));
    EXPECT_EQ(big, sa.GetAttrib(1)->value);
    std::string big_gbk;
    // The large text is also tried through conversion: 20000 repeats of two characters are 80000
    // octets, both as BMPString units and as GBK.
    for (int i = 0; i < 20000; ++i) big_gbk += kGbk;
    Bytes big_bmp;
    const Bytes unit_pair = hex(kBmp);
    for (int i = 0; i < 20000; ++i) big_bmp.insert(big_bmp.end(), unit_pair.begin(), unit_pair.end());
    ASSERT_EQ(0, decode(sa, seq(seq(concat({hex("06 03 55 04 03"), tlv(0x31, tlv(0x1E, big_bmp))})))));
    EXPECT_EQ(big_gbk, sa.GetAttrib(1)->value);

    // The type must fit twelve arcs.
    const Bytes twelve = tlv(0x06, hex("2A 01 02 03 04 05 06 07 08 09 0A"));
    const Bytes thirteen = tlv(0x06, hex("2A 01 02 03 04 05 06 07 08 09 0A 0B"));
    ASSERT_EQ(0, decode(sa, seq(seq(concat({twelve, hex("31 03 13 01 61")})))));
    EXPECT_EQ("1.2.1.2.3.4.5.6.7.8.9.10=a", text_of(sa, 1));
    EXPECT_EQ(-1, decode(sa, seq(seq(concat({thirteen, hex("31 03 13 01 61")})))));

    // Every entry must give -1. Tag 33 is a PrintableString with the constructed bit 20 set. The
    // zero in the text matters because values are handed out as C strings, which would end there.
    // In "past the end" the outer length says 13 with 12 octets following.
    struct Case {
        const char* name;
        const char* der;
    } cases[] = {
        {"an INTEGER value", "30 0C 30 0A 06 03 55 04 03 31 03 02 01 05"},
        {"an empty type", "30 07 30 05 06 00 31 01 00"},
        {"an Attribute without its SET", "30 07 30 05 06 03 55 04 04"},
        {"a SEQUENCE value", "30 0B 30 09 06 03 55 04 03 31 02 30 00"},
        {"an OBJECT IDENTIFIER value", "30 0D 30 0B 06 03 55 04 03 31 04 06 02 2A 03"},
        {"a context-tagged value", "30 0C 30 0A 06 03 55 04 03 31 03 80 01 61"},
        {"a constructed string", "30 0E 30 0C 06 03 55 04 03 31 05 33 03 13 01 61"},
        {"a zero in the text", "30 0D 30 0B 06 03 55 04 03 31 04 13 02 61 00"},
        {"a BMPString of odd length", "30 0D 30 0B 06 03 55 04 03 31 04 1E 02 00 61 00"},
        {"values not a SET", "30 0C 30 0A 06 03 55 04 03 30 03 13 01 61"},
        {"an element after the SET", "30 0E 30 0C 06 03 55 04 03 31 03 13 01 61 05 00"},
        {"no type", "30 07 30 05 31 03 13 01 61"},
        {"an attribute not a SEQUENCE", "30 02 31 00"},
        {"a value past its SET", "30 0C 30 0A 06 03 55 04 03 31 03 13 02 61"},
        {"not a SEQUENCE", "31 00"},
        {"a byte after the value", "30 0C 30 0A 06 03 55 04 03 31 03 13 01 61 00"},
        {"past the end", "30 0D 30 0A 06 03 55 04 03 31 03 13 01 61"},
        {"indefinite length", "30 80 30 0A 06 03 55 04 03 31 03 13 01 61 00 00"},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that nothing left by an earlier entry can influence the
        // result.
        C_KOA_SubjectAttribute s;
        EXPECT_EQ(-1, decode(s, hex(c.der))) << c.name;
    }
    // A malformed attribute after a good one: -1, and nothing of it is kept.
    C_KOA_SubjectAttribute s;
    EXPECT_EQ(-1, decode(s, hex("30 18 30 0A 06 03 55 04 03 31 03 13 01 61 30 0A 06 03 55 04 03 31 03 02 01 05")));
    EXPECT_EQ(0, s.GetAttribCount());
}

TEST(SubjectAttribute, OpenSslReadsWhatWeWrite) {
    C_KOA_SubjectAttribute sa;
    Attrib a({2, 5, 4, 3}, "Server One");
    Attrib b({1, 3, 6, 1, 5, 5, 7, 9, 2}, kGbk);
    Attrib empty({2, 5, 4, 4}, "");
    sa.AddAttrib(&a.rec);
    sa.AddAttrib(&b.rec);
    sa.AddAttrib(&empty.rec);
    const std::vector<X509_ATTRIBUTE*> attrs = openssl_attributes(encoded(sa));
    ASSERT_EQ(3u, attrs.size());
    for (X509_ATTRIBUTE* attr : attrs) ASSERT_NE(nullptr, attr);
    EXPECT_EQ(NID_commonName, OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attrs[0])));
    ASSERT_EQ(1, X509_ATTRIBUTE_count(attrs[0]));
    // The get0 calls return pointers into the attribute. They are not freed here and must not be
    // used after the X509_ATTRIBUTE_free loop at the end.
    const ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(attrs[0], 0);
    EXPECT_EQ(V_ASN1_PRINTABLESTRING, v->type);
    EXPECT_EQ("Server One", asn1_text(v->value.printablestring));
    EXPECT_EQ("1.3.6.1.5.5.7.9.2", dotted(X509_ATTRIBUTE_get0_object(attrs[1])));
    v = X509_ATTRIBUTE_get0_type(attrs[1], 0);
    ASSERT_EQ(V_ASN1_BMPSTRING, v->type);
    EXPECT_EQ(hex(kBmp), asn1_bytes(v->value.bmpstring));
    EXPECT_EQ(0, X509_ATTRIBUTE_count(attrs[2]));  // the empty SET
    // OpenSSL writes an attribute without values the same way.
    EXPECT_EQ(hex("30 07 06 03 55 04 04 31 00"), i2d(attrs[2]));
    for (X509_ATTRIBUTE* attr : attrs) X509_ATTRIBUTE_free(attr);
}

TEST(SubjectAttribute, ReadsWhatOpenSslWrites) {
    ASN1_STRING* utf8 = ASN1_STRING_type_new(V_ASN1_UTF8STRING);
    ASN1_STRING_set(utf8, "Beijing", -1);
    // The attribute takes over the string it is created with, so utf8, and bmp below, are released
    // with their attributes and not on their own.
    X509_ATTRIBUTE* place = X509_ATTRIBUTE_create(NID_localityName, V_ASN1_UTF8STRING, utf8);
    ASN1_STRING* bmp = nullptr;
    const unsigned char chinese_utf8[] = {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87};
    // The mask allows only BMPString, so OpenSSL can't choose a narrower type. The three octets E4
    // B8 AD become 4E 2D, and E6 96 87 become 65 87.
    ASN1_mbstring_copy(&bmp, chinese_utf8, sizeof(chinese_utf8), MBSTRING_UTF8, B_ASN1_BMPSTRING);
    X509_ATTRIBUTE* name = X509_ATTRIBUTE_create(NID_commonName, V_ASN1_BMPSTRING, bmp);
    ASN1_STRING* second = ASN1_STRING_type_new(V_ASN1_PRINTABLESTRING);
    ASN1_STRING_set(second, "Two", -1);
    // Unlike create, set1_data copies the octets, so second still belongs to the test and is freed
    // straight away.
    X509_ATTRIBUTE_set1_data(name, V_ASN1_PRINTABLESTRING, ASN1_STRING_get0_data(second), 3);
    ASN1_STRING_free(second);
    const Bytes value = seq(concat({i2d(place), i2d(name)}));
    X509_ATTRIBUTE_free(place);
    X509_ATTRIBUTE_free(name);

    C_KOA_SubjectAttribute sa;
    ASSERT_EQ(0, decode(sa, value));
    ASSERT_EQ(3, sa.GetAttribCount());
    EXPECT_EQ("2.5.4.7=Beijing", text_of(sa, 1));
    // OpenSSL sorts the SET: the PrintableString comes first.
    EXPECT_EQ("2.5.4.3=Two", text_of(sa, 2));
    // Added first but read last: encoded SET members are ordered by their octets, and tag 1E comes
    // after 13.
    EXPECT_EQ(std::string("2.5.4.3=") + kGbk, text_of(sa, 3));
}

TEST(TemplateName, WritesEachOctetAsOneUnit) {
    C_KOA_TemplateName tn;
    // No name has been set yet, and Encode reports that as -1. The -5 results below are for
    // arguments SetName refuses: no pointer, or a length below 1.
    EXPECT_EQ(-1, tn.Encode(nullptr));
    unsigned char ab[] = {0x41, 0x42};
    EXPECT_EQ(-5, tn.SetName(nullptr, 2));
    EXPECT_EQ(-5, tn.SetName(ab, 0));
    EXPECT_EQ(-5, tn.SetName(ab, -1));
    ASSERT_EQ(0, tn.SetName(ab, 2));
    // Changes the caller's buffer after SetName. The encoding must still start with 00 41, so the
    // name was copied.
    ab[0] = 0x5A;
    const Bytes der = encoded(tn);
    EXPECT_EQ(hex("1E 04 00 41 00 42"), der);

    C_KOA_TemplateName back;
    // The arguments are data and then length, the reverse of the Decode in C_KOA_SubjectAttribute.
    // A length of 0 is also refused here, with -5, where that class returns 0.
    ASSERT_EQ(0, back.Decode(const_cast<unsigned char*>(der.data()), static_cast<long>(der.size())));
    EXPECT_EQ(hex("41 42"), bytes_of(back.GetName()));
    EXPECT_EQ(-5, back.Decode(const_cast<unsigned char*>(der.data()), 0));
    EXPECT_EQ(-5, back.Decode(nullptr, 6));

    C_KOA_TemplateName copy(tn);
    EXPECT_EQ(der, encoded(copy));
    C_KOA_TemplateName assigned;
    assigned = tn;
    EXPECT_EQ(der, encoded(assigned));
}

TEST(TemplateName, DecodeRefusesWhatItCannotHold) {
    C_KOA_TemplateName tn;
    unsigned char old[] = {'o', 'l', 'd'};
    // A known name to find again after each refused value, which shows that a failed Decode leaves
    // the object as it was.
    tn.SetName(old, 3);
    for (const char* bad : {
             "1E 02 4E 2D",        // a unit above 00FF
             "1E 03 00 41 00",     // odd length
             "0C 02 41 42",        // not a BMPString
             "3E 04 1E 02 00 41",  // constructed
             "1E 04 00 41",        // past the end
             "1E 02 00 41 00",     // a byte after it
             "1E 80 00 41 00 00",  // indefinite length
             "1E",
         }) {
        Bytes der = hex(bad);
        EXPECT_EQ(-1, tn.Decode(der.data(), static_cast<long>(der.size()))) << bad;
        EXPECT_EQ(bytes_of(std::string("old")), bytes_of(tn.GetName())) << bad;
    }
    // An empty BMPString gives an empty name, which does not encode.
    Bytes empty = hex("1E 00");
    ASSERT_EQ(0, tn.Decode(empty.data(), 2));
    // An empty name is an existing buffer of length 0, distinct from no name at all. The copy
    // below must keep that difference and not turn it into null.
    ASSERT_NE(nullptr, tn.GetName());
    EXPECT_EQ(0, tn.GetName()->length);
    EXPECT_EQ(-1, tn.Encode(nullptr));
    C_KOA_TemplateName copy(tn);
    ASSERT_NE(nullptr, copy.GetName());
}

TEST(TemplateName, BothWaysWithOpenSsl) {
    unsigned char name[] = "WebServer";
    C_KOA_TemplateName tn;
    // Nine octets leave out the terminating zero of the literal, which would otherwise be written
    // as a tenth unit 00 00.
    tn.SetName(name, 9);
    const Bytes der = encoded(tn);
    const unsigned char* p = der.data();
    ASN1_BMPSTRING* theirs = d2i_ASN1_BMPSTRING(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    unsigned char* utf8 = nullptr;
    // The result is a length and a buffer from OpenSSL, which is why the string is built from both
    // and the buffer goes back through OPENSSL_free.
    const int n = ASN1_STRING_to_UTF8(&utf8, theirs);
    EXPECT_EQ("WebServer", std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
    OPENSSL_free(utf8);
    ASN1_STRING_free(theirs);

    ASN1_STRING* made = nullptr;
    ASN1_mbstring_copy(&made, reinterpret_cast<const unsigned char*>("User"), 4, MBSTRING_ASC, B_ASN1_BMPSTRING);
    unsigned char* out = nullptr;
    const int len = i2d_ASN1_BMPSTRING(made, &out);
    ASN1_STRING_free(made);
    C_KOA_TemplateName back;
    ASSERT_EQ(0, back.Decode(out, len));
    EXPECT_EQ(bytes_of(std::string("User")), bytes_of(back.GetName()));
    EXPECT_EQ(Bytes(out, out + len), encoded(back));
    OPENSSL_free(out);
}

// Decoded records live in one block: records changed in place, records
// added after a Decode and copies that outlive the original.
TEST(SubjectAttribute, RecordsAfterADecode) {
    const Bytes value = seq(concat({
        seq(concat({hex("06 03 55 04 03"), tlv(0x31, hex("0C 01 61 13 01 62"))})),
        seq(concat({hex("06 03 55 04 0A"), tlv(0x31, hex(std::string("1E 04 ") + kBmp))})),
    }));
    // Held by pointer so that it can be destroyed in the middle of the test, while the copies made
    // from it are still in use.
    auto original = std::make_unique<C_KOA_SubjectAttribute>();
    ASSERT_EQ(0, decode(*original, value));
    C_KOA_SubjectAttribute untouched(*original);

    // A record changed through its pointer is written from the records, and
    // changed back, as read again.
    attribOfsubject_struct* first = original->GetAttrib(1);
    ASSERT_NE(nullptr, first);
    first->type[3] = 4;
    const Bytes changed = encoded(*original);
    // Skips the two octets of outer header and takes the first Attribute, 12 octets. It holds only
    // the first value, now alone in its SET, and its UTF8String 0C has become a PrintableString
    // 13.
    EXPECT_EQ(hex("30 0A 06 03 55 04 04 31 03 13 01 61"), Bytes(changed.begin() + 2, changed.begin() + 14));
    first->type[3] = 3;
    // The octets read by Decode survive an Encode that did not use them. What counts is whether
    // the records match them now, not whether they were ever changed.
    EXPECT_EQ(value, encoded(*original));

    Attrib extra({2, 5, 4, 4}, "Zhang");
    ASSERT_EQ(0, original->AddAttrib(&extra.rec));
    C_KOA_SubjectAttribute copy(*original);
    C_KOA_SubjectAttribute assigned;
    assigned = *original;
    const Bytes grown = encoded(*original);
    // Destroys the source before the copies are read, so a text pointer still leading into its
    // block would show up here.
    original.reset();
    for (C_KOA_SubjectAttribute* p : {&copy, &assigned}) {
        EXPECT_EQ(grown, encoded(*p));
        ASSERT_EQ(4, p->GetAttribCount());
        EXPECT_EQ("2.5.4.3=b", text_of(*p, 2));
        EXPECT_EQ(std::string("2.5.4.10=") + kGbk, text_of(*p, 3));
        EXPECT_EQ("2.5.4.4=Zhang", text_of(*p, 4));
    }
    // The copy made right after the Decode still writes the value as read.
    EXPECT_EQ(value, encoded(untouched));
    EXPECT_EQ("2.5.4.3=a", text_of(untouched, 1));
}
