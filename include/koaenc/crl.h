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

#include "koaenc/certificate.h"
#include "koaenc/extension.h"
#include "koaenc/foundation.h"
#include "koaenc/name.h"

namespace koa {
struct CrlAccess;  // the library's own access to the fields of both classes
struct EntryStore;  // the arena of a list's entries
class EntryTable;  // a list's entries: the bytes read and the entry objects
struct MadeEntry;  // what an entry a list makes from its bytes holds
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

    // The serial number as its big-endian magnitude (leading zero octets
    // are dropped and a 0x00 put in front of a first octet of 0x80 or above
    // on writing). An empty buffer leaves the held one; returns 0. A
    // negative serial read by Decode is held as its content octets (two's
    // complement) and GetSerialNegative() gives 1, as C_KOA_CertInfo does.
    long SetSerialNumber(buffer_struct* serial);
    buffer_struct* GetSerialNumber();
    long GetSerialNegative();
    // Copies the record (NULL: nothing changes); returns 0. Written as a
    // UTCTime, or a GeneralizedTime for a year outside 1950-2049 or a
    // record whose timetype is 2. The record is held inside the entry.
    long SetRevokedTime(datetime_struct* when);
    datetime_struct* GetRevokedTime();

    // Appends a copy of an entry extension (reason code 21, hold instruction
    // 23, invalidity date 24, certificate issuer 29). -5 for NULL, a record
    // without value bytes or a type held already; at a version other than 1
    // nothing is added and 0 returned; -6 when 256 are held; -3 when memory
    // runs out.
    long AddExsion(certextension_struct* ext);
    long GetExsCount();
    // Index 1 to the count; NULL for any other.
    certextension_struct* GetExsion(long i);
    // Entry extensions the library has no number for, by dotted identifier
    // (any number of arcs). Codes as AddExsion (-5 also without oid or for an
    // identifier held already).
    long AddSelfExt(selfdefext_struct* ext);
    long GetSelfExtCont();
    selfdefext_struct* GetSelfExt(long i);

private:
    friend struct koa::CrlAccess;
    explicit C_KOA_REVOKEDCERT(const koa::MadeEntry& made);

    buffer_struct m_serial;  // data NULL while unset
    datetime_struct m_revokedDate;
    koa_extension_lists* m_exts;  // NULL while no extension is held
    // The one recognised extension of an entry a list read, while m_exts is
    // NULL (in the list's arena).
    certextension_struct* m_ext;
    // The list's store for an entry its Decode read: m_exts and the records
    // read live in its arena. NULL for any other entry.
    koa::EntryStore* m_store;
    unsigned char m_version;
    bool m_serialNegative;
    bool m_serialOwned;  // else the bytes live in the list's arena
    bool m_dated;
    bool m_incomplete;  // a copy that memory cut short: a list refuses to write it
};

// The to-be-signed part of a CRL:
//   TBSCertList ::= SEQUENCE {
//     version INTEGER OPTIONAL (written only for a version-2 list: 1),
//     signature AlgorithmIdentifier, issuer Name,
//     thisUpdate Time, nextUpdate Time OPTIONAL,
//     revokedCertificates SEQUENCE OF entry OPTIONAL,
//     crlExtensions [0] EXPLICIT Extensions OPTIONAL }
// Dates are written as UTCTime, or as GeneralizedTime for a year outside
// 1950-2049 or a record whose timetype is 2 (as read from a
// GeneralizedTime); both are read. The issuer is held as the DER of a Name
// and written byte for byte. The list owns its entries: GetRevokedCert hands
// out a pointer into the list, which the caller fills and never deletes.
// Decode checks every entry and keeps one copy of revokedCertificates; an
// entry object is made when GetRevokedCert first asks for it (its serial and
// extension copied beside it), and an entry never asked for is written back
// from its bytes. The entries read hold at most 4 GiB - 1 of DER (-6 past
// it); entries added have no fixed bound. Extensions, the list's and each
// entry's, follow the rules of C_KOA_CertInfo: 256 recognised and 256
// self-defined (by dotted identifier) each, written back in the order read.
//
// A copy of a list that memory runs out making is not written: its Encode
// returns -3 until a Decode replaces it, as a list with entries or
// extensions missing must not be signed. An entry copied short keeps that
// mark for good (setters do not know what it lost): a list holding it
// returns -3 until the list is decoded again.
//
// Encode needs a known signature algorithm (-2), an issuer Name (-5; -1 when
// the bytes are not a Name), a valid thisUpdate (-5) and entries with serial
// number and date (-5); it sets every entry's version to the list's. A list
// extension that cannot be written (an unknown number) is skipped, an entry
// extension that cannot be written ends Encode with -2.
//
// Decode(len, in) reads exactly one TBSCertList in DER filling len and, only
// when all of it converts, replaces every field: a failed Decode leaves the
// object as it was. -5 for NULL in or len <= 0; -1 for malformed input:
// bytes after it, a version other than absent (v1) or 1 (v2; an explicit
// 0 is -1), extensions in a v1 list or its entries, an empty
// revokedCertificates (RFC 5280 5.1.2.6: absent when empty) or extension
// list, the same extension identifier twice in a list (stricter than
// OpenSSL, which reads duplicates), an entry without revocationDate, a date
// the time reader refuses, an INTEGER not in its shortest form; -6 when the
// list or an entry carries more than 256 extensions of a kind; -3 on
// memory. Negative serial numbers are read and kept (see C_KOA_REVOKEDCERT).
class KOAENC_API C_KOA_TBSCertList {
public:
    C_KOA_TBSCertList();
    C_KOA_TBSCertList(const C_KOA_TBSCertList&);
    C_KOA_TBSCertList& operator=(const C_KOA_TBSCertList&);
    virtual ~C_KOA_TBSCertList();

