// C_KOA_DN_STRING: distinguished-name text to DER and back, judged by
// OpenSSL's X509_NAME parser and printer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "openssl_names.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

long set_text(C_KOA_DN_STRING& dn, const std::string& text) { return dn.Set_DN_String(const_cast<char*>(text.c_str())); }
long add(C_KOA_DN_STRING& dn, const std::string& k, const std::string& v) {
    return dn.Add_DN_Item(const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
}
std::string text_of(C_KOA_DN_STRING& dn) {
    const char* t = dn.Get_DN_String();
    return t ? t : "<null>";
}
Bytes der_of(const std::string& text) {
    C_KOA_DN_STRING dn;
    EXPECT_EQ(0, set_text(dn, text));
    return encoded(dn);
}
std::string decoded_text(const Bytes& der, long* rc = nullptr) {
    C_KOA_DN_STRING dn;
    const long r = decode(dn, der);
    if (rc) *rc = r;
    return text_of(dn);
}

}  // namespace

TEST(DnString, NewObjectIsEmpty) {
    C_KOA_DN_STRING dn;
    EXPECT_EQ("", text_of(dn));
    EXPECT_EQ(0, dn.Get_DN_ItemCount());
    EXPECT_EQ(hex("30 00"), encoded(dn));
}

TEST(DnString, EncodesItemsLastFirst) {
    C_KOA_DN_STRING dn;
    ASSERT_EQ(0, set_text(dn, "CN=a,C=b"));
    EXPECT_EQ(hex("30 18 31 0A 30 08 06 03 55 04 06 13 01 62 31 0A 30 08 06 03 55 04 03 13 01 61"), encoded(dn));
    EXPECT_EQ(2, dn.Get_DN_ItemCount());
    C_KOA_DN_STRING back;
    ASSERT_EQ(0, decode(back, encoded(dn)));
    EXPECT_EQ("CN=a,C=b", text_of(back));
    EXPECT_EQ(2, back.Get_DN_ItemCount());
}

TEST(DnString, StringTypesAndKeywords) {
    struct {
        const char* text;
        const char* der;
    } cases[] = {
        {"CN=\xD6\xD0", "30 0D 31 0B 30 09 06 03 55 04 03 1E 02 4E 2D"},
        {"cn=a", "30 0C 31 0A 30 08 06 03 55 04 03 13 01 61"},
        {"O=A&B", "30 0E 31 0C 30 0A 06 03 55 04 0A 0C 03 41 26 42"},  // not PrintableString: UTF8String
        {"E=x_y", "30 14 31 12 30 10 06 09 2A 86 48 86 F7 0D 01 09 01 16 03 78 5F 79"},
        {"DC=com", "30 15 31 13 30 11 06 0A 09 92 26 89 93 F2 2C 64 01 19 16 03 63 6F 6D"},
        {"E=\xD6\xD0", "30 13 31 11 30 0F 06 09 2A 86 48 86 F7 0D 01 09 01 1E 02 4E 2D"},
        {"ST=x", "30 0C 31 0A 30 08 06 03 55 04 08 13 01 78"},
        {"s=x", "30 0C 31 0A 30 08 06 03 55 04 08 13 01 78"},
        {" OU = Dept", "30 10 31 0E 30 0C 06 03 55 04 0B 13 05 20 44 65 70 74"},  // keyword spaces dropped
        {"CN=a=b", "30 0E 31 0C 30 0A 06 03 55 04 03 13 03 61 3D 62"},
        {"O=ABC=1", "30 10 31 0E 30 0C 06 03 55 04 0A 13 05 41 42 43 3D 31"},       // not taken for C=1
        {"CN=", "30 0B 31 09 30 07 06 03 55 04 03 13 00"},
        {"CN=\xA1\x40", "30 00"},  // a GBK value that converts to nothing is not written
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(hex(c.der)), to_hex(der_of(c.text))) << c.text;
}

