// The value of an extension record goes to the class its type number names,
// through the library's extension table (C_KOA_ExtValue), as a caller
// reading a certificate or CRL does; its display text is made too.
#ifndef KOAENC_FUZZ_EXTENSION_DISPATCH_H
#define KOAENC_FUZZ_EXTENSION_DISPATCH_H

#include "fuzz_support.h"
#include "koaenc.h"

namespace koafuzz {

// C_KOA_ExtValue for one number, in the shape round_trip expects.
struct ExtensionValueOf {
    long number;
    C_KOA_ExtValue value;
    long Decode(long n, unsigned char* p) {
        const long rc = value.Decode(number, n, p);
        if (rc == 0 && value.GetText() == nullptr) fail("a value that reads has no text");
        return rc;
    }
    long Encode(unsigned char* out) { return value.Encode(out); }
};

inline void decode_extension_value(long number, const uint8_t* data, size_t size) {
    round_trip_made<ExtensionValueOf>([number] { return ExtensionValueOf{number, C_KOA_ExtValue()}; }, data, size);
}

inline void decode_extension_value(const certextension_struct* ext) {
    if (ext == nullptr || ext->value == nullptr || ext->value->data == nullptr || ext->value->length <= 0) return;
    decode_extension_value(ext->type, ext->value->data, static_cast<size_t>(ext->value->length));
}

}  // namespace koafuzz

#endif
