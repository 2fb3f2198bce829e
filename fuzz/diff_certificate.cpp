// The signed certificate and its TBS against d2i_X509 and d2i_X509_CINF; a
// certificate that both read goes on down to its TBS and every extension
// value. The first byte picks the decoder (cases.h, diff_certificate).
#include <cstdint>

#include "cases.h"
#include "differential.h"

namespace {

using koafuzz::Bytes;

void tbs(Bytes in) {
    C_KOA_CertInfo info;
    if (koafuzz::decode(info, in) != 0) return;
    const long openssl = koafuzz::openssl_reads(d2i_X509_CINF, X509_CINF_free, in);
    koafuzz::expect_agreement("TBSCertificate", info, in, openssl, info.GetSignAlgo() != KOA_ALG_UNKNOWN);
    for (long i = 1; i <= info.GetExsCount(); ++i) koafuzz::check_extension_record(info.GetExsion(i));
}

void certificate(Bytes in) {
    C_KOA_Cert cert;
    if (koafuzz::decode(cert, in) != 0) return;
    const long openssl = koafuzz::openssl_reads(d2i_X509, X509_free, in);
    koafuzz::expect_agreement("Certificate", cert, in, openssl, cert.GetSignAlgo() != KOA_ALG_UNKNOWN);
    const buffer_struct* info = cert.GetCertInfo();
    if (info != nullptr && info->data != nullptr) tbs(Bytes(info->data, info->data + info->length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Bytes in(data + 1, data + size);
    if (data[0] % koafuzz::diff_certificate::kCount == koafuzz::diff_certificate::kCert)
        certificate(in);
    else
        tbs(in);
    return 0;
}