    // 0 (version 1) or 1 (version 2); other values are ignored. Returns 0.
    long SetVersion(long version);
    long GetVersion();
    // Signature algorithm number (koa_algorithm: 4 md2RSA, 5 md5RSA, 6 sha1RSA,
    // 18 dsaSHA1, 33 sha256RSA, 48 ECDSA-SHA256, 64 SM2-SM3, ...).
    long SetSignAlgo(long algorithm);
    long GetSignAlgo();
    // The signature algorithm's parameters (see koa_algorithm in
    // foundation.h): NULL when the number alone writes the identifier;
    // otherwise the RSASSA-PSS-params DER of a PSS algorithm, or a whole
    // AlgorithmIdentifier (algorithm 255, or a form read that the number
    // does not write). Decode sets them; the setter copies (NULL or empty
    // clears); SetSignAlgo with another number clears them.
    long SetSignAlgoParams(buffer_struct* params);
    buffer_struct* GetSignAlgoParams();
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
    // Entry i, 1 to GetRevokedCertCount(); NULL otherwise (and when memory
    // runs out making a decoded entry's object). Owned by the list. As it
    // may make the entry's object, one list is read by one thread at a
    // time, as every object of the library is used.
    C_KOA_REVOKEDCERT* GetRevokedCert(long i);

    // Appends a copy of a CRL extension (CRL number 20, issuing distribution
    // point 28, ...). Codes as C_KOA_REVOKEDCERT::AddExsion.
    long AddExsion(certextension_struct* ext);
    // The number of CRL extensions held. Also switches the list to version 2
    // (version 1), so that a following AddExsion is accepted.
    long GetExsCount();
    // Index 1 to the count; NULL for any other.
    certextension_struct* GetExsion(long i);
    // CRL extensions by dotted identifier, as C_KOA_REVOKEDCERT's.
    // GetSelfExtCont also switches the list to version 2.
    long AddSelfExt(selfdefext_struct* ext);
    long GetSelfExtCont();
    selfdefext_struct* GetSelfExt(long i);

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    friend struct koa::CrlAccess;

    koa::EntryTable* m_entries;  // NULL while the list has no entry
    datetime_struct* m_thisUpdate;
    datetime_struct* m_nextUpdate;
    long m_version;
    long m_signAlgo;
    buffer_struct* m_signAlgoParams;
    buffer_struct* m_issuer;
    koa_extension_lists m_exts;
    bool m_incomplete;  // a copy that memory cut short: Encode refuses it
};

// A signed CRL:
//   CertificateList ::= SEQUENCE { tbsCertList TBSCertList,
//     signatureAlgorithm AlgorithmIdentifier, signatureValue BIT STRING }
// The library does not sign: hand it the TBS bytes that C_KOA_TBSCertList
// wrote, the algorithm number and the signature octets (without the BIT
// STRING's unused-bits octet). Encode embeds the TBS bytes exactly as held,
// after checking that they are exactly one well-formed TBSCertList (-1
// otherwise, and -1 when its signature field differs from the algorithm to
// be written; 0 when the TBS or the signature is not held; -2 for an
// unknown algorithm). Decode(len, in) reads exactly one CRL filling len
// and gives back the TBS bytes as they stood, the algorithm number (255
// for one the library does not know) and the signature; -5 for NULL in or
// len <= 0, -3 on memory, -1 for malformed input: bytes after the CRL, a
// TBSCertList that C_KOA_TBSCertList::Decode refuses for its shape, an
// outer signatureAlgorithm that differs from the TBS's signature field
// (RFC 5280 5.1.1.2; stricter than OpenSSL, which reads the mismatch and
// only fails to verify it), a signature that is empty or not whole octets.
// A failed Decode leaves the object unchanged. Certificates and requests
// follow the same rules (C_KOA_Cert, C_KOA_CertReq).
class KOAENC_API C_KOA_CRL {
public:
    C_KOA_CRL();
    C_KOA_CRL(const C_KOA_CRL&);
    C_KOA_CRL& operator=(const C_KOA_CRL&);
    virtual ~C_KOA_CRL();

