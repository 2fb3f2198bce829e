// The to-be-signed list and its entries: the bytes they write, the fields
// they read back, and what they refuse.
#include <gtest/gtest.h>

#include "crl_fixtures.h"

using namespace koatest;
using namespace crltest;

namespace {

// DER AlgorithmIdentifier for algorithm number 6: SEQUENCE of OID 1.2.840.113549.1.1.5 and NULL.
// Encoded lists are compared with these bytes, and decoding them must give 6 back.
const Bytes kSha1Rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00");

Bytes issuer() { return name_der({{"C", "CN"}, {"O", "Koa Test CA"}}); }

// A list holding the three fields without which nothing can be encoded.
struct MinimalList {
    // The body runs after the members below are initialised, so name_view and this_update can
    // already be handed to the list. The version is left at 0, so tests that need extensions call
    // SetVersion(1) themselves.
    MinimalList() {
        list.SetSignAlgo(6);
        list.SetIssuerName(name_view);
        list.SetThisUpTime(&this_update);
    }
    // Declared before name_view because members are initialised in declaration order and the view
    // is built from this buffer.
    Bytes name = issuer();
    View name_view{name};
    datetime_struct this_update = date(2004, 12, 31, 23, 59, 59);
    C_KOA_TBSCertList list;
};

// Appends an empty entry and then fills it in place. Entries are numbered from 1, so the count
// after the append is also the index of the new entry. The entry stays in the list and the caller
// only borrows the pointer. EXPECT is used because gtest's ASSERT macros need a function that
// returns void.
C_KOA_REVOKEDCERT* add_entry(C_KOA_TBSCertList& list, const Bytes& serial, datetime_struct when) {
    EXPECT_EQ(0, list.AddRevokedCert());
    C_KOA_REVOKEDCERT* e = list.GetRevokedCert(list.GetRevokedCertCount());
    View s(serial);
    e->SetSerialNumber(s);
    e->SetRevokedTime(&when);
    return e;
}

}  // namespace

TEST(TBSCertList, MinimalListIsAlgorithmNameAndThisUpdate) {
    MinimalList m;
    // At version 0 the version INTEGER is left out, and so are nextUpdate, the entries and the
    // extensions when they are not set: the SEQUENCE starts directly with the algorithm.
    EXPECT_EQ(seq({kSha1Rsa, m.name, utc("041231235959Z")}), encoded_list(m.list));
}

// Each list here lacks one required field, so the code can be tied to that field: -2 for the
// algorithm, -5 for an issuer or date that is missing, -1 for an issuer that is set but is not a
// Name.
TEST(TBSCertList, RequiredFieldsAndTheirCodes) {
    Bytes name = issuer();
    View name_view(name);
    datetime_struct when = date(2004, 1, 2);
    long rc = 0;

    C_KOA_TBSCertList no_algorithm;
    no_algorithm.SetIssuerName(name_view);
    no_algorithm.SetThisUpTime(&when);
    EXPECT_TRUE(encoded_list(no_algorithm, &rc).empty());
    EXPECT_EQ(-2, rc);
    // A number the encoder has no algorithm for ends the same way as no number at all.
    no_algorithm.SetSignAlgo(7);
    encoded_list(no_algorithm, &rc);
    EXPECT_EQ(-2, rc);

    C_KOA_TBSCertList no_issuer;
    no_issuer.SetSignAlgo(6);
    no_issuer.SetThisUpTime(&when);
    encoded_list(no_issuer, &rc);
    EXPECT_EQ(-5, rc);
    // A well-formed OCTET STRING of three bytes: the DER is sound, but a Name must be a SEQUENCE.
    // The code changes from -5 (absent) to -1 (malformed).
    Bytes not_a_name = hex("04 03 01 02 03");
    View bad(not_a_name);
    no_issuer.SetIssuerName(bad);
    encoded_list(no_issuer, &rc);
    EXPECT_EQ(-1, rc);

    C_KOA_TBSCertList no_date;
    no_date.SetSignAlgo(6);
    no_date.SetIssuerName(name_view);
    encoded_list(no_date, &rc);
    EXPECT_EQ(-5, rc);
    // Seconds run from 0 to 59 here, so a leap second counts as no usable date and gives the same
    // -5.
    datetime_struct leap = date(2004, 1, 2, 23, 59, 60);
    no_date.SetThisUpTime(&leap);
    encoded_list(no_date, &rc);
    EXPECT_EQ(-5, rc);
    // A good thisUpdate goes in first, so that the -5 below can come only from nextUpdate. That
    // field is optional, but once given it must be valid.
    no_date.SetThisUpTime(&when);
    datetime_struct bad_next = date(2004, 2, 2, 0, 0, 60);
    no_date.SetNextUpTime(&bad_next);
    encoded_list(no_date, &rc);
    EXPECT_EQ(-5, rc);
}

TEST(TBSCertList, IssuerBytesAreCopiedAsTheyStand) {
    MinimalList m;
    // A Name with a BMPString stays exactly as given, and bytes after the
    // Name in the buffer are not written. (An empty RDN is no Name.)
    const Bytes odd_name = hex("30 0F 31 0D 30 0B 06 03 55 04 03 1E 04 00 4B 00 6F");
    // The Name is 17 bytes long: two of header and 0F = 15 of content. The buffer holds 19, so the
    // encoder has to take the end from the Name's own length and not from the size of the view.
    Bytes held = concat({odd_name, hex("FF FF")});
    View v(held);
    m.list.SetIssuerName(v);
    EXPECT_EQ(seq({kSha1Rsa, odd_name, utc("041231235959Z")}), encoded_list(m.list));
}

