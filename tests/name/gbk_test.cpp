// The GBK table and the conversions built on it, against glibc's iconv as
// an independent GBK implementation.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "name/gbk.h"
#include "name/gbk_table.h"
#include "support/test_util.h"

using namespace koa;
using koatest::Bytes;
using koatest::hex;
using koatest::to_hex;

namespace {

using Conversion = long (*)(const unsigned char*, size_t, unsigned char*, size_t, size_t*);

// Runs a conversion into an area of exactly the size rule's bytes, with a
// guard after it; fails the test on a write past the area.
Bytes convert(Conversion f, const Bytes& in, size_t capacity, long* rc = nullptr) {
    // The eight extra bytes also keep out.data() non-null when capacity is 0, so an empty area is
    // never mistaken for the counting call below, which passes null.
    Bytes out(capacity + 8, 0xEE);
    // This starts at a value other than the 0 that counted starts from, so a conversion that
    // returns 0 without storing its length fails the comparison further down.
    size_t n = 12345;
    const long r = f(in.data(), in.size(), out.data(), capacity, &n);
    if (rc) *rc = r;
    for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(0xEE, out[i]) << "wrote past the area";
    // A refusal and a conversion to nothing both come back empty. A test that expects a refusal
    // therefore has to look at rc as well.
    if (r < 0) return Bytes();
    EXPECT_LE(n, capacity);
    // Counting alone gives the same length.
    size_t counted = 0;
    // A null area with capacity 0 must return 0 here, not KOA_E_FULL. It is a request for the
    // length.
    EXPECT_EQ(0, f(in.data(), in.size(), nullptr, 0, &counted));
    EXPECT_EQ(n, counted);
    out.resize(n);
    return out;
}

// Each wrapper pairs a conversion with its own size rule, so every call through one also tests
// that the rule leaves enough room. The return code is not passed on: a refusal would show as an
// empty result that differs from the expected bytes.
Bytes gbk_to_bmp(const Bytes& in) { return convert(GbkToBmp, in, gbk_to_bmp_size(in.size())); }
Bytes bmp_to_gbk(const Bytes& in) { return convert(BmpToGbk, in, bmp_to_gbk_size(in.size())); }
Bytes gbk_to_utf8(const Bytes& in) { return convert(GbkToUtf8, in, gbk_to_utf8_size(in.size())); }
Bytes utf8_to_gbk(const Bytes& in) { return convert(Utf8ToGbk, in, utf8_to_gbk_size(in.size())); }

// iconv moves the pointers and lowers the counts as it goes, so the output length is the size of
// the area less what is left in ol. It returns -1 at the first sequence it cannot convert, which
// fails the test rather than shortening the comparison. The encodings used here have no shift
// state, so no closing flush call is needed.
Bytes iconv_convert(const char* to, const char* from, const Bytes& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(reinterpret_cast<iconv_t>(-1), cd);
    Bytes out(in.size() * 4 + 16);
    char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in.data()));
    size_t il = in.size();
    char* op = reinterpret_cast<char*>(out.data());
    size_t ol = out.size();
    EXPECT_NE(static_cast<size_t>(-1), iconv(cd, &ip, &il, &op, &ol));
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

}  // namespace

// The same pairs are held twice, sorted by GBK code in kGbkByCode and by UCS-2 value in kGbkByUcs.
// Strict ascent in each column rules out duplicates, and the look-ups in both directions then show
// that the two arrays describe one and the same one-to-one mapping.
TEST(GbkTable, HoldsEveryDoubleByteCodeOnce) {
    EXPECT_EQ(21791u, kGbkCount);
    EXPECT_EQ(0x8140, kGbkByCode[0].gbk);
    EXPECT_EQ(0xFE4F, kGbkByCode[kGbkCount - 1].gbk);
    for (size_t i = 0; i < kGbkCount; ++i) {
        const GbkPair& p = kGbkByCode[i];
        ASSERT_NE(0, p.gbk);
        ASSERT_NE(0, p.ucs);
        ASSERT_GE(p.ucs, 0x80) << "a double-byte code that maps into ASCII";
        if (i > 0) {
            ASSERT_LT(kGbkByCode[i - 1].gbk, p.gbk) << "not sorted by GBK code at " << i;
            ASSERT_LT(kGbkByUcs[i - 1].ucs, kGbkByUcs[i].ucs) << "UCS-2 column not unique at " << i;
        }
        // A trail byte lies in 0x40 to 0xFE without 0x7F: the first code, 0x8140, has the lowest
        // one allowed.
        const unsigned trail = p.gbk & 0xFF;
        ASSERT_TRUE(trail >= 0x40 && trail != 0x7F && trail != 0xFF) << std::hex << p.gbk;
        // Both directions find the pair.
        ASSERT_EQ(p.ucs, gbk_to_ucs(p.gbk)) << std::hex << p.gbk;
        ASSERT_EQ(p.gbk, ucs_to_gbk(p.ucs)) << std::hex << p.ucs;
    }
    // Every code that the look-up knows is in the table, and no other.
    size_t known = 0;
    // Each comparison adds 1 for a code that has a mapping. The loop above has already found every
    // table entry, so a total equal to kGbkCount leaves no room for an extra code.
    for (unsigned code = 0; code <= 0xFFFF; ++code) known += gbk_to_ucs(code) != 0;
    EXPECT_EQ(kGbkCount, known);
    size_t reverse = 0;
    for (unsigned u = 0; u <= 0xFFFF; ++u) reverse += ucs_to_gbk(u) != 0;
    EXPECT_EQ(kGbkCount, reverse);
}

