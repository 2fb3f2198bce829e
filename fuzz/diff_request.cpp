// The signed request and its CertificationRequestInfo against d2i_X509_REQ
// and d2i_X509_REQ_INFO. The first byte picks the decoder (cases.h,
// diff_request).
#include <cstdint>

#include "cases.h"
#include "differential.h"

namespace {

void request_info(koafuzz::Bytes in) {
    C_KOA_CertReqInfo info;
    (void)koafuzz::agrees_with("CertificationRequestInfo", info, in, d2i_X509_REQ_INFO, X509_REQ_INFO_free);
}

void request(koafuzz::Bytes in) {
    C_KOA_CertReq req;
    if (koafuzz::agrees_with("CertificationRequest", req, in, d2i_X509_REQ, X509_REQ_free))
        koafuzz::then(req.GetCertReqInfo(), request_info);
}

static_assert(koafuzz::diff_request::kReq == 0 && koafuzz::diff_request::kCount == 2, "whole, then part");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koafuzz::signed_or_part(data, size, request, request_info);
    return 0;
}
