// koaenc extension values. Each class holds the fields of one X.509 extension
// value and converts them to and from the DER of that value (the content of
// extnValue). To issue, fill an object, take the bytes from Encode and put
// them with the extension's number and critical flag into a
// certextension_struct; to read, hand the value bytes of a
// certextension_struct to the Decode of the class its number names.
//
//   C_KOA_KeyUsage ku;
//   ku.SetUsage(1);                          // digitalSignature
//   long n = ku.Encode(NULL);                // then Encode(area of n bytes)
//   buffer_struct value = {n, area};
//   certextension_struct ext = {KOA_EXT_KEY_USAGE, 1, &value};
//   info.AddExsion(&ext);                    // C_KOA_CertInfo keeps a copy
//
//   certextension_struct* e = info.GetExsion(i);    // reading: owned by info
//   if (e->type == KOA_EXT_KEY_USAGE) ku.Decode(e->value->length, e->value->data);
//
// Setters copy; getters return the object's own records, valid until the
// field changes, the object decodes again or is destroyed.
//
// Decode(len, in) walks the value up to exactly len bytes: bytes left after
// the outer element are malformed input (-1).
#ifndef KOAENC_EXTENSION_H
#define KOAENC_EXTENSION_H

#include "koaenc/foundation.h"
#include "koaenc/name.h"

class C_KOA_CertPolicy;
class C_KOA_CRLDistPoints;
class C_KOA_KeyUsage;
namespace koa {
class Arena;
struct ExtensionClass;
// The qualifiers the last Decode found in the policies (-1 after a change).
long policy_qualifiers_read(const C_KOA_CertPolicy& policies);
// The names the last Decode found in the points that C_KOA_GeneralName
// reads (-1 after a change, or when one of them does not read).
long dist_point_names_read(const C_KOA_CRLDistPoints& points);
// How many of the usages 1..9 are set.
long key_usages_set(const C_KOA_KeyUsage& usage);
struct ElementList;
struct PurposeList;
struct PolicyRecord;
struct AccessList;
struct MappingList;
struct MappingRecord;
struct DerElement;
struct AttributeList;
}  // namespace koa

// Extension numbers of certextension_struct::type.
enum koa_extension_number : long {
    KOA_EXT_SUBJECT_DIRECTORY_ATTRIBUTES = 9,
    KOA_EXT_SUBJECT_KEY_IDENTIFIER = 14,
    KOA_EXT_KEY_USAGE = 15,
    KOA_EXT_PRIVATE_KEY_USAGE_PERIOD = 16,
    KOA_EXT_SUBJECT_ALT_NAME = 17,
    KOA_EXT_ISSUER_ALT_NAME = 18,
    KOA_EXT_BASIC_CONSTRAINTS = 19,
    KOA_EXT_CRL_NUMBER = 20,
    KOA_EXT_REASON_CODE = 21,
    KOA_EXT_HOLD_INSTRUCTION_CODE = 23,
    KOA_EXT_INVALIDITY_DATE = 24,
    KOA_EXT_DELTA_CRL_INDICATOR = 27,
    KOA_EXT_ISSUING_DISTRIBUTION_POINT = 28,
    KOA_EXT_CERTIFICATE_ISSUER = 29,
    KOA_EXT_NAME_CONSTRAINTS = 30,
    KOA_EXT_CRL_DISTRIBUTION_POINTS = 31,
    KOA_EXT_CERTIFICATE_POLICIES = 32,
    KOA_EXT_POLICY_MAPPINGS = 33,
    KOA_EXT_AUTHORITY_KEY_IDENTIFIER = 35,
    KOA_EXT_POLICY_CONSTRAINTS = 36,
    KOA_EXT_EXT_KEY_USAGE = 37,
    KOA_EXT_AUTHORITY_INFO_ACCESS = 48,
    KOA_EXT_MS_SMARTCARD_LOGON = 49,     // read only: never written
    KOA_EXT_MS_TEMPLATE_NAME = 50,
    KOA_EXT_UNKNOWN = 255,

    // Numbers beyond the first edition's table (1-255 are that table's).
    KOA_EXT_SUBJECT_INFO_ACCESS = 256  // 1.3.6.1.5.5.7.1.11, read and written by C_KOA_AuthInfoAccess
};

