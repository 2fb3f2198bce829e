// C_KOA_RDNSequence and the Name codecs behind it, with OpenSSL's X509_NAME
// as the peer.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <string>

#include "name/rdn.h"
#include "openssl_names.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

nameofdn_struct field(const std::string& text, long type = 1) {
    nameofdn_struct f;
    std::memset(&f, 0, sizeof(f));
    f.type = type;
    std::memcpy(f.name, text.data(), text.size() < 127 ? text.size() : 127);
    return f;
}

Bytes atv(const char* oid, unsigned char tag, const Bytes& value) { return tlv(0x30, concat({tlv(0x06, hex(oid)), tlv(tag, value)})); }
Bytes atv(const char* oid, unsigned char tag, const std::string& value) { return atv(oid, tag, bytes_of(value)); }
Bytes rdn(std::initializer_list<Bytes> atvs) { return tlv(0x31, concat(atvs)); }
Bytes name_of(std::initializer_list<Bytes> rdns) { return tlv(0x30, concat(rdns)); }

std::string text_of(nameofdn_struct* f) { return f ? std::string(f->name) : std::string("<none>"); }

// Every settable field, filled with its own keyword.
void fill_all(C_KOA_RDNSequence& n) {
    nameofdn_struct c = field("CN"), s = field("Beijing"), l = field("Haidian"), o = field("Org (1)"),
                    u1 = field("U1"), u2 = field("U2"), u3 = field("U3"), u4 = field("U4"),
                    cn = field("Server One"), e = field("a_b@x.cn");
    n.Set_C_Name(&c);
    n.Set_S_Name(&s);
    n.Set_L_Name(&l);
    n.Set_O_Name(&o);
    n.Set_OU1_Name(&u1);
    n.Set_OU2_Name(&u2);
    n.Set_OU3_Name(&u3);
    n.Set_OU4_Name(&u4);
    n.Set_CN_Name(&cn);
    n.Set_E_Name(&e);
}

}  // namespace

TEST(RDNSequence, EncodesTheFieldsInRecordOrder) {
    C_KOA_RDNSequence n;
    long rc = 0;
    EXPECT_EQ(hex("30 00"), encoded(n, &rc));
    EXPECT_EQ(2, rc);

    nameofdn_struct c = field("CN");
    ASSERT_EQ(0, n.Set_C_Name(&c));
    EXPECT_EQ(hex("30 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E"), encoded(n));

    C_KOA_RDNSequence mail;
    nameofdn_struct e = field("x_y");
    mail.Set_E_Name(&e);
    EXPECT_EQ(hex("30 14 31 12 30 10 06 09 2A 86 48 86 F7 0D 01 09 01 16 03 78 5F 79"), encoded(mail));

    C_KOA_RDNSequence gbk;
    nameofdn_struct cn = field("\xD6\xD0\xCE\xC4");
    gbk.Set_CN_Name(&cn);
    // GBK text goes out as a BMPString, which every peer reads as the same
    // characters (a T61String of GBK bytes reads as Latin-1 elsewhere).
    EXPECT_EQ(hex("30 0F 31 0D 30 0B 06 03 55 04 03 1E 04 4E 2D 65 87"), encoded(gbk));
    EXPECT_EQ("CN=\xE4\xB8\xAD\xE6\x96\x87", print_name(encoded(gbk)));

    // ASCII outside the PrintableString set: UTF8String, but IA5String for E.
    C_KOA_RDNSequence amp;
    nameofdn_struct o = field("A&B");
    amp.Set_O_Name(&o);
    EXPECT_EQ(hex("30 0E 31 0C 30 0A 06 03 55 04 0A 0C 03 41 26 42"), encoded(amp));

    C_KOA_RDNSequence empty_text;
    nameofdn_struct blank = field("");
    empty_text.Set_O_Name(&blank);
    EXPECT_EQ(hex("30 0B 31 09 30 07 06 03 55 04 0A 13 00"), encoded(empty_text));
}

