// The WTLS byte format and its codec records: exact layout, what is refused
// on writing and reading, truncation at every field, and every allocation
// failure with the line it prints.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "wtls/codec.h"
#include "wtls_support.h"

using namespace koa;
using koatest::Bytes;
using koatest::concat;
using koatest::hex;
using koatest::to_hex;

namespace {

// A null buffer and a buffer without data both come back as an empty vector, so comparing with
// Bytes() does not tell them apart. Tests that care about the pointer itself check it directly.
Bytes bytes_of(const wtlsbuffer_struct* b) {
    if (b == nullptr || b->data == nullptr) return Bytes();
    return Bytes(b->data, b->data + b->length);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The bytes count up from first and wrap modulo 256: filled(20, 0xC0) runs from C0 to D3, and
// filled(256, 0) holds every byte value once. Changing bytes can expose a shifted copy that a
// constant fill would hide.
Bytes filled(size_t n, unsigned char first, unsigned char step = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i * step);
    return b;
}

// The caller owns the result until it is hung on a record. A key hash is copied into the array
// inside the struct, so data must hold at least kWtlsKeyHashLength bytes. Data given with an
// unknown type is dropped.
wtlsidentifier_struct* identifier(uint32_t type, uint16_t charset, const Bytes& data) {
    wtlsidentifier_struct* id = wtlsidentifier_new();
    id->type = type;
    id->charset = charset;
    if (type == kWtlsIdKeyHash) {
        std::memcpy(id->keyhash, data.data(), kWtlsKeyHashLength);
    } else if (wtls_identifier_type_known(type)) {
        EXPECT_TRUE(wtls_identifier_set_data(id, data.data(), data.size()));
    }
    return id;
}

// Constants at this level are initialized from top to bottom, so this one and kModulus must stay
// above kSampleTbs, which copies both.
const Bytes kKeyHash = filled(20, 0xC0);
const Bytes kModulus = concat({hex("00"), filled(128, 0x80)});  // top bit set: one zero byte in front

// A record with a text issuer, a key-hash subject in character set 1000 and
// a 129-byte modulus.
WtlsCertPtr sample_record() {
    WtlsCertPtr cert(wtlscert_new());
    cert->version = 1;
    cert->signalgo = 0x302;  // only the low byte goes on the wire
    cert->issuer = identifier(kWtlsIdText, 4, text("issuer"));
    cert->notbefore = 0x01020304;
    // The top bit is set here, so a signed shift or widening on the way through the four bytes
    // would show, which the other time cannot reveal.
    cert->notafter = 0xA1B2C3D4;
    cert->subject = identifier(kWtlsIdKeyHash, 1000, kKeyHash);
    cert->pubkeytype = kWtlsKeyRsa;
    cert->pubkey = wtlspubkey_new();
    cert->pubkey->rsa = wtlsrsakey_new();
    // The temporary from hex() dies at the end of this statement, so the buffer has to hold its
    // own copy of the three bytes.
    cert->pubkey->rsa->exponent = wtlsbuffer_from(hex("01 00 01").data(), 3);
    cert->pubkey->rsa->modulus = wtlsbuffer_from(kModulus.data(), kModulus.size());
    return cert;
}

// In order: version, algorithm, issuer as type (1 byte), character set (2), length (1) and data,
// both times, then the subject in the same form, where 03 E8 is 1000 and 14 is 20. The key
// follows: type, exponent after a 3-byte length, modulus after a 2-byte length, 00 81 being 129.
// Numbers are big-endian.
const Bytes kSampleTbs = concat({hex("01 02"), hex("01 00 04 06"), text("issuer"), hex("01 02 03 04 A1 B2 C3 D4"),
                                 hex("FE 03 E8 14"), kKeyHash, hex("02 00 00 03 01 00 01 00 81"), kModulus});

// A refused write becomes an empty vector, which lets a test compare it with Bytes() instead of
// handling a null pointer.
Bytes write(const wtlscert_struct* cert) {
    WtlsBufferPtr out(wtlscert_write(cert));
    return out ? bytes_of(out.get()) : Bytes();
}

// Passing a signature buffer changes what is accepted: the input must then run on to the end of a
// signature. With null, reading stops after the TBS. The caller releases the data put into the
// buffer.
WtlsCertPtr read(const Bytes& in, wtlsbuffer_struct* signature = nullptr) {
    return WtlsCertPtr(wtlscert_read(in.data(), in.size(), signature));
}

// A signed certificate: TBS | length(2) | signature.
Bytes signed_cert(const Bytes& tbs, const Bytes& signature) {
    // The high byte comes first, so 128 signature bytes give 00 80. A signature over 65535 bytes
    // would lose its upper length bits here.
    const Bytes length = {static_cast<unsigned char>(signature.size() >> 8),
                          static_cast<unsigned char>(signature.size() & 0xFF)};
    return concat({tbs, length, signature});
}

}  // namespace