// The samples pin choices on which GB tables are known to differ: some map A1A4 to U+30FB and A1AA
// to U+2015, where this one has U+00B7 and U+2014.
TEST(GbkTable, FollowsTheStandardMapping) {
    struct {
        unsigned gbk, ucs;
    } samples[] = {{0xA1A4, 0x00B7}, {0xA3A1, 0xFF01}, {0xA1E3, 0x00B0}, {0xD6D0, 0x4E2D},
                   {0xCEC4, 0x6587}, {0xB8DF, 0x9AD8}, {0x8140, 0x4E02}, {0xA1AA, 0x2014}};
    for (const auto& s : samples) {
        EXPECT_EQ(s.ucs, gbk_to_ucs(s.gbk)) << std::hex << s.gbk;
        EXPECT_EQ(s.gbk, ucs_to_gbk(s.ucs)) << std::hex << s.ucs;
    }
    // User-defined areas and single bytes are not GBK codes.
    for (unsigned code : {0xA140u, 0xAAA1u, 0xF8A1u, 0x0080u, 0x8100u, 0xFF40u, 0x817Fu}) EXPECT_EQ(0, gbk_to_ucs(code));
    // Zero means "no double-byte code". ASCII is absent from the table although the conversions
    // carry it, as single bytes.
    EXPECT_EQ(0, ucs_to_gbk(0x41));
    EXPECT_EQ(0, ucs_to_gbk(0x10000));
}

// The whole table is converted as one text in code order. A conversion drops what it does not
// know, so one missing or wrong pair makes the results differ. iconv is asked only for the
// direction to Unicode; the way back is checked by arriving at the starting bytes again.
TEST(GbkTable, AgreesWithIconvOnEveryCode) {
    Bytes gbk;
    Bytes ucs;
    for (size_t i = 0; i < kGbkCount; ++i) {
        gbk.push_back(static_cast<unsigned char>(kGbkByCode[i].gbk >> 8));
        gbk.push_back(static_cast<unsigned char>(kGbkByCode[i].gbk));
        ucs.push_back(static_cast<unsigned char>(kGbkByCode[i].ucs >> 8));
        ucs.push_back(static_cast<unsigned char>(kGbkByCode[i].ucs));
    }
    const Bytes utf8 = iconv_convert("UTF-8", "GBK", gbk);
    EXPECT_EQ(utf8, gbk_to_utf8(gbk));
    EXPECT_EQ(gbk, utf8_to_gbk(utf8));
    // The byte order is named because BmpToGbk and GbkToBmp put the high byte first, while plain
    // UCS-2 could follow the host.
    EXPECT_EQ(ucs, iconv_convert("UCS-2BE", "GBK", gbk));
    EXPECT_EQ(ucs, gbk_to_bmp(gbk));
    EXPECT_EQ(gbk, bmp_to_gbk(ucs));
}