TEST(RDNSequence, SameDerAsOpenSslForTheSameEntries) {
    C_KOA_RDNSequence n;
    fill_all(n);
    Name theirs(X509_NAME_new());
    const char* fields[] = {"C", "ST", "L", "O", "OU", "OU", "OU", "OU", "CN", "emailAddress"};
    const char* values[] = {"CN", "Beijing", "Haidian", "Org (1)", "U1", "U2", "U3", "U4", "Server One", "a_b@x.cn"};
    for (int i = 0; i < 10; ++i) {
        // V_ASN1_APP_CHOOSE: OpenSSL picks the string type by ASN1_PRINTABLE_type.
        X509_NAME_ENTRY* e = X509_NAME_ENTRY_create_by_txt(nullptr, fields[i], V_ASN1_APP_CHOOSE,
                                                           reinterpret_cast<const unsigned char*>(values[i]), -1);
        ASSERT_NE(nullptr, e);
        ASSERT_EQ(1, X509_NAME_add_entry(theirs.get(), e, -1, 0));
        X509_NAME_ENTRY_free(e);
    }
    EXPECT_EQ(to_hex(name_der(theirs.get())), to_hex(encoded(n)));
    EXPECT_EQ("emailAddress=a_b@x.cn,CN=Server One,OU=U4,OU=U3,OU=U2,OU=U1,O=Org (1),L=Haidian,ST=Beijing,C=CN",
              print_name(encoded(n)));
}

TEST(RDNSequence, SkipsTypeTwoAndAbsentFields) {
    C_KOA_RDNSequence n;
    nameofdn_struct c = field("CN"), o = field("hidden", 2), u2 = field("two"), u4 = field("four");
    n.Set_C_Name(&c);
    n.Set_O_Name(&o);
    n.Set_OU2_Name(&u2);
    n.Set_OU4_Name(&u4);
    EXPECT_EQ("OU=four,OU=two,C=CN", print_name(encoded(n)));
    ASSERT_NE(nullptr, n.Get_O_Name());
    EXPECT_EQ(2, n.Get_O_Name()->type);
    EXPECT_EQ(nullptr, n.Get_OU1_Name());
}

TEST(RDNSequence, SettersCopyAndCheckTheText) {
    C_KOA_RDNSequence n;
    EXPECT_EQ(0, n.Set_CN_Name(nullptr));
    EXPECT_EQ(nullptr, n.Get_CN_Name());
    nameofdn_struct cn = field("first");
    ASSERT_EQ(0, n.Set_CN_Name(&cn));
    std::strcpy(cn.name, "changed");
    EXPECT_EQ("first", text_of(n.Get_CN_Name()));
    nameofdn_struct shorter = field("ab");
    ASSERT_EQ(0, n.Set_CN_Name(&shorter));
    EXPECT_EQ("ab", text_of(n.Get_CN_Name()));
    EXPECT_EQ(0, n.Get_CN_Name()->name[3]);  // nothing of the longer text is left behind

    // A text that does not end inside the field is refused, not cut.
    nameofdn_struct unterminated;
    unterminated.type = 1;
    std::memset(unterminated.name, 'x', sizeof(unterminated.name));
    EXPECT_EQ(-5, n.Set_CN_Name(&unterminated));
    EXPECT_EQ("ab", text_of(n.Get_CN_Name()));
    nameofdn_struct longest = field(std::string(127, 'y'));
    ASSERT_EQ(0, n.Set_O_Name(&longest));
    EXPECT_EQ(127u, std::strlen(n.Get_O_Name()->name));
}