TEST(TBSCertList, DatesFrom2050AreGeneralizedTimes) {
    // thisUpdate, nextUpdate and revocation dates: none wraps to 19xx.
    MinimalList m;
    // UTCTime has a two-digit year that stands for 1950 to 2049. The year 2050 is the first that
    // does not fit, so it needs tag 18 and four digits, while thisUpdate in 2004 stays a UTCTime
    // in the same list.
    datetime_struct next = date(2050, 1, 1);
    m.list.SetNextUpTime(&next);
    add_entry(m.list, hex("07"), date(2061, 2, 3, 4, 5, 6));
    const Bytes der = encoded_list(m.list);
    EXPECT_EQ(seq({kSha1Rsa, m.name, utc("041231235959Z"), tlv(0x18, bytes_of(std::string("20500101000000Z"))),
                   seq({seq({hex("02 01 07"), tlv(0x18, bytes_of(std::string("20610203040506Z")))})})}),
              der);
    // The list is wrapped as a whole CRL, with an outer algorithm and a one-byte BIT STRING as
    // signature, because OpenSSL parses the signed structure. Parsing does not verify the
    // signature, so its value is of no importance.
    Crl theirs = d2i_crl(seq({der, kSha1Rsa, hex("03 02 00 00")}));
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(V_ASN1_GENERALIZEDTIME, X509_CRL_get0_nextUpdate(theirs.get())->type);
    C_KOA_TBSCertList back;
    ASSERT_EQ(0, decode(back, der));
    // The way back: a four-digit year must be read as 2061 and not reduced to two digits, and
    // encoding again must choose GeneralizedTime again.
    EXPECT_EQ(2061, back.GetRevokedCert(1)->GetRevokedTime()->year);
    EXPECT_EQ(der, encoded_list(back));
}

TEST(TBSCertList, NextUpdateAndZonesAreWrittenAsUtcTime) {
    MinimalList m;
    datetime_struct next = date(2005, 1, 7, 8, 0, 0, 8);
    m.list.SetNextUpTime(&next);
    // Written in UTC: 08:00 at +8 is midnight Z.
    EXPECT_EQ(seq({kSha1Rsa, m.name, utc("041231235959Z"), utc("050107000000Z")}), encoded_list(m.list));
    // A time read from a GeneralizedTime is written back as one.
    next.timetype = 2;
    // Same instant, but timetype 2 now asks for tag 18 although 2005 would fit a UTCTime. The type
    // is thus decided by the year or by timetype, whichever calls for the longer form.
    m.list.SetNextUpTime(&next);
    EXPECT_EQ(seq({kSha1Rsa, m.name, utc("041231235959Z"), tlv(0x18, koatest::bytes_of(std::string("20050107000000Z")))}),
              encoded_list(m.list));
    ASSERT_NE(nullptr, m.list.GetNextUpTime());
    // The shift to UTC is made in the written bytes only; the stored time keeps its own zone and
    // hour.
    EXPECT_EQ(8, m.list.GetNextUpTime()->zone);
    EXPECT_EQ(0, m.list.SetNextUpTime(nullptr));  // NULL changes nothing
    EXPECT_EQ(2005, m.list.GetNextUpTime()->year);
}

TEST(TBSCertList, VersionTwoCarriesIntegerOneAndExplicitExtensions) {
    MinimalList m;
    // The DER value counts from zero: 1 means version 2. It has to be set before AddExsion, which
    // drops extensions while the version is 0.
    m.list.SetVersion(1);
    Ext number(20, 0, crl_number_der(7));
    ASSERT_EQ(0, m.list.AddExsion(number.get()));
    const Bytes der = encoded_list(m.list);
    // Type 20 is the last arc of 2.5.29.20. The first octet packs two arcs, 2 * 40 + 5 = 85 = 55,
    // then 1D = 29 and 14 = 20. Critical is 0, the DEFAULT, so no BOOLEAN is written.
    const Bytes extension = seq({hex("06 03 55 1D 14"), tlv(0x04, crl_number_der(7))});
    EXPECT_EQ(seq({hex("02 01 01"), kSha1Rsa, m.name, utc("041231235959Z"), tlv(0xA0, seq({extension}))}), der);

    // Version 0 leaves the extensions out, though they are held.
    m.list.SetVersion(0);
    EXPECT_EQ(seq({kSha1Rsa, m.name, utc("041231235959Z")}), encoded_list(m.list));
    // The count comes after the encoding because GetExsCount moves a version-0 list to version 1.
    // Asked earlier, it would bring the extensions back into the bytes compared above.
    EXPECT_EQ(1, m.list.GetExsCount());
}

TEST(TBSCertList, SetVersionIgnoresOtherValues) {
    C_KOA_TBSCertList list;
    // The setter takes 0 and 1 only. Other values are dropped without an error, so a return of 0
    // does not show that the version has changed.
    for (long v : {2L, -1L, 3L}) {
        EXPECT_EQ(0, list.SetVersion(v));
        EXPECT_EQ(0, list.GetVersion());
    }
    list.SetVersion(1);
    list.SetVersion(2);
    // A rejected value leaves the version that was set before; it does not reset it to 0.
    EXPECT_EQ(1, list.GetVersion());
}

