/*
 * Converts object identifiers, times, strings and numbers between C records, text and DER, and
 * checks the values on the way. Encoders append elements to the caller's DerWriter; decoders take
 * a DerElement or move a DerCursor, and results come back as KOA_ codes, lengths or bools.
 * Identifiers exist as long arcs capped at 32 bits, as dotted text, and as content octets, and the
 * conversions between text and octets carry larger arcs as decimal digits. Times are moved to zone
 * 0 before they are written. Nothing is remembered between calls, so the state lives in the
 * writer, the cursor and the caller's records.
 */
#include "foundation/codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/name_check.h"
#include "foundation/records.h"

namespace koa {

namespace {
// Testing against this after each added digit or octet also keeps the 64-bit accumulators from
// overflowing, since the next step multiplies by at most 128.
constexpr uint64_t kMaxArc = 0xFFFFFFFFu;

// One subidentifier in base 128, most significant group first, into out
// (room for 10 octets); returns its length.
size_t subidentifier(uint64_t v, unsigned char* out) {
    // Ten groups of seven bits make 70, enough for 64.
    unsigned char group[10];
    size_t g = 0;
    // Tested at the end, so that 0 still gives one octet.
    do {
        group[g++] = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    // The groups were collected lowest first and are turned round here. 113549 splits into 13,
    // 119, 6 and comes out as 86 F7 0D; the last octet has its high bit clear, which is how a
    // reader finds the end.
    for (size_t i = 0; i < g; ++i) out[i] = static_cast<unsigned char>(group[g - 1 - i] | (i + 1 < g ? 0x80 : 0));
    return g;
}

// The decimal digits of v at out, two at a time; returns their number.
size_t put_decimal(uint64_t v, char* out) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // The digits are counted first so that they can be written backwards from their final end. For
    // 1234, n is 4, the loop writes 34, and the step after it writes 12. No zero byte follows.
    size_t n = 1;
    for (uint64_t rest = v; rest >= 10; rest /= 10) ++n;
    char* p = out + n;
    while (v >= 100) {
        const size_t r = static_cast<size_t>(v % 100) * 2;
        v /= 100;
        *--p = kPairs[r + 1];
        *--p = kPairs[r];
    }
    // v is below 100 here; a single digit, 0 included, takes the other branch.
    if (v >= 10) {
        *--p = kPairs[v * 2 + 1];
        *--p = kPairs[v * 2];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return n;
}

}

// ---- object identifiers ------------------------------------------------

long oid_encode(const long* arcs, long count, unsigned char* out) {
    // With a NULL out nothing is written and the call just measures. Otherwise out needs up to 5
    // octets per subidentifier, as 32 bits fill at most five groups of seven.
    if (arcs == nullptr || count <= 0 || count > kMaxArcs) return KOA_E_ARGUMENT;
    // The first negative arc ends the list, so an array padded with -1 by oid_decode can be passed
    // with count kMaxArcs.
    long n = 0;
    while (n < count && arcs[n] >= 0) ++n;
    // Below a first arc of 2 the second must stay under 40, or the joined value would be
    // ambiguous: 1.40 would give 80, which is 2.0.
    if (n < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return KOA_E_ARGUMENT;
    for (long i = 0; i < n; ++i)
        if (static_cast<uint64_t>(arcs[i]) > kMaxArc) return KOA_E_ARGUMENT;
    // The first two arcs share one subidentifier: 1.2 gives 42 (2A), and 2.999 gives 1079 (88 37).
    const uint64_t first = static_cast<uint64_t>(arcs[0]) * 40 + static_cast<uint64_t>(arcs[1]);
    // The sum needs its own test: 2.4294967295 passes arc by arc, but adding 80 exceeds the limit
    // that oid_decode enforces.
    if (first > kMaxArc) return KOA_E_ARGUMENT;

    long written = 0;
    for (long i = 1; i < n; ++i) {
        unsigned char sub[10];
        const size_t k = subidentifier(i == 1 ? first : static_cast<uint64_t>(arcs[i]), sub);
        if (out != nullptr) std::memcpy(out + written, sub, k);
        written += static_cast<long>(k);
    }
    return written;
}

// Returns the number of arcs. They are parsed into a local array first, so arcs is untouched on
// failure, and a NULL arcs merely validates and counts.
long oid_decode(long* arcs, const unsigned char* bytes, long length) {
    if (bytes == nullptr || length <= 0) return KOA_E_ARGUMENT;
    long parsed[kMaxArcs];
    long n = 0;
    uint64_t v = 0;
    bool in_subid = false;
    for (long i = 0; i < length; ++i) {
        const unsigned char b = bytes[i];
        if (!in_subid && b == 0x80) return KOA_E_INPUT;  // not the shortest form
        v = (v << 7) | (b & 0x7F);
        if (v > kMaxArc) return KOA_E_INPUT;
        in_subid = (b & 0x80) != 0;
        if (in_subid) continue;
        if (n == 0) {
            // Undoes 40 * x + y: 79 gives 1.39, 80 gives 2.0 and 1079 gives 2.999. From 80 upwards
            // the first arc must be 2.
            parsed[0] = v < 80 ? static_cast<long>(v / 40) : 2;
            parsed[1] = v < 80 ? static_cast<long>(v % 40) : static_cast<long>(v - 80);
            n = 2;
        } else {
            if (n == kMaxArcs) return KOA_E_INPUT;
            parsed[n++] = static_cast<long>(v);
        }
        v = 0;
    }
    if (in_subid) return KOA_E_INPUT;  // the last subidentifier is cut short
    if (arcs != nullptr) {
        // The unused tail is set to -1, the end mark that oid_encode and oid_count rely on.
        for (long i = 0; i < kMaxArcs; ++i) arcs[i] = i < n ? parsed[i] : -1;
    }
    return n;
}

// Scans the whole array of kMaxArcs entries for the last one that is not -1. A -1 in the middle is
// therefore counted over, whereas oid_encode would stop there.
long oid_count(const long* arcs) {
    long n = 0;
    for (long i = 0; i < kMaxArcs; ++i)
        if (arcs[i] != -1) n = i + 1;
    return n;
}

long put_oid(DerWriter& w, const long* arcs, long count) {
    // Five octets per arc suffice because oid_encode refuses values above 32 bits. Encoding here
    // first means a refused identifier leaves the writer as it was.
    unsigned char content[kMaxArcs * 5];
    const long n = oid_encode(arcs, count, content);
    if (n < 0) return n;
    w.put_element(DER_OID, content, static_cast<size_t>(n));
    return KOA_OK;
}

long get_oid(const DerElement& e, long* arcs) {
    if (!e.is(DER_OID)) return KOA_E_INPUT;
    // Past the tag check, a failure leaves arcs filled with -1 and not with old values; a wrong
    // tag leaves them alone.
    for (long i = 0; i < kMaxArcs; ++i) arcs[i] = -1;
    // Tested here because oid_decode would report an empty content as KOA_E_ARGUMENT, while for a
    // received element it is bad input.
    if (e.length == 0) return KOA_E_INPUT;
    return oid_decode(arcs, e.content, static_cast<long>(e.length));
}

long oid_to_text(const long* arcs, long count, buffer_struct** text) {
    if (arcs == nullptr || count < 0 || count > kMaxArcs) return KOA_E_INPUT;
    // For each arc a dot, a sign and the 20 digits of a 64-bit number.
    char out[kMaxArcs * 22];
    size_t len = 0;
    for (long i = 0; i < count; ++i) {
        if (i > 0) out[len++] = '.';
        if (arcs[i] < 0) out[len++] = '-';
        // Negated as unsigned, since negating the smallest long as a signed value would overflow.
        const unsigned long magnitude = arcs[i] < 0 ? 0UL - static_cast<unsigned long>(arcs[i]) : static_cast<unsigned long>(arcs[i]);
        len += put_decimal(magnitude, out + len);
    }
    if (!buffer_replace(text, reinterpret_cast<const unsigned char*>(out), len)) return KOA_E_MEMORY;
    return static_cast<long>(len);
}

// Any character that is not a digit separates arcs, and an empty arc counts as 0, so 1..2 gives 1,
// 0, 2. The ranges of the first two arcs are not tested here; oid_encode does that.
long oid_from_text(const char* text, size_t length, long* arcs) {
    if (text == nullptr) return KOA_E_ARGUMENT;
    long parsed[kMaxArcs] = {0};
    long arc = 0;
    long last = -1;  // index of the arc that received the last digit
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const char ch = text[i];
        if (ch < '0' || ch > '9') {
            ++arc;
            continue;
        }
        // Tested when a digit arrives, not at the separator, so trailing separators never count
        // against the limit.
        if (arc >= kMaxArcs) return KOA_E_ARGUMENT;
        const uint64_t v = static_cast<uint64_t>(parsed[arc]) * 10 + static_cast<uint64_t>(ch - '0');
        if (v > kMaxArc) return KOA_E_ARGUMENT;
        parsed[arc] = static_cast<long>(v);
        last = arc;
    }
    if (last < 0) return KOA_E_ARGUMENT;
    // Written at the very end, so a refused text leaves arcs unchanged. Arcs after the last digit
    // are dropped.
    for (long i = 0; i < kMaxArcs; ++i) arcs[i] = i <= last ? parsed[i] : -1;
    return last + 1;
}

namespace {

// The decimal text of a subidentifier too long for 64 bits (k octets) at
// out, minus `less` (below 100, at most the value); returns its length. The
// digits are built in place, least significant first, then turned round.
size_t put_long_decimal(const unsigned char* p, size_t k, unsigned less, char* out) {
    // Until the last loop, out holds digit values 0 to 9, lowest first, not characters.
    size_t nd = 0;
    for (size_t i = 0; i < k; ++i) {
        // digits = digits * 128 + the low seven bits
        unsigned carry = p[i] & 0x7F;
        for (size_t d = 0; d < nd; ++d) {
            // At most 9 * 128 + 127 = 1279, so the carry stays at 127 or below and v / 10 never
            // outgrows it.
            const unsigned v = static_cast<unsigned>(out[d]) * 128 + carry;
            out[d] = static_cast<char>(v % 10);
            carry = v / 10;
        }
        for (; carry != 0; carry /= 10) out[nd++] = static_cast<char>(carry % 10);
    }
    // Schoolbook subtraction, with a borrow added to what is left of less. For 100 - 80 the digits
    // 0, 0, 1 become 0, 2, 0, and the top zero is then trimmed, giving 20.
    for (size_t d = 0; d < nd && less != 0; ++d) {
        int v = out[d] - static_cast<int>(less % 10);
        less /= 10;
        if (v < 0) {
            v += 10;
            ++less;
        }
        out[d] = static_cast<char>(v);
    }
    while (nd > 1 && out[nd - 1] == 0) --nd;
    for (size_t i = 0; i < nd / 2; ++i) std::swap(out[i], out[nd - 1 - i]);
    for (size_t d = 0; d < nd; ++d) out[d] = static_cast<char>('0' + out[d]);
    return nd;
}

}  // namespace

// Returns the text length, or 0 for malformed content. No zero byte is written; oid_bytes_text
// sizes out with oid_text_room.
size_t oid_write_text(const unsigned char* content, size_t length, char* out) {
    if (!oid_well_formed(content, length)) return 0;
    size_t len = 0;
    for (size_t i = 0; i < length;) {
        size_t k = 1;
        while (content[i + k - 1] & 0x80) ++k;  // well formed: the last octet ends it
        const bool first = i == 0;
        if (k <= 9) {  // 63 bits at most
            uint64_t v = 0;
            for (size_t j = 0; j < k; ++j) v = v << 7 | (content[i + j] & 0x7F);
            if (first) {
                // The first subidentifier holds two arcs, 40 * x + y with x
                // at most 2: below 80 both are small, above it x is 2.
                out[len++] = static_cast<char>('0' + (v < 80 ? v / 40 : 2));
                v = v < 80 ? v % 40 : v - 80;
            }
            out[len++] = '.';
            len += put_decimal(v, out + len);
        } else {
            // A value this long is far above 80, so the first arc is 2 and the 80 is taken off in
            // decimal.
            if (first) out[len++] = '2';
            out[len++] = '.';
            len += put_long_decimal(content + i, k, first ? 80 : 0, out + len);
        }
        i += k;
    }
    return len;
}

long oid_bytes_text(const unsigned char* content, size_t length, buffer_struct** text) {
    if (!oid_well_formed(content, length)) return KOA_E_INPUT;
    // Written straight into the record's own bytes (zeroed, so the text ends
    // in its zero byte); only the length shrinks to the text.
    buffer_struct* b = buffer_new(static_cast<long>(oid_text_room(length)));
    if (b == nullptr) return KOA_E_MEMORY;
    b->length = static_cast<long>(oid_write_text(content, length, reinterpret_cast<char*>(b->data)));
    // The old record goes only once the new one is complete, so a failed allocation leaves *text
    // as it was.
    buffer_free(*text);
    *text = b;
    return b->length;
}

namespace {

// Arcs of dotted text may be of any size (2.25 identifiers hold a 128-bit
// UUID), so they are carried as their decimal digits; a bound on the digits
// keeps the base conversion below cheap for hostile text.
constexpr size_t kMaxArcDigits = 256;

std::string strip_leading_zeros(const std::string& digits) {
    const size_t nz = digits.find_first_not_of('0');
    return nz == std::string::npos ? std::string("0") : digits.substr(nz);
}

// digits + add, in decimal (add below 100).
std::string decimal_add(std::string digits, unsigned add) {
    unsigned carry = add;
    // Works from the last digit and stops when the carry is gone. 999 + 80 runs 89, 17, 10,
    // leaving 079 with carry 1, which is put in front: 1079.
    for (size_t i = digits.size(); i-- > 0 && carry != 0;) {
        const unsigned d = static_cast<unsigned>(digits[i] - '0') + carry;
        digits[i] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    while (carry != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    return digits;
}

// One subidentifier of a decimal value: base-128 groups, most significant
// first, every group but the last with its high bit set.
void put_decimal_subidentifier(DerWriter& w, std::string digits) {
    unsigned char groups[kMaxArcDigits];  // 128 > 10: fewer groups than digits
    size_t n = 0;
    digits = strip_leading_zeros(digits);
    // Repeated long division by 128, each remainder being the next group from the low end. 300
    // gives quotient 2 and remainder 44, then 2 gives remainder 2, written as 82 2C.
    do {
        std::string quotient;
        unsigned rest = 0;
        for (char c : digits) {
            rest = rest * 10 + static_cast<unsigned>(c - '0');
            // rest is at most 127 * 10 + 9 = 1279, so the quotient digit is 0 to 9. Leading zeros
            // are not stored, which lets an empty quotient end the outer loop.
            if (!quotient.empty() || rest >= 128) quotient.push_back(static_cast<char>('0' + rest / 128));
            rest %= 128;
        }
        groups[n++] = static_cast<unsigned char>(rest);
        digits = quotient;
    } while (!digits.empty());
    while (n-- > 0) w.put_byte(static_cast<unsigned char>(groups[n] | (n > 0 ? 0x80 : 0x00)));
}

}  // namespace

long oid_text_bytes(const char* text, size_t length, buffer_struct** content) {
    if (text == nullptr) return KOA_E_ARGUMENT;
    DerWriter w;
    // The first arc waits here until the second arrives: 2.25 is written as 25 + 80 = 105, the
    // single octet 69.
    unsigned first = 0;
    // Arc idx of these digits: the first two arcs make one subidentifier.
    auto emit = [&](long idx, const std::string& digits) {
        const std::string v = strip_leading_zeros(digits);
        if (idx == 0) {
            if (v.size() != 1 || v[0] > '2') return false;
            first = static_cast<unsigned>(v[0] - '0');
            return true;
        }
        if (idx > 1) {
            put_decimal_subidentifier(w, v);
            return true;
        }
        // The length test comes first, so stoul sees two digits at most and cannot go out of
        // range.
        if (first < 2 && (v.size() > 2 || std::stoul(v) >= 40)) return false;
        put_decimal_subidentifier(w, decimal_add(v, first * 40));
        return true;
    };
    // Arcs are split at any character that is not a digit (an empty arc is
    // 0); arcs after the last digit are left out.
    std::string arc;
    long index = 0;
    // Held back because they count only if a digit follows: 1.2..3. gives 1, 2, 0, 3, and the
    // empty arc at the end is dropped.
    long empty = 0;  // empty arcs waiting for a later digit
    long last = -1;
    for (size_t i = 0;; ++i) {
        const bool end = i >= length || text[i] == '\0';
        if (!end && text[i] >= '0' && text[i] <= '9') {
            // Leading zeros count towards the bound, as they are stripped later.
            if (arc.size() >= kMaxArcDigits) return KOA_E_ARGUMENT;
            arc.push_back(text[i]);
            continue;
        }
        if (!arc.empty()) {
            for (long j = index - empty; j < index; ++j)
                if (!emit(j, "0")) return KOA_E_ARGUMENT;
            if (!emit(index, arc)) return KOA_E_ARGUMENT;
            empty = 0;
            last = index;
        } else {
            ++empty;
        }
        if (end) break;
        arc.clear();
        ++index;
    }
    // Fewer than two arcs cannot form the first subidentifier.
    if (last < 1) return KOA_E_ARGUMENT;
    if (!w.ok() || !buffer_replace(content, w.data(), w.size())) return KOA_E_MEMORY;
    return static_cast<long>(w.size());
}

// Checks the form alone: digit groups joined by single dots, at least two of them. 1..2, .1 and
// 1.2. are refused; arc ranges and leading zeros are not examined.
bool oid_text_strict(const char* text) {
    if (text == nullptr) return false;
    long arcs = 0;
    bool in_arc = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (!in_arc) ++arcs;
            in_arc = true;
        } else if (*p == '.' && in_arc) {
            in_arc = false;
        } else {
            return false;
        }
    }
    return in_arc && arcs >= 2;
}

// ---- times ---------------------------------------------------------------

namespace {

// The month is tested before days_in_month receives it. A leap second (60) is refused.
bool calendar_valid(const datetime_struct& t) {
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= time_detail::days_in_month(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
           t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// Days since 0000-03-01 of the proleptic Gregorian calendar, and back.
long days_from_civil(long y, long m, long d) {
    // January and February count as months of the year before, which puts the leap day at the very
    // end of the counted year.
    y -= m <= 2;
    const long era = y / 400;
    const long yoe = y - era * 400;
    // Starting from March, the month lengths repeat every 153 days per five months, which the
    // integer formula reproduces. 1 January 2000 becomes year 1999, month 10, so doy is 306 and
    // the result 730425.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
}

// z must not be negative, because the divisions round towards zero; in_utc tests this first.
void civil_from_days(long z, datetime_struct* t) {
    const long era = z / 146097;
    const long doe = z - era * 146097;
    // The leap days are taken out before dividing by 365. The last term matters on day 146096, the
    // 29 February closing an era, which would otherwise fall into year 400.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    t->day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February and belong to the next
    // calendar year.
    t->month = mp < 10 ? mp + 3 : mp - 9;
    t->year = yoe + era * 400 + (t->month <= 2);
}

// The record moved to zone 0: local time minus the offset.
datetime_struct in_utc(const datetime_struct& local) {
    datetime_struct t = local;
    if (t.zone == 0) return t;
    // The zone is in whole hours, at most 23 either way, so the date shifts by one day at most.
    // 01:30 on 1 March 2024 in zone 2 becomes 23:30 on 29 February.
    long hour = t.hour - t.zone;
    long days = days_from_civil(t.year, t.month, t.day);
    if (hour < 0) {
        hour += 24;
        --days;
    } else if (hour > 23) {
        hour -= 24;
        ++days;
    }
    if (days >= 0) civil_from_days(days, &t);
    else t.year = 0;  // before the calendar: refused by the caller
    t.hour = hour;
    t.zone = 0;
    return t;
}

bool is_time_element(const DerElement& e) { return e.is(DER_UTC_TIME) || e.is(DER_GENERALIZED_TIME); }

}  // namespace

long time_valid(const datetime_struct* dt) {
    return dt != nullptr && calendar_valid(*dt) && dt->zone >= -23 && dt->zone <= 23 ? 1 : 0;
}

long time_encode(DerWriter& w, long kind, const datetime_struct* dt) {
    if (!time_valid(dt)) return KOA_E_ARGUMENT;
    const datetime_struct t = in_utc(*dt);
    // Checked again because the shift can leave the calendar: the last hour of 9999 in zone -1
    // falls in year 10000.
    if (!calendar_valid(t)) return KOA_E_ARGUMENT;
    // UTCTime has two year digits, covering 1950 to 2049. The year after the shift decides, so a
    // requested UTCTime still becomes GeneralizedTime outside that span.
    const bool generalized =
        kind == kGeneralizedTime || dt->timetype == kGeneralizedTime || t.year < 1950 || t.year > 2049;
    // YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ; every field is in range here.
    unsigned char text[15];
    size_t n = 0;
    auto two = [&](long v) {
        text[n++] = static_cast<unsigned char>('0' + v / 10);
        text[n++] = static_cast<unsigned char>('0' + v % 10);
    };
    if (generalized) two(t.year / 100);
    for (long v : {t.year % 100, t.month, t.day, t.hour, t.minute, t.second}) two(v);
    text[n++] = 'Z';
    w.put_element(generalized ? DER_GENERALIZED_TIME : DER_UTC_TIME, text, n);
    return KOA_OK;
}

namespace {

// The next element as a Time into *e and *t; the cursor moves only on success.
bool read_time_fields(DerCursor& c, DerElement* e, TimeFields* t) {
    const int id = c.peek_identifier();
    if (id != DER_UTC_TIME && id != DER_GENERALIZED_TIME) return false;
    // Reading goes through a copy of the cursor. *e and *t may be altered on failure too, which is
    // why the callers pass locals.
    DerCursor probe = c;
    if (!probe.read_element(static_cast<unsigned char>(id), e) ||
        !time_text_read(e->content, e->length, id == DER_GENERALIZED_TIME, t))
        return false;
    c = probe;
    return true;
}

datetime_struct time_record(bool generalized, const TimeFields& t) {
    // Aggregate initialization: the values must follow the member order of datetime_struct.
    return datetime_struct{generalized ? kGeneralizedTime : kUtcTime, 0, t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace

bool read_time(DerCursor& c, DerElement* time) {
    DerElement e;
    TimeFields t;
    if (!read_time_fields(c, &e, &t)) return false;
    *time = e;
    return true;
}

bool read_time(DerCursor& c, datetime_struct* dt) {
    DerElement e;
    TimeFields t;
    if (!read_time_fields(c, &e, &t)) return false;
    *dt = time_record(e.identifier == DER_GENERALIZED_TIME, t);
    return true;
}

long time_decode(const DerElement& e, datetime_struct* dt) {
    if (dt == nullptr) return KOA_E_ARGUMENT;
    TimeFields t;
    if (!is_time_element(e) || !time_text_read(e.content, e.length, e.is(DER_GENERALIZED_TIME), &t))
        return KOA_E_INPUT;
    *dt = time_record(e.is(DER_GENERALIZED_TIME), t);
    return KOA_OK;
}

// Fills the record already in *slot or makes one. When that allocation fails, the cursor has
// already passed the element.
long time_read(DerCursor& c, datetime_struct** slot) {
    DerElement e;
    if (!read_time(c, &e)) return KOA_E_INPUT;
    if (*slot == nullptr) {
        *slot = datetime_new();
        if (*slot == nullptr) return KOA_E_MEMORY;
    }
    return time_decode(e, *slot);
}

// ---- byte strings and numbers ----------------------------------------

void string_set(DerWriter& w, unsigned char type, const buffer_struct* b, unsigned char identifier) {
    const unsigned char* bytes = buffer_empty(b) ? nullptr : b->data;
    size_t n = bytes ? static_cast<size_t>(b->length) : 0;
    // A nonzero identifier replaces just the tag, as implicit tagging needs; the content rules
    // still follow type.
    const size_t mark = w.begin(identifier != 0 ? identifier : type);
    if (type == DER_INTEGER) {
        // Leading zeros of the magnitude would make a non-minimal INTEGER.
        while (n > 0 && bytes[0] == 0) {
            ++bytes;
            --n;
        }
        // A top bit that is set would read as negative, so 80 is written as 00 80. An empty
        // magnitude becomes the single octet 00, the number zero.
        if (n == 0 || bytes[0] >= 0x80) w.put_byte(0);
    } else if (type == DER_BIT_STRING) {
        // The count of unused bits, 0 since the source is whole octets.
        w.put_byte(0);
    }
    w.put_raw(bytes, n);
    w.end(mark);
}

// Negative values are accepted here, unlike in integer_magnitude. *bytes points into the element's
// own content, so it is valid no longer than that memory.
long integer_content(const DerElement& e, const unsigned char** bytes, size_t* n) {
    if (!integer_minimal(e)) return KOA_E_INPUT;
    *bytes = e.content;
    *n = e.length;
    return KOA_OK;
}

long integer_magnitude(const DerElement& e, const unsigned char** bytes, size_t* n) {
    if (!integer_minimal(e) || (e.content[0] & 0x80) != 0) return KOA_E_INPUT;
    *bytes = e.content;
    *n = e.length;
    // Content 00 80 yields 80, but a lone 00 is kept so that zero still has one octet.
    if (*n > 1 && (*bytes)[0] == 0) {  // the sign octet
        ++*bytes;
        --*n;
    }
    return KOA_OK;
}

long bitstring_bits(const DerElement& e, const unsigned char** bytes, size_t* n, int* unused) {
    // The first content octet says how many low bits of the last octet are unused, 0 to 7.
    if (e.length == 0 || e.content[0] > 7) return KOA_E_INPUT;
    const int pad = e.content[0];
    if (e.length == 1 && pad != 0) return KOA_E_INPUT;
    // DER wants the unused bits to be zero: with 3 unused the mask is 7, so a last octet A8 passes
    // and A9 is refused.
    if (pad != 0 && (e.content[e.length - 1] & ((1u << pad) - 1)) != 0) return KOA_E_INPUT;
    *unused = pad;
    *bytes = e.content + 1;
    *n = e.length - 1;
    return KOA_OK;
}

long bitstring_copy(const DerElement& e, buffer_struct** slot) {
    const unsigned char* bits = nullptr;
    size_t n = 0;
    int unused = 0;
    if (bitstring_bits(e, &bits, &n, &unused) < 0 || unused != 0) return KOA_E_INPUT;
    // An empty bit string succeeds but leaves *slot as it is, including a value from before.
    if (n == 0) return KOA_OK;
    return buffer_assign(slot, bits, n) < 0 ? KOA_E_MEMORY : KOA_OK;
}

long content_copy(const DerElement& e, buffer_struct** slot) { return buffer_assign(slot, e.content, e.length); }

void put_small_integer(DerWriter& w, long value, unsigned char identifier) {
    unsigned char bytes[sizeof(long)];
    size_t n = sizeof(long);
    // Big-endian two's complement, shifted as unsigned so that negative values are well defined.
    for (size_t i = 0; i < sizeof(long); ++i)
        bytes[sizeof(long) - 1 - i] = static_cast<unsigned char>(static_cast<unsigned long>(value) >> (8 * i));
    // 128 keeps its zero and gives 00 80, while -128 gives 80. One octet always remains, so 0 is
    // 00 and -1 is FF.
    size_t first = 0;
    // Drop leading octets that only repeat the sign.
    while (n - first > 1 && ((bytes[first] == 0x00 && (bytes[first + 1] & 0x80) == 0) ||
                             (bytes[first] == 0xFF && (bytes[first + 1] & 0x80) != 0)))
        ++first;
    w.put_element(identifier != 0 ? identifier : static_cast<unsigned char>(DER_INTEGER), bytes + first, n - first);
}

void put_boolean(DerWriter& w, bool value, unsigned char identifier) {
    // DER allows FF as the one encoding of true.
    const unsigned char octet = value ? 0xFF : 0x00;
    w.put_element(identifier != 0 ? identifier : static_cast<unsigned char>(DER_BOOLEAN), &octet, 1);
}

// ---- ANY -----------------------------------------------------------------

namespace {

// Bounds the recursion, and so the stack, on nested input: constructed elements may sit at depths
// 0 to 31, and one at depth 32 is refused.
constexpr int kMaxAnyDepth = 32;

bool any_at_depth(const DerElement& e, int depth) {
    if (e.constructed) {
        if (depth >= kMaxAnyDepth) return false;
        DerCursor c = e.inside();
        // The children must fill the content exactly, as leftover octets make read_any fail. An
        // empty constructed element passes.
        while (!c.at_end()) {
            DerElement child;
            if (!c.read_any(&child) || !any_at_depth(child, depth + 1)) return false;
        }
        return true;
    }
    if (e.cls != DER_CLASS_UNIVERSAL) return true;  // implicitly tagged: opaque here
    long unused_value = 0;
    const unsigned char* bytes = nullptr;
    size_t n = 0;
    int unused = 0;
    switch (e.identifier) {
        case DER_BOOLEAN: return get_boolean(e, &unused_value) == KOA_OK;
        case DER_INTEGER:
        case DER_ENUMERATED: return integer_minimal(e);
        case DER_BIT_STRING: return bitstring_bits(e, &bytes, &n, &unused) == KOA_OK;
        case DER_NULL: return e.length == 0;
        case DER_OID: return oid_well_formed(e.content, e.length);
        case DER_UTF8_STRING:
        case DER_BMP_STRING:
        case DER_UNIVERSAL_STRING: return unicode_valid(e);
        default: return true;
    }
}

}  // namespace

bool any_well_formed(const DerElement& e) { return any_at_depth(e, 0); }

}  // namespace koa
