// The entries of a decoded list: made when first asked for, at addresses
// that stay put, written back from their bytes until then, and from their
// fields once made (setters and changes through the getters' pointers
// included). OpenSSL reads what the changed lists write.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "crl_fixtures.h"

using namespace koatest;
using namespace crltest;

namespace {

const Bytes kSha1Rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00");

// Entry i of the fixture: serial i + 1 (every seventh negative), a reason
// on most, and on every fifth a reason, an invalidity date and an
// extension of an identifier without number.
Bytes entry_der(long i) {
    const Bytes serial = i % 7 == 3 ? hex("02 02 FF 7F")
                                    : tlv(0x02, {static_cast<unsigned char>(0x10 + (i >> 8) % 0x60),
                                                 static_cast<unsigned char>(i)});
    const Bytes reason = seq({hex("06 03 55 1D 15"), tlv(0x04, reason_der(i % 6))});
    const Bytes when = utc(i % 2 ? "040601000000Z" : "491231235959Z");
    if (i % 5 == 0) {
        const Bytes invalidity = seq({hex("06 03 55 1D 18"), tlv(0x04, generalized_time_der("20040102030405Z"))});
        const Bytes unknown = seq({hex("06 04 2A 03 04 05 01 01 FF"), tlv(0x04, hex("05 00"))});
        return seq({serial, when, seq({reason, invalidity, unknown})});
    }
    if (i % 3 == 0) return seq({serial, tlv(0x18, bytes_of(std::string("20510101000000Z")))});
    return seq({serial, when, seq({reason})});
}

// A version-2 list of these entries (none: no revokedCertificates).
Bytes list_of(const std::vector<Bytes>& entries) {
    const Bytes name = name_der({{"C", "CN"}, {"O", "Koa Test CA"}});
    Bytes body = concat({hex("02 01 01"), kSha1Rsa, name, utc("041231235959Z")});
    if (entries.empty()) return tlv(0x30, body);
    Bytes all;
    for (const Bytes& e : entries) all.insert(all.end(), e.begin(), e.end());
    return tlv(0x30, concat({body, tlv(0x30, all)}));
}

std::vector<Bytes> fixture_entries(long n) {
    std::vector<Bytes> entries;
    for (long i = 0; i < n; ++i) entries.push_back(entry_der(i));
    return entries;
}

Bytes list_der(long n) { return list_of(fixture_entries(n)); }

// OpenSSL's reading of a TBSCertList, wrapped in a CertificateList with a
// placeholder signature (d2i does not verify).
Crl openssl_read(const Bytes& tbs) { return d2i_crl(seq({tbs, kSha1Rsa, hex("03 02 00 01")})); }

long openssl_serial(X509_CRL* crl, int i) {
    return ASN1_INTEGER_get(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(X509_CRL_get_REVOKED(crl), i)));
}

}  // namespace

