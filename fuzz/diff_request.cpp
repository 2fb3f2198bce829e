// The signed request and its CertificationRequestInfo against d2i_X509_REQ
// and d2i_X509_REQ_INFO. The first byte picks the decoder (cases.h,
// diff_request).
#include <cstdint>

#include "cases.h"
#include "differential.h"

namespace {

using koafuzz::Bytes;

void request_info(Bytes in) {
    C_KOA_CertReqInfo info;
    if (koafuzz::decode(info, in) != 0) return;
    const long openssl = koafuzz::openssl_reads(d2i_X509_REQ_INFO, X509_REQ_INFO_free, in);
    koafuzz::expect_agreement("CertificationRequestInfo", info, in, openssl);
}

void request(Bytes in) {
    C_KOA_CertReq req;
    if (koafuzz::decode(req, in) != 0) return;
    const long openssl = koafuzz::openssl_reads(d2i_X509_REQ, X509_REQ_free, in);
    koafuzz::expect_agreement("CertificationRequest", req, in, openssl, req.GetSignAlgo() != KOA_ALG_UNKNOWN);
    const buffer_struct* info = req.GetCertReqInfo();
    if (info != nullptr && info->data != nullptr) request_info(Bytes(info->data, info->data + info->length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Bytes in(data + 1, data + size);
    if (data[0] % koafuzz::diff_request::kCount == koafuzz::diff_request::kReq)
        request(in);
    else
        request_info(in);
    return 0;
}
