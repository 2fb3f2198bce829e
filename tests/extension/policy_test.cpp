// Certificate policies: PolicyInformation with its qualifiers, and the list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "extension/peer.h"

using namespace koatest;

namespace {

// Exercises C_KOA_PolicyInfo, which holds one policy identifier with its qualifiers, and
// C_KOA_CertPolicy, which holds a list of encoded policies. Small builders make DER from the
// inside out: a qualifier, then policy_of around it, then the value is decoded alone or through
// decode_in_list. Policies built by setters go the other way: identifier, AddQaul, type and
// content, Encode, then AddPolicy with the octets. Qualifier and policy indexes start at 1. After
// a failed Decode a PolicyInfo keeps what it had read, while the list stays as it was.
const char* const kCps = "06 08 2B 06 01 05 05 07 02 01";
// Kept as hex text, like the one above, so that it can be joined into longer hex strings as well
// as passed to hex(). The two identifiers differ in their last arc alone.
const char* const kUnotice = "06 08 2B 06 01 05 05 07 02 02";

// The array is not padded, because SetPolicyOID is told how many arcs to read. The list may hold
// at most 12.
void set_oid(C_KOA_PolicyInfo& pi, std::initializer_list<long> arcs) {
    long a[12];
    long n = 0;
    for (long v : arcs) a[n++] = v;
    ASSERT_EQ(0, pi.SetPolicyOID(&a, n));
}

// The getter's result is not checked. Instead n starts negative, so a getter that writes nothing
// gives an empty string and the unset arcs are never read.
std::string policy_oid(C_KOA_PolicyInfo& pi) {
    long arcs[12];
    long n = -7;
    pi.GetPolicyOID(&arcs, &n);
    return n < 0 ? "" : dotted(arcs);
}

// Zero filling makes count start at 0 and, with strncpy stopping one byte short of the field,
// keeps the organization terminated however long org is. The numbers must fit the array, as
// nothing here checks it.
noticeref_struct noticeref(const char* org, std::initializer_list<long> numbers) {
    noticeref_struct ref;
    std::memset(&ref, 0, sizeof(ref));
    std::strncpy(ref.organization, org, sizeof(ref.organization) - 1);
    for (long v : numbers) ref.noticeNumbers[ref.count++] = v;
    return ref;
}

// A PolicyInformation of 1.2.3.4 with these qualifiers.
Bytes policy_of(const Bytes& qualifiers) { return seq(concat({hex("06 03 2A 03 04"), seq(qualifiers)})); }
// Takes the qualifiers as hex text, for expectations spelled out byte by byte.
Bytes policy_with(const std::string& qualifier_hex) { return policy_of(hex(qualifier_hex)); }

// A policy read inside the list: C_KOA_CertPolicy checks each policy as
// C_KOA_PolicyInfo reads it, without keeping what it reads.
long decode_in_list(const Bytes& policy) {
    // Wraps the policy in a list of one and returns the list's code, so a test can require the
    // same verdict both alone and in a list.
    C_KOA_CertPolicy cp;
    return decode(cp, seq(policy));
}

// Tag 0x16 is IA5String, the type a CPS URI must have; the malformed cases below show 0x1A being
// refused in its place.
Bytes cps_qualifier(const std::string& uri) { return seq(concat({hex(kCps), tlv(0x16, bytes_of(uri))})); }
Bytes notice_qualifier(const Bytes& user_notice) { return seq(concat({hex(kUnotice), user_notice})); }

}  // namespace

TEST(PolicyInfo, IdentifierAndEmptyQualifiers) {
    C_KOA_PolicyInfo pi;
    EXPECT_EQ(0, pi.Encode(nullptr));  // no policy record
    EXPECT_EQ(0, pi.GetQaulCount());
    long arcs[12] = {2, 5, 29, 32, 0};
    // The array is good in the first two calls and just the count is out of range; in the third
    // the count is good and the array is null.
    EXPECT_EQ(-5, pi.SetPolicyOID(&arcs, 0));
    EXPECT_EQ(-5, pi.SetPolicyOID(&arcs, 13));
    EXPECT_EQ(-5, pi.SetPolicyOID(nullptr, 5));
    ASSERT_EQ(0, pi.SetPolicyOID(&arcs, 5));
    long got[12];
    long n = 0;
    ASSERT_EQ(0, pi.GetPolicyOID(&got, &n));
    EXPECT_EQ(5, n);
    // The array passed in had zeros after the fifth arc, and the fifth arc is itself 0. The count
    // tells them apart, and unused places come back as -1.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(i < 5 ? arcs[i] : -1, got[i]) << i;

    // 30 (L + 2) 06 L <L octets>: no qualifiers, no policyQualifiers
    const Bytes der = encoded(pi);
    // 2.5 becomes 2*40+5 = 0x55. The identifier element takes 6 bytes, which is the whole content.
    EXPECT_EQ(hex("30 06 06 04 55 1D 20 00"), der);
    C_KOA_PolicyInfo back;
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ("2.5.29.32.0", policy_oid(back));
    EXPECT_EQ(0, back.GetQaulCount());

    // Arcs that make no identifier are refused by the setter.
    C_KOA_PolicyInfo one_arc;
    // One arc alone has no encoding, and this setter says so at once, where the array setter of
    // C_KOA_PolicyMaps leaves it to Encode.
    long one[12] = {1};
    EXPECT_EQ(-5, one_arc.SetPolicyOID(&one, 1));
    // Under a first arc of 0 or 1 the second must stay below 40: 1*40+40 = 80 is already the code
    // of 2.0.
    long big_second[12] = {1, 40};
    EXPECT_EQ(-5, one_arc.SetPolicyOID(&big_second, 2));
    // The refused calls did not create a policy record, so Encode still has nothing to write.
    EXPECT_EQ(0, one_arc.Encode(nullptr));

    // The empty policyQualifiers that older writers put there is read and
    // written again as it came.
    const Bytes old = hex("30 08 06 04 55 1D 20 00 30 00");
    // back held the form without policyQualifiers just before, so whether the empty SEQUENCE is
    // written depends on the latest Decode.
    ASSERT_EQ(0, decode(back, old));
    EXPECT_EQ(0, back.GetQaulCount());
    EXPECT_EQ(old, encoded(back));
}