TEST(DecodedEntries, AddressesStayPutAndUnchangedListsWriteTheirBytes) {
    // 600 entries cover three blocks of entry objects.
    const long n = 600;
    const Bytes der = list_der(n);
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, der));
    ASSERT_EQ(n, list.GetRevokedCertCount());
    EXPECT_EQ(der, encoded_list(list));  // nothing made yet

    // Made out of order, the pointers and what they point at stay put as
    // more entries are made and the list is written.
    std::vector<C_KOA_REVOKEDCERT*> entries(n);
    std::vector<buffer_struct*> serials(n);
    std::vector<datetime_struct*> dates(n);
    for (long i : {599L, 0L, 255L, 256L, 300L}) entries[i] = list.GetRevokedCert(i + 1);
    EXPECT_EQ(der, encoded_list(list));
    for (long i = n - 1; i >= 0; --i) {
        C_KOA_REVOKEDCERT* e = list.GetRevokedCert(i + 1);
        ASSERT_NE(nullptr, e);
        if (entries[i] != nullptr) {
            EXPECT_EQ(entries[i], e);
        }
        entries[i] = e;
        serials[i] = e->GetSerialNumber();
        dates[i] = e->GetRevokedTime();
    }
    EXPECT_EQ(n, static_cast<long>(std::set<C_KOA_REVOKEDCERT*>(entries.begin(), entries.end()).size()));
    EXPECT_EQ(der, encoded_list(list));
    for (long i = 0; i < n; ++i) {
        EXPECT_EQ(entries[i], list.GetRevokedCert(i + 1));
        EXPECT_EQ(serials[i], entries[i]->GetSerialNumber());
        EXPECT_EQ(dates[i], entries[i]->GetRevokedTime());
    }
    EXPECT_EQ(nullptr, list.GetRevokedCert(0));
    EXPECT_EQ(nullptr, list.GetRevokedCert(n + 1));

    // What the entries hold, against the fixture.
    EXPECT_EQ(hex("10 00"), bytes_of(entries[0]->GetSerialNumber()));
    EXPECT_EQ(0, entries[0]->GetSerialNegative());
    EXPECT_EQ(hex("FF 7F"), bytes_of(entries[3]->GetSerialNumber()));
    EXPECT_EQ(1, entries[3]->GetSerialNegative());
    EXPECT_EQ(2049, entries[0]->GetRevokedTime()->year);
    // Entries of one recognised extension are made from the index alone.
    const datetime_struct* late = entries[2]->GetRevokedTime();
    EXPECT_EQ((std::vector<long>{1, 0, 2049, 12, 31, 23, 59, 59}),
              (std::vector<long>{late->timetype, late->zone, late->year, late->month, late->day, late->hour,
                                 late->minute, late->second}));
    EXPECT_EQ(2004, entries[1]->GetRevokedTime()->year);
    EXPECT_EQ(2, entries[3]->GetRevokedTime()->timetype);
    EXPECT_EQ(2051, entries[3]->GetRevokedTime()->year);
    EXPECT_EQ(0, entries[3]->GetExsCount());
    ASSERT_EQ(2, entries[5]->GetExsCount());
    EXPECT_EQ(21, entries[5]->GetExsion(1)->type);
    EXPECT_EQ(24, entries[5]->GetExsion(2)->type);
    ASSERT_EQ(1, entries[5]->GetSelfExtCont());
    EXPECT_STREQ("1.2.3.4.5", reinterpret_cast<char*>(entries[5]->GetSelfExt(1)->oid->data));
    EXPECT_EQ(255, entries[5]->GetSelfExt(1)->critical);
    ASSERT_EQ(1, entries[7]->GetExsCount());
    C_KOA_CRLEntry_ReasonCode reason;
    ASSERT_EQ(0, reason.Decode(entries[7]->GetExsion(1)->value->length, entries[7]->GetExsion(1)->value->data));
    EXPECT_EQ(1, reason.GetCRLEntryReason());
    // A zero byte follows the bytes of every buffer, as for any other
    // object's (the input's next octet would be a tag).
    for (long i : {0L, 3L, 5L, 7L}) {
        const buffer_struct* serial = entries[i]->GetSerialNumber();
        EXPECT_EQ(0, serial->data[serial->length]) << i;
        const buffer_struct* value = entries[i]->GetExsion(1) ? entries[i]->GetExsion(1)->value : nullptr;
        if (value != nullptr) {
            EXPECT_EQ(0, value->data[value->length]) << i;
        }
    }
}

