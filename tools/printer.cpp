/*
 * Turns decoded names, algorithms, serials, keys and extensions into indented text, much in the
 * layout of OpenSSL's text output. The functions return strings and print nothing, so a caller can
 * join them in the order it wants; each line they build ends in a newline, while name_text() and
 * algorithm_name() return bare text. Missing values mostly become a placeholder such as "(none)".
 * Content that the library cannot interpret falls back to a hex dump where its bytes are at hand,
 * so it still shows up.
 */
#include "printer.h"

#include <cstdio>
#include <cstring>

namespace tool {

namespace {

// indent must not be negative: the cast would turn it into an enormous length.
std::string pad(int indent) { return std::string(static_cast<size_t>(indent), ' '); }

std::string magnitude_decimal_or_hex(const buffer_struct* b) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return "(none)";
    // Seven bytes are 56 bits and fit an unsigned long long with room to spare. The bytes 01 00 01
    // build up as 1, 256, 65537 and print as "65537 (0x10001)"; anything longer is shown as hex
    // only.
    if (b->length <= 7) {
        unsigned long long v = 0;
        for (long i = 0; i < b->length; ++i) v = (v << 8) | b->data[i];
        char text[64];
        std::snprintf(text, sizeof(text), "%llu (0x%llx)", v, v);
        return text;
    }
    return hex_colon(b->data, static_cast<size_t>(b->length));
}

// Each line of text with indent in front.
std::string indented(const char* text, int indent) {
    std::string s;
    // Null text gives an empty string. An empty line inside the text still gets its indent, and a
    // last line without a newline gains one.
    for (const char* p = text; p != nullptr && *p != '\0';) {
        const char* nl = std::strchr(p, '\n');
        const size_t n = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
        s += pad(indent) + std::string(p, n) + "\n";
        p += n + (nl ? 1 : 0);
    }
    return s;
}

}  // namespace

// ---- names ------------------------------------------------------------------------

std::string name_text(const buffer_struct* name) {
    if (name == nullptr || name->data == nullptr || name->length <= 0) return "(none)";
    C_KOA_ExtValue v;
    const char* text = v.DecodeName(name->length, name->data) == 0 ? v.GetText() : nullptr;
    // The return builds a std::string from text before v is destroyed, so the result does not
    // depend on the decoder's lifetime.
    return text != nullptr ? text : "(none)";
}

// ---- algorithms, serials, keys ------------------------------------------------------

std::string algorithm_name(long number) {
    const char* name = C_KOA_KEY().GetAlgoName(number);
    return name ? name : "an algorithm the library does not know (" + std::to_string(number) + ")";
}

std::string pss_lines(const buffer_struct* params, int in) {
    const char* hash = nullptr;
    const char* mgf = nullptr;
    long salt = 0;
    long trailer = 0;
    if (C_KOA_KEY().GetPssParams(const_cast<buffer_struct*>(params), &hash, &mgf, &salt, &trailer) != 0)
        return pad(in) + "(PSS parameters that do not read)\n";
    char numbers[64];
    // The salt length is shown in hex: 32 bytes appear as 0x20.
    std::snprintf(numbers, sizeof(numbers), "0x%lX", salt);
    return pad(in) + "Hash Algorithm: " + hash + "\n" + pad(in) + "Mask Algorithm: mgf1 with " + mgf + "\n" +
           pad(in + 1) + "Salt Length: " + numbers + "\n" + pad(in) + "Trailer Field: 0x01 (default)\n";
}

std::string signature_algorithm_lines(long number, const buffer_struct* params, int in) {
    std::string s = pad(in) + "Signature Algorithm: " + algorithm_name(number) + "\n";
    const bool pss = number == KOA_ALG_RSA_PSS_SHA256 || number == KOA_ALG_RSA_PSS_SHA384 ||
                     number == KOA_ALG_RSA_PSS_SHA512;
    // Parameters are printed for the PSS algorithms alone. For other algorithms, or PSS without
    // parameters, the name line is the whole result.
    if (pss && params != nullptr && params->length > 0) s += pss_lines(params, in);
    return s;
}