TEST(PolicyInfo, QualifierSettersAndIndexes) {
    C_KOA_PolicyInfo pi;
    char uri[] = "http://x/cps";
    // No policy record: 0 and nothing done.
    EXPECT_EQ(0, pi.SetQaulType(1, 1));
    EXPECT_EQ(0, pi.SetQaulCPSuri(1, uri));
    EXPECT_EQ(0, pi.SetQaulUserNotice(1, uri, nullptr));
    // 9 is a marker: if the getter wrote anything, the check below would see it change.
    long type = 9;
    EXPECT_EQ(0, pi.GetQaulType(1, &type));
    EXPECT_EQ(9, type);
    // An invalid type is refused even with no record, where a valid one gives 0.
    EXPECT_EQ(-5, pi.SetQaulType(1, 3));

    // The first AddQaul makes the record that the calls above found missing; from here on, indexes
    // are checked.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, pi.AddQaul()) << i;
    EXPECT_EQ(-6, pi.AddQaul());
    EXPECT_EQ(256, pi.GetQaulCount());
    EXPECT_EQ(-6, pi.SetQaulType(257, 1));
    EXPECT_EQ(-6, pi.SetQaulType(0, 1));
    EXPECT_EQ(-6, pi.GetQaulType(0, &type));
    EXPECT_EQ(-6, pi.SetQaulCPSuri(257, uri));
    EXPECT_EQ(-5, pi.SetQaulCPSuri(1, nullptr));
    EXPECT_EQ(nullptr, pi.GetQaulCPSuri(0));
    // A null URI has two meanings: index 0 above is out of range, while qualifier 1 exists but has
    // no URI yet.
    EXPECT_EQ(nullptr, pi.GetQaulCPSuri(1));
    // Qualifier 256 is the last valid index, and a new qualifier starts with type 0.
    EXPECT_EQ(0, pi.GetQaulType(256, &type));
    EXPECT_EQ(0, type);
    EXPECT_EQ(0, pi.SetQaulCPSuri(1, uri));
    uri[0] = 'X';  // the setter copied
    EXPECT_STREQ("http://x/cps", pi.GetQaulCPSuri(1));
    EXPECT_EQ(0, pi.Encode(nullptr));  // an identifier is still missing
}

TEST(PolicyInfo, WritesQualifiersByType) {
    C_KOA_PolicyInfo pi;
    set_oid(pi, {1, 2, 3, 4});
    char uri[] = "http://x/cps";
    pi.AddQaul();
    pi.SetQaulCPSuri(1, uri);  // type still 0: not written
    EXPECT_EQ(hex("30 05 06 03 2A 03 04"), encoded(pi));
    // The URI stored before the type was set is now written, so type and content may be set in
    // either order.
    pi.SetQaulType(1, 1);
    EXPECT_EQ(policy_with(to_hex(cps_qualifier(uri))), encoded(pi));

    C_KOA_PolicyInfo notice;
    set_oid(notice, {1, 2, 3, 4});
    notice.AddQaul();
    notice.SetQaulType(1, 2);
    EXPECT_EQ(hex("30 05 06 03 2A 03 04"), encoded(notice));  // no notice record yet
    char abc[] = "abc";
    notice.SetQaulUserNotice(1, abc, nullptr);
    // The qualifier's identifier takes 10 bytes and the notice 7, hence 0x11. The text was given
    // without a reference, so the notice holds one element.
    EXPECT_EQ(policy_with("30 11 " + std::string(kUnotice) + " 30 05 1A 03 61 62 63"), encoded(notice));

    noticeref_struct ref = noticeref("Org", {1, 300});
    notice.SetQaulUserNotice(1, nullptr, &ref);  // keeps the text
    // The reference comes before the text whatever the order of the setter calls. 300 is 0x012C,
    // so it takes two octets; the reference is 5 + 9 = 14 bytes (0x0E), the notice 16 + 5 = 21
    // (0x15), and with the identifier 33 (0x21).
    EXPECT_EQ(policy_with("30 21 " + std::string(kUnotice) +
                          " 30 15 30 0E 16 03 4F 72 67 30 07 02 01 01 02 02 01 2C 1A 03 61 62 63"),
              encoded(notice));

    // A reference with an empty organization, or without numbers, drops the
    // whole notice, its text included.
    noticeref_struct no_org = noticeref("", {1});
    // The text "abc" is still passed over as null, as in the call before, so what disappears from
    // the encoding is due to the reference.
    notice.SetQaulUserNotice(1, nullptr, &no_org);
    EXPECT_EQ(hex("30 05 06 03 2A 03 04"), encoded(notice));
    noticeref_struct no_number = noticeref("Org", {});
    notice.SetQaulUserNotice(1, nullptr, &no_number);
    EXPECT_EQ(hex("30 05 06 03 2A 03 04"), encoded(notice));
}

TEST(PolicyInfo, UserNoticeGetterAndSizes) {
    C_KOA_PolicyInfo pi;
    pi.AddQaul();
    pi.AddQaul();
    char text[KOA_NOTICE_TEXT_MAX + 2];
    // Text and reference are filled with known values first, so that a getter which should write
    // nothing can be caught writing.
    noticeref_struct ref = noticeref("junk", {5});
    std::strcpy(text, "unchanged");
    EXPECT_EQ(0, pi.GetQaulUserNotice(1, text, &ref));  // no notice: nothing written
    EXPECT_STREQ("unchanged", text);
    EXPECT_STREQ("junk", ref.organization);
    // Two qualifiers exist, so 3 is out of range, while index 1 without a notice was a plain 0.
    EXPECT_EQ(-6, pi.GetQaulUserNotice(3, text, &ref));

    noticeref_struct held = noticeref("Example Org", {1, 2, 3});
    ASSERT_EQ(0, pi.SetQaulUserNotice(1, nullptr, &held));
    // With a null text buffer the getter returns the size needed, the final zero included, so 1
    // for a notice that has a reference and no text. With a buffer it returns 0.
    EXPECT_EQ(1, pi.GetQaulUserNotice(1, nullptr, nullptr));  // the size of ""
    ASSERT_EQ(0, pi.GetQaulUserNotice(1, text, &ref));
    EXPECT_STREQ("", text);
    EXPECT_STREQ("Example Org", ref.organization);
    EXPECT_EQ(3, ref.count);
    EXPECT_EQ(3, ref.noticeNumbers[2]);

    char words[] = "Use only for testing";
    ASSERT_EQ(0, pi.SetQaulUserNotice(2, words, nullptr));
    // The text has 20 characters, so the size is 21. The reference is filled in even though no
    // text buffer was given.
    EXPECT_EQ(static_cast<long>(sizeof(words)), pi.GetQaulUserNotice(2, nullptr, &ref));
    EXPECT_EQ(0, ref.count);  // zero-filled: no reference held
    EXPECT_STREQ("", ref.organization);
    ASSERT_EQ(0, pi.GetQaulUserNotice(2, text, nullptr));
    EXPECT_STREQ(words, text);

    // The longest text fits in KOA_NOTICE_TEXT_MAX + 1 bytes; a longer one is refused.
    std::string longest(KOA_NOTICE_TEXT_MAX, 'a');
    std::string too_long(KOA_NOTICE_TEXT_MAX + 1, 'a');
    EXPECT_EQ(0, pi.SetQaulUserNotice(2, &longest[0], nullptr));
    EXPECT_EQ(KOA_NOTICE_TEXT_MAX + 1, pi.GetQaulUserNotice(2, nullptr, nullptr));
    // One byte over the limit is refused, and the size asked for next shows that the longest text
    // is still held.
    EXPECT_EQ(-5, pi.SetQaulUserNotice(2, &too_long[0], nullptr));
    EXPECT_EQ(KOA_NOTICE_TEXT_MAX + 1, pi.GetQaulUserNotice(2, nullptr, nullptr));

    // References the encoder could not read are refused whole.
    noticeref_struct bad = noticeref("Org", {1});
    // The numbers array has 16 places, so 17 would make a reader run past it; a negative count is
    // refused as well.
    bad.count = 17;
    EXPECT_EQ(-5, pi.SetQaulUserNotice(1, words, &bad));
    bad.count = -1;
    EXPECT_EQ(-5, pi.SetQaulUserNotice(1, words, &bad));
    bad.count = 1;
    // With every byte set, the field has no terminator and its length could not be found inside
    // it.
    std::memset(bad.organization, 'o', sizeof(bad.organization));  // no zero
    EXPECT_EQ(-5, pi.SetQaulUserNotice(1, words, &bad));
    // Each refused call also passed a valid text. The size is still that of an empty one, so a bad
    // reference stops the whole call before anything is stored.
    EXPECT_EQ(1, pi.GetQaulUserNotice(1, nullptr, nullptr));  // the text was not taken
}

