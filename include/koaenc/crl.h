// koaenc crl classes.
#ifndef KOAENC_CRL_H
#define KOAENC_CRL_H

#include "koaenc/extension.h"
#include "koaenc/foundation.h"
#include "koaenc/name.h"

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
// number of arcs, gives 0 with the code -1. -1 for a malformed identifier,
// -5 for NULL input or length 0.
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
// held record then holds what was read). -5 for NULL input or length 0.
class KOAENC_API C_KOA_CRLEntry_INVALIDDATE {
public:
    C_KOA_CRLEntry_INVALIDDATE();
    C_KOA_CRLEntry_INVALIDDATE(const C_KOA_CRLEntry_INVALIDDATE&);
    C_KOA_CRLEntry_INVALIDDATE& operator=(const C_KOA_CRLEntry_INVALIDDATE&);
    virtual ~C_KOA_CRLEntry_INVALIDDATE();

    // Copies *date (not checked here). NULL: 0, nothing changes. -3 on
    // memory.
    long SetCRLEntryInvalidDate(datetime_struct* date);
    // NULL when no date is held.
    datetime_struct* GetCRLEntryInvalidDate();

    // -5 when no date is held or its second is not 0-59.
    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    datetime_struct* m_date;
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
// reads as 1 for any non-zero octet. ReasonFlags bits above 7 (up to 31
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

// ---- end of CRL and CRL-entry extension values ----------------------------

#endif
