// Names as the world writes them: RFC 4514 escaping, UTF8String and
// BMPString Chinese text, characters GBK does not have, unknown attributes,
// multi-valued RDNs; judged by OpenSSL's X509_NAME parser and printer, and
// walked over the names of the system root store.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "openssl_names.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

long set_text(C_KOA_DN_STRING& dn, const std::string& text) { return dn.Set_DN_String(const_cast<char*>(text.c_str())); }

Bytes der_of(const std::string& text) {
    C_KOA_DN_STRING dn;
    EXPECT_EQ(0, set_text(dn, text));
    return encoded(dn);
}

// OpenSSL's RFC 2253 text with UTF-8 output (bytes above 0x7F left as
// UTF-8), the form our UTF-8 text follows.
std::string openssl_text(X509_NAME* name) { return print_name(name_der(name)); }

// Our keywords where OpenSSL's differ: S for ST, E for emailAddress.
std::string as_openssl_keywords(const std::string& ours) {
    std::string out;
    size_t i = 0;
    bool at_item = true;
    while (i < ours.size()) {
        if (at_item) {
            if (ours.compare(i, 2, "S=") == 0) {
                out += "ST=";
                i += 2;
            } else if (ours.compare(i, 2, "E=") == 0) {
                out += "emailAddress=";
                i += 2;
            }
            at_item = false;
            continue;
        }
        const char c = ours[i++];
        out += c;
        if (c == '\\' && i < ours.size()) {
            out += ours[i++];
        } else if (c == ',' || c == '+') {
            at_item = true;
        }
    }
    return out;
}

struct DecodedName {
    C_KOA_DN_STRING dn;
    long rc = 0;
    std::string gbk, utf8;
    explicit DecodedName(const Bytes& der) {
        rc = decode(dn, der);
        const char* g = dn.Get_DN_String();
        gbk = g ? g : "<null>";
        const char* u = dn.Get_DN_String_UTF8();
        utf8 = u ? u : "<null>";
    }
};

}  // namespace