// AuthorityKeyIdentifier ::= SEQUENCE {
//   keyIdentifier [0] IMPLICIT OCTET STRING OPTIONAL,
//   authorityCertIssuer [1] GeneralNames OPTIONAL,
//   authorityCertSerialNumber [2] IMPLICIT INTEGER OPTIONAL }
// The issuer is held as the DER of a GeneralNames SEQUENCE (as
// C_KOA_GeneralName_s writes it), the serial number as its big-endian
// magnitude. Decode keeps fields that the input does not carry, and takes
// the fields in the order [0], [1], [2], each at most once and of its own
// form, and a keyIdentifier not empty (-1 otherwise); after a failure the
// object is unchanged. The setters copy a non-empty buffer (an empty one
// leaves the field); -3 on memory.
class KOAENC_API C_KOA_AuthKeyID {
public:
    C_KOA_AuthKeyID();
    C_KOA_AuthKeyID(const C_KOA_AuthKeyID&);
    C_KOA_AuthKeyID& operator=(const C_KOA_AuthKeyID&);
    virtual ~C_KOA_AuthKeyID();

    long SetKeyID(buffer_struct* id);
    buffer_struct* GetKeyID();
    long SetCertIssuer(buffer_struct* generalNames);
    buffer_struct* GetCertIssuer();
    long SetAuthCertSN(buffer_struct* serial);
    buffer_struct* GetAuthCertSN();

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    buffer_struct* m_keyID;
    buffer_struct* m_certIssuer;
    buffer_struct* m_certSN;
    koa::Arena* m_arena;  // the fields read by the last Decode
};

// SubjectKeyIdentifier ::= OCTET STRING. The caller supplies the octets
// (typically the SHA-1 of the subject public key bits). Encode gives 0 when
// no identifier is held; Decode drops the held identifier first, and an
// empty OCTET STRING is -1 (it would not be written again).
class KOAENC_API C_KOA_SubKeyID {
public:
    C_KOA_SubKeyID();
    C_KOA_SubKeyID(const C_KOA_SubKeyID&);
    C_KOA_SubKeyID& operator=(const C_KOA_SubKeyID&);
    virtual ~C_KOA_SubKeyID();

    long SetKeyID(buffer_struct* id);
    buffer_struct* GetKeyID();

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    static constexpr unsigned long kHeldRoom = 64;  // an identifier of this many bytes is held in the object
    buffer_struct* m_keyID;  // m_held, or on the heap
    buffer_struct m_held;
    unsigned char m_heldBytes[kHeldRoom + 1];
};

// ---- key usage ------------------------------------------------------------

// KeyUsage ::= BIT STRING. Usages are numbered 1 to 9 (1 digitalSignature,
// 2 nonRepudiation, 3 keyEncipherment, 4 dataEncipherment, 5 keyAgreement,
// 6 keyCertSign, 7 cRLSign, 8 encipherOnly, 9 decipherOnly): usage u is named
// bit u - 1. The bits are held right-aligned with a count, the highest usage
// set: bit 0 stands for usage `count`, bit k for usage count - k. Encode
// writes no trailing zero bits (03 02 05 A0 for usages 1 and 3) and gives 0
// when nothing is set. Decode takes a BIT STRING in DER (universal tag,
// padding bits zero) of up to 31 named bits (wider ones are -1), keeps the
// trailing zero bits it carries; a BIT STRING with no bit set (03 01 00,
// 03 02 03 00) is -1, as it would not be written again. A negative len is
// -5; NULL input or length 0 returns 0.
class KOAENC_API C_KOA_KeyUsage {
public:
    C_KOA_KeyUsage();
    C_KOA_KeyUsage(const C_KOA_KeyUsage&);
    C_KOA_KeyUsage& operator=(const C_KOA_KeyUsage&);
    virtual ~C_KOA_KeyUsage();

    // Adds usage u (1..9; other values are ignored). Always 0.
    long SetUsage(long u);
    // 1 when usage u is set, else 0.
    long GetUsage(long u);

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    friend long koa::key_usages_set(const C_KOA_KeyUsage&);

    long m_bits;
    long m_count;
};

// Purposes of C_KOA_ExtKeyUsage that have a bit of their own.
enum koa_ext_key_usage : long {
    KOA_EKU_SERVER_AUTH = 1,          // 1.3.6.1.5.5.7.3.1
    KOA_EKU_CLIENT_AUTH = 2,          // 1.3.6.1.5.5.7.3.2
    KOA_EKU_CODE_SIGNING = 4,         // 1.3.6.1.5.5.7.3.3
    KOA_EKU_EMAIL_PROTECTION = 8,     // 1.3.6.1.5.5.7.3.4
    KOA_EKU_TIME_STAMPING = 16,       // 1.3.6.1.5.5.7.3.8
    KOA_EKU_MS_SMARTCARD_LOGON = 32,  // 1.3.6.1.4.1.311.20.2.2
    KOA_EKU_MS_EFS = 64,              // 1.3.6.1.4.1.311.10.3.4
    KOA_EKU_OCSP_SIGNING = 128,       // 1.3.6.1.5.5.7.3.9
    KOA_EKU_ANY = 256                 // anyExtendedKeyUsage, 2.5.29.37.0
};