TEST(WtlsCodec, WritesTheLayoutFieldByField) {
    WtlsCertPtr cert = sample_record();
    EXPECT_EQ(to_hex(kSampleTbs), to_hex(write(cert.get())));
    // The 24 fixed bytes are 2 for version and algorithm, 4 for each identifier header, 8 for the
    // times, 1 for the key type and 3 + 2 for the key lengths. With the data the total is 182.
    EXPECT_EQ(24u + 6 + 20 + 3 + 129, kSampleTbs.size());
}

TEST(WtlsCodec, ReadsBackWhatItWrote) {
    WtlsCertPtr cert = read(kSampleTbs);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(1, cert->version);
    // The record held 0x302 and comes back as 2, so a round trip starting from a record can lose
    // bits, while one starting from bytes is exact.
    EXPECT_EQ(2u, cert->signalgo);
    EXPECT_EQ(kWtlsIdText, cert->issuer->type);
    EXPECT_EQ(4, cert->issuer->charset);
    EXPECT_EQ(text("issuer"), bytes_of(cert->issuer->name));
    EXPECT_EQ(0x01020304u, cert->notbefore);
    EXPECT_EQ(0xA1B2C3D4u, cert->notafter);
    EXPECT_EQ(kWtlsIdKeyHash, cert->subject->type);
    EXPECT_EQ(1000, cert->subject->charset);
    EXPECT_EQ(kKeyHash, Bytes(cert->subject->keyhash, cert->subject->keyhash + 20));
    EXPECT_EQ(kWtlsKeyRsa, cert->pubkeytype);
    EXPECT_EQ(nullptr, cert->paramspec);
    EXPECT_EQ(hex("01 00 01"), bytes_of(cert->pubkey->rsa->exponent));
    EXPECT_EQ(kModulus, bytes_of(cert->pubkey->rsa->modulus));
    // Writing a record just read gives back the bytes read.
    EXPECT_EQ(kSampleTbs, write(cert.get()));
}

TEST(WtlsCodec, EachIdentifierTypeKeepsItsDataInItsMember) {
    struct Case {
        uint32_t type;
        wtlsbuffer_struct* wtlsidentifier_struct::*member;
    } cases[] = {
        {kWtlsIdNull, &wtlsidentifier_struct::name},  // read only; the layout is the same
        {kWtlsIdText, &wtlsidentifier_struct::name},
        {kWtlsIdBinary, &wtlsidentifier_struct::binary},
        {kWtlsIdX509Name, &wtlsidentifier_struct::dn},
    };
    const Bytes data = hex("30 03 31 01 00");
    for (const Case& c : cases) {
        // The header is type, character set 00 63 (99) and length 5. The same bytes serve as
        // issuer and subject, so both positions are checked for each type.
        const Bytes id = concat({Bytes{static_cast<unsigned char>(c.type), 0, 99, 5}, data});
        const Bytes tbs = concat({hex("01 02"), id, hex("00 00 00 00 FF FF FF FF"), id, hex("02 00 00 01 03 00 01 05")});
        WtlsCertPtr cert = read(tbs);
        ASSERT_NE(nullptr, cert) << c.type;
        for (const wtlsidentifier_struct* got : {cert->issuer, cert->subject}) {
            EXPECT_EQ(c.type, got->type);
            EXPECT_EQ(99, got->charset);
            EXPECT_EQ(data, bytes_of(got->*c.member)) << c.type;
            // Counting the members that are set catches data stored in a second member as well,
            // which the comparison above would not notice.
            int members = (got->name != nullptr) + (got->binary != nullptr) + (got->dn != nullptr);
            EXPECT_EQ(1, members) << c.type;
        }
        // The null identifier is read but never written.
        EXPECT_EQ(c.type == kWtlsIdNull ? Bytes() : tbs, write(cert.get())) << c.type;
    }
}