TEST(RDNSequence, ReadsWhatOpenSslBuilt) {
    Name theirs(X509_NAME_new());
    add_entry(theirs.get(), "C", V_ASN1_PRINTABLESTRING, "CN");
    add_entry(theirs.get(), "O", MBSTRING_UTF8, "\xE4\xB8\xAD");             // UTF8String
    add_entry(theirs.get(), "OU", V_ASN1_PRINTABLESTRING, "one");
    add_entry(theirs.get(), "OU", V_ASN1_PRINTABLESTRING, "two", -1);        // same RDN
    add_entry(theirs.get(), "serialNumber", V_ASN1_PRINTABLESTRING, "123");  // not a field
    add_entry(theirs.get(), "CN", V_ASN1_BMPSTRING, hex("4E 2D 65 87 00 41"));
    add_entry(theirs.get(), "DC", V_ASN1_IA5STRING, "example");
    add_entry(theirs.get(), "emailAddress", V_ASN1_IA5STRING, "x@y", -1);
    const Bytes der = name_der(theirs.get());

    C_KOA_RDNSequence n;
    ASSERT_EQ(0, decode(n, der));
    EXPECT_EQ("CN", text_of(n.Get_C_Name()));
    EXPECT_EQ("\xD6\xD0", text_of(n.Get_O_Name()));  // UTF8String as GBK
    EXPECT_EQ("one", text_of(n.Get_OU1_Name()));
    EXPECT_EQ("two", text_of(n.Get_OU2_Name()));
    EXPECT_EQ(nullptr, n.Get_OU3_Name());
    EXPECT_EQ("\xD6\xD0\xCE\xC4" "A", text_of(n.Get_CN_Name()));  // BMPString as GBK
    EXPECT_EQ(1, n.Get_CN_Name()->type);
    EXPECT_EQ("x@y", text_of(n.Get_E_Name()));
    // Unchanged, the Name is written back as it came: string types, the
    // multi-valued RDNs and the serial number the fields do not hold.
    EXPECT_EQ(to_hex(der), to_hex(encoded(n)));
    C_KOA_RDNSequence copy(n);
    EXPECT_EQ(der, encoded(copy));
    // Once a field changes, the Name is built from the fields: the domain
    // component written after E, the GBK text as BMPString, the serial
    // number gone.
    nameofdn_struct l = field("Haidian");
    ASSERT_EQ(0, n.Set_L_Name(&l));
    EXPECT_EQ("DC=example,emailAddress=x@y,CN=\xE4\xB8\xAD\xE6\x96\x87" "A,OU=two,OU=one,O=\xE4\xB8\xAD,L=Haidian,C=CN",
              print_name(encoded(n)));
    // So does a change made through a getter's record.
    ASSERT_EQ(0, decode(copy, der));
    copy.Get_C_Name()->type = 2;
    EXPECT_EQ(std::string::npos, print_name(encoded(copy)).find("C=CN"));
}

TEST(RDNSequence, DecodeMapsEntriesAsTheFieldsAllow) {
    Name theirs(X509_NAME_new());
    for (const char* ou : {"u1", "u2", "u3", "u4", "u5"}) add_entry(theirs.get(), "OU", V_ASN1_PRINTABLESTRING, ou);
    add_entry(theirs.get(), "C", V_ASN1_PRINTABLESTRING, "AA");
    add_entry(theirs.get(), "C", V_ASN1_PRINTABLESTRING, "BB");
    C_KOA_RDNSequence n;
    ASSERT_EQ(0, decode(n, name_der(theirs.get())));
    EXPECT_EQ("u4", text_of(n.Get_OU4_Name()));  // the fifth unit is dropped
    EXPECT_EQ("BB", text_of(n.Get_C_Name()));    // the last one wins
    EXPECT_EQ(name_der(theirs.get()), encoded(n));  // kept as read
    nameofdn_struct cn = field("x");
    ASSERT_EQ(0, n.Set_CN_Name(&cn));
    EXPECT_EQ("CN=x,OU=u4,OU=u3,OU=u2,OU=u1,C=BB", print_name(encoded(n)));

    // An attribute type that only starts like countryName is not one.
    C_KOA_RDNSequence longer;
    ASSERT_EQ(0, decode(longer, hex("30 0E 31 0C 30 0A 06 04 55 04 06 01 13 02 41 41")));
    EXPECT_EQ(nullptr, longer.Get_C_Name());
    EXPECT_EQ(hex("30 0E 31 0C 30 0A 06 04 55 04 06 01 13 02 41 41"), encoded(longer));
}