TEST(TBSCertList, ExtensionSlots) {
    MinimalList m;
    C_KOA_TBSCertList& list = m.list;
    Ext number(20, 0, crl_number_der(1));
    EXPECT_EQ(0, list.AddExsion(number.get()));  // version 0: ignored
    EXPECT_EQ(0, list.GetVersion());
    EXPECT_EQ(0, list.GetExsCount());  // ... and this switches to version 2
    EXPECT_EQ(1, list.GetVersion());
    // The same call that was dropped above now stores the extension, since the count query has
    // raised the version.
    EXPECT_EQ(0, list.AddExsion(number.get()));
    EXPECT_EQ(1, list.GetExsCount());

    // Three ways of giving no value: no structure, a structure with a null value, and a value of
    // length zero. They share the code -5, and the count further down shows that none of them took
    // a slot.
    certextension_struct no_value = {20, 0, nullptr};
    Bytes nothing;
    View empty(nothing);
    certextension_struct empty_value = {20, 0, empty.get()};
    EXPECT_EQ(-5, list.AddExsion(nullptr));
    EXPECT_EQ(-5, list.AddExsion(&no_value));
    EXPECT_EQ(-5, list.AddExsion(&empty_value));

    // The list grows past the six slots it once had; the same extension
    // twice is refused (a list that no reader may take).
    EXPECT_EQ(-5, list.AddExsion(number.get()));
    // Seven further types, each different, so none is refused as a duplicate. With type 20 already
    // held this makes eight.
    for (long type : {27L, 28L, 35L, 18L, 48L, 50L, 9L}) {
        Ext more(type, 0, hex("30 00"));
        EXPECT_EQ(0, list.AddExsion(more.get())) << type;
    }
    EXPECT_EQ(8, list.GetExsCount());
    // Slots are numbered from 1 to the count, so 0 and 9 lie just outside on either side and give
    // null.
    EXPECT_EQ(nullptr, list.GetExsion(0));
    EXPECT_EQ(nullptr, list.GetExsion(9));
    ASSERT_NE(nullptr, list.GetExsion(8));
    // Extensions without a number go by identifier, up to 256.
    for (int i = 0; i < KOA_MAX_EXTENSIONS; ++i) {
        std::string oid = "1.3.6.1.4.1.311.21." + std::to_string(i);
        View o(oid);
        Bytes value = hex("02 01 00");
        View v(value);
        selfdefext_struct self = {o, 0, v};
        ASSERT_EQ(0, list.AddSelfExt(&self)) << i;
    }
    std::string oid = "1.2.3";
    View o(oid);
    selfdefext_struct one_more = {o, 0, number.view.get()};
    // The identifier 1.2.3 is new, so the refusal is about room: -6 means full, while -5 is the
    // code for a duplicate or a missing value. The eight numbered extensions do not count towards
    // this limit.
    EXPECT_EQ(-6, list.AddSelfExt(&one_more));
    EXPECT_EQ(KOA_MAX_EXTENSIONS, list.GetSelfExtCont());
    C_KOA_TBSCertList back;
    // Decoding sorts the extensions into the two sets again: those with a known number go to
    // GetExsion, the others to GetSelfExt. Index 256 is the one added with i = 255.
    ASSERT_EQ(0, decode(back, encoded_list(list)));
    EXPECT_EQ(8, back.GetExsCount());
    EXPECT_EQ(KOA_MAX_EXTENSIONS, back.GetSelfExtCont());
    EXPECT_STREQ("1.3.6.1.4.1.311.21.255", reinterpret_cast<char*>(back.GetSelfExt(256)->oid->data));

    // The slot holds a copy: changing the caller's bytes changes nothing.
    number.bytes[2] = 0x55;
    EXPECT_EQ(crl_number_der(1), bytes_of(list.GetExsion(1)->value));
    EXPECT_EQ(20, list.GetExsion(1)->type);
}

// At list level, an extension whose type has no known encoding is accepted by AddExsion and
// silently left out by Encode. The same type in an entry makes Encode fail, as a later test shows.
TEST(TBSCertList, ListExtensionThatCannotBeWrittenIsSkipped) {
    MinimalList m;
    m.list.SetVersion(1);
    Ext unknown(255, 0, hex("05 00"));
    Ext not_written(49, 0, hex("05 00"));
    EXPECT_EQ(0, m.list.AddExsion(unknown.get()));
    // With nothing writable left, the [0] wrapper goes too. An empty one would be refused by
    // Decode.
    EXPECT_EQ(seq({hex("02 01 01"), kSha1Rsa, m.name, utc("041231235959Z")}), encoded_list(m.list));
    // Placed between two types that are not written, so skipping one must not lose its neighbour.
    // Critical 255 is written as BOOLEAN TRUE, 01 01 FF.
    Ext number(20, 255, crl_number_der(2));
    m.list.AddExsion(number.get());
    m.list.AddExsion(not_written.get());
    const Bytes extension = seq({hex("06 03 55 1D 14 01 01 FF"), tlv(0x04, crl_number_der(2))});
    EXPECT_EQ(seq({hex("02 01 01"), kSha1Rsa, m.name, utc("041231235959Z"), tlv(0xA0, seq({extension}))}),
              encoded_list(m.list));
}

TEST(TBSCertList, EntriesKeepTheirOrderAndSerialsGetASignOctet) {
    MinimalList m;
    const datetime_struct when = date(2004, 6, 1, 12, 0, 0);
    // The serials are deliberately out of numeric order: 03 must stay ahead of 01. The third has
    // its top bit set, so as a bare INTEGER 02 01 80 it would be negative; it is written as 02 02
    // 00 80.
    add_entry(m.list, hex("03"), when);
    add_entry(m.list, hex("01"), when);
    add_entry(m.list, hex("80"), when);
    EXPECT_EQ(3, m.list.GetRevokedCertCount());
    EXPECT_EQ(nullptr, m.list.GetRevokedCert(0));
    EXPECT_EQ(nullptr, m.list.GetRevokedCert(4));
    EXPECT_EQ(nullptr, m.list.GetRevokedCert(-1));

    const Bytes date_der = utc("040601120000Z");
    const Bytes entries = seq({seq({hex("02 01 03"), date_der}), seq({hex("02 01 01"), date_der}),
                               seq({hex("02 02 00 80"), date_der})});
    const Bytes der = encoded_list(m.list);
    EXPECT_EQ(seq({kSha1Rsa, m.name, utc("041231235959Z"), entries}), der);

    C_KOA_TBSCertList back;
    ASSERT_EQ(0, decode(back, der));
    ASSERT_EQ(3, back.GetRevokedCertCount());
    EXPECT_EQ(hex("03"), bytes_of(back.GetRevokedCert(1)->GetSerialNumber()));
    // The sign octet exists only in the DER. Decode removes it, so the getter returns the same
    // single byte 80 that was set.
    EXPECT_EQ(hex("80"), bytes_of(back.GetRevokedCert(3)->GetSerialNumber()));
    EXPECT_EQ(12, back.GetRevokedCert(3)->GetRevokedTime()->hour);
}

