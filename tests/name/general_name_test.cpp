// General names and GeneralNames, with OpenSSL's GENERAL_NAME(S) as the peer.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "openssl_names.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// These ten arcs mark the one identifier in these tests whose value is converted between GBK and
// UTF-8. Records that point at this vector state the count 10 by hand, so both have to change
// together.
const std::vector<long> kUpn = {1, 3, 6, 1, 4, 1, 311, 20, 2, 3};

// An empty text skips SetName, which refuses a zero-length buffer with -5. The object is then
// encoded with a type but no held name, which gives empty content for types 1 and 7.
Bytes general_name(long type, const std::string& text, long* rc = nullptr) {
    C_KOA_GeneralName gn;
    EXPECT_EQ(0, gn.SetType(type));
    View v(text);
    if (!text.empty()) {
        EXPECT_EQ(0, gn.SetName(v));
    }
    return encoded(gn, rc);
}

// The arcs are taken by value because the record wants a pointer to non-const long. The record
// only borrows the arcs and the value; SetOtherName makes its own copy of both.
Bytes other_name(std::vector<long> arcs, const Bytes& value, long* rc = nullptr) {
    C_KOA_GeneralName gn;
    EXPECT_EQ(0, gn.SetType(8));
    otherName_st2 rec = {arcs.data(), static_cast<long>(arcs.size()), const_cast<unsigned char*>(value.data()),
                         static_cast<long>(value.size()), 0};
    EXPECT_EQ(0, gn.SetOtherName(&rec));
    return encoded(gn, rc);
}

std::string name_text(C_KOA_GeneralName& gn) {
    const buffer_struct* b = gn.GetName();
    return b ? std::string(reinterpret_cast<char*>(b->data), static_cast<size_t>(b->length)) : "<none>";
}

Bytes asn1_bytes(const ASN1_STRING* s) {
    return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

}  // namespace

// For types 1, 2, 6 and 7 the first byte is 0x80 plus the type. Type 4 becomes A4, constructed,
// because it wraps a complete Name. Type 8 is the class's own number for an other name, which is
// written as choice [0], so it starts with A0.
TEST(GeneralName, EncodesEachForm) {
    EXPECT_EQ(hex("82 05 61 2E 63 6F 6D"), general_name(2, "a.com"));
    EXPECT_EQ(hex("81 03 61 40 62"), general_name(1, "a@b"));
    EXPECT_EQ(hex("86 03 68 3A 2F"), general_name(6, "h:/"));
    EXPECT_EQ(hex("81 00"), general_name(1, ""));
    EXPECT_EQ(hex("87 04 C0 A8 00 01"), general_name(7, "192.168.0.1"));
    EXPECT_EQ(hex("87 00"), general_name(7, ""));
    // The explicit length 2 is needed because the text holds a zero byte, at which a plain literal
    // would end. The content 30 00 is an empty Name.
    EXPECT_EQ(hex("A4 02 30 00"), general_name(4, std::string("\x30\x00", 2)));
    // The identifier takes 12 bytes with its header and the wrapped value 6, which makes the outer
    // length 0x12. Arc 311 is written in base 128 as 82 37: 2 * 128 + 55.
    EXPECT_EQ(hex("A0 12 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 04 0C 02 61 62"), other_name(kUpn, hex("61 62")));
    // Eight arcs: the value goes out as an OCTET STRING, unchanged.
    EXPECT_EQ(hex("A0 0F 06 07 2A 03 04 05 06 07 08 A0 04 04 02 FF 00"),
              other_name({1, 2, 3, 4, 5, 6, 7, 8}, hex("FF 00")));
    // The user principal name carries GBK text as UTF-8.
    EXPECT_EQ(hex("A0 14 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 06 0C 04 E4 B8 AD 61"),
              other_name(kUpn, hex("D6 D0 61")));
}

