// koaenc containers and transport encodings: Base64 text and PEM input,
// PKCS#12 files, PKCS#7 certificate bundles, cross-certificate pairs,
// certification paths and a general SET OF container.
//
// Every class follows the library's protocol (see foundation.h): setters copy,
// getters return pointers into the object (valid until the field changes, the
// object decodes again or is destroyed; never release them), Encode(NULL)
// gives the length and Encode(out) writes exactly that many bytes.
#ifndef KOAENC_CONTAINER_H
#define KOAENC_CONTAINER_H

#include "koaenc/foundation.h"

// The storage of a list that grows with its content (certificates of a
// bundle, CA entries of a path). The library's own: read it through the
// classes' count and index getters only.
struct koa_buffer_list {
    buffer_struct** items;
    long count;
    long room;
};

// Base64 text (RFC 2045 alphabet, "=" padding) and PEM input. The class
// holds nothing; any instance serves any call.
//
// D2B writes lines of 64 characters (48 input bytes), each ended by one line
// feed, the last shorter line included, then a zero byte. The caller sizes
// text as 4*ceil(len/3) + ceil(len/48) + 1 bytes (there is no length
// query); empty input gives the empty string.
//
// B2D reads such text back; line feeds, carriage returns, ">" (the one-line
// form below), spaces and tabs may stand anywhere. A NULL data is a length
// query: *len gets the decoded length. On a failure *len is not written.
// The decoded length is at most 3*ceil(strlen(text)/4).
//
// The one-line form replaces every line feed by ">", so that Base64 text
// fits on one line; MultiLine2SingleLine and SingleLine2MultiLine convert
// between the two, one character for one, into an out of strlen(in) + 1
// bytes (in and out must not overlap).
//
// ReadCertificateFile loads a file holding a PEM block, bare Base64 text or
// binary DER, and hands back the DER. The markers are looked for in this
// order, the first found wins: "-----BEGIN NEW CERTIFICATE REQUEST-----",
// "-----BEGIN CERTIFICATE REQUEST-----", "-----BEGIN CERTIFICATE-----".
// A NULL out is a size query: *outlen gets an upper bound of the size (the
// length of the Base64 text, or the file size for binary DER); the call with
// a buffer stores the exact size.
class KOAENC_API C_KOA_Base64 {
public:
    C_KOA_Base64();
    C_KOA_Base64(const C_KOA_Base64&);
    C_KOA_Base64& operator=(const C_KOA_Base64&);
    virtual ~C_KOA_Base64();

    // 0; -5 for a negative len; -3 out of memory. A NULL data writes nothing
    // and returns 0, so does a NULL text.
    long D2B(unsigned char* data, long len, char* text);
    // 0; -5 for a NULL or empty text or a NULL len; -1 when the text is not
    // Base64 (a character outside the alphabet, data after padding, or an
    // incomplete last group); -3 out of memory.
    long B2D(char* text, unsigned char* data, long* len);
    // Always 0; nothing is written when a pointer is NULL or in is empty.
    long MultiLine2SingleLine(char* in, char* out);
    long SingleLine2MultiLine(char* in, char* out);
    // 0; -5 for a NULL or empty path, a NULL outlen or an empty Base64 body;
    // -1 when the file cannot be opened or read, when a PEM block's body is
    // not Base64 text, or when the Base64 body does not decode; -3 out of
    // memory. Only the given path is opened, in binary mode.
    long ReadCertificateFile(char* path, unsigned char* out, long* outlen);
};

// PKCS#12 cipher suites (C_KOA_FILE_PFX::SetCipherSuite).
enum koa_pfx_suite : long {
    // The default: the key bag under pbeWithSHA1And3-KeyTripleDES-CBC, the
    // certificates under pbeWithSHA1And40BitRC2-CBC, an HMAC-SHA-1 MAC;
    // 2000 iterations and 8-byte salts. OpenSSL 3 opens it with -legacy.
    KOA_PFX_SUITE_LEGACY = 0,
    // OpenSSL 3's default: key bag and certificates under PBES2 (PBKDF2 with
    // hmacWithSHA256, AES-256-CBC, random 16-byte IV), an HMAC-SHA-256 MAC;
    // 2048 iterations and 8-byte salts. Opens without -legacy and needs no
    // legacy provider here either.
    KOA_PFX_SUITE_MODERN = 1
};

