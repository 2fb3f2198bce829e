/*
 * Recognises the outer frame of a signed DER object and picks a serial number out of it. Both
 * public functions go through open_tbs, which checks the three outer elements and that nothing
 * follows them, but does not look inside the algorithm or signature.
 */
#include "container/certificate_der.h"

#include "foundation/codec.h"
#include "foundation/der.h"

namespace koa {

namespace {

// Opens the to-be-signed part of a signed object that fills the bytes
// exactly.
bool open_tbs(const unsigned char* der, size_t n, DerCursor* tbs) {
    DerCursor input(der, n);
    DerCursor cert;
    // One variable serves both reads below, since only the tags matter.
    DerElement signature;
    return input.read_content(DER_SEQUENCE, &cert) && input.at_end() && cert.read_content(DER_SEQUENCE, tbs) &&
           cert.read_element(DER_SEQUENCE, &signature) && cert.read_element(DER_BIT_STRING, &signature) &&
           cert.at_end();
}

}  // namespace

bool is_signed_object(const unsigned char* der, size_t n) {
    DerCursor tbs;
    return der != nullptr && open_tbs(der, n, &tbs);
}

bool certificate_serial(const unsigned char* der, size_t n, const unsigned char** serial, size_t* length) {
    DerCursor tbs;
    if (der == nullptr || !open_tbs(der, n, &tbs)) return false;
    DerElement version, number;
    bool present = false;
    // The version is stepped over when present and its value is not examined; without it the
    // serial number comes first.
    if (!tbs.read_optional(context_tag(DER_SEQUENCE, 0), &version, &present)) return false;
    return tbs.read_element(DER_INTEGER, &number) && integer_magnitude(number, serial, length) == KOA_OK;
}

}  // namespace koa
