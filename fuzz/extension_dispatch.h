// The value of an extension record goes to the class its type number names,
// as a caller reading a certificate or CRL does.
#ifndef KOAENC_FUZZ_EXTENSION_DISPATCH_H
#define KOAENC_FUZZ_EXTENSION_DISPATCH_H

#include "fuzz_support.h"
#include "koaenc.h"

namespace koafuzz {

inline void decode_extension_value(const certextension_struct* ext) {
    if (ext == nullptr || ext->value == nullptr || ext->value->data == nullptr || ext->value->length <= 0) return;
    const uint8_t* v = ext->value->data;
    const size_t n = static_cast<size_t>(ext->value->length);
    switch (ext->type) {
        case KOA_EXT_SUBJECT_DIRECTORY_ATTRIBUTES: round_trip<C_KOA_SubjectAttribute>(v, n); break;
        case KOA_EXT_SUBJECT_KEY_IDENTIFIER: round_trip<C_KOA_SubKeyID>(v, n); break;
        case KOA_EXT_KEY_USAGE: round_trip<C_KOA_KeyUsage>(v, n); break;
        case KOA_EXT_SUBJECT_ALT_NAME:
        case KOA_EXT_ISSUER_ALT_NAME: round_trip<C_KOA_AltName>(v, n); break;
        case KOA_EXT_BASIC_CONSTRAINTS: round_trip<C_KOA_BasicConst>(v, n); break;
        case KOA_EXT_CRL_NUMBER:
        case KOA_EXT_DELTA_CRL_INDICATOR: round_trip<C_KOA_CRLNumber>(v, n); break;
        case KOA_EXT_REASON_CODE: round_trip<C_KOA_CRLEntry_ReasonCode>(v, n); break;
        case KOA_EXT_HOLD_INSTRUCTION_CODE: round_trip<C_KOA_CRLEntry_HoldCode>(v, n); break;
        case KOA_EXT_INVALIDITY_DATE: round_trip<C_KOA_CRLEntry_INVALIDDATE>(v, n); break;
        case KOA_EXT_ISSUING_DISTRIBUTION_POINT: round_trip<C_KOA_CRLIssueDistPoint>(v, n); break;
        case KOA_EXT_CERTIFICATE_ISSUER: round_trip<C_KOA_CRLEntry_CERTISSUER>(v, n); break;
        case KOA_EXT_NAME_CONSTRAINTS: round_trip<C_KOA_NameConst>(v, n); break;
        case KOA_EXT_CRL_DISTRIBUTION_POINTS: round_trip<C_KOA_CRLDistPoints>(v, n); break;
        case KOA_EXT_CERTIFICATE_POLICIES: round_trip<C_KOA_CertPolicy>(v, n); break;
        case KOA_EXT_POLICY_MAPPINGS: round_trip<C_KOA_PolicyMaps>(v, n); break;
        case KOA_EXT_AUTHORITY_KEY_IDENTIFIER: round_trip<C_KOA_AuthKeyID>(v, n); break;
        case KOA_EXT_POLICY_CONSTRAINTS: round_trip<C_KOA_PolicyConst>(v, n); break;
        case KOA_EXT_EXT_KEY_USAGE: round_trip<C_KOA_ExtKeyUsage>(v, n); break;
        case KOA_EXT_AUTHORITY_INFO_ACCESS: round_trip<C_KOA_AuthInfoAccess>(v, n); break;
        case KOA_EXT_MS_TEMPLATE_NAME: round_trip<C_KOA_TemplateName>(v, n); break;
        default: break;
    }
}

}  // namespace koafuzz

#endif
