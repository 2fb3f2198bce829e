// The Name walk reads the short headers of RDNs, attributes, types and
// values itself and hands every other header to the cursor: both ways must
// take and refuse the same Names and hand over the same attributes. The
// attribute table's lookups by identifier and by keyword must find each row.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/name_check.h"
#include "koaenc/name.h"
#include "name/name_text.h"
#include "support/test_util.h"

using namespace koatest;
using koa::DerCursor;
using koa::DerElement;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An element whose length is written in the long form of k octets even
// where the short form fits (BER, refused) or where it is needed (DER).
Bytes long_tlv(unsigned char identifier, const Bytes& content, int k) {
    Bytes out{identifier, static_cast<unsigned char>(0x80 | k)};
    for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(content.size() >> (8 * i)));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

struct Seen {
    long rdn;
    std::string type;   // hex of the identifier's content
    std::string value;  // hex of the value's whole element
    int tag, cls;
    bool constructed;
    bool operator==(const Seen& o) const {
        return rdn == o.rdn && type == o.type && value == o.value && tag == o.tag && cls == o.cls &&
               constructed == o.constructed;
    }
};

// What a walk hands over; false when it refuses the Name.
bool walk(const Bytes& der, std::vector<Seen>* seen) {
    DerCursor c(der.data(), der.size());
    DerElement name;
    const bool ok = koa::walk_name(c, &name, [&](long rdn, const DerElement& type, const DerElement& value) {
        EXPECT_EQ(type.start + type.header_len, type.content);
        EXPECT_EQ(0x06, type.identifier);
        seen->push_back(Seen{rdn, to_hex(type.content, type.length), to_hex(value.start, value.size()), value.tag,
                             value.cls, value.constructed});
    });
    // A Name taken is read whole; one refused leaves the cursor.
    EXPECT_EQ(der.size(), ok ? name.size() : c.remaining());
    return ok;
}

}  // namespace