TEST(WtlsCodec, ReadingASignedCertificateWithoutSignatureBufferReadsItsTbs) {
    const Bytes cert = signed_cert(kSampleTbs, filled(128, 1));
    WtlsCertPtr alone = read(kSampleTbs);
    WtlsCertPtr whole = read(cert);
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(write(alone.get()), write(whole.get()));

    wtlsbuffer_struct signature{};
    WtlsCertPtr with = read(cert, &signature);
    ASSERT_NE(nullptr, with);
    EXPECT_EQ(filled(128, 1), bytes_of(&signature));
    EXPECT_EQ(kSampleTbs, write(with.get()));
    // The struct itself is on the stack and only its data is allocated, so filling it with nothing
    // releases that data before the struct goes out of scope.
    wtlsbuffer_fill(&signature, nullptr, 0);

    // An empty signature is an empty buffer.
    wtlsbuffer_struct empty{};
    // The length field 00 00 is still present in this input. Without it, a read that asks for the
    // signature is refused.
    ASSERT_NE(nullptr, read(signed_cert(kSampleTbs, Bytes()), &empty));
    EXPECT_EQ(0u, empty.length);
    EXPECT_EQ(nullptr, empty.data);
}

TEST(WtlsCodec, RefusesRecordsItCannotWrite) {
    struct Case {
        const char* what;
        std::function<void(wtlscert_struct*)> spoil;
    } cases[] = {
        {"version 2", [](wtlscert_struct* c) { c->version = 2; }},
        {"key type 3", [](wtlscert_struct* c) { c->pubkeytype = 3; }},
        {"null issuer type", [](wtlscert_struct* c) { c->issuer->type = kWtlsIdNull; }},
        {"unknown subject type", [](wtlscert_struct* c) { c->subject->type = 7; }},
        {"no issuer", [](wtlscert_struct* c) { c->issuer = wtlsidentifier_free(c->issuer); }},
        {"no public key", [](wtlscert_struct* c) { c->pubkey = wtlspubkey_free(c->pubkey); }},
        {"no RSA key", [](wtlscert_struct* c) { c->pubkey->rsa = wtlsrsakey_free(c->pubkey->rsa); }},
        {"256 bytes of name",
         [](wtlscert_struct* c) { wtls_identifier_set_data(c->issuer, filled(256, 0).data(), 256); }},
        {"TBS of 65536 bytes",
         [](wtlscert_struct* c) {
             // 24 + 6 + 20 + 3 + 65483 = 65536
             wtlsbuffer_fill(c->pubkey->rsa->modulus, filled(65483, 0).data(), 65483);
         }},
    };
    // Each case starts from a fresh record that is writable, so a null result comes from the one
    // change made. The cases that free a member assign the result back, so the record does not
    // keep the old pointer.
    for (const Case& c : cases) {
        WtlsCertPtr cert = sample_record();
        c.spoil(cert.get());
        EXPECT_EQ(nullptr, WtlsBufferPtr(wtlscert_write(cert.get()))) << c.what;
    }
    EXPECT_EQ(nullptr, WtlsBufferPtr(wtlscert_write(nullptr)));

    // The limits themselves are writable: 255 bytes of name, a 65535-byte TBS.
    WtlsCertPtr cert = sample_record();
    // This gives 431 bytes in all. 255 is the largest value the one-byte length can carry.
    wtls_identifier_set_data(cert->issuer, filled(255, 0).data(), 255);
    EXPECT_EQ(24u + 255 + 20 + 3 + 129, write(cert.get()).size());
    cert = sample_record();
    // The rest of the record takes 24 + 6 + 20 + 3 = 53 bytes, and 53 + 65482 = 65535.
    wtlsbuffer_fill(cert->pubkey->rsa->modulus, filled(65482, 0).data(), 65482);
    const Bytes biggest = write(cert.get());
    EXPECT_EQ(65535u, biggest.size());
    EXPECT_EQ(biggest, write(read(biggest).get()));
}

