// C_KOA_Cert: the signed certificate.
#include <utility>

#include "certificate/tbs_reader.h"
#include "foundation/algorithm.h"
#include "foundation/records.h"
#include "foundation/signed_envelope.h"
#include "koaenc/certificate.h"

using namespace koa;

C_KOA_Cert::C_KOA_Cert() : m_signAlgo(0), m_signAlgoParams(nullptr), m_certInfo(nullptr), m_signed(nullptr) {}

C_KOA_Cert::C_KOA_Cert(const C_KOA_Cert& other)
    : m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)), m_certInfo(buffer_dup(other.m_certInfo)), m_signed(buffer_dup(other.m_signed)) {}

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
    return signed_encode(out, SignedFields{&m_signAlgo, &m_signAlgoParams, &m_certInfo, &m_signed}, read_tbs_body);
}

long C_KOA_Cert::Decode(long length, unsigned char* data) {
    return signed_decode(length, data, read_tbs_body, SignedFields{&m_signAlgo, &m_signAlgoParams, &m_certInfo, &m_signed});
}