std::string serial_lines(const buffer_struct* b, int indent) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return pad(indent) + "(none)\n";
    // A short serial fits on one line as decimal and hex; from eight bytes on it becomes a hex
    // block.
    if (b->length <= 7) return pad(indent) + magnitude_decimal_or_hex(b) + "\n";
    return hex_block(b->data, static_cast<size_t>(b->length), indent, 20);
}

namespace {

// The size in bits of an INTEGER's magnitude.
size_t integer_bits(const Tlv& n) {
    // The first octet is read without a check, so n.length must be at least 1; both callers test
    // that beforehand.
    const unsigned char* m = n.content;
    size_t mlen = n.length;
    // DER puts a zero octet before a magnitude whose top bit is set. A 2048-bit modulus takes 257
    // octets; dropping the zero leaves 256 * 8 = 2048.
    while (mlen > 1 && m[0] == 0) {
        ++m;
        --mlen;
    }
    size_t bit_count = mlen * 8;
    // Takes off the unset bits at the top: 01 00 01 starts at 24, loses 7 and gives 17. The test
    // on bit_count ends the loop for the value zero, whose top bit never appears.
    for (unsigned char top = m[0]; bit_count > 0 && !(top & 0x80); top <<= 1) --bit_count;
    return bit_count;
}

// "Public-Key: (2048 bit)" of a DSA key: the size of p in its Dss-Parms;
// empty without them.
std::string dsa_size_line(const buffer_struct* params, int in) {
    if (params == nullptr || params->data == nullptr || params->length <= 0) return "";
    Peek outer(params->data, static_cast<size_t>(params->length));
    Tlv seq, p;
    if (!outer.next(&seq) || seq.identifier != 0x30) return "";
    Peek inner(seq);
    // p is the first INTEGER of the parameters, so what follows it is not read.
    if (!inner.next(&p) || p.identifier != 0x02 || p.length == 0) return "";
    return pad(in) + "Public-Key: (" + std::to_string(integer_bits(p)) + " bit)\n";
}

// "Public-Key: (2048 bit)", modulus and exponent of an RSAPublicKey; empty
// when the bytes are not one.
std::string rsa_key_lines(const buffer_struct* bits, int in) {
    Peek outer(bits->data, static_cast<size_t>(bits->length));
    Tlv seq, n, e;
    if (!outer.next(&seq) || seq.identifier != 0x30) return "";
    Peek inner(seq);
    // Exactly two non-empty INTEGERs are accepted. Anything else returns an empty string, which
    // tells public_key_lines() to print the raw bytes instead.
    if (!inner.next(&n) || n.identifier != 0x02 || n.length == 0 || !inner.next(&e) || e.identifier != 0x02 ||
        e.length == 0 || !inner.at_end())
        return "";
    std::string s = pad(in) + "Public-Key: (" + std::to_string(integer_bits(n)) + " bit)\n";
    // The modulus is printed as encoded, so a leading 00 octet shows here although the bit count
    // above leaves it out.
    s += pad(in) + "Modulus:\n" + hex_block(n.content, n.length, in + 4, 15);
    // Wraps the exponent in the library's buffer type to reuse the serial formatting. The cast
    // only satisfies the field's type; the bytes are just read.
    buffer_struct exponent = {static_cast<long>(e.length), const_cast<unsigned char*>(e.content)};
    return s + pad(in) + "Exponent: " + magnitude_decimal_or_hex(&exponent) + "\n";
}

std::string pub_lines(const buffer_struct* bits, int in) {
    return pad(in) + "pub:\n" + hex_block(bits->data, static_cast<size_t>(bits->length), in + 4, 15);
}

}  // namespace