TEST(DnString, UnknownKeywordsAreSkippedButKept) {
    C_KOA_DN_STRING dn;
    ASSERT_EQ(0, set_text(dn, "CN=a,T=b,,X=c,1=d"));
    EXPECT_EQ(hex("30 0C 31 0A 30 08 06 03 55 04 03 13 01 61"), encoded(dn));
    EXPECT_EQ(1, dn.Get_DN_ItemCount());
    EXPECT_EQ("CN=a,T=b,,X=c,1=d", text_of(dn));
}

TEST(DnString, OpenSslPrintsTheSameAttributes) {
    const std::string text =
        "CN=\xD6\xD0\xCE\xC4 Server,OU=Dept,OU=\xD7\xE9,O=Org,L=Haidian,S=Beijing,C=CN,E=admin@example.com,DC=example";
    // RFC 2253 prints the last RDN first, in the order of the text.
    EXPECT_EQ("CN=\xE4\xB8\xAD\xE6\x96\x87 Server,OU=Dept,OU=\xE7\xBB\x84,O=Org,L=Haidian,ST=Beijing,C=CN,"
              "emailAddress=admin@example.com,DC=example",
              print_name(der_of(text)));
    // And reads back to the same text.
    EXPECT_EQ(text, decoded_text(der_of(text)));
}

TEST(DnString, BaseDnAndOrder) {
    C_KOA_DN_STRING dn;
    char base[] = "O=Org,C=CN";
    ASSERT_EQ(0, dn.Set_BaseDN(base));
    ASSERT_EQ(0, set_text(dn, "CN=a"));
    EXPECT_EQ("CN=a,O=Org,C=CN", text_of(dn));
    const Bytes der = encoded(dn);
    EXPECT_EQ("CN=a,O=Org,C=CN", print_name(der));
    EXPECT_EQ(3, dn.Get_DN_ItemCount());
    EXPECT_EQ(-5, dn.Set_BaseDN(nullptr));

    C_KOA_DN_STRING sorted;
    EXPECT_EQ(0, sorted.Set_DN_Order(1, nullptr));
    ASSERT_EQ(0, set_text(sorted, "O=Org,CN=a"));
    EXPECT_EQ("CN=a,O=Org", text_of(sorted));
    ASSERT_EQ(0, set_text(sorted, "CN=a,T=b,O=c"));
    EXPECT_EQ("CN=a,O=c,", text_of(sorted));  // T=b dropped, final comma kept
    EXPECT_EQ("CN=a,O=c,", text_of(sorted));  // ordering again changes nothing
    ASSERT_EQ(0, set_text(sorted, "C=CN,O=Org,CN=a"));
    EXPECT_EQ("CN=a,O=Org,C=CN", print_name(encoded(sorted)));
    EXPECT_EQ("CN=a,O=Org,C=CN", text_of(sorted));  // Encode sorted the held text

    char order[] = "C,O,CN,TOOLONGKEY";
    EXPECT_EQ(0, sorted.Set_DN_Order(1, order));
    ASSERT_EQ(0, set_text(sorted, "CN=a,OU=u,O=b,C=c"));
    EXPECT_EQ("C=c,O=b,CN=a,", text_of(sorted));
    EXPECT_EQ(0, sorted.Set_DN_Order(0, nullptr));
    ASSERT_EQ(0, set_text(sorted, "CN=a,OU=u"));
    EXPECT_EQ("CN=a,OU=u", text_of(sorted));
}

