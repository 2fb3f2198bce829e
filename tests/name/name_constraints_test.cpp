// Name constraints, with OpenSSL's NAME_CONSTRAINTS as the peer.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_util.h"

using namespace koatest;

namespace {

// Context tag [2], five content octets, then the ASCII text. Most expected encodings below are
// these seven bytes with wrappers or distances around them.
const Bytes kDns = hex("82 05 61 2E 63 6F 6D");  // a.com
// The bare form of a subtree: 30 07 wraps the seven bytes of kDns and nothing follows, so minimum
// reads as its DEFAULT 0 and maximum as absent, which the record holds as -1.
const Bytes kSubtree = hex("30 07 82 05 61 2E 63 6F 6D");

// Builds one GeneralSubtree around an already encoded GeneralName. A maximum of -1 stands for no
// maximum. The Set call must return 0 even for distances that will not be written, because the
// callers judge odd combinations by the bytes that come out. The optional rc is handed on to
// encoded().
Bytes subtree(const Bytes& base, long minimum, long maximum, long* rc = nullptr) {
    View b(base);
    generalsubtree_struct info = {b, minimum, maximum};
    C_KOA_NameSubTree s;
    EXPECT_EQ(0, s.SetNameSubTreeInfo(&info));
    return encoded(s, rc);
}

// Lets unique_ptr release the OpenSSL tree, with its subtrees and names, also when an ASSERT
// leaves the test early.
struct ConstraintsFree {
    void operator()(NAME_CONSTRAINTS* nc) const { NAME_CONSTRAINTS_free(nc); }
};
using Constraints = std::unique_ptr<NAME_CONSTRAINTS, ConstraintsFree>;

// Goes through the generic item decoder because OpenSSL offers no d2i function for this type. The
// decoder advances the pointer it is given, hence the local p. When parsing fails the result is an
// empty pointer, so callers check it before use.
Constraints parse_constraints(const Bytes& der) {
    const unsigned char* p = der.data();
    return Constraints(reinterpret_cast<NAME_CONSTRAINTS*>(
        ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(NAME_CONSTRAINTS))));
}

// Makes the OpenSSL counterpart of subtree() from text. The caller owns the result until it is
// pushed on a stack, which then frees it along with the rest.
GENERAL_SUBTREE* their_subtree(int type, const char* value, long minimum, long maximum) {
    GENERAL_SUBTREE* st = GENERAL_SUBTREE_new();
    // GENERAL_SUBTREE_new already allocates a base, so it is freed before the pointer is replaced;
    // otherwise it would leak.
    GENERAL_NAME_free(st->base);
    // The last argument 0 asks for a plain name, so an IP address is four octets here and not an
    // address with a mask.
    st->base = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, type, value, 0);
    // A minimum of 0 stays a null pointer. DER leaves out a DEFAULT value, and an INTEGER 0 set
    // here would be written as 80 01 00 and break the byte comparison.
    if (minimum > 0) {
        st->minimum = ASN1_INTEGER_new();
        ASN1_INTEGER_set(st->minimum, minimum);
    }
    if (maximum >= 0) {
        st->maximum = ASN1_INTEGER_new();
        ASN1_INTEGER_set(st->maximum, maximum);
    }
    return st;
}

}  // namespace

TEST(NameSubTree, EncodesBaseAndDistances) {
    EXPECT_EQ(kSubtree, subtree(kDns, 0, -1));
    // Both distances are context-tagged INTEGERs of three bytes, so the content grows from 7 to 7
    // + 3 + 3 = 13, or 0x0D.
    EXPECT_EQ(hex("30 0D 82 05 61 2E 63 6F 6D 80 01 01 81 01 05"), subtree(kDns, 1, 5));
    // Maximum 0 is not above minimum 0, so it is dropped just like -1.
    EXPECT_EQ(kSubtree, subtree(kDns, 0, 0));
    EXPECT_EQ(hex("30 0A 82 05 61 2E 63 6F 6D 80 01 03"), subtree(kDns, 3, 2));  // a maximum not above the minimum is absent
    EXPECT_EQ(kSubtree, subtree(kDns, -1, 5));  // so is everything with a negative minimum
    // The two distances are independent: the default minimum is left out while [1] is still
    // written, giving 7 + 3 = 10 content bytes.
    EXPECT_EQ(hex("30 0A 82 05 61 2E 63 6F 6D 81 01 03"), subtree(kDns, 0, 3));
    // 128 needs the leading 00, since a single octet 80 would read back as -128.
    EXPECT_EQ(hex("30 0B 82 05 61 2E 63 6F 6D 80 02 00 80"), subtree(kDns, 128, -1));  // minimal two's complement
}