// A PKCS#12 (PFX) file holding a private key, its certificate and further
// certificates (a chain), under a password. Encode writes:
//   PFX v3, authSafe data { AuthenticatedSafe }, macData, where the
//   AuthenticatedSafe is
//   1. data { pkcs8ShroudedKeyBag: the PrivateKeyInfo, encrypted }
//      (left out without a key: a certificates-only file);
//   2. encryptedData { certBag of the key's certificate, then a certBag of
//      each CA certificate in the order added } (left out without any
//      certificate: a key-only file);
//   the key bag and the key's certificate carry localKeyID = that
//   certificate's serial number bytes (big-endian, no leading zero pad) when
//   it reads as one; the CA certificates carry no attributes.
// The schemes, iterations and the MAC follow the cipher suite
// (koa_pfx_suite; legacy unless set). Salts and IVs are fresh on every
// Encode, so two encodings differ in their bytes but not in their length;
// Encode(NULL) computes the length without encrypting.
//
// Decode checks the MAC (files without macData are read unchecked, as
// OpenSSL reads them), then reads every bag of the data and encryptedData
// safes, in any number per safe: a pkcs8ShroudedKeyBag or an unencrypted
// keyBag gives the key (more than one key: -1; of an RSA or DSA key the
// PKCS#8 attributes are not kept); each certBag of an X.509
// certificate a certificate. The key's certificate is the one whose
// localKeyID equals the key's (without a key or without a localKeyID on it:
// the first certificate); the others become the CA certificates, in file
// order. Certificate bags of other kinds (SDSI) and bag attributes other
// than localKeyID (friendlyName) are not kept. Schemes read: every scheme
// that OpenSSL 3 knows (the PKCS#12 PBEs and PBES2 with PBKDF2 and AES or
// triple DES run without OpenSSL's fetching machinery; others through it),
// MACs with SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512; iteration counts
// from 1 to 10,000,000 (more: -1). The input may be BER, as some exporters
// write it (indefinite lengths, strings in pieces; OpenSSL reads those into
// DER first); bytes after the PFX are not looked at. A successful Decode
// replaces key, certificate and CA certificates with what the file holds
// (NULL and none for what it lacks); a failure changes nothing.
//
// The password is text of at most 63 bytes, taken as OpenSSL takes it:
// PBES2 uses its bytes; the PKCS#12 schemes and the MAC use its BMPString
// form, which for valid UTF-8 is the UTF-16 of its characters (so "äö" in
// UTF-8 is 00 E4 00 F6 00 00) and for any other text one character per byte
// (the byte b is U+00bb, as in Latin-1). Decode also accepts a file whose
// MAC was made with the second reading of a valid UTF-8 password (as
// earlier versions of this library and of OpenSSL wrote them). The empty
// password (also after construction) is the two zero bytes alone. A longer
// password is remembered as too long and refused by Encode and Decode with
// -5. The password never leaves the object; it, the key bytes and every
// working copy are wiped before release.
//
// All objects share one OpenSSL library context with the default and
// legacy providers, made on first use (thread-safely) and kept for the
// process; the process's default context is never used or changed. Where
// the legacy provider cannot be loaded, the legacy suite's Encode gives -1
// and files of the other schemes still decode. Nothing is left on OpenSSL's
// error queue.
//
//   C_KOA_FILE_PFX pfx;
//   pfx.SetPassWord(password);               // then wipe the caller's copy
//   pfx.SetCipherSuite(KOA_PFX_SUITE_MODERN);
//   pfx.SetPrivateKey(&key);                 // type 2: the RSAPrivateKey DER
//   pfx.SetCertCode(&certDer);
//   pfx.AddCACert(&caDer);                   // optional chain
//   long n = pfx.Encode(NULL);               // then Encode(area of n bytes)
// Reading: SetPassWord, Decode, then GetPrivateKey, GetCertCode and
// GetCACertCount / GetCACert(1..count).
class KOAENC_API C_KOA_FILE_PFX {
public:
    C_KOA_FILE_PFX();
    C_KOA_FILE_PFX(const C_KOA_FILE_PFX&);
    C_KOA_FILE_PFX& operator=(const C_KOA_FILE_PFX&);
    virtual ~C_KOA_FILE_PFX();