TEST(DecodedEntries, ChangesToMadeEntriesAreWritten) {
    const Bytes der = list_der(12);
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, der));
    // Setters on three entries, a change through a getter's pointer on a
    // fourth, an extension added to a fifth; the other entries stay as read.
    Bytes serial = hex("7A 7B");
    View s(serial);
    ASSERT_EQ(0, list.GetRevokedCert(2)->SetSerialNumber(s));
    datetime_struct when = date(2010, 2, 3, 4, 5, 6);
    ASSERT_EQ(0, list.GetRevokedCert(6)->SetRevokedTime(&when));
    list.GetRevokedCert(9)->GetRevokedTime()->year = 2011;
    Ext hold(23, 0, hex("06 07 2A 86 48 CE 38 02 02"));
    ASSERT_EQ(0, list.GetRevokedCert(4)->AddExsion(hold.get()));
    Ext second_reason(21, 0, reason_der(4));
    EXPECT_EQ(-5, list.GetRevokedCert(8)->AddExsion(second_reason.get()));  // one is held
    // An entry's one extension keeps its address when a second one comes.
    C_KOA_REVOKEDCERT* second = list.GetRevokedCert(2);
    certextension_struct* reason = second->GetExsion(1);
    ASSERT_EQ(0, second->AddExsion(hold.get()));
    EXPECT_EQ(reason, second->GetExsion(1));
    EXPECT_EQ(2, second->GetExsCount());
    C_KOA_REVOKEDCERT copied(*list.GetRevokedCert(12));
    ASSERT_EQ(1, copied.GetExsCount());
    EXPECT_EQ(reason_der(11 % 6), bytes_of(copied.GetExsion(1)->value));
    ASSERT_EQ(0, list.AddRevokedCert());
    Bytes added = hex("55");
    View a(added);
    list.GetRevokedCert(13)->SetSerialNumber(a);
    list.GetRevokedCert(13)->SetRevokedTime(&when);

    const Bytes written = encoded_list(list);
    Crl theirs = openssl_read(written);
    ASSERT_NE(nullptr, theirs);
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(theirs.get());
    ASSERT_EQ(13, sk_X509_REVOKED_num(revoked));
    EXPECT_EQ(0x7A7B, openssl_serial(theirs.get(), 1));
    EXPECT_EQ(0x55, openssl_serial(theirs.get(), 12));
    for (int i : {0, 2, 4, 6, 7, 9, 11}) EXPECT_EQ(0x1000 + i, openssl_serial(theirs.get(), i)) << i;
    auto revoked_text = [&](int i) {
        const ASN1_TIME* t = X509_REVOKED_get0_revocationDate(sk_X509_REVOKED_value(revoked, i));
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)), ASN1_STRING_length(t));
    };
    EXPECT_EQ("100203040506Z", revoked_text(5));
    EXPECT_EQ("20510101000000Z", revoked_text(3));
    EXPECT_EQ("111231235959Z", revoked_text(8));
    EXPECT_EQ("100203040506Z", revoked_text(12));
    X509_REVOKED* fourth = sk_X509_REVOKED_value(revoked, 3);
    ASSERT_EQ(1, X509_REVOKED_get_ext_count(fourth));
    EXPECT_EQ(NID_hold_instruction_code, OBJ_obj2nid(X509_EXTENSION_get_object(X509_REVOKED_get_ext(fourth, 0))));
    EXPECT_EQ(3, X509_REVOKED_get_ext_count(sk_X509_REVOKED_value(revoked, 10)));
    EXPECT_EQ(2, X509_REVOKED_get_ext_count(sk_X509_REVOKED_value(revoked, 1)));
    EXPECT_EQ(1, X509_REVOKED_get_ext_count(sk_X509_REVOKED_value(revoked, 2)));

    // Read again, the list writes the same bytes.
    C_KOA_TBSCertList back;
    ASSERT_EQ(0, decode(back, written));
    EXPECT_EQ(written, encoded_list(back));
}

TEST(DecodedEntries, AVersionOneListDropsTheEntriesExtensions) {
    // Made or not, every entry of a version-2 list written as version 1
    // loses its extensions, as OpenSSL reads it.
    const Bytes der = list_der(10);
    for (bool make_some : {false, true}) {
        C_KOA_TBSCertList list;
        ASSERT_EQ(0, decode(list, der));
        if (make_some) {
            ASSERT_EQ(2, list.GetRevokedCert(6)->GetExsCount());
            list.GetRevokedCert(2);
        }
        list.SetVersion(0);
        const Bytes written = encoded_list(list);
        Crl theirs = openssl_read(written);
        ASSERT_NE(nullptr, theirs);
        EXPECT_EQ(0, X509_CRL_get_version(theirs.get()));
        STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(theirs.get());
        ASSERT_EQ(10, sk_X509_REVOKED_num(revoked));
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(0, X509_REVOKED_get_ext_count(sk_X509_REVOKED_value(revoked, i))) << i;
            EXPECT_EQ(i == 3 ? -0x81 : 0x1000 + i, openssl_serial(theirs.get(), i)) << i;
        }
        C_KOA_TBSCertList back;
        EXPECT_EQ(0, decode(back, written));
    }
}

