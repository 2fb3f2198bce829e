// Value codecs: algorithm identifiers, times, byte-string contents, OIDs.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdio>
#include <cstring>

#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/records.h"
#include "support/test_util.h"

using namespace koa;
using koatest::Bytes;
using koatest::date;
using koatest::hex;

namespace {

// Runs a writing step on a fresh DerWriter and returns a copy of the octets it produced. The step
// must return a number that is not negative, so lambdas around writers without a status end in
// "return 0L". A failing step is reported but does not stop the test; the comparison that follows
// then sees whatever was written.
template <class Build>
Bytes built(Build&& build) {
    DerWriter w;
    EXPECT_GE(build(w), 0);
    return Bytes(w.data(), w.data() + w.size());
}

Bytes element_bytes(DerWriter& w) { return Bytes(w.data(), w.data() + w.size()); }

// Reads the first element of der; octets after it go unnoticed, since at_end is not asked. Callers
// either keep the Bytes in a named variable or use the element within the same full expression, so
// the octets outlive the use of the element. Keep to that when adding cases.
DerElement element_of(const Bytes& der) {
    DerCursor c(der.data(), der.size());
    DerElement e;
    EXPECT_TRUE(c.read_any(&e));
    return e;
}


}  // namespace

TEST(Algorithm, WritesTheTableWithNullParameters) {
    // The outer length counts the identifier and the NULL: 0D is 13, made of 11 octets for the OID
    // element and 2 for 05 00. Number 18 has a shorter OID, so its length is 0B.
    EXPECT_EQ(hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00"), built([](DerWriter& w) { return alg_encode(w, 6); }));
    EXPECT_EQ(hex("30 0B 06 07 2A 86 48 CE 38 04 03 05 00"), built([](DerWriter& w) { return alg_encode(w, 18); }));
    EXPECT_EQ(hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 02 05 00"), built([](DerWriter& w) { return alg_encode(w, 4); }));
    EXPECT_EQ(hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 04 05 00"), built([](DerWriter& w) { return alg_encode(w, 5); }));
    // A number that cannot be written gives -2 and must leave the writer empty, so no half
    // SEQUENCE reaches the output. 255 is among them: it is what alg_decode answers for an
    // identifier it does not know.
    for (long refused : {0L, 7L, 17L, 255L, -1L}) {
        DerWriter w;
        EXPECT_EQ(-2, alg_encode(w, refused)) << refused;
        EXPECT_EQ(0u, w.size());
    }
}

TEST(Algorithm, ReadsWholeIdentifiersOnly) {
    struct Case {
        const char* oid;
        long number;
    } cases[] = {
        {"2A 86 48 86 F7 0D 01 01 02", 4}, {"2A 86 48 86 F7 0D 01 01 04", 5},
        {"2A 86 48 86 F7 0D 01 01 05", 6}, {"2B 0E 03 02 1D", 6},
        {"2A 86 48 CE 38 04 03", 18},      {"2A 86 48 86 F7 0D 01", 255},  // a prefix of md2WithRSA
        {"2A 86 48 86 F7 0D 01 01 05 00", 255}, {"2A 86 48 86 F7 0D 01 01 0B", 33},
    };
    // Decoding is not one to one: two different identifiers give 6, while alg_encode writes only
    // one of them for 6. An identifier is matched over its whole length, so a known one with 05 00
    // appended gives 255 just as a shortened one does.
    for (const Case& c : cases) {
        const Bytes oid = hex(c.oid);
        EXPECT_EQ(c.number, alg_decode(oid.data(), oid.size())) << c.oid;
    }
    // The parameters are not looked at; a malformed identifier is refused.
    const Bytes no_params = hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 05");
    // The SEQUENCE of 11 octets is filled by the OID element alone, so the parameters may be
    // absent as well as NULL.
    DerCursor c(no_params.data(), no_params.size());
    long n = 0;
    EXPECT_EQ(0, alg_read(c, &n));
    EXPECT_EQ(6, n);
    // In turn: an empty SEQUENCE, a NULL where the OID belongs, a third element after the
    // parameters (3 + 2 + 2 = 7 octets), and a SET in place of the SEQUENCE.
    for (const char* bad : {"30 00", "30 02 05 00", "30 07 06 01 2A 05 00 05 00", "31 05 06 01 2A 05 00"}) {
        const Bytes der = hex(bad);
        DerCursor b(der.data(), der.size());
        EXPECT_EQ(-1, alg_read(b, &n)) << bad;
    }
}

TEST(Time, WritesUtcAndGeneralizedTexts) {
    // Takes the record by value, so the table can mark a copy with the form it was read from while
    // date() keeps its default.
    auto with_type = [](datetime_struct t, long type) {
        t.timetype = type;
        return t;
    };
    // kind is the form asked for, and text shows the form really written. The last argument of
    // date is the zone in hours and is subtracted: 23:59:59 at +8 becomes 15:59:59, and at -5 it
    // becomes 04:59:59 on the next day, which here also moves the month and the year. The range of
    // UTCTime is judged after that shift.
    struct Case {
        long kind;
        datetime_struct t;
        const char* text;
    } cases[] = {
        {kUtcTime, date(2004, 12, 31, 23, 59, 59), "041231235959Z"},
        {kGeneralizedTime, date(2004, 12, 31, 23, 59, 59), "20041231235959Z"},
        // Zones are moved into the fields: RFC 5280 times are in UTC.
        {kUtcTime, date(2004, 12, 31, 23, 59, 59, 8), "041231155959Z"},
        {kUtcTime, date(2004, 12, 31, 23, 59, 59, -5), "050101045959Z"},
        {kGeneralizedTime, date(2004, 12, 31, 23, 59, 59, -5), "20050101045959Z"},
        {kUtcTime, date(2004, 3, 1, 2, 0, 0, 3), "040229230000Z"},  // back over a leap day
        {kUtcTime, date(2050, 1, 1, 5, 0, 0, 8), "491231210000Z"},  // back into UTCTime's range
        // Outside 1950-2049 a UTCTime would wrap: a GeneralizedTime instead.
        {kUtcTime, date(2050, 1, 2, 3, 4, 5), "20500102030405Z"},
        {kUtcTime, date(1949, 12, 31, 23, 59, 59), "19491231235959Z"},
        {kUtcTime, date(2049, 12, 31, 23, 59, 59), "491231235959Z"},
        {kUtcTime, date(1950, 1, 1, 0, 0, 0), "500101000000Z"},
        {kUtcTime, date(1999, 1, 1, 0, 0, 0), "990101000000Z"},
        // A record read from a GeneralizedTime is written back as one.
        {kUtcTime, with_type(date(2011, 10, 6, 8, 39, 56), kGeneralizedTime), "20111006083956Z"},
        {kUtcTime, with_type(date(2011, 10, 6, 8, 39, 56), kUtcTime), "111006083956Z"},
    };
    for (const Case& c : cases) {
        DerWriter w;
        ASSERT_EQ(0, time_encode(w, c.kind, &c.t)) << c.text;
        const Bytes der = element_bytes(w);
        // Skipping two octets is enough because the text has at most 15 characters, so the length
        // takes a single octet.
        const std::string text(der.begin() + 2, der.end());
        EXPECT_EQ(c.text, text);
        // Four year digits make 15 characters and two make 13, so the length of the text tells
        // which tag must stand in front of it.
        EXPECT_EQ(text.size() == 15 ? 0x18 : 0x17, der[0]) << c.text;
        // What is written reads back as the same instant.
        datetime_struct back{};
        // The check goes through the octets and not the fields: a record with a zone comes back
        // already moved to UTC with zone 0, so its fields differ from those of c.t although the
        // instant is the same.
        ASSERT_EQ(0, time_decode(element_of(der), &back)) << c.text;
        DerWriter again;
        ASSERT_EQ(0, time_encode(again, c.kind, &back));
        EXPECT_EQ(der, element_bytes(again)) << c.text;
    }
    // Order matters here: the checks after the loop pick entries 0 and 11 by index, so new cases
    // belong at the end. 1900 fails for 29 February because a century year is a leap year only
    // when 400 divides it.
    const datetime_struct invalid[] = {
        date(2004, 1, 1, 0, 0, 60), date(2004, 13, 1, 0, 0, 0), date(2004, 0, 1, 0, 0, 0), date(2003, 2, 29, 0, 0, 0),
        date(1900, 2, 29, 0, 0, 0), date(2004, 4, 31, 0, 0, 0), date(2004, 1, 1, 24, 0, 0), date(2004, 1, 1, 0, 60, 0),
        date(0, 1, 1, 0, 0, 0), date(10000, 1, 1, 0, 0, 0), date(2004, 1, 1, 0, 0, 0, 24),
        date(9999, 12, 31, 23, 0, 0, -5),  // past 9999 in UTC
        date(1, 1, 1, 0, 0, 0, 1),         // before year 1 in UTC
    };
    // All of these give -5, the answer for a bad argument, and nothing may have been written by
    // then.
    for (const datetime_struct& t : invalid) {
        DerWriter w;
        EXPECT_EQ(-5, time_encode(w, kUtcTime, &t)) << t.year << "-" << t.month << "-" << t.day << " " << t.hour;
        EXPECT_EQ(0u, w.size());
    }
    EXPECT_EQ(1, time_valid(&cases[0].t));
    EXPECT_EQ(0, time_valid(&invalid[0]));
    EXPECT_EQ(0, time_valid(nullptr));
    EXPECT_EQ(1, time_valid(&invalid[11]));  // valid as a record; only its UTC form is out of range
    DerWriter w;
    EXPECT_EQ(-5, time_encode(w, kUtcTime, nullptr));
}

TEST(Time, ReadsOnlyRfc5280Texts) {
    // Puts a text under a chosen tag without checking either, so that wrong pairs can be built
    // too.
    auto element = [](unsigned char tag, const char* text) {
        return koatest::tlv(tag, koatest::bytes_of(std::string(text)));
    };
    datetime_struct t{};
    ASSERT_EQ(0, time_decode(element_of(element(0x17, "041231235959Z")), &t));
    EXPECT_EQ(1, t.timetype);
    EXPECT_EQ(2004, t.year);
    EXPECT_EQ(12, t.month);
    EXPECT_EQ(31, t.day);
    EXPECT_EQ(23, t.hour);
    EXPECT_EQ(59, t.minute);
    EXPECT_EQ(59, t.second);
    EXPECT_EQ(0, t.zone);
    ASSERT_EQ(0, time_decode(element_of(element(0x18, "20480229000000Z")), &t)) << "a leap year";
    // Two-digit years turn at 50: 49 is read as 2049 and 50 as 1950. The text 000229 proves the
    // century as well, since 29 February exists in 2000 but not in 1900. The form read is kept in
    // timetype, 1 for UTCTime and 2 for GeneralizedTime, which time_encode later uses to choose
    // the form.
    struct Year {
        unsigned char tag;
        const char* text;
        long year;
    } years[] = {{0x17, "490101000000Z", 2049}, {0x17, "500101000000Z", 1950}, {0x17, "000229000000Z", 2000},
                 {0x18, "20510101000000Z", 2051}, {0x18, "00010101000000Z", 1}, {0x18, "99991231235959Z", 9999}};
    for (const Year& y : years) {
        ASSERT_EQ(0, time_decode(element_of(element(y.tag, y.text)), &t)) << y.text;
        EXPECT_EQ(y.year, t.year) << y.text;
        EXPECT_EQ(y.tag == 0x18 ? 2 : 1, t.timetype) << y.text;
    }

    // Every date and clock field holds a value other than zero, so a reader that clears or partly
    // fills the record before refusing is caught by the memcmp below.
    const datetime_struct before = date(2001, 2, 3, 4, 5, 6);
    struct Bad {
        unsigned char tag;
        const char* text;
    } bad[] = {
        {0x17, "991301000000Z"},     // month 13
        {0x17, "990230000000Z"},     // 30 February
        {0x17, "990229000000Z"},     // 29 February of a common year
        {0x18, "21000229000000Z"},   // 2100 is not a leap year
        {0x17, "991231240000Z"},     // hour 24
        {0x17, "991231236000Z"},     // minute 60
        {0x17, "991231235960Z"},     // second 60
        {0x17, "990100000000Z"},     // day 0
        {0x17, "9912312359Z"},       // no seconds
        {0x17, "991231235959"},      // no Z
        {0x17, "991231235959+0800"}, // an offset
        {0x17, "991231235959-0000"},
        {0x17, "991231235959.5Z"},   // a fraction
        {0x17, "xx1231235959Z"},
        {0x17, "99 231235959Z"},
        {0x17, "9912312359/9Z"},     // the characters either side of the digits
        {0x18, "2:041231235959Z"},
        {0x18, "200412312359:9Z"},
        {0x18, "2004123123\xB0" "59Z"},  // a high octet whose low nibble is a digit
        {0x17, "991231235959z"},
        {0x17, ""},
        {0x18, "00001231235959Z"},   // year 0000
        {0x18, "20241340256159Z"},
        {0x18, "2024Z"},
        {0x18, "20041231235959.123Z"},
        {0x18, "20041231235959+08"},
        {0x18, "200412312359Z"},
        {0x18, "041231235959Z"},     // a UTCTime text under the other tag
        {0x17, "20041231235959Z"},
        {0x04, "041231235959Z"},     // not a time
    };
    for (const Bad& b : bad) {
        datetime_struct kept = before;
        EXPECT_EQ(-1, time_decode(element_of(element(b.tag, b.text)), &kept)) << b.text;
        EXPECT_EQ(0, std::memcmp(&before, &kept, sizeof(kept))) << "a refused text changed the record: " << b.text;
        // The one Time reader refuses it and leaves the cursor.
        const Bytes der = element(b.tag, b.text);
        // One cursor serves both readers. That works only because read_time consumes nothing when
        // it refuses; time_read then meets the same element, and must leave the slot null so that
        // there is nothing to free.
        DerCursor c(der.data(), der.size());
        DerElement e;
        EXPECT_FALSE(read_time(c, &e)) << b.text;
        EXPECT_EQ(der.size(), c.remaining()) << b.text;
        datetime_struct* slot = nullptr;
        EXPECT_EQ(-1, time_read(c, &slot)) << b.text;
        EXPECT_EQ(nullptr, slot);
    }
    // The text 30 is no valid time either, so the answer -5 in place of -1 shows that the missing
    // record decides the result.
    EXPECT_EQ(-5, time_decode(element_of(hex("17 01 30")), nullptr));

    // read_time and time_read walk a SEQUENCE of times.
    const Bytes two = koatest::concat({element(0x17, "041231235959Z"), element(0x18, "20510101000000Z")});
    // The cursor starts straight at the first time, as it would inside a SEQUENCE whose header has
    // been read. time_read fills the empty slot with a record that the test must free, while
    // read_time only hands out the element.
    DerCursor c(two.data(), two.size());
    datetime_struct* slot = nullptr;
    ASSERT_EQ(0, time_read(c, &slot));
    EXPECT_EQ(2004, slot->year);
    DerElement e;
    ASSERT_TRUE(read_time(c, &e));
    EXPECT_EQ(0x18, e.identifier);
    EXPECT_TRUE(c.at_end());
    datetime_free(slot);
}

// The calendar checks of the time reader run on packed digit pairs: they are
// judged here against OpenSSL's over every month, the days either side of
// each month's end, and the edges of the clock, in both forms.
TEST(Time, CalendarAgreesWithOpenssl) {
    // The two-digit years stand on both sides of the turn at 50 and include leap and common years.
    // The four-digit ones add the century rule: 1900 and 2100 are common years, 2000 and 2400 leap
    // years.
    const char* utc_years[] = {"00", "01", "04", "49", "50", "96", "99"};
    const char* generalized_years[] = {"0001", "1900", "2000", "2024", "2100", "2400", "9999"};
    const char* clocks[] = {"000000", "235959", "240000", "236000", "235960", "995999", "000099"};
    long checked = 0;
    for (int generalized = 0; generalized < 2; ++generalized) {
        // Both arrays must keep the same length. Only then have they one type, so that the
        // conditional yields an array the range loop can walk; with different lengths both would
        // decay to pointers and the loop would not compile.
        const auto& years = generalized ? generalized_years : utc_years;
        for (const char* year : years) {
            // Months and days each run one step past both ends of their range, so 00, 13 and 32
            // are tried along with the real ends of the months.
            for (int month = 0; month <= 13; ++month) {
                for (int day = 0; day <= 32; ++day) {
                    for (const char* clock : clocks) {
                        char text[24];
                        std::snprintf(text, sizeof(text), "%s%02d%02d%sZ", year, month, day, clock);
                        ASN1_TIME* peer = ASN1_TIME_new();
                        ASSERT_EQ(1, ASN1_STRING_set(peer, text, static_cast<int>(std::strlen(text))));
                        // ASN1_STRING_set copies the characters but does not set the type, and
                        // ASN1_TIME_check picks the form to check by that type.
                        peer->type = generalized ? V_ASN1_GENERALIZEDTIME : V_ASN1_UTCTIME;
                        const bool valid = ASN1_TIME_check(peer) == 1;
                        ASN1_TIME_free(peer);
                        const Bytes der = koatest::tlv(generalized ? 0x18 : 0x17, koatest::bytes_of(std::string(text)));
                        datetime_struct t{};
                        ASSERT_EQ(valid ? 0 : -1, time_decode(element_of(der), &t)) << text;
                        if (valid) {
                            EXPECT_EQ(month, t.month) << text;
                            EXPECT_EQ(day, t.day) << text;
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    // The product is 45276. It fails if a list or a loop bound changes unnoticed and the
    // comparison covers less than intended.
    EXPECT_EQ(2 * 7 * 14 * 33 * 7, checked);
}

TEST(Oid, EncodesAndDecodesArcs) {
    // The first two arcs share one subidentifier, 40 times the first plus the second. So 2.5 gives
    // 85, which is 55, and 2.999 gives 1079 = 8 * 128 + 55, which is 88 37. The last case reaches
    // the largest value taken: 80 + 4294967215 = 4294967295, the top of 32 bits.
    struct Case {
        std::vector<long> arcs;
        const char* bytes;
    } cases[] = {
        {{2, 5, 29, 15}, "55 1D 0F"},
        {{1, 2, 840, 113549}, "2A 86 48 86 F7 0D"},
        {{2, 999}, "88 37"},
        {{0, 9, 2342, 19200300, 100, 1, 25}, "09 92 26 89 93 F2 2C 64 01 19"},
        {{1, 3, 6, 1, 4, 1, 311, 20, 2, 3}, "2B 06 01 04 01 82 37 14 02 03"},
        {{2, 4294967215L}, "8F FF FF FF 7F"},
    };
    for (const Case& c : cases) {
        const Bytes want = hex(c.bytes);
        unsigned char out[64];
        const long n = oid_encode(c.arcs.data(), static_cast<long>(c.arcs.size()), out);
        ASSERT_EQ(static_cast<long>(want.size()), n) << c.bytes;
        EXPECT_EQ(want, Bytes(out, out + n));
        // Without an output buffer the encoder only returns the length, which must equal what it
        // writes.
        EXPECT_EQ(n, oid_encode(c.arcs.data(), static_cast<long>(c.arcs.size()), nullptr));
        long arcs[12];
        ASSERT_EQ(static_cast<long>(c.arcs.size()), oid_decode(arcs, want.data(), static_cast<long>(want.size())));
        for (size_t i = 0; i < 12; ++i) EXPECT_EQ(i < c.arcs.size() ? c.arcs[i] : -1, arcs[i]);
    }
}

TEST(Oid, FourArcsFillTheArrayWithMinusOne) {
    const Bytes der = hex("55 1D 0F");
    long arcs[12];
    // The filler 77 makes sure that each -1 found later was written by oid_decode and was not
    // there before.
    for (long& a : arcs) a = 77;
    EXPECT_EQ(4, oid_decode(arcs, der.data(), 3));
    // The last arc is a real zero. oid_count still finds four arcs, so it is -1 and not 0 that
    // ends the array.
    const long more[] = {2, 5, 4, 0};
    unsigned char out[8];
    const long n = oid_encode(more, 4, out);
    EXPECT_EQ(4, oid_decode(arcs, out, n));
    EXPECT_EQ(4, oid_count(arcs));
    for (int i = 4; i < 12; ++i) EXPECT_EQ(-1, arcs[i]);
}

TEST(Oid, RefusesWhatTheArrayCannotHold) {
    // The first list has only 12 octets, but its first octet holds two arcs, which makes 13. In
    // the second, 90 80 80 80 00 is 16 * 2^28 = 2^32, one more than the largest subidentifier.
    long arcs[12];
    // 13 arcs, a subidentifier beyond 32 bits, a padded or cut-short one.
    for (const char* bad : {"2A 03 04 05 06 07 08 09 0A 0B 0C 0D", "90 80 80 80 00", "2A 80 01", "2A 86"}) {
        const Bytes der = hex(bad);
        for (long& a : arcs) a = 77;
        EXPECT_EQ(-1, oid_decode(arcs, der.data(), static_cast<long>(der.size()))) << bad;
        EXPECT_EQ(77, arcs[0]) << "a refused identifier must not touch the array";
    }
    // A null pointer or a length of zero is a bad argument and gives -5, apart from the -1 for
    // octets that are present but malformed.
    EXPECT_EQ(-5, oid_decode(arcs, nullptr, 3));
    const unsigned char one = 0x2A;
    EXPECT_EQ(-5, oid_decode(arcs, &one, 0));
}

TEST(Oid, EncoderRefusesInvalidArrays) {
    const long thirteen[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    const long one[] = {1};
    // The first arc may be 0, 1 or 2, and below 0 and 1 the second must stay under 40; otherwise
    // 40 times the first plus the second could not be split again.
    const long bad_first[] = {3, 1};
    const long bad_second[] = {1, 40};
    const long huge[] = {1, 2, 0x100000000L};
    const long stops[] = {1, 2, 3, -1, 5};
    EXPECT_EQ(-5, oid_encode(thirteen, 13, nullptr));
    EXPECT_EQ(-5, oid_encode(one, 1, nullptr));
    EXPECT_EQ(-5, oid_encode(bad_first, 2, nullptr));
    EXPECT_EQ(-5, oid_encode(bad_second, 2, nullptr));
    EXPECT_EQ(-5, oid_encode(huge, 3, nullptr));
    EXPECT_EQ(-5, oid_encode(nullptr, 3, nullptr));
    EXPECT_EQ(-5, oid_encode(one, 0, nullptr));
    // Arcs 1, 2 and 3 give the octets 2A 03, hence 2. The 5 behind the negative arc is not looked
    // at.
    EXPECT_EQ(2, oid_encode(stops, 5, nullptr));  // writing stops at the first negative arc
}

// Dots, blanks and commas all separate arcs. A separator at the end adds no arc, but two in a row
// leave an empty arc that counts as 0, so "1..2" becomes 1, 0, 2.
TEST(Oid, DottedText) {
    struct Case {
        const char* text;
        std::vector<long> arcs;
    } cases[] = {
        {"1.2.0", {1, 2, 0}}, {"1.2.", {1, 2}}, {"1..2", {1, 0, 2}},
        {"2 5,29", {2, 5, 29}}, {"1.2.3.4.5.6.7.8.9.10.11.12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        long arcs[12];
        ASSERT_EQ(static_cast<long>(c.arcs.size()), oid_from_text(c.text, std::strlen(c.text), arcs)) << c.text;
        for (size_t i = 0; i < 12; ++i) EXPECT_EQ(i < c.arcs.size() ? c.arcs[i] : -1, arcs[i]) << c.text;
    }
    long arcs[12];
    for (const char* bad : {"", "...", "1.2.3.4.5.6.7.8.9.10.11.12.13", "1.99999999999"})
        EXPECT_EQ(-5, oid_from_text(bad, std::strlen(bad), arcs)) << bad;

    const long text_arcs[] = {2, 5, 4, 0};
    buffer_struct* text = nullptr;
    EXPECT_EQ(7, oid_to_text(text_arcs, 4, &text));
    EXPECT_STREQ("2.5.4.0", reinterpret_cast<char*>(text->data));
    EXPECT_EQ(-1, oid_to_text(text_arcs, 13, &text));
    buffer_free(text);
}

// Well-formed content octets of any length, checked eight octets at a
// time: a subidentifier starting with 0x80 is found wherever it stands
// (inside a word, across two, in the tail), and 0x80 inside a subidentifier
// is taken; OpenSSL's d2i_ASN1_OBJECT is the judge.
TEST(Oid, WellFormedAtEveryPosition) {
    // Lengths up to 24 span three words of eight octets, so the marked octet visits each place
    // within a word, both sides of each word boundary, and the tails.
    for (size_t length = 1; length <= 24; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (const bool continued : {false, true}) {
                Bytes content(length, 0x01);
                // After a 01, which ends a subidentifier, the 80 starts a new one and is padding.
                // After an 81 it is a middle octet and allowed. At position 0 there is no octet
                // before it, so both rounds expect a refusal.
                content[at] = 0x80;
                if (continued && at > 0) content[at - 1] = 0x81;  // 0x80 inside a subidentifier
                // An 80 in last place would leave its subidentifier open. The extra 01 closes it,
                // so that the verdict depends on the padding alone.
                if (at == length - 1) content.push_back(0x01);
                Bytes der = {DER_OID, static_cast<unsigned char>(content.size())};
                der.insert(der.end(), content.begin(), content.end());
                // d2i_ASN1_OBJECT moves the pointer it is given, so it gets a copy and der stays
                // as it is.
                const unsigned char* p = der.data();
                ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
                EXPECT_EQ(obj != nullptr, oid_well_formed(content.data(), content.size()))
                    << "length " << length << " at " << at << (continued ? " after 0x81" : "");
                ASN1_OBJECT_free(obj);
            }
        }
    }
    const unsigned char cut[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x8B};  // last one open
    EXPECT_FALSE(oid_well_formed(cut, sizeof(cut)));
    EXPECT_FALSE(oid_well_formed(cut, 0));
}

TEST(Strings, IntegerBitAndOctetStringContents) {
    // The top bit of 80 is set, so an INTEGER needs a 00 in front to stay positive. The BIT STRING
    // below gets the same 00 for another reason: there it is the count of unused bits. The OCTET
    // STRING gets none.
    Bytes pad = {0x80, 0x01};
    koatest::View v(pad);
    EXPECT_EQ(hex("02 03 00 80 01"), built([&](DerWriter& w) { string_set(w, DER_INTEGER, v); return 0L; }));
    EXPECT_EQ(hex("02 01 00"), built([](DerWriter& w) { string_set(w, DER_INTEGER, nullptr); return 0L; }));
    EXPECT_EQ(hex("03 03 00 80 01"), built([&](DerWriter& w) { string_set(w, DER_BIT_STRING, v); return 0L; }));
    EXPECT_EQ(hex("04 02 80 01"), built([&](DerWriter& w) { string_set(w, DER_OCTET_STRING, v); return 0L; }));
    // The last argument replaces only the identifier octet; the content still follows the INTEGER
    // rules.
    EXPECT_EQ(hex("82 03 00 80 01"), built([&](DerWriter& w) { string_set(w, DER_INTEGER, v, 0x82); return 0L; }));

    const unsigned char* p = nullptr;
    size_t n = 0;
    const Bytes padded = hex("02 03 00 80 01"), zero = hex("02 01 00"), negative = hex("02 01 FF"), empty = hex("02 00");
    // The magnitude comes back without the sign octet, so 00 80 01 gives 80 01 again. Zero keeps
    // its single 00 and is not returned as empty.
    ASSERT_EQ(0, integer_magnitude(element_of(padded), &p, &n));
    EXPECT_EQ(pad, Bytes(p, p + n));
    ASSERT_EQ(0, integer_magnitude(element_of(zero), &p, &n));
    EXPECT_EQ(Bytes({0}), Bytes(p, p + n));
    EXPECT_EQ(-1, integer_magnitude(element_of(negative), &p, &n));
    EXPECT_EQ(-1, integer_magnitude(element_of(empty), &p, &n));

    buffer_struct* bits = nullptr;
    ASSERT_EQ(0, bitstring_copy(element_of(hex("03 03 00 FF E0")), &bits));
    EXPECT_EQ(hex("FF E0"), koatest::bytes_of(bits));
    // Unused bits would be lost on the way back (string_set writes 0).
    EXPECT_EQ(-1, bitstring_copy(element_of(hex("03 03 05 FF E0")), &bits));
    // The count of unused bits can be at most 7, and the octet holding it must be there even for
    // an empty string. After all the refusals the record still holds the value of the first copy.
    EXPECT_EQ(-1, bitstring_copy(element_of(hex("03 02 08 FF")), &bits));
    EXPECT_EQ(-1, bitstring_copy(element_of(hex("03 00")), &bits));
    EXPECT_EQ(hex("FF E0"), koatest::bytes_of(bits));
    buffer_free(bits);
}

TEST(Strings, IntegersAreReadOnlyInTheirMinimalForm) {
    // content asks only for the shortest two's complement form, magnitude also for a value that is
    // not negative. FF 7F is -129 and needs both octets, so only magnitude refuses it; FF 80 is
    // -128, which fits in 80 alone, so both refuse it.
    struct Case {
        const char* der;
        long content;    // integer_content
        long magnitude;  // integer_magnitude
        const char* bytes;  // the magnitude, when read
    } cases[] = {
        {"02 01 00", 0, 0, "00"},       {"02 01 7F", 0, 0, "7F"},          {"02 02 00 80", 0, 0, "80"},
        {"02 03 00 FF FF", 0, 0, "FF FF"}, {"02 01 80", 0, -1, ""},        {"02 02 FF 7F", 0, -1, ""},
        {"02 02 FF 80", -1, -1, ""},    {"02 02 00 05", -1, -1, ""},       {"02 02 00 00", -1, -1, ""},
        {"02 03 00 00 80", -1, -1, ""}, {"02 00", -1, -1, ""},
    };
    for (const Case& c : cases) {
        const Bytes der = hex(c.der);
        const DerElement e = element_of(der);
        const unsigned char* p = nullptr;
        size_t n = 0;
        EXPECT_EQ(c.content, integer_content(e, &p, &n)) << c.der;
        // Unlike integer_magnitude, integer_content returns the octets as they stand, including a
        // leading 00.
        if (c.content == 0) {
            EXPECT_EQ(Bytes(e.content, e.content + e.length), Bytes(p, p + n)) << c.der;
        }
        EXPECT_EQ(c.magnitude, integer_magnitude(e, &p, &n)) << c.der;
        if (c.magnitude == 0) {
            EXPECT_EQ(hex(c.bytes), Bytes(p, p + n)) << c.der;
        }
        long v = 0;
        // All cases are short enough for a long, so here the number reader must accept and refuse
        // exactly what integer_content does.
        EXPECT_EQ(c.content, get_small_integer(e, &v)) << c.der;
    }
    // The writer drops superfluous zeros of a magnitude buffer.
    for (const char* padded : {"00 05", "00 00 05", "00"}) {
        const Bytes b = hex(padded);
        koatest::View v(b);
        const Bytes want = std::string(padded) == "00" ? hex("02 01 00") : hex("02 01 05");
        EXPECT_EQ(want, built([&](DerWriter& w) { string_set(w, DER_INTEGER, v); return 0L; })) << padded;
    }
}

TEST(Strings, BitStringsFollowDer) {
    // Unused bits must be zero. With 7 unused, 80 uses only its top bit and passes, while 81 sets
    // a padding bit. In FF 18 the count is 4 and 18 has bit 3 set, so it is refused. A count above
    // zero with no octet behind it is refused too.
    struct Case {
        const char* der;
        long rc;
        int unused;
    } cases[] = {
        {"03 01 00", 0, 0},    {"03 02 00 FF", 0, 0}, {"03 02 07 80", 0, 7}, {"03 02 01 FE", 0, 1},
        {"03 00", -1, 0},      {"03 01 01", -1, 0},   {"03 01 07", -1, 0},   {"03 02 08 00", -1, 0},
        {"03 02 07 81", -1, 0}, {"03 02 01 01", -1, 0}, {"03 03 04 FF 18", -1, 0},
    };
    for (const Case& c : cases) {
        const unsigned char* p = nullptr;
        size_t n = 0;
        // Starts at -1 so that a count of 0 has to be written by the reader to pass.
        int unused = -1;
        EXPECT_EQ(c.rc, bitstring_bits(element_of(hex(c.der)), &p, &n, &unused)) << c.der;
        if (c.rc == 0) {
            EXPECT_EQ(c.unused, unused) << c.der;
        }
    }
}

TEST(Numbers, SmallIntegersAndBooleans) {
    struct Case {
        long value;
        const char* der;
    } cases[] = {{0, "02 01 00"}, {127, "02 01 7F"}, {128, "02 02 00 80"}, {-1, "02 01 FF"},
                 {-129, "02 02 FF 7F"}, {65536, "02 03 01 00 00"}};
    for (const Case& c : cases) {
        EXPECT_EQ(hex(c.der), built([&](DerWriter& w) { put_small_integer(w, c.value); return 0L; })) << c.value;
        long v = 0;
        ASSERT_EQ(0, get_small_integer(element_of(hex(c.der)), &v));
        EXPECT_EQ(c.value, v);
    }
    long v = 0;
    // The nine octets stand for 2^64 in its shortest form, so size is the only ground for refusal.
    EXPECT_EQ(-1, get_small_integer(element_of(hex("02 09 01 00 00 00 00 00 00 00 00")), &v));
    EXPECT_EQ(hex("01 01 FF"), built([](DerWriter& w) { put_boolean(w, true); return 0L; }));
    EXPECT_EQ(-1, get_boolean(element_of(hex("01 02 00 00")), &v));
    EXPECT_EQ(-1, get_boolean(element_of(hex("01 00")), &v));
    for (const char* not_der : {"01 01 01", "01 01 7F", "01 01 FE"})
        EXPECT_EQ(-1, get_boolean(element_of(hex(not_der)), &v)) << not_der;
    ASSERT_EQ(0, get_boolean(element_of(hex("01 01 FF")), &v));
    // A true BOOLEAN is returned as its octet, 255 and not 1, so callers should test for nonzero.
    EXPECT_EQ(0xFF, v);
    ASSERT_EQ(0, get_boolean(element_of(hex("01 01 00")), &v));
    EXPECT_EQ(0, v);
}

// Elements held as ANY are DER all the way down, and OpenSSL's ANY reader
// agrees wherever it looks.
TEST(Any, WellFormedAllTheWayDown) {
    struct Case {
        const char* der;
        bool ok;
    } cases[] = {
        {"05 00", true},
        {"30 06 02 01 05 01 01 FF", true},
        {"A0 05 30 03 06 01 2A", true},
        {"80 02 FF FF", true},  // implicitly tagged: content opaque
        {"0C 04 F0 9F 98 80", true},
        {"30 00", true},
        {"05 01 00", false},                // NULL with content
        {"01 01 01", false},                // BOOLEAN 01
        {"02 02 00 05", false},             // padded INTEGER
        {"02 00", false},                   // empty INTEGER
        {"0A 02 FF 80", false},             // padded ENUMERATED
        {"06 03 2A 80 01", false},          // OID padded with 0x80
        {"06 00", false},
        {"03 02 07 81", false},             // BIT STRING padding bit set
        {"1E 03 00 41 00", false},          // half a BMPString character
        {"0C 02 C0 AF", false},             // overlong UTF-8
        {"30 05 02 01 05 05 01", false},    // a child cut short
        {"30 04 05 01 00 00", false},       // NULL with content, one level down
        {"A1 05 30 03 01 01 00", true},
        {"A1 05 30 03 01 01 02", false},    // two levels down
    };
    for (const Case& c : cases) {
        const Bytes der = hex(c.der);
        DerCursor cur(der.data(), der.size());
        DerElement e;
        // Some malformed cases may already fail at the outer header; that is accepted only where
        // the table expects a refusal.
        if (!cur.read_any(&e)) {
            EXPECT_FALSE(c.ok) << c.der;
            continue;
        }
        EXPECT_EQ(c.ok, any_well_formed(e)) << c.der;
        // OpenSSL is asked only about universal elements that are expected to pass. The check runs
        // one way: what is accepted here it must accept too, but nothing is claimed about what it
        // does with the refused ones.
        if (c.ok && e.cls == DER_CLASS_UNIVERSAL) {
            const unsigned char* p = der.data();
            ASN1_TYPE* peer = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
            EXPECT_NE(nullptr, peer) << "OpenSSL refuses " << c.der;
            ASN1_TYPE_free(peer);
        }
    }
    // Nesting past 32 levels is refused.
    Bytes deep = hex("05 00");
    // Forty SEQUENCE headers around a NULL, each adding two octets. The whole is well formed apart
    // from its depth, and read_any accepts it because the limit belongs to any_well_formed.
    for (int i = 0; i < 40; ++i) deep = koatest::seq(deep);
    DerCursor cur(deep.data(), deep.size());
    DerElement e;
    ASSERT_TRUE(cur.read_any(&e));
    EXPECT_FALSE(any_well_formed(e));
}