TEST(PolicyInfo, DecodesQualifiersAndKeepsUnknownOnes) {
    // The second number is 02 03 00 81 2C: the leading 00 keeps 0x812C, 33068, from being
    // negative. Organization and text have different types on purpose, VisibleString and
    // UTF8String.
    const std::string notice = "30 22 " + std::string(kUnotice) +
                               " 30 16 30 0F 1A 03 4F 72 67 30 08 02 01 01 02 03 00 81 2C 0C 03 61 62 63";
    const std::string other = "30 08 06 03 2A 03 05 04 01 00";  // another qualifier kind
    const Bytes der = policy_of(concat({cps_qualifier("http://x/"), hex(other), hex(notice)}));

    C_KOA_PolicyInfo pi;
    ASSERT_EQ(0, decode(pi, der));
    EXPECT_EQ("1.2.3.4", policy_oid(pi));
    ASSERT_EQ(3, pi.GetQaulCount());
    long type = -1;
    pi.GetQaulType(1, &type);
    EXPECT_EQ(1, type);
    EXPECT_STREQ("http://x/", pi.GetQaulCPSuri(1));
    pi.GetQaulType(2, &type);
    // An unknown qualifier reports type 0, as a newly added one does. GetQaulOther tells them
    // apart by returning the element as read.
    EXPECT_EQ(0, type);
    pi.GetQaulType(3, &type);
    EXPECT_EQ(2, type);
    char text[16];
    noticeref_struct ref;
    ASSERT_EQ(0, pi.GetQaulUserNotice(3, text, &ref));
    EXPECT_STREQ("abc", text);  // a UTF8String, as GBK
    EXPECT_STREQ("Org", ref.organization);
    ASSERT_EQ(2, ref.count);
    EXPECT_EQ(1, ref.noticeNumbers[0]);
    EXPECT_EQ(33068, ref.noticeNumbers[1]);

    EXPECT_EQ(hex(other), bytes_of(pi.GetQaulOther(2)));
    EXPECT_EQ(nullptr, pi.GetQaulOther(1));
    long text_type = 0;
    // These getters give the value octets as read and their tag, where GetQaulUserNotice gives
    // converted text.
    EXPECT_EQ(hex("61 62 63"), bytes_of(pi.GetQaulExplicitText(3, &text_type)));
    EXPECT_EQ(0x0C, text_type);
    EXPECT_EQ(hex("4F 72 67"), bytes_of(pi.GetQaulOrganization(3, &text_type)));
    EXPECT_EQ(0x1A, text_type);
    // Written again as it came: the unknown qualifier, and each text in its
    // own type.
    EXPECT_EQ(der, encoded(pi));
    // A setter's text is the setter's: written from it, no longer as read.
    char xyz[] = "xyz";
    ASSERT_EQ(0, pi.SetQaulUserNotice(3, xyz, nullptr));
    // The octets as read are dropped together with the old text, so Encode cannot write a stale
    // value.
    EXPECT_EQ(nullptr, pi.GetQaulExplicitText(3, &text_type));
    C_KOA_PolicyInfo again;
    ASSERT_EQ(0, decode(again, encoded(pi)));
    ASSERT_EQ(0, again.GetQaulUserNotice(3, text, nullptr));
    EXPECT_STREQ("xyz", text);
    EXPECT_EQ(hex("78 79 7A"), bytes_of(again.GetQaulExplicitText(3, &text_type)));
    EXPECT_EQ(0x1A, text_type);  // VisibleString, as setters' ASCII texts are written

    // Decode starts from a fresh record.
    C_KOA_PolicyInfo reused(pi);
    ASSERT_EQ(0, decode(reused, hex("30 05 06 03 2A 03 05")));
    EXPECT_EQ("1.2.3.5", policy_oid(reused));
    EXPECT_EQ(0, reused.GetQaulCount());
    EXPECT_EQ(3, pi.GetQaulCount());  // the copy was deep

    // A user notice of neither part, or of its text only.
    C_KOA_PolicyInfo bare;
    ASSERT_EQ(0, decode(bare, policy_with("30 0C " + std::string(kUnotice) + " 30 00")));
    // Size 1 is an empty text, and ref, which held two numbers from the decode above, is zero
    // filled.
    EXPECT_EQ(1, bare.GetQaulUserNotice(1, nullptr, &ref));
    EXPECT_EQ(0, ref.count);
    ASSERT_EQ(0, decode(bare, policy_with("30 0F " + std::string(kUnotice) + " 30 03 16 01 7A")));
    ASSERT_EQ(0, bare.GetQaulUserNotice(1, text, nullptr));
    EXPECT_STREQ("z", text);
}

TEST(PolicyInfo, BmpStringTextsComeBackAsGbk) {
    // Organization "Org" and the explicit text of two Chinese characters,
    // both as BMPString.
    const Bytes der = policy_of(notice_qualifier(
        seq(concat({seq(hex("1E 06 00 4F 00 72 00 67 30 03 02 01 07")), hex("1E 04 4E 2D 65 87")}))));
    C_KOA_PolicyInfo pi;
    ASSERT_EQ(0, decode(pi, der));
    char text[8];
    noticeref_struct ref;
    ASSERT_EQ(0, pi.GetQaulUserNotice(1, text, &ref));
    // The units 4E2D 6587 become two GBK bytes each, so the 8-byte buffer has room for them and
    // the final zero.
    EXPECT_STREQ("\xD6\xD0\xCE\xC4", text);
    EXPECT_STREQ("Org", ref.organization);
    EXPECT_EQ(7, ref.noticeNumbers[0]);
    // The organization's limit counts the converted text: 199 BMP units of
    // ASCII fit.
    Bytes units;
    // 199 units are 398 bytes as read, far over the field, and 199 bytes once converted.
    for (int i = 0; i < 199; ++i) units = concat({units, hex("00 6F")});
    ASSERT_EQ(0, decode(pi, policy_of(notice_qualifier(seq(seq(concat({tlv(0x1E, units), hex("30 00")})))))));
    pi.GetQaulUserNotice(1, nullptr, &ref);
    // The reference was built with an empty numbers SEQUENCE, which Decode accepts although the
    // setters' form of it is not written.
    EXPECT_EQ(std::string(199, 'o'), ref.organization);
}