TEST(DecodedEntries, FailedDecodeKeepsTheEntriesAndTheirAddresses) {
    const Bytes der = list_der(20);
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, der));
    C_KOA_REVOKEDCERT* first = list.GetRevokedCert(1);
    buffer_struct* serial = first->GetSerialNumber();
    // The same list with its last entry replaced by one the entry rules
    // refuse: a serial not in its shortest form, an extension twice, an
    // invalid date.
    const Bytes reason = seq({hex("06 03 55 1D 15"), tlv(0x04, reason_der(1))});
    const Bytes bad_entries[] = {
        seq({hex("02 03 00 10 13"), utc("040601000000Z")}),
        seq({hex("02 01 05"), utc("040601000000Z"), seq({reason, reason})}),
        seq({hex("02 01 05"), utc("040631000000Z")}),
    };
    for (const Bytes& bad_entry : bad_entries) {
        std::vector<Bytes> entries = fixture_entries(19);
        entries.push_back(bad_entry);
        const Bytes bad = list_of(entries);
        EXPECT_EQ(-1, decode(list, bad));
        EXPECT_EQ(20, list.GetRevokedCertCount());
        EXPECT_EQ(first, list.GetRevokedCert(1));
        EXPECT_EQ(serial, first->GetSerialNumber());
        EXPECT_EQ(der, encoded_list(list));
        C_KOA_CRL crl;
        EXPECT_EQ(-1, decode(crl, seq({bad, kSha1Rsa, hex("03 02 00 01")})));
    }
}

TEST(DecodedEntries, CopiesOfADecodedListAreIndependent) {
    const Bytes der = list_der(300);
    auto original = std::make_unique<C_KOA_TBSCertList>();
    ASSERT_EQ(0, decode(*original, der));
    Bytes changed = hex("66");
    View c(changed);
    original->GetRevokedCert(260)->SetSerialNumber(c);  // made and changed
    original->GetRevokedCert(6);                         // made, as read
    ASSERT_EQ(0, original->AddRevokedCert());           // added, unfilled
    C_KOA_REVOKEDCERT* kept = original->GetRevokedCert(6);
    const Bytes before = encoded_list(*original);  // -5: the added entry is unfilled
    EXPECT_TRUE(before.empty());
    datetime_struct when = date(2012, 1, 1);
    original->GetRevokedCert(301)->SetSerialNumber(c);
    original->GetRevokedCert(301)->SetRevokedTime(&when);
    const Bytes expected = encoded_list(*original);
    ASSERT_FALSE(expected.empty());

    C_KOA_TBSCertList copy(*original);
    C_KOA_TBSCertList assigned;
    ASSERT_EQ(0, decode(assigned, list_der(3)));
    assigned = *original;
    C_KOA_REVOKEDCERT standalone(*original->GetRevokedCert(6));
    for (C_KOA_TBSCertList* l : {&copy, &assigned}) {
        EXPECT_EQ(expected, encoded_list(*l));
        EXPECT_EQ(301, l->GetRevokedCertCount());
        EXPECT_NE(kept, l->GetRevokedCert(6));
        EXPECT_EQ(hex("66"), bytes_of(l->GetRevokedCert(260)->GetSerialNumber()));
    }
    // Changing a copy leaves the original, and the original's end leaves
    // the copies and the entry copied from it.
    Bytes other = hex("77");
    View o(other);
    copy.GetRevokedCert(7)->SetSerialNumber(o);
    EXPECT_EQ(expected, encoded_list(*original));
    EXPECT_EQ(kept, original->GetRevokedCert(6));
    original.reset();
    EXPECT_EQ(expected, encoded_list(assigned));
    EXPECT_EQ(hex("10 05"), bytes_of(standalone.GetSerialNumber()));
    EXPECT_EQ(2004, standalone.GetRevokedTime()->year);
    EXPECT_EQ(2, standalone.GetExsCount());
    EXPECT_EQ(1, standalone.GetSelfExtCont());
    assigned = assigned;
    EXPECT_EQ(expected, encoded_list(assigned));
    // An entry of a list assigned from one that stands alone (and the
    // other way round) takes its fields.
    *assigned.GetRevokedCert(9) = standalone;
    standalone = *assigned.GetRevokedCert(3);
    EXPECT_EQ(hex("10 02"), bytes_of(standalone.GetSerialNumber()));
    Crl theirs = openssl_read(encoded_list(assigned));
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(0x1005, openssl_serial(theirs.get(), 8));
    EXPECT_EQ(3, X509_REVOKED_get_ext_count(sk_X509_REVOKED_value(X509_CRL_get_REVOKED(theirs.get()), 8)));
}