// SetName accepts these texts and Encode is what refuses them, so a wrong address or Name comes to
// light only when the object is written. An address must be four decimal numbers from 0 to 255,
// with no empty part, sign or space.
TEST(GeneralName, RefusesWhatItCannotWrite) {
    struct {
        const char* text;
    } bad_ips[] = {{"1.2.3"}, {"1.2.3.4.5"}, {"256.1.1.1"}, {"1.2.3.x"}, {"1..2.3"}, {"1.2.3.4 "}, {".1.2.3"},
                   {"1.2.3."}, {"-1.2.3.4"}};
    for (const auto& c : bad_ips) {
        long rc = 0;
        general_name(7, c.text, &rc);
        EXPECT_EQ(-1, rc) << "[" << c.text << "]";
    }
    long rc = 0;
    // Leading zeros do not make a number octal: 010 is written as 0A, not 08.
    EXPECT_EQ(hex("87 04 0A 00 00 FF"), general_name(7, "010.0.0.255"));
    EXPECT_EQ(hex("87 04 01 02 03 04"), general_name(7, std::string(120, '0') + "1.2.3.4"));  // 127 bytes
    // One more zero makes the text 128 bytes. It still spells the same address, but it is past the
    // longest text that is taken.
    general_name(7, std::string(121, '0') + "1.2.3.4", &rc);
    EXPECT_EQ(-1, rc);
    general_name(4, "not a name", &rc);
    EXPECT_EQ(-1, rc);

    C_KOA_GeneralName dir;
    dir.SetType(4);
    // A directory name has no empty form to fall back on, unlike type 1 or 7 without a held name,
    // which are written with length 0.
    EXPECT_EQ(-1, dir.Encode(nullptr));  // no Name held

    C_KOA_GeneralName other;
    other.SetType(8);
    EXPECT_EQ(-5, other.Encode(nullptr));  // no record
    // SetOtherName takes a record with a null value and zero length, or one without arcs, and
    // returns 0. Encode then refuses it with -5, so a successful setter does not promise that the
    // object can be written.
    otherName_st2 no_value = {const_cast<long*>(kUpn.data()), 10, nullptr, 0, 0};
    ASSERT_EQ(0, other.SetOtherName(&no_value));
    EXPECT_EQ(-5, other.Encode(nullptr));
    otherName_st2 no_arcs = {nullptr, 0, const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("x")), 1, 0};
    ASSERT_EQ(0, other.SetOtherName(&no_arcs));
    EXPECT_EQ(-5, other.Encode(nullptr));
    // An empty value is a value.
    unsigned char nothing[1] = {0};
    // The pointer makes the difference: non-null with length 0 is an empty value and is written as
    // 0C 00, while null with length 0 is no value at all.
    otherName_st2 empty = {const_cast<long*>(kUpn.data()), 10, nothing, 0, 0};
    ASSERT_EQ(0, other.SetOtherName(&empty));
    EXPECT_EQ(hex("A0 10 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 02 0C 00"), encoded(other));
}

TEST(GeneralName, TypesAndSetters) {
    C_KOA_GeneralName gn;
    EXPECT_EQ(-1, gn.GetType());
    // Without a type there is nothing to write, and Encode returns 0 rather than an error code.
    EXPECT_EQ(0, gn.Encode(nullptr));
    const std::string x = "x";
    View v(x);
    EXPECT_EQ(-2, gn.SetName(v));
    // 255 is the type that Decode reports for a name kept as raw bytes. It can be read but not
    // chosen, and a refused type leaves the current one as it was.
    for (long bad : {0L, 3L, 5L, 9L, 255L, -1L}) EXPECT_EQ(-2, gn.SetType(bad)) << bad;
    EXPECT_EQ(-1, gn.GetType());
    ASSERT_EQ(0, gn.SetType(2));
    EXPECT_EQ(-5, gn.SetName(nullptr));
    buffer_struct empty = {0, nullptr};
    EXPECT_EQ(-5, gn.SetName(&empty));
    ASSERT_EQ(0, gn.SetName(v));
    // Each type keeps its own slot.
    ASSERT_EQ(0, gn.SetType(6));
    EXPECT_EQ(nullptr, gn.GetName());
    const std::string http = "http://x";
    View uri(http);
    ASSERT_EQ(0, gn.SetName(uri));
    ASSERT_EQ(0, gn.SetType(2));
    EXPECT_EQ("x", name_text(gn));
    // Type 8 takes no buffer; SetOtherName needs type 8 and a sound record.
    long arcs[129] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    otherName_st2 rec = {arcs, 3, nullptr, 0, 0};
    // The type is still 2 here, which gives -1. A bad record under type 8 gives -5 instead.
    EXPECT_EQ(-1, gn.SetOtherName(&rec));
    ASSERT_EQ(0, gn.SetType(8));
    // SetName reports 0 under type 8 yet stores nothing, so its return code alone does not show
    // that a name is held.
    EXPECT_EQ(0, gn.SetName(v));
    EXPECT_EQ(nullptr, gn.GetName());
    EXPECT_EQ(-5, gn.SetOtherName(nullptr));
    rec.type_id_count = 129;  // identifiers of up to 128 arcs are held
    EXPECT_EQ(-5, gn.SetOtherName(&rec));
    rec.type_id_count = 3;
    // A tag has to fit in one octet, which rules out -1 and 0x100. 0x1F has its five low bits set,
    // the mark of a tag number that continues in further octets.
    for (long tag : {-1L, 0x100L, 0x1FL}) {
        rec.value_tag = tag;
        EXPECT_EQ(-5, gn.SetOtherName(&rec)) << tag;
    }
    rec.value_tag = 0;
    rec.type_id_count = -1;
    EXPECT_EQ(-5, gn.SetOtherName(&rec));
    rec.type_id_count = 3;
    // The value pointer is still null at this point, so a length of 4 has nothing behind it.
    rec.value_length = 4;  // with no bytes
    EXPECT_EQ(-5, gn.SetOtherName(&rec));
    unsigned char value[] = {'a', 'b'};
    rec.value = value;
    rec.value_length = 2;
    ASSERT_EQ(0, gn.SetOtherName(&rec));
    // The caller's value and arcs are changed after the call to show that the held record does not
    // share them.
    value[0] = 'z';
    arcs[0] = 2;
    otherName_st2* held = gn.GetOthername();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(3, held->type_id_count);
    EXPECT_EQ(1, held->type_id[0]);
    // Unused places after the last arc hold -1, here from index 3 up to 11, so a reader can stop
    // at the count or at the first -1.
    EXPECT_EQ(-1, held->type_id[3]);
    EXPECT_EQ(-1, held->type_id[11]);
    EXPECT_EQ(2, held->value_length);
    EXPECT_EQ('a', held->value[0]);
    // A zero byte follows the held value and is not counted in value_length.
    EXPECT_EQ(0, held->value[2]);
}