TEST(PolicyInfo, DecodeBounds) {
    // 256 qualifiers fit, a 257th is -6.
    auto with_qualifiers = [](int n) {
        Bytes q;
        for (int i = 0; i < n; ++i) q = concat({q, cps_qualifier("u")});
        return policy_of(q);
    };
    C_KOA_PolicyInfo pi;
    ASSERT_EQ(0, decode(pi, with_qualifiers(256)));
    EXPECT_EQ(256, pi.GetQaulCount());
    EXPECT_EQ(with_qualifiers(256), encoded(pi));
    // Too many entries give -6, unlike malformed octets, which give -1.
    EXPECT_EQ(-6, decode(pi, with_qualifiers(257)));
    EXPECT_EQ(256, pi.GetQaulCount());  // what was read before the failure
    EXPECT_EQ(0, decode_in_list(with_qualifiers(256)));
    EXPECT_EQ(-6, decode_in_list(with_qualifiers(257)));

    // 16 notice numbers fit, a 17th is -6.
    auto with_numbers = [](int n) {
        Bytes numbers;
        // The numbers count up from 0, each in one octet, so the sixteenth is 15.
        for (int i = 0; i < n; ++i) numbers = concat({numbers, hex("02 01"), Bytes{static_cast<unsigned char>(i)}});
        return policy_of(notice_qualifier(seq(seq(concat({hex("16 01 4F"), seq(numbers)})))));
    };
    noticeref_struct ref;
    ASSERT_EQ(0, decode(pi, with_numbers(16)));
    pi.GetQaulUserNotice(1, nullptr, &ref);
    EXPECT_EQ(16, ref.count);
    EXPECT_EQ(15, ref.noticeNumbers[15]);
    EXPECT_EQ(-6, decode(pi, with_numbers(17)));
    EXPECT_EQ(0, decode_in_list(with_numbers(16)));
    EXPECT_EQ(-6, decode_in_list(with_numbers(17)));

    // An organization of 199 bytes fits its field, 200 do not.
    auto with_org = [](size_t n, unsigned char type) {
        // The two inner SEQUENCEs are the user notice and its reference; 30 03 02 01 01 is the
        // list holding the single number 1.
        return policy_of(notice_qualifier(seq(seq(concat({tlv(type, Bytes(n, 'o')), hex("30 03 02 01 01")})))));
    };
    // IA5String, VisibleString and UTF8String, each with one byte per character here, so the limit
    // falls at the same length for all three.
    for (unsigned char type : {0x16, 0x1A, 0x0C}) {
        ASSERT_EQ(0, decode(pi, with_org(199, type))) << int(type);
        pi.GetQaulUserNotice(1, nullptr, &ref);
        EXPECT_EQ(std::string(199, 'o'), ref.organization);
        // A text too long for its field counts as malformed input, -1, and not as too many
        // entries, -6.
        EXPECT_EQ(-1, decode(pi, with_org(200, type))) << int(type);
        EXPECT_EQ(0, decode_in_list(with_org(199, type))) << int(type);
        EXPECT_EQ(-1, decode_in_list(with_org(200, type))) << int(type);
    }

    // An explicit text of KOA_NOTICE_TEXT_MAX bytes is taken, a longer one is -1.
    auto with_text = [](size_t n) { return policy_of(notice_qualifier(seq(tlv(0x1A, Bytes(n, 't'))))); };
    ASSERT_EQ(0, decode(pi, with_text(KOA_NOTICE_TEXT_MAX)));
    EXPECT_EQ(KOA_NOTICE_TEXT_MAX + 1, pi.GetQaulUserNotice(1, nullptr, nullptr));
    EXPECT_EQ(-1, decode(pi, with_text(KOA_NOTICE_TEXT_MAX + 1)));
    EXPECT_EQ(0, decode_in_list(with_text(KOA_NOTICE_TEXT_MAX)));
    EXPECT_EQ(-1, decode_in_list(with_text(KOA_NOTICE_TEXT_MAX + 1)));

    // 12 arcs fit the identifier array; 13 to 15 (as Microsoft's template
    // and policy identifiers have) are held whole, and only the array getter
    // reports that it cannot hold them.
    EXPECT_EQ(0, decode(pi, seq(tlv(0x06, hex("2A 01 02 03 04 05 06 07 08 09 0A")))));
    EXPECT_EQ("1.2.1.2.3.4.5.6.7.8.9.10", policy_oid(pi));
    // 1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120
    const Bytes microsoft = seq(concat({oid_element("1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120"),
                                        seq(cps_qualifier("http://pki/cps"))}));
    ASSERT_EQ(0, decode(pi, microsoft));
    // The markers 7 and 99 show whether the refused getter touched either output.
    long arcs[12] = {7};
    long n = 99;
    EXPECT_EQ(-6, pi.GetPolicyOID(&arcs, &n));
    EXPECT_EQ(7, arcs[0]);  // nothing written
    EXPECT_EQ(99, n);
    ASSERT_NE(nullptr, pi.GetPolicyOIDText());
    EXPECT_STREQ("1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120",
                 reinterpret_cast<char*>(pi.GetPolicyOIDText()->data));
    EXPECT_STREQ("http://pki/cps", pi.GetQaulCPSuri(1));  // the rest stays readable
    EXPECT_EQ(microsoft, encoded(pi));
    C_KOA_PolicyInfo built;
    ASSERT_EQ(0, built.SetPolicyOIDText(
                     const_cast<char*>("1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120")));
    built.AddQaul();
    built.SetQaulType(1, 1);
    char cps[] = "http://pki/cps";
    built.SetQaulCPSuri(1, cps);
    // The text setter takes the 15 arcs that the array form has no room for, and produces the same
    // octets as OpenSSL's identifier followed by the CPS qualifier.
    EXPECT_EQ(microsoft, encoded(built));
    // In turn: nothing, a single arc, a trailing dot, an empty arc, letters, and a trailing space.
    for (const char* bad : {"", "1", "1.", "1..2", "x.y", "1.2 "})
        EXPECT_EQ(-5, built.SetPolicyOIDText(const_cast<char*>(bad))) << bad;
    EXPECT_EQ(-5, built.SetPolicyOIDText(nullptr));
}