// Follows the record from unset, through set without a base, to complete. Encode returns -5 in the
// first two states, so a 0 from the setter does not yet mean that the object can be encoded.
TEST(NameSubTree, SetAndEncodeCheckTheRecord) {
    C_KOA_NameSubTree s;
    EXPECT_EQ(nullptr, s.GetNameSubTreeInfo());
    EXPECT_EQ(-5, s.Encode(nullptr));
    EXPECT_EQ(-5, s.SetNameSubTreeInfo(nullptr));
    generalsubtree_struct no_base = {nullptr, 0, -1};
    ASSERT_EQ(0, s.SetNameSubTreeInfo(&no_base));
    EXPECT_EQ(-5, s.Encode(nullptr));
    Bytes base = kDns;
    View b(base);
    generalsubtree_struct info = {b, 2, 9};
    ASSERT_EQ(0, s.SetNameSubTreeInfo(&info));
    // Index 2 is the first letter after tag and length. If the object only pointed at the caller's
    // buffer, the held base would now read z.com.
    base[2] = 'z';  // the object keeps its own copy
    generalsubtree_struct* held = s.GetNameSubTreeInfo();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(kDns, bytes_of(held->base));
    EXPECT_EQ(2, held->minimum);
    EXPECT_EQ(9, held->maximum);
    C_KOA_NameSubTree copy(s);
    C_KOA_NameSubTree assigned;
    assigned = copy;
    // Self-assignment must not release the base before copying it. Afterwards s loses its base, so
    // the last check also shows that the assigned object does not depend on the first one.
    assigned = assigned;
    s.SetNameSubTreeInfo(&no_base);
    EXPECT_EQ(hex("30 0D 82 05 61 2E 63 6F 6D 80 01 02 81 01 09"), encoded(assigned));
}

TEST(NameSubTree, Decodes) {
    struct {
        const char* der;
        long rc, minimum, maximum;
    } cases[] = {
        {"30 07 82 05 61 2E 63 6F 6D", 0, 0, -1},
        {"30 0A 82 05 61 2E 63 6F 6D 81 01 03", 0, 0, 3},
        {"30 0D 82 05 61 2E 63 6F 6D 80 01 01 81 01 05", 0, 1, 5},
        {"30 0A 82 05 61 2E 63 6F 6D 80 01 04", 0, 4, -1},
        // Only [0] and [1] may follow the base, in that order, and nothing after them.
        {"30 0A 82 05 61 2E 63 6F 6D 82 01 03", -1, 0, 0},
        {"30 0E 82 05 61 2E 63 6F 6D 81 01 03 04 80 00 00", -1, 0, 0},
        {"30 0D 82 05 61 2E 63 6F 6D 81 01 05 80 01 01", -1, 0, 0},
        // What Encode leaves out must not be written: the DEFAULT minimum, a
        // maximum not above the minimum; distances are not negative.
        {"30 0A 82 05 61 2E 63 6F 6D 80 01 00", -1, 0, 0},
        {"30 0A 82 05 61 2E 63 6F 6D 81 01 00", -1, 0, 0},
        {"30 0D 82 05 61 2E 63 6F 6D 80 01 03 81 01 03", -1, 0, 0},
        {"30 0A 82 05 61 2E 63 6F 6D 81 01 FF", -1, 0, 0},
        // The base is a GeneralName in DER.
        {"30 05 87 03 0A 00 00", -1, 0, 0},
        {"30 04 A4 02 31 00", -1, 0, 0},
        {"30 0A 87 08 0A 00 00 00 FF 00 00 00", 0, 0, -1},      // an IPv4 range
        {"30 03 04 01 00", -1, 0, 0},                               // universal base
        {"30 00", -1, 0, 0},
        {"31 02 82 00", -1, 0, 0},
        {"30 07 82 05 61 2E 63 6F 6D 00", -1, 0, 0},                // bytes after the SEQUENCE
        {"30 0A 82 05 61 2E 63 6F 6D 02 01 03", -1, 0, 0},         // tag 2
        {"30 0A 82 05 61 2E 63 6F 6D 01 01 03", -1, 0, 0},          // tag 1, not context
        {"30 0A 82 05 61 2E 63 6F 6D A0 01 03", -1, 0, 0},          // constructed [0]
        {"30 09 82 05 61 2E 63 6F 6D 80 00", -1, 0, 0},             // empty INTEGER
        {"30 11 82 05 61 2E 63 6F 6D 80 09 01 00 00 00 00 00 00 00 00", -1, 0, 0},  // beyond long
        {"30 0A 82 05 61 2E 63 6F 6D 80 05 01", -1, 0, 0},          // past the end
        {"30 07 82 06 61 2E 63 6F 6D", -1, 0, 0},
    };
    // Each case begins with a valid subtree whose base is 86 01 6B. Decode has to replace that
    // record on success and leave it whole on failure, so a parser that fills the object step by
    // step before it has checked everything would fail here.
    for (const auto& c : cases) {
        C_KOA_NameSubTree s;
        const Bytes keep = hex("30 03 86 01 6B");
        ASSERT_EQ(0, decode(s, keep));
        EXPECT_EQ(c.rc, decode(s, hex(c.der))) << c.der;
        generalsubtree_struct* info = s.GetNameSubTreeInfo();
        ASSERT_NE(nullptr, info);
        if (c.rc == 0) {
            EXPECT_EQ(c.minimum, info->minimum) << c.der;
            EXPECT_EQ(c.maximum, info->maximum) << c.der;
        } else {
            EXPECT_EQ(hex("86 01 6B"), bytes_of(info->base)) << c.der << ": a failed Decode changed the object";
        }
    }
    C_KOA_NameSubTree s;
    const Bytes der = kSubtree;
    // Unusable arguments, a length of zero or less or a null pointer, give -5, which keeps them
    // apart from the -1 of malformed DER.
    EXPECT_EQ(-5, s.Decode(0, const_cast<unsigned char*>(der.data())));
    EXPECT_EQ(-5, s.Decode(-1, const_cast<unsigned char*>(der.data())));
    EXPECT_EQ(-5, s.Decode(9, nullptr));
    ASSERT_EQ(0, decode(s, der));
    EXPECT_EQ(kDns, bytes_of(s.GetNameSubTreeInfo()->base));
    EXPECT_EQ(kSubtree, der);  // the caller's bytes are not changed
}