TEST(GeneralName, DecodesEachForm) {
    C_KOA_GeneralName gn;
    // Decode turns the four octets back into dotted text, so GetName gives text for an address and
    // not the encoded bytes.
    ASSERT_EQ(0, decode(gn, hex("87 04 C0 A8 00 01")));
    EXPECT_EQ(7, gn.GetType());
    EXPECT_EQ("192.168.0.1", name_text(gn));
    ASSERT_EQ(0, decode(gn, hex("82 05 61 2E 63 6F 6D")));
    EXPECT_EQ(2, gn.GetType());
    EXPECT_EQ("a.com", name_text(gn));
    ASSERT_EQ(0, decode(gn, hex("A4 0F 30 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E")));
    EXPECT_EQ(4, gn.GetType());
    // The held name is the complete Name with its own 30 0D header. Only the outer A4 0F is taken
    // off.
    EXPECT_EQ(hex("30 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E"), bytes_of(gn.GetName()));
    // The other slots keep what they held.
    gn.SetType(7);
    EXPECT_EQ("192.168.0.1", name_text(gn));

    // This reverses the user principal name encoding: the four UTF-8 bytes E4 B8 AD 61 become the
    // three GBK bytes D6 D0 61.
    ASSERT_EQ(0, decode(gn, hex("A0 14 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 06 0C 04 E4 B8 AD 61")));
    EXPECT_EQ(8, gn.GetType());
    otherName_st2* upn = gn.GetOthername();
    ASSERT_NE(nullptr, upn);
    EXPECT_EQ(10, upn->type_id_count);
    EXPECT_EQ(311, upn->type_id[6]);
    EXPECT_EQ(-1, upn->type_id[10]);
    EXPECT_EQ(hex("D6 D0 61"), Bytes(upn->value, upn->value + upn->value_length));
    // Any value type, unconverted under another identifier.
    ASSERT_EQ(0, decode(gn, hex("A0 0C 06 03 2A 03 04 A0 05 30 03 02 01 07")));
    // Three identifier bytes give four arcs because the first one holds two: 2A is 42, which is 40
    // * 1 + 2.
    EXPECT_EQ(4, gn.GetOthername()->type_id_count);
    // The value is the content of the inner element, without its tag and length: 30 03 is gone and
    // 02 01 07 remains.
    EXPECT_EQ(hex("02 01 07"), Bytes(gn.GetOthername()->value, gn.GetOthername()->value + 3));

    // The kinds the class does not model are kept whole and written back.
    for (const char* raw : {"88 03 2A 03 04", "A3 00", "A3 06 30 04 61 02 13 00", "A5 05 A1 03 0C 01 61",
                            "A5 0B A0 03 13 01 61 A1 04 1E 02 00 62"}) {
        C_KOA_GeneralName u;
        ASSERT_EQ(0, decode(u, hex(raw))) << raw;
        EXPECT_EQ(255, u.GetType());
        EXPECT_EQ(nullptr, u.GetName());
        // Unlike GetName, GetRawName returns the whole element with its tag and length, which is
        // what lets Encode write it back byte for byte.
        EXPECT_EQ(hex(raw), bytes_of(u.GetRawName())) << raw;
        const std::string x = "x";
        View v(x);
        EXPECT_EQ(-2, u.SetName(v));
        EXPECT_EQ(hex(raw), encoded(u)) << raw;
        C_KOA_GeneralName copy(u);
        EXPECT_EQ(hex(raw), encoded(copy)) << raw;
        // The raw bytes belong to type 255. Once another type is chosen, GetRawName gives null.
        u.SetType(2);
        EXPECT_EQ(nullptr, u.GetRawName());
    }
    // An empty string leaves no stale name behind.
    C_KOA_GeneralName stale;
    ASSERT_EQ(0, decode(stale, hex("82 01 61")));
    // The second read has the same type and no content, so the "a" from the first must be gone
    // from that slot, while the type stays 2 and the name still encodes as 82 00.
    ASSERT_EQ(0, decode(stale, hex("82 00")));
    EXPECT_EQ(2, stale.GetType());
    EXPECT_EQ(nullptr, stale.GetName());
    EXPECT_EQ(hex("82 00"), encoded(stale));
    // Length 0 with a null pointer returns 0 here. The list class answers a zero length with -5.
    EXPECT_EQ(0, stale.Decode(0, nullptr));
    EXPECT_EQ(-5, stale.Decode(-1, nullptr));
}

