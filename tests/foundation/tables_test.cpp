// Finding rows of the extension and algorithm tables by identifier and by
// number: every row by its own key, nothing by a near miss.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include "foundation/algorithm.h"
#include "foundation/extension_table.h"
#include "support/test_util.h"

using namespace koa;
using koatest::Bytes;
using koatest::hex;

TEST(ExtensionTable, EveryRowByItsNumberAndIdentifier) {
    size_t count = 0;
    const ExtensionRow* rows = extension_rows(&count);
    ASSERT_GT(count, 20u);
    for (size_t i = 0; i < count; ++i) {
        const ExtensionRow& r = rows[i];
        EXPECT_EQ(&r, extension_row(r.number)) << r.dotted;
        EXPECT_EQ(&r, extension_row_of(r.oid.data, r.oid.length)) << r.dotted;
        // The identifier is the one OpenSSL makes of the dotted text.
        ASN1_OBJECT* o = OBJ_txt2obj(r.dotted, 1);
        ASSERT_NE(nullptr, o) << r.dotted;
        EXPECT_EQ(Bytes(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o)), Bytes(r.oid.data, r.oid.data + r.oid.length))
            << r.dotted;
        ASN1_OBJECT_free(o);
    }
}

TEST(ExtensionTable, NearMissesFindNothing) {
    for (const char* miss : {
             "55 1D 0A",                       // 2.5.29.10: no row
             "55 1D 00", "55 1D 3F", "55 1D 40", "55 1D 7F",
             "55 1D 81 0E",                    // 2.5.29.142
             "55 1D 0E 00",                    // 2.5.29.14.0
             "55 1D", "55", "56 1D 0F", "55 1E 0F",
             "2B 06 01 05 05 07 01 02",        // 1.3.6.1.5.5.7.1.2
             "2B 06 01 05 05 07 01 01 00",     // longer than AIA
             "2B 06 01 05 05 07 01",           // shorter than AIA
             "2B 06 01 04 01 82 37 14 02 03",  // a sibling of smart-card logon
             "2B 06 01 04 01 82 37 14",        // a parent of template name
         }) {
        const Bytes oid = hex(miss);
        EXPECT_EQ(nullptr, extension_row_of(oid.data(), oid.size())) << miss;
    }
    // The template name identifier is a prefix of smart-card logon's.
    const Bytes logon = hex("2B 06 01 04 01 82 37 14 02 02");
    ASSERT_NE(nullptr, extension_row_of(logon.data(), logon.size()));
    EXPECT_EQ(49, extension_row_of(logon.data(), logon.size())->number);
    EXPECT_EQ(50, extension_row_of(logon.data(), logon.size() - 1)->number);
    for (long number : {-1L, 0L, 10L, 63L, 64L, 127L, 255L, 257L, 100000L})
        EXPECT_EQ(nullptr, extension_row(number)) << number;
}

TEST(AlgorithmTable, EverySignatureRowByItsIdentifier) {
    int rows = 0;
    for (long n = 0; n < 1024; ++n) {
        const SignatureRow* r = signature_row(n);
        if (r == nullptr) continue;
        ++rows;
        const SignatureRow* found = signature_row_of(r->oid.data, r->oid.length);
        ASSERT_NE(nullptr, found) << r->name;
        // The PSS rows share one identifier: their parameters tell them apart.
        EXPECT_TRUE(found == r || r->params == ParamRule::Pss) << r->name;
        EXPECT_EQ(found->number, alg_decode(r->oid.data, r->oid.length)) << r->name;
        const Bytes longer = koatest::concat({Bytes(r->oid.data, r->oid.data + r->oid.length), hex("01")});
        EXPECT_EQ(nullptr, signature_row_of(longer.data(), longer.size())) << r->name;
        EXPECT_EQ(nullptr, signature_row_of(r->oid.data, r->oid.length - 1)) << r->name;
        Bytes last(r->oid.data, r->oid.data + r->oid.length);
        last.back() ^= 0x40;
        EXPECT_EQ(nullptr, signature_row_of(last.data(), last.size())) << r->name;
    }
    EXPECT_GE(rows, 18);
    const Bytes oiw = hex("2B 0E 03 02 1D");  // 1.3.14.3.2.29 reads as sha1WithRSAEncryption
    EXPECT_EQ(KOA_ALG_SHA1_RSA, alg_decode(oiw.data(), oiw.size()));
    const Bytes sha1 = hex("2B 0E 03 02 1A");  // the hash, not a signature
    EXPECT_EQ(KOA_ALG_UNKNOWN, alg_decode(sha1.data(), sha1.size()));
    ASSERT_NE(nullptr, hash_row_of(sha1.data(), sha1.size()));
    EXPECT_EQ(HashId::Sha1, hash_row_of(sha1.data(), sha1.size())->id);
}