// ExtKeyUsageSyntax ::= SEQUENCE OF KeyPurposeId. The object holds the
// purposes as a list in the order they are written; each is reachable by
// its identifier (GetPurposeOID), and the purposes above by their bit.
// SetExtUsage puts a purpose before the first one that comes later in the
// order of the bits (unknown purposes last), so that purposes set by bit
// are written in that order whatever the order of the calls (30 00 for
// none); AddPurposeOID appends any purpose by identifier. Decode replaces
// the list with the purposes of the value, in their order and of any
// length, so the value is written again as it came; after a failure the
// object is unchanged. At most 256 purposes (-6 beyond, for the adders as
// for Decode).
class KOAENC_API C_KOA_ExtKeyUsage {
public:
    C_KOA_ExtKeyUsage();
    C_KOA_ExtKeyUsage(const C_KOA_ExtKeyUsage&);
    C_KOA_ExtKeyUsage& operator=(const C_KOA_ExtKeyUsage&);
    virtual ~C_KOA_ExtKeyUsage();

    // Adds purpose v (one of the KOA_EKU_ values; others, sums included,
    // are ignored, and so is a purpose already held). 0, or -6 / -3.
    long SetExtUsage(long v);
    // 1 when purpose v is held, else 0.
    long GetExtUsage(long v);
    // Appends the purpose of dotted text such as "1.3.6.1.5.5.7.3.9" (one
    // already held is not added again). -5 for text that is not dotted
    // decimal of two arcs or more; -6 when 256 are held; -3 on memory.
    long AddPurposeOID(char* oid);
    long GetPurposeCount();
    // Purpose i (1..count) as dotted text; NULL outside. The text is made on
    // the first ask and kept (the same record while the purpose is held),
    // so this getter too writes to the object.
    buffer_struct* GetPurposeOID(long i);

    long Encode(unsigned char* out);
    // -5 for NULL input or length 0.
    long Decode(long len, unsigned char* in);

private:
    koa::PurposeList* m_purposes;
};

// ---- basic and policy constraints -----------------------------------------

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
// pathLenConstraint INTEGER (0..MAX) OPTIONAL }, written in DER: cA only
// when TRUE (30 00 for a fresh object, 30 03 01 01 FF for a CA); the path
// length when the CA flag is exactly 1 and the path length is 0 or more
// (a non-zero flag other than 1 writes TRUE alone). Decode resets both
// fields first and reads either form: cA present or left out (the
// pathLen-only value 30 03 02 01 05 gives flag 0, path length 5, and is
// written again as it came). One normalisation: an explicit FALSE
// (30 03 01 01 00, which older writers put in their files) reads as the
// DEFAULT and is written again without it. A BOOLEAN other than 00 or FF
// and a path length outside 0..2147483647 are -1. -5 for NULL input or
// length 0.
class KOAENC_API C_KOA_BasicConst {
public:
    C_KOA_BasicConst();
    C_KOA_BasicConst(const C_KOA_BasicConst&);
    C_KOA_BasicConst& operator=(const C_KOA_BasicConst&);
    virtual ~C_KOA_BasicConst();

    void SetCAFlag(long flag);
    long GetCAFlag();
    // -5 for a negative n.
    long SetPathLength(long n);
    // -1 when no path length is held.
    long GetPathLength();

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    long m_ca;
    long m_pathLength;
    bool m_pathAsRead;  // read without cA TRUE: written again as it came
};

// PolicyConstraints ::= SEQUENCE { requireExplicitPolicy [0] IMPLICIT
// INTEGER OPTIONAL, inhibitPolicyMapping [1] IMPLICIT INTEGER OPTIONAL }.
// The setters accept 0..maximum (10 after construction); -1 means absent.
// Decode resets both counts first, keeps the maximum, does not check the
// counts against it, and takes [0] then [1], each at most once, with a count
// in 0..2147483647; anything else is -1. -5 for NULL input or length 0.
class KOAENC_API C_KOA_PolicyConst {
public:
    C_KOA_PolicyConst();
    C_KOA_PolicyConst(const C_KOA_PolicyConst&);
    C_KOA_PolicyConst& operator=(const C_KOA_PolicyConst&);
    virtual ~C_KOA_PolicyConst();

    // -5 for m below 1. Counts already held are not checked again.
    long SetMaxValue(long m);
    // -5 for n outside 0..maximum.
    long SetPolicyMapping(long n);
    long GetPolicyMapping();
    long SetReqPolicy(long n);
    long GetReqPolicy();

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    long m_max;
    long m_inhibitMapping;
    long m_requireExplicit;
};