TEST(NameConst, EncodesTheLists) {
    C_KOA_NameConst nc;
    // With both lists empty Encode returns 0, unlike a subtree without a record, which returns -5.
    // Callers have to treat 0 as nothing to write.
    EXPECT_EQ(0, nc.Encode(nullptr));
    View s(kSubtree);
    ASSERT_EQ(0, nc.AddPermitSubTree(s));
    // The tag A0 takes the place of the list's own SEQUENCE tag. Its content is the 9 bytes of one
    // subtree, and with its header that makes 11, or 0x0B.
    EXPECT_EQ(hex("30 0B A0 09 30 07 82 05 61 2E 63 6F 6D"), encoded(nc));
    C_KOA_NameConst ex;
    ASSERT_EQ(0, ex.AddExcludSubTree(s));
    EXPECT_EQ(hex("30 0B A1 09 30 07 82 05 61 2E 63 6F 6D"), encoded(ex));
    // The permitted list is filled second but must come out first: [0] precedes [1] whatever the
    // order of the Add calls. Two lists of 11 bytes each give 22, or 0x16.
    ASSERT_EQ(0, ex.AddPermitSubTree(s));
    EXPECT_EQ(hex("30 16 A0 09 30 07 82 05 61 2E 63 6F 6D A1 09 30 07 82 05 61 2E 63 6F 6D"), encoded(ex));
}