TEST(PolicyInfo, RefusesMalformedValues) {
    C_KOA_PolicyInfo pi;
    // Well formed, so the refusals below come from the length or the pointer alone.
    Bytes any = hex("30 07 06 03 2A 03 04 30 00");
    EXPECT_EQ(-5, pi.Decode(0, any.data()));
    EXPECT_EQ(-5, pi.Decode(9, nullptr));
    EXPECT_EQ(-5, pi.Decode(-9, any.data()));
    const Bytes cps = hex(kCps);
    auto notice = [](const Bytes& user_notice) { return policy_of(notice_qualifier(user_notice)); };
    // Wraps the fields of a notice reference in the reference, the user notice, the qualifier and
    // the policy, so a case spells out just the part it damages.
    auto ref = [&](const Bytes& fields) { return notice(seq(seq(fields))); };
    // The name serves the failure message; the verdict expected is the same for each case.
    struct Case {
        const char* name;
        Bytes der;
    } cases[] = {
        {"not an identifier", hex("30 07 04 03 2A 03 04 30 00")},
        {"an empty identifier", hex("30 04 06 00 30 00")},
        {"a malformed identifier", hex("30 07 06 03 2A 03 84 30 00")},
        {"qualifiers not a SEQUENCE", hex("30 07 06 03 2A 03 04 31 00")},
        {"an element after the qualifiers", hex("30 09 06 03 2A 03 04 30 00 05 00")},
        {"a byte after the value", hex("30 07 06 03 2A 03 04 30 00 00")},
        {"past the end", hex("30 08 06 03 2A 03 04 30 00")},
        {"not a SEQUENCE", hex("31 07 06 03 2A 03 04 30 00")},
        {"indefinite length", hex("30 80 06 03 2A 03 04 30 00 00 00")},
        {"a qualifier not a SEQUENCE", policy_of(hex("31 00"))},
        {"a qualifier without identifier", policy_of(seq(hex("04 00")))},
        {"an empty qualifier", policy_of(hex("30 00"))},
        {"a CPS not IA5", policy_of(seq(concat({cps, hex("1A 01 61")})))},
        {"a CPS missing", policy_of(seq(cps))},
        {"two URIs", policy_of(seq(concat({cps, hex("16 01 61 16 01 62")})))},
        {"a zero in the URI", policy_of(seq(concat({cps, hex("16 02 61 00")})))},
        {"a notice missing", policy_of(seq(hex(kUnotice)))},
        {"a notice not a SEQUENCE", notice(hex("31 00"))},
        {"a byte after the notice", notice(hex("30 00 00"))},
        {"a text of another type", notice(seq(hex("04 01 61")))},
        {"two texts", notice(seq(hex("16 01 61 16 01 62")))},
        {"the reference after the text", notice(seq(hex("1A 01 61 30 06 16 01 4F 30 01 01")))},
        {"a zero in the text", notice(seq(hex("0C 02 61 00")))},
        {"a BMPString of odd length", notice(seq(hex("1E 03 00 61 00")))},
        {"numbers missing", ref(hex("16 01 4F"))},
        {"an organization of another type", ref(hex("04 01 4F 30 00"))},
        {"a number not an INTEGER", ref(hex("16 01 4F 30 02 04 00"))},
        {"an empty number", ref(hex("16 01 4F 30 02 02 00"))},
        {"a number beyond 32 bits", ref(hex("16 01 4F 30 07 02 05 01 00 00 00 00"))},
        {"an element after the numbers", ref(hex("16 01 4F 30 00 05 00"))},
        {"a zero in the organization", ref(hex("16 03 61 00 62 30 00"))},
        {"numbers not a SEQUENCE", ref(hex("16 01 4F 31 00"))},
    };
    for (const Case& c : cases) {
        C_KOA_PolicyInfo p;
        // Each case is tried alone and as an element of a list. Where the damage is a stray byte
        // or a length past the end, the list sees it as a broken neighbour or an element
        // overrunning its parent, and must refuse it too.
        EXPECT_EQ(-1, decode(p, c.der)) << c.name << ": " << to_hex(c.der);
        EXPECT_EQ(-1, decode_in_list(c.der)) << c.name << ": " << to_hex(c.der);
    }
}

TEST(CertPolicy, ListOfEncodings) {
    C_KOA_PolicyInfo a, b;
    set_oid(a, {1, 2, 3, 4});
    set_oid(b, {2, 5, 29, 32, 0});
    const Bytes da = encoded(a), db = encoded(b);
    View va(da), vb(db);
    C_KOA_CertPolicy cp;
    EXPECT_EQ(hex("30 00"), encoded(cp));
    EXPECT_EQ(nullptr, cp.GetPolicy(1));
    ASSERT_EQ(0, cp.AddPolicy(va));
    ASSERT_EQ(0, cp.AddPolicy(vb));
    // The list writes the encodings it was given one after another, in the order they were added.
    EXPECT_EQ(seq(concat({da, db})), encoded(cp));
    EXPECT_EQ(da, bytes_of(cp.GetPolicy(1)));
    EXPECT_EQ(nullptr, cp.GetPolicy(3));
    EXPECT_EQ(nullptr, cp.GetPolicy(0));

    // An empty slot is counted and written as nothing.
    const Bytes before = encoded(cp);
    // A null policy still takes an index. Afterwards GetPolicy(3) gives null for an empty slot,
    // where just before it gave null for an index out of range.
    ASSERT_EQ(0, cp.AddPolicy(nullptr));
    EXPECT_EQ(3, cp.GetPolicyCount());
    EXPECT_EQ(nullptr, cp.GetPolicy(3));
    EXPECT_EQ(before, encoded(cp));

    // Three slots are taken, the empty one included, so 253 more reach the limit of 256.
    for (int i = 3; i < 256; ++i) ASSERT_EQ(0, cp.AddPolicy(va)) << i;
    EXPECT_EQ(-6, cp.AddPolicy(va));
    EXPECT_EQ(256, cp.GetPolicyCount());
    EXPECT_EQ(nullptr, cp.GetPolicy(257));

    C_KOA_CertPolicy copy(cp);
    EXPECT_EQ(encoded(cp), encoded(copy));
    // Different pointers show that the copy has policies of its own, not shared ones.
    EXPECT_NE(cp.GetPolicy(1), copy.GetPolicy(1));
    C_KOA_CertPolicy assigned;
    // Gives the target a policy of its own, so the assignment must replace it and not append to
    // it.
    assigned.AddPolicy(vb);
    assigned = cp;
    EXPECT_EQ(encoded(cp), encoded(assigned));
}