TEST(RDNSequence, DecodeReplacesTheWholeName) {
    C_KOA_RDNSequence n;
    fill_all(n);
    ASSERT_EQ(0, decode(n, hex("30 0D 31 0B 30 09 06 03 55 04 03 13 02 41 42")));
    EXPECT_EQ("AB", text_of(n.Get_CN_Name()));
    EXPECT_EQ(nullptr, n.Get_C_Name());
    // No bytes: the object is left with an empty name.
    C_KOA_RDNSequence c;
    nameofdn_struct cc = field("CN");
    c.Set_C_Name(&cc);
    EXPECT_EQ(0, c.Decode(0, nullptr));
    EXPECT_EQ(nullptr, c.Get_C_Name());
    EXPECT_EQ(hex("30 00"), encoded(c));
    // Bytes after the Name are not read.
    ASSERT_EQ(0, decode(c, hex("30 00 FF FF")));
}

TEST(RDNSequence, DecodeRefusesWhatTheFieldsCannotHold) {
    const char* cn = "55 04 03";
    const Bytes aa = bytes_of(std::string("AA"));
    struct {
        const char* name;
        Bytes der;
        long rc;
    } cases[] = {
        {"127 bytes fit", name_of({rdn({atv(cn, 0x13, std::string(127, 'v'))})}), 0},
        {"128 bytes do not", name_of({rdn({atv(cn, 0x13, std::string(128, 'v'))})}), -1},
        {"a hex form of 127 bytes fits", name_of({rdn({atv(cn, 0x0C, std::string(57, 'v') + "\xF0\x9F\x98\x80")})}), 0},
        {"one of 128 does not", name_of({rdn({atv(cn, 0x0C, std::string(58, 'v') + "\xF0\x9F\x98\x80")})}), -1},
        {"constructed value of an unknown attribute", name_of({rdn({atv("55 04 05", 0x30, tlv(0x13, aa))})}), 0},
        {"a fifth OU is dropped, whatever its length",
         name_of({rdn({atv("55 04 0B", 0x13, aa), atv("55 04 0B", 0x13, aa), atv("55 04 0B", 0x13, aa),
                       atv("55 04 0B", 0x13, aa), atv("55 04 0B", 0x13, std::string(300, 'w'))})}),
         0},
    };
    for (const auto& c : cases) {
        C_KOA_RDNSequence n;
        nameofdn_struct keep = field("keep");
        n.Set_L_Name(&keep);
        EXPECT_EQ(c.rc, decode(n, c.der)) << c.name;
        // Decode starts from an empty name, whatever its outcome.
        EXPECT_EQ(nullptr, n.Get_L_Name()) << c.name;
    }
    // A BMPString whose GBK text would pass 127 bytes: 64 Chinese characters.
    Name theirs(X509_NAME_new());
    Bytes ucs;
    for (int i = 0; i < 64; ++i) ucs.insert(ucs.end(), {0x4E, 0x2D});
    add_entry(theirs.get(), "CN", V_ASN1_BMPSTRING, ucs);
    C_KOA_RDNSequence n;
    EXPECT_EQ(-1, decode(n, name_der(theirs.get())));
    ucs.resize(126);  // 63 characters: 126 bytes of GBK
    Name fits(X509_NAME_new());
    add_entry(fits.get(), "CN", V_ASN1_BMPSTRING, ucs);
    ASSERT_EQ(0, decode(n, name_der(fits.get())));
    EXPECT_EQ(126u, std::strlen(n.Get_CN_Name()->name));
}

