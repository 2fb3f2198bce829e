// What each fuzz target dispatches on: the first input byte picks a decoder,
// and the seed generator (seeds/make_seeds.cpp) puts that byte in front of
// the objects of the matching kind. One table, so the two never drift.
#ifndef KOAENC_FUZZ_CASES_H
#define KOAENC_FUZZ_CASES_H

#include <cstdint>

namespace koafuzz {

// Selectors of fuzz_foundation.cpp (its switch counts modulo 6).
namespace foundation {
// Numbering starts at 0, so the trailing kCount equals the number of selectors, 6 here. With the
// modulo, a first byte of 8 becomes 2 and picks kAuthKeyId. A new selector belongs just before
// kCount; putting it earlier renumbers those after it, and inputs already saved would then reach
// other decoders.
enum : uint8_t { kKey, kSelfDefExt, kAuthKeyId, kSubKeyId, kPubKeyAndName, kExtensionOidTime, kCount };
}

// Selectors of fuzz_name.cpp.
namespace name {
// kRdnSequence and kDnString are both seeded with "name" objects, so the same bytes reach two
// decoders; kDnText has its own "dntext" seeds.
enum : uint8_t { kEncString, kRdnSequence, kRdnSet, kGbk, kDnString, kDnText, kGeneralName, kGeneralNames, kAltName, kNameSubTree, kNameConst, kCount };
}

// Selectors of fuzz_certificate.cpp.
namespace certificate {
// kCert and kFullRoad share the "cert" seeds. Names such as kCert and kCertInfo recur in other
// groups, and because these enums are unscoped, only the surrounding namespaces keep them from
// clashing.
enum : uint8_t { kCert, kCertInfo, kCertReqInfo, kCertReq, kFullRoad, kCount };
}

// Selectors of fuzz_extension.cpp.
namespace extension {
// Two of these, kPolicyInfo and kDistPoint, are seeded with single elements; the others get whole
// extension values, whose seed kinds start with "ext:". kTemplateName is the one whose kind is
// spelled with a dotted identifier.
enum : uint8_t {
    kKeyUsage, kExtKeyUsage, kBasicConst, kPolicyConst, kPolicyInfo, kCertPolicy, kPolicyMaps,
    kDistPoint, kCRLDistPoints, kAuthInfoAccess, kSubjectAttribute, kTemplateName, kCount
};
}

// Selectors of fuzz_crl.cpp.
namespace crl {
// kCRLNumber has two rows in the table, since a delta CRL indicator carries the same plain INTEGER
// as a CRL number. kCrl and kFullRoad both start from "crl" objects.
enum : uint8_t {
    kCRLNumber, kReasonCode, kHoldCode, kInvalidDate, kCertIssuer, kIssueDistPoint, kTbsCertList, kCrl, kFullRoad,
    kCount
};
}

// Selectors of fuzz_container.cpp.
namespace container {
// kPath and kSequence both take "path" seeds, so seven selectors need only six kinds of object.
enum : uint8_t { kBase64, kCertificateFile, kP7b, kPair, kPath, kSet, kSequence, kCount };
}

// Selectors of fuzz_pkcs12.cpp (apart: its key derivations are slow, and
// would starve the quick container decoders of runs).
namespace pkcs12 {
// The two selectors eat different input: kDecode gets "pfx" objects, kBuild gets "pfx_fields".
enum : uint8_t { kDecode, kBuild, kCount };
}

// Selectors of fuzz_wtls.cpp.
namespace wtls {
// kCertInfo is seeded with both "wtls_tbs" and "wtls_cert", while kReader gets only the former and
// kSignedReader only the latter.
enum : uint8_t { kCertInfo, kCert, kReader, kSignedReader, kCount };
}

// Selectors of the differential targets (diff_*.cpp), which hold each of our
// decoders against OpenSSL's d2i of the same structure (differential.h).
namespace diff_certificate {
// The signed object must stay first and its inner part second: diff_certificate.cpp asserts kCert
// == 0 and kCount == 2, and hands its two handlers over in that order. Reordering or adding a
// selector here stops that target from compiling.
enum : uint8_t { kCert, kCertInfo, kCount };
}
namespace diff_request {
enum : uint8_t { kReq, kReqInfo, kCount };
}
namespace diff_crl {
// The same whole-then-part order as diff_certificate, asserted at compile time in diff_crl.cpp.
enum : uint8_t { kCrl, kTbsCrl, kCount };
}
// In the order of koafuzz::kValuePeers (differential.h).
namespace diff_extension {
// Position carries the meaning here, so a change of order must be made in kValuePeers as well, or
// a decoder is compared with the wrong peer. The numbers differ from those of the extension group:
// kKeyUsage is 0 there and 1 here.
enum : uint8_t {
    kSubKeyId, kKeyUsage, kSubjectAltName, kIssuerAltName, kBasicConst, kCrlNumber, kReasonCode, kHoldCode,
    kInvalidDate, kDeltaCrl, kIssueDistPoint, kCertIssuer, kNameConst, kCrlDistPoints, kCertPolicy, kPolicyMaps,
    kAuthKeyId, kPolicyConst, kExtKeyUsage, kAuthInfoAccess, kPolicyInfo, kDistPoint, kCount
};
}

// One row: target name, selector, and the kind of seed object it eats
// (the names make_seeds.cpp files its objects under).
struct Case {
    // Plain text that the compiler does not tie to the enum used in the same row; a selector from
    // another group would still compile.
    const char* target;
    // Has meaning only together with target: 0 is kKey for fuzz_foundation but kCert for
    // fuzz_certificate.
    uint8_t selector;
    // Must match the generator's name for the kind exactly, including the "ext:" prefix where
    // there is one.
    const char* seed;
};

// Selectors and kinds relate many to many. A "cert" object matches three rows: selectors 0 and 4
// of fuzz_certificate, and 0 of diff_certificate. Each selector above has at least one row; a new
// one needs its own row too, as nothing here checks for it. diff_pkcs7 has no enum, hence its
// literal 0, and kIssuerAltName borrows the subjectAltName seeds because both extensions hold the
// same GeneralNames syntax. Being inline constexpr, the table can be included by several source
// files without duplicate definitions.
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
    {"fuzz_name", name::kDnString, "name"},
    {"fuzz_name", name::kDnText, "dntext"},
    {"fuzz_name", name::kGeneralName, "generalname"},
    {"fuzz_name", name::kGeneralNames, "generalnames"},
    {"fuzz_name", name::kAltName, "ext:subjectAltName"},
    {"fuzz_name", name::kNameSubTree, "subtree"},
    {"fuzz_name", name::kNameConst, "ext:nameConstraints"},