    long SetSignAlgo(long algorithm);
    long GetSignAlgo();
    // The signature algorithm's parameters (see koa_algorithm in
    // foundation.h): NULL when the number alone writes the identifier;
    // otherwise the RSASSA-PSS-params DER of a PSS algorithm, or a whole
    // AlgorithmIdentifier (algorithm 255, or a form read that the number
    // does not write). Decode sets them; the setter copies (NULL or empty
    // clears); SetSignAlgo with another number clears them.
    long SetSignAlgoParams(buffer_struct* params);
    buffer_struct* GetSignAlgoParams();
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
    buffer_struct* m_signAlgoParams;
    buffer_struct* m_tbs;
    buffer_struct* m_signature;
};

// ---- CRL and CRL-entry extension values -----------------------------------
//
// Each class converts one extension value to and from its DER (the content
// of extnValue), as the classes of extension.h do: fill, Encode (NULL first
// for the length), put the bytes with the extension's number into a
// certextension_struct of the list (crlNumber 20, issuingDistributionPoint
// 28) or of an entry (reasonCode 21, holdInstructionCode 23, invalidityDate
// 24, certificateIssuer 29). Decode(len, in) takes exactly len bytes: bytes
// after the value are malformed input (-1); a negative len is -5.

// CRLNumber ::= INTEGER (0..MAX). -1 means "not set". Decode resets the
// number to -1 first (so a failed Decode leaves -1), returns 0 for NULL
// input or length 0, and refuses with -1 a negative number and one that
// does not fit a long.
class KOAENC_API C_KOA_CRLNumber {
public:
    C_KOA_CRLNumber();
    C_KOA_CRLNumber(const C_KOA_CRLNumber&);
    C_KOA_CRLNumber& operator=(const C_KOA_CRLNumber&);
    virtual ~C_KOA_CRLNumber();

    // Stores n unchecked (a negative n is refused by Encode). Always 0.
    long SetCRLNumber(long n);
    long GetCRLNumber();

    // -5 when the number is below 0.
    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    long m_number;
};

// CRLReason ::= ENUMERATED. The setter takes the codes 0 unspecified,
// 1 keyCompromise, 2 cACompromise, 3 affiliationChanged, 4 superseded,
// 5 cessationOfOperation, 6 certificateHold and 8 removeFromCRL. Decode
// keeps whatever code the value carries (9 privilegeWithdrawn and
// 10 aACompromise included) as long as it fits a long; it resets the code to
// -1 first, so a failed Decode leaves -1. -5 for NULL input or length 0.
class KOAENC_API C_KOA_CRLEntry_ReasonCode {
public:
    C_KOA_CRLEntry_ReasonCode();
    C_KOA_CRLEntry_ReasonCode(const C_KOA_CRLEntry_ReasonCode&);
    C_KOA_CRLEntry_ReasonCode& operator=(const C_KOA_CRLEntry_ReasonCode&);
    virtual ~C_KOA_CRLEntry_ReasonCode();

    // -5 for a code outside the list above; the held code stays.
    long SetCRLEntryReason(long code);
    // -1 when not set.
    long GetCRLEntryReason();

    // -5 when the code is below 0 (not set).
    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    long m_reason;
};

// HoldInstructionCode ::= OBJECT IDENTIFIER, named by a code: 1
// holdInstructionNone (1.2.840.10040.2.1), 2 holdInstructionCallIssuer
// (1.2.840.10040.2.2), 3 holdInstructionReject (1.2.840.10040.2.3). Decode
// resets the code to -1 first and sets the code of the identifier that
// equals the value whole; any other well-formed identifier, of whatever
// number of arcs, gives -2 with the code -1 (it could not be written back).
// -1 for a malformed identifier, -5 for NULL input or length 0.
class KOAENC_API C_KOA_CRLEntry_HoldCode {
public:
    C_KOA_CRLEntry_HoldCode();
    C_KOA_CRLEntry_HoldCode(const C_KOA_CRLEntry_HoldCode&);
    C_KOA_CRLEntry_HoldCode& operator=(const C_KOA_CRLEntry_HoldCode&);
    virtual ~C_KOA_CRLEntry_HoldCode();

    // Stores any code (an unknown one is refused by Encode). Always 0.
    long SetCRLEntryHoldCode(long code);
    // -1 when not set or not known.
    long GetCRLEntryHoldCode();