TEST(DnString, AddAndGetItems) {
    C_KOA_DN_STRING dn;
    ASSERT_EQ(0, add(dn, "CN", "a"));
    ASSERT_EQ(0, add(dn, "O", "b"));
    EXPECT_EQ("CN=a,O=b", text_of(dn));
    EXPECT_EQ(2, dn.Get_DN_ItemCount());
    EXPECT_EQ(-1, add(dn, "T", "x"));
    EXPECT_EQ(0, add(dn, "st", "s"));   // reduced to S
    EXPECT_EQ(0, add(dn, "DC", "d"));   // reduced to C
    EXPECT_EQ("CN=a,O=b,st=s,DC=d", text_of(dn));
    EXPECT_EQ(-5, dn.Add_DN_Item(nullptr, const_cast<char*>("x")));
    EXPECT_EQ(4, dn.Get_DN_ItemCount());

    char key[512];
    char value[512];
    std::strcpy(key, "untouched");
    EXPECT_EQ(0, dn.Get_DN_Item(2, key, value));
    EXPECT_STREQ("O", key);
    EXPECT_STREQ("b", value);
    std::strcpy(key, "untouched");
    EXPECT_EQ(0, dn.Get_DN_Item(5, key, value));
    EXPECT_EQ(0, dn.Get_DN_Item(0, key, value));
    EXPECT_STREQ("untouched", key);
    EXPECT_EQ(-5, dn.Get_DN_Item(1, nullptr, value));

    // The count runs ahead of the text: fewer items than the index, or an
    // item without an equals sign.
    ASSERT_EQ(0, set_text(dn, "CN=a,noequals"));
    EXPECT_EQ(-1, dn.Get_DN_Item(2, key, value));
    EXPECT_EQ(-1, dn.Get_DN_Item(3, key, value));

    // While the count is 0 the text is started afresh, and any key passes.
    C_KOA_DN_STRING fresh;
    ASSERT_EQ(0, set_text(fresh, "CN=a"));
    ASSERT_EQ(0, add(fresh, "O", "b"));
    EXPECT_EQ("O=b", text_of(fresh));
    EXPECT_EQ(1, fresh.Get_DN_ItemCount());
    C_KOA_DN_STRING any;
    EXPECT_EQ(0, add(any, "T", "b"));
}

TEST(DnString, TextLimitsAreRefusedNotCut) {
    C_KOA_DN_STRING dn;
    const std::string full = "CN=" + std::string(65533, 'a');  // 65536 bytes
    EXPECT_EQ(0, set_text(dn, full));
    EXPECT_EQ(-5, set_text(dn, full + "b"));
    EXPECT_EQ(full, text_of(dn));
    EXPECT_EQ(-5, dn.Set_DN_String(nullptr));
    EXPECT_GT(dn.Encode(nullptr), 65533);

    // Add_DN_Item stops at the 65536 bytes of the text.
    C_KOA_DN_STRING items;
    ASSERT_EQ(0, add(items, "CN", std::string(65000, 'a')));
    EXPECT_EQ(-5, add(items, "O", std::string(600, 'b')));
    EXPECT_EQ(1, items.Get_DN_ItemCount());
    ASSERT_EQ(0, add(items, "O", std::string(65536 - 65003 - 3, 'b')));
    EXPECT_EQ(65536u, std::strlen(items.Get_DN_String()));
    // Get_DN_Item hands out at most 511 bytes.
    char key[512], value[512];
    EXPECT_EQ(-1, items.Get_DN_Item(1, key, value));
    EXPECT_EQ(-1, items.Get_DN_Item(2, key, value));

    // A BMPString value holds at most 256 characters.
    std::string gbk;
    for (int i = 0; i < 128; ++i) gbk += "\xD6\xD0";
    for (int i = 0; i < 128; ++i) gbk += "a";
    ASSERT_EQ(0, set_text(dn, "CN=" + gbk));
    EXPECT_GT(dn.Encode(nullptr), 0);
    ASSERT_EQ(0, set_text(dn, "CN=" + gbk + "a"));
    EXPECT_EQ(-5, dn.Encode(nullptr));
    // An item of the base DN counts as well.
    C_KOA_DN_STRING based;
    std::string base = "O=" + gbk + "a";
    ASSERT_EQ(0, based.Set_BaseDN(const_cast<char*>(base.c_str())));
    EXPECT_EQ(-5, based.Encode(nullptr));
}

