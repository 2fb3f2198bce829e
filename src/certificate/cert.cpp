// C_KOA_Cert: the signed certificate.
#include <utility>

#include "certificate/tbs_reader.h"
#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "foundation/signed_envelope.h"
#include "koaenc/certificate.h"

using namespace koa;

C_KOA_Cert::C_KOA_Cert() : m_signAlgo(0), m_signAlgoParams(nullptr), m_certInfo(nullptr), m_signed(nullptr) {}

C_KOA_Cert::C_KOA_Cert(const C_KOA_Cert& other)
    : m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)),
      m_certInfo(buffer_dup(other.m_certInfo)),
      m_signed(buffer_dup(other.m_signed)) {}

C_KOA_Cert& C_KOA_Cert::operator=(const C_KOA_Cert& other) {
    if (this != &other) {
        C_KOA_Cert copy(other);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_signAlgoParams, copy.m_signAlgoParams);
        std::swap(m_certInfo, copy.m_certInfo);
        std::swap(m_signed, copy.m_signed);
    }
    return *this;
}

C_KOA_Cert::~C_KOA_Cert() {
    buffer_free(m_signAlgoParams);
    buffer_free(m_certInfo);
    buffer_free(m_signed);
}

long C_KOA_Cert::SetSignAlgo(long algorithm) {
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm);
    return KOA_OK;
}
long C_KOA_Cert::GetSignAlgo() { return m_signAlgo; }
long C_KOA_Cert::SetSignAlgoParams(buffer_struct* params) { return sign_params_set(&m_signAlgoParams, params); }
buffer_struct* C_KOA_Cert::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_Cert::SetCertInfo(buffer_struct* tbs) {
    m_certInfo = buffer_copy(m_certInfo, tbs);
    return KOA_OK;
}
buffer_struct* C_KOA_Cert::GetCertInfo() { return m_certInfo; }

long C_KOA_Cert::SetSigned(buffer_struct* signature) {
    m_signed = buffer_copy(m_signed, signature);
    return KOA_OK;
}
buffer_struct* C_KOA_Cert::GetSigned() { return m_signed; }

long C_KOA_Cert::Encode(unsigned char* out) {
    if (buffer_empty(m_certInfo) || buffer_empty(m_signed)) return 0;
    // The TBS goes in exactly as held: these are the bytes that were signed,
    // and writing them any other way (a serial number without a superfluous
    // leading zero, say) would break the signature.
    DerCursor held(m_certInfo->data, static_cast<size_t>(m_certInfo->length));
    TbsView tbs;
    const long rc = read_tbs(held, &tbs);
    if (rc < 0) return rc;
    return encode_with(out, [&](DerWriter& w) {
        return write_signed(w, tbs.whole.start, tbs.whole.size(), m_signAlgo, m_signed, m_signAlgoParams);
    });
}

long C_KOA_Cert::Decode(long length, unsigned char* data) {
    if (data == nullptr || length < 1) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    SignedView cert;
    long rc = read_signed(input, &cert);
    if (rc < 0) return rc;
    DerCursor body(cert.body.start, cert.body.size());
    TbsView tbs;
    if ((rc = read_tbs(body, &tbs)) < 0) return rc;

    buffer_struct* bits = nullptr;
    if (bitstring_copy(cert.signature, &bits) < 0) return KOA_E_MEMORY;
    Owned<buffer_struct> signature(bits);
    if ((rc = alg_keep(cert.alg, &m_signAlgoParams)) < 0) return rc;
    if (!buffer_replace(&m_certInfo, cert.body.start, cert.body.size())) return KOA_E_MEMORY;
    m_signAlgo = cert.algorithm;
    buffer_free(m_signed);
    m_signed = signature.release();
    return KOA_OK;
}