// ---- certificate policies -------------------------------------------------

// NoticeReference ::= SEQUENCE { organization DisplayText, noticeNumbers
// SEQUENCE OF INTEGER }. organization is zero-terminated (at most 199
// bytes); count is the number of noticeNumbers in use, 0 to 16.
struct noticeref_struct {
    char organization[200];
    long count;
    long noticeNumbers[16];
};

// The longest explicit text a user notice holds, in bytes (the zero after it
// not counted). DisplayText allows 200 characters, up to 800 bytes in UTF-8;
// the rest is room for the longer texts that some issuers write.
enum : long { KOA_NOTICE_TEXT_MAX = 1024 };


// PolicyInformation ::= SEQUENCE { policyIdentifier OBJECT IDENTIFIER,
// policyQualifiers SEQUENCE SIZE (1..MAX) OF PolicyQualifierInfo OPTIONAL }.
// Qualifiers (1-based, at most 256) are of type 1 (id-qt-cps: a URI written
// as IA5String) or 2 (id-qt-unotice: a UserNotice of an optional
// NoticeReference and an optional explicit text); a qualifier of type 0, or
// without its URI or notice, is not written. A notice whose reference has
// an empty organization or no number is not written at all, its text
// included. policyQualifiers is left out when no qualifier is written (the
// form of 2.23.140.1.2.1 or anyPolicy in most certificates).
//
// The identifier may have any number of arcs: GetPolicyOID's array holds
// 12 (-6 for a longer one, which GetPolicyOIDText gives whole).
//
// Texts (explicit text, organization) given by a setter are GBK: written as
// VisibleString (organization: IA5String) when ASCII, else as UTF8String.
// Texts read from a value are kept as they came, in their own string type
// (VisibleString, IA5String, BMPString or UTF8String), and written again so
// (GetQaulExplicitText and GetQaulOrganization give them as read); the GBK
// getter has them converted (a BMPString or UTF8String character that GBK
// lacks is left out there, and only there). A qualifier of another kind is
// held whole (type 0, GetQaulOther) and written again as it came. So is an
// empty policyQualifiers, which older writers (this library's first edition
// among them) put in their values. Decode reads a value of this form whole
// or fails: a text with a zero octet inside is -1, so are more than 256
// qualifiers (-6), more than 16 notice numbers (-6), an organization of 200
// bytes or more and an explicit text longer than KOA_NOTICE_TEXT_MAX.
//
// Calls on an object without a policy record (made by SetPolicyOID,
// SetPolicyOIDText, AddQaul and Decode) return 0 and do nothing; a bad
// qualifier index is -6.
class KOAENC_API C_KOA_PolicyInfo {
public:
    C_KOA_PolicyInfo();
    C_KOA_PolicyInfo(const C_KOA_PolicyInfo&);
    C_KOA_PolicyInfo& operator=(const C_KOA_PolicyInfo&);
    virtual ~C_KOA_PolicyInfo();

    // -5 for NULL arcs, n outside 1..12 or arcs that make no identifier.
    // The qualifiers stay.
    long SetPolicyOID(long (*arcs)[12], long n);
    // All twelve arcs, and in *n the number up to the last one that is not
    // -1. NULL arcs: nothing written. -6, nothing written, for an identifier
    // the array cannot hold (more than 12 arcs, or an arc beyond 32 bits).
    long GetPolicyOID(long (*arcs)[12], long* n);
    // The identifier as dotted text of any length. -5 for text that is not
    // dotted decimal of two arcs or more.
    long SetPolicyOIDText(char* oid);
    // NULL when no identifier is held.
    buffer_struct* GetPolicyOIDText();

    long GetQaulCount();
    // A new qualifier of type 0 at position count + 1; -6 when 256 are held.
    long AddQaul();
    // -5 for a type other than 1 and 2.
    long SetQaulType(long i, long type);
    long GetQaulType(long i, long* type);
    // Replaces qualifier i's URI; the type is set with SetQaulType. -5 for a
    // NULL uri.
    long SetQaulCPSuri(long i, char* uri);
    char* GetQaulCPSuri(long i);
    // Gives qualifier i a user notice and replaces its text (when text is not
    // NULL) and its reference (when ref is not NULL). -5 for a text longer
    // than KOA_NOTICE_TEXT_MAX, a reference whose count lies outside 0..16
    // or whose organization has no zero within its 200 bytes.
    long SetQaulUserNotice(long i, char* text, noticeref_struct* ref);
    // Copies qualifier i's explicit text (GBK) with its zero into text (""
    // when none is held) and its reference into *ref (zero-filled when
    // none). text must have room for the held text: KOA_NOTICE_TEXT_MAX + 1
    // bytes hold any. With text NULL nothing is copied into it and the
    // result is the size the text takes, its zero included. 0 with nothing
    // written when qualifier i holds no user notice.
    long GetQaulUserNotice(long i, char* text, noticeref_struct* ref);
    // Qualifier i's explicit text and organization as read: the content
    // octets (NULL for an empty text), and in *type (when not NULL) the
    // string type's identifier octet (0x1A, 0x16, 0x1E or 0x0C). NULL, with
    // *type untouched, when the text was not read from a value.
    buffer_struct* GetQaulExplicitText(long i, long* type);
    buffer_struct* GetQaulOrganization(long i, long* type);
    // Qualifier i of another kind (type 0): its whole PolicyQualifierInfo
    // DER as read; NULL otherwise.
    buffer_struct* GetQaulOther(long i);

