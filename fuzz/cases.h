// What each fuzz target dispatches on: the first input byte picks a decoder,
// and the seed generator (seeds/make_seeds.cpp) puts that byte in front of
// the objects of the matching kind. One table, so the two never drift.
#ifndef KOAENC_FUZZ_CASES_H
#define KOAENC_FUZZ_CASES_H

#include <cstdint>

namespace koafuzz {

// Selectors of fuzz_foundation.cpp (its switch counts modulo 6).
namespace foundation {
enum : uint8_t { kKey, kSelfDefExt, kAuthKeyId, kSubKeyId, kPubKeyAndName, kExtensionOidTime, kCount };
}

// Selectors of fuzz_name.cpp.
namespace name {
enum : uint8_t { kEncString, kRdnSequence, kRdnSet, kGbk, kCount };
}

// Selectors of fuzz_wtls.cpp.
namespace wtls {
enum : uint8_t { kCertInfo, kCert, kReader, kSignedReader, kCount };
}

// One row: target name, selector, and the kind of seed object it eats
// (the names make_seeds.cpp files its objects under).
struct Case {
    const char* target;
    uint8_t selector;
    const char* seed;
};

inline constexpr Case kCases[] = {
    {"fuzz_foundation", foundation::kKey, "key"},
    {"fuzz_foundation", foundation::kSelfDefExt, "extension"},
    {"fuzz_foundation", foundation::kAuthKeyId, "ext:authorityKeyIdentifier"},
    {"fuzz_foundation", foundation::kSubKeyId, "ext:subjectKeyIdentifier"},
    {"fuzz_foundation", foundation::kPubKeyAndName, "spki"},
    {"fuzz_foundation", foundation::kPubKeyAndName, "name"},
    {"fuzz_foundation", foundation::kExtensionOidTime, "extension"},
    {"fuzz_foundation", foundation::kExtensionOidTime, "time"},

    {"fuzz_name", name::kEncString, "string"},
    {"fuzz_name", name::kRdnSequence, "name"},
    {"fuzz_name", name::kRdnSet, "rdn"},
    {"fuzz_name", name::kGbk, "text"},

    {"fuzz_wtls", wtls::kCertInfo, "wtls_tbs"},
    {"fuzz_wtls", wtls::kCertInfo, "wtls_cert"},
    {"fuzz_wtls", wtls::kCert, "wtls_cert"},
    {"fuzz_wtls", wtls::kReader, "wtls_tbs"},
    {"fuzz_wtls", wtls::kSignedReader, "wtls_cert"},
};

}  // namespace koafuzz

#endif