TEST(CertPolicy, DecodeTakesUpTo256Policies) {
    auto list = [](int n) {
        // Each policy is 8 bytes. The octet 81 carries the continuation bit, so it joins the next
        // one into an arc of 128 + (i & 0x7F). Policies i and i + 128 are the same, and the list
        // accepts such duplicates.
        Bytes body;
        for (int i = 0; i < n; ++i)
            body = concat({body, hex("30 06 06 04 2A 03 81"), Bytes{static_cast<unsigned char>(i & 0x7F)}});
        return seq(body);
    };
    C_KOA_CertPolicy cp;
    ASSERT_EQ(0, decode(cp, list(256)));
    EXPECT_EQ(256, cp.GetPolicyCount());
    // The last one was made with i = 255, and 255 & 0x7F is 0x7F, which makes the identifier
    // 1.2.3.255.
    EXPECT_EQ(hex("30 06 06 04 2A 03 81 7F"), bytes_of(cp.GetPolicy(256)));
    EXPECT_EQ(list(256), encoded(cp));
    // An empty slot counts against the limit like any other.
    EXPECT_EQ(-6, cp.AddPolicy(nullptr));
    EXPECT_EQ(-6, decode(cp, list(257)));
    EXPECT_EQ(256, cp.GetPolicyCount());  // unchanged
    ASSERT_EQ(0, decode(cp, hex("30 00")));
    EXPECT_EQ(0, cp.GetPolicyCount());
}

TEST(CertPolicy, RefusesMalformedValuesAndKeepsTheList) {
    C_KOA_CertPolicy cp;
    Bytes any = hex("30 00");
    EXPECT_EQ(-5, cp.Decode(0, any.data()));
    EXPECT_EQ(-5, cp.Decode(2, nullptr));
    EXPECT_EQ(-5, cp.Decode(-2, any.data()));
    const Bytes good = hex("30 09 30 07 06 03 2A 03 04 30 00");
    ASSERT_EQ(0, decode(cp, good));
    for (const char* bad : {
             "31 00",
             "30 02 31 00",                                  // an element not a SEQUENCE
             "30 0B 30 07 06 03 2A 03 04 30 00 05 00",       // the second not a SEQUENCE
             "30 09 30 08 06 03 2A 03 04 30 00",             // an element past its list
             "30 09 30 07 06 03 2A 03 04 30 00 00",          // a byte after the value
             "30 0A 30 07 06 03 2A 03 04 30 00",             // past the end
             "30 80 30 07 06 03 2A 03 04 30 00 00 00",
             "30",
         }) {
        // The same object is used for every case on purpose: its count and octets must still be
        // those of the good value after each refusal.
        EXPECT_EQ(-1, decode(cp, hex(bad))) << bad;
        EXPECT_EQ(1, cp.GetPolicyCount()) << bad;
        EXPECT_EQ(good, encoded(cp)) << bad;
    }
}

TEST(CertPolicy, OpenSslReadsWhatWeWrite) {
    C_KOA_PolicyInfo pi;
    set_oid(pi, {1, 3, 6, 1, 4, 1, 99999, 1});
    char uri[] = "http://x/cps";
    char words[] = "Test notice";
    noticeref_struct ref = noticeref("Example Org", {1, 2});
    pi.AddQaul();
    pi.SetQaulType(1, 1);
    // The calls in this set-up are not checked one by one; a failure would show in the fields
    // OpenSSL reads back.
    pi.SetQaulCPSuri(1, uri);
    pi.AddQaul();
    pi.SetQaulType(2, 2);
    pi.SetQaulUserNotice(2, words, &ref);
    C_KOA_PolicyInfo any;
    set_oid(any, {2, 5, 29, 32, 0});
    const Bytes p1 = encoded(pi), p2 = encoded(any);
    View v1(p1), v2(p2);
    C_KOA_CertPolicy cp;
    cp.AddPolicy(v1);
    cp.AddPolicy(v2);
    const Bytes der = encoded(cp);

    // The value goes through OpenSSL's own method for the extension. The result belongs to the
    // test and is freed at its end.
    auto* theirs = openssl_reads<CERTIFICATEPOLICIES>(NID_certificate_policies, der);
    ASSERT_NE(nullptr, theirs);
    ASSERT_EQ(2, sk_POLICYINFO_num(theirs));
    const POLICYINFO* first = sk_POLICYINFO_value(theirs, 0);
    EXPECT_EQ("1.3.6.1.4.1.99999.1", dotted(first->policyid));
    ASSERT_EQ(2, sk_POLICYQUALINFO_num(first->qualifiers));
    const POLICYQUALINFO* cps = sk_POLICYQUALINFO_value(first->qualifiers, 0);
    // d is a union whose valid member depends on pqualid, so the identifier is compared before
    // cpsuri is looked at, and likewise for the notice below.
    EXPECT_EQ(NID_id_qt_cps, OBJ_obj2nid(cps->pqualid));
    EXPECT_EQ(uri, asn1_text(cps->d.cpsuri));
    const POLICYQUALINFO* un = sk_POLICYQUALINFO_value(first->qualifiers, 1);
    EXPECT_EQ(NID_id_qt_unotice, OBJ_obj2nid(un->pqualid));
    EXPECT_EQ(words, asn1_text(un->d.usernotice->exptext));
    // An ASCII text from a setter is written as a VisibleString.
    EXPECT_EQ(V_ASN1_VISIBLESTRING, un->d.usernotice->exptext->type);
    EXPECT_EQ("Example Org", asn1_text(un->d.usernotice->noticeref->organization));
    ASSERT_EQ(2, sk_ASN1_INTEGER_num(un->d.usernotice->noticeref->noticenos));
    EXPECT_EQ(2, ASN1_INTEGER_get(sk_ASN1_INTEGER_value(un->d.usernotice->noticeref->noticenos, 1)));
    const POLICYINFO* second = sk_POLICYINFO_value(theirs, 1);
    EXPECT_EQ("2.5.29.32.0", dotted(second->policyid));
    // A policy without qualifiers leaves policyQualifiers out, as OpenSSL does.
    EXPECT_EQ(nullptr, second->qualifiers);
    CERTIFICATEPOLICIES_free(theirs);
}