    // 0 when no policy record or no identifier is held.
    long Encode(unsigned char* out);
    // Starts from a fresh policy record; after a failure it holds what was
    // read before. -5 for NULL input or length 0.
    long Decode(long len, unsigned char* in);

private:
    bool HaveRecord();

    koa::PolicyRecord* m_policy;
};

// certificatePolicies ::= SEQUENCE OF PolicyInformation, each held as the
// DER that C_KOA_PolicyInfo writes. Up to 256 policies (-6 beyond, for
// AddPolicy as for Decode). Decode requires each element to read as a
// PolicyInformation (as C_KOA_PolicyInfo::Decode reads it), holds it as its
// bytes and replaces the list only when the whole value reads. Encode leaves
// out policies that hold no bytes.
class KOAENC_API C_KOA_CertPolicy {
public:
    C_KOA_CertPolicy();
    C_KOA_CertPolicy(const C_KOA_CertPolicy&);
    C_KOA_CertPolicy& operator=(const C_KOA_CertPolicy&);
    virtual ~C_KOA_CertPolicy();

    // -6 when 256 are held. An empty buffer still takes a place.
    long AddPolicy(buffer_struct* policyInformation);
    long GetPolicyCount();
    // NULL outside 1..count.
    buffer_struct* GetPolicy(long i);

    long Encode(unsigned char* out);
    // -5 for NULL input or length 0.
    long Decode(long len, unsigned char* in);

private:
    friend long koa::policy_qualifiers_read(const C_KOA_CertPolicy&);

    koa::ElementList* m_policies;  // NULL while none is held
    long m_qualifiers;  // found by the last Decode; -1 after a change
};

// ---- policy mappings ------------------------------------------------------

// One mapping: two identifiers as long[12] arrays, -1 after the last arc.
struct policymap_struct {
    long issuerDomainPolicy[12];
    long subjectDomainPolicy[12];
};

// PolicyMappings ::= SEQUENCE OF SEQUENCE { issuerDomainPolicy,
// subjectDomainPolicy }. Up to 256 mappings, 1-based: AddMapping, then
// SetIssDomainID / SetSubDomainID with GetMappingCount(). A mapping missing
// either identifier is not written. Identifiers read (or set as text) may
// have any number of arcs: the array getters report -6 for one their
// long[12] cannot hold, and the OID getters give it whole as dotted text.
// Decode replaces the mappings only when the whole value reads (30 00
// leaves none); a mapping must hold exactly two identifiers. -6 for more
// than 256 mappings, -5 for NULL input or length 0.
class KOAENC_API C_KOA_PolicyMaps {
public:
    C_KOA_PolicyMaps();
    C_KOA_PolicyMaps(const C_KOA_PolicyMaps&);
    C_KOA_PolicyMaps& operator=(const C_KOA_PolicyMaps&);
    virtual ~C_KOA_PolicyMaps();

    // A mapping with no identifier set; -6 when 256 are held.
    long AddMapping();
    long GetMappingCount();
    // (i, arcs, n): -6 for i outside 1..count; -5 for n outside 0..12 or
    // NULL arcs with n above 0. n = 0 clears the identifier. Arcs that make
    // no identifier are held, and Encode refuses them (-5).
    long SetIssDomainID(long i, long (*arcs)[12], long n);
    long SetSubDomainID(long i, long (*arcs)[12], long n);
    // (i, arcs, n): all twelve arcs, and in *n the number of arcs. NULL
    // arcs: 0 with nothing written. -6 (nothing written) for an identifier
    // of more than 12 arcs or an arc beyond 32 bits.
    long GetIssDomainID(long i, long (*arcs)[12], long* n);
    long GetSubDomainID(long i, long (*arcs)[12], long* n);
    // The identifiers as dotted text of any length. Set: -6 for i outside
    // 1..count, -5 for text that is not dotted decimal of two arcs or more.
    // Get: NULL outside 1..count or when none is set.
    long SetIssDomainOID(long i, char* oid);
    long SetSubDomainOID(long i, char* oid);
    buffer_struct* GetIssDomainOID(long i);
    buffer_struct* GetSubDomainOID(long i);

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    long EncMapping(long i, unsigned char* out);
    long DecMapping(koa::MappingList* list, const koa::DerElement& e);