// One object reading name after name: short names are held in the object
// (one slot at a time), long ones on the heap. Every slot keeps its own
// name through the others' reads, copies and assignments, and a name read
// from the object's own bytes reads the same.
TEST(GeneralName, NamesReadOneAfterAnotherKeepTheirSlots) {
    // The text is 19 + 200 = 219 bytes long. The 86 81 header used below fits only lengths from
    // 128 to 255, so changing the 200 may mean changing the header too.
    const std::string long_uri = "http://example.com/" + std::string(200, 'u');
    const Bytes uri = concat({hex("86 81"), Bytes{static_cast<unsigned char>(long_uri.size())}, bytes_of(long_uri)});
    C_KOA_GeneralName gn;
    ASSERT_EQ(0, decode(gn, hex("82 09 61 2E 65 78 61 6D 70 6C 65")));  // a.example
    ASSERT_EQ(0, decode(gn, uri));
    ASSERT_EQ(0, decode(gn, hex("81 03 61 40 62")));  // a@b
    ASSERT_EQ(0, decode(gn, hex("82 03 62 2E 63")));  // b.c over a.example, in place
    C_KOA_GeneralName copy(gn);
    C_KOA_GeneralName assigned;
    // The object already holds an address before it is assigned to, so assignment has to replace
    // existing contents as well as fill an empty object.
    ASSERT_EQ(0, decode(assigned, hex("87 04 0A 00 00 01")));
    assigned = gn;
    {
        // The source is destroyed at the end of this block. Anything that assigned merely pointed
        // to in it would be dangling in the checks below.
        C_KOA_GeneralName gone(gn);
        ASSERT_EQ(0, decode(gone, hex("86 03 78 3A 79")));
        assigned = gone;
    }
    // The original and its copy go through the same checks. Each must find b.c, the long address
    // and a@b in three separate slots, whether the name is short or long.
    for (C_KOA_GeneralName* g : {&gn, &copy}) {
        EXPECT_EQ("b.c", name_text(*g));
        g->SetType(6);
        EXPECT_EQ(long_uri, name_text(*g));
        g->SetType(1);
        EXPECT_EQ("a@b", name_text(*g));
    }
    // No SetType is needed first: the type came over with the assignment, and the last name read
    // into the source was of type 6.
    EXPECT_EQ("x:y", name_text(assigned));
    assigned.SetType(1);
    EXPECT_EQ("a@b", name_text(assigned));
    // Set from its own held name, and read again from its own raw bytes.
    ASSERT_EQ(0, gn.SetName(gn.GetName()));
    EXPECT_EQ("a@b", name_text(gn));
    C_KOA_GeneralName raw;
    ASSERT_EQ(0, decode(raw, hex("88 03 2A 03 04")));
    // The input again lies inside the object being written, this time as the raw name that Decode
    // replaces.
    ASSERT_EQ(0, raw.Decode(raw.GetRawName()->length, raw.GetRawName()->data));
    EXPECT_EQ(hex("88 03 2A 03 04"), encoded(raw));
}