TEST(CertPolicy, ReadsWhatOpenSslWrites) {
    const std::string conf =
        "[pol]\n"
        "policyIdentifier = 1.3.6.1.4.1.99999.7\n"
        "CPS.1 = \"http://x/cps\"\n"
        "userNotice.1 = @notice\n"
        "[notice]\n"
        "explicitText = \"Read me\"\n"
        "organization = \"Example Org\"\n"
        "noticeNumbers = 3, 4, 5\n";
    // "@pol" names a section of conf, and that section in turn names [notice] for the user notice.
    const Bytes value = openssl_value(NID_certificate_policies, "@pol", conf);
    C_KOA_CertPolicy cp;
    ASSERT_EQ(0, decode(cp, value));
    ASSERT_EQ(1, cp.GetPolicyCount());
    C_KOA_PolicyInfo pi;
    // The list hands out encodings and does not interpret qualifiers for the caller, so a second
    // decode is needed. The count was asserted first because GetPolicy gives null for an index out
    // of range.
    ASSERT_EQ(0, pi.Decode(cp.GetPolicy(1)->length, cp.GetPolicy(1)->data));
    EXPECT_EQ("1.3.6.1.4.1.99999.7", policy_oid(pi));
    ASSERT_EQ(2, pi.GetQaulCount());
    long type = 0;
    pi.GetQaulType(1, &type);
    EXPECT_EQ(1, type);
    EXPECT_STREQ("http://x/cps", pi.GetQaulCPSuri(1));
    pi.GetQaulType(2, &type);
    EXPECT_EQ(2, type);
    // The longest text a notice can hold, and its final zero, fit this size.
    char text[KOA_NOTICE_TEXT_MAX + 1];
    noticeref_struct ref;
    ASSERT_EQ(0, pi.GetQaulUserNotice(2, text, &ref));
    EXPECT_STREQ("Read me", text);
    EXPECT_STREQ("Example Org", ref.organization);
    ASSERT_EQ(3, ref.count);
    EXPECT_EQ(5, ref.noticeNumbers[2]);

    // Written again, OpenSSL reads the same fields.
    const Bytes rewritten = encoded(pi);
    View again(rewritten);
    C_KOA_CertPolicy out;
    out.AddPolicy(again);
    auto* theirs = openssl_reads<CERTIFICATEPOLICIES>(NID_certificate_policies, encoded(out));
    ASSERT_NE(nullptr, theirs);
    const POLICYINFO* info = sk_POLICYINFO_value(theirs, 0);
    // Index 1 is the second qualifier, the notice, as OpenSSL's stacks count from 0 while the
    // C_KOA_ classes count from 1.
    EXPECT_EQ("Read me", asn1_text(sk_POLICYQUALINFO_value(info->qualifiers, 1)->d.usernotice->exptext));
    CERTIFICATEPOLICIES_free(theirs);
}

TEST(CertPolicy, PoliciesWithoutQualifiersBothWays) {
    // OpenSSL leaves policyQualifiers out when there are none, as the
    // policies of most web certificates are written; each reads and is
    // written again the same.
    const Bytes value = openssl_value(NID_certificate_policies, "2.23.140.1.2.1,2.5.29.32.0");
    // 2.23 becomes 2*40+23 = 0x67, and 140 takes two octets, 81 0C. The policies are 10 and 8
    // bytes, 18 (0x12) together.
    EXPECT_EQ(hex("30 12 30 08 06 06 67 81 0C 01 02 01 30 06 06 04 55 1D 20 00"), value);
    C_KOA_CertPolicy cp;
    ASSERT_EQ(0, decode(cp, value));
    ASSERT_EQ(2, cp.GetPolicyCount());
    C_KOA_CertPolicy built;
    for (long i = 1; i <= 2; ++i) {
        C_KOA_PolicyInfo pi;
        ASSERT_EQ(0, pi.Decode(cp.GetPolicy(i)->length, cp.GetPolicy(i)->data)) << i;
        EXPECT_EQ(0, pi.GetQaulCount());
        EXPECT_EQ(bytes_of(cp.GetPolicy(i)), encoded(pi)) << i;
        C_KOA_PolicyInfo fresh;
        // Building a policy from the text alone must give the same octets as the one read, which
        // holds only if no empty policyQualifiers is added.
        ASSERT_EQ(0, fresh.SetPolicyOIDText(reinterpret_cast<char*>(pi.GetPolicyOIDText()->data)));
        const Bytes der = encoded(fresh);
        View v(der);
        built.AddPolicy(v);
    }
    EXPECT_EQ(value, encoded(built));
    EXPECT_EQ(value, encoded(cp));
}

// Explicit texts: a setter's GBK text that is not ASCII is written as a
// UTF8String (never a VisibleString with bytes above 0x7F); a text read in
// any of the four types is written back in its own type, also with
// characters GBK lacks (Thai, here), which the GBK getter leaves out.
TEST(PolicyInfo, ExplicitTextsKeepTheirStringType) {
    C_KOA_PolicyInfo pi;
    ASSERT_EQ(0, pi.SetPolicyOIDText(const_cast<char*>("1.2.3.4")));
    pi.AddQaul();
    pi.SetQaulType(1, 2);
    char gbk[] = "\xD6\xD0\xCE\xC4";  // 中文
    ASSERT_EQ(0, pi.SetQaulUserNotice(1, gbk, nullptr));
    // Two GBK characters of two bytes each become three UTF-8 bytes each, hence length 6.
    EXPECT_EQ(policy_of(notice_qualifier(seq(hex("0C 06 E4 B8 AD E6 96 87")))), encoded(pi));
    noticeref_struct ref = noticeref("\xD6\xD0", {1});
    ASSERT_EQ(0, pi.SetQaulUserNotice(1, nullptr, &ref));
    // The organization is converted as the text is. The null text in the last call kept the
    // explicit text, which follows the reference.
    EXPECT_EQ(policy_of(notice_qualifier(seq(concat({seq(hex("0C 03 E4 B8 AD 30 03 02 01 01")),
                                                     hex("0C 06 E4 B8 AD E6 96 87")})))),
              encoded(pi));

    // VisibleString, IA5String, BMPString and UTF8String. The last two contain the same Thai
    // character, 0E01 as a BMP unit and E0 B8 81 in UTF-8.
    for (const char* text : {"1A 03 61 62 63", "16 03 61 62 63", "1E 06 4E 2D 0E 01 00 61", "0C 07 E4 B8 AD E0 B8 81 61"}) {
        const Bytes der = policy_of(notice_qualifier(seq(hex(text))));
        C_KOA_PolicyInfo back;
        ASSERT_EQ(0, decode(back, der)) << text;
        EXPECT_EQ(der, encoded(back)) << text;
        long type = 0;
        const Bytes element = hex(text);
        // Skipping two bytes leaves the value, since these short elements have a one-byte tag and
        // a one-byte length.
        EXPECT_EQ(Bytes(element.begin() + 2, element.end()), bytes_of(back.GetQaulExplicitText(1, &type))) << text;
        EXPECT_EQ(element[0], type) << text;
        char held[KOA_NOTICE_TEXT_MAX + 1];
        ASSERT_EQ(0, back.GetQaulUserNotice(1, held, nullptr));
        if (element[0] == 0x1E || element[0] == 0x0C) {
            // The Thai character is missing from the GBK text, though it was written back above.
            // The literal is split because a hex escape would otherwise take the following "a" as
            // one more digit.
            EXPECT_STREQ("\xD6\xD0" "a", held) << text;
        }
    }
}

