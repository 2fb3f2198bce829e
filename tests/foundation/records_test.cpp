// Record routines: creation, copy rules and release by type.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "foundation/records.h"
#include "koaenc.h"
#include "support/test_util.h"

using namespace koa;
using koatest::Bytes;
using koatest::bytes_of;
using koatest::View;

TEST(Buffer, NewIsZeroFilledWithTerminator) {
    buffer_struct* b = buffer_new(5);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(5, b->length);
    // The loop runs to index 5 inclusive: data has one zero byte beyond the length, which the
    // length does not count.
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(0, b->data[i]);
    // The free routine returns null, so a caller can release a buffer and reset its pointer in one
    // statement.
    EXPECT_EQ(nullptr, buffer_free(b));
    EXPECT_EQ(nullptr, buffer_new(-1));
}

TEST(Buffer, CopyOfEmptySourceKeepsTarget) {
    buffer_struct* target = buffer_from(reinterpret_cast<const unsigned char*>("abcdefghij"), 10);
    buffer_struct empty = {0, nullptr};
    // A length without data counts as empty too, so the null pointer is not read.
    buffer_struct no_data = {4, nullptr};
    // An empty source is no error: the target comes back with its old content. Copying therefore
    // cannot be used to clear a buffer.
    EXPECT_EQ(target, buffer_copy(target, &empty));
    EXPECT_EQ(target, buffer_copy(target, &no_data));
    EXPECT_EQ(target, buffer_copy(target, nullptr));
    EXPECT_EQ(Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}), bytes_of(target));
    EXPECT_EQ(nullptr, buffer_copy(nullptr, &empty));
    buffer_free(target);
}

TEST(Buffer, CopyOntoLongerTargetKeepsStorageAndTerminates) {
    buffer_struct* target = buffer_from(reinterpret_cast<const unsigned char*>("abcdefghij"), 10);
    unsigned char* storage = target->data;
    Bytes three = {1, 2, 3};
    View src(three);
    ASSERT_EQ(target, buffer_copy(target, src));
    EXPECT_EQ(storage, target->data);
    EXPECT_EQ(3, target->length);
    EXPECT_EQ(three, bytes_of(target));
    // This byte held 'd' before the copy, so a zero shows that the terminator is written at the
    // new length and not left at the old end.
    EXPECT_EQ(0, target->data[3]);
    buffer_free(target);
}

TEST(Buffer, CopyGrowsShorterTarget) {
    buffer_struct* target = buffer_new(1);
    Bytes five = {5, 4, 3, 2, 1};
    View src(five);
    // The target is too short for five bytes, so the returned pointer is the one to go on with.
    target = buffer_copy(target, src);
    ASSERT_NE(nullptr, target);
    EXPECT_EQ(five, bytes_of(target));
    EXPECT_EQ(0, target->data[5]);
    buffer_free(target);
}

TEST(Key, ReleaseAndCopyFollowTheType) {
    // Byte-form types own a buffer; number-form types hold the number in place.
    for (long type : {1L, 2L, 4L, 8L, 145L, 255L}) {
        key_struct* k = key_new();
        k->type = type;
        k->key.buffer = buffer_from(reinterpret_cast<const unsigned char*>("xyz"), 3);
        key_struct* copy = key_dup(k);
        ASSERT_NE(nullptr, copy) << type;
        EXPECT_NE(k->key.buffer, copy->key.buffer);
        EXPECT_EQ(bytes_of(k->key.buffer), bytes_of(copy->key.buffer));
        // Original and copy are both released. If they shared the buffer, the second call would
        // free it again.
        key_free(k);
        key_free(copy);
    }
    for (long type : {16L, 32L, 64L, 128L, 146L}) {
        key_struct* k = key_new();
        k->type = type;
        k->key.number = 0x12345;
        k->extra = std::malloc(8);  // released with the record, never copied
        key_struct* copy = key_dup(k);
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(0x12345, copy->key.number);
        // Had the pointer been carried over, the two key_free calls below would release the same
        // block twice.
        EXPECT_EQ(nullptr, copy->extra);
        key_free(k);
        key_free(copy);
    }
    key_struct* odd = key_new();
    // Type 3 is in neither list, so key_dup cannot tell what to copy and returns null. key_free
    // still has to accept such a record.
    odd->type = 3;
    EXPECT_EQ(nullptr, key_dup(odd));
    key_free(odd);
    EXPECT_EQ(nullptr, key_free(nullptr));
}

