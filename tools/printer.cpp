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
    switch (number) {
    case 4: return "md2WithRSAEncryption";
    case 5: return "md5WithRSAEncryption";
    case 6: return "sha1WithRSAEncryption";
    case 18: return "dsa_with_SHA1";
    default: return "an algorithm the library does not know (" + std::to_string(number) + ")";
    }
}

std::string serial_lines(const buffer_struct* b, int indent) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return pad(indent) + "(none)\n";
    if (b->length <= 7) return pad(indent) + magnitude_decimal_or_hex(b) + "\n";
    return hex_block(b->data, static_cast<size_t>(b->length), indent, 20);
}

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