TEST(DecodedEntries, EmptyAndOneEntryLists) {
    for (long n : {0L, 1L}) {
        const Bytes der = list_der(n);
        C_KOA_TBSCertList list;
        ASSERT_EQ(0, decode(list, der)) << n;
        EXPECT_EQ(n, list.GetRevokedCertCount());
        EXPECT_EQ(nullptr, list.GetRevokedCert(n + 1));
        EXPECT_EQ(nullptr, list.GetRevokedCert(0));
        EXPECT_EQ(der, encoded_list(list));
        C_KOA_TBSCertList copy(list);
        EXPECT_EQ(der, encoded_list(copy));
        // An entry added after the ones read is written after them.
        ASSERT_EQ(0, list.AddRevokedCert());
        Bytes serial = hex("42");
        View s(serial);
        datetime_struct when = date(2004, 6, 1);
        list.GetRevokedCert(n + 1)->SetSerialNumber(s);
        list.GetRevokedCert(n + 1)->SetRevokedTime(&when);
        Crl theirs = openssl_read(encoded_list(list));
        ASSERT_NE(nullptr, theirs);
        ASSERT_EQ(n + 1, sk_X509_REVOKED_num(X509_CRL_get_REVOKED(theirs.get())));
        EXPECT_EQ(0x42, openssl_serial(theirs.get(), static_cast<int>(n)));
        if (n == 1) {
            EXPECT_EQ(0x1000, openssl_serial(theirs.get(), 0));
        }
    }
}

TEST(DecodedEntries, EntriesOfTheSameShapeAreEachChecked) {
    // The lists below have one length and one last octet; only their bytes
    // tell them apart, and each entry is read (or refused) by its own.
    const Bytes reason = seq({seq({hex("06 03 55 1D 15"), tlv(0x04, hex("0A 01 01"))})});
    const Bytes unknown = seq({seq({hex("06 03 55 1D 7F"), tlv(0x04, hex("0A 01 01"))})});
    const Bytes broken = seq({seq({hex("06 03 55 1D 15"), tlv(0x05, hex("0A 01 01"))})});
    ASSERT_EQ(reason.size(), broken.size());
    auto entry = [](long serial, const Bytes& exts) {
        return seq({tlv(0x02, {static_cast<unsigned char>(serial)}), utc("040601000000Z"), exts});
    };
    const Bytes good = list_of({entry(1, reason), entry(2, unknown), entry(3, reason), entry(4, unknown)});
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, good));
    for (long i = 1; i <= 4; ++i) {
        C_KOA_REVOKEDCERT* e = list.GetRevokedCert(i);
        EXPECT_EQ(i % 2, e->GetExsCount()) << i;
        EXPECT_EQ(1 - i % 2, e->GetSelfExtCont()) << i;
    }
    EXPECT_EQ(good, encoded_list(list));
    C_KOA_CRL crl;
    EXPECT_EQ(0, decode(crl, seq({good, kSha1Rsa, hex("03 02 00 01")})));

    const Bytes bad = list_of({entry(1, reason), entry(2, reason), entry(3, broken)});
    EXPECT_EQ(-1, decode(list, bad));
    EXPECT_EQ(-1, decode(crl, seq({bad, kSha1Rsa, hex("03 02 00 01")})));
}