    {"fuzz_certificate", certificate::kCert, "cert"},
    {"fuzz_certificate", certificate::kCertInfo, "tbs"},
    {"fuzz_certificate", certificate::kCertReqInfo, "req_info"},
    {"fuzz_certificate", certificate::kCertReq, "req"},
    {"fuzz_certificate", certificate::kFullRoad, "cert"},

    {"fuzz_extension", extension::kKeyUsage, "ext:keyUsage"},
    {"fuzz_extension", extension::kExtKeyUsage, "ext:extendedKeyUsage"},
    {"fuzz_extension", extension::kBasicConst, "ext:basicConstraints"},
    {"fuzz_extension", extension::kPolicyConst, "ext:policyConstraints"},
    {"fuzz_extension", extension::kPolicyInfo, "policyinfo"},
    {"fuzz_extension", extension::kCertPolicy, "ext:certificatePolicies"},
    {"fuzz_extension", extension::kPolicyMaps, "ext:policyMappings"},
    {"fuzz_extension", extension::kDistPoint, "distpoint"},
    {"fuzz_extension", extension::kCRLDistPoints, "ext:crlDistributionPoints"},
    {"fuzz_extension", extension::kAuthInfoAccess, "ext:authorityInfoAccess"},
    {"fuzz_extension", extension::kSubjectAttribute, "ext:subjectDirectoryAttributes"},
    {"fuzz_extension", extension::kTemplateName, "ext:1.3.6.1.4.1.311.20.2"},

