/*
 * Holds the fixed rows describing the known X.509 extensions and answers lookups by number or by
 * identifier. Two indexes are computed from the rows when compiling, so a new extension needs a
 * new row and no edit to an index. A number below 64 goes straight to its slot, while a larger one
 * is found by scanning. An identifier 2.5.29.n with n below 64 is looked up in an array by n, and
 * the rest are compared one by one. Callers get pointers into the one static array.
 */
#include "foundation/extension_table.h"

#include <array>

#include "extension/value_class.h"

namespace koa {

namespace {

// 2.5.29.n: the number of each of these extensions is its last arc.
#define KOA_ID_CE(n) {0x55, 0x1D, n}
// 0x55 is 2 * 40 + 5, the first two arcs packed in one octet, and 0x1D is 29. The last arc is
// stored as a plain octet, which works for values below 128.
constexpr unsigned char kCe09[] = KOA_ID_CE(9), kCe14[] = KOA_ID_CE(14), kCe15[] = KOA_ID_CE(15),
                    kCe16[] = KOA_ID_CE(16), kCe17[] = KOA_ID_CE(17), kCe18[] = KOA_ID_CE(18),
                    kCe19[] = KOA_ID_CE(19), kCe20[] = KOA_ID_CE(20), kCe21[] = KOA_ID_CE(21),
                    kCe23[] = KOA_ID_CE(23), kCe24[] = KOA_ID_CE(24), kCe27[] = KOA_ID_CE(27),
                    kCe28[] = KOA_ID_CE(28), kCe29[] = KOA_ID_CE(29), kCe30[] = KOA_ID_CE(30),
                    kCe31[] = KOA_ID_CE(31), kCe32[] = KOA_ID_CE(32), kCe33[] = KOA_ID_CE(33),
                    kCe35[] = KOA_ID_CE(35), kCe36[] = KOA_ID_CE(36), kCe37[] = KOA_ID_CE(37);
#undef KOA_ID_CE
constexpr unsigned char kAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
constexpr unsigned char kSubjectInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x0B};
// The arc 311 needs two octets, 0x82 0x37: 2 * 128 + 55, the high bit of the first marking that
// another follows.
constexpr unsigned char kMsSmartcardLogon[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x02};
constexpr unsigned char kMsTemplateName[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02};

// Several numbers may share a class, as 17 and 18 do, or 20 and 27. A row without a class is still
// found by both lookups, so users of cls have to test it.
constexpr ExtensionRow kRows[] = {
    {9, oid_bytes(kCe09), "2.5.29.9", "X509v3 Subject Directory Attributes", "subject directory attributes", true, &kSubjectAttributeClass},
    {14, oid_bytes(kCe14), "2.5.29.14", "X509v3 Subject Key Identifier", "subject key identifier", true, &kSubKeyIDClass},
    {15, oid_bytes(kCe15), "2.5.29.15", "X509v3 Key Usage", "key usage", true, &kKeyUsageClass},
    {16, oid_bytes(kCe16), "2.5.29.16", "X509v3 Private Key Usage Period", "private key usage period", true, nullptr},
    {17, oid_bytes(kCe17), "2.5.29.17", "X509v3 Subject Alternative Name", "alternative name", true, &kAltNameClass},
    {18, oid_bytes(kCe18), "2.5.29.18", "X509v3 Issuer Alternative Name", "alternative name", true, &kAltNameClass},
    {19, oid_bytes(kCe19), "2.5.29.19", "X509v3 Basic Constraints", "basic constraints", true, &kBasicConstClass},
    {20, oid_bytes(kCe20), "2.5.29.20", "X509v3 CRL Number", "CRL number", true, &kCRLNumberClass},
    {21, oid_bytes(kCe21), "2.5.29.21", "X509v3 CRL Reason Code", "reason code", true, &kReasonCodeClass},
    {23, oid_bytes(kCe23), "2.5.29.23", "Hold Instruction Code", "hold instruction", true, &kHoldCodeClass},
    {24, oid_bytes(kCe24), "2.5.29.24", "Invalidity Date", "invalidity date", true, &kInvalidDateClass},
    {27, oid_bytes(kCe27), "2.5.29.27", "X509v3 Delta CRL Indicator", "delta CRL indicator", true, &kCRLNumberClass},
    {28, oid_bytes(kCe28), "2.5.29.28", "X509v3 Issuing Distribution Point", "issuing distribution point", true, &kIssueDistPointClass},
    {29, oid_bytes(kCe29), "2.5.29.29", "X509v3 Certificate Issuer", "certificate issuer", true, &kCertIssuerClass},
    {30, oid_bytes(kCe30), "2.5.29.30", "X509v3 Name Constraints", "name constraints", true, &kNameConstClass},
    {31, oid_bytes(kCe31), "2.5.29.31", "X509v3 CRL Distribution Points", "CRL distribution points", true, &kCRLDistPointsClass},
    {32, oid_bytes(kCe32), "2.5.29.32", "X509v3 Certificate Policies", "certificate policies", true, &kCertPolicyClass},
    {33, oid_bytes(kCe33), "2.5.29.33", "X509v3 Policy Mappings", "policy mappings", true, &kPolicyMapsClass},
    {35, oid_bytes(kCe35), "2.5.29.35", "X509v3 Authority Key Identifier", "authority key identifier", true, &kAuthKeyIDClass},
    {36, oid_bytes(kCe36), "2.5.29.36", "X509v3 Policy Constraints", "policy constraints", true, &kPolicyConstClass},
    {37, oid_bytes(kCe37), "2.5.29.37", "X509v3 Extended Key Usage", "extended key usage", true, &kExtKeyUsageClass},
    {48, oid_bytes(kAuthorityInfoAccess), "1.3.6.1.5.5.7.1.1", "Authority Information Access", "authority information access", true,
     &kInfoAccessClass},
    {49, oid_bytes(kMsSmartcardLogon), "1.3.6.1.4.1.311.20.2.2", "Microsoft smart-card logon", "smart-card logon", false, nullptr},
    {50, oid_bytes(kMsTemplateName), "1.3.6.1.4.1.311.20.2", "Microsoft Certificate Template Name", "template name", true,
     &kTemplateNameClass},
    {256, oid_bytes(kSubjectInfoAccess), "1.3.6.1.5.5.7.1.11", "Subject Information Access", "subject information access", true,
     &kInfoAccessClass},
};

constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// Row positions by number (below 64), built when compiling; -1 where no
// row is. The identifiers that are not 2.5.29.n with n below 64 are looked
// for among kOthers.
struct RowIndex {
    signed char by_number[64];
    // Positions of the rows whose identifier is not 2.5.29.n, here 21 to 24 for the numbers 48,
    // 49, 50 and 256.
    signed char others[kRowCount];  // then -1
};

constexpr bool is_ce(OidBytes oid) { return oid.length == 3 && oid.data[0] == 0x55 && oid.data[1] == 0x1D && oid.data[2] < 64; }

constexpr RowIndex make_index() {
    RowIndex x{};
    // Position 0 is a real row (number 9), so the zeros of x{} cannot stand for no row.
    for (size_t i = 0; i < 64; ++i) x.by_number[i] = -1;
    for (size_t i = 0; i < kRowCount; ++i) x.others[i] = -1;
    size_t others = 0;
    for (size_t i = 0; i < kRowCount; ++i) {
        // A number is not the same as an arc: 48 gets by_number[48] = 21, yet its identifier is
        // outside 2.5.29, so the next line lists it among the others too.
        if (kRows[i].number < 64) x.by_number[kRows[i].number] = static_cast<signed char>(i);
        if (!is_ce(kRows[i].oid)) x.others[others++] = static_cast<signed char>(i);
    }
    return x;
}

constexpr RowIndex kIndex = make_index();
// A position that turned negative would read as no row.
static_assert(kRowCount < 128, "row positions are held in a signed char");

const ExtensionRow* at(signed char position) { return position < 0 ? nullptr : &kRows[position]; }

// The rows of 2.5.29.n by n, NULL where none is.
constexpr std::array<const ExtensionRow*, 64> make_ce_rows() {
    // The braces set every slot to NULL, so an arc without a row, such as 22, gives NULL.
    std::array<const ExtensionRow*, 64> rows{};
    for (const ExtensionRow& r : kRows)
        if (is_ce(r.oid)) rows[r.oid.data[2]] = &r;
    return rows;
}

}  // namespace

