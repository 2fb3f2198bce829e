// C_KOA_Cert: the signed certificate.
#include <utility>

#include "certificate/tbs_reader.h"
#include "foundation/algorithm.h"
#include "foundation/arena.h"
#include "foundation/records.h"
#include "foundation/signed_envelope.h"
#include "koaenc/certificate.h"

using namespace koa;

// Keeps a signed certificate as four fields (algorithm, its parameters, the body bytes and the
// signature) and moves them to and from one encoding through signed_encode and signed_decode. The
// body stays a plain byte buffer here; read_tbs_body is handed to both directions to read it. A
// decode also fills m_arena, while a copy starts without an arena and with buffers of its own.
// Setters and the destructor pass m_arena along, because a field may come from a decode or from a
// setter.
C_KOA_Cert::C_KOA_Cert() : m_signAlgo(0), m_signAlgoParams(nullptr), m_certInfo(nullptr), m_signed(nullptr), m_arena(nullptr) {}

C_KOA_Cert::C_KOA_Cert(const C_KOA_Cert& other)
    : m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)), m_certInfo(buffer_dup(other.m_certInfo)), m_signed(buffer_dup(other.m_signed)),
      m_arena(nullptr) {}

C_KOA_Cert& C_KOA_Cert::operator=(const C_KOA_Cert& other) {
    if (this != &other) {
        C_KOA_Cert copy(other);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_signAlgoParams, copy.m_signAlgoParams);
        std::swap(m_certInfo, copy.m_certInfo);
        std::swap(m_signed, copy.m_signed);
        // The arena has to move together with the buffers: the destructor of copy then releases
        // the old buffers against the old arena.
        std::swap(m_arena, copy.m_arena);
    }
    return *this;
}

C_KOA_Cert::~C_KOA_Cert() {
    // The buffers go first, since each release is given the arena that the last line destroys.
    buffer_release(m_arena, m_signAlgoParams);
    buffer_release(m_arena, m_certInfo);
    buffer_release(m_arena, m_signed);
    Arena::destroy(m_arena);
}

long C_KOA_Cert::SetSignAlgo(long algorithm) {
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm, m_arena);
    return KOA_OK;
}
long C_KOA_Cert::GetSignAlgo() { return m_signAlgo; }
long C_KOA_Cert::SetSignAlgoParams(buffer_struct* params) {
    return sign_params_set(&m_signAlgoParams, params, m_arena);
}
buffer_struct* C_KOA_Cert::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_Cert::SetCertInfo(buffer_struct* tbs) {
    return buffer_set(m_arena, &m_certInfo, tbs);
}
buffer_struct* C_KOA_Cert::GetCertInfo() { return m_certInfo; }

long C_KOA_Cert::SetSigned(buffer_struct* signature) {
    return buffer_set(m_arena, &m_signed, signature);
}
buffer_struct* C_KOA_Cert::GetSigned() { return m_signed; }

long C_KOA_Cert::Encode(unsigned char* out) {
    return signed_encode(out, SignedFields{&m_signAlgo, &m_signAlgoParams, &m_certInfo, &m_signed}, read_tbs_body);
}

long C_KOA_Cert::Decode(long length, unsigned char* data) {
    return signed_decode(length, data, read_tbs_body,
                         SignedFields{&m_signAlgo, &m_signAlgoParams, &m_certInfo, &m_signed, &m_arena});
}