TEST(GeneralName, DecodeRefusesWhatIsNotAGeneralName) {
    // Each entry must be refused as a whole. Decode accepts exactly one element that fills the
    // given length, checks that the constructed bit suits the choice, and looks into the nested
    // forms too, so a sound outer header does not help a broken inner element.
    const char* cases[] = {
        "87 03 01 02 03",
        "87 05 01 02 03 04 05",
        "87 00",
        "A7 04 04 02 01 02",               // constructed iPAddress
        "82 05 61 62",                     // length past the buffer
        "82",
        "04 01 00",                        // universal
        "89 00",                           // no such choice
        "A2 03 16 01 61",                  // constructed dNSName
        "80 00",                           // primitive otherName
        "A4 02 31 00",                     // directory name that is not a Name
        "A4 04 30 00 30 00",               // two Names
        "A0 05 06 03 2A 03 04",            // other name without value
        "A0 0A 06 03 2A 03 04 A0 03 05 00 00",  // bytes after the value
        "A0 09 06 03 2A 03 04 80 02 05 00",  // value not [0] EXPLICIT
        "A0 0B 06 03 2A 03 04 A0 04 05 00 05 00",  // two values
        "A0 0C 06 05 2A 90 80 80 80 A0 03 04 01 00",  // an arc beyond 32 bits... of the other name
        "A0 08 06 01 80 A0 03 04 01 00",   // an identifier not in its shortest form
        "A5 02 80 00",                     // ediPartyName: no partyName, [0] not EXPLICIT
        "A5 02 81 00",
        "A5 05 A1 03 16 01 61",            // partyName not a DirectoryString
        "A5 07 A1 03 0C 01 61 05 00",      // bytes after partyName
        "A5 0A A1 03 0C 01 61 A0 03 0C 01 61",  // out of order
        "A5 07 A1 05 1C 03 00 00 61",      // partyName: a UniversalString of 3 octets
        "A5 05 A1 03 1E 01 61",            // a BMPString of one octet
        "85 00",
        "83 00",                           // x400Address is constructed
        "A3 02 30 05",                     // holding a broken element
        "88 00",                           // registeredID: empty identifier
        "88 02 2A 86",                     // cut short
        "A8 03 06 01 2A",
        "82 80 61 00 00",                  // indefinite length
        "82 01 61 05 00",                  // bytes after the name: Encode would drop them
        "A4 02 30 00 00",
    };
    for (const char* c : cases) {
        C_KOA_GeneralName gn;
        // The object holds a name before each attempt. A refusal must leave both the type and that
        // name untouched, so Decode may not store anything until the input has been accepted in
        // full.
        gn.SetType(2);
        const std::string keep = "keep";
        View v(keep);
        gn.SetName(v);
        EXPECT_EQ(-1, decode(gn, hex(c))) << c;
        EXPECT_EQ(2, gn.GetType()) << c;
        EXPECT_EQ("keep", name_text(gn)) << c;
    }
    // A length shorter than the element.
    C_KOA_GeneralName gn;
    const Bytes der = hex("82 05 61 2E 63 6F 6D");
    // The element takes seven bytes, two of header and five of content. With a length of 6 the
    // last one lies outside, although it is there in memory.
    EXPECT_EQ(-1, gn.Decode(6, const_cast<unsigned char*>(der.data())));
}

TEST(GeneralNames, ListsGrowTo4096) {
    C_KOA_GeneralName_s names;
    // A list without names is still a SEQUENCE and is written as 30 00, whereas a single name
    // without a type writes nothing.
    EXPECT_EQ(hex("30 00"), encoded(names));
    const Bytes da = hex("82 01 61"), db = hex("86 01 62");
    View a(da), b(db);
    ASSERT_EQ(0, names.AddGeneralName(a));
    ASSERT_EQ(0, names.AddGeneralName(b));
    EXPECT_EQ(hex("30 06 82 01 61 86 01 62"), encoded(names));
    EXPECT_EQ(-5, names.AddGeneralName(nullptr));
    // Two names are in the list already, so the count starts at 2 and ends exactly at the limit.
    // The next call gets -6 and must not change the count.
    for (int i = 2; i < 4096; ++i) ASSERT_EQ(0, names.AddGeneralName(a));
    EXPECT_EQ(-6, names.AddGeneralName(a));
    EXPECT_EQ(4096, names.GetGeneralNameCount());
    // Positions run from 1 to the count. Both 0 and the count plus one give null.
    EXPECT_EQ(nullptr, names.GetGeneralName(0));
    EXPECT_EQ(nullptr, names.GetGeneralName(4097));
    EXPECT_EQ(hex("86 01 62"), bytes_of(names.GetGeneralName(2)));
    C_KOA_GeneralName_s copy(names);
    EXPECT_EQ(4096, copy.GetGeneralNameCount());
    const Bytes all = encoded(names);
    C_KOA_GeneralName_s read;
    // Reading has the same limit as adding, and a list of exactly 4096 names must still pass.
    ASSERT_EQ(0, decode(read, all));
    EXPECT_EQ(all, encoded(read));

    C_KOA_GeneralName_s back;
    ASSERT_EQ(0, decode(back, hex("30 06 82 01 61 86 01 62")));
    EXPECT_EQ(2, back.GetGeneralNameCount());
    EXPECT_EQ(hex("82 01 61"), bytes_of(back.GetGeneralName(1)));
    EXPECT_EQ(hex("86 01 62"), bytes_of(back.GetGeneralName(2)));
    // Decode replaces the list and does not add to it: reading an empty SEQUENCE leaves no names.
    ASSERT_EQ(0, decode(back, hex("30 00")));
    EXPECT_EQ(0, back.GetGeneralNameCount());
    EXPECT_EQ(nullptr, back.GetGeneralName(1));
}