    {"fuzz_crl", crl::kCRLNumber, "ext:crlNumber"},
    {"fuzz_crl", crl::kCRLNumber, "ext:deltaCRL"},
    {"fuzz_crl", crl::kReasonCode, "ext:CRLReason"},
    {"fuzz_crl", crl::kHoldCode, "ext:holdInstructionCode"},
    {"fuzz_crl", crl::kInvalidDate, "ext:invalidityDate"},
    {"fuzz_crl", crl::kCertIssuer, "ext:certificateIssuer"},
    {"fuzz_crl", crl::kIssueDistPoint, "ext:issuingDistributionPoint"},
    {"fuzz_crl", crl::kTbsCertList, "tbs_crl"},
    {"fuzz_crl", crl::kCrl, "crl"},
    {"fuzz_crl", crl::kFullRoad, "crl"},

    {"fuzz_container", container::kBase64, "base64"},
    {"fuzz_container", container::kCertificateFile, "file"},
    {"fuzz_container", container::kP7b, "p7b"},
    {"fuzz_container", container::kPair, "pair"},
    {"fuzz_container", container::kPath, "path"},
    {"fuzz_container", container::kSet, "set"},
    {"fuzz_container", container::kSequence, "path"},
    {"fuzz_pkcs12", pkcs12::kDecode, "pfx"},
    {"fuzz_pkcs12", pkcs12::kBuild, "pfx_fields"},

    {"diff_certificate", diff_certificate::kCert, "cert"},
    {"diff_certificate", diff_certificate::kCertInfo, "tbs"},
    {"diff_request", diff_request::kReq, "req"},
    {"diff_request", diff_request::kReqInfo, "req_info"},
    {"diff_crl", diff_crl::kCrl, "crl"},
    {"diff_crl", diff_crl::kTbsCrl, "tbs_crl"},
    {"diff_pkcs7", 0, "p7b"},
    {"diff_extension", diff_extension::kSubKeyId, "ext:subjectKeyIdentifier"},
    {"diff_extension", diff_extension::kKeyUsage, "ext:keyUsage"},
    {"diff_extension", diff_extension::kSubjectAltName, "ext:subjectAltName"},
    {"diff_extension", diff_extension::kIssuerAltName, "ext:subjectAltName"},
    {"diff_extension", diff_extension::kBasicConst, "ext:basicConstraints"},
    {"diff_extension", diff_extension::kCrlNumber, "ext:crlNumber"},
    {"diff_extension", diff_extension::kReasonCode, "ext:CRLReason"},
    {"diff_extension", diff_extension::kHoldCode, "ext:holdInstructionCode"},
    {"diff_extension", diff_extension::kInvalidDate, "ext:invalidityDate"},
    {"diff_extension", diff_extension::kDeltaCrl, "ext:deltaCRL"},
    {"diff_extension", diff_extension::kIssueDistPoint, "ext:issuingDistributionPoint"},
    {"diff_extension", diff_extension::kCertIssuer, "ext:certificateIssuer"},
    {"diff_extension", diff_extension::kNameConst, "ext:nameConstraints"},
    {"diff_extension", diff_extension::kCrlDistPoints, "ext:crlDistributionPoints"},
    {"diff_extension", diff_extension::kCertPolicy, "ext:certificatePolicies"},
    {"diff_extension", diff_extension::kPolicyMaps, "ext:policyMappings"},
    {"diff_extension", diff_extension::kAuthKeyId, "ext:authorityKeyIdentifier"},
    {"diff_extension", diff_extension::kPolicyConst, "ext:policyConstraints"},
    {"diff_extension", diff_extension::kExtKeyUsage, "ext:extendedKeyUsage"},
    {"diff_extension", diff_extension::kAuthInfoAccess, "ext:authorityInfoAccess"},
    {"diff_extension", diff_extension::kPolicyInfo, "policyinfo"},
    {"diff_extension", diff_extension::kDistPoint, "distpoint"},

    {"fuzz_wtls", wtls::kCertInfo, "wtls_tbs"},
    {"fuzz_wtls", wtls::kCertInfo, "wtls_cert"},
    {"fuzz_wtls", wtls::kCert, "wtls_cert"},
    {"fuzz_wtls", wtls::kReader, "wtls_tbs"},
    {"fuzz_wtls", wtls::kSignedReader, "wtls_cert"},
};

}  // namespace koafuzz

#endif