// One incomplete entry fails the whole list, even next to a complete one. The bare entry gets its
// fields one by one, and the code stays -5 until both are present and valid.
TEST(TBSCertList, EntryWithoutDateOrSerialIsRefused) {
    MinimalList m;
    add_entry(m.list, hex("01"), date(2004, 6, 1));
    ASSERT_EQ(0, m.list.AddRevokedCert());
    C_KOA_REVOKEDCERT* bare = m.list.GetRevokedCert(2);
    long rc = 0;
    encoded_list(m.list, &rc);
    EXPECT_EQ(-5, rc);
    Bytes serial = hex("02");
    View s(serial);
    bare->SetSerialNumber(s);
    encoded_list(m.list, &rc);
    EXPECT_EQ(-5, rc);  // still no date
    datetime_struct leap = date(2004, 6, 1, 0, 0, 60);
    bare->SetRevokedTime(&leap);
    encoded_list(m.list, &rc);
    EXPECT_EQ(-5, rc);
    leap.second = 59;
    bare->SetRevokedTime(&leap);
    encoded_list(m.list, &rc);
    // On success the code is a positive number and not 0, unlike the setters and Decode.
    EXPECT_GT(rc, 0);

    MinimalList n;
    ASSERT_EQ(0, n.list.AddRevokedCert());
    datetime_struct when = date(2004, 6, 1);
    // The other half of the rule: here the date is present and the serial is missing. A new list
    // is used because the entry above already has its serial.
    n.list.GetRevokedCert(1)->SetRevokedTime(&when);
    encoded_list(n.list, &rc);
    EXPECT_EQ(-5, rc);
}

TEST(RevokedCert, ExtensionsFollowTheEntryVersion) {
    // An entry starts at version 0 unless the constructor is told otherwise, and the version
    // decides whether extensions are taken or dropped.
    C_KOA_REVOKEDCERT v1;
    C_KOA_REVOKEDCERT v2(1);
    Ext reason(21, 0, reason_der(1));
    EXPECT_EQ(0, v1.AddExsion(reason.get()));
    // Unlike the list's count, an entry's count leaves the version alone: the AddSelfExt on v1
    // further down is still ignored.
    EXPECT_EQ(0, v1.GetExsCount());
    EXPECT_EQ(0, v2.AddExsion(reason.get()));
    EXPECT_EQ(1, v2.GetExsCount());
    EXPECT_EQ(-5, v2.AddExsion(nullptr));
    EXPECT_EQ(-5, v2.AddExsion(reason.get()));  // the same extension twice
    for (long type : {23L, 24L, 29L}) {
        Ext more(type, 0, hex("30 00"));
        EXPECT_EQ(0, v2.AddExsion(more.get())) << type;
    }
    EXPECT_EQ(nullptr, v2.GetExsion(5));
    EXPECT_EQ(nullptr, v2.GetExsion(0));
    EXPECT_EQ(nullptr, v1.GetExsion(1));
    // Slots keep the order of insertion: 21, 23, 24, 29, so the fourth is 29.
    EXPECT_EQ(29, v2.GetExsion(4)->type);
    std::string oid = "1.2.3.4";
    View o(oid);
    selfdefext_struct self = {o, 0, reason.view.get()};
    EXPECT_EQ(0, v1.AddSelfExt(&self));  // ignored at version 0
    EXPECT_EQ(0, v1.GetSelfExtCont());
    EXPECT_EQ(0, v2.AddSelfExt(&self));
    // Extensions without a number are compared by identifier, and a repeat gets the same -5 as a
    // numbered one.
    EXPECT_EQ(-5, v2.AddSelfExt(&self));
    EXPECT_EQ(1, v2.GetSelfExtCont());
}

TEST(TBSCertList, EncodeGivesEveryEntryTheListVersion) {
    MinimalList m;
    C_KOA_REVOKEDCERT* entry = add_entry(m.list, hex("05"), date(2004, 6, 1));
    Ext reason(21, 0, reason_der(4));
    EXPECT_EQ(0, entry->AddExsion(reason.get()));
    EXPECT_EQ(0, entry->GetExsCount());  // made at version 0

    m.list.SetVersion(1);
    // This call is a step of the test and not just a snapshot: Encode hands the list's version to
    // the entries. Without it the AddExsion below would be dropped as it was above.
    const Bytes before = encoded_list(m.list);  // now the entry is at version 1 too
    EXPECT_EQ(0, entry->AddExsion(reason.get()));
    EXPECT_EQ(1, entry->GetExsCount());
    const Bytes with_reason = encoded_list(m.list);
    const Bytes reason_ext = seq({hex("06 03 55 1D 15"), tlv(0x04, reason_der(4))});
    EXPECT_EQ(seq({hex("02 01 01"), kSha1Rsa, m.name, utc("041231235959Z"),
                   seq({seq({hex("02 01 05"), utc("040601000000Z"), seq({reason_ext})})})}),
              with_reason);
    EXPECT_NE(before, with_reason);
    EXPECT_EQ(with_reason, encoded_list(m.list));  // Encode changes nothing else

    // Going back to version 0 removes the version INTEGER and the entry's extensions from the
    // output, since a version-1 list may carry neither.
    m.list.SetVersion(0);
    EXPECT_EQ(seq({kSha1Rsa, m.name, utc("041231235959Z"), seq({seq({hex("02 01 05"), utc("040601000000Z")})})}),
              encoded_list(m.list));
}

TEST(TBSCertList, EntryExtensionThatCannotBeWrittenEndsEncode) {
    MinimalList m;
    // Set before the entry is added, because a new entry takes the version the list has at that
    // moment. At version 0 the unknown extension would be dropped and Encode would succeed.
    m.list.SetVersion(1);
    C_KOA_REVOKEDCERT* entry = add_entry(m.list, hex("05"), date(2004, 6, 1));
    Ext unknown(255, 0, hex("05 00"));
    entry->AddExsion(unknown.get());
    long rc = 0;
    encoded_list(m.list, &rc);
    // The code matches the one for an algorithm that cannot be written. An entry extension is not
    // skipped, so the caller learns that the entry would have lost something.
    EXPECT_EQ(-2, rc);
}