TEST(GeneralNames, DecodeRefusesBadLists) {
    // 4097 names (12291 bytes of content): one past the bound.
    Bytes too_many = hex("30 82 30 03");
    // Each name takes three bytes, and 4097 * 3 = 12291 = 0x3003, which is the length in the
    // header above. The count and the header have to be changed together.
    for (int i = 0; i < 4097; ++i) too_many.insert(too_many.end(), {0x82, 0x01, 0x61});
    struct {
        const char* name;
        Bytes der;
        long rc;
    } cases[] = {
        {"universal element", hex("30 03 04 01 00"), -1},
        {"element past the end", hex("30 03 82 02 61"), -1},
        {"not a SEQUENCE", hex("31 00"), -1},
        {"bytes after the SEQUENCE", hex("30 00 00"), -1},
        {"truncated", hex("30 05 82 01 61"), -1},
        {"indefinite", hex("30 80 82 01 61 00 00"), -1},
        {"4097 names", too_many, -6},
        {"an element that is not a GeneralName", hex("30 05 82 01 61 87 00"), -1},
        {"a directory name that is not a Name", hex("30 07 82 01 61 A4 02 31 00"), -1},
    };
    // Each list starts with one name that must survive the refusal, even where the first element
    // of the bad input is sound. Names may therefore not be added to the list while it is still
    // being read.
    for (const auto& c : cases) {
        C_KOA_GeneralName_s names;
        const Bytes kept = hex("82 01 6B");
        View keep(kept);
        names.AddGeneralName(keep);
        EXPECT_EQ(c.rc, decode(names, c.der)) << c.name;
        EXPECT_EQ(1, names.GetGeneralNameCount()) << c.name;
        EXPECT_EQ(hex("82 01 6B"), bytes_of(names.GetGeneralName(1))) << c.name;
    }
    C_KOA_GeneralName_s names;
    // The bytes are a well-formed empty list, so only the length or the pointer can be the reason
    // for -5. Malformed content gives -1.
    unsigned char der[] = {0x30, 0x00};
    EXPECT_EQ(-5, names.Decode(0, der));
    EXPECT_EQ(-5, names.Decode(-2, der));
    EXPECT_EQ(-5, names.Decode(2, nullptr));
}

TEST(GeneralNames, AltNameCopiesDeeply) {
    C_KOA_AltName san;
    const Bytes da = hex("82 01 61");
    View a(da);
    san.AddGeneralName(a);
    const Bytes before = encoded(san);
    {
        C_KOA_AltName copy(san);
        EXPECT_EQ(before, encoded(copy));
        // Adding to the copy and then destroying it must not reach the original, whose encoding is
        // compared with the earlier one after the block.
        copy.AddGeneralName(a);
        C_KOA_AltName assigned;
        assigned = copy;
        // Self-assignment must not release the names before they are copied. Both have to be there
        // afterwards.
        assigned = assigned;
        EXPECT_EQ(2, assigned.GetGeneralNameCount());
    }
    EXPECT_EQ(before, encoded(san));
    C_KOA_GeneralName gn;
    gn.SetType(8);
    // The three bytes serve as an arbitrary value here. The expected result passes the same bytes
    // through the same conversion, so the comparison does not depend on what they spell.
    otherName_st2 rec = {const_cast<long*>(kUpn.data()), 10, a.rec.data, 3, 0};
    gn.SetOtherName(&rec);
    C_KOA_GeneralName copy(gn);
    // The original moves to another type after being copied. The copy must still be of type 8 and
    // hold the complete record.
    gn.SetType(2);
    EXPECT_EQ(encoded(copy), other_name(kUpn, hex("82 01 61")));
}

TEST(GeneralNames, DecodedStorageTakesSettersAndOutlivesTheOriginal) {
    // A list read is one block: names added after it, copies that outlive
    // it and a failing Decode must all leave every name whole.
    const Bytes three = hex("30 09 82 01 61 86 01 62 81 01 63");
    auto names = std::make_unique<C_KOA_AltName>();
    ASSERT_EQ(0, decode(*names, three));
    const Bytes dd = hex("82 01 64");
    View d(dd);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0, names->AddGeneralName(d));  // the table leaves the block
    ASSERT_EQ(23, names->GetGeneralNameCount());
    EXPECT_EQ(hex("86 01 62"), bytes_of(names->GetGeneralName(2)));
    EXPECT_EQ(hex("82 01 64"), bytes_of(names->GetGeneralName(23)));
    C_KOA_AltName copy(*names);
    // The failing read is tried on a list that has both decoded and added names. All 23 have to
    // remain.
    EXPECT_EQ(-1, decode(*names, hex("30 03 04 01 00")));
    EXPECT_EQ(23, names->GetGeneralNameCount());
    const Bytes all = encoded(*names);
    // The original is destroyed before the copy is encoded, so the copy must own its names and not
    // point into the block of the original.
    names.reset();
    EXPECT_EQ(all, encoded(copy));
    // Reading into the grown copy replaces its 23 names with three.
    EXPECT_EQ(0, decode(copy, three));
    EXPECT_EQ(three, encoded(copy));

    // One name: an other name read is one record; setting it from itself,
    // copying it, and decoding another kind of name after it keep it.
    auto gn = std::make_unique<C_KOA_GeneralName>();
    const Bytes upn = hex("A0 14 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 06 0C 04 E4 B8 AD 61");
    ASSERT_EQ(0, decode(*gn, upn));
    otherName_st2* read = gn->GetOthername();
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(Bytes({0xD6, 0xD0, 0x61}), Bytes(read->value, read->value + read->value_length));
    EXPECT_EQ(10, read->type_id_count);
    EXPECT_EQ(-1, read->type_id[10]);  // room for 12 arcs, -1 after the last
    // The record passed in is the one the object itself holds, so the setter has to copy from it
    // before letting it go.
    ASSERT_EQ(0, gn->SetOtherName(read));
    EXPECT_EQ(upn, encoded(*gn));
    ASSERT_EQ(0, decode(*gn, hex("87 04 C0 A8 00 01")));
    EXPECT_EQ("192.168.0.1", name_text(*gn));
    // A refused address must leave the earlier address in its slot. The other name read before it
    // has a slot of its own, which the last check relies on.
    EXPECT_EQ(-1, decode(*gn, hex("87 03 C0 A8 00")));
    EXPECT_EQ("192.168.0.1", name_text(*gn));
    C_KOA_GeneralName kept(*gn);
    gn.reset();
    // Copying carries over the slots that are not current. Choosing type 8 on the copy brings back
    // the other name, though the type was 7 when the copy was made and the original is gone.
    ASSERT_EQ(0, kept.SetType(8));
    EXPECT_EQ(upn, encoded(kept));
}

