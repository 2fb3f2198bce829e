// koaenc: builds and parses the data objects of a public-key infrastructure.
// Include this header for the whole library, or one header per subsystem.
//
// Every class follows one protocol:
//   long n = obj.Encode(NULL);          // the length of the DER, nothing written
//   std::vector<unsigned char> der(n);
//   obj.Encode(der.data());             // writes exactly n bytes
//   long rc = obj.Decode(len, bytes);   // 0, or a negative result code
// Setters copy what they are given (the caller keeps and frees its own
// records); getters return pointers into the object, never to be freed and
// valid until the field changes, the object decodes again or is destroyed.
// Result codes are listed in foundation.h (koa_result).
//
// Classes nest by bytes: a signed object holds the DER of its to-be-signed
// part, which holds the DER of its names and extension values. Issuing a
// certificate: a Name (name.h), extension values (extension.h) in
// certextension_struct records, C_KOA_CertInfo, the caller's signature over
// its DER, C_KOA_Cert (certificate.h); then Base64, PKCS#12 or PKCS#7
// (container.h). CRLs (crl.h) and WTLS certificates (wtls.h) take the same
// road. The library signs and verifies nothing. docs/guide.md walks both
// roads with complete programs.
#ifndef KOAENC_H
#define KOAENC_H

#include "koaenc/version.h"
#include "koaenc/foundation.h"
#include "koaenc/certificate.h"
#include "koaenc/name.h"
#include "koaenc/extension.h"
#include "koaenc/crl.h"
#include "koaenc/container.h"
#include "koaenc/wtls.h"

#endif