TEST(NameConst, ListsGrowTo4096) {
    C_KOA_NameConst nc;
    EXPECT_EQ(-5, nc.AddPermitSubTree(nullptr));
    buffer_struct empty = {0, nullptr};
    EXPECT_EQ(-5, nc.AddExcludSubTree(&empty));
    std::vector<Bytes> trees;
    // Each tree has its own minimum, 0 to 39, so an entry that is lost, repeated or moved while
    // the list grows changes the encoding.
    for (int i = 0; i < 40; ++i) trees.push_back(subtree(kDns, i, -1));
    for (auto& t : trees) {
        View v(t);
        ASSERT_EQ(0, nc.AddPermitSubTree(v));
    }
    EXPECT_EQ(40, nc.GetPermitSubTreeCount());
    // Positions count from 1: 40 is the last entry, while 0, 41 and any position in an empty list
    // give a null pointer.
    EXPECT_EQ(trees[39], bytes_of(nc.GetPermitSubTree(40)));
    EXPECT_EQ(nullptr, nc.GetPermitSubTree(41));
    EXPECT_EQ(nullptr, nc.GetPermitSubTree(0));
    EXPECT_EQ(nullptr, nc.GetExcludSubTree(1));
    EXPECT_EQ(0, nc.GetExcludSubTreeCount());

    C_KOA_NameConst copy(nc);
    C_KOA_NameConst assigned;
    assigned = copy;
    assigned = assigned;
    EXPECT_EQ(encoded(nc), encoded(assigned));
    C_KOA_NameConst back;
    ASSERT_EQ(0, decode(back, encoded(nc)));
    EXPECT_EQ(40, back.GetPermitSubTreeCount());
    EXPECT_EQ(encoded(nc), encoded(back));

    // The bound against hostile input: 4096 per list, in Add and in Decode.
    View s(kSubtree);
    // Here nc still holds its 40 permitted subtrees, and the excluded list takes a full 4096 all
    // the same, so the two lists do not share one limit. The next Add returns -6.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(0, nc.AddExcludSubTree(s));
    EXPECT_EQ(-6, nc.AddExcludSubTree(s));
    Bytes list;
    // One subtree above the limit: 4097 * 9 = 36873 bytes, or 0x9009.
    for (int i = 0; i < 4097; ++i) list.insert(list.end(), kSubtree.begin(), kSubtree.end());
    // Puts a tag and a long-form DER length before the content. It expects at least 256 bytes,
    // since a shorter content would get a length that is not minimal. The oversized list becomes
    // A1 82 90 09, and the outer SEQUENCE, four bytes longer, 30 82 90 0D.
    auto wrap = [](unsigned char tag, const Bytes& content) {
        const size_t n = content.size();
        Bytes out{tag};
        if (n >= 0x10000) out.insert(out.end(), {0x83, static_cast<unsigned char>(n >> 16)});
        else out.push_back(0x82);
        out.insert(out.end(), {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
        return concat({out, content});
    };
    // The DER itself is well formed, so the result is the limit's -6 and not the -1 of a syntax
    // error.
    EXPECT_EQ(-6, decode(back, wrap(0x30, wrap(0xA1, list))));
    // Cuts exactly one subtree of 9 bytes, which leaves 4096 whole ones; this is the largest list
    // that Decode must accept.
    list.resize(list.size() - kSubtree.size());
    ASSERT_EQ(0, decode(back, wrap(0x30, wrap(0xA1, list))));
    EXPECT_EQ(4096, back.GetExcludSubTreeCount());
}

TEST(NameConst, Decodes) {
    C_KOA_NameConst nc;
    View s(kSubtree);
    // Two permitted subtrees are put in first and the value decoded next has only an excluded one.
    // Decode must replace both lists, not add to them, so the permitted count falls to 0.
    nc.AddPermitSubTree(s);
    nc.AddPermitSubTree(s);
    const Bytes der = hex("30 0B A1 09 30 07 82 05 61 2E 63 6F 6D");
    const Bytes before = der;
    ASSERT_EQ(0, decode(nc, der));
    EXPECT_EQ(before, der);
    EXPECT_EQ(0, nc.GetPermitSubTreeCount());
    EXPECT_EQ(nullptr, nc.GetPermitSubTree(1));
    EXPECT_EQ(1, nc.GetExcludSubTreeCount());
    EXPECT_EQ(kSubtree, bytes_of(nc.GetExcludSubTree(1)));

    struct {
        const char* der;
        long rc;
    } cases[] = {
        {"30 02 A2 00", -1},
        {"30 02 04 00", -1},                                   // universal first element
        {"30 04 A1 00 A0 00", -1},                             // out of order
        {"30 04 A0 00 04 00", -1},
        {"30 06 A0 00 A1 00 A1 00", -1},                       // left over
        {"30 05 A0 03 04 01 00", -1},                          // a subtree that is not a SEQUENCE
        {"30 0B A0 09 30 08 82 05 61 2E 63 6F 6D", -1},        // past the end
        {"30 0B A0 09 30 07 82 05 61 2E 63 6F 6D 00", -1},     // bytes after the value
        {"31 00", -1},
        {"30 80 00 00", -1},
        {"30 0B A0 09 B0 07 82 05 61 2E 63 6F 6D", -1},        // a subtree is a SEQUENCE
        {"30 0B A0 09 30 07 87 05 0A 00 00 00 00", -1},        // whose base is a GeneralName
        {"30 0E A0 0C 30 0A 82 05 61 2E 63 6F 6D 80 01 00", -1},  // in DER
        // Neither an empty value nor an empty list: Encode writes neither.
        {"30 00", -1},
        {"30 04 A0 00 A1 00", -1},
        {"30 0D A0 00 A1 09 30 07 82 05 61 2E 63 6F 6D", -1},
    };
    // Each object starts with one excluded subtree, which has to be there still after a refused
    // value.
    for (const auto& c : cases) {
        C_KOA_NameConst n;
        n.AddExcludSubTree(s);
        EXPECT_EQ(c.rc, decode(n, hex(c.der))) << c.der;
        if (c.rc < 0) {
            EXPECT_EQ(1, n.GetExcludSubTreeCount()) << c.der;
        }
    }
    unsigned char bytes[] = {0x30, 0x00};
    EXPECT_EQ(-5, nc.Decode(0, bytes));
    EXPECT_EQ(-5, nc.Decode(-4, bytes));
    EXPECT_EQ(-5, nc.Decode(2, nullptr));
}

TEST(NameConst, OpenSslReadsOurConstraintsAndWritesTheSame) {
    // permitted: DNS .example.cn (min 0), e-mail example.cn (max 4);
    // excluded: IP 10.0.0.0 as a four-octet address, URI (min 1, max 3).
    C_KOA_NameConst nc;
    // Encodes one GeneralName from its type number and text. The numbers are the context tags,
    // which OpenSSL's GEN_ constants share: 1 e-mail, 2 DNS, 6 URI, 7 IP address.
    auto name = [](long type, const std::string& text) {
        C_KOA_GeneralName gn;
        gn.SetType(type);
        View v(text);
        gn.SetName(v);
        return encoded(gn);
    };
    const Bytes p1 = subtree(name(2, ".example.cn"), 0, -1);
    const Bytes p2 = subtree(name(1, "example.cn"), 0, 4);
    const Bytes e1 = subtree(name(7, "10.0.0.0"), 0, -1);
    const Bytes e2 = subtree(name(6, "https://x.cn"), 1, 3);
    // The order of the Add calls matters, because DER keeps the order of a SEQUENCE OF and the
    // bytes are later compared with a value OpenSSL builds in the same order.
    for (const Bytes* b : {&p1, &p2}) {
        View v(*b);
        nc.AddPermitSubTree(v);
    }
    for (const Bytes* b : {&e1, &e2}) {
        View v(*b);
        nc.AddExcludSubTree(v);
    }
    const Bytes ours = encoded(nc);
    Constraints theirs = parse_constraints(ours);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(2, sk_GENERAL_SUBTREE_num(theirs->permittedSubtrees));
    ASSERT_EQ(2, sk_GENERAL_SUBTREE_num(theirs->excludedSubtrees));
    GENERAL_SUBTREE* st = sk_GENERAL_SUBTREE_value(theirs->permittedSubtrees, 1);
    EXPECT_EQ(GEN_EMAIL, st->base->type);
    // A null pointer, not an INTEGER 0, shows that the default minimum was really left out of our
    // bytes.
    EXPECT_EQ(nullptr, st->minimum);
    ASSERT_NE(nullptr, st->maximum);
    EXPECT_EQ(4, ASN1_INTEGER_get(st->maximum));
    st = sk_GENERAL_SUBTREE_value(theirs->excludedSubtrees, 1);
    EXPECT_EQ(GEN_URI, st->base->type);
    EXPECT_EQ(1, ASN1_INTEGER_get(st->minimum));
    EXPECT_EQ(3, ASN1_INTEGER_get(st->maximum));

    // OpenSSL builds the same constraints into the same bytes, which we read.
    Constraints built(NAME_CONSTRAINTS_new());
    // NAME_CONSTRAINTS_new leaves both optional lists null, so the stacks are created before
    // anything is pushed. They belong to built and are freed with it.
    built->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
    built->excludedSubtrees = sk_GENERAL_SUBTREE_new_null();
    sk_GENERAL_SUBTREE_push(built->permittedSubtrees, their_subtree(GEN_DNS, ".example.cn", 0, -1));
    sk_GENERAL_SUBTREE_push(built->permittedSubtrees, their_subtree(GEN_EMAIL, "example.cn", 0, 4));
    sk_GENERAL_SUBTREE_push(built->excludedSubtrees, their_subtree(GEN_IPADD, "10.0.0.0", 0, -1));
    sk_GENERAL_SUBTREE_push(built->excludedSubtrees, their_subtree(GEN_URI, "https://x.cn", 1, 3));
    // A null der makes the encoder allocate the buffer itself. The bytes are copied out before
    // OPENSSL_free releases it.
    unsigned char* der = nullptr;
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(built.get()), &der, ASN1_ITEM_rptr(NAME_CONSTRAINTS));
    ASSERT_GT(n, 0);
    const Bytes their_der(der, der + n);
    OPENSSL_free(der);
    EXPECT_EQ(to_hex(ours), to_hex(their_der));

    C_KOA_NameConst back;
    ASSERT_EQ(0, decode(back, their_der));
    ASSERT_EQ(2, back.GetExcludSubTreeCount());
    C_KOA_NameSubTree uri;
    // Position 2 here is the entry OpenSSL calls index 1, the URI. Its base is then decoded as
    // well, so the name is checked from the list down to its text.
    ASSERT_EQ(0, uri.Decode(back.GetExcludSubTree(2)->length, back.GetExcludSubTree(2)->data));
    EXPECT_EQ(1, uri.GetNameSubTreeInfo()->minimum);
    EXPECT_EQ(3, uri.GetNameSubTreeInfo()->maximum);
    C_KOA_GeneralName base;
    ASSERT_EQ(0, base.Decode(uri.GetNameSubTreeInfo()->base->length, uri.GetNameSubTreeInfo()->base->data));
    EXPECT_EQ(6, base.GetType());
    EXPECT_EQ(bytes_of(std::string("https://x.cn")), bytes_of(base.GetName()));
}

TEST(NameConst, DecodedStorageTakesSettersAndOutlivesTheOriginal) {
    // A subtree read is one record with its base; the lists of a value read
    // one block each. Setting from what a getter returned, adding after a
    // Decode and copies that outlive the object keep every byte.
    auto sub = std::make_unique<C_KOA_NameSubTree>();
    const Bytes bounded = hex("30 0D 82 05 61 2E 63 6F 6D 80 01 01 81 01 05");
    ASSERT_EQ(0, decode(*sub, bounded));
    // The argument points into the object's own storage, so the setter has to copy the record
    // before it lets go of the old one.
    ASSERT_EQ(0, sub->SetNameSubTreeInfo(sub->GetNameSubTreeInfo()));
    EXPECT_EQ(bounded, encoded(*sub));
    C_KOA_NameSubTree sub_copy(*sub);
    EXPECT_EQ(-1, decode(*sub, hex("30 03 04 01 00")));
    EXPECT_EQ(bounded, encoded(*sub));
    // The original is destroyed before the copy is encoded; a copy that shared its storage would
    // read freed memory.
    sub.reset();
    EXPECT_EQ(bounded, encoded(sub_copy));

    auto nc = std::make_unique<C_KOA_NameConst>();
    // Two subtrees make 18 content bytes (0x12), and the list header brings the SEQUENCE to 20
    // (0x14).
    const Bytes value = concat({hex("30 14 A0 12"), kSubtree, kSubtree});
    ASSERT_EQ(0, decode(*nc, value));
    View s(kSubtree);
    // Both lists have to grow after a Decode: the excluded one from empty, the permitted one from
    // the two entries just read, which must survive the move.
    ASSERT_EQ(0, nc->AddExcludSubTree(s));
    ASSERT_EQ(0, nc->AddPermitSubTree(s));
    EXPECT_EQ(3, nc->GetPermitSubTreeCount());
    const Bytes grown = encoded(*nc);
    // Three permitted subtrees take 27 bytes (0x1B) and one excluded takes 9. With two list
    // headers of 2 bytes each the total is 40, or 0x28.
    EXPECT_EQ(concat({hex("30 28 A0 1B"), kSubtree, kSubtree, kSubtree, hex("A1 09"), kSubtree}), grown);
    C_KOA_NameConst nc_copy;
    nc_copy = *nc;
    EXPECT_EQ(-1, decode(*nc, hex("30 02 A2 00")));
    EXPECT_EQ(grown, encoded(*nc));
    nc.reset();
    EXPECT_EQ(grown, encoded(nc_copy));
}