// ---- OpenSSL as the peer ------------------------------------------------------

namespace {

// Both builders must add the same six names in the same order, because the tests compare by
// position and byte for byte. The user principal name is kept in two encodings: GBK goes into this
// library and UTF-8 into OpenSSL.
struct SanFixture {
    Bytes dir = hex("30 1E 31 0B 30 09 06 03 55 04 06 13 02 43 4E 31 0F 30 0D 06 03 55 04 03 1E 06 4E 2D 65 87 00 41");
    std::string upn_gbk = "\xD5\xC5\xC8\xFD@example.cn";  // 张三@example.cn
    std::string upn_utf8 = "\xE5\xBC\xA0\xE4\xB8\x89@example.cn";

    Bytes ours() {
        C_KOA_AltName san;
        // The ASSERT macros return from the function they stand in and need it to return void. The
        // lambda does so, while ours() itself returns bytes. A failure leaves the lambda only, and
        // the remaining names are still added.
        auto add = [&](const Bytes& der) {
            View v(der);
            ASSERT_EQ(0, san.AddGeneralName(v));
        };
        add(general_name(2, "www.example.cn"));
        add(general_name(7, "10.1.2.254"));
        add(general_name(1, "ops@example.cn"));
        add(general_name(6, "https://example.cn/x"));
        // The string is built from a range because the Name contains a zero byte, in the 00 41 at
        // its end.
        add(general_name(4, std::string(dir.begin(), dir.end())));
        add(other_name(kUpn, bytes_of(upn_gbk)));
        return encoded(san);
    }

    // The caller owns the result and frees it with GENERAL_NAMES_free, which also frees the names
    // pushed into it.
    GENERAL_NAMES* theirs() {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        auto push = [&](GENERAL_NAME* gn) { sk_GENERAL_NAME_push(names, gn); };
        // The final 0 says that the name is not a name constraint. With 1, OpenSSL would expect an
        // address together with a mask for GEN_IPADD.
        push(a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_DNS, "www.example.cn", 0));
        push(a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, "10.1.2.254", 0));
        push(a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_EMAIL, "ops@example.cn", 0));
        push(a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_URI, "https://example.cn/x", 0));
        GENERAL_NAME* dn = GENERAL_NAME_new();
        // The set0 call takes over the Name, so release() gives up the smart pointer's ownership.
        // Otherwise it would be freed twice.
        GENERAL_NAME_set0_value(dn, GEN_DIRNAME, parse_name(dir).release());
        push(dn);
        GENERAL_NAME* other = GENERAL_NAME_new();
        ASN1_TYPE* value = ASN1_TYPE_new();
        ASN1_UTF8STRING* utf8 = ASN1_UTF8STRING_new();
        // ASN1_STRING_set copies the bytes, so upn_utf8 stays with the fixture. The string object
        // itself passes to value in the next call, and value then passes to other.
        ASN1_STRING_set(utf8, upn_utf8.data(), static_cast<int>(upn_utf8.size()));
        ASN1_TYPE_set(value, V_ASN1_UTF8STRING, utf8);
        GENERAL_NAME_set0_othername(other, OBJ_txt2obj("1.3.6.1.4.1.311.20.2.3", 1), value);
        push(other);
        return names;
    }
};

}  // namespace