TEST(RDNSequence, ValuesGbkCannotHoldKeepTheirBytes) {
    const char* cn = "55 04 03";
    const Bytes aa = bytes_of(std::string("AA"));
    struct {
        const char* name;
        Bytes value;  // the value element
    } cases[] = {
        {"a character outside GBK", tlv(0x0C, bytes_of(std::string("E-Tu\xC4\x9Fra")))},
        {"an emoji", tlv(0x0C, bytes_of(std::string("\xF0\x9F\x98\x80")))},
        {"a zero byte", tlv(0x0C, hex("61 00 62"))},
        {"a BMPString holding U+0000", tlv(0x1E, hex("00 00"))},
        {"a SEQUENCE", tlv(0x30, tlv(0x13, aa))},
        {"an ObjectDescriptor", tlv(0x07, hex("01"))},
    };
    for (const auto& c : cases) {
        const Bytes der = tlv(0x30, tlv(0x31, tlv(0x30, concat({tlv(0x06, hex(cn)), c.value}))));
        C_KOA_RDNSequence n;
        ASSERT_EQ(0, decode(n, der)) << c.name;
        std::string hex_form = "#" + to_hex(c.value);
        hex_form.erase(std::remove(hex_form.begin(), hex_form.end(), ' '), hex_form.end());
        EXPECT_EQ(hex_form, text_of(n.Get_CN_Name())) << c.name;
        EXPECT_EQ(der, encoded(n)) << c.name;
        // Built again from the fields, the hex form is the value element.
        nameofdn_struct o = field("x", 2);
        ASSERT_EQ(0, n.Set_O_Name(&o));
        EXPECT_EQ(to_hex(der), to_hex(encoded(n))) << c.name;
    }
    // Strings that are not what their type says are no Name (OpenSSL
    // refuses them too).
    for (const Bytes& value : {tlv(0x0C, hex("61 C3")), tlv(0x0C, hex("C0 80")), tlv(0x0C, hex("ED A0 80")),
                               tlv(0x1E, hex("41")), tlv(0x1E, hex("D8 3D DE 00")), tlv(0x1C, hex("00 11 00 00")),
                               tlv(0x1C, hex("00 00 41")), tlv(0x0A, hex("01")), tlv(0x1A, hex("41"))}) {
        const Bytes der = tlv(0x30, tlv(0x31, tlv(0x30, concat({tlv(0x06, hex(cn)), value}))));
        C_KOA_RDNSequence n;
        EXPECT_EQ(-1, decode(n, der)) << to_hex(value);
        EXPECT_EQ("<unparsable>", print_name(der)) << to_hex(value);
    }
    // UTF8String, BMPString and UniversalString that GBK holds become GBK.
    for (const Bytes& value : {tlv(0x0C, hex("E4 B8 AD 41")), tlv(0x1E, hex("4E 2D 00 41")),
                               tlv(0x1C, hex("00 00 4E 2D 00 00 00 41"))}) {
        C_KOA_RDNSequence n;
        ASSERT_EQ(0, decode(n, tlv(0x30, tlv(0x31, tlv(0x30, concat({tlv(0x06, hex(cn)), value}))))));
        EXPECT_EQ("\xD6\xD0" "A", text_of(n.Get_CN_Name())) << to_hex(value);
    }
}

TEST(RDNSequence, DecodeRefusesHostileInput) {
    const char* cases[] = {
        "31 00",                                           // not a SEQUENCE
        "30",                                              // truncated header
        "30 05 31 03",                                     // content past the end
        "30 80 00 00",                                     // indefinite length
        "30 02 30 00",                                     // RDN that is not a SET
        "30 04 31 02 31 00",                               // ATV that is not a SEQUENCE
        "30 0B 31 09 30 07 02 03 55 04 03 13 00",          // type not an OID
        "30 0A 31 08 30 06 06 02 55 84 13 00",             // OID cut short
        "30 0B 31 09 30 07 06 03 55 04 03 13 05",          // value past its SEQUENCE
        "30 0D 31 0B 30 09 06 03 55 04 03 13 00 05 00",    // three fields in an ATV
        "30 07 31 05 30 03 06 01 55",                      // no value
    };
    for (const char* c : cases) {
        C_KOA_RDNSequence n;
        EXPECT_EQ(-1, decode(n, hex(c))) << c;
    }
    C_KOA_RDNSequence n;
    unsigned char empty[] = {0x30, 0x00};
    EXPECT_EQ(-5, n.Decode(-1, empty));
    // A length shorter than the Name.
    const Bytes der = hex("30 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E");
    EXPECT_EQ(-1, n.Decode(static_cast<long>(der.size() - 1), const_cast<unsigned char*>(der.data())));
}

