// Identifiers of any length and arc size, as extension values and records
// hold them, against OpenSSL's text conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "extension/peer.h"
#include "foundation/codec.h"
#include "foundation/records.h"

using namespace koatest;

TEST(Identifier, TextOfAnyLengthBothWaysAsOpenSsl) {
    std::string many_arcs = "1.2";  // 81 content octets: text beyond the reader's stack buffer
    for (int i = 0; i < 40; ++i) many_arcs += ".1234";
    for (const char* text : {
             // subidentifiers of 9 octets (63 bits) and of 10 on either side
             "1.2.9223372036854775807", "1.2.9223372036854775808", "2.9223372036854775727",
             "2.9223372036854775728", many_arcs.c_str(),
             "0.0", "1.39", "2.0", "2.39", "2.40", "2.999.3", "1.2.840.113549.1.1.11",
             "1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120",  // 15 arcs
             "2.18446744073709551535",                                           // first subidentifier of 64 bits
             "1.2.4294967296.18446744073709551615",
         }) {
        const Bytes element = oid_element(text);
        ASSERT_GT(element.size(), 2u) << text;
        const Bytes content(element.begin() + 2, element.end());
        buffer_struct* out = nullptr;
        ASSERT_EQ(static_cast<long>(std::strlen(text)), koa::oid_bytes_text(content.data(), content.size(), &out))
            << text;
        EXPECT_STREQ(text, reinterpret_cast<char*>(out->data));
        buffer_struct* back = nullptr;
        ASSERT_EQ(static_cast<long>(content.size()), koa::oid_text_bytes(text, std::strlen(text), &back)) << text;
        EXPECT_EQ(content, bytes_of(back)) << text;
        EXPECT_TRUE(koa::oid_text_strict(text)) << text;
        koa::buffer_free(out);
        koa::buffer_free(back);
    }
}

// Arcs of any size both ways (a 2.25 identifier holds a 128-bit UUID), so an
// extension read under such an identifier is written back, not left out.
TEST(Identifier, ArcsOfAnySizeBothWays) {
    for (const char* text : {"2.25.329800735698586629295641978511506172918",
                             "1.2.340282366920938463463374607431768211456.0",
                             "2.340282366920938463463374607431768211375"}) {
        const Bytes element = oid_element(text);
        ASSERT_GT(element.size(), 2u) << text;
        const Bytes content(element.begin() + 2, element.end());
        buffer_struct* out = nullptr;
        ASSERT_GT(koa::oid_bytes_text(content.data(), content.size(), &out), 0) << text;
        EXPECT_STREQ(text, reinterpret_cast<char*>(out->data));
        buffer_struct* back = nullptr;
        ASSERT_EQ(static_cast<long>(content.size()), koa::oid_text_bytes(text, std::strlen(text), &back)) << text;
        EXPECT_EQ(content, bytes_of(back)) << text;
        koa::buffer_free(out);
        koa::buffer_free(back);
    }
    // An Extension under a UUID identifier reads as a self-defined one and
    // writes the same bytes.
    const Bytes uuid = oid_element("2.25.329800735698586629295641978511506172918");
    Bytes ext = {0x30, static_cast<unsigned char>(uuid.size() + 4)};
    ext.insert(ext.end(), uuid.begin(), uuid.end());
    ext.insert(ext.end(), {0x04, 0x02, 0x05, 0x00});
    C_KOA_SELFDEFEXT self;
    ASSERT_EQ(0, self.Decode(static_cast<long>(ext.size()), ext.data()));
    const long n = self.Encode(nullptr);
    ASSERT_EQ(static_cast<long>(ext.size()), n);
    Bytes again(static_cast<size_t>(n));
    self.Encode(again.data());
    EXPECT_EQ(ext, again);
    // Hostile text: an arc of more than 256 digits is refused.
    const std::string huge = "1.2." + std::string(257, '9');
    buffer_struct* none = nullptr;
    EXPECT_EQ(-5, koa::oid_text_bytes(huge.c_str(), huge.size(), &none));
    EXPECT_EQ(nullptr, none);
}

TEST(Identifier, MalformedBytesAndTextAreRefused) {
    buffer_struct* out = nullptr;
    for (const char* bad : {"80 01", "2A 80 03", "2A 83", "", "2A 03 80 80 01"}) {
        const Bytes b = hex(bad);
        EXPECT_EQ(-1, koa::oid_bytes_text(b.data(), b.size(), &out)) << bad;
    }
    EXPECT_EQ(nullptr, out);
    // The text rule of self-defined extensions: any non-digit separates, an
    // empty arc is 0, separators after the last digit are ignored.
    struct {
        const char* text;
        const char* content;
    } lenient[] = {{"1.2.", "2A"}, {"1 2,3", "2A 03"}, {"1..5", "28 05"}, {"2..", nullptr},
                   {"3.1", nullptr}, {"1.40", nullptr}, {"", nullptr}, {"abc", nullptr},
                   {"1.18446744073709551616", nullptr}};
    for (const auto& c : lenient) {
        buffer_struct* b = nullptr;
        const long rc = koa::oid_text_bytes(c.text, std::strlen(c.text), &b);
        if (c.content == nullptr) {
            EXPECT_EQ(-5, rc) << c.text;
        } else {
            EXPECT_EQ(hex(c.content), bytes_of(b)) << c.text;
        }
        koa::buffer_free(b);
    }
    for (const char* bad : {"1", "1.", ".1.2", "1..2", "1.2a", " 1.2", ""}) EXPECT_FALSE(koa::oid_text_strict(bad)) << bad;
    EXPECT_FALSE(koa::oid_text_strict(nullptr));
}
