// DER built by hand, for the inputs a peer would not build (malformed,
// unusual or hostile ones), and calendar records for the time fields. Free
// of GoogleTest, so that the fuzz seed generator uses the same builder.
#ifndef KOAENC_TESTS_SUPPORT_DER_BUILDER_H
#define KOAENC_TESTS_SUPPORT_DER_BUILDER_H

#include <initializer_list>
#include <vector>

#include "koaenc/foundation.h"

namespace koatest {

using Bytes = std::vector<unsigned char>;

// An element of a one-octet identifier around content of any length, the
// length in its shortest form.
inline Bytes tlv(unsigned char identifier, const Bytes& content) {
    Bytes out{identifier};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A SEQUENCE around the parts, in order.
inline Bytes seq(std::initializer_list<Bytes> parts) {
    Bytes content;
    for (const Bytes& p : parts) content.insert(content.end(), p.begin(), p.end());
    return tlv(0x30, content);
}
inline Bytes seq(const Bytes& content) { return tlv(0x30, content); }

// A calendar time (timetype 0: the writer's caller picks the type).
inline datetime_struct date(long year, long month, long day, long hour = 0, long minute = 0, long second = 0,
                            long zone = 0) {
    datetime_struct d{};
    d.zone = zone;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    return d;
}

}  // namespace koatest

#endif