TEST(TBSCertList, CopiesAreIndependent) {
    MinimalList m;
    m.list.SetVersion(1);
    C_KOA_REVOKEDCERT* entry = add_entry(m.list, hex("0A"), date(2004, 6, 1));
    Ext reason(21, 0, reason_der(1));
    entry->AddExsion(reason.get());
    Ext number(20, 0, crl_number_der(3));
    m.list.AddExsion(number.get());
    // Taken when the list has an entry, an entry extension and a list extension, so that a part
    // shared between copies would show up in a later comparison.
    const Bytes original = encoded_list(m.list);

    {
        // The copy is changed and then destroyed at the end of this block. The comparison after it
        // therefore also catches storage that the two would share and the copy's destructor would
        // release.
        C_KOA_TBSCertList copy(m.list);
        EXPECT_EQ(original, encoded_list(copy));
        EXPECT_NE(m.list.GetRevokedCert(1), copy.GetRevokedCert(1));
        Bytes other = hex("0B");
        View o(other);
        copy.GetRevokedCert(1)->SetSerialNumber(o);
        copy.AddRevokedCert();
        datetime_struct later = date(2010, 1, 1);
        copy.SetThisUpTime(&later);
    }
    EXPECT_EQ(original, encoded_list(m.list));

    C_KOA_TBSCertList assigned;
    MinimalList other;
    add_entry(other.list, hex("01"), date(2001, 1, 1));
    // Assigned twice so that the second assignment has to replace an existing entry: the count
    // must be 1 and not 2. The self-assignment then checks that the content is not freed before it
    // is read.
    assigned = other.list;
    assigned = m.list;
    assigned = assigned;
    EXPECT_EQ(original, encoded_list(assigned));
    EXPECT_EQ(1, assigned.GetRevokedCertCount());

    C_KOA_REVOKEDCERT entry_copy(*entry);
    C_KOA_REVOKEDCERT entry_assigned;
    entry_assigned = entry_copy;
    EXPECT_EQ(1, entry_assigned.GetExsCount());
    // Different addresses show that the extension itself was copied and not just the pointer to
    // it.
    EXPECT_NE(entry->GetExsion(1), entry_assigned.GetExsion(1));
    EXPECT_EQ(bytes_of(entry->GetSerialNumber()), bytes_of(entry_assigned.GetSerialNumber()));
}

TEST(TBSCertList, ManyEntriesRoundTrip) {
    MinimalList m;
    m.list.SetVersion(1);
    const long n = 20000;
    const datetime_struct when = date(2020, 3, 4, 5, 6, 7);
    Ext reason(21, 0, reason_der(1));
    for (long i = 0; i < n; ++i) {
        // Three bytes with a first octet of 10: i stays below 65536, so i >> 16 is 0. The top bit
        // is clear and the first octet is not 00, so no serial needs a sign octet or has a
        // superfluous one, and each is unique.
        Bytes serial = {static_cast<unsigned char>(0x10 + (i >> 16)), static_cast<unsigned char>(i >> 8),
                        static_cast<unsigned char>(i)};
        add_entry(m.list, serial, when)->AddExsion(reason.get());
    }
    ASSERT_EQ(n, m.list.GetRevokedCertCount());
    const Bytes der = encoded_list(m.list);
    C_KOA_TBSCertList back;
    ASSERT_EQ(0, decode(back, der));
    ASSERT_EQ(n, back.GetRevokedCertCount());
    // The last index is 19999 = 4E1F in hex, because 78 * 256 + 31 = 19999, which gives 10 4E 1F.
    EXPECT_EQ(hex("10 4E 1F"), bytes_of(back.GetRevokedCert(n)->GetSerialNumber()));
    EXPECT_EQ(der, encoded_list(back));
}

// ---- Decode ----------------------------------------------------------------

TEST(TBSCertListDecode, VersionTwoEntriesWithReasonCodes) {
    const Bytes name = issuer();
    const Bytes reason_ext = seq({hex("06 03 55 1D 15"), tlv(0x04, reason_der(1))});
    // Written by hand rather than by the encoder, so that an error made alike in both directions
    // cannot hide. The first entry has a reason code and the second has no extensions.
    const Bytes der = seq({hex("02 01 01"), kSha1Rsa, name, utc("041231235959Z"),
                           tlv(0x18, bytes_of(std::string("20510101000000Z"))),
                           seq({seq({hex("02 01 05"), utc("040601000000Z"), seq({reason_ext})}),
                                seq({hex("02 01 06"), utc("040602000000Z")})})});
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, der));
    EXPECT_EQ(1, list.GetVersion());
    EXPECT_EQ(6, list.GetSignAlgo());
    EXPECT_EQ(name, bytes_of(list.GetIssuerName()));
    ASSERT_NE(nullptr, list.GetNextUpTime());
    // timetype records the tag that was read: 2 for GeneralizedTime, 1 for UTCTime. Encode uses it
    // to write the same tag again.
    EXPECT_EQ(2, list.GetNextUpTime()->timetype);
    EXPECT_EQ(2051, list.GetNextUpTime()->year);
    EXPECT_EQ(1, list.GetThisUpTime()->timetype);
    EXPECT_EQ(2004, list.GetThisUpTime()->year);
    // The reason code belongs to the first entry and must not be counted among the list's own
    // extensions.
    EXPECT_EQ(0, list.GetExsCount());
    ASSERT_EQ(2, list.GetRevokedCertCount());

    C_KOA_REVOKEDCERT* first = list.GetRevokedCert(1);
    ASSERT_EQ(1, first->GetExsCount());
    EXPECT_EQ(21, first->GetExsion(1)->type);
    EXPECT_EQ(0, first->GetExsion(1)->critical);
    EXPECT_EQ(reason_der(1), bytes_of(first->GetExsion(1)->value));
    // Entries of a version-2 list take version 2, with or without extensions.
    Ext reason(21, 0, reason_der(2));
    C_KOA_REVOKEDCERT* second = list.GetRevokedCert(2);
    EXPECT_EQ(0, second->GetExsCount());
    EXPECT_EQ(0, second->GetRevokedTime()->zone);
    EXPECT_EQ(0, second->AddExsion(reason.get()));
    EXPECT_EQ(1, second->GetExsCount());
}

