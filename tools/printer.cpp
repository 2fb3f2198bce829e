#include "printer.h"

#include <cstdio>
#include <cstring>

namespace tool {

namespace {

std::string pad(int indent) { return std::string(static_cast<size_t>(indent), ' '); }

std::string magnitude_decimal_or_hex(const buffer_struct* b) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return "(none)";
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
    return text != nullptr ? text : "(none)";
}

// ---- algorithms, serials, keys ------------------------------------------------------

std::string algorithm_name(long number) {
    // As OpenSSL names them.
    static const struct {
        long number;
        const char* name;
    } names[] = {
        {KOA_ALG_MD2_RSA, "md2WithRSAEncryption"},       {KOA_ALG_MD5_RSA, "md5WithRSAEncryption"},
        {KOA_ALG_SHA1_RSA, "sha1WithRSAEncryption"},     {KOA_ALG_DSA_SHA1, "dsa_with_SHA1"},
        {KOA_ALG_SHA224_RSA, "sha224WithRSAEncryption"}, {KOA_ALG_SHA256_RSA, "sha256WithRSAEncryption"},
        {KOA_ALG_SHA384_RSA, "sha384WithRSAEncryption"}, {KOA_ALG_SHA512_RSA, "sha512WithRSAEncryption"},
        {KOA_ALG_RSA_PSS_SHA256, "rsassaPss (SHA-256)"}, {KOA_ALG_RSA_PSS_SHA384, "rsassaPss (SHA-384)"},
        {KOA_ALG_RSA_PSS_SHA512, "rsassaPss (SHA-512)"}, {KOA_ALG_ECDSA_SHA256, "ecdsa-with-SHA256"},
        {KOA_ALG_ECDSA_SHA384, "ecdsa-with-SHA384"},     {KOA_ALG_ECDSA_SHA512, "ecdsa-with-SHA512"},
        {KOA_ALG_ED25519, "ED25519"},                    {KOA_ALG_ED448, "ED448"},
        {KOA_ALG_SM2_SM3, "SM2-with-SM3"},               {KOA_ALG_DSA_SHA256, "dsa_with_SHA256"},
    };
    for (const auto& n : names)
        if (n.number == number) return n.name;
    return "an algorithm the library does not know (" + std::to_string(number) + ")";
}

std::string serial_lines(const buffer_struct* b, int indent) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return pad(indent) + "(none)\n";
    if (b->length <= 7) return pad(indent) + magnitude_decimal_or_hex(b) + "\n";
    return hex_block(b->data, static_cast<size_t>(b->length), indent, 20);
}

namespace {

// EC, Ed25519 and Ed448 public keys, as OpenSSL lists them; "" for others.
std::string modern_key_lines(const key_struct* key, int in) {
    const buffer_struct* pub = key->key.buffer;
    if (pub == nullptr || pub->data == nullptr || pub->length <= 0) return std::string();
    const std::string bytes = hex_block(pub->data, static_cast<size_t>(pub->length), in + 8, 15);
    if (key->type == KOA_KEY_ED25519_PUBLIC || key->type == KOA_KEY_ED448_PUBLIC) {
        const char* name = key->type == KOA_KEY_ED25519_PUBLIC ? "ED25519" : "ED448";
        return pad(in) + "Public Key Algorithm: " + name + "\n" + pad(in + 4) + name + " Public-Key:\n" + pad(in + 4) +
               "pub:\n" + bytes;
    }
    if (key->type != KOA_KEY_EC_PUBLIC) return std::string();
    static const struct {
        long curve;
        int bits;
        const char* oid;
        const char* nist;
    } curves[] = {{KOA_CURVE_P256, 256, "prime256v1", "P-256"},
                  {KOA_CURVE_P384, 384, "secp384r1", "P-384"},
                  {KOA_CURVE_P521, 521, "secp521r1", "P-521"},
                  {KOA_CURVE_SM2, 256, "SM2", nullptr}};
    C_KOA_KEY codec;
    const long curve = codec.GetCurve(const_cast<key_struct*>(key));
    for (const auto& c : curves) {
        if (c.curve != curve) continue;
        std::string s = pad(in) + "Public Key Algorithm: id-ecPublicKey\n" + pad(in + 4) + "Public-Key: (" +
                        std::to_string(c.bits) + " bit)\n" + pad(in + 4) + "pub:\n" + bytes + pad(in + 4) +
                        "ASN1 OID: " + c.oid + "\n";
        if (c.nist != nullptr) s += pad(in + 4) + "NIST CURVE: " + c.nist + "\n";
        return s;
    }
    return std::string();
}

}  // namespace