namespace extension_detail {

// The extern declaration in the header gives this const array external linkage, which the inline
// extension_row_of needs. Its initializer is a constant expression, so lookups work even during
// the static initialization of other units.
const std::array<const ExtensionRow*, 64> kRowsByCeArc = make_ce_rows();

// Finds nothing for 2.5.29.n with n below 64, even when a row exists: extension_row_of has to
// handle those first.
const ExtensionRow* other_row_of(const unsigned char* oid, size_t length) {
    // The list ends at the first -1; the bound on i covers a table in which every row is in it.
    for (size_t i = 0; i < kRowCount && kIndex.others[i] >= 0; ++i)
        if (oid_equals(oid, length, kRows[kIndex.others[i]].oid)) return &kRows[kIndex.others[i]];
    return nullptr;
}

}  // namespace extension_detail

const ExtensionRow* extension_rows(size_t* count) {
    *count = kRowCount;
    return kRows;
}

const ExtensionRow* extension_row(long number) {
    // The lower bound keeps a negative number from indexing before the array.
    if (number >= 0 && number < 64) return at(kIndex.by_number[number]);
    // Reached for negative numbers and for 64 and above, of which only 256 has a row.
    for (const ExtensionRow& r : kRows)
        if (r.number == number) return &r;
    return nullptr;
}

}  // namespace koa
