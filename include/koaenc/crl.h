// koaenc revocation lists: the to-be-signed list with its revoked entries,
// the signed CRL, and (further down) the CRL and CRL-entry extension values.
//
// Issuing a CRL:
//   C_KOA_TBSCertList list;
//   list.SetVersion(1);                      // before entries get extensions
//   list.SetSignAlgo(6);                     // sha1WithRSAEncryption
//   list.SetIssuerName(&issuerNameDer);      // a DER Name
//   list.SetThisUpTime(&now);
//   list.AddRevokedCert();                   // the usual way to add an entry:
//   C_KOA_REVOKEDCERT* e = list.GetRevokedCert(list.GetRevokedCertCount());
//   e->SetSerialNumber(&serial);
//   e->SetRevokedTime(&when);
//   e->AddExsion(&reasonCode);               // value: C_KOA_CRLEntry_ReasonCode
//   long n = list.Encode(NULL);  ...  list.Encode(tbs);
//   // sign the n bytes of tbs elsewhere, then:
//   C_KOA_CRL crl;
//   crl.SetCRLCertListInfo(&tbsBuffer); crl.SetSignAlgo(6); crl.SetSigned(&sig);
//   crl.Encode(NULL); crl.Encode(out);
//
// Reading runs the other way: C_KOA_CRL::Decode gives back the TBS bytes
// exactly as they were signed, C_KOA_TBSCertList::Decode gives the fields.
//
// Getters return pointers into the object (the list's entries included),
// valid until the field changes, the object decodes again or is destroyed;
// the caller never frees them.
#ifndef KOAENC_CRL_H
#define KOAENC_CRL_H

#include "koaenc/foundation.h"

namespace koa {
struct CrlAccess;  // the library's own access to the fields of both classes
}

// One revoked certificate, an entry of TBSCertList.revokedCertificates:
//   SEQUENCE { userCertificate INTEGER, revocationDate Time,
//              crlEntryExtensions Extensions OPTIONAL }
// The entry carries the version of the list it belongs to (0 for a version-1
// list, 1 for version 2); extensions are accepted and written only at
// version 1. Entries are normally made by C_KOA_TBSCertList::AddRevokedCert
// and stay owned by the list; an entry has no Encode of its own, the list
// writes it.
class KOAENC_API C_KOA_REVOKEDCERT {
public:
    C_KOA_REVOKEDCERT();                       // version 0
    explicit C_KOA_REVOKEDCERT(long version);  // the version of the list
    C_KOA_REVOKEDCERT(const C_KOA_REVOKEDCERT&);
    C_KOA_REVOKEDCERT& operator=(const C_KOA_REVOKEDCERT&);
    virtual ~C_KOA_REVOKEDCERT();

    // The serial number as its big-endian magnitude (a leading 0x00 is put in
    // front on writing when the first octet is 0x80 or above). An empty
    // buffer leaves the held one; returns 0.
    long SetSerialNumber(buffer_struct* serial);
    buffer_struct* GetSerialNumber();
    // Copies the record (NULL: nothing changes); returns 0. Written as a
    // UTCTime. The record is held inside the entry.
    long SetRevokedTime(datetime_struct* when);
    datetime_struct* GetRevokedTime();

    // Appends a copy of an entry extension (reason code 21, hold instruction
    // 23, invalidity date 24, certificate issuer 29). -5 for NULL or a
    // record without value bytes; at a version other than 1 nothing is added
    // and 0 returned; -6 when 6 are held; -3 when memory runs out.
    long AddExsion(certextension_struct* ext);
    long GetExsCount();
    // Slot i, 1 to 6 (NULL for an empty slot or any other i).
    certextension_struct* GetExsion(long i);

private:
    friend struct koa::CrlAccess;
    enum { kMaxExtensions = 6 };

    long m_version;
    buffer_struct* m_serial;
    datetime_struct* m_revoked;  // NULL, or &m_revokedDate
    datetime_struct m_revokedDate;
    long m_extCount;
    certextension_struct* m_exts[kMaxExtensions];
};

// The to-be-signed part of a CRL:
//   TBSCertList ::= SEQUENCE {
//     version INTEGER OPTIONAL (written only for a version-2 list: 1),
//     signature AlgorithmIdentifier, issuer Name,
//     thisUpdate Time, nextUpdate Time OPTIONAL,
//     revokedCertificates SEQUENCE OF entry OPTIONAL,
//     crlExtensions [0] EXPLICIT Extensions OPTIONAL }
// Dates are written as UTCTime and read from UTCTime or GeneralizedTime. The
// issuer is held as the DER of a Name and written byte for byte. The list
// owns its entries: GetRevokedCert hands out a pointer into the list, which
// the caller fills and never deletes. The entry list has no fixed size.
//
// Encode needs a known signature algorithm (-2), an issuer Name (-5; -1 when
// the bytes are not a Name), a valid thisUpdate (-5) and entries with serial
// number and date (-5); it sets every entry's version to the list's. A list
// extension that cannot be written (an unknown number) is skipped, an entry
// extension that cannot be written ends Encode with -2.
//
// Decode(len, in) reads the TBSCertList at the start of in (bytes after it
// are ignored) and, only when all of it converts, replaces every field: a
// failed Decode leaves the object as it was. -5 for NULL in or len <= 0;
// -1 for malformed input (an entry without revocationDate, a date whose
// seconds are 60, a negative serial number, a version other than v1/v2);
// -6 when the list or an entry carries more than 6 extensions; -3 on memory.
class KOAENC_API C_KOA_TBSCertList {
public:
    C_KOA_TBSCertList();
    C_KOA_TBSCertList(const C_KOA_TBSCertList&);
    C_KOA_TBSCertList& operator=(const C_KOA_TBSCertList&);
    virtual ~C_KOA_TBSCertList();

