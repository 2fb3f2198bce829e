/*
 * Moves certificate dates between calendar records and seconds through the C library's local zone,
 * and an RSA key between its DER form and two bare magnitudes. Reading a key copies no bytes: the
 * magnitudes point into the caller's DER, which must outlive them. Writing one collects the bytes
 * in a DerWriter, then copies them into a new buffer.
 */
#include "wtls/convert.h"

#include <climits>
#include <ctime>
#include <limits>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"

namespace koa {

namespace {

// v - offset as an int, when it is one.
bool to_int(long v, long offset, int* out) {
    // Tested before the subtraction, so v - offset cannot overflow while offset is not negative:
    // year 2024 with offset 1900 gives 124.
    if (v < static_cast<long>(INT_MIN) + offset || v > static_cast<long>(INT_MAX)) return false;
    *out = static_cast<int>(v - offset);
    return true;
}

Magnitude strip_zeros(const unsigned char* bytes, size_t n) {
    // 00 01 00 01 becomes 01 00 01 with length 3; zero bytes alone end as length 0.
    while (n > 0 && bytes[0] == 0) {
        ++bytes;
        --n;
    }
    return Magnitude{bytes, n};
}

long read_magnitude(DerCursor& c, Magnitude* out) {
    DerElement e;
    const unsigned char* bytes = nullptr;
    size_t n = 0;
    if (!c.read_element(DER_INTEGER, &e) || integer_magnitude(e, &bytes, &n) < 0) return KOA_E_INPUT;
    *out = strip_zeros(bytes, n);
    return KOA_OK;
}

void put_magnitude(DerWriter& w, const unsigned char* bytes, size_t n) {
    const Magnitude m = strip_zeros(bytes, n);
    const buffer_struct view{static_cast<long>(m.length), const_cast<unsigned char*>(m.data)};
    string_set(w, DER_INTEGER, &view);
}

}  // namespace

long wtls_seconds_from_local(const datetime_struct* dt, uint32_t* seconds) {
    if (!time_valid(dt)) return KOA_E_INPUT;
    std::tm t{};
    if (!to_int(dt->year, 1900, &t.tm_year) || !to_int(dt->month, 1, &t.tm_mon) || !to_int(dt->day, 0, &t.tm_mday) ||
        !to_int(dt->hour, 0, &t.tm_hour) || !to_int(dt->minute, 0, &t.tm_min) || !to_int(dt->second, 0, &t.tm_sec))
        return KOA_E_INPUT;
    // -1 leaves daylight saving to mktime; the 0 from t{} would claim standard time and could
    // shift summer times.
    t.tm_isdst = -1;
    const time_t s = std::mktime(&t);
    // mktime's -1 is its error; as a time it lies before 1970 anyway.
    if (s < 0 || static_cast<long long>(s) > static_cast<long long>(UINT32_MAX)) return KOA_E_INPUT;
    *seconds = static_cast<uint32_t>(s);
    return KOA_OK;
}

long wtls_local_from_seconds(uint32_t seconds, datetime_struct* dt) {
    if (static_cast<unsigned long long>(std::numeric_limits<time_t>::max()) < seconds) return KOA_E_INPUT;
    const time_t s = static_cast<time_t>(seconds);
    std::tm t{};
    // localtime_r need not look at the zone again; mktime does, so without
    // this a changed TZ would apply to Encode and not to Decode.
    tzset();
    if (localtime_r(&s, &t) == nullptr) return KOA_E_INPUT;
    *dt = datetime_struct{};
    dt->year = t.tm_year + 1900L;
    dt->month = t.tm_mon + 1L;
    dt->day = t.tm_mday;
    dt->hour = t.tm_hour;
    dt->minute = t.tm_min;
    dt->second = t.tm_sec;
    return KOA_OK;
}

long rsa_public_key_read(const unsigned char* der, size_t length, Magnitude* modulus, Magnitude* exponent) {
    DerCursor in(der, length);
    DerCursor key;
    // The end test is on key, not on in, so a third element inside the SEQUENCE is refused.
    // modulus may already be set when the exponent fails.
    if (!in.read_content(DER_SEQUENCE, &key) || read_magnitude(key, modulus) < 0 ||
        read_magnitude(key, exponent) < 0 || !key.at_end())
        return KOA_E_INPUT;
    return KOA_OK;
}

long rsa_public_key_write(const unsigned char* modulus, size_t modulus_length, const unsigned char* exponent,
                          size_t exponent_length, buffer_struct** der) {
    DerWriter w;
    const size_t seq = w.begin(DER_SEQUENCE);
    put_magnitude(w, modulus, modulus_length);
    put_magnitude(w, exponent, exponent_length);
    w.end(seq);
    if (!w.ok()) return KOA_E_MEMORY;
    buffer_struct* fresh = buffer_from(w.data(), w.size());
    if (fresh == nullptr) return KOA_E_MEMORY;
    // The old buffer goes only once the new one exists, so a failure leaves *der as it was.
    buffer_free(*der);
    *der = fresh;
    return KOA_OK;
}

}  // namespace koa