TEST(WtlsCodec, RefusesLengthsBeyondTheirFieldsWithoutTouchingTheBytes) {
    // Lengths past 24 and 16 bits are refused before any byte is read, so
    // the records here only claim them.
    unsigned char byte = 0;
    // 0x1000000 is the first length that does not fit in 24 bits. The second pass uses an exponent
    // length of 1, which is acceptable, so that the modulus length 0x10000, the first beyond 16
    // bits, is what gets refused.
    for (uint32_t exponent : {0x1000000u, 1u}) {
        WtlsCertPtr cert = sample_record();
        wtlsbuffer_struct* e = cert->pubkey->rsa->exponent;
        wtlsbuffer_struct* m = cert->pubkey->rsa->modulus;
        unsigned char* kept_e = e->data;
        unsigned char* kept_m = m->data;
        const uint32_t kept_ml = m->length;
        e->data = &byte;
        e->length = exponent;
        if (exponent == 1u) {  // then the modulus is the one too long
            m->data = &byte;
            m->length = 0x10000;
        }
        EXPECT_EQ(nullptr, WtlsBufferPtr(wtlscert_write(cert.get()))) << exponent;
        // The real pointers must be back before cert is destroyed. Otherwise it would try to free
        // the address of a local variable and lose its own data.
        e->data = kept_e;
        e->length = 3;
        m->data = kept_m;
        m->length = kept_ml;
    }
}

TEST(WtlsCodec, RefusesInputThatIsNotATbs) {
    // Offsets into kSampleTbs: the issuer starts at 2, after version and algorithm, the subject
    // type is at 20, its length at 23 and the key type at 44. They depend on the six-byte issuer
    // name and must follow any change to the sample.
    const size_t issuer_type = 2, subject_type = 2 + 4 + 6 + 8, subject_length = subject_type + 3,
                 key_type = subject_type + 4 + 20;
    struct Case {
        const char* what;
        size_t at;
        unsigned char value;
    } cases[] = {
        {"version 0", 0, 0},
        {"version 2", 0, 2},
        {"issuer type 3", issuer_type, 3},
        {"issuer type 253", issuer_type, 253},
        {"subject type 100", subject_type, 100},
        {"key hash of 19 bytes", subject_length, 19},
        {"key hash of 21 bytes", subject_length, 21},
        {"key type 1", key_type, 1},
        {"key type 3", key_type, 3},
    };
    // One byte is changed in a copy and the size stays the same. For the key hash of 21 bytes the
    // input still has enough bytes, so the length value itself is what is refused.
    for (const Case& c : cases) {
        Bytes in = kSampleTbs;
        in[c.at] = c.value;
        EXPECT_EQ(nullptr, read(in)) << c.what;
    }

    // A TBS over 65535 bytes, which no writer makes.
    Bytes big = concat({Bytes(kSampleTbs.begin(), kSampleTbs.begin() + static_cast<long>(key_type)),
                        hex("02 00 00 01 03 FF FF"), filled(65535, 0)});
    // The input is complete: 44 bytes up to the key type, 7 of key header and exponent, and 65535
    // of modulus make 65586. The size is therefore the reason for refusal, not truncation.
    EXPECT_EQ(nullptr, read(big));
}