TEST(DnString, DecodesAsTheNameSays) {
    {
        Name n(X509_NAME_new());
        add_entry(n.get(), "ST", V_ASN1_PRINTABLESTRING, "x");
        EXPECT_EQ("S=x", decoded_text(name_der(n.get())));
    }
    {
        // Commas inside values are escaped, so the items stay apart.
        Name n(X509_NAME_new());
        add_entry(n.get(), "O", V_ASN1_PRINTABLESTRING, "A,B");
        add_entry(n.get(), "CN", V_ASN1_PRINTABLESTRING, "c");
        EXPECT_EQ("CN=c,O=A\\,B", decoded_text(name_der(n.get())));
        Name e(X509_NAME_new());
        add_entry(e.get(), "O", V_ASN1_PRINTABLESTRING, "A,");
        add_entry(e.get(), "CN", V_ASN1_PRINTABLESTRING, ",c");
        EXPECT_EQ("CN=\\,c,O=A\\,", decoded_text(name_der(e.get())));
    }
    {
        // UTF8String and BMPString as GBK; other attributes by their keyword
        // or dotted identifier; a multi-valued RDN joined by '+', the
        // attributes last first as RFC 4514 prints them.
        Name n(X509_NAME_new());
        add_entry(n.get(), "C", V_ASN1_PRINTABLESTRING, "CN");
        add_entry(n.get(), "O", MBSTRING_UTF8, "\xE4\xB8\xAD");
        add_entry(n.get(), "serialNumber", V_ASN1_PRINTABLESTRING, "42");
        add_entry(n.get(), "OU", V_ASN1_BMPSTRING, hex("7E C4 00 41"));
        add_entry(n.get(), "OU", V_ASN1_PRINTABLESTRING, "two", -1);
        add_entry(n.get(), "2.5.4.45", V_ASN1_UTF8STRING, "u");
        add_entry(n.get(), "emailAddress", V_ASN1_IA5STRING, "a@b");
        C_KOA_DN_STRING dn;
        const Bytes der = name_der(n.get());
        ASSERT_EQ(0, decode(dn, der));
        EXPECT_EQ("E=a@b,2.5.4.45=u,OU=\xD7\xE9" "A+OU=two,serialNumber=42,O=\xD6\xD0,C=CN", text_of(dn));
        EXPECT_EQ(7, dn.Get_DN_ItemCount());
        EXPECT_EQ(der, encoded(dn));  // written back as it came
        char key[512], value[512];
        ASSERT_EQ(0, dn.Get_DN_Item(4, key, value));
        EXPECT_STREQ("OU", key);
        EXPECT_STREQ("two", value);
    }
    // Decode leaves the base DN and the order alone, and bytes after the
    // Name are not read.
    C_KOA_DN_STRING dn;
    char base[] = "C=CN";
    dn.Set_BaseDN(base);
    ASSERT_EQ(0, decode(dn, concat({der_of("CN=a"), hex("FF")})));
    EXPECT_EQ("CN=a,C=CN", text_of(dn));
    EXPECT_EQ(0, dn.Decode(0, nullptr));
    EXPECT_EQ("CN=a,C=CN", text_of(dn));
}

TEST(DnString, DecodeReadsLongNames) {
    // Written with OpenSSL; values and texts of any length read whole.
    Name n(X509_NAME_new());
    add_entry(n.get(), "O", V_ASN1_PRINTABLESTRING, std::string(700, 'w'));
    add_entry(n.get(), "CN", V_ASN1_PRINTABLESTRING, std::string(300, 'v'));
    C_KOA_DN_STRING dn;
    ASSERT_EQ(0, decode(dn, name_der(n.get())));
    EXPECT_EQ("CN=" + std::string(300, 'v') + ",O=" + std::string(700, 'w'), text_of(dn));
    // A BMPString of 128 Chinese characters becomes 256 bytes of GBK.
    Bytes ucs;
    for (int i = 0; i < 128; ++i) ucs.insert(ucs.end(), {0x4E, 0x2D});
    Name b(X509_NAME_new());
    add_entry(b.get(), "CN", V_ASN1_BMPSTRING, ucs);
    long rc = 0;
    EXPECT_EQ(256u + 3, decoded_text(name_der(b.get()), &rc).size());
    EXPECT_EQ(0, rc);
    // The bound against hostile input: 1024 attributes.
    Bytes rdns;
    const Bytes one = hex("31 0A 30 08 06 03 55 04 03 13 01 61");
    for (int i = 0; i < 1025; ++i) rdns.insert(rdns.end(), one.begin(), one.end());
    auto name_of = [](const Bytes& content) {
        const size_t len = content.size();
        return concat({Bytes{0x30, 0x82, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)}, content});
    };
    ASSERT_EQ(0, set_text(dn, "L=keep"));
    EXPECT_EQ(-6, decode(dn, name_of(rdns)));
    EXPECT_EQ("L=keep", text_of(dn));
    rdns.resize(rdns.size() - one.size());
    ASSERT_EQ(0, decode(dn, name_of(rdns)));
    EXPECT_EQ(1024, dn.Get_DN_ItemCount());
}