    koa::MappingList* m_maps;
};

// ---- distribution points --------------------------------------------------

// A DistributionPointName. type 1: fullname holds the DER of a GeneralNames
// SEQUENCE (as C_KOA_GeneralName_s writes it); type 2: relativename holds
// the fields of one RelativeDistinguishedName (name relative to the CRL
// issuer); any other type: no name. relative_der is set by the readers: the
// RelativeDistinguishedName as read (a SET, 31 ...), written back as it
// came while relativename still holds what it was read as (string types and
// attributes the fields do not hold are kept so); setters ignore it. The
// holder owns all three.
struct distpointname_struct {
    long type;
    buffer_struct* fullname;
    relativename_struct* relativename;
    buffer_struct* relative_der;
};

// DistributionPoint ::= SEQUENCE {
//   distributionPoint [0] DistributionPointName OPTIONAL,
//   reasons [1] IMPLICIT ReasonFlags OPTIONAL,
//   cRLIssuer [2] IMPLICIT GeneralNames OPTIONAL }
// Reasons are numbered as the ReasonFlags bits plus one (1 unused,
// 2 keyCompromise, 3 cACompromise, 4 affiliationChanged, 5 superseded,
// 6 cessationOfOperation, 7 certificateHold) and held as key usages are.
// The issuer is held as the DER of a GeneralNames SEQUENCE. Decode takes
// the fields in the order [0], [1], [2], each at most once (a [0] holding
// neither fullName [0] nor nameRelativeToCRLIssuer [1] is -1), keeps fields the
// input does not carry, and keeps any ReasonFlags bits above 7 (up to 31
// named bits) so that they are written again; after a failure the object is
// unchanged. -5 for NULL input or length 0.
class KOAENC_API C_KOA_DistPoint {
public:
    C_KOA_DistPoint();
    C_KOA_DistPoint(const C_KOA_DistPoint&);
    C_KOA_DistPoint& operator=(const C_KOA_DistPoint&);
    virtual ~C_KOA_DistPoint();

    // Copies the type and the part it names: for type 1 the full name, for
    // type 2 the fields C to E of the relative name (the read-only DC field
    // is not taken). -5 for NULL or a field whose text has no zero in its
    // 128 bytes; -3 on memory (the held name stays in both cases).
    long SetDistPointName(distpointname_struct* name);
    distpointname_struct* GetDistPointName();
    // Copies a non-empty buffer (an empty one leaves the issuer); -3 on
    // memory.
    long SetIssuer(buffer_struct* generalNames);
    buffer_struct* GetIssuer();
    // Adds reason r (1..7; other values are ignored). Always 0.
    long SetReason(long r);
    // 1 when reason r is set, else 0.
    long GetReason(long r);

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    distpointname_struct* m_name;
    long m_reasonBits;
    long m_reasonCount;
    buffer_struct* m_issuer;
    koa::Arena* m_arena;  // the fields read by the last Decode
};

// CRLDistributionPoints ::= SEQUENCE OF DistributionPoint, each held as the
// DER that C_KOA_DistPoint writes. Up to 256 points (-6 beyond, for
// AddDistPoint as for Decode); Encode leaves out points that hold no bytes.
// Decode requires each point to read as C_KOA_DistPoint reads it, with its
// names GeneralNames in DER, holds it as its bytes, and changes nothing
// unless the whole value reads. -5 for NULL input or length 0.
class KOAENC_API C_KOA_CRLDistPoints {
public:
    C_KOA_CRLDistPoints();
    C_KOA_CRLDistPoints(const C_KOA_CRLDistPoints&);
    C_KOA_CRLDistPoints& operator=(const C_KOA_CRLDistPoints&);
    virtual ~C_KOA_CRLDistPoints();

    // -6 when 256 are held. An empty buffer still takes a place.
    long AddDistPoint(buffer_struct* distributionPoint);
    long GetDistPointCount();
    // NULL outside 1..count.
    buffer_struct* GetDistPoint(long i);

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    friend long koa::dist_point_names_read(const C_KOA_CRLDistPoints&);

    koa::ElementList* m_points;
    long m_names;  // found by the last Decode; -1 after a change
};