TEST(TBSCertListDecode, VersionOneListLeavesVersionZero) {
    MinimalList m;
    add_entry(m.list, hex("07"), date(2004, 6, 1));
    const Bytes v1 = encoded_list(m.list);

    C_KOA_TBSCertList fresh;
    ASSERT_EQ(0, decode(fresh, v1));
    EXPECT_EQ(0, fresh.GetVersion());
    Ext reason(21, 0, reason_der(1));
    // The entries of a version-1 list stay at version 0, so the extension is accepted with 0 but
    // not stored, and the list still encodes to the bytes it was read from.
    EXPECT_EQ(0, fresh.GetRevokedCert(1)->AddExsion(reason.get()));
    EXPECT_EQ(0, fresh.GetRevokedCert(1)->GetExsCount());
    EXPECT_EQ(v1, encoded_list(fresh));
}

TEST(TBSCertListDecode, ReplacesEveryFieldOfAnEarlierList) {
    // A version-2 list with nextUpdate, entries and extensions...
    MinimalList m;
    m.list.SetVersion(1);
    datetime_struct next = date(2005, 1, 1);
    m.list.SetNextUpTime(&next);
    Ext number(20, 0, crl_number_der(9));
    m.list.AddExsion(number.get());
    // A repeat of the same extension is refused, so the list holds just one before it is
    // overwritten.
    m.list.AddExsion(number.get());
    add_entry(m.list, hex("01"), date(2004, 6, 1));
    add_entry(m.list, hex("02"), date(2004, 6, 1));

    // ...then a version-1 list without any of them: the object describes the
    // second list only, and writes it back unchanged.
    MinimalList plain;
    add_entry(plain.list, hex("03"), date(2004, 6, 2));
    const Bytes v1 = encoded_list(plain.list);
    // Decode replaces the old content instead of adding to it; the one entry read here takes the
    // place of the two held before.
    ASSERT_EQ(0, decode(m.list, v1));
    EXPECT_EQ(0, m.list.GetVersion());
    EXPECT_EQ(nullptr, m.list.GetNextUpTime());
    EXPECT_EQ(nullptr, m.list.GetExsion(1));
    EXPECT_EQ(1, m.list.GetRevokedCertCount());
    EXPECT_EQ(v1, encoded_list(m.list));
    // Asked last because on a version-0 list this call raises the version to 1, which would change
    // the encoding compared above.
    EXPECT_EQ(0, m.list.GetExsCount());
}

TEST(TBSCertListDecode, BytesAfterTheListAreRefused) {
    MinimalList m;
    const Bytes der = encoded_list(m.list);
    C_KOA_TBSCertList list;
    // The outer length must cover the whole input; surplus bytes are an error and are not ignored.
    // The same object then decodes the exact bytes, so a refusal leaves it usable.
    EXPECT_EQ(-1, decode(list, concat({der, hex("00 00 30")})));
    ASSERT_EQ(0, decode(list, der));
    EXPECT_EQ(der, encoded_list(list));
}

TEST(TBSCertListDecode, UnknownIdentifiersAreKept) {
    // An algorithm without number, an unknown critical extension of 13
    // arcs and a negative entry serial: all read, all written back.
    const Bytes name = issuer();
    // Twelve content octets give thirteen arcs: 2A packs 1 and 2, and 03 to 0D add eleven more.
    const Bytes unknown = seq({hex("06 0C 2A 03 04 05 06 07 08 09 0A 0B 0C 0D 01 01 FF"), tlv(0x04, hex("05 00"))});
    const Bytes number = seq({hex("06 03 55 1D 14"), tlv(0x04, crl_number_der(7))});
    // FF 7F is -129. The FF is needed here, since 7F alone would be +127, so it is no superfluous
    // octet.
    const Bytes entry = seq({hex("02 02 FF 7F"), utc("040601000000Z")});
    const Bytes other_alg = hex("30 07 06 03 2A 03 04 05 00");
    const Bytes der = seq({hex("02 01 01"), other_alg, name, utc("041231235959Z"), seq({entry}),
                           tlv(0xA0, seq({unknown, number}))});
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, der));
    // 255 stands for an algorithm without a number. The bytes of its identifier are kept as well,
    // or the list could not be written back unchanged.
    EXPECT_EQ(255, list.GetSignAlgo());
    ASSERT_EQ(1, list.GetRevokedCertCount());
    EXPECT_EQ(1, list.GetRevokedCert(1)->GetSerialNegative());
    // A negative serial keeps its leading FF, unlike the 00 that is removed from a positive one;
    // the sign is reported separately.
    EXPECT_EQ(hex("FF 7F"), bytes_of(list.GetRevokedCert(1)->GetSerialNumber()));
    ASSERT_EQ(1, list.GetSelfExtCont());
    EXPECT_STREQ("1.2.3.4.5.6.7.8.9.10.11.12.13", reinterpret_cast<char*>(list.GetSelfExt(1)->oid->data));
    EXPECT_EQ(255, list.GetSelfExt(1)->critical);
    EXPECT_EQ(hex("05 00"), bytes_of(list.GetSelfExt(1)->value));
    ASSERT_EQ(1, list.GetExsCount());
    EXPECT_EQ(20, list.GetExsion(1)->type);
    // The signed CRL round-trips too, its outer algorithm the inner one.
    const Bytes crl = seq({der, other_alg, hex("03 02 00 01")});
    C_KOA_CRL signed_crl;
    ASSERT_EQ(0, decode(signed_crl, crl));
    // The unknown extension comes before the numbered one, and they are held in separate sets, yet
    // the bytes come back in the order they were read.
    EXPECT_EQ(crl, encoded(signed_crl));
    // OpenSSL reads what we read.
    Crl theirs = d2i_crl(crl);
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(2, X509_CRL_get_ext_count(theirs.get()));
}