TEST(WtlsCodec, TruncationAtAnyFieldIsRefused) {
    // Every field of the sample, cut anywhere: identifier data, times,
    // exponent, modulus, then (with a signature buffer) the signature length
    // and the signature.
    const Bytes cert = signed_cert(kSampleTbs, filled(64, 7));
    // Starts at 1 because a length of zero counts as no input and prints a message.
    for (size_t n = 1; n < kSampleTbs.size(); ++n) {
        const Bytes prefix(cert.begin(), cert.begin() + static_cast<long>(n));
        EXPECT_EQ(nullptr, read(prefix)) << n;
    }
    // The whole is 182 + 2 + 64 = 248 bytes, so cuts from 182 to 247 fall in the signature length
    // or the signature.
    for (size_t n = 1; n < cert.size(); ++n) {
        const Bytes prefix(cert.begin(), cert.begin() + static_cast<long>(n));
        wtlsbuffer_struct signature{};
        EXPECT_EQ(nullptr, read(prefix, &signature)) << n;
        // A refused read must leave the caller's buffer without data, as callers have nothing to
        // release after a failure.
        EXPECT_EQ(nullptr, signature.data);
        // Without a signature buffer, anything from the end of the TBS on reads.
        if (n >= kSampleTbs.size()) {
            EXPECT_NE(nullptr, read(prefix)) << n;
        }
    }
    // A signed certificate ends with its signature.
    wtlsbuffer_struct signature{};
    EXPECT_EQ(nullptr, read(concat({cert, hex("00")}), &signature));
    EXPECT_EQ(nullptr, signature.data);
}

TEST(WtlsCodec, NoInputIsReportedOnStandardOutput) {
    // Either a null pointer or a zero length is enough to count as no input, whatever the other
    // argument says. Each call prints its own line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, wtlscert_read(nullptr, 10, nullptr));
    EXPECT_EQ(nullptr, wtlscert_read(kSampleTbs.data(), 0, nullptr));
    EXPECT_EQ("Didn't find Certificate stream! Please check err.\n"
              "Didn't find Certificate stream! Please check err.\n",
              testing::internal::GetCapturedStdout());
}

TEST(WtlsCodec, BufferDuplicate) {
    EXPECT_EQ(nullptr, wtlsbuffer_dup(nullptr));
    wtlsbuffer_struct empty{};
    WtlsBufferPtr copy(wtlsbuffer_dup(&empty));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0u, copy->length);
    EXPECT_EQ(nullptr, copy->data);

    WtlsBufferPtr full(wtlsbuffer_from(kModulus.data(), kModulus.size()));
    WtlsBufferPtr twin(wtlsbuffer_dup(full.get()));
    ASSERT_NE(nullptr, twin);
    EXPECT_NE(full->data, twin->data);
    EXPECT_EQ(kModulus, bytes_of(twin.get()));
    // If both buffers shared one block, the comparison after this reset would read freed memory.
    full.reset();
    EXPECT_EQ(kModulus, bytes_of(twin.get()));
    EXPECT_EQ(nullptr, wtlsbuffer_free(nullptr));
    EXPECT_EQ(nullptr, wtlscert_free(nullptr));
}

// ---- allocation failures ---------------------------------------------------