    // Copies the zero-terminated text (NULL: the empty password).
    void SetPassWord(char* password);
    // A private key of any type of koa_key_type: 2 (RSA) and 8 (DSA) hold
    // the PKCS#8 privateKey octets (a DSA key its Dss-Parms SEQUENCE in
    // params, written as the algorithm's parameters; without them NULL is
    // written, as earlier versions did); 257 (EC on a curve of koa_curve),
    // 259 (Ed25519), 261 (Ed448) and 263 (RSA-PSS) the whole PrivateKeyInfo,
    // sealed as it stands. -5 for NULL; a key of another type is ignored
    // (0); -3 out of memory (the old key stays).
    long SetPrivateKey(key_struct* key);
    // The object's key record (NULL when unset); it stays the object's: do
    // not release it (not with FREE_KEY either).
    key_struct* GetPrivateKey();
    // Copies the key's certificate DER; an empty buffer keeps the old one.
    // -3 out of memory.
    long SetCertCode(buffer_struct* cert);
    buffer_struct* GetCertCode();
    // Appends a copy of a further certificate's DER. -5 for NULL or an empty
    // buffer; -6 with 65,536 held; -3 out of memory.
    long AddCACert(buffer_struct* cert);
    long GetCACertCount();
    // CA certificate index (1 to count); NULL outside.
    buffer_struct* GetCACert(long index);
    // KOA_PFX_SUITE_LEGACY or KOA_PFX_SUITE_MODERN; -5 for another value.
    // The suite is what Encode writes; Decode reads any and leaves it.
    long SetCipherSuite(long suite);
    long GetCipherSuite();

    // The PFX DER. -5 with neither a key nor a certificate, a key without
    // bytes (or, for the types that hold a PrivateKeyInfo, bytes that are not
    // one of the type's algorithm), or a password over 63 bytes; -2 for a
    // key type the class does not seal; -1 when OpenSSL refuses (e.g. the legacy suite without the
    // legacy provider); -3 out of memory.
    long Encode(unsigned char* out);
    // 0. -5 for NULL data, a length of 0 or less, or a password over 63
    // bytes; -1 for a wrong password (MAC mismatch or a key or safe that does
    // not decrypt), a damaged or unexpected structure, a key algorithm
    // outside the types above (an EC key on another curve) or an unknown
    // bag type, more than one key; -6 for more than 65,536 CA
    // certificates; -3 out of memory. A failure changes nothing.
    long Decode(long length, unsigned char* data);

private:
    char m_password[64];
    key_struct* m_key;
    buffer_struct* m_cert;
    bool m_passwordTooLong;
    long m_suite;
    koa_buffer_list m_caCerts;
};

// A PKCS#7 SignedData carrying certificates and CRLs only (the content of a
// .p7b file, as `openssl crl2pkcs7` writes it), in the order they were added:
//   ContentInfo signedData [0] { SignedData { version 1, digestAlgorithms {},
//   contentInfo data, certificates [0] IMPLICIT (left out when empty),
//   crls [1] IMPLICIT (left out when empty), signerInfos {} } }
// The bytes are written and read as they stand; each certificate must be one
// DER Certificate and each CRL one DER CertificateList (SEQUENCE of the
// to-be-signed part, AlgorithmIdentifier and BIT STRING, nothing after it).
// Up to 65,536 certificates and 4,096 CRLs; the lists grow as needed.
//
//   C_KOA_FILE_P7B p7b;
//   p7b.AddCertCode(&leafDer);
//   p7b.AddCertCode(&caDer);
//   p7b.AddCRLCode(&crlDer);                 // optional
//   long n = p7b.Encode(NULL);               // then Encode(area of n bytes)
class KOAENC_API C_KOA_FILE_P7B {
public:
    C_KOA_FILE_P7B();
    C_KOA_FILE_P7B(const C_KOA_FILE_P7B&);
    C_KOA_FILE_P7B& operator=(const C_KOA_FILE_P7B&);
    virtual ~C_KOA_FILE_P7B();