TEST(NameWalk, LongAndShortHeadersReadAlike) {
    const Bytes cn = hex("06 03 55 04 03");
    const Bytes value = tlv(0x0C, bytes_of(std::string("abc")));
    const Bytes long_text(200, 'x');  // needs the long form
    const Bytes long_oid = cat({hex("2B 06 01 04 01"), Bytes(140, 0x81), hex("01")});
    Bytes twenty;
    for (int i = 0; i < 20; ++i) twenty = cat({twenty, seq({cn, value})});
    struct Case {
        const char* what;
        Bytes der;
        bool ok;
    } cases[] = {
        {"short everywhere", seq({tlv(0x31, seq({cn, value})), tlv(0x31, cat({seq({cn, value}), seq({cn, value})}))}),
         true},
        {"a long value", seq({tlv(0x31, seq({cn, tlv(0x13, long_text)}))}), true},
        {"a long identifier", seq({tlv(0x31, seq({tlv(0x06, long_oid), value}))}), true},
        {"a long RDN of short attributes", seq({tlv(0x31, twenty)}), true},
        {"a value in the two-octet long form", seq({tlv(0x31, seq({cn, long_tlv(0x13, Bytes(300, 'y'), 2)}))}), true},
        // BER lengths at each level, refused by the cursor's rules.
        {"RDN length in the long form", seq({long_tlv(0x31, seq({cn, value}), 1)}), false},
        {"attribute length in the long form", seq({tlv(0x31, long_tlv(0x30, cat({cn, value}), 1))}), false},
        {"type length in the long form", seq({tlv(0x31, seq({long_tlv(0x06, hex("55 04 03"), 1), value}))}), false},
        {"value length in the long form", seq({tlv(0x31, seq({cn, long_tlv(0x0C, hex("61"), 1)}))}), false},
        {"value length with a leading zero", seq({tlv(0x31, seq({cn, long_tlv(0x13, long_text, 2)}))}), false},
        {"indefinite value length", seq({tlv(0x31, seq({cn, hex("0C 80 61 00 00")}))}), false},
        // Lengths past their bound, short and long.
        {"RDN past the Name", hex("30 05 31 07 30 05 06 03 55"), false},
        {"attribute past the RDN", cat({hex("30 0C 31 0A 30 0B"), cn, value}), false},
        {"type past the attribute", seq({tlv(0x31, seq({hex("06 09 55 04 03"), value}))}), false},
        {"value past the attribute", seq({tlv(0x31, seq({cn, hex("0C 09 61")}))}), false},
        {"long value past the attribute", seq({tlv(0x31, seq({cn, hex("13 81 C8 61")}))}), false},
        // Identifiers the value may not have, whichever path reads them.
        {"a high tag value", seq({tlv(0x31, seq({cn, hex("1F 20 01 61")}))}), false},
        {"a primitive EXTERNAL", seq({tlv(0x31, seq({cn, hex("08 01 61")}))}), false},
        {"a constructed EXTERNAL", seq({tlv(0x31, seq({cn, hex("28 00")}))}), false},
        {"a constructed PrintableString", seq({tlv(0x31, seq({cn, hex("33 03 04 01 61")}))}), false},
        {"an application-tagged value", seq({tlv(0x31, seq({cn, hex("41 01 61")}))}), false},
        {"a long BMPString of a surrogate", seq({tlv(0x31, seq({cn, tlv(0x1E, cat({Bytes(200, 0x00), hex("D8 00")}))}))}),
         false},
        {"a long UTF8String cut short", seq({tlv(0x31, seq({cn, tlv(0x0C, cat({long_text, hex("E5 BC")}))}))}), false},
        {"the type is no identifier", seq({tlv(0x31, seq({hex("04 03 55 04 03"), value}))}), false},
        {"a malformed long identifier", seq({tlv(0x31, seq({tlv(0x06, cat({long_oid, hex("81")})), value}))}), false},
    };
    for (const Case& c : cases) {
        std::vector<Seen> fast;
        EXPECT_EQ(c.ok, walk(c.der, &fast)) << c.what;
        // OpenSSL is the judge of every Name the walk takes; it takes BER
        // lengths and reads them, which the walk refuses.
        const unsigned char* p = c.der.data();
        X509_NAME* peer = d2i_X509_NAME(nullptr, &p, static_cast<long>(c.der.size()));
        if (c.ok) {
            ASSERT_NE(nullptr, peer) << c.what;
            EXPECT_EQ(static_cast<size_t>(X509_NAME_entry_count(peer)), fast.size()) << c.what;
            for (size_t i = 0; i < fast.size(); ++i) {
                const X509_NAME_ENTRY* entry = X509_NAME_get_entry(peer, static_cast<int>(i));
                EXPECT_EQ(X509_NAME_ENTRY_set(entry) + 1, fast[i].rdn) << c.what;
            }
        }
        X509_NAME_free(peer);
    }
}