    // 0 (version 1) or 1 (version 2); other values are ignored. Returns 0.
    long SetVersion(long version);
    long GetVersion();
    // Signature algorithm number: 4 md2RSA, 5 md5RSA, 6 sha1RSA, 18 dsaSHA1.
    long SetSignAlgo(long algorithm);
    long GetSignAlgo();
    // The issuer as DER Name bytes (copied); an empty buffer leaves the held one.
    long SetIssuerName(buffer_struct* name);
    buffer_struct* GetIssuerName();
    // Copies the record (NULL: nothing changes, 0); -3 when memory runs out.
    long SetThisUpTime(datetime_struct* when);
    datetime_struct* GetThisUpTime();
    long SetNextUpTime(datetime_struct* when);
    datetime_struct* GetNextUpTime();

    // Appends a new, empty entry carrying the list's current version; fill it
    // through GetRevokedCert(GetRevokedCertCount()). -3 when memory runs out
    // (the list is then unchanged).
    long AddRevokedCert();
    long GetRevokedCertCount();
    // Entry i, 1 to GetRevokedCertCount(); NULL otherwise. Owned by the list.
    C_KOA_REVOKEDCERT* GetRevokedCert(long i);

    // Appends a copy of a CRL extension (CRL number 20, issuing distribution
    // point 28, ...). Codes as C_KOA_REVOKEDCERT::AddExsion.
    long AddExsion(certextension_struct* ext);
    // The number of CRL extensions held. Also switches the list to version 2
    // (version 1), so that a following AddExsion is accepted.
    long GetExsCount();
    // Slot i, 1 to 6 (NULL for an empty slot or any other i).
    certextension_struct* GetExsion(long i);

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    friend struct koa::CrlAccess;
    enum { kMaxExtensions = 6 };

    C_KOA_REVOKEDCERT** m_entries;  // the entries in order
    long m_entryCount;
    long m_entryCapacity;
    void* m_entryBlocks;  // where the entry objects live
    datetime_struct* m_thisUpdate;
    datetime_struct* m_nextUpdate;
    long m_version;
    long m_signAlgo;
    buffer_struct* m_issuer;
    long m_extCount;
    certextension_struct* m_exts[kMaxExtensions];
};

// A signed CRL:
//   CertificateList ::= SEQUENCE { tbsCertList TBSCertList,
//     signatureAlgorithm AlgorithmIdentifier, signatureValue BIT STRING }
// The library does not sign: hand it the TBS bytes that C_KOA_TBSCertList
// wrote, the algorithm number and the signature octets (without the BIT
// STRING's unused-bits octet). Encode embeds the TBS bytes exactly as held,
// after checking that they are a well-formed TBSCertList (-1 otherwise; 0
// when the TBS or the signature is not held; -2 for an unknown algorithm).
// Decode(len, in) reads the CRL at the start of in (bytes after it are
// ignored) and gives back the TBS bytes as they stood, the algorithm number
// (255 for one the library does not know) and the signature; -5 for NULL in
// or len <= 0, -1 for malformed input, -3 on memory; a failed Decode leaves
// the object unchanged. An empty signature in the input keeps the held one.
// Nothing checks that the inner and outer algorithms agree.
class KOAENC_API C_KOA_CRL {
public:
    C_KOA_CRL();
    C_KOA_CRL(const C_KOA_CRL&);
    C_KOA_CRL& operator=(const C_KOA_CRL&);
    virtual ~C_KOA_CRL();

    long SetSignAlgo(long algorithm);
    long GetSignAlgo();
    // The DER of a TBSCertList (copied); an empty buffer leaves the held one.
    long SetCRLCertListInfo(buffer_struct* tbs);
    buffer_struct* GetCRLCertListInfo();
    // The signature octets (copied); an empty buffer leaves the held ones.
    long SetSigned(buffer_struct* signature);
    buffer_struct* GetSigned();

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    long m_signAlgo;
    buffer_struct* m_tbs;
    buffer_struct* m_signature;
};

// ---- CRL and CRL-entry extension values ------------------------------------

#endif