    // Appends a copy. -5 for NULL or an empty buffer; -6 with 65,536 held;
    // -3 out of memory.
    long AddCertCode(buffer_struct* cert);
    long GetCertCount();
    // Certificate index (1 to count); NULL outside.
    buffer_struct* GetCert(long index);
    // Appends a copy of a CRL's DER. -5 for NULL or an empty buffer; -6 with
    // 4,096 held; -3 out of memory.
    long AddCRLCode(buffer_struct* crl);
    long GetCRLCount();
    // CRL index (1 to count); NULL outside.
    buffer_struct* GetCRL(long index);

    // The number of signerInfos of the bundle last read (0 for a
    // certificates-only bundle and for one built here).
    long GetSignerCount();

    // The DER; 0 when a held certificate or CRL is not a DER signed object;
    // -3. A bundle built here is a degenerate SignedData (version 1, no
    // digest algorithms, empty data content, no signers). After a Decode,
    // the SignedData's version, digestAlgorithms, contentInfo and
    // signerInfos are written as they were read, also once certificates or
    // CRLs were added (signatures cover the content, not these lists), and
    // a certificates or CRLs field read empty is written empty while its
    // list stays so: an unchanged bundle is written back byte for byte.
    long Encode(unsigned char* out);
    // 0 (a bundle with neither list reads as empty). -5 for NULL data or a
    // length of 0 or less; -1 when the input is not exactly one SignedData
    // ContentInfo in DER, holds a certificate (CRL) that C_KOA_Cert
    // (C_KOA_CRL) does not read, or a field that is not what a SignedData
    // holds: a version outside 1-5,
    // digest algorithms that are not AlgorithmIdentifiers, a contentInfo
    // whose data content is not an OCTET STRING or that nests PKCS#7 content
    // (signed, enveloped ... data), signerInfos not of the PKCS#7 form
    // (signer named by issuer and serial, issuer values UTF8, Numeric,
    // Printable, T61, IA5, Universal or BMPString, as OpenSSL reads Names);
    // -6 for more than 65,536 certificates or 4,096 CRLs; -3 out of memory.
    // A failure changes nothing.
    long Decode(long length, unsigned char* data);

private:
    koa_buffer_list m_certs;
    koa_buffer_list m_crls;
    // What a Decode read besides the lists (empty for a bundle built here).
    koa_buffer_list m_kept;
};

// A cross-certificate pair, SEQUENCE { forward [0] Certificate OPTIONAL,
// reverse [1] Certificate OPTIONAL } (explicit tags). The fields hold the
// certificate DER; nothing checks that they are certificates. Copy by
// assignment only; the destructor is not virtual.
class KOAENC_API C_KOA_CertificatePair {
public:
    C_KOA_CertificatePair();
    C_KOA_CertificatePair(const C_KOA_CertificatePair&) = delete;
    C_KOA_CertificatePair& operator=(const C_KOA_CertificatePair&);
    ~C_KOA_CertificatePair();

    // Copy the DER; an empty buffer keeps the old one. 0; -3 out of memory.
    long SetForward(buffer_struct* cert);
    long SetReverse(buffer_struct* cert);
    buffer_struct* GetForward();
    buffer_struct* GetReverse();

    // The DER; -1 when neither field is set; -3.
    long Encode(unsigned char* out);
    // 0. -5 for NULL data, a length of 0 or less, malformed headers, other
    // elements or bytes after the pair; -3 out of memory. A field whose
    // element is absent keeps its value; a failure changes nothing.
    long Decode(long length, unsigned char* data);

private:
    // The content of the one tagged element in tagged (the certificate
    // DER) as a new buffer; tagged is released. NULL on failure.
    buffer_struct* GetCert(buffer_struct* tagged);

