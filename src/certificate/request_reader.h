// The shape of a CertificationRequestInfo and of its attributes, read
// without copying anything. The request class checks the info it carries
// with it; the info class copies the fields out.
#ifndef KOAENC_SRC_CERTIFICATE_REQUEST_READER_H
#define KOAENC_SRC_CERTIFICATE_REQUEST_READER_H

#include <cstddef>

#include "foundation/algorithm.h"
#include "foundation/der.h"
#include "foundation/pubkey.h"

namespace koa {

constexpr unsigned char kReqAttributesTag = 0xA0;  // [0] IMPLICIT SET OF Attribute

// A CertificationRequestInfo as read, pointing into the input.
struct RequestInfoView {
    DerElement whole;
    DerElement version;     // INTEGER
    DerElement subject;     // Name
    SpkiRead spki;          // SubjectPublicKeyInfo
    DerCursor attributes;   // the Attributes, each one checked
    long attribute_count = 0;
};

// One Attribute: SEQUENCE { type OBJECT IDENTIFIER, values }, where values
// is the standard SET OF value or, as this library's first versions wrote
// it, one bare primitive value (OpenSSL refuses that form; it is read on
// purpose, and written back as it came).
struct AttributeView {
    DerElement whole;                    // the Attribute element
    const unsigned char* oid = nullptr;  // content octets of the type
    size_t oid_length = 0;
    bool single = false;  // exactly one value: *value
    bool in_set = false;  // the values stood in a SET
    DerElement value;
};

// Reads the next element of c as a CertificationRequestInfo: minimal
// version INTEGER, every field in order, every attribute well formed, and
// nothing after the attributes. -1 when it is not one (c unchanged); -2
// for a key whose PSS parameters lie outside the table.
long read_request_info(DerCursor& c, RequestInfoView* info);
// read_request_info as the signed request's body reader
// (signed_envelope.h); a request's info carries no signature algorithm.
long read_request_body(DerCursor& c, const AlgorithmRead* outer, DerElement* body, DerElement* inner_algorithm,
                       unsigned char* copy);
// Reads the next element of c as an Attribute. -1 when it is not one.
long read_attribute(DerCursor& c, AttributeView* attr);

}  // namespace koa

#endif