// ---- authority information access -----------------------------------------

// Access methods of C_KOA_AuthInfoAccess that have a number: the last arc
// of their identifier under id-ad (1.3.6.1.5.5.7.48).
enum koa_access_method : long {
    KOA_AD_OCSP = 1,            // 1.3.6.1.5.5.7.48.1
    KOA_AD_CA_ISSUERS = 2,      // 1.3.6.1.5.5.7.48.2
    KOA_AD_TIME_STAMPING = 3,   // 1.3.6.1.5.5.7.48.3
    KOA_AD_CA_REPOSITORY = 5,   // 1.3.6.1.5.5.7.48.5
    KOA_AD_UNKNOWN = 255        // read only: any other method
};

// AuthorityInfoAccessSyntax ::= SEQUENCE OF AccessDescription,
// AccessDescription ::= SEQUENCE { accessMethod OBJECT IDENTIFIER,
// accessLocation GeneralName }. SubjectInfoAccessSyntax
// (KOA_EXT_SUBJECT_INFO_ACCESS) has the same form and is read and written by
// the same class. Each location is held as the DER of one GeneralName (as
// C_KOA_GeneralName writes it, e.g. 86 len URI). The descriptions are a list
// in the order they are written, with any method: AddAccess takes a method
// by number, AddAccessOID by identifier; the Access getters reach every
// description. The caIssuers methods of the first edition work on the
// caIssuers descriptions alone: AddAuthInfo appends one (an empty buffer
// still takes a place, and is not written), GetAuthInfoCount counts them
// and GetAuthInfo(i) gives the i-th of them. At most 256 descriptions (-6
// beyond, for the adders as for Decode). Decode requires each location to
// be a GeneralName (a context tag 0 to 8 of the right form), replaces the
// list only when the whole value reads, and writes it again as it came.
// Decode of NULL input or length 0 returns 0 and changes nothing.
class KOAENC_API C_KOA_AuthInfoAccess {
public:
    C_KOA_AuthInfoAccess();
    C_KOA_AuthInfoAccess(const C_KOA_AuthInfoAccess&);
    C_KOA_AuthInfoAccess& operator=(const C_KOA_AuthInfoAccess&);
    virtual ~C_KOA_AuthInfoAccess();

    // A caIssuers description. -6 when 256 descriptions are held.
    long AddAuthInfo(buffer_struct* generalName);
    long GetAuthInfoCount();
    // The i-th caIssuers location (1..GetAuthInfoCount()); NULL outside.
    buffer_struct* GetAuthInfo(long i);

    // A description of method (a KOA_AD_ number other than 255). -5 for
    // another number or an empty location; -6 when 256 are held.
    long AddAccess(long method, buffer_struct* generalName);
    // A description whose method is given as dotted text. -5 for text that
    // is not dotted decimal of two arcs or more, or an empty location.
    long AddAccessOID(char* method, buffer_struct* generalName);
    long GetAccessCount();
    // Description i (1..count): its method number (KOA_AD_UNKNOWN for a
    // method without one; -6 outside), its method as dotted text (made on
    // the first ask and kept, so that getter writes to the object) and its
    // location (NULL outside).
    long GetAccessMethod(long i);
    buffer_struct* GetAccessMethodOID(long i);
    buffer_struct* GetAccessLocation(long i);

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    koa::AccessList* m_access;
};

// ---- subject directory attributes and template name -----------------------

// One subject directory attribute: its type as a long[12] array (-1 after
// the last arc) and its value as zero-terminated text (GBK for Chinese).
struct attribOfsubject_struct {
    long type[12];
    char* value;
};

// SubjectDirectoryAttributes ::= SEQUENCE OF Attribute, one Attribute of a
// single value per record: a text with a byte of its top bit set is
// converted from GBK and written as BMPString, any other as PrintableString
// (bytes unchanged); an empty text gives an empty SET. Records with the
// same type are not merged; a record with no arc is left out.
//
// Decode makes one record per value, in order: a BMPString is converted to
// GBK, the other character strings and times keep their octets; a value
// whose text is empty has no record. While the records are unchanged,
// Encode writes the value exactly as it was read (its string types, several
// values in one SET, empty values); once a record is added or changed, the
// value is written from the records as above. -1 for a value of another
// type (INTEGER, SEQUENCE and so on), a text holding a zero octet, an
// identifier of more than 12 arcs or any malformed Attribute (its SET of
// values included); -6 for more than 256 values; the object is unchanged on
// any failure. NULL input or length 0: 0, nothing changes.
class KOAENC_API C_KOA_SubjectAttribute {
public:
    C_KOA_SubjectAttribute();
    C_KOA_SubjectAttribute(const C_KOA_SubjectAttribute&);
    C_KOA_SubjectAttribute& operator=(const C_KOA_SubjectAttribute&);
    virtual ~C_KOA_SubjectAttribute();