TEST(GeneralNames, OpenSslReadsOurSubjectAltName) {
    SanFixture f;
    const Bytes der = f.ours();
    // d2i moves the pointer it is given past what it has read, so it gets a copy and der keeps its
    // start.
    const unsigned char* p = der.data();
    GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, names);
    ASSERT_EQ(6, sk_GENERAL_NAME_num(names));
    GENERAL_NAME* g = sk_GENERAL_NAME_value(names, 0);
    ASSERT_EQ(GEN_DNS, g->type);
    EXPECT_EQ(bytes_of(std::string("www.example.cn")), asn1_bytes(g->d.dNSName));
    g = sk_GENERAL_NAME_value(names, 1);
    ASSERT_EQ(GEN_IPADD, g->type);
    EXPECT_EQ(hex("0A 01 02 FE"), asn1_bytes(g->d.iPAddress));
    g = sk_GENERAL_NAME_value(names, 2);
    ASSERT_EQ(GEN_EMAIL, g->type);
    EXPECT_EQ(bytes_of(std::string("ops@example.cn")), asn1_bytes(g->d.rfc822Name));
    g = sk_GENERAL_NAME_value(names, 3);
    ASSERT_EQ(GEN_URI, g->type);
    EXPECT_EQ(bytes_of(std::string("https://example.cn/x")), asn1_bytes(g->d.uniformResourceIdentifier));
    g = sk_GENERAL_NAME_value(names, 4);
    ASSERT_EQ(GEN_DIRNAME, g->type);
    // The Name is encoded again from OpenSSL's parsed form and has to equal the bytes put in,
    // including the BMPString value.
    EXPECT_EQ(f.dir, name_der(g->d.directoryName));
    g = sk_GENERAL_NAME_value(names, 5);
    ASSERT_EQ(GEN_OTHERNAME, g->type);
    char oid[64];
    OBJ_obj2txt(oid, sizeof(oid), g->d.otherName->type_id, 1);
    EXPECT_STREQ("1.3.6.1.4.1.311.20.2.3", oid);
    ASSERT_EQ(V_ASN1_UTF8STRING, g->d.otherName->value->type);
    EXPECT_EQ(bytes_of(f.upn_utf8), asn1_bytes(g->d.otherName->value->value.utf8string));
    // OpenSSL built from the same content writes the same bytes.
    GENERAL_NAMES* theirs = f.theirs();
    // With a null pointer to start from, i2d allocates the buffer itself, and OPENSSL_free has to
    // release it. Comparing bytes also finds differences that a parser would accept without
    // notice, such as another string type.
    unsigned char* again = nullptr;
    const int n = i2d_GENERAL_NAMES(theirs, &again);
    EXPECT_EQ(to_hex(der), to_hex(Bytes(again, again + n)));
    OPENSSL_free(again);
    GENERAL_NAMES_free(theirs);
    GENERAL_NAMES_free(names);
}

TEST(GeneralNames, ReadsWhatOpenSslWrote) {
    SanFixture f;
    GENERAL_NAMES* theirs = f.theirs();
    unsigned char* der = nullptr;
    const int n = i2d_GENERAL_NAMES(theirs, &der);
    GENERAL_NAMES_free(theirs);
    // i2d returns a negative number on failure, so this stops the test before such a value is used
    // as a length.
    ASSERT_GT(n, 0);
    C_KOA_AltName san;
    ASSERT_EQ(0, san.Decode(n, der));
    // OpenSSL's buffer is freed before any name is looked at, so the list must hold its own copy
    // of what it read.
    OPENSSL_free(der);
    ASSERT_EQ(6, san.GetGeneralNameCount());
    // The entries follow the order in which the fixture adds its first four names. The directory
    // name and the other name are read separately below because they are not plain text.
    const char* expected[] = {"www.example.cn", "10.1.2.254", "ops@example.cn", "https://example.cn/x"};
    const long types[] = {2, 7, 1, 6};
    for (int i = 0; i < 4; ++i) {
        C_KOA_GeneralName gn;
        // Positions in the list start at 1, hence i + 1. Each item is a complete encoded name and
        // can be handed to Decode as it is.
        buffer_struct* item = san.GetGeneralName(i + 1);
        ASSERT_EQ(0, gn.Decode(item->length, item->data));
        EXPECT_EQ(types[i], gn.GetType());
        EXPECT_EQ(expected[i], name_text(gn));
    }
    C_KOA_GeneralName dir;
    ASSERT_EQ(0, dir.Decode(san.GetGeneralName(5)->length, san.GetGeneralName(5)->data));
    EXPECT_EQ(4, dir.GetType());
    EXPECT_EQ(f.dir, bytes_of(dir.GetName()));
    C_KOA_GeneralName upn;
    ASSERT_EQ(0, upn.Decode(san.GetGeneralName(6)->length, san.GetGeneralName(6)->data));
    EXPECT_EQ(8, upn.GetType());
    otherName_st2* rec = upn.GetOthername();
    // OpenSSL wrote this value as UTF-8, and it has to come back as the GBK text the fixture
    // holds.
    EXPECT_EQ(f.upn_gbk, std::string(reinterpret_cast<char*>(rec->value), static_cast<size_t>(rec->value_length)));
}