std::string public_key_lines(const key_struct* key, int in) {
    if (key == nullptr) return pad(in) + "(no public key)\n";
    C_KOA_KEY keys;
    // A null name marks a type the library cannot name. The buffer member is then read only for
    // KOA_KEY_UNKNOWN, because for other types the record may hold something else there.
    const char* name = keys.GetKeyName(key->type);
    // Only the byte-form types hold a buffer.
    const buffer_struct* bits = name != nullptr || key->type == KOA_KEY_UNKNOWN ? key->key.buffer : nullptr;
    if (bits == nullptr || bits->data == nullptr || bits->length <= 0 || name == nullptr) {
        std::string s = pad(in) + "Public Key Algorithm: a key the library does not know (type " +
                        std::to_string(key->type) + ")\n";
        if (bits != nullptr) s += hex_block(bits->data, static_cast<size_t>(bits->length), in + 4, 15);
        return s;
    }
    std::string s = pad(in) + "Public Key Algorithm: " + name + "\n";
    switch (key->type) {
    case KOA_KEY_RSA_PUBLIC:
    case KOA_KEY_RSA_PSS_PUBLIC: {
        // The key type alone does not prove that the bytes parse as an RSA key, so an empty answer
        // falls back to the plain dump.
        const std::string rsa = rsa_key_lines(bits, in + 4);
        s += rsa.empty() ? pub_lines(bits, in + 4) : rsa;
        if (key->type == KOA_KEY_RSA_PSS_PUBLIC)
            s += key->params != nullptr ? pad(in + 4) + "PSS parameter restrictions:\n" + pss_lines(key->params, in + 6)
                                        : pad(in + 4) + "No PSS parameter restrictions\n";
        return s;
    }
    case KOA_KEY_EC_PUBLIC: {
        key_struct* k = const_cast<key_struct*>(key);
        const long curve = keys.GetCurve(k);
        const long size = keys.GetCurveBits(curve);
        // Size, identifier and NIST name are each left out when the library has none for the
        // curve; the point itself is printed regardless.
        if (size > 0) s += pad(in + 4) + "Public-Key: (" + std::to_string(size) + " bit)\n";
        s += pub_lines(bits, in + 4);
        if (const char* oid = keys.GetCurveName(curve)) s += pad(in + 4) + "ASN1 OID: " + oid + "\n";
        if (const char* nist = keys.GetCurveNistName(curve)) s += pad(in + 4) + "NIST CURVE: " + nist + "\n";
        return s;
    }
    case KOA_KEY_ED25519_PUBLIC:
    case KOA_KEY_ED448_PUBLIC:
        return s + pad(in + 4) + name + " Public-Key:\n" + pub_lines(bits, in + 4);
    case KOA_KEY_DSA_PUBLIC:
        // A DSA key's size is that of the prime p, which sits in the parameters and not in the
        // public value, so without parameters no size is shown.
        return s + dsa_size_line(key->params, in + 4) + pub_lines(bits, in + 4);
    default:
        // Types that have a name but no layout of their own still get the name line and their
        // bytes.
        return s + pub_lines(bits, in + 4);
    }
}

// ---- extensions -------------------------------------------------------------------

std::string extension_lines(long type, long critical, const buffer_struct* value, int indent) {
    const char* title = C_KOA_ExtValue::GetTitle(type);
    std::string s = pad(indent) + (title ? title : "Extension number " + std::to_string(type)) + ":" +
                    (critical ? " critical" : "") + "\n";
    if (value == nullptr || value->data == nullptr || value->length <= 0) return s + pad(indent + 4) + "(empty)\n";
    C_KOA_ExtValue v;
    const long rc = v.Decode(type, value->length, value->data);
    // Has to come before the general error test: an extension the library merely has no decoder
    // for is dumped without being called unreadable.
    if (rc == KOA_E_UNSUPPORTED) return s + hex_block(value->data, static_cast<size_t>(value->length), indent + 4);
    if (rc != 0) {
        const char* what = C_KOA_ExtValue::GetWhat(type);
        // The bytes follow the error line, so the content of a damaged extension can still be
        // inspected.
        return s + pad(indent + 4) + "<" + (what ? what : "value") + " not readable (code " + std::to_string(rc) + ")>\n" +
               hex_block(value->data, static_cast<size_t>(value->length), indent + 4);
    }
    return s + indented(v.GetText(), indent + 4);
}

std::string self_extension_lines(const selfdefext_struct* ext, int indent) {
    // A null extension adds nothing at all, not even a placeholder. One without a value gives only
    // its heading line, where extension_lines() would add "(empty)".
    if (ext == nullptr) return std::string();
    std::string s = pad(indent) + (ext->oid ? safe_ascii(ext->oid) : std::string("(no identifier)")) + ":" +
                    (ext->critical ? " critical" : "") + "\n";
    if (ext->value != nullptr && ext->value->data != nullptr && ext->value->length > 0)
        s += hex_block(ext->value->data, static_cast<size_t>(ext->value->length), indent + 4);
    return s;
}

}  // namespace tool