TEST(DnText, EscapesAsRfc4514AndReadsTheEscapesBack) {
    struct {
        const char* value;    // the CN value
        const char* escaped;  // as our text and OpenSSL's print it
    } cases[] = {
        {"GoDaddy.com, Inc.", "GoDaddy.com\\, Inc."},
        {"a+b", "a\\+b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"<x>;y", "\\<x\\>\\;y"},
        {"#hash", "\\#hash"},
        {"mid#dle", "mid#dle"},
        {" lead", "\\ lead"},
        {"trail ", "trail\\ "},
        {"in side", "in side"},
        {"tab\there", "tab\\09here"},
        {"=equals", "=equals"},
    };
    for (const auto& c : cases) {
        Name theirs(X509_NAME_new());
        add_entry(theirs.get(), "CN", MBSTRING_UTF8, c.value);
        const Bytes der = name_der(theirs.get());
        const std::string expected = std::string("CN=") + c.escaped;
        EXPECT_EQ(expected, openssl_text(theirs.get())) << c.value;
        DecodedName ours(der);
        ASSERT_EQ(0, ours.rc) << c.value;
        EXPECT_EQ(expected, ours.gbk) << c.value;
        EXPECT_EQ(expected, ours.utf8) << c.value;
        char key[512], value[512];
        ASSERT_EQ(0, ours.dn.Get_DN_Item(1, key, value)) << c.value;
        EXPECT_STREQ(c.value, value);
        // The text read back gives a Name OpenSSL finds equal.
        Name again = parse_name(der_of(expected));
        ASSERT_TRUE(again) << c.value;
        EXPECT_EQ(0, X509_NAME_cmp(again.get(), theirs.get())) << c.value;
        // Add_DN_Item escapes what it is given.
        C_KOA_DN_STRING added;
        ASSERT_EQ(0, added.Add_DN_Item(const_cast<char*>("CN"), const_cast<char*>(c.value)));
        EXPECT_EQ(expected, std::string(added.Get_DN_String())) << c.value;
    }
    // Two items, not three: the comma of O's value is escaped.
    Name godaddy(X509_NAME_new());
    add_entry(godaddy.get(), "C", V_ASN1_PRINTABLESTRING, "US");
    add_entry(godaddy.get(), "O", V_ASN1_PRINTABLESTRING, "GoDaddy.com, Inc.");
    DecodedName g(name_der(godaddy.get()));
    EXPECT_EQ("O=GoDaddy.com\\, Inc.,C=US", g.gbk);
    EXPECT_EQ(2, g.dn.Get_DN_ItemCount());
}

TEST(DnText, MultiValuedRdnsAndTextWithoutEscapes) {
    // RFC 4514 '+' joins the attributes of one RDN, both ways.
    Name theirs(X509_NAME_new());
    add_entry(theirs.get(), "C", V_ASN1_PRINTABLESTRING, "CN");
    add_entry(theirs.get(), "CN", V_ASN1_PRINTABLESTRING, "a");
    add_entry(theirs.get(), "UID", V_ASN1_UTF8STRING, "u1", -1);
    DecodedName ours(name_der(theirs.get()));
    EXPECT_EQ(openssl_text(theirs.get()), ours.utf8);
    Name again = parse_name(der_of(ours.gbk));
    ASSERT_TRUE(again);
    EXPECT_EQ(0, X509_NAME_cmp(again.get(), theirs.get()));
    EXPECT_EQ(2, X509_NAME_entry_count(again.get()) - 1);  // two attributes in the second RDN
    EXPECT_EQ(X509_NAME_ENTRY_set(X509_NAME_get_entry(again.get(), 1)),
              X509_NAME_ENTRY_set(X509_NAME_get_entry(again.get(), 2)));
    // A '+' before a part that names no attribute is text, as it always was.
    struct {
        const char* text;
        const char* openssl;
    } plain[] = {
        {"O=A+B", "O=A\\+B"},
        {"CN=1+1=2", "CN=1\\+1=2"},
        {"O=x+T=y", "O=x\\+T=y"},
        {"CN=x+O=y", "O=y+CN=x"},
        {"CN=x+2.5.4.45=y", "x500UniqueIdentifier=y+CN=x"},
        {"CN=#1", "CN=\\#1"},      // no DER element: text
        {"CN=#0C0161", "CN=a"},     // RFC 4514's hex form
        {"CN=\\#0C0161", "CN=\\#0C0161"},
    };
    for (const auto& c : plain) {
        Name n = parse_name(der_of(c.text));
        ASSERT_TRUE(n) << c.text;
        EXPECT_EQ(c.openssl, print_name(name_der(n.get()))) << c.text;
    }
}

TEST(DnText, ChineseInUtf8StringAndBmpStringReadAsGbkAndUtf8) {
    // 张三 in UTF8String (openssl req -utf8) and in BMPString; 北京 in both.
    const std::string zhang_utf8 = "\xE5\xBC\xA0\xE4\xB8\x89", zhang_gbk = "\xD5\xC5\xC8\xFD";
    const std::string beijing_utf8 = "\xE5\x8C\x97\xE4\xBA\xAC", beijing_gbk = "\xB1\xB1\xBE\xA9";
    Name theirs(X509_NAME_new());
    add_entry(theirs.get(), "C", V_ASN1_PRINTABLESTRING, "CN");
    add_entry(theirs.get(), "ST", V_ASN1_UTF8STRING, beijing_utf8);
    add_entry(theirs.get(), "O", V_ASN1_BMPSTRING, hex("53 17 4E AC"));  // 北京
    add_entry(theirs.get(), "CN", V_ASN1_UTF8STRING, zhang_utf8);
    const Bytes der = name_der(theirs.get());
    DecodedName ours(der);
    ASSERT_EQ(0, ours.rc);
    EXPECT_EQ("CN=" + zhang_gbk + ",O=" + beijing_gbk + ",S=" + beijing_gbk + ",C=CN", ours.gbk);
    EXPECT_EQ(openssl_text(theirs.get()), as_openssl_keywords(ours.utf8));
    EXPECT_EQ(der, encoded(ours.dn));
    // The fixed fields read GBK as well, and the Name is written back whole.
    C_KOA_RDNSequence fields;
    ASSERT_EQ(0, decode(fields, der));
    EXPECT_EQ(zhang_gbk, fields.Get_CN_Name()->name);
    EXPECT_EQ(beijing_gbk, fields.Get_S_Name()->name);
    EXPECT_EQ(der, encoded(fields));
    // From GBK text, OpenSSL reads the same characters.
    C_KOA_DN_STRING dn;
    ASSERT_EQ(0, set_text(dn, ours.gbk));
    Name back = parse_name(encoded(dn));
    ASSERT_TRUE(back);
    EXPECT_EQ(openssl_text(theirs.get()), openssl_text(back.get()));
}

TEST(DnText, ValuesGbkCannotHoldLoseNothing) {
    // E-Tuğra's ğ (U+011F) and an emoji (U+1F600) have no GBK code.
    const std::string etugra = "E-Tu\xC4\x9Fra", emoji = "\xF0\x9F\x98\x80 ok";
    Name theirs(X509_NAME_new());
    add_entry(theirs.get(), "C", V_ASN1_PRINTABLESTRING, "TR");
    add_entry(theirs.get(), "O", V_ASN1_UTF8STRING, etugra);
    add_entry(theirs.get(), "OU", V_ASN1_UNIVERSALSTRING, hex("00 01 F6 00 00 00 00 20 00 00 00 6F 00 00 00 6B"));
    add_entry(theirs.get(), "CN", V_ASN1_UTF8STRING, emoji);
    const Bytes der = name_der(theirs.get());
    DecodedName ours(der);
    ASSERT_EQ(0, ours.rc);
    // GBK text: the hex form of each such value; UTF-8 text: the characters.
    EXPECT_EQ("CN=#0C07F09F9880206F6B,OU=#1C100001F600000000200000006F0000006B,O=#0C08452D5475C49F7261,C=TR",
              ours.gbk);
    EXPECT_EQ("CN=" + emoji + ",OU=" + emoji + ",O=" + etugra + ",C=TR", ours.utf8);
    EXPECT_EQ(openssl_text(theirs.get()), ours.utf8);
    EXPECT_EQ(der, encoded(ours.dn));
    // The GBK text, set again, gives back the same Name byte for byte.
    C_KOA_DN_STRING again;
    ASSERT_EQ(0, set_text(again, ours.gbk));
    EXPECT_EQ(to_hex(der), to_hex(encoded(again)));
    // Each attribute is there with its type and bytes.
    ASSERT_EQ(4, ours.dn.Get_DN_EntryCount());
    dnentry_struct* o = ours.dn.Get_DN_Entry(2);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(2, o->rdn);
    EXPECT_EQ("2.5.4.10", std::string(reinterpret_cast<char*>(o->oid->data)));
    EXPECT_EQ("O", std::string(reinterpret_cast<char*>(o->keyword->data)));
    EXPECT_EQ(12, o->type);
    EXPECT_EQ(bytes_of(etugra), bytes_of(o->value));
    EXPECT_EQ(bytes_of(etugra), bytes_of(o->utf8));
    EXPECT_EQ(concat({hex("0C 08"), bytes_of(etugra)}), bytes_of(o->der));
    dnentry_struct* ou = ours.dn.Get_DN_Entry(3);
    EXPECT_EQ(28, ou->type);
    EXPECT_EQ(bytes_of(emoji), bytes_of(ou->utf8));
    EXPECT_EQ(nullptr, ours.dn.Get_DN_Entry(5));
    EXPECT_EQ(nullptr, ours.dn.Get_DN_Entry(0));
    // A copy keeps all of it.
    C_KOA_DN_STRING copy(ours.dn);
    EXPECT_EQ(der, encoded(copy));
    EXPECT_EQ(ours.utf8, std::string(copy.Get_DN_String_UTF8()));
    // Once the text changes, Encode builds from the text and UTF-8 follows it.
    ASSERT_EQ(0, set_text(copy, "CN=x"));
    EXPECT_EQ("CN=x", std::string(copy.Get_DN_String_UTF8()));
    EXPECT_EQ("CN=x", print_name(encoded(copy)));
}

TEST(DnText, EveryAttributeHasAKeywordOrItsIdentifier) {
    // Attributes of real CA and EV names, printed as OpenSSL names them, and
    // an attribute neither knows, with a value that is no string.
    struct {
        const char* field;  // as OpenSSL takes it
        const char* ours;   // the keyword of our text
    } rows[] = {
        {"serialNumber", "serialNumber"}, {"GN", "GN"}, {"SN", "SN"}, {"title", "title"}, {"street", "street"},
        {"postalCode", "postalCode"}, {"businessCategory", "businessCategory"},
        {"organizationIdentifier", "organizationIdentifier"}, {"DC", "DC"}, {"UID", "UID"},
        {"jurisdictionC", "jurisdictionC"}, {"jurisdictionST", "jurisdictionST"}, {"jurisdictionL", "jurisdictionL"},
        {"initials", "initials"}, {"dnQualifier", "dnQualifier"}, {"pseudonym", "pseudonym"},
        {"description", "description"}, {"name", "name"}, {"generationQualifier", "generationQualifier"},
    };
    for (const auto& r : rows) {
        Name theirs(X509_NAME_new());
        add_entry(theirs.get(), r.field, V_ASN1_UTF8STRING, "v");
        DecodedName ours(name_der(theirs.get()));
        ASSERT_EQ(0, ours.rc) << r.field;
        EXPECT_EQ(std::string(r.ours) + "=v", ours.gbk) << r.field;
        EXPECT_EQ(openssl_text(theirs.get()), ours.utf8) << r.field;
        // And the keyword writes the same attribute.
        Name back = parse_name(der_of(ours.gbk));
        ASSERT_TRUE(back);
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(theirs.get(), 0))),
                  OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(back.get(), 0))))
            << r.field;
    }
    // Long names are read too: commonName=a, givenName=b, surname=c.
    // (One RDN, its SET sorted as DER wants it, printed last first.)
    EXPECT_EQ("GN=b+SN=c+CN=a", print_name(der_of("commonName=a+givenName=b+surname=c")));
    // Unknown to both: its dotted identifier; a non-string value as #hex,
    // which OpenSSL prints the same way.
    const Bytes unknown = hex("30 17 31 15 30 13 06 0A 2B 06 01 04 01 82 C9 2D 01 01 30 05 02 01 05 01 01");
    DecodedName u(unknown);
    ASSERT_EQ(0, u.rc);
    EXPECT_EQ("1.3.6.1.4.1.42157.1.1=#30050201050101", u.gbk);
    EXPECT_EQ(print_name(unknown), u.utf8);
    EXPECT_EQ(unknown, encoded(u.dn));
    C_KOA_DN_STRING again;
    ASSERT_EQ(0, set_text(again, u.gbk));
    EXPECT_EQ(to_hex(unknown), to_hex(encoded(again)));
    // A string value of an identifier OpenSSL does not know: OpenSSL dumps it
    // as hex, we print the string (a documented difference).
    DecodedName s(hex("30 13 31 11 30 0F 06 0A 2B 06 01 04 01 82 C9 2D 01 01 0C 01 61"));
    EXPECT_EQ("1.3.6.1.4.1.42157.1.1=a", s.gbk);
}