TEST(DecodedEntries, LongEntriesAreReadAsShortOnes) {
    // Entries of 128 bytes and more (long lengths) beside short ones, and
    // what either shape may hold wrongly: the list and the signed CRL take
    // or refuse each alike, and a list taken gives back its fields and bytes.
    Bytes big_serial(200, 0x5A);
    const Bytes reason = seq({hex("06 03 55 1D 15"), tlv(0x04, reason_der(4))});
    Bytes many;  // extensions without number, past 127 bytes in all
    for (int i = 0; i < 12; ++i) many = concat({many, seq({tlv(0x06, {0x2A, 0x03, static_cast<unsigned char>(i)}), tlv(0x04, hex("05 00"))})});
    const Bytes when = utc("040601000000Z");
    const Bytes short_entry = seq({hex("02 01 07"), when, seq({reason})});
    struct Case {
        const char* what;
        Bytes entry;
        bool ok;
        size_t serial_length;  // of the first entry
        long exts, self;
    } cases[] = {
        {"a 200-octet serial", seq({tlv(0x02, big_serial), when, seq({reason})}), true, 200, 1, 0},
        {"a list of 150 bytes", seq({hex("02 01 05"), when, tlv(0x30, concat({reason, many}))}), true, 1, 1, 12},
        {"a GeneralizedTime date", seq({hex("02 02 00 80"), tlv(0x18, bytes_of(std::string("20040601000000Z")))}), true, 1, 0, 0},
        {"a long serial not minimal", seq({tlv(0x02, concat({hex("00"), big_serial}))}), false, 0, 0, 0},
        {"a long entry with its date missing", seq({tlv(0x02, big_serial), seq({reason})}), false, 0, 0, 0},
        {"a long entry with bytes after its extensions", seq({tlv(0x02, big_serial), when, seq({reason}), hex("05 00")}), false, 0, 0, 0},
        {"a long entry with a date of 13 months", seq({tlv(0x02, big_serial), utc("041301000000Z")}), false, 0, 0, 0},
        {"a length in the long form for 4 octets", concat({hex("30 81 04"), hex("02 01 05 05 00")}), false, 0, 0, 0},
        {"a serial of 0x81-length form below 128", seq({hex("02 81 01 05"), when}), false, 0, 0, 0},
        {"a short serial not minimal", seq({hex("02 02 FF 80"), when}), false, 0, 0, 0},
        {"a short date of 12 characters", seq({hex("02 01 05"), utc("0406010000Z0")}), false, 0, 0, 0},
        {"an empty short list", seq({hex("02 01 05"), when, hex("30 00")}), false, 0, 0, 0},
        {"a short list that leaves a byte", seq({hex("02 01 05"), when, hex("30 00 00")}), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Bytes der = list_of({c.entry, short_entry});
        C_KOA_TBSCertList list;
        C_KOA_CRL crl;
        const long expected = c.ok ? 0 : -1;
        ASSERT_EQ(expected, decode(list, der)) << c.what;
        EXPECT_EQ(expected, decode(crl, seq({der, kSha1Rsa, hex("03 02 00 01")}))) << c.what;
        if (!c.ok) continue;
        C_KOA_REVOKEDCERT* first = list.GetRevokedCert(1);
        EXPECT_EQ(static_cast<long>(c.serial_length), first->GetSerialNumber()->length) << c.what;
        EXPECT_EQ(6, first->GetRevokedTime()->month) << c.what;
        EXPECT_EQ(c.exts, first->GetExsCount()) << c.what;
        EXPECT_EQ(c.self, first->GetSelfExtCont()) << c.what;
        EXPECT_EQ(7, list.GetRevokedCert(2)->GetSerialNumber()->data[0]) << c.what;
        EXPECT_EQ(der, encoded_list(list)) << c.what;
    }
}

TEST(DecodedEntries, LongEntriesAndSerialsAnywhereInALargeList) {
    // 2,000 entries (about 90 KB): among them, far into the list, entries
    // whose lengths take the long form (an extension of 300 octets, and one
    // of 20,000, longer than the stretch Decode copies ahead) and
    // serials of 40 octets with a reason code (more than the room beside
    // an entry's object holds). Each reads as written, the list writes its
    // bytes back, and OpenSSL reads the same.
    std::vector<Bytes> entries = fixture_entries(2000);
    const Bytes long_serial = tlv(0x02, Bytes(40, 0x5A));
    const Bytes reason = seq({hex("06 03 55 1D 15"), tlv(0x04, reason_der(1))});
    const Bytes big = seq({hex("06 04 2A 03 04 06"), tlv(0x04, tlv(0x04, Bytes(300, 0xA5)))});
    for (long i : {401L, 1203L, 1999L}) entries[i] = seq({long_serial, utc("100101000000Z"), seq({reason})});
    for (long i : {377L, 1998L}) entries[i] = seq({long_serial, utc("100101000000Z"), seq({reason, big})});
    const Bytes huge = seq({hex("06 04 2A 03 04 06"), tlv(0x04, tlv(0x04, Bytes(20000, 0xA5)))});
    entries[1500] = seq({long_serial, utc("100101000000Z"), seq({reason, huge})});
    const Bytes der = list_of(entries);
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, der));
    ASSERT_EQ(2000, list.GetRevokedCertCount());
    for (long i : {377L, 401L, 1203L, 1500L, 1998L, 1999L}) {
        C_KOA_REVOKEDCERT* e = list.GetRevokedCert(i + 1);
        ASSERT_NE(nullptr, e) << i;
        EXPECT_EQ(Bytes(40, 0x5A), bytes_of(e->GetSerialNumber())) << i;
        EXPECT_EQ(0, e->GetSerialNumber()->data[40]) << i;
        EXPECT_EQ(2010, e->GetRevokedTime()->year) << i;
        ASSERT_EQ(1, e->GetExsCount()) << i;
        EXPECT_EQ(reason_der(1), bytes_of(e->GetExsion(1)->value)) << i;
        EXPECT_EQ(i == 377 || i == 1500 || i == 1998 ? 1 : 0, e->GetSelfExtCont()) << i;
    }
    EXPECT_EQ(hex("10 00"), bytes_of(list.GetRevokedCert(1)->GetSerialNumber()));
    EXPECT_EQ(der, encoded_list(list));
    Crl theirs = openssl_read(der);
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(2000, sk_X509_REVOKED_num(X509_CRL_get_REVOKED(theirs.get())));

    // A cut-short entry far into the list is refused there too.
    Bytes cut = der;
    const Bytes tail = entries[1999];
    auto at = std::search(cut.begin(), cut.end(), tail.begin(), tail.end());
    ASSERT_NE(cut.end(), at);
    *(at + 1) = static_cast<unsigned char>(*(at + 1) + 1);  // the last entry claims one octet more
    C_KOA_TBSCertList refused;
    EXPECT_EQ(-1, decode(refused, cut));
}

