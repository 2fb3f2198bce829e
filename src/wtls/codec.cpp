/*
 * Parses WTLS certificate bytes into a tree of heap records and serializes such a tree back into
 * bytes. wtlscert_read walks the input with one ByteReader and attaches each record to the
 * certificate as soon as it exists, so freeing the certificate cleans up after any failure.
 * wtlscert_write first measures and checks the tree, then fills one buffer of exactly that size.
 * An identifier's type decides which member holds its data, so it must be set before the data is
 * stored or fetched. Failed allocations are reported on standard output, while malformed input
 * just gives a null result.
 */
#include "wtls/codec.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wtls/bytes.h"

namespace koa {

namespace {

// What the codec says when memory runs out (and when it is given nothing).
const char kNoInput[] = "Didn't find Certificate stream! Please check err.\n";
const char kNoIssuer[] = "Can't distribute memory for Issuer! Please check err.\n";
const char kNoSubject[] = "Can't distribute memory for Subject! Please check err.\n";
const char kNoName[] = "Can't distribute memory for Name! Please check err.\n";
const char kNoNameData[] = "Can't distribute memory for Name Data! Please check err.\n";
const char kNoPublicKey[] = "Can't distribute memory for public key! Please check err.\n";
const char kNoRsaKey[] = "Can't distribute memory for RSA key! Please check err.\n";
const char kNoExponent[] = "Can't distribute memory for Exponent! Please check err.\n";
const char kNoModulus[] = "Can't distribute memory for Modulus! Please check err.\n";
const char kNoExponentData[] = "Can't distribute memory for Public key date! Please check err.\n";
const char kNoModulusData[] = "Can't distribute memory for Public key modulus date! Please check err.\n";
const char kNoSignature[] = "Can't distribute CaSignature! Please check err.\n";
const char kNoParamSpec[] = "Can't distribute memory for parameter specifier! Please check err.\n";
const char kNoResult[] = "Can't distribute retupointer! Please check err.\n";
const char kNoOutput[] = "Can't distribute temppointer! Please check err.\n";
// This text has no newline, unlike the others, so a message that the caller prints next continues
// on the same line.
const char kNoRecord[] = "create_object()";

void say(const char* message) { std::fputs(message, stdout); }

template <class T>
T* create_object() {
    // The zeroed memory is relied upon: every pointer in a new record starts null, so the free
    // functions can release a record that is only partly built.
    auto* record = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (record == nullptr) say(kNoRecord);
    return record;
}

// The member that carries the data of an identifier of this type.
template <class Id>
auto data_member(Id* id) -> decltype(&id->name) {
    if (id->type == kWtlsIdBinary) return &id->binary;
    if (id->type == kWtlsIdX509Name) return &id->dn;
    return &id->name;
}

// A fresh empty buffer in *slot holding a copy of n bytes; each allocation
// names itself on failure.
bool read_into(wtlsbuffer_struct** slot, const char* record_message, const unsigned char* bytes, size_t n,
               const char* bytes_message) {
    *slot = wtlsbuffer_new();
    // If the copy below fails, the empty buffer stays in *slot and is freed with the record that
    // holds it.
    if (*slot == nullptr) {
        say(record_message);
        return false;
    }
    if (!wtlsbuffer_fill(*slot, bytes, n)) {
        say(bytes_message);
        return false;
    }
    return true;
}

// ---- reading -------------------------------------------------------------

// type(1) | character set(2) | length(1) | data. The identifier is hung on
// *slot as soon as it exists, so the certificate's release covers every
// failure.
bool read_identifier(ByteReader& r, wtlsidentifier_struct** slot, const char* message) {
    wtlsidentifier_struct* id = wtlsidentifier_new();
    if (id == nullptr) {
        say(message);
        return false;
    }
    *slot = id;
    uint32_t type = 0;
    uint32_t charset = 0;
    uint32_t n = 0;
    const unsigned char* data = nullptr;
    // The one-byte length allows at most 255 data bytes. data points into the input, so it has to
    // be copied before the caller's bytes go away.
    if (!r.read_uint(1, &type) || !r.read_uint(2, &charset) || !r.read_uint(1, &n) || !r.read_bytes(n, &data))
        return false;
    if (!wtls_identifier_type_known(type)) return false;
    id->type = type;
    id->charset = static_cast<uint16_t>(charset);
    if (type == kWtlsIdKeyHash) {
        // The hash has a fixed place in the record, so any other length is refused before the
        // copy.
        if (n != kWtlsKeyHashLength) return false;
        std::memcpy(id->keyhash, data, kWtlsKeyHashLength);
        return true;
    }
    return read_into(data_member(id), kNoName, data, n, kNoNameData);
}

// public key type(1) = 2 | exponent length(3) | exponent | modulus length(2)
// | modulus.
bool read_public_key(ByteReader& r, wtlscert_struct* cert) {
    if (!r.read_uint(1, &cert->pubkeytype)) return false;
    if (cert->pubkeytype != kWtlsKeyRsa) {
        // Other key types carry a parameter specifier before the key; the
        // library reads none of them.
        cert->paramspec = wtlsparamspec_new();
        if (cert->paramspec == nullptr) say(kNoParamSpec);
        return false;
    }
    cert->pubkey = wtlspubkey_new();
    if (cert->pubkey == nullptr) {
        say(kNoPublicKey);
        return false;
    }
    wtlsrsakey_struct* rsa = cert->pubkey->rsa = wtlsrsakey_new();
    if (rsa == nullptr) {
        say(kNoRsaKey);
        return false;
    }
    uint32_t n = 0;
    const unsigned char* bytes = nullptr;
    // The exponent length takes three bytes and the modulus length two. A length beyond the
    // remaining input fails in read_bytes, before anything is allocated for it.
    if (!r.read_uint(3, &n) || !r.read_bytes(n, &bytes) ||
        !read_into(&rsa->exponent, kNoExponent, bytes, n, kNoExponentData))
        return false;
    return r.read_uint(2, &n) && r.read_bytes(n, &bytes) &&
           read_into(&rsa->modulus, kNoModulus, bytes, n, kNoModulusData);
}

// ---- writing -------------------------------------------------------------

// The data length that an identifier takes on the wire; false when it cannot
// be written.
bool identifier_length(const wtlsidentifier_struct* id, size_t* n) {
    const unsigned char* data = nullptr;
    // The null type can be read but not written, so a certificate that contains one is refused
    // here.
    if (id == nullptr || id->type == kWtlsIdNull || !wtls_identifier_data(id, &data, n)) return false;
    return *n <= kWtlsMaxIdData;
}

// The result of the lookup is not checked, because wtlscert_write has already passed the same
// identifier through identifier_length.
void put_identifier(ByteWriter& w, const wtlsidentifier_struct* id) {
    const unsigned char* data = nullptr;
    size_t n = 0;
    wtls_identifier_data(id, &data, &n);
    w.put_uint(1, id->type);
    w.put_uint(2, id->charset);
    w.put_uint(1, static_cast<uint32_t>(n));
    w.put_bytes(data, n);
}

// A missing buffer counts as zero bytes here and put_buffer writes nothing for it, which keeps the
// computed total equal to what is written.
size_t buffer_length(const wtlsbuffer_struct* b) { return b ? b->length : 0; }

void put_buffer(ByteWriter& w, const wtlsbuffer_struct* b) {
    if (b != nullptr) w.put_bytes(b->data, b->length);
}

}  // namespace

// ---- records -------------------------------------------------------------

wtlsbuffer_struct* wtlsbuffer_new() { return create_object<wtlsbuffer_struct>(); }

wtlsbuffer_struct* wtlsbuffer_free(wtlsbuffer_struct* b) {
    if (b != nullptr) {
        // Filling with nothing wipes and frees the old data, so contents do not linger in released
        // memory.
        wtlsbuffer_fill(b, nullptr, 0);
        std::free(b);
    }
    return nullptr;
}

bool wtlsbuffer_fill(wtlsbuffer_struct* b, const unsigned char* bytes, size_t n) {
    // The length is stored in 32 bits, so a larger n is refused rather than cut. No bytes are
    // needed when n is 0, which leaves data null.
    if (b == nullptr || n > UINT32_MAX || (n > 0 && bytes == nullptr)) return false;
    unsigned char* copy = nullptr;
    if (n > 0) {
        copy = static_cast<unsigned char*>(std::calloc(n, 1));
        if (copy == nullptr) return false;
        // The new copy is complete before the old data is wiped. A failure thus leaves the buffer
        // unchanged, and bytes may even point into the buffer's own data.
        std::memcpy(copy, bytes, n);
    }
    if (b->data != nullptr) {
        OPENSSL_cleanse(b->data, b->length);
        std::free(b->data);
    }
    b->data = copy;
    b->length = static_cast<uint32_t>(n);
    return true;
}

wtlsbuffer_struct* wtlsbuffer_from(const unsigned char* bytes, size_t n) {
    WtlsBufferPtr b(wtlsbuffer_new());
    // With n equal to 0 this still returns a buffer, an empty one, so null means failure.
    if (b == nullptr || !wtlsbuffer_fill(b.get(), bytes, n)) return nullptr;
    return b.release();
}

wtlsbuffer_struct* wtlsbuffer_dup(const wtlsbuffer_struct* b) {
    // Null here can mean that there was nothing to copy or that copying failed; the caller has to
    // tell them apart by its own argument.
    if (b == nullptr) return nullptr;
    return wtlsbuffer_from(b->data, b->data ? b->length : 0);
}

wtlsidentifier_struct* wtlsidentifier_new() { return create_object<wtlsidentifier_struct>(); }

wtlsidentifier_struct* wtlsidentifier_free(wtlsidentifier_struct* id) {
    // The key hash needs no release of its own because it lies inside the record. Returning null
    // lets a caller clear its pointer in the same statement.
    if (id != nullptr) {
        wtlsbuffer_free(id->name);
        wtlsbuffer_free(id->binary);
        wtlsbuffer_free(id->dn);
        std::free(id);
    }
    return nullptr;
}

wtlsrsakey_struct* wtlsrsakey_new() { return create_object<wtlsrsakey_struct>(); }

wtlsrsakey_struct* wtlsrsakey_free(wtlsrsakey_struct* rsa) {
    if (rsa != nullptr) {
        wtlsbuffer_free(rsa->exponent);
        wtlsbuffer_free(rsa->modulus);
        std::free(rsa);
    }
    return nullptr;
}

wtlspubkey_struct* wtlspubkey_new() { return create_object<wtlspubkey_struct>(); }

wtlspubkey_struct* wtlspubkey_free(wtlspubkey_struct* key) {
    if (key != nullptr) {
        wtlsrsakey_free(key->rsa);
        std::free(key);
    }
    return nullptr;
}

wtlsparamspec_struct* wtlsparamspec_new() { return create_object<wtlsparamspec_struct>(); }

wtlsparamspec_struct* wtlsparamspec_free(wtlsparamspec_struct* params) {
    if (params != nullptr) {
        wtlsbuffer_free(params->params);
        std::free(params);
    }
    return nullptr;
}

wtlscert_struct* wtlscert_new() { return create_object<wtlscert_struct>(); }

wtlscert_struct* wtlscert_free(wtlscert_struct* cert) {
    if (cert != nullptr) {
        // The certificate owns its whole tree. Each of these calls accepts null, so a certificate
        // abandoned halfway through reading is released correctly.
        wtlsidentifier_free(cert->issuer);
        wtlsidentifier_free(cert->subject);
        wtlsparamspec_free(cert->paramspec);
        wtlspubkey_free(cert->pubkey);
        std::free(cert);
    }
    return nullptr;
}

bool wtls_identifier_type_known(uint32_t type) {
    return type == kWtlsIdNull || type == kWtlsIdText || type == kWtlsIdBinary || type == kWtlsIdKeyHash ||
           type == kWtlsIdX509Name;
}

bool wtls_identifier_data(const wtlsidentifier_struct* id, const unsigned char** data, size_t* n) {
    if (id == nullptr || !wtls_identifier_type_known(id->type)) return false;
    if (id->type == kWtlsIdKeyHash) {
        *data = id->keyhash;
        *n = kWtlsKeyHashLength;
        return true;
    }
    // A missing buffer is not an error: the call succeeds with null data and a length of 0, and
    // the caller decides whether that is acceptable.
    const wtlsbuffer_struct* b = *data_member(id);
    *data = b ? b->data : nullptr;
    *n = b && b->data ? b->length : 0;
    return true;
}

bool wtls_identifier_set_data(wtlsidentifier_struct* id, const unsigned char* data, size_t n) {
    if (id == nullptr || !wtls_identifier_type_known(id->type)) return false;
    if (id->type == kWtlsIdKeyHash) {
        if (n != kWtlsKeyHashLength) return false;
        std::memcpy(id->keyhash, data, n);
        return true;
    }
    wtlsbuffer_struct** member = data_member(id);
    // The replacement is made before the old buffer is freed, so a failure keeps the old data and
    // the source may lie in that same buffer.
    wtlsbuffer_struct* fresh = wtlsbuffer_from(data, n);
    if (fresh == nullptr) return false;
    wtlsbuffer_free(*member);
    *member = fresh;
    return true;
}

// ---- the byte format -----------------------------------------------------

wtlsbuffer_struct* wtlscert_write(const wtlscert_struct* cert) {
    WtlsBufferPtr result(wtlsbuffer_new());
    if (result == nullptr) {
        say(kNoResult);
        return nullptr;
    }
    if (cert == nullptr || cert->version != kWtlsVersion || cert->pubkeytype != kWtlsKeyRsa) return nullptr;
    size_t issuer = 0;
    size_t subject = 0;
    if (!identifier_length(cert->issuer, &issuer) || !identifier_length(cert->subject, &subject)) return nullptr;
    if (cert->pubkey == nullptr || cert->pubkey->rsa == nullptr) return nullptr;
    const wtlsbuffer_struct* exponent = cert->pubkey->rsa->exponent;
    const wtlsbuffer_struct* modulus = cert->pubkey->rsa->modulus;
    const size_t e = buffer_length(exponent);
    const size_t m = buffer_length(modulus);
    // These are the largest values that the three-byte and two-byte length fields can hold.
    // Checking them first also keeps the sum below small.
    if (e > 0xFFFFFF || m > 0xFFFF) return nullptr;
    // The 24 fixed bytes are version 1, algorithm 1, two identifier headers of 4, two times of 4,
    // key type 1, exponent length 3 and modulus length 2. With names of 5 and 7 bytes, a 3-byte
    // exponent and a 129-byte modulus the total is 168.
    const size_t total = 24 + issuer + subject + e + m;
    if (total > kWtlsMaxTbs) return nullptr;

    auto* out = static_cast<unsigned char*>(std::calloc(total, 1));
    if (out == nullptr) {
        say(kNoOutput);
        return nullptr;
    }
    // The output belongs to result before writing starts, so the failure return further down frees
    // it.
    result->data = out;
    result->length = static_cast<uint32_t>(total);

    ByteWriter w(out, total);
    w.put_uint(1, cert->version);
    w.put_uint(1, cert->signalgo & 0xFF);
    put_identifier(w, cert->issuer);
    w.put_uint(4, cert->notbefore);
    w.put_uint(4, cert->notafter);
    put_identifier(w, cert->subject);
    w.put_uint(1, kWtlsKeyRsa);
    w.put_uint(3, static_cast<uint32_t>(e));
    put_buffer(w, exponent);
    w.put_uint(2, static_cast<uint32_t>(m));
    put_buffer(w, modulus);
    // The size must match exactly, so a field added below without correcting the fixed 24 gives a
    // null result instead of a malformed TBS.
    if (!w.ok() || w.size() != total) return nullptr;
    return result.release();
}

wtlscert_struct* wtlscert_read(const unsigned char* in, size_t length, wtlsbuffer_struct* signature) {
    if (in == nullptr || length == 0) {
        say(kNoInput);
        return nullptr;
    }
    WtlsCertPtr cert(wtlscert_new());
    if (cert == nullptr) return nullptr;
    ByteReader r(in, length);
    uint32_t version = 0;
    // The version is checked before any other field is read, since the layout that follows is the
    // one for this version.
    if (!r.read_uint(1, &version) || version != kWtlsVersion) return nullptr;
    cert->version = static_cast<uint8_t>(version);
    if (!r.read_uint(1, &cert->signalgo) || !read_identifier(r, &cert->issuer, kNoIssuer) ||
        !r.read_uint(4, &cert->notbefore) || !r.read_uint(4, &cert->notafter) ||
        !read_identifier(r, &cert->subject, kNoSubject) || !read_public_key(r, cert.get()))
        return nullptr;
    // The writer cannot produce a longer TBS; refusing it here keeps reading
    // and writing the same set of certificates.
    if (length - r.remaining() > kWtlsMaxTbs) return nullptr;
    // Without a signature buffer, bytes after the TBS are neither read nor refused.
    if (signature == nullptr) return cert.release();

    uint32_t n = 0;
    const unsigned char* bytes = nullptr;
    // The signature must end exactly where the input ends; one byte more or less makes the read
    // fail.
    if (!r.read_uint(2, &n) || !r.read_bytes(n, &bytes) || !r.at_end()) return nullptr;
    // The caller's buffer is touched only after everything has been parsed, so a failed read
    // leaves its earlier contents in place.
    if (!wtlsbuffer_fill(signature, bytes, n)) {
        say(kNoSignature);
        return nullptr;
    }
    return cert.release();
}

}  // namespace koa