TEST(NameWalk, HandsOverTheAttributesInOrder) {
    const Bytes der = seq({tlv(0x31, seq({hex("06 03 55 04 06"), hex("13 02 43 4E")})),
                           tlv(0x31, cat({seq({hex("06 03 55 04 0A"), long_tlv(0x0C, Bytes(130, 'o'), 1)}),
                                          seq({hex("06 03 55 04 03"), hex("30 03 02 01 07")})}))});
    std::vector<Seen> seen;
    ASSERT_TRUE(walk(der, &seen));
    const std::vector<Seen> want = {
        {1, to_hex(hex("55 04 06")), to_hex(hex("13 02 43 4E")), 19, 0, false},
        {2, to_hex(hex("55 04 0A")), to_hex(long_tlv(0x0C, Bytes(130, 'o'), 1)), 12, 0, false},
        {2, to_hex(hex("55 04 03")), to_hex(hex("30 03 02 01 07")), 16, 0, true},
    };
    ASSERT_EQ(want.size(), seen.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(want[i] == seen[i]) << i << " " << seen[i].value;
}

TEST(AttributeTable, EveryRowIsFoundByItsIdentifierAndKeyword) {
    for (size_t i = 0; i < koa::kAttributeRowCount; ++i) {
        const koa::AttributeRow& row = koa::kAttributeRows[i];
        EXPECT_EQ(&row, koa::attribute_row(row.oid.data, row.oid.length)) << row.keyword;
        EXPECT_EQ(&row, koa::attribute_row(row.keyword, std::strlen(row.keyword))) << row.keyword;
        // One octet more or less, or another last octet, is another identifier.
        Bytes longer(row.oid.data, row.oid.data + row.oid.length);
        longer.push_back(0x01);
        EXPECT_EQ(nullptr, koa::attribute_row(longer.data(), longer.size())) << row.keyword;
        EXPECT_NE(&row, koa::attribute_row(row.oid.data, row.oid.length - 1)) << row.keyword;
    }
    for (const char* unknown : {"55 04 00", "55 04 7F", "55 04 81 00", "55 05 03", "56 04 03", "2A 86 48 86 F7 0D 01 09 02",
                                "09 92 26 89 93 F2 2C 64 01 02", "2B 06 01 04 01 82 37 3C 02 01 04"}) {
        const Bytes oid = hex(unknown);
        EXPECT_EQ(nullptr, koa::attribute_row(oid.data(), oid.size())) << unknown;
    }
    EXPECT_EQ(nullptr, koa::attribute_row(static_cast<const unsigned char*>(nullptr), 0));
}

TEST(NameWalk, BmpSurrogatesAreFoundAtEveryPlace) {
    // BMPStrings are checked four characters at a time: a surrogate (and
    // its neighbours, which are characters) at each place of a word and in
    // the tail, judged by OpenSSL too.
    struct {
        unsigned char hi, lo;
        bool ok;
    } chars[] = {{0xD8, 0x00, false}, {0xDB, 0xFF, false}, {0xDC, 0x00, false}, {0xDF, 0xFF, false},
                 {0xD7, 0xFF, true},  {0xE0, 0x00, true},  {0x00, 0xD8, true},  {0x4E, 0x2D, true}};
    for (const auto& ch : chars) {
        for (size_t units : {1, 3, 4, 7, 9}) {
            for (size_t at = 0; at < units; ++at) {
                Bytes text;
                for (size_t k = 0; k < units; ++k) {
                    text.push_back(k == at ? ch.hi : 0x00);
                    text.push_back(k == at ? ch.lo : 0x41);
                }
                const Bytes der = seq({tlv(0x31, seq({hex("06 03 55 04 03"), tlv(0x1E, text)}))});
                std::vector<Seen> seen;
                EXPECT_EQ(ch.ok, walk(der, &seen)) << to_hex(text);
                const unsigned char* p = der.data();
                X509_NAME* peer = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
                EXPECT_EQ(ch.ok, peer != nullptr) << "OpenSSL disagrees: " << to_hex(text);
                X509_NAME_free(peer);
            }
        }
    }
}

TEST(NameWalk, Utf8OfAsciiIsKnownWithoutMissingAByte) {
    // A UTF8String of ASCII is taken by words (overlapping at the end, four
    // octets below eight): one octet of 0x80 or above at any place of any
    // length sends it to the full check, which refuses a lone continuation
    // and takes a whole character.
    for (size_t n = 1; n <= 19; ++n) {
        const Bytes ascii(n, 'a');
        std::vector<Seen> seen;
        EXPECT_TRUE(walk(seq({tlv(0x31, seq({hex("06 03 55 04 03"), tlv(0x0C, ascii)}))}), &seen)) << n;
        for (size_t at = 0; at < n; ++at) {
            Bytes lone = ascii;
            lone[at] = 0x80;
            EXPECT_FALSE(walk(seq({tlv(0x31, seq({hex("06 03 55 04 03"), tlv(0x0C, lone)}))}), &seen)) << n << "@" << at;
            Bytes whole = ascii;
            whole.insert(whole.begin() + static_cast<long>(at), {0xC3, 0xA9});
            whole.resize(n);
            if (at + 2 <= n) {
                EXPECT_TRUE(walk(seq({tlv(0x31, seq({hex("06 03 55 04 03"), tlv(0x0C, whole)}))}), &seen))
                    << n << "@" << at;
                C_KOA_DN_STRING dn;
                const Bytes der = seq({tlv(0x31, seq({hex("06 03 55 04 03"), tlv(0x0C, whole)}))});
                ASSERT_EQ(0, dn.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())));
                const std::string text = dn.Get_DN_String();
                EXPECT_EQ(std::string::npos, text.find('#')) << "a character GBK holds is text: " << text;
                EXPECT_NE(std::string::npos, text.find("\xA8\xA6")) << "é as GBK: " << text;
            }
        }
    }
}