TEST(DecodedEntries, WhatAnyOneChangeTakesIsReleasedWithTheList) {
    // A list whose entries took nothing of their own is freed without
    // running their destructors: each kind of change, alone on a freshly
    // decoded list, must still have its memory released (the leak checker
    // of the sanitizer build watches this test).
    const Bytes der = list_der(20);
    Bytes serial = hex("7A 7B 7C");
    Ext hold(23, 0, hex("06 07 2A 86 48 CE 38 02 02"));
    selfdefext_struct self = {};
    Bytes self_oid = bytes_of(std::string("1.2.3.4.9"));
    Bytes self_value = hex("05 00");
    View self_oid_view(self_oid), self_value_view(self_value);
    self.oid = self_oid_view;
    self.value = self_value_view;
    C_KOA_REVOKEDCERT standalone(1);
    standalone.SetSerialNumber(View(serial));
    datetime_struct when = date(2010, 2, 3, 4, 5, 6);
    standalone.SetRevokedTime(&when);
    ASSERT_EQ(0, standalone.AddExsion(hold.get()));
    const struct {
        const char* name;
        std::function<void(C_KOA_REVOKEDCERT*)> change;
    } changes[] = {
        {"serial set", [&](C_KOA_REVOKEDCERT* e) { ASSERT_EQ(0, e->SetSerialNumber(View(serial))); }},
        {"extension added", [&](C_KOA_REVOKEDCERT* e) { ASSERT_EQ(0, e->AddExsion(hold.get())); }},
        {"self-defined extension added", [&](C_KOA_REVOKEDCERT* e) { ASSERT_EQ(0, e->AddSelfExt(&self)); }},
        {"assigned", [&](C_KOA_REVOKEDCERT* e) { *e = standalone; }},
    };
    for (const auto& c : changes) {
        for (long i : {1L, 5L, 8L}) {  // one extension, three, none
            C_KOA_TBSCertList list;
            ASSERT_EQ(0, decode(list, der));
            for (long k = 1; k <= 20; ++k) ASSERT_NE(nullptr, list.GetRevokedCert(k));
            c.change(list.GetRevokedCert(i + 1));
            EXPECT_FALSE(encoded_list(list).empty()) << c.name << " " << i;
        }
    }
}