// ---- the system root store ----------------------------------------------------

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

std::vector<std::unique_ptr<X509, X509Free>> root_store() {
    std::vector<std::unique_ptr<X509, X509Free>> certs;
    FILE* f = std::fopen("/etc/ssl/certs/ca-certificates.crt", "r");
    if (f == nullptr) return certs;
    while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) certs.emplace_back(x);
    std::fclose(f);
    ERR_clear_error();
    return certs;
}

// True when OpenSSL has a short name for every attribute and every value is
// a string: then its RFC 2253 text and ours say the same.
bool comparable(X509_NAME* name) {
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) == NID_undef) return false;
    }
    return true;
}

}  // namespace

TEST(DnText, EveryNameOfTheRootStoreRoundTripsAndReadsAsOpenSslReadsIt) {
    const auto certs = root_store();
    if (certs.empty()) GTEST_SKIP() << "no system root store";
    size_t names = 0, compared = 0, fields_read = 0, escaped = 0;
    for (const auto& cert : certs) {
        for (X509_NAME* name : {X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())}) {
            const Bytes der = name_der(name);
            ++names;
            DecodedName ours(der);
            ASSERT_EQ(0, ours.rc) << print_name(der);
            EXPECT_EQ(der, encoded(ours.dn)) << print_name(der);
            if (comparable(name)) {
                EXPECT_EQ(openssl_text(name), as_openssl_keywords(ours.utf8));
                ++compared;
            }
            if (ours.gbk.find('\\') != std::string::npos) ++escaped;
            // The GBK text names the same entity to OpenSSL.
            Name again = parse_name(der_of(ours.gbk));
            ASSERT_TRUE(again) << ours.gbk;
            EXPECT_EQ(0, X509_NAME_cmp(again.get(), name)) << ours.gbk;
            // The fixed fields, where they can hold the name, write it back whole.
            C_KOA_RDNSequence fields;
            if (decode(fields, der) == 0) {
                ++fields_read;
                EXPECT_EQ(der, encoded(fields)) << print_name(der);
            }
        }
    }
    EXPECT_EQ(2 * certs.size(), names);
    EXPECT_GT(compared, names * 9 / 10);
    EXPECT_GT(fields_read, names * 9 / 10);
    EXPECT_GT(escaped, 0u);  // O=GoDaddy.com\, Inc. and the like
}