// Input that cannot be converted is dropped and the return code stays 0. In the overlong case, C1
// 81 would decode to 0x41 if it were accepted, giving "41 41" instead of the single 41 expected.
// In the broken sequence E4 41 AD 42 the ASCII byte survives: only the lead byte and the stray AD
// are lost.
TEST(GbkConversions, FollowTheirRules) {
    struct Case {
        const char* name;
        Conversion f;
        size_t (*size)(size_t);
        const char* in;
        const char* out;
    } cases[] = {
        {"ASCII and GBK to UCS-2", GbkToBmp, gbk_to_bmp_size, "41 D6 D0", "00 41 4E 2D"},
        {"unassigned code dropped, both bytes consumed", GbkToBmp, gbk_to_bmp_size, "A1 40 42", "00 42"},
        {"middle dot", GbkToBmp, gbk_to_bmp_size, "A1 A4", "00 B7"},
        {"full-width exclamation", GbkToBmp, gbk_to_bmp_size, "A3 A1", "FF 01"},
        {"lead byte at the end dropped", GbkToBmp, gbk_to_bmp_size, "41 D6", "00 41"},
        {"stops at a zero byte", GbkToBmp, gbk_to_bmp_size, "41 00 42", "00 41"},
        {"lead byte before the zero dropped", GbkToBmp, gbk_to_bmp_size, "D6 00 42", ""},
        {"degree sign from the table", BmpToGbk, bmp_to_gbk_size, "00 B0", "A1 E3"},
        {"ASCII unit is one byte", BmpToGbk, bmp_to_gbk_size, "00 41", "41"},
        {"odd length converts nothing", BmpToGbk, bmp_to_gbk_size, "00 41 00", ""},
        {"one byte converts nothing", BmpToGbk, bmp_to_gbk_size, "41", ""},
        {"unit without a GBK code dropped", BmpToGbk, bmp_to_gbk_size, "AC 00 00 41", "41"},
        {"two Chinese characters to UTF-8", GbkToUtf8, gbk_to_utf8_size, "D6 D0 CE C4", "E4 B8 AD E6 96 87"},
        {"above U+7FFF takes three bytes", GbkToUtf8, gbk_to_utf8_size, "B8 DF", "E9 AB 98"},
        {"two-byte UTF-8 for U+00B7", GbkToUtf8, gbk_to_utf8_size, "41 A1 A4", "41 C2 B7"},
        {"stray continuation byte skipped", Utf8ToGbk, utf8_to_gbk_size, "41 80 42", "41 42"},
        {"UTF-8 to GBK", Utf8ToGbk, utf8_to_gbk_size, "E4 B8 AD 61", "D6 D0 61"},
        {"overlong form skipped byte by byte", Utf8ToGbk, utf8_to_gbk_size, "C1 81 41", "41"},
        {"sequence cut short", Utf8ToGbk, utf8_to_gbk_size, "41 E4 B8", "41"},
        {"sequence broken by ASCII", Utf8ToGbk, utf8_to_gbk_size, "E4 41 AD 42", "41 42"},
        {"four-byte character dropped whole", Utf8ToGbk, utf8_to_gbk_size, "F0 9F 98 80 41", "41"},
        {"six-byte form dropped whole", Utf8ToGbk, utf8_to_gbk_size, "FC 84 80 80 80 80 41", "41"},
        {"FE and FF skipped", Utf8ToGbk, utf8_to_gbk_size, "FE FF 41", "41"},
        {"stops at a zero byte", Utf8ToGbk, utf8_to_gbk_size, "41 00 42", "41"},
    };
    for (const Case& c : cases) {
        const Bytes in = hex(c.in);
        long rc = 0;
        EXPECT_EQ(to_hex(hex(c.out)), to_hex(convert(c.f, in, c.size(in.size()), &rc))) << c.name;
        EXPECT_EQ(0, rc) << c.name;
    }
}

TEST(GbkConversions, RefuseAnAreaTooSmall) {
    // A refusal, never a cut: the caller sized the area and learns it was short.
    const Bytes text = hex("41 D6 D0");
    long rc = 0;
    // The text needs four bytes in either form, 00 41 4E 2D as UCS-2 and 41 E4 B8 AD as UTF-8, so
    // three is one short. The two cases after these need the two bytes D6 D0 and get one.
    EXPECT_TRUE(convert(GbkToBmp, text, 3, &rc).empty());
    EXPECT_EQ(KOA_E_FULL, rc);
    EXPECT_TRUE(convert(GbkToUtf8, text, 3, &rc).empty());
    EXPECT_EQ(KOA_E_FULL, rc);
    EXPECT_TRUE(convert(BmpToGbk, hex("4E 2D"), 1, &rc).empty());
    EXPECT_EQ(KOA_E_FULL, rc);
    EXPECT_TRUE(convert(Utf8ToGbk, hex("E4 B8 AD"), 1, &rc).empty());
    EXPECT_EQ(KOA_E_FULL, rc);
    // Exactly the size rule is enough for the worst case.
    const Bytes pairs = hex("B8 DF B8 DF");
    // B8 DF is U+9AD8, three bytes in UTF-8, so four bytes of input grow to six.
    EXPECT_EQ(6u, convert(GbkToUtf8, pairs, gbk_to_utf8_size(pairs.size()), &rc).size());
    EXPECT_EQ(0, rc);
}

TEST(GbkConversions, ArgumentsAreChecked) {
    size_t n = 7;
    unsigned char out[4];
    EXPECT_EQ(KOA_E_ARGUMENT, GbkToBmp(nullptr, 2, out, 4, &n));
    // The contents of out are never set. It serves as a non-null pointer here, and the missing
    // length pointer must be refused.
    EXPECT_EQ(KOA_E_ARGUMENT, Utf8ToGbk(out, 1, out, 4, nullptr));
    // Null input is accepted when its length is 0, and the length is still stored: n goes from 7
    // to 0.
    EXPECT_EQ(0, GbkToUtf8(nullptr, 0, out, 4, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0, BmpToGbk(nullptr, 0, nullptr, 0, &n));
}

// The scan ends at a zero byte, as the conversions do, so the B8 after the zero does not count.
// Null input gives 0 whatever length comes with it.
TEST(GbkConversions, HasNonAscii) {
    const Bytes first = hex("B8 41 42");
    const Bytes none = hex("41 42 43");
    const Bytes after_zero = hex("41 00 B8");
    EXPECT_EQ(1, HasNonAscii(first.data(), first.size()));
    EXPECT_EQ(0, HasNonAscii(none.data(), none.size()));
    EXPECT_EQ(0, HasNonAscii(after_zero.data(), after_zero.size()));
    EXPECT_EQ(0, HasNonAscii(first.data(), 0));
    EXPECT_EQ(0, HasNonAscii(nullptr, 5));
}