    buffer_struct* m_forward;
    buffer_struct* m_reverse;
};

// A certification path, SEQUENCE { user certificate, SEQUENCE OF CA entry
// OPTIONAL }, where each CA entry is one complete DER SEQUENCE (a
// certificate, or a pair as C_KOA_CertificatePair writes it), held as given.
// Up to 100 CA entries. Copy by assignment only; the destructor is not
// virtual.
class KOAENC_API C_KOA_CertificatePath {
public:
    C_KOA_CertificatePath();
    C_KOA_CertificatePath(const C_KOA_CertificatePath&) = delete;
    C_KOA_CertificatePath& operator=(const C_KOA_CertificatePath&);
    ~C_KOA_CertificatePath();

    // -5 for NULL; -1 when the field then holds nothing (an empty buffer
    // and no earlier value); -3 out of memory.
    long SetUserCert(buffer_struct* cert);
    // Appends a CA entry. -5 for NULL; -6 with 100 held; -1 for an empty
    // buffer; -3 out of memory.
    long SetCACert(buffer_struct* cert);
    buffer_struct* GetUserCert();
    long GetCACertCount();
    // CA entry index (1 to count); NULL outside.
    buffer_struct* GetCACert(long index);

    // The DER; 0 when the user certificate is unset; -3. The inner SEQUENCE
    // is left out when there is no CA entry.
    long Encode(unsigned char* out);
    // 0. -5 for NULL data, a length of 0 or less, or an element that is not
    // a SEQUENCE; -1 for malformed headers or bytes after the inner or outer
    // SEQUENCE; -6 for more than 100 CA entries; -3 out of memory. Without
    // the inner SEQUENCE the CA entries keep their values; a failure changes
    // nothing.
    long Decode(long length, unsigned char* data);

private:
    koa_buffer_list m_caCerts;
    buffer_struct* m_userCert;
};

// A constructed DER value of a universal tag chosen at construction (17 SET,
// 16 SEQUENCE, ...) whose elements are ready DER, each written as it stands
// (tag -1) or inside a context-specific constructed tag [n] (n 0 to 30).
// Elements keep the order of SetItem (a SET is not sorted). Decode stores an
// element of context class as its tag number and its content, any other as
// tag -1 and the whole element.
//
// The status word keeps the last failure that SetItem, GetItem, Encode or
// Decode met (0 when none); GetStatus reads it. When the constructor cannot
// allocate its arrays the status is -3 and every later SetItem, Encode and
// Decode returns -3. There is no assignment operator.
class KOAENC_API C_KOA_Set {
public:
    // tag: the universal tag number of the outer value; capacity: the most
    // elements the set holds.
    C_KOA_Set(long tag, long capacity);
    C_KOA_Set(const C_KOA_Set&);
    C_KOA_Set& operator=(const C_KOA_Set&) = delete;
    virtual ~C_KOA_Set();

    // Appends a copy of item with its tag (-1: none; 0 to 30: [tag]).
    // 0; -5 for NULL, a tag outside -1 to 30, or an empty untagged item;
    // -6 when full; -3 out of memory.
    long SetItem(buffer_struct* item, long tag);
    long GetCount();
    // Element index (1 to count) and, when tag is not NULL, its tag; NULL
    // and status -5 outside.
    buffer_struct* GetItem(long index, long* tag);
    long GetStatus();

    // The DER; -5 for an outer tag outside 0 to 30; -3.
    long Encode(unsigned char* out);
    // 0 (an outer value with empty content gives no element). -5 for NULL
    // data or a length of 0 or less; -1 for malformed input or a context tag
    // above 30; -6 for more elements than the capacity; -3 out of memory. The
    // set is emptied first and stays empty after a failure.
    long Decode(long length, unsigned char* data);

private:
    void clear();

    long m_capacity;
    long m_tag;
    buffer_struct* m_items;
    long* m_tags;
    long m_status;
    long m_count;
};

#endif