TEST(DnString, DecodeRefusesHostileInput) {
    const char* cases[] = {
        "31 00",
        "30 02 31 00",                                     // an empty RDN
        "30 0E 31 0A 30 08 06 03 55 04 03 13 01 61 31 00",
        "30 05 31 03 30 01",
        "30 80 31 00 00 00",
        "30 0C 31 0A 30 08 06 03 55 04 03 13 02 61",       // value past the end
        "30 0D 31 0B 30 09 06 03 55 04 03 13 01 61 00",    // bytes after the value
        "30 0B 31 09 30 07 06 02 55 84 13 01 61",          // identifier cut short
        "30 0B 31 09 30 07 06 00 13 03 61 62 63",          // empty identifier
    };
    for (const char* c : cases) {
        long rc = 0;
        decoded_text(hex(c), &rc);
        EXPECT_EQ(-1, rc) << c;
    }
    C_KOA_DN_STRING dn;
    unsigned char der[] = {0x30, 0x00};
    EXPECT_EQ(-5, dn.Decode(-1, der));
    EXPECT_EQ(-1, dn.Decode(1, der));
}

TEST(DnString, CopiesAreIndependent) {
    C_KOA_DN_STRING a;
    char base[] = "C=CN";
    char order[] = "O,CN";
    a.Set_BaseDN(base);
    a.Set_DN_Order(1, order);
    ASSERT_EQ(0, set_text(a, "CN=a,O=b"));
    const std::string before = text_of(a);
    EXPECT_EQ("O=b,CN=a,C=CN", before);
    {
        C_KOA_DN_STRING b(a);
        EXPECT_EQ(before, text_of(b));
        EXPECT_EQ(encoded(a), encoded(b));
        ASSERT_EQ(0, set_text(b, "CN=z"));
        C_KOA_DN_STRING c;
        c = b;
        c = c;
        EXPECT_EQ("CN=z,C=CN", text_of(c));
    }
    EXPECT_EQ(before, text_of(a));
}