// Hostile and malformed lists: every one gets its code and leaves the object
// as it was.
TEST(TBSCertListDecode, MalformedListsAreRefused) {
    const Bytes name = issuer();
    const Bytes this_update = utc("041231235959Z");
    const Bytes reason_ext = seq({hex("06 03 55 1D 15"), tlv(0x04, reason_der(1))});
    const Bytes entry = seq({hex("02 01 05"), utc("040601000000Z")});
    // Builds a list with version, algorithm, issuer and thisUpdate in place and appends what the
    // case gives. The version is 2 because extensions in a version-1 list are refused for that
    // reason alone, which would hide the defect under test.
    auto list_of = [&](std::initializer_list<Bytes> tail) {
        Bytes content = concat({hex("02 01 01"), kSha1Rsa, name, this_update});
        for (const Bytes& t : tail) content.insert(content.end(), t.begin(), t.end());
        return tlv(0x30, content);
    };
    // 256 extensions without number, and one more.
    Bytes full;
    for (int i = 0; i < 256; ++i) {
        // The third arc takes two base-128 octets and equals 128 + i: for i = 200 they are 82 48,
        // or 2 * 128 + 72 = 328. The first is never 80, so the form is minimal, and the
        // identifiers all differ.
        const Bytes id = {0x2A, 0x03, static_cast<unsigned char>(0x81 + (i >> 7)), static_cast<unsigned char>(i & 0x7F)};
        full = concat({full, seq({tlv(0x06, id), tlv(0x04, hex("05 00"))})});
    }
    // 1.2.4 is not among the 256, so this exceeds the limit without also being a duplicate: the
    // code is -6 and not -1.
    const Bytes one_more = concat({full, seq({hex("06 02 2A 04"), tlv(0x04, hex("05 00"))})});
    const Bytes number_ext = seq({hex("06 03 55 1D 14"), tlv(0x04, crl_number_der(1))});

    struct Case {
        const char* what;
        Bytes der;
        // The expected result: -1 for malformed or non-DER input, -6 for more extensions than can
        // be held.
        long code;
    } cases[] = {
        {"not a SEQUENCE", hex("31 03 02 01 01"), -1},
        {"empty SEQUENCE", hex("30 00"), -1},
        {"indefinite length", concat({hex("30 80"), kSha1Rsa, name, this_update, hex("00 00")}), -1},
        {"length past the input", concat({hex("30 7F"), kSha1Rsa}), -1},
        {"no algorithm", seq({name, this_update}), -1},
        {"no thisUpdate", seq({kSha1Rsa, name}), -1},
        {"thisUpdate of another type", seq({kSha1Rsa, name, tlv(0x04, bytes_of(std::string("041231235959Z")))}), -1},
        {"issuer not a Name", seq({kSha1Rsa, hex("30 03 02 01 01"), this_update}), -1},
        {"empty version", seq({hex("02 00"), kSha1Rsa, name, this_update}), -1},
        {"version 3", seq({hex("02 01 02"), kSha1Rsa, name, this_update}), -1},
        {"negative version", seq({hex("02 01 FF"), kSha1Rsa, name, this_update}), -1},
        {"seconds 60 in thisUpdate", seq({kSha1Rsa, name, utc("041231235960Z")}), -1},
        {"seconds 60 in nextUpdate", list_of({utc("050101000060Z")}), -1},
        {"empty thisUpdate", seq({kSha1Rsa, name, hex("17 00")}), -1},
        {"year not digits", seq({kSha1Rsa, name, utc("A41231235959Z")}), -1},
        {"entry without date", list_of({seq({seq({hex("02 01 05")})})}), -1},
        {"entry date of another type", list_of({seq({seq({hex("02 01 05"), hex("04 01 00")})})}), -1},
        {"entry without serial", list_of({seq({seq({utc("040601000000Z")})})}), -1},
        {"entry with empty serial", list_of({seq({seq({hex("02 00"), utc("040601000000Z")})})}), -1},
        {"entry serial with a superfluous 00", list_of({seq({seq({hex("02 02 00 05"), utc("040601000000Z")})})}), -1},
        {"entry serial with a superfluous FF", list_of({seq({seq({hex("02 02 FF 85"), utc("040601000000Z")})})}), -1},
        {"entry date seconds 60", list_of({seq({entry, seq({hex("02 01 06"), utc("040601000060Z")})})}), -1},
        {"entry with trailing element",
         list_of({seq({seq({hex("02 01 05"), utc("040601000000Z"), seq({reason_ext}), hex("05 00")})})}), -1},
        {"entry extensions not Extensions", list_of({seq({seq({hex("02 01 05"), utc("040601000000Z"), seq({hex("02 01 01")})})})}), -1},
        {"entry not a SEQUENCE", list_of({seq({hex("31 00")})}), -1},
        {"issuer with an empty RDN", seq({kSha1Rsa, hex("30 02 31 00"), this_update}), -1},
        {"257 entry extensions", list_of({seq({seq({hex("02 01 05"), utc("040601000000Z"), tlv(0x30, one_more)})})}), -6},
        {"257 list extensions", list_of({tlv(0xA0, tlv(0x30, one_more))}), -6},
        {"explicit version 1 (02 01 00)", seq({hex("02 01 00"), kSha1Rsa, name, this_update}), -1},
        {"version with a superfluous 00", seq({hex("02 02 00 01"), kSha1Rsa, name, this_update}), -1},
        {"v1 list with list extensions", seq({kSha1Rsa, name, this_update, tlv(0xA0, seq({number_ext}))}), -1},
        {"v1 list with entry extensions",
         seq({kSha1Rsa, name, this_update, seq({seq({hex("02 01 05"), utc("040601000000Z"), seq({reason_ext})})})}), -1},
        {"empty revokedCertificates", list_of({hex("30 00")}), -1},
        {"empty list extensions", list_of({hex("A0 02 30 00")}), -1},
        {"empty entry extensions", list_of({seq({seq({hex("02 01 05"), utc("040601000000Z"), hex("30 00")})})}), -1},
        {"the same list extension twice", list_of({tlv(0xA0, seq({number_ext, number_ext}))}), -1},
        {"the same entry extension twice",
         list_of({seq({seq({hex("02 01 05"), utc("040601000000Z"), seq({reason_ext, reason_ext})})})}), -1},
        {"extension with an empty value", list_of({tlv(0xA0, seq({seq({hex("06 03 2A 03 04 04 00")})}))}), -1},
        {"extension with BOOLEAN 01 (DER TRUE is FF)",
         list_of({tlv(0xA0, seq({seq({hex("06 03 2A 03 04 01 01 01 04 02 05 00")})}))}), -1},
        {"extension with an explicit FALSE (the DEFAULT)",
         list_of({tlv(0xA0, seq({seq({hex("06 03 2A 03 04 01 01 00 04 02 05 00")})}))}), -1},
        {"extensions not explicit", list_of({tlv(0x30, seq({entry})), seq({reason_ext})}), -1},
        {"element after the extensions", list_of({tlv(0xA0, seq({reason_ext})), hex("05 00")}), -1},
        {"two elements inside [0]", list_of({tlv(0xA0, concat({seq({reason_ext}), hex("05 00")}))}), -1},
        {"[1] in place of [0]", list_of({tlv(0xA1, seq({reason_ext}))}), -1},
        {"nextUpdate after the entries", list_of({seq({entry}), utc("050101000000Z")}), -1},
        {"extension without value", list_of({tlv(0xA0, seq({seq({hex("06 03 55 1D 14")})}))}), -1},
        {"extension with long BOOLEAN", list_of({tlv(0xA0, seq({seq({hex("06 03 55 1D 14 01 02 FF FF 04 00")})}))}), -1},
        {"malformed identifier", list_of({tlv(0xA0, seq({seq({hex("06 02 2A 83 04 00")})}))}), -1},
    };

    // The object holds a list of its own, which no failure may touch.
    MinimalList held;
    add_entry(held.list, hex("42"), date(2003, 3, 3));
    const Bytes before = encoded_list(held.list);
    // One object goes through all the cases, and its encoding is compared after each. A decoder
    // that stored fields before the whole input was checked would be caught at the first case that
    // fails late.
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, decode(held.list, c.der)) << c.what;
        EXPECT_EQ(before, encoded_list(held.list)) << c.what;
    }
    // 256 are fine, and come back byte for byte.
    C_KOA_TBSCertList list;
    // The list level carries 257 extensions here, one numbered and 256 without a number. It is
    // accepted because the limit applies to the latter set alone.
    const Bytes most = list_of({seq({seq({hex("02 01 05"), utc("040601000000Z"), tlv(0x30, full)})}),
                                tlv(0xA0, tlv(0x30, concat({number_ext, full})))});
    ASSERT_EQ(0, decode(list, most));
    EXPECT_EQ(1, list.GetExsCount());
    EXPECT_EQ(256, list.GetSelfExtCont());
    EXPECT_EQ(256, list.GetRevokedCert(1)->GetSelfExtCont());
    EXPECT_EQ(most, encoded_list(list));
}