TEST(RDNSequence, CopiesAreIndependent) {
    C_KOA_RDNSequence a;
    fill_all(a);
    const Bytes before = encoded(a);
    {
        C_KOA_RDNSequence b(a);
        EXPECT_EQ(before, encoded(b));
        nameofdn_struct other = field("other");
        b.Set_CN_Name(&other);
        C_KOA_RDNSequence c;
        c = b;
        c = c;
        EXPECT_EQ("other", text_of(c.Get_CN_Name()));
    }
    EXPECT_EQ(before, encoded(a));
    C_KOA_RDNSequence empty;
    C_KOA_RDNSequence copy(empty);
    EXPECT_EQ(hex("30 00"), encoded(copy));
}

TEST(RDNSequence, DecodedFieldsTakeSettersAndOutliveTheOriginal) {
    // What Decode made: fields that setters overwrite or add to, copies that
    // outlive the object, a later Decode that replaces all of it.
    const Bytes der = name_of({rdn({atv("55 04 06", 0x13, std::string("CN"))}),
                               rdn({atv("55 04 0B", 0x13, std::string("U1")), atv("55 04 0B", 0x0C, std::string("U2"))}),
                               rdn({atv("55 04 03", 0x0C, std::string("Server One"))})});
    auto n = std::make_unique<C_KOA_RDNSequence>();
    ASSERT_EQ(0, decode(*n, der));
    EXPECT_EQ(der, encoded(*n));  // as read: a multi-valued RDN and UTF8Strings
    C_KOA_RDNSequence copy(*n);
    C_KOA_RDNSequence assigned;
    assigned = *n;

    nameofdn_struct cn = field("Other"), o = field("Org");
    ASSERT_EQ(0, n->Set_CN_Name(&cn));  // a decoded field, overwritten
    ASSERT_EQ(0, n->Set_O_Name(&o));    // a new one beside them
    EXPECT_EQ("Other", text_of(n->Get_CN_Name()));
    EXPECT_EQ("U2", text_of(n->Get_OU2_Name()));
    Name theirs(X509_NAME_new());
    for (auto [f, v] : {std::pair{"C", "CN"}, {"O", "Org"}, {"OU", "U1"}, {"OU", "U2"}, {"CN", "Other"}})
        add_entry(theirs.get(), f, V_ASN1_PRINTABLESTRING, std::string(v));
    EXPECT_EQ(name_der(theirs.get()), encoded(*n));
    // Setting a field back to what Decode read writes the Name as it came.
    ASSERT_EQ(0, decode(*n, der));
    nameofdn_struct same = field("Server One");
    ASSERT_EQ(0, n->Set_CN_Name(&same));
    EXPECT_EQ(der, encoded(*n));
    n.reset();

    EXPECT_EQ(der, encoded(copy));
    EXPECT_EQ(der, encoded(assigned));
    EXPECT_EQ("Server One", text_of(copy.Get_CN_Name()));
    // A Decode that fails part-way keeps the fields read before the fault.
    const Bytes bad = name_of({rdn({atv("55 04 06", 0x13, std::string("CN"))}),
                               rdn({atv("55 04 03", 0x13, std::string(128, 'v'))})});
    EXPECT_EQ(-1, decode(assigned, bad));
    EXPECT_EQ("CN", text_of(assigned.Get_C_Name()));
    EXPECT_EQ(nullptr, assigned.Get_OU1_Name());
    EXPECT_EQ(hex("30 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E"), encoded(assigned));
    // A malformed Name keeps nothing, not even the attributes before the fault.
    const Bytes broken = concat({hex("30 0F"), rdn({atv("55 04 06", 0x13, std::string("CN"))}), hex("31 00")});
    EXPECT_EQ(-1, decode(assigned, broken));
    EXPECT_EQ(nullptr, assigned.Get_C_Name());
    EXPECT_EQ(hex("30 00"), encoded(assigned));
}

// ---- the single-RDN form used by distribution point names ----------------