TEST(DnText, NamesTheOpensslCommandWritesInUtf8StringAndBmpString) {
    // openssl req -utf8 writes UTF8String; with string_mask pkix, BMPString.
    TempDir dir;
    write_file(dir.file("bmp.cnf"), bytes_of(std::string("[req]\ndistinguished_name = dn\nstring_mask = pkix\n[dn]\n")));
    const std::string subject = "/C=CN/O=\xE5\x8C\x97\xE4\xBA\xAC, \xE5\x85\xAC\xE5\x8F\xB8/CN=\xE5\xBC\xA0\xE4\xB8\x89+UID=\xC3\xBC" "1";
    for (const char* config : {"", "-config bmp.cnf"}) {
        int status = 0;
        run("cd " + dir.path + " && openssl req -x509 " + config +
                " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -utf8 -subj '" + subject +
                "' -keyout k.pem -outform DER -out c.der 2>/dev/null",
            &status);
        ASSERT_EQ(0, status) << config;
        const std::string printed = run("openssl x509 -inform DER -in " + dir.file("c.der") +
                                        " -noout -subject -nameopt RFC2253,-esc_msb");
        const Bytes cert = read_file(dir.file("c.der"));
        const unsigned char* p = cert.data();
        std::unique_ptr<X509, X509Free> x(d2i_X509(nullptr, &p, static_cast<long>(cert.size())));
        ASSERT_TRUE(x);
        const Bytes der = name_der(X509_get_subject_name(x.get()));
        DecodedName ours(der);
        ASSERT_EQ(0, ours.rc) << config;
        EXPECT_EQ(printed, "subject=" + as_openssl_keywords(ours.utf8) + "\n") << config;
        // GBK: 张三 and 北京, 公司; ü has a GBK code too (A8 B9).
        EXPECT_EQ("UID=\xA8\xB9" "1+CN=\xD5\xC5\xC8\xFD,O=\xB1\xB1\xBE\xA9\\, \xB9\xAB\xCB\xBE,C=CN", ours.gbk) << config;
        EXPECT_EQ(der, encoded(ours.dn));
    }
}