namespace {

// Runs op with the n-th calloc failing, for n = 0, 1, ... until op no longer
// reaches a failure, and returns what each failure printed. op must return
// NULL (checked by the caller's op) and release everything.
std::vector<std::string> walk_failures(const std::function<bool()>& op) {
    std::vector<std::string> printed;
    // An operation with two callocs fails at n = 0 and n = 1, then passes at n = 2 and ends the
    // loop with two entries. This needs op to allocate in the same order on each run.
    for (long n = 0;; ++n) {
        testing::internal::CaptureStdout();
        bool fired = false;
        bool ok = false;
        {
            // The inner scope disarms the failure before the captured output is collected, and the
            // flag is copied out while the guard still exists.
            wtlstest::FailCalloc fail(n);
            ok = op();
            fired = fail.fired();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (!fired) {
            EXPECT_TRUE(ok) << "the operation fails without an allocation failure";
            EXPECT_EQ("", out);
            break;
        }
        EXPECT_FALSE(ok) << "allocation " << n << " failed and the operation succeeded";
        printed.push_back(out);
    }
    return printed;
}

const std::string kPlease = " Please check err.\n";

}  // namespace

TEST(WtlsCodec, EveryAllocationFailureOfTheReaderPrintsItsLineAndLeaksNothing) {
    // Issuer of type 1 and subject of type 255, so that both the name and
    // the distinguished-name member are made; a signed certificate.
    Bytes tbs = kSampleTbs;
    WtlsCertPtr rec = read(tbs);
    rec->subject = wtlsidentifier_free(rec->subject);
    // A key hash needs no buffer of its own, so the sample's subject would leave out the
    // allocations for its name and name data.
    rec->subject = identifier(kWtlsIdX509Name, 4, hex("30 00"));
    const Bytes cert = signed_cert(write(rec.get()), filled(16, 3));

    const std::vector<std::string> printed = walk_failures([&] {
        wtlsbuffer_struct signature{};
        WtlsCertPtr got(wtlscert_read(cert.data(), cert.size(), &signature));
        const bool ok = got != nullptr && bytes_of(&signature) == filled(16, 3);
        // Runs after failed and successful reads alike, so the last pass releases its signature
        // too.
        wtlsbuffer_fill(&signature, nullptr, 0);
        return ok;
    });
    const std::string record = "create_object()";
    // Entry i is what the failure of calloc i printed, so the list also fixes the order of
    // allocation. Structs print the create_object() prefix, their bytes do not. The signature has
    // one entry because its struct belongs to the caller.
    const std::vector<std::string> expected = {
        record,  // the certificate record
        record + "Can't distribute memory for Issuer!" + kPlease,
        record + "Can't distribute memory for Name!" + kPlease,
        "Can't distribute memory for Name Data!" + kPlease,
        record + "Can't distribute memory for Subject!" + kPlease,
        record + "Can't distribute memory for Name!" + kPlease,
        "Can't distribute memory for Name Data!" + kPlease,
        record + "Can't distribute memory for public key!" + kPlease,
        record + "Can't distribute memory for RSA key!" + kPlease,
        record + "Can't distribute memory for Exponent!" + kPlease,
        "Can't distribute memory for Public key date!" + kPlease,
        record + "Can't distribute memory for Modulus!" + kPlease,
        "Can't distribute memory for Public key modulus date!" + kPlease,
        "Can't distribute CaSignature!" + kPlease,
    };
    EXPECT_EQ(expected, printed);
}

TEST(WtlsCodec, EveryAllocationFailureOfTheWriterPrintsItsLine) {
    WtlsCertPtr cert = sample_record();
    const std::vector<std::string> printed = walk_failures([&] {
        WtlsBufferPtr out(wtlscert_write(cert.get()));
        return out != nullptr && bytes_of(out.get()) == kSampleTbs;
    });
    // The writer makes just two allocations, however many fields the record has, and the same
    // record can be written again after a failed attempt.
    const std::vector<std::string> expected = {
        "create_object()Can't distribute retupointer!" + kPlease,
        "Can't distribute temppointer!" + kPlease,
    };
    EXPECT_EQ(expected, printed);
}

TEST(WtlsCodec, AKeyOtherThanRsaAllocatesItsParameterSpecifierAndFails) {
    Bytes in = kSampleTbs;
    // This is offset 44, the key type.
    in[2 + 4 + 6 + 8 + 4 + 20] = 3;
    testing::internal::CaptureStdout();
    {
        // The certificate, the issuer with its name buffer and bytes, the
        // subject (a key hash), then the parameter specifier.
        wtlstest::FailCalloc fail(5);
        EXPECT_EQ(nullptr, read(in));
        // A null result alone proves little, since key type 3 is refused even when no allocation
        // fails. The flag and the printed line show that the specifier was reached.
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ("create_object()Can't distribute memory for parameter specifier!" + kPlease,
              testing::internal::GetCapturedStdout());
}