// A decoded policy holds its pieces in one block; setters, adders and copies
// after it mix heap pieces in, and each piece must still be released once.
TEST(PolicyInfo, SettersAndCopiesAfterADecode) {
    const std::string notice = "30 22 " + std::string(kUnotice) +
                               " 30 16 30 0F 1A 03 4F 72 67 30 08 02 01 01 02 03 00 81 2C 0C 03 61 62 63";
    const std::string other = "30 08 06 03 2A 03 05 04 01 00";
    const Bytes der = policy_of(concat({cps_qualifier("http://x/"), hex(other), hex(notice)}));
    auto original = std::make_unique<C_KOA_PolicyInfo>();
    ASSERT_EQ(0, decode(*original, der));
    EXPECT_EQ(bytes_of("1.2.3.4"), bytes_of(original->GetPolicyOIDText()));
    // Copied before any setter runs, to show later that changes to the original do not reach it.
    C_KOA_PolicyInfo untouched(*original);

    // Replace decoded pieces by setters' ones, and add a qualifier.
    char uri[] = "http://y/";
    char text[] = "new text";
    noticeref_struct ref = noticeref("Other Org", {7});
    // Qualifier 1 came from the decode, so its URI is replaced; qualifier 4 below never had a
    // decoded piece. The two kinds then live side by side in one object.
    ASSERT_EQ(0, original->SetQaulCPSuri(1, uri));
    ASSERT_EQ(0, original->SetQaulType(2, 1));  // drops the qualifier of another kind
    ASSERT_EQ(0, original->SetQaulCPSuri(2, uri));
    ASSERT_EQ(0, original->SetQaulUserNotice(3, text, &ref));
    ASSERT_EQ(0, original->AddQaul());
    ASSERT_EQ(0, original->SetQaulType(4, 1));
    ASSERT_EQ(0, original->SetQaulCPSuri(4, uri));
    // The identifier's text follows the identifier.
    set_oid(*original, {2, 5, 29, 32, 0});
    EXPECT_EQ(bytes_of("2.5.29.32.0"), bytes_of(original->GetPolicyOIDText()));

    C_KOA_PolicyInfo copy(*original);
    C_KOA_PolicyInfo assigned;
    assigned = *original;
    const Bytes changed = encoded(*original);
    // Destroying the original first means that a copy still leaning on its storage would fail in
    // the checks below.
    original.reset();
    for (C_KOA_PolicyInfo* p : {&copy, &assigned}) {
        EXPECT_EQ(changed, encoded(*p));
        EXPECT_STREQ("http://y/", p->GetQaulCPSuri(2));
        char got[32];
        noticeref_struct got_ref;
        ASSERT_EQ(0, p->GetQaulUserNotice(3, got, &got_ref));
        EXPECT_STREQ("new text", got);
        EXPECT_STREQ("Other Org", got_ref.organization);
    }
    C_KOA_PolicyInfo back;
    ASSERT_EQ(0, decode(back, changed));
    EXPECT_EQ("2.5.29.32.0", policy_oid(back));
    // Qualifier 2 is now a CPS with a URI, so it is written and read as one of four.
    EXPECT_EQ(4, back.GetQaulCount());

    // The copy made before the setters kept the value as read.
    EXPECT_EQ(der, encoded(untouched));
    EXPECT_EQ(bytes_of("1.2.3.4"), bytes_of(untouched.GetPolicyOIDText()));

    // A Decode that fails part-way holds what it read before the failure.
    const Bytes bad = policy_of(concat({cps_qualifier("http://z/"), hex("30 03 06 01 00")}));
    EXPECT_EQ(-1, decode(untouched, bad));
    EXPECT_EQ("1.2.3.4", policy_oid(untouched));
    EXPECT_STREQ("http://z/", untouched.GetQaulCPSuri(1));
}

// The list's check and C_KOA_PolicyInfo read a policy by the same rules:
// for policies of every qualifier kind, each byte changed and each length
// cut short, both give the same code, and the value's item count is the
// policy and the qualifiers PolicyInfo holds.
TEST(CertPolicy, CheckAndPolicyInfoAgreeOnDamagedPolicies) {
    const Bytes bmp_text = tlv(0x1E, hex("4E 2D 65 87 00 61"));
    const Bytes utf8_org = tlv(0x0C, hex("E4 B8 AD 61"));
    const Bytes notice_ref = seq(concat({utf8_org, seq(hex("02 01 01 02 01 07"))}));
    // In order: a CPS alone, a notice with reference and text followed by a CPS, an unknown
    // qualifier followed by a notice, and a policy with no qualifiers.
    const Bytes bases[] = {
        policy_of(cps_qualifier("http://x/cps")),
        policy_of(concat({notice_qualifier(seq(concat({notice_ref, bmp_text}))), cps_qualifier("u")})),
        policy_of(concat({hex("30 08 06 03 2A 03 05 04 01 00"), notice_qualifier(seq(tlv(0x1A, bytes_of("t"))))})),
        seq(hex("06 03 2A 03 04")),
    };
    int agreed = 0;
    for (const Bytes& base : bases) {
        std::vector<Bytes> damaged;
        for (size_t i = 0; i < base.size(); ++i) {
            // 0x01 shifts tags, lengths and values by a small step, 0x80 turns the high bit that
            // marks long lengths and continued arcs, and 0xFF inverts the whole byte.
            for (unsigned char flip : {0x01, 0x80, 0xFF}) {
                Bytes d = base;
                d[i] = static_cast<unsigned char>(d[i] ^ flip);
                damaged.push_back(d);
            }
            // A byte may already have this value, and then the copy is undamaged; it must read the
            // same both ways all the same.
            for (unsigned char set : {0x00, 0x7F}) {
                Bytes d = base;
                d[i] = set;
                damaged.push_back(d);
            }
            // Keeps the first i + 1 bytes, so the last round gives the whole policy.
            damaged.emplace_back(base.begin(), base.begin() + static_cast<long>(i) + 1);
        }
        for (const Bytes& d : damaged) {
            C_KOA_PolicyInfo pi;
            const long alone = decode(pi, d);
            // The list header is computed after the damage, so it fits, and whatever is wrong lies
            // inside the policy.
            const Bytes list = seq(d);
            C_KOA_ExtValue v;
            Bytes in = list;
            const long in_list = v.Decode(KOA_EXT_CERTIFICATE_POLICIES, static_cast<long>(in.size()), in.data());
            // A policy cut or grown past its header is refused by the list's
            // element walk before the check; otherwise the codes match.
            if (alone == 0 || in_list != KOA_E_INPUT) {
                // The comparison is skipped just when the policy fails alone and the list answers
                // KOA_E_INPUT. A policy that reads alone must therefore read in the list as well.
                EXPECT_EQ(alone, in_list) << to_hex(d);
            }
            if (alone == 0 && in_list == 0) {
                // The second base undamaged, for example, has two qualifiers and so counts 3
                // items.
                EXPECT_EQ(1 + pi.GetQaulCount(), v.GetItemCount()) << to_hex(d);
                ++agreed;
            }
        }
    }
    EXPECT_GT(agreed, 20);  // the damage left enough policies readable to compare counts
}