TEST(TBSCertListDecode, EveryTruncationIsRefused) {
    MinimalList m;
    m.list.SetVersion(1);
    datetime_struct next = date(2005, 1, 1);
    m.list.SetNextUpTime(&next);
    // A value above 255 needs two octets, so the cuts below also fall inside a longer INTEGER. The
    // critical reason code and the serial FF likewise add a BOOLEAN and a sign octet to the bytes
    // being cut.
    Ext number(20, 0, crl_number_der(300));
    m.list.AddExsion(number.get());
    Ext reason(21, 255, reason_der(3));
    add_entry(m.list, hex("01 02 03"), date(2004, 6, 1))->AddExsion(reason.get());
    add_entry(m.list, hex("FF"), date(2004, 6, 2));
    const Bytes der = encoded_list(m.list);
    // Starts at 1 because a length of 0 is an argument error with code -5. Stops before the full
    // size, which would be a valid list; at any shorter length the outer SEQUENCE claims more than
    // is there.
    for (size_t n = 1; n < der.size(); ++n) {
        // A copy of exactly n bytes, so that ASan sees any read past them.
        std::vector<unsigned char> cut(der.begin(), der.begin() + static_cast<long>(n));
        C_KOA_TBSCertList list;
        EXPECT_EQ(-1, list.Decode(static_cast<long>(n), cut.data())) << n;
    }
    // Every single-byte corruption gives a result code or a list, never a crash.
    for (size_t i = 0; i < der.size(); ++i) {
        Bytes bad = der;
        // XOR with a non-zero constant changes the byte whatever it was: 30 becomes 95. The result
        // may still be a valid list, for instance with another serial, so 0 is allowed too.
        bad[i] ^= 0xA5;
        C_KOA_TBSCertList list;
        const long rc = decode(list, bad);
        EXPECT_TRUE(rc == 0 || rc == -1 || rc == -6) << i << ": " << rc;
    }
}

TEST(TBSCertListDecode, ArgumentsAreChecked) {
    C_KOA_TBSCertList list;
    unsigned char byte = 0x30;
    // A length of zero or less, or a null pointer, gives -5 before any content is looked at; -1 is
    // left for bytes that were read and found malformed.
    EXPECT_EQ(-5, list.Decode(0, &byte));
    EXPECT_EQ(-5, list.Decode(-1, &byte));
    EXPECT_EQ(-5, list.Decode(10, nullptr));
}