    // -5 for a code other than 1, 2 and 3.
    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    long m_code;
};

// InvalidityDate ::= GeneralizedTime, written with the full year and Z (or
// the zone's hours: 20041231235959-05). Decode takes a GeneralizedTime only
// (a UTCTime is -1) and replaces the held date with the one it reads; a
// date whose second is not 0-59, or whose text is not digits, is -1 (the
// held date then stays as it was). -5 for NULL input or length 0. The date
// is held in the object: neither Decode nor the setter allocates.
class KOAENC_API C_KOA_CRLEntry_INVALIDDATE {
public:
    C_KOA_CRLEntry_INVALIDDATE();
    C_KOA_CRLEntry_INVALIDDATE(const C_KOA_CRLEntry_INVALIDDATE&);
    C_KOA_CRLEntry_INVALIDDATE& operator=(const C_KOA_CRLEntry_INVALIDDATE&);
    virtual ~C_KOA_CRLEntry_INVALIDDATE();

    // Copies *date (not checked here). NULL: nothing changes. Always 0.
    long SetCRLEntryInvalidDate(datetime_struct* date);
    // NULL when no date is held.
    datetime_struct* GetCRLEntryInvalidDate();

    // -5 when no date is held or its second is not 0-59.
    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    datetime_struct* m_date;  // NULL, or &m_held
    datetime_struct m_held;
};

// The certificate issuer of an entry of an indirect CRL: a GeneralNames,
// exactly as C_KOA_GeneralName_s holds, writes and reads it.
class KOAENC_API C_KOA_CRLEntry_CERTISSUER : public C_KOA_GeneralName_s {
public:
    C_KOA_CRLEntry_CERTISSUER();
    C_KOA_CRLEntry_CERTISSUER(const C_KOA_CRLEntry_CERTISSUER&);
    C_KOA_CRLEntry_CERTISSUER& operator=(const C_KOA_CRLEntry_CERTISSUER&);
    virtual ~C_KOA_CRLEntry_CERTISSUER();
};

// IssuingDistributionPoint ::= SEQUENCE {
//   distributionPoint          [0] DistributionPointName OPTIONAL,
//   onlyContainsUserCerts      [1] IMPLICIT BOOLEAN DEFAULT FALSE,
//   onlyContainsCACerts        [2] IMPLICIT BOOLEAN DEFAULT FALSE,
//   onlySomeReasons            [3] IMPLICIT ReasonFlags OPTIONAL,
//   indirectCRL                [4] IMPLICIT BOOLEAN DEFAULT FALSE }
// The name is held as C_KOA_DistPoint holds it, the reasons are numbered as
// there (1 unused ... 7 certificateHold). A flag counts as set only when it
// equals 1: then TRUE is written; FALSE never is. Nothing set: 30 00.
//
// Decode clears the flags and the reasons and keeps the held name unless
// the value carries [0]; the fields must come in the order [0] to [4], each
// at most once (onlyContainsAttributeCerts [5] is not taken: -1). A flag
// present must be TRUE (FF): FALSE is the DEFAULT, which DER leaves out, so
// an explicit FALSE (or any other octet) is -1. ReasonFlags bits above 7 (up to 31
// named bits) are kept so that they are written again. -5 for NULL input or
// length 0; after a failure the fields read before it stay.
class KOAENC_API C_KOA_CRLIssueDistPoint {
public:
    C_KOA_CRLIssueDistPoint();
    C_KOA_CRLIssueDistPoint(const C_KOA_CRLIssueDistPoint&);
    C_KOA_CRLIssueDistPoint& operator=(const C_KOA_CRLIssueDistPoint&);
    virtual ~C_KOA_CRLIssueDistPoint();

    // As C_KOA_DistPoint::SetDistPointName: the type and the part it names
    // (type 1 the full name, type 2 the fields C to E). -5 for NULL or a
    // field whose text has no zero in its 128 bytes; -3 on memory.
    long SetDistPointName(distpointname_struct* name);
    distpointname_struct* GetDistPointName();
    // The three flags store any value and return 0.
    long SetUserCertFlag(long flag);
    long GetUserCertFlag();
    long SetCACertFlag(long flag);
    long GetCACertFlag();
    long SetIndirectCRLFlag(long flag);
    long GetIndirectCRLFlag();
    // Adds reason r (1..7; other values are ignored). Always 0.
    long SetReason(long r);
    // 1 when reason r is set, else 0.
    long GetReason(long r);

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    distpointname_struct* m_name;
    long m_userCerts;
    long m_caCerts;
    long m_reasonBits;
    long m_reasonCount;
    long m_indirectCRL;
};

#endif
