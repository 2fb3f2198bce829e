// Foundation decoders: the key codec, self-defined extensions, key
// identifiers, and the internal readers behind every class. The first byte
// picks the target.
#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "foundation/codec.h"
#include "foundation/extension_record.h"
#include "foundation/name_check.h"
#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "fuzz_support.h"
#include "koaenc.h"

namespace {

// A time the one Time reader took is written back, in its own type, as the
// same text.
void time_round_trip(const koa::DerElement& e, const datetime_struct& dt) {
    koa::DerWriter w;
    // The type comes from the decoded record, so a time that was read as one ASN.1 type and
    // recorded as the other fails here.
    if (koa::time_encode(w, dt.timetype, &dt) != 0) koafuzz::fail("a time read does not write");
    // The comparison covers header and content. Sizes are compared first, which keeps memcmp
    // inside both buffers.
    if (w.size() != e.size() || std::memcmp(w.data(), e.start, e.size()) != 0)
        koafuzz::fail("a time read writes different bytes");
}

// A header the cursor took is DER: the writer makes the same header for the
// same identifier and length.
void header_round_trip(const std::vector<unsigned char>& input) {
    // Only the first element counts; bytes after it are ignored. Had the cursor taken 30 81 03
    // plus three content bytes, e.size() would be 6 while the DER writer makes 5, and the check
    // would fail.
    koa::DerCursor c(input.data(), input.size());
    koa::DerElement e;
    // Low five bits all set (1F, 3F, BF) announce a tag number that continues in further octets,
    // which a single identifier byte cannot reproduce, so those elements are skipped.
    if (!c.peek(&e) || (e.identifier & 0x1F) == 0x1F) return;
    koa::DerWriter w;
    w.put_element(e.identifier, e.content, e.length);
    if (w.size() != e.size() || std::memcmp(w.data(), e.start, e.size()) != 0)
        koafuzz::fail("a header read is not the one the writer makes");
}

// The dotted text of well-formed identifier content is the text OpenSSL
// makes of the same identifier.
void oid_text_as_openssl(const std::vector<unsigned char>& content) {
    // The cap of 100 keeps the length within the single-octet form, which ends at 127, so the
    // header built below is valid. It also keeps the dotted text well under the 1024 bytes of
    // peer.
    if (!koa::oid_well_formed(content.data(), content.size()) || content.size() > 100) return;
    // Content 55 1D 0F becomes 06 03 55 1D 0F, and both sides must then give 2.5.29.15.
    std::vector<unsigned char> der = {0x06, static_cast<unsigned char>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    const unsigned char* p = der.data();
    ASN1_OBJECT* o = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
    if (o == nullptr) koafuzz::fail("OpenSSL refuses a well-formed identifier");
    char peer[1024];
    // The last argument 1 asks for digits even where OpenSSL knows a name for the identifier.
    const int n = OBJ_obj2txt(peer, sizeof(peer), o, 1);
    ASN1_OBJECT_free(o);
    buffer_struct* text = nullptr;
    const long ours = koa::oid_bytes_text(content.data(), content.size(), &text);
    // The lengths must agree before text is dereferenced, so a refusal on our side reaches fail
    // and not a null pointer.
    if (n <= 0 || ours != n || std::memcmp(text->data, peer, static_cast<size_t>(n)) != 0)
        koafuzz::fail("an identifier's dotted text differs from OpenSSL's");
    koa::buffer_free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    // The copy has exactly the input's size, so ASan sees a decoder reading past its end.
    std::vector<unsigned char> input(data, data + size);
    switch (which % 6) {
        case 0: {
            C_KOA_KEY codec;
            key_struct* key = nullptr;
            // The result is ignored; key starts null, and whether it was set decides what follows.
            codec.Decode(&key, static_cast<long>(input.size()), input.data());
            if (key != nullptr) {
                // A null output asks for the size. A zero or negative answer becomes 0, since a
                // negative one cast to size_t would request an enormous vector.
                std::vector<unsigned char> out(static_cast<size_t>(codec.Encode(key, nullptr) > 0 ? codec.Encode(key, nullptr) : 0));
                if (!out.empty()) codec.Encode(key, out.data());
                // The duplicate is freed before the original, so a part shared between the two
                // records would show as a double free.
                key_struct* dup = codec.Dup_KEY(key);
                codec.FREE_KEY(&dup);
            }
            codec.FREE_KEY(&key);
            break;
        }
        case 1:
            koafuzz::round_trip<C_KOA_SELFDEFEXT>(input.data(), input.size());
            break;
        case 2:
            koafuzz::round_trip<C_KOA_AuthKeyID>(input.data(), input.size());
            break;
        case 3:
            koafuzz::round_trip<C_KOA_SubKeyID>(input.data(), input.size());
            break;
        case 4: {
            koa::DerCursor c(input.data(), input.size());
            key_struct* key = nullptr;
            if (koa::pubkey_decode(c, &key) == 0) {
                koa::DerWriter w;
                koa::pubkey_encode(w, key);
            }
            koa::key_free(key);
            // A fresh cursor, because pubkey_decode advances the one it is given; the name reader
            // has to start at the first byte again.
            koa::DerCursor n(input.data(), input.size());
            koa::DerElement name;
            koa::read_name(n, &name);
            break;
        }
        default: {
            koa::DerCursor c(input.data(), input.size());
            koa::ExtensionView ext;
            if (koa::read_extension(c, &ext) == 0) {
                // Both records are made here and freed here whatever ext_decode_split returns.
                certextension_struct* rec = koa::certextension_new();
                selfdefext_struct* self = koa::selfdefext_new();
                koa::ext_decode_split(rec, ext, self);
                koa::certextension_free(rec);
                koa::selfdefext_free(self);
            }
            long arcs[12];
            koa::oid_decode(arcs, input.data(), static_cast<long>(input.size()));
            // The same bytes are tried as a whole element, then as bare identifier content without
            // a header, then as a time. Each check starts from the first byte and passes over
            // input that is not of its kind.
            header_round_trip(input);
            oid_text_as_openssl(input);
            koa::DerCursor t(input.data(), input.size());
            koa::DerElement time;
            datetime_struct dt{};
            // The order matters: time is filled only once read_time succeeds, and dt is compared
            // only after a successful decode.
            if (koa::read_time(t, &time) && koa::time_decode(time, &dt) == 0) time_round_trip(time, dt);
            break;
        }
    }
    return 0;
}