TEST(DnString, ReadNameOutlivesWhatReplacesIt) {
    // What a Decode made stays right through later calls: the text handed
    // out lives until the next Get_DN_String even when a Decode comes
    // between, copies keep the read (DER, entries) after the original is
    // gone, a failing Decode changes nothing, setters take over from it.
    const Bytes first = der_of("CN=Server One+UID=7,O=Org,C=CN");
    const Bytes second = der_of("CN=\xD6\xD0\xCE\xC4,C=CN");
    C_KOA_DN_STRING dn;
    ASSERT_EQ(0, decode(dn, first));
    const char* handed = dn.Get_DN_String();
    ASSERT_NE(nullptr, handed);
    ASSERT_EQ(0, decode(dn, second));
    EXPECT_STREQ("CN=Server One+UID=7,O=Org,C=CN", handed);
    EXPECT_EQ("CN=\xD6\xD0\xCE\xC4,C=CN", text_of(dn));
    EXPECT_EQ(second, encoded(dn));

    auto copy = std::make_unique<C_KOA_DN_STRING>();
    {
        C_KOA_DN_STRING original;
        ASSERT_EQ(0, decode(original, first));
        ASSERT_NE(nullptr, original.Get_DN_Entry(1));  // entries made before the copy
        *copy = original;
    }
    EXPECT_EQ(first, encoded(*copy));
    EXPECT_EQ("CN=Server One+UID=7,O=Org,C=CN", text_of(*copy));
    ASSERT_EQ(4, copy->Get_DN_EntryCount());
    const dnentry_struct* uid = copy->Get_DN_Entry(3);
    ASSERT_NE(nullptr, uid);
    EXPECT_EQ("UID", std::string(reinterpret_cast<char*>(uid->keyword->data), uid->keyword->length));
    EXPECT_EQ("7", std::string(reinterpret_cast<char*>(uid->utf8->data), uid->utf8->length));

    // A failing Decode: text, entries and DER as they were.
    EXPECT_EQ(-1, decode(*copy, hex("30 05 31 03 30 01 00")));
    EXPECT_EQ("CN=Server One+UID=7,O=Org,C=CN", text_of(*copy));
    EXPECT_EQ(uid, copy->Get_DN_Entry(3));
    EXPECT_EQ(first, encoded(*copy));

    // Setters after a Decode: the text set is the one written.
    ASSERT_EQ(0, set_text(*copy, "CN=b"));
    EXPECT_EQ("CN=b", text_of(*copy));
    EXPECT_EQ(der_of("CN=b"), encoded(*copy));
    EXPECT_EQ(4, copy->Get_DN_EntryCount());  // the entries are those of the Name read
    ASSERT_EQ(0, decode(*copy, first));
    ASSERT_EQ(0, add(*copy, "L", "x"));
    EXPECT_EQ("CN=Server One+UID=7,O=Org,C=CN,L=x", text_of(*copy));
    // The order applied to a read text changes it in place; Encode then
    // builds the Name from the text.
    ASSERT_EQ(0, decode(*copy, first));
    char order[] = "C,O,CN";
    copy->Set_DN_Order(1, order);
    EXPECT_EQ("C=CN,O=Org,CN=Server One+UID=7", text_of(*copy));
    EXPECT_NE(first, encoded(*copy));

    C_KOA_DN_STRING empty;
    empty.Set_DN_Order(1, nullptr);
    EXPECT_EQ("", text_of(empty));
    EXPECT_EQ(hex("30 00"), encoded(empty));
}

TEST(DnString, ConvertedValuesAreEscapedAtTheirEdges) {
    // BMPString and UTF8String values are converted and escaped in one
    // pass: the edge rules see the first and last character of the text,
    // and a GBK code whose trail byte is a backslash (0x815C) stays whole.
    struct {
        unsigned char tag;
        Bytes value;
        const char* gbk;
        const char* utf8;
    } cases[] = {
        {0x1E, hex("00 20 4E 2D 00 20"), "CN=\\ \xD6\xD0\\ ", "CN=\\ \xE4\xB8\xAD\\ "},
        {0x1E, hex("00 20"), "CN=\\ ", "CN=\\ "},
        {0x1E, hex("00 23 4E 2D 00 23"), "CN=\\#\xD6\xD0#", "CN=\\#\xE4\xB8\xAD#"},
        {0x1E, hex("4E 57 00 2C"), "CN=\x81\x5C\\,", "CN=\xE4\xB9\x97\\,"},
        {0x0C, hex("E4 B8 AD 09 20"), "CN=\xD6\xD0\\09\\ ", "CN=\xE4\xB8\xAD\\09\\ "},
        {0x0C, hex("F0 9F 98 80 20"), "CN=#0C05F09F988020", "CN=\xF0\x9F\x98\x80\\ "},
    };
    for (const auto& c : cases) {
        const Bytes der = tlv(0x30, tlv(0x31, tlv(0x30, concat({hex("06 03 55 04 03"), tlv(c.tag, c.value)}))));
        C_KOA_DN_STRING dn;
        ASSERT_EQ(0, decode(dn, der)) << c.gbk;
        EXPECT_EQ(c.gbk, text_of(dn));
        const char* utf8 = dn.Get_DN_String_UTF8();
        EXPECT_STREQ(c.utf8, utf8 ? utf8 : "<null>");
    }
}