TEST(DnText, PythonCryptographyReadsTheNamesWeWrite) {
    // Python cryptography checks string types strictly (a PrintableString
    // holding '&' or '_' is refused); every name we write from text must be
    // readable by it, with the same attributes and values.
    if (std::system("python3 -c 'import cryptography' 2>/dev/null") != 0) GTEST_SKIP() << "no Python cryptography";
    const std::vector<std::string> texts = {
        "CN=A&B Co_1,O=x_y@z,C=CN",
        "CN=\xD5\xC5\xC8\xFD,O=\xB1\xB1\xBE\xA9\\, \xB9\xAB\xCB\xBE,S=\xB1\xB1\xBE\xA9,C=CN",
        "CN=a+UID=u1,E=ops@example.cn,DC=example,serialNumber=42,2.5.4.97=VATCN-1",
        "CN=#0C08452D5475C49F7261,OU=\\#not hex\\, really,C=TR",
    };
    TempDir dir;
    Pkey key = load_key("ec256");
    std::string expected;
    for (size_t i = 0; i < texts.size(); ++i) {
        const Bytes name = der_of(texts[i]);
        Name subject = parse_name(name);
        ASSERT_TRUE(subject) << texts[i];
        std::unique_ptr<X509, X509Free> x(X509_new());
        X509_set_version(x.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x.get()), static_cast<long>(i + 1));
        X509_set_subject_name(x.get(), subject.get());
        X509_set_issuer_name(x.get(), subject.get());
        X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
        X509_set_pubkey(x.get(), key.get());
        ASSERT_GT(X509_sign(x.get(), key.get(), EVP_sha256()), 0);
        unsigned char* der = nullptr;
        const int n = i2d_X509(x.get(), &der);
        write_file(dir.file("c" + std::to_string(i) + ".der"), Bytes(der, der + n));
        OPENSSL_free(der);
        // What we read from our own Name: identifier and UTF-8 value per attribute.
        C_KOA_DN_STRING dn;
        ASSERT_EQ(0, decode(dn, name));
        for (long k = 1; k <= dn.Get_DN_EntryCount(); ++k) {
            dnentry_struct* e = dn.Get_DN_Entry(k);
            expected += std::string(reinterpret_cast<char*>(e->oid->data)) + "=" +
                        std::string(reinterpret_cast<char*>(e->utf8->data), static_cast<size_t>(e->utf8->length)) + "\n";
        }
        expected += "--\n";
    }
    const std::string script =
        "import sys\n"
        "from cryptography import x509\n"
        "for i in range(" + std::to_string(texts.size()) + "):\n"
        "    c = x509.load_der_x509_certificate(open(sys.argv[1] + '/c%d.der' % i, 'rb').read())\n"
        "    for rdn in c.subject.rdns:\n"
        "        for a in rdn:\n"
        "            sys.stdout.buffer.write((a.oid.dotted_string + '=' + a.value + '\\n').encode('utf-8'))\n"
        "    print('--')\n";
    write_file(dir.file("read.py"), bytes_of(script));
    int status = 0;
    const std::string theirs = run("python3 " + dir.file("read.py") + " " + dir.path + " 2>&1", &status);
    EXPECT_EQ(0, status) << theirs;
    EXPECT_EQ(expected, theirs);
}