TEST(RdnSet, EncodesOneSetInFieldOrder) {
    using namespace koa;
    relativename_struct* rec = relativename_new();
    ASSERT_NE(nullptr, rec);
    nameofdn_struct cn = field("a"), c = field("CN");
    rec->CN_Name = nameofdn_dup(&cn);
    rec->C_Name = nameofdn_dup(&c);
    const long n = EncodeRdnSet(rec, nullptr);
    Bytes out(static_cast<size_t>(n));
    ASSERT_EQ(n, EncodeRdnSet(rec, out.data()));
    EXPECT_EQ(hex("31 15 30 09 06 03 55 04 06 13 02 43 4E 30 08 06 03 55 04 03 13 01 61"), out);

    relativename_struct* back = relativename_new();
    ASSERT_EQ(0, DecodeRdnSet(back, out.data(), n));
    EXPECT_EQ("CN", text_of(back->C_Name));
    EXPECT_EQ("a", text_of(back->CN_Name));
    relativename_free(back);

    // A [1] name relative to the issuer, as an element already read.
    DerWriter w;
    put_rdn_set(w, rec, 0xA1);
    ASSERT_EQ(0xA1, w.data()[0]);
    DerCursor cur(w.data(), w.size());
    DerElement tagged;
    ASSERT_TRUE(cur.read_any(&tagged));
    back = relativename_new();
    EXPECT_EQ(-1, DecodeRdnSet(back, w.data(), static_cast<long>(w.size())));  // tag number 1, not 17
    ASSERT_EQ(0, DecodeRdnSet(back, tagged));
    EXPECT_EQ("a", text_of(back->CN_Name));
    relativename_free(back);

    unsigned char empty[2];
    EXPECT_EQ(2, EncodeRdnSet(nullptr, empty));
    EXPECT_EQ(hex("31 00"), Bytes(empty, empty + 2));
    relativename_free(rec);
}

TEST(RdnSet, DecodeChecksTheStructure) {
    using namespace koa;
    struct {
        const char* der;
        long rc;
    } cases[] = {
        {"31 00", 0},
        {"B1 00", 0},                                    // class bits are not looked at
        {"30 00", -1},
        {"31 00 00", -1},                                // bytes after the SET
        {"31 04 31 02 06 00", -1},                       // element not a SEQUENCE
        {"31 09 30 07 06 03 55 04 03 13 05", -1},        // past the end
        {"31 0B 30 09 06 03 55 04 03 80 02 41 41", -1},  // value not universal
        {"31 0B 30 09 06 03 55 04 03 02 02 41 41", -1},  // nor an INTEGER
    };
    for (const auto& c : cases) {
        relativename_struct* rec = relativename_new();
        const Bytes der = hex(c.der);
        EXPECT_EQ(c.rc, DecodeRdnSet(rec, der.data(), static_cast<long>(der.size()))) << c.der;
        relativename_free(rec);
    }
    relativename_struct* rec = relativename_new();
    const Bytes der = hex("31 00");
    EXPECT_EQ(-5, DecodeRdnSet(rec, der.data(), -2));
    EXPECT_EQ(0, DecodeRdnSet(nullptr, der.data(), 2));
    EXPECT_EQ(0, DecodeRdnSet(rec, nullptr, 2));
    relativename_free(rec);
}

TEST(RdnSet, DuplicateLeavesOutTheDomainComponentOnRequest) {
    using namespace koa;
    relativename_struct* rec = relativename_new();
    const Bytes der = name_of({rdn({atv("55 04 03", 0x13, "AB")}),
                               rdn({atv("09 92 26 89 93 F2 2C 64 01 19", 0x16, "")})});
    ASSERT_EQ(0, DecodeName(rec, der.data(), static_cast<long>(der.size())));
    ASSERT_NE(nullptr, rec->DC_Name);
    relativename_struct* all = relativename_dup(rec);
    relativename_struct* ten = relativename_dup(rec, false);
    ASSERT_NE(nullptr, all);
    ASSERT_NE(nullptr, ten);
    EXPECT_NE(nullptr, all->DC_Name);
    EXPECT_EQ(nullptr, ten->DC_Name);
    EXPECT_EQ("AB", text_of(ten->CN_Name));
    relativename_free(all);
    relativename_free(ten);
    relativename_free(rec);
}