TEST(DnString, AsciiValuesAreEscapedAlikeWhateverTheirType) {
    // The escapes of RFC 4514 at every place a text can have them: first,
    // second, in the middle, next to last and last, in short values and in
    // values longer than a word. A T61String and a UTF8String of the same
    // ASCII give the same text, in GBK and in UTF-8.
    struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"a", "a"},
        {" ", "\\ "},
        {"#", "\\#"},
        {"# #", "\\# #"},
        {"  ", "\\ \\ "},
        {"a b", "a b"},
        {",a", "\\,a"},
        {"a,", "a\\,"},
        {"a,b;c+d", "a\\,b\\;c\\+d"},
        {"Let's Encrypt Authority X3", "Let's Encrypt Authority X3"},
        {"DigiCert Global Root G2 ", "DigiCert Global Root G2\\ "},
        {"#hash in front, then <angles> and \"quotes\"\\", "\\#hash in front\\, then \\<angles\\> and \\\"quotes\\\"\\\\"},
        {"tab\tinside a long value", "tab\\09inside a long value"},
        {"x\x7F", "x\\7F"},
        {"the middle # and  spaces stay", "the middle # and  spaces stay"},
    };
    for (const auto& c : cases) {
        for (unsigned char tag : {0x14, 0x0C, 0x13}) {
            const Bytes der = tlv(0x30, tlv(0x31, tlv(0x30, concat({hex("06 03 55 04 03"), tlv(tag, bytes_of(std::string(c.value)))}))));
            C_KOA_DN_STRING dn;
            ASSERT_EQ(0, decode(dn, der)) << c.value;
            EXPECT_EQ(std::string("CN=") + c.text, text_of(dn)) << int(tag);
            const char* utf8 = dn.Get_DN_String_UTF8();
            EXPECT_STREQ((std::string("CN=") + c.text).c_str(), utf8 ? utf8 : "<null>") << int(tag);
        }
    }
}

TEST(DnString, EscapesAndCodesReadTheSameWhereverTheyFall) {
    // Values are read in pieces of 16, 8 and 4 bytes: what needs an escape,
    // a GBK code whose trail byte is a backslash and a character outside
    // ASCII give the same text at every place of values of every length
    // around those sizes. T61String bytes are GBK text; a UTF8String of
    // ASCII is its own text, with any other character it is converted.
    struct Piece {
        unsigned char tag;
        std::string bytes;  // put into a value of 'x' at a place
        std::string gbk;    // what it reads as
        std::string utf8;   // what Get_DN_String_UTF8 gives, when set
    };
    const Piece pieces[] = {
        {0x14, ",", "\\,", ""},
        {0x14, "\x01", "\\01", ""},
        {0x14, "\x81\\", "\x81\\", ""},          // one code, its trail a backslash
        {0x14, "\x81\x81\\", "\x81\x81\\\\", ""},  // a code, then a backslash of its own
        {0x14, "\xFF\\", "\xFF\\\\", ""},         // no lead byte: the backslash is escaped
        {0x14, "\xD6\xD0;", "\xD6\xD0\\;", ""},
        {0x0C, "\xE4\xB8\xAD", "\xD6\xD0", "\xE4\xB8\xAD"},
        {0x0C, "\xE4\xB8\xAD+", "\xD6\xD0\\+", "\xE4\xB8\xAD\\+"},
        {0x0C, "\x7F", "\\7F", "\\7F"},
    };
    for (const Piece& p : pieces) {
        for (size_t len : {4, 5, 7, 8, 9, 12, 15, 16, 17, 20, 31, 32, 33, 48}) {
            for (size_t at = 1; at + p.bytes.size() < len; ++at) {
                const std::string before(at, 'x'), after(len - at - p.bytes.size(), 'x');
                const Bytes der = tlv(0x30, tlv(0x31, tlv(0x30, concat({hex("06 03 55 04 0A"), tlv(p.tag, bytes_of(before + p.bytes + after))}))));
                C_KOA_DN_STRING dn;
                ASSERT_EQ(0, decode(dn, der));
                EXPECT_EQ("O=" + before + p.gbk + after, text_of(dn)) << len << " " << at;
                if (p.utf8.empty()) continue;
                const char* utf8 = dn.Get_DN_String_UTF8();
                EXPECT_STREQ(("O=" + before + p.utf8 + after).c_str(), utf8 ? utf8 : "<null>") << len << " " << at;
            }
        }
    }
}