    // Copies the arcs and the text. NULL a, or a NULL value: 0, nothing
    // added. -6 when 256 are held; -3 on memory.
    long AddAttrib(attribOfsubject_struct* a);
    long GetAttribCount();
    // NULL outside 1..count.
    attribOfsubject_struct* GetAttrib(long i);

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    koa::AttributeList* m_attribs;
};

// The certificate template name of Microsoft certificate services: one
// BMPString. The name is held as single-octet characters, each written as
// the UCS-2 unit 00 xx (no GBK conversion). Decode takes each unit's low
// octet; a unit above 00FF, which a single octet cannot hold, is -1, and so
// is a byte after the BMPString. Note the argument order of Decode.
class KOAENC_API C_KOA_TemplateName {
public:
    C_KOA_TemplateName();
    C_KOA_TemplateName(const C_KOA_TemplateName&);
    C_KOA_TemplateName& operator=(const C_KOA_TemplateName&);
    virtual ~C_KOA_TemplateName();

    // -5 for NULL name or len 0 or less.
    long SetName(unsigned char* name, long len);
    buffer_struct* GetName();

    // -1 when no name (or an empty one) is held.
    long Encode(unsigned char* out);
    // -5 for NULL in or len 0 or less; -1 for input that is not exactly one
    // BMPString (nothing changes then).
    long Decode(unsigned char* in, long len);

private:
    buffer_struct* m_name;
};

// ---- the extension table, and any value read and shown -----------------------

// The library's table of extensions (number, identifier, title) and the
// reading of any extension value by the class its number names, with the
// text a viewer shows for it. The static methods answer from the table;
// an object holds one value read by its class:
//
//   C_KOA_ExtValue v;
//   if (v.Decode(e->type, e->value->length, e->value->data) == 0)
//       fputs(v.GetText(), stdout);     // UTF-8 lines, each ending in \n
//
// The text is UTF-8; bytes that do not form characters (and control
// characters) are shown as \xNN. Lines carry the value's own indentation
// (nested parts by two spaces more), not the caller's.
class KOAENC_API C_KOA_ExtValue {
public:
    C_KOA_ExtValue();
    C_KOA_ExtValue(const C_KOA_ExtValue&);
    C_KOA_ExtValue& operator=(const C_KOA_ExtValue&);
    virtual ~C_KOA_ExtValue();

    // The rows of the table: their number, and row i's extension number
    // (1..count; -6 outside).
    static long GetTableCount();
    static long GetTableNumber(long i);
    // The number of an identifier given as dotted text: KOA_EXT_UNKNOWN for
    // one outside the table, -5 for text that is not dotted decimal.
    static long Identify(const char* oid);
    // The dotted identifier and the display title of a number ("X509v3
    // Basic Constraints"); NULL for a number outside the table.
    static const char* GetOID(long number);
    static const char* GetTitle(long number);
    // The value's name in running text ("key usage"), for messages; NULL
    // for a number outside the table.
    static const char* GetWhat(long number);

    // Reads the value of extension `number` with its class, and the
    // elements inside it (names, points, policies) with theirs. The
    // class's code; -2 for a number that no class reads (16, 49, 255 and
    // numbers outside the table), -5 for NULL input or a length of 0 or
    // less. After a failure the object holds nothing.
    long Decode(long number, long len, unsigned char* in);
    // The value as the class writes it again (the Encode protocol); 0 when
    // nothing is held.
    long Encode(unsigned char* out);
    // The number of the value held, 0 when none.
    long GetNumber();
    // Elements read out of the value (names, points, policies and their
    // qualifiers, purposes, usages, access descriptions), and those of
    // them whose class refused them.
    long GetItemCount();
    long GetRefusedCount();
    // The display lines of the value held, a Name or GeneralNames (below);
    // NULL when nothing is held. Parts that do not read are shown as a note
    // and their bytes in hex.
    const char* GetText();

    // A DER Name as one line of keyword=value text (the value held is
    // released). -5 for NULL input or a length of 0 or less; a Name the
    // library cannot read gives its bytes in hex and 0.
    long DecodeName(long len, unsigned char* in);

private:
    void Clear();
    long SetText(const char* text, long length);

    const koa::ExtensionClass* m_class;
    void* m_value;  // in m_room when the class fits there
    long m_number;
    long m_items;
    long m_refused;
    buffer_struct* m_text;
    // The room the object of a value is made in, instead of the heap.
    alignas(16) unsigned char m_room[128];
};

#endif
