// The signed certificate and its TBS against d2i_X509 and d2i_X509_CINF; a
// certificate that both read goes on down to its TBS and every extension
// value. The first byte picks the decoder (cases.h, diff_certificate).
#include <cstdint>

#include "cases.h"
#include "differential.h"

namespace {

void tbs(koafuzz::Bytes in) {
    C_KOA_CertInfo info;
    if (!koafuzz::agrees_with("TBSCertificate", info, in, d2i_X509_CINF, X509_CINF_free)) return;
    for (long i = 1; i <= info.GetExsCount(); ++i) koafuzz::check_extension_record(info.GetExsion(i));
}

void certificate(koafuzz::Bytes in) {
    C_KOA_Cert cert;
    if (koafuzz::agrees_with("Certificate", cert, in, d2i_X509, X509_free)) koafuzz::then(cert.GetCertInfo(), tbs);
}

static_assert(koafuzz::diff_certificate::kCert == 0 && koafuzz::diff_certificate::kCount == 2, "whole, then part");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koafuzz::signed_or_part(data, size, certificate, tbs);
    return 0;
}