TEST(SelfDefExt, CopyReplacesOidAndValue) {
    Bytes oid = koatest::bytes_of(std::string("1.2.3"));
    Bytes value = {5, 0};
    View o(oid), v(value);
    // The record is built on the stack and borrows its buffers from the two Views, so it must not
    // be passed to selfdefext_free.
    selfdefext_struct src = {o, 1, v};
    selfdefext_struct* target = selfdefext_new();
    target->oid = buffer_from(reinterpret_cast<const unsigned char*>("9.9"), 3);
    ASSERT_EQ(target, selfdefext_copy(target, &src));
    // Five bytes replace the three of "9.9", so the old identifier has to give way completely.
    EXPECT_EQ(oid, bytes_of(target->oid));
    EXPECT_EQ(value, bytes_of(target->value));
    EXPECT_EQ(1, target->critical);
    EXPECT_EQ(nullptr, selfdefext_copy(nullptr, &src));
    selfdefext_free(target);
}

TEST(Records, ExtensionAndAttributeDuplicatesAreIndependent) {
    Bytes value = {0x30, 0x00};
    View v(value);
    certextension_struct ext = {19, 255, v};
    certextension_struct* copy = certextension_dup(&ext);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(19, copy->type);
    EXPECT_EQ(255, copy->critical);
    EXPECT_NE(ext.value, copy->value);
    EXPECT_EQ(value, bytes_of(copy->value));
    // Releases the duplicate only. The same View serves the attribute below, so its bytes must not
    // have gone with the copy.
    certextension_free(copy);

    attribute_struct attr = {2, v};
    attribute_struct* acopy = attribute_dup(&attr);
    ASSERT_NE(nullptr, acopy);
    EXPECT_EQ(value, bytes_of(acopy->value));
    attribute_free(acopy);
}

// A setter whose copy cannot be made (a length no memory holds: nothing is
// read) reports it and keeps what it held, in every class that copies a
// buffer it is given.
TEST(Buffer, SettersKeepTheFieldWhenTheCopyCannotBeMade) {
    Bytes held = {0x30, 0x00};
    unsigned char one = 0;
    // Only one byte stands behind this length, so the request must fail before anything is copied.
    // One more byte for a terminator would also overflow a long holding LONG_MAX.
    buffer_struct huge = {LONG_MAX, &one};
    C_KOA_CRL crl;
    C_KOA_TBSCertList list;
    C_KOA_WTLSCert wtls;
    C_KOA_WTLSCertInfo info;
    C_KOA_SubKeyID key_id;
    // Pairs each setter with the getter of the same field so that one loop can test them all. The
    // lambdas capture the objects above by reference, so those must outlive the table.
    struct Setter {
        const char* name;
        std::function<long(buffer_struct*)> set;
        std::function<buffer_struct*()> get;
    } const setters[] = {
        {"CRL TBS", [&](buffer_struct* b) { return crl.SetCRLCertListInfo(b); }, [&] { return crl.GetCRLCertListInfo(); }},
        {"CRL signature", [&](buffer_struct* b) { return crl.SetSigned(b); }, [&] { return crl.GetSigned(); }},
        {"list issuer", [&](buffer_struct* b) { return list.SetIssuerName(b); }, [&] { return list.GetIssuerName(); }},
        {"WTLS TBS", [&](buffer_struct* b) { return wtls.SetWTLSCertInfo(b); }, [&] { return wtls.GetWTLSCertInfo(); }},
        {"WTLS signature", [&](buffer_struct* b) { return wtls.SetWTLSSigned(b); }, [&] { return wtls.GetWTLSSigned(); }},
        {"WTLS issuer", [&](buffer_struct* b) { return info.SetIssuer(b); }, [&] { return info.GetIssuer(); }},
        {"WTLS subject", [&](buffer_struct* b) { return info.SetSubject(b); }, [&] { return info.GetSubject(); }},
        {"key identifier", [&](buffer_struct* b) { return key_id.SetKeyID(b); }, [&] { return key_id.GetKeyID(); }},
    };
    for (const Setter& s : setters) {
        // Stores a known value first, so the failure has something to destroy. The View is gone at
        // the end of this statement, so a setter that kept its pointer instead of copying would
        // leave the getter with a dangling one.
        ASSERT_EQ(0, s.set(View(held))) << s.name;
        EXPECT_EQ(-3, s.set(&huge)) << s.name;
        // Stops here on null, as the next line reads through the pointer.
        ASSERT_NE(nullptr, s.get()) << s.name;
        EXPECT_EQ(held, bytes_of(s.get())) << s.name;
        EXPECT_EQ(0, s.set(nullptr)) << s.name;  // nothing given: kept
        EXPECT_EQ(held, bytes_of(s.get())) << s.name;
    }
}