// The sanitizer's allocator reserves its memory up front and ends the
// process rather than fail an allocation.
#if defined(__SANITIZE_ADDRESS__)
#define KOA_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOA_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef KOA_TEST_UNDER_ASAN
#define KOA_TEST_UNDER_ASAN 0
#endif

namespace {

// The address space the process has mapped now, in bytes (0 when unknown).
size_t mapped_now() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    size_t kib = 0;
    while (std::fgets(line, sizeof(line), f) != nullptr)
        if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1) break;
    std::fclose(f);
    return kib * 1024;
}

// Runs op with the address space held to what is mapped now plus `spare`
// bytes, so that an allocation larger than that fails; false when the limit
// cannot be set (the caller skips).
bool with_memory_short(size_t spare, const std::function<void()>& op) {
    rlimit old{};
    const size_t now = mapped_now();
    if (now == 0 || getrlimit(RLIMIT_AS, &old) != 0) return false;
    rlimit tight = old;
    tight.rlim_cur = now + spare;
    if (old.rlim_max != RLIM_INFINITY && tight.rlim_cur > old.rlim_max) return false;
    if (setrlimit(RLIMIT_AS, &tight) != 0) return false;
    op();
    setrlimit(RLIMIT_AS, &old);
    return true;
}

}  // namespace

// A copy that memory runs out making would be a list that revokes less, or
// an entry without its reason: neither is written (-3), while the original
// is, and a Decode into the copy makes it whole again.
TEST(DecodedEntries, ACopyThatMemoryCutsShortIsNotWritten) {
#if KOA_TEST_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator does not fail under an address-space limit";
#else
    // The whole list copy: its bytes (about 12 MB) cannot be had.
    const Bytes der = list_der(250000);
    C_KOA_TBSCertList original;
    ASSERT_EQ(0, decode(original, der));
    // An entry whose serial alone (8 MB) cannot be copied.
    const Bytes small = list_der(4);
    C_KOA_TBSCertList holder;
    ASSERT_EQ(0, decode(holder, small));
    std::vector<unsigned char> huge(size_t{8} << 20, 0x41);
    View big(huge);
    ASSERT_EQ(0, holder.GetRevokedCert(2)->SetSerialNumber(big));
    const long holder_size = holder.Encode(nullptr);
    ASSERT_GT(holder_size, 8 << 20);

    std::unique_ptr<C_KOA_TBSCertList> list_copy, entry_copy;
    std::unique_ptr<C_KOA_REVOKEDCERT> lone_entry;
    const bool limited = with_memory_short(size_t{4} << 20, [&] {
        list_copy = std::make_unique<C_KOA_TBSCertList>(original);
        entry_copy = std::make_unique<C_KOA_TBSCertList>(holder);
        lone_entry = std::make_unique<C_KOA_REVOKEDCERT>(*holder.GetRevokedCert(2));
    });
    if (!limited) GTEST_SKIP() << "no address-space limit here";
    ASSERT_TRUE(list_copy && entry_copy && lone_entry);
    EXPECT_EQ(-3, list_copy->Encode(nullptr));
    EXPECT_EQ(-3, entry_copy->Encode(nullptr));
    EXPECT_EQ(static_cast<long>(der.size()), original.Encode(nullptr));
    EXPECT_EQ(holder_size, holder.Encode(nullptr));
    // What is cut short stays so through assignment, into a list or out of it.
    C_KOA_TBSCertList assigned;
    assigned = *entry_copy;
    EXPECT_EQ(-3, assigned.Encode(nullptr));
    C_KOA_TBSCertList takes_entry;
    ASSERT_EQ(0, decode(takes_entry, small));
    *takes_entry.GetRevokedCert(1) = *lone_entry;
    EXPECT_EQ(-3, takes_entry.Encode(nullptr));
    // A Decode replaces the whole list.
    ASSERT_EQ(0, decode(*list_copy, small));
    EXPECT_EQ(small, encoded_list(*list_copy));
#endif
}