std::string public_key_lines(const key_struct* key, int in) {
    if (key == nullptr) return pad(in) + "(no public key)\n";
    const buffer_struct* bits = key->type == KOA_KEY_RSA_PUBLIC || key->type == KOA_KEY_DSA_PUBLIC ||
                                        key->type == 255
                                    ? key->key.buffer
                                    : nullptr;
    if (key->type == KOA_KEY_RSA_PUBLIC && bits != nullptr) {
        Peek outer(bits->data, static_cast<size_t>(bits->length));
        Tlv seq, n, e;
        if (outer.next(&seq) && seq.identifier == 0x30) {
            Peek inner(seq);
            if (inner.next(&n) && n.identifier == 0x02 && n.length > 0 && inner.next(&e) &&
                e.identifier == 0x02 && e.length > 0 && inner.at_end()) {
                const unsigned char* m = n.content;
                size_t mlen = n.length;
                while (mlen > 1 && m[0] == 0) {
                    ++m;
                    --mlen;
                }
                size_t bit_count = mlen * 8;
                for (unsigned char top = m[0]; bit_count > 0 && !(top & 0x80); top <<= 1) --bit_count;
                std::string s = pad(in) + "Public Key Algorithm: rsaEncryption\n";
                s += pad(in + 4) + "Public-Key: (" + std::to_string(bit_count) + " bit)\n";
                s += pad(in + 4) + "Modulus:\n" + hex_block(n.content, n.length, in + 8, 15);
                buffer_struct exponent = {static_cast<long>(e.length), const_cast<unsigned char*>(e.content)};
                s += pad(in + 4) + "Exponent: " + magnitude_decimal_or_hex(&exponent) + "\n";
                return s;
            }
        }
    }
    if (key->type == KOA_KEY_DSA_PUBLIC && bits != nullptr)
        return pad(in) + "Public Key Algorithm: dsaEncryption\n" + pad(in + 4) + "pub:\n" +
               hex_block(bits->data, static_cast<size_t>(bits->length), in + 8, 15);
    if (const std::string lines = modern_key_lines(key, in); !lines.empty()) return lines;
    std::string s = pad(in) + "Public Key Algorithm: a key the library does not know (type " +
                    std::to_string(key->type) + ")\n";
    if (bits != nullptr) s += hex_block(bits->data, static_cast<size_t>(bits->length), in + 4, 15);
    return s;
}

// ---- extensions -------------------------------------------------------------------

std::string extension_lines(long type, long critical, const buffer_struct* value, int indent) {
    const char* title = C_KOA_ExtValue::GetTitle(type);
    std::string s = pad(indent) + (title ? title : "Extension number " + std::to_string(type)) + ":" +
                    (critical ? " critical" : "") + "\n";
    if (value == nullptr || value->data == nullptr || value->length <= 0) return s + pad(indent + 4) + "(empty)\n";
    C_KOA_ExtValue v;
    const long rc = v.Decode(type, value->length, value->data);
    if (rc == KOA_E_UNSUPPORTED) return s + hex_block(value->data, static_cast<size_t>(value->length), indent + 4);
    if (rc != 0) {
        const char* what = C_KOA_ExtValue::GetWhat(type);
        return s + pad(indent + 4) + "<" + (what ? what : "value") + " not readable (code " + std::to_string(rc) + ")>\n" +
               hex_block(value->data, static_cast<size_t>(value->length), indent + 4);
    }
    return s + indented(v.GetText(), indent + 4);
}

std::string self_extension_lines(const selfdefext_struct* ext, int indent) {
    if (ext == nullptr) return std::string();
    std::string s = pad(indent) + (ext->oid ? safe_ascii(ext->oid) : std::string("(no identifier)")) + ":" +
                    (ext->critical ? " critical" : "") + "\n";
    if (ext->value != nullptr && ext->value->data != nullptr && ext->value->length > 0)
        s += hex_block(ext->value->data, static_cast<size_t>(ext->value->length), indent + 4);
    return s;
}

}  // namespace tool
