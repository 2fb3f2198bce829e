// The extension value classes as the table names them: each with how the
// elements inside its value are read out, and how its value is shown.
#include "extension/value_class.h"

#include <new>
#include <string>
#include <utility>

#include "extension/dist_point_name.h"
#include "extension/value_text.h"
#include "foundation/der.h"
#include "koaenc/crl.h"
#include "koaenc/extension.h"
#include "koaenc/name.h"
#include "name/general_name.h"
#include "name/name_list.h"

namespace koa {

namespace {

using Out = std::string;

std::string pad(int indent) { return text_pad(indent); }

// An element inside a value, read by its class: counted as an item when it
// reads, as refused when it does not.
template <class T>
bool count_read(T& obj, const buffer_struct* der, ValueCounts* c) {
    // Only a return of exactly 0 counts as read. A null der is refused without calling Decode. The
    // caller may look into obj only when the answer is true, since a failed Decode need not leave
    // it filled.
    const bool ok = der != nullptr && obj.Decode(der->length, der->data) == 0;
    // The condition picks which of the two counters is raised, so a call adds exactly one to their
    // sum.
    ++*(ok ? &c->items : &c->refused);
    return ok;
}

// A GeneralName held as bytes, counted as C_KOA_GeneralName::Decode reads
// it (nothing is built where general_name_reads can tell).
void count_name(const buffer_struct* der, ValueCounts* c) {
    DerElement e;
    // A null buffer or a negative length is refused. A buffer with no bytes skips the check below
    // and counts as an item.
    bool ok = der != nullptr && der->length >= 0;
    if (ok && der->data != nullptr && der->length > 0)
        ok = DerCursor::of(der->data, der->length).peek(&e) && general_name_reads(e);
    ++*(ok ? &c->items : &c->refused);
}

// GeneralNames read in place as C_KOA_GeneralName_s reads them (each
// element a GeneralName, at most kGeneralNamesMax of them; a list refused
// counts once), and each name in them as C_KOA_GeneralName reads it.
void count_names(DerCursor names, ValueCounts* c) {
    NameTally tally;
    if (general_names_count(names, &tally) < 0) {
        ++c->refused;
        return;
    }
    // tally.names includes the refused ones, so they are taken off here: 5 names with 1 refused
    // add 4 items and 1 refused.
    c->items += tally.names - tally.refused;
    c->refused += tally.refused;
}

// For names held as a whole encoded value: the outer SEQUENCE is opened here, and its contents go
// to the overload above. A null or unreadable value counts once as refused, however many names it
// was meant to hold.
void count_names(const buffer_struct* generalNames, ValueCounts* c) {
    DerCursor names;
    if (generalNames == nullptr || open_value_sequence(generalNames->data, generalNames->length, &names) < 0) {
        ++c->refused;
        return;
    }
    count_names(names, c);
}

// ---- key identifiers ------------------------------------------------------------

void print_sub_key_id(C_KOA_SubKeyID& v, Out* s) {
    // A value without a key identifier still gets a line, so its absence can be seen in the
    // output.
    const buffer_struct* id = v.GetKeyID();
    *s += (id ? hex_colon(id->data, static_cast<size_t>(id->length)) : "(empty)") + "\n";
}

// Each of the three parts is optional and is printed only when held. A value with none of them
// adds nothing to the text, not even a placeholder.
void print_auth_key_id(C_KOA_AuthKeyID& v, Out* s) {
    if (const buffer_struct* id = v.GetKeyID()) *s += std::string("keyid:") + hex_colon(id->data, static_cast<size_t>(id->length)) + "\n";
    if (const buffer_struct* issuer = v.GetCertIssuer()) *s += general_names_lines(issuer, 0);
    if (const buffer_struct* sn = v.GetAuthCertSN())
        *s += std::string("serial:") + hex_colon(sn->data, static_cast<size_t>(sn->length)) + "\n";
}

// Only the issuer holds elements to count; the key identifier and serial are plain octets. The
// test is needed because count_names takes a null buffer as a refused element, and a missing
// issuer is not one.
void walk_auth_key_id(C_KOA_AuthKeyID& v, ValueCounts* c) {
    if (v.GetCertIssuer() != nullptr) count_names(v.GetCertIssuer(), c);
}

// ---- usages ---------------------------------------------------------------------

std::string joined(const std::string& list, const char* empty) { return (list.empty() ? std::string(empty) : list) + "\n"; }
// The comma goes before an item, and only when the list already has text, so "A" and then "B" give
// "A, B" with nothing to trim at the end.
void add_item(std::string* list, const std::string& item) { *list += (list->empty() ? "" : ", ") + item; }

void print_key_usage(C_KOA_KeyUsage& v, Out* s) {
    // In the order of the usage numbers, which start at 1 while the array starts at 0: usage 6 is
    // shown as names[5], "Certificate Sign". A new usage needs both an entry here and a higher
    // loop bound.
    static const char* names[] = {"Digital Signature", "Non Repudiation", "Key Encipherment",
                                  "Data Encipherment", "Key Agreement",   "Certificate Sign",
                                  "CRL Sign",          "Encipher Only",   "Decipher Only"};
    std::string list;
    for (long u = 1; u <= 9; ++u)
        if (v.GetUsage(u)) add_item(&list, names[u - 1]);
    *s += joined(list, "(none)");
}

void walk_key_usage(C_KOA_KeyUsage& v, ValueCounts* c) {
    c->items += key_usages_set(v);
}

// Looked up by comparing the whole dotted text, so an entry must be spelled just as GetPurposeOID
// gives it, without spaces or leading zeros.
const struct {
    const char* oid;
    const char* name;
} kPurposeNames[] = {
    {"1.3.6.1.5.5.7.3.1", "TLS Web Server Authentication"},
    {"1.3.6.1.5.5.7.3.2", "TLS Web Client Authentication"},
    {"1.3.6.1.5.5.7.3.3", "Code Signing"},
    {"1.3.6.1.5.5.7.3.4", "E-mail Protection"},
    {"1.3.6.1.5.5.7.3.8", "Time Stamping"},
    {"1.3.6.1.5.5.7.3.9", "OCSP Signing"},
    {"1.3.6.1.4.1.311.20.2.2", "Microsoft Smartcard Login"},
    {"1.3.6.1.4.1.311.10.3.4", "Microsoft Encrypted File System"},
    {"2.5.29.37.0", "Any Extended Key Usage"},
};

void print_ext_key_usage(C_KOA_ExtKeyUsage& v, Out* s) {
    std::string list;
    for (long i = 1; i <= v.GetPurposeCount(); ++i) {
        const std::string oid = ascii_text(v.GetPurposeOID(i));
        // The identifier stands for itself unless the table has a name for it. The search runs on
        // after a match, which changes nothing because the identifiers in the table are distinct.
        std::string item = oid;
        for (const auto& p : kPurposeNames)
            if (oid == p.oid) item = p.name;
        add_item(&list, item);
    }
    *s += joined(list, "(none)");
}

void walk_ext_key_usage(C_KOA_ExtKeyUsage& v, ValueCounts* c) { c->items += v.GetPurposeCount(); }

// ---- constraints ----------------------------------------------------------------

void print_basic_const(C_KOA_BasicConst& v, Out* s) {
    *s += v.GetCAFlag() ? "CA:TRUE" : "CA:FALSE";
    // A negative length means that no limit is held. Zero is a real limit and is shown, as in
    // "CA:TRUE, pathlen:0".
    if (v.GetPathLength() >= 0) *s += std::string(", pathlen:") + num(v.GetPathLength());
    *s += "\n";
}

void print_policy_const(C_KOA_PolicyConst& v, Out* s) {
    // s may already hold text from earlier values, so an empty result is found by comparing sizes,
    // not by asking whether s is empty. As above, zero is a value to print and a negative number
    // is an absent one.
    const size_t before = s->size();
    if (v.GetReqPolicy() >= 0) *s += std::string("Require Explicit Policy:") + num(v.GetReqPolicy()) + "\n";
    if (v.GetPolicyMapping() >= 0) *s += std::string("Inhibit Policy Mapping:") + num(v.GetPolicyMapping()) + "\n";
    if (s->size() == before) *s += "(empty)\n";
}

// ---- names ------------------------------------------------------------------------

template <class Names>
void print_names_joined(Names& v, Out* s) {
    // All names share one line here, so a list without names still gives an empty line.
    // print_names_lines gives each name its own line and prints nothing for an empty list.
    std::string list;
    for (long i = 1; i <= v.GetGeneralNameCount(); ++i) add_item(&list, general_name_text(v.GetGeneralName(i)));
    *s += list + "\n";
}

template <class Names>
void print_names_lines(Names& v, Out* s) {
    for (long i = 1; i <= v.GetGeneralNameCount(); ++i) *s += general_name_text(v.GetGeneralName(i)) + "\n";
}

template <class Names>
void walk_names(Names& v, ValueCounts* c) {
    // Decode checked each name as general_name_check does: only an
    // otherName can still be one that C_KOA_GeneralName refuses.
    for (long i = 1; i <= v.GetGeneralNameCount(); ++i) {
        const buffer_struct* name = v.GetGeneralName(i);
        // A0 is the identifier octet of context tag 0, constructed, which is the otherName choice.
        // Only such a name is read again; the others, a null or empty entry among them, count as
        // items at once.
        if (name != nullptr && name->length > 0 && name->data[0] == 0xA0)
            count_name(name, c);
        else
            ++c->items;
    }
}

// Pointers to the count and get methods of one subtree list, so that printing and counting run the
// same loop over the permitted and the excluded subtrees. They are called on an object with
// (v.*l.count)().
struct SubtreeList {
    const char* title;
    long (C_KOA_NameConst::*count)();
    buffer_struct* (C_KOA_NameConst::*get)(long);
};
const SubtreeList kSubtreeLists[] = {
    {"Permitted:", &C_KOA_NameConst::GetPermitSubTreeCount, &C_KOA_NameConst::GetPermitSubTree},
    {"Excluded:", &C_KOA_NameConst::GetExcludSubTreeCount, &C_KOA_NameConst::GetExcludSubTree}};

void print_name_const(C_KOA_NameConst& v, Out* s) {
    const size_t before = s->size();
    for (const SubtreeList& l : kSubtreeLists) {
        const long count = (v.*l.count)();
        // A list without entries prints no title. When both are skipped, the size check at the end
        // writes "(empty)".
        if (count <= 0) continue;
        *s += std::string(l.title) + "\n";
        for (long i = 1; i <= count; ++i) {
            const buffer_struct* der = (v.*l.get)(i);
            C_KOA_NameSubTree tree;
            // A missing buffer takes the same path as one that does not decode. The failure is
            // shown in place of the subtree and the loop goes on, so one bad entry does not hide
            // those after it.
            const long rc = der ? tree.Decode(der->length, der->data) : KOA_E_INPUT;
            if (rc != 0) {
                *s += unreadable_lines("subtree", rc, der, 2);
                continue;
            }
            const generalsubtree_struct* info = tree.GetNameSubTreeInfo();
            *s += pad(2) + general_name_text(info ? info->base : nullptr);
            // A minimum of 0 is the default and is left out. The maximum is shown only when it is
            // above the minimum: 0 and 3 give " max:3", while 2 and -1 give " min:2" alone.
            if (info != nullptr && info->minimum > 0) *s += std::string(" min:") + num(info->minimum);
            if (info != nullptr && info->maximum > info->minimum) *s += std::string(" max:") + num(info->maximum);
            *s += "\n";
        }
    }
    if (s->size() == before) *s += "(empty)\n";
}

void walk_name_const(C_KOA_NameConst& v, ValueCounts* c) {
    for (const SubtreeList& l : kSubtreeLists)
        for (long i = 1; i <= (v.*l.count)(); ++i) {
            // Each subtree read as C_KOA_NameSubTree reads it, its base where it stands.
            const buffer_struct* der = (v.*l.get)(i);
            DerElement base;
            long minimum = 0, maximum = -1;
            const bool ok = der != nullptr && subtree_read(der->data, der->length, &base, &minimum, &maximum) == 0;
            // A subtree that reads counts for itself and again for its base: two items when both
            // are good, one item and one refused when only the base is bad. An unreadable subtree
            // adds a single refused, because base is not to be used then.
            ++*(ok ? &c->items : &c->refused);
            if (ok) ++*(general_name_reads(base) ? &c->items : &c->refused);
        }
}

// ---- distribution points --------------------------------------------------------

std::string relative_name_lines(const relativename_struct* r, int indent) {
    // Prints the fields that are set in a fixed order, not in the order of the encoding, which the
    // struct does not keep. The four organizational units share the key OU, so it can appear on
    // several lines. A null r gives an empty text.
    std::string s;
    if (r == nullptr) return s;
    const struct {
        const char* key;
        nameofdn_struct* field;
    } fields[] = {{"C", r->C_Name},   {"ST", r->S_Name},   {"L", r->L_Name},    {"O", r->O_Name},
                  {"OU", r->OU1_Name}, {"OU", r->OU2_Name}, {"OU", r->OU3_Name}, {"OU", r->OU4_Name},
                  {"CN", r->CN_Name}, {"E", r->E_Name},    {"DC", r->DC_Name}};
    for (const auto& f : fields)
        if (f.field != nullptr) s += pad(indent) + f.key + "=" + gbk_text(f.field->name) + "\n";
    return s;
}

// The type decides which member is used: 1 for the full name, 2 for the relative one. An absent
// name, another type or a null member gives an empty text, so callers can append the result
// without testing it.
std::string dist_point_name_lines(const distpointname_struct* name) {
    if (name == nullptr) return std::string();
    if (name->type == 1 && name->fullname != nullptr) return std::string("Full Name:\n") + general_names_lines(name->fullname, 2);
    if (name->type == 2 && name->relativename != nullptr)
        return std::string("Relative Name:\n") + relative_name_lines(name->relativename, 2);
    return std::string();
}

// Serves both C_KOA_DistPoint and C_KOA_CRLIssueDistPoint, which answer GetReason for the same
// numbers. They start at 1, so reason 2 is names[1], "Key Compromise". With no reason set the
// result is empty, and callers leave out the heading.
template <class Point>
std::string reasons_text(Point& p) {
    static const char* names[] = {"Unused", "Key Compromise", "CA Compromise", "Affiliation Changed",
                                  "Superseded", "Cessation Of Operation", "Certificate Hold"};
    std::string list;
    for (long r = 1; r <= 7; ++r)
        if (p.GetReason(r)) add_item(&list, names[r - 1]);
    return list;
}

void print_crl_dist_points(C_KOA_CRLDistPoints& v, Out* s) {
    for (long i = 1; i <= v.GetDistPointCount(); ++i) {
        const buffer_struct* der = v.GetDistPoint(i);
        // A new object for each point, so that no name, reason or issuer of the previous point can
        // show up under this one.
        C_KOA_DistPoint dp;
        const long rc = der ? dp.Decode(der->length, der->data) : KOA_E_INPUT;
        if (rc != 0) {
            *s += unreadable_lines("distribution point", rc, der, 0);
            continue;
        }
        *s += dist_point_name_lines(dp.GetDistPointName());
        const std::string reasons = reasons_text(dp);
        if (!reasons.empty()) *s += std::string("Reasons: ") + reasons + "\n";
        if (const buffer_struct* issuer = dp.GetIssuer()) *s += std::string("CRL Issuer:\n") + general_names_lines(issuer, 2);
    }
}

void walk_crl_dist_points(C_KOA_CRLDistPoints& v, ValueCounts* c) {
    // Decode read every point as C_KOA_DistPoint reads it, and counted the
    // names in them: the points are not read a second time.
    const long names = dist_point_names_read(v);
    // A negative answer means that no count is at hand, and the points are then read one by one
    // below. Either way a readable point is not an item itself; only its names are.
    if (names >= 0) {
        c->items += names;
        return;
    }
    for (long i = 1; i <= v.GetDistPointCount(); ++i) {
        // Each point read as C_KOA_DistPoint reads it, its names where they stand.
        const buffer_struct* der = v.GetDistPoint(i);
        DerCursor fields;
        // Declared inside the loop so that each point starts with both elements unset. The null
        // tests on start below rely on this to tell a field that is absent from one that was read.
        DerElement full_name, issuer;
        if (der == nullptr || open_value_sequence(der->data, der->length, &fields) < 0 ||
            dist_point_read(fields, &full_name, &issuer) < 0) {
            ++c->refused;
            continue;
        }
        // inside() gives the contents of the element, so the names are counted from the bytes of
        // the point without a SEQUENCE of their own to open. This is why the overload taking a
        // cursor is called.
        if (full_name.start != nullptr) count_names(full_name.inside(), c);
        if (issuer.start != nullptr) count_names(issuer.inside(), c);
    }
}

void print_issue_dist_point(C_KOA_CRLIssueDistPoint& v, Out* s) {
    // The starting size is kept to tell whether any part below wrote something. A flag is shown
    // only when its getter gives exactly 1.
    const size_t before = s->size();
    *s += dist_point_name_lines(v.GetDistPointName());
    if (v.GetUserCertFlag() == 1) *s += "Only User Certificates\n";
    if (v.GetCACertFlag() == 1) *s += "Only CA Certificates\n";
    if (v.GetIndirectCRLFlag() == 1) *s += "Indirect CRL\n";
    const std::string reasons = reasons_text(v);
    if (!reasons.empty()) *s += std::string("Only Some Reasons: ") + reasons + "\n";
    if (s->size() == before) *s += "(empty)\n";
}

// ---- policies -------------------------------------------------------------------

// A DisplayText as read, or else the GBK text the class holds.
std::string display_text(C_KOA_PolicyInfo& p, long q, bool organization, const char* gbk) {
    // Type 0 means that no original string is at hand, and the GBK text is shown instead.
    // Otherwise type is the string tag by which string_text reads the raw octets. A type with no
    // buffer gives an empty text, not the GBK one.
    long type = 0;
    const buffer_struct* raw = organization ? p.GetQaulOrganization(q, &type) : p.GetQaulExplicitText(q, &type);
    if (type == 0) return gbk_text(gbk);
    if (raw == nullptr) return std::string();
    return string_text(static_cast<unsigned char>(type), raw->data, static_cast<size_t>(raw->length));
}

void print_user_notice(C_KOA_PolicyInfo& p, long q, Out* s) {
    // One byte more than the longest text, for the terminating zero. Both results start out
    // zeroed, so a part that the notice lacks reads as empty below.
    char text[KOA_NOTICE_TEXT_MAX + 1] = "";
    noticeref_struct ref = {};
    if (p.GetQaulUserNotice(q, text, &ref) < 0) return;
    *s += pad(2) + "User Notice:\n";
    // The organization decides whether the notice reference is shown at all: when it is empty, the
    // numbers are left out too. The explicit text is printed independently of it.
    if (ref.organization[0] != 0) {
        *s += pad(4) + "Organization: " + display_text(p, q, true, ref.organization) + "\n";
        std::string numbers;
        // The index stays below 16 whatever count says, so a count of 20 shows the first 16
        // numbers. The comma is put before every number but the first.
        for (long k = 0; k < ref.count && k < 16; ++k) numbers += std::string(k ? ", " : "") + num(ref.noticeNumbers[k]);
        *s += pad(4) + "Number" + (ref.count > 1 ? "s: " : ": ") + numbers + "\n";
    }
    const std::string explicit_text = display_text(p, q, false, text);
    if (!explicit_text.empty()) *s += pad(4) + "Explicit Text: " + explicit_text + "\n";
}

void print_policy(C_KOA_PolicyInfo& p, Out* s) {
    *s += std::string("Policy: ") + ascii_text(p.GetPolicyOIDText()) + "\n";
    for (long q = 1; q <= p.GetQaulCount(); ++q) {
        // Types 1 and 2 have their own layout. Any other value, the starting 0 included, goes to
        // GetQaulOther, whose bytes are shown in hex when there are any.
        long type = 0;
        p.GetQaulType(q, &type);
        if (type == 1) {
            const char* uri = p.GetQaulCPSuri(q);
            *s += pad(2) + "CPS: " + (uri ? gbk_text(uri) : std::string()) + "\n";
        } else if (type == 2) {
            print_user_notice(p, q, s);
        } else if (const buffer_struct* other = p.GetQaulOther(q)) {
            *s += pad(2) + "Qualifier of another kind:\n" +
                  hex_block(other->data, static_cast<size_t>(other->length), 4);
        }
    }
}

void print_cert_policy(C_KOA_CertPolicy& v, Out* s) {
    for (long i = 1; i <= v.GetPolicyCount(); ++i) {
        const buffer_struct* der = v.GetPolicy(i);
        // Made anew for each policy, so the qualifiers printed belong to this one alone.
        C_KOA_PolicyInfo info;
        const long rc = der ? info.Decode(der->length, der->data) : KOA_E_INPUT;
        if (rc != 0)
            *s += unreadable_lines("policy", rc, der, 0);
        else
            print_policy(info, s);
    }
}

void walk_cert_policy(C_KOA_CertPolicy& v, ValueCounts* c) {
    // Decode read every policy as C_KOA_PolicyInfo reads it, and counted
    // their qualifiers: the policies are not read a second time.
    const long qualifiers = policy_qualifiers_read(v);
    // The sum matches what the loop below reaches for readable policies, one for each policy and
    // one for each qualifier: 3 policies with 4 qualifiers in all add 7.
    if (qualifiers >= 0) {
        c->items += v.GetPolicyCount() + qualifiers;
        return;
    }
    C_KOA_PolicyInfo info;
    // One object is reused for all policies. Its qualifier count is asked for only after a
    // successful read, so what an earlier policy left in it is not counted for a refused one.
    for (long i = 1; i <= v.GetPolicyCount(); ++i)
        if (count_read(info, v.GetPolicy(i), c)) c->items += info.GetQaulCount();
}

// One line for each mapping, issuer side first. The getters make the dotted text on first use and
// keep it in v, which is why v is not const; the text must be used before that side of the mapping
// is set again.
void print_policy_maps(C_KOA_PolicyMaps& v, Out* s) {
    for (long i = 1; i <= v.GetMappingCount(); ++i)
        *s += ascii_text(v.GetIssDomainOID(i)) + ":" + ascii_text(v.GetSubDomainOID(i)) + "\n";
}

void walk_policy_maps(C_KOA_PolicyMaps& v, ValueCounts* c) { c->items += v.GetMappingCount(); }

// ---- access, attributes, template ------------------------------------------------

void print_info_access(C_KOA_AuthInfoAccess& v, Out* s) {
    // Indexed by the method number. The range is tested before the array is read, and the null
    // entries 0 and 4 fall back to the dotted identifier, as does any number outside 1 to 5.
    static const char* names[] = {nullptr, "OCSP", "CA Issuers", "Time Stamping", nullptr, "CA Repository"};
    for (long i = 1; i <= v.GetAccessCount(); ++i) {
        const long method = v.GetAccessMethod(i);
        const std::string title = method >= 1 && method <= 5 && names[method] ? names[method]
                                                                              : ascii_text(v.GetAccessMethodOID(i));
        *s += title + " - " + general_name_text(v.GetAccessLocation(i)) + "\n";
    }
}

// Decode read every location as C_KOA_GeneralName reads it.
void walk_info_access(C_KOA_AuthInfoAccess& v, ValueCounts* c) { c->items += v.GetAccessCount(); }

// Decode makes a record for each value, not for each attribute, so an attribute with two values
// gives two lines with the same identifier. Empty values get no record and are not shown.
void print_subject_attribute(C_KOA_SubjectAttribute& v, Out* s) {
    for (long i = 1; i <= v.GetAttribCount(); ++i) {
        const attribOfsubject_struct* a = v.GetAttrib(i);
        if (a != nullptr) *s += arcs_text(a->type, 12) + ": " + gbk_text(a->value) + "\n";
    }
}

// Counts records, and so the values that have text: an attribute with two such values adds 2, and
// one with an empty SET adds nothing.
void walk_subject_attribute(C_KOA_SubjectAttribute& v, ValueCounts* c) { c->items += v.GetAttribCount(); }

void print_template_name(C_KOA_TemplateName& v, Out* s) { *s += ascii_text(v.GetName()) + "\n"; }

// ---- CRL values -------------------------------------------------------------------

void print_crl_number(C_KOA_CRLNumber& v, Out* s) { *s += num(v.GetCRLNumber()) + "\n"; }

void print_reason_code(C_KOA_CRLEntry_ReasonCode& v, Out* s) {
    // Reason codes start at 0, so they index the array directly. Code 7 is unassigned in the
    // standard and only keeps the later entries in place; without it, 8 would show the wrong name.
    // A code outside 0 to 10 is printed as a number.
    static const char* names[] = {"Unspecified",         "Key Compromise",   "CA Compromise",
                                  "Affiliation Changed", "Superseded",       "Cessation Of Operation",
                                  "Certificate Hold",    "(7)",              "Remove From CRL",
                                  "Privilege Withdrawn", "AA Compromise"};
    const long code = v.GetCRLEntryReason();
    *s += (code >= 0 && code <= 10 ? std::string(names[code]) : std::string("reason ") + num(code)) + "\n";
}

void print_hold_code(C_KOA_CRLEntry_HoldCode& v, Out* s) {
    static const char* names[] = {"Hold Instruction None", "Hold Instruction Call Issuer", "Hold Instruction Reject"};
    // Unlike the reason codes, these start at 1, hence the code - 1. The newline below is a
    // std::string because two plain character pointers cannot be added.
    const long code = v.GetCRLEntryHoldCode();
    *s += (code >= 1 && code <= 3 ? names[code - 1] : "(an instruction the library does not name)") + std::string("\n");
}

void print_invalid_date(C_KOA_CRLEntry_INVALIDDATE& v, Out* s) { *s += time_text(v.GetCRLEntryInvalidDate()) + "\n"; }

// ---- the adapters -------------------------------------------------------------------

template <class T>
long decode_value(T& obj, long len, unsigned char* in) {
    return obj.Decode(len, in);
}
// This class takes its bytes before the length, so the arguments are swapped here. Being no
// template, the overload is preferred to the general one for this type, and the adapters can call
// decode_value in the same way for every class.
long decode_value(C_KOA_TemplateName& obj, long len, unsigned char* in) { return obj.Decode(in, len); }

// For classes whose values add nothing to the counts. It has the signature of the other walkers,
// so class_of needs no null check.
template <class T>
void walk_nothing(T&, ValueCounts*) {}

// The object of a value lives in the holder's room when it fits there.
template <class T>
constexpr bool kFitsRoom = sizeof(T) <= kValueRoom && alignof(T) <= kValueRoomAlign;

// Builds a new object or, when given another T, a copy. In the room, which must be unused and have
// the size and alignment of the holder's, the result points into it. Otherwise the object comes
// from the heap, and null means there was no memory for it.
template <class T, class... Args>
void* make_in(void* room, Args&&... args) {
    if constexpr (kFitsRoom<T>)
        return new (room) T(std::forward<Args>(args)...);
    else
        return new (std::nothrow) T(std::forward<Args>(args)...);
}

// Must make the same choice as make_in, so both ask kFitsRoom. An object in the room only has its
// destructor run, because its storage belongs to the holder; delete is right only for one from the
// heap.
template <class T>
void destroy_in(void* o) {
    if constexpr (kFitsRoom<T>)
        static_cast<T*>(o)->~T();
    else
        delete static_cast<T*>(o);
}

// Walk and Print are template arguments, so the lambdas capture nothing and can serve as plain
// function pointers. Each casts its void* to T without a check: an object must be handed back only
// to the entry that made it. The order of the lambdas has to follow the members of ExtensionClass.
template <class T, void (*Walk)(T&, ValueCounts*), void (*Print)(T&, Out*)>
constexpr ExtensionClass class_of() {
    return ExtensionClass{
        [](void* room) -> void* { return make_in<T>(room); },
        [](void* room, const void* o) -> void* { return make_in<T>(room, *static_cast<const T*>(o)); },
        [](void* o) { destroy_in<T>(o); },
        [](void* o, long len, unsigned char* in) { return decode_value(*static_cast<T*>(o), len, in); },
        [](void* o, unsigned char* out) { return static_cast<T*>(o)->Encode(out); },
        [](void* o, ValueCounts* c) { Walk(*static_cast<T*>(o), c); },
        [](void* o, Out* s) { Print(*static_cast<T*>(o), s); },
    };
}

}  // namespace

const ExtensionClass kSubjectAttributeClass =
    class_of<C_KOA_SubjectAttribute, walk_subject_attribute, print_subject_attribute>();
const ExtensionClass kSubKeyIDClass = class_of<C_KOA_SubKeyID, walk_nothing, print_sub_key_id>();
const ExtensionClass kKeyUsageClass = class_of<C_KOA_KeyUsage, walk_key_usage, print_key_usage>();
// Shares its walker with kCertIssuerClass but joins the names on one line, where that one prints a
// line for each.
const ExtensionClass kAltNameClass = class_of<C_KOA_AltName, walk_names, print_names_joined>();
const ExtensionClass kBasicConstClass = class_of<C_KOA_BasicConst, walk_nothing, print_basic_const>();
const ExtensionClass kCRLNumberClass = class_of<C_KOA_CRLNumber, walk_nothing, print_crl_number>();
const ExtensionClass kReasonCodeClass = class_of<C_KOA_CRLEntry_ReasonCode, walk_nothing, print_reason_code>();
const ExtensionClass kHoldCodeClass = class_of<C_KOA_CRLEntry_HoldCode, walk_nothing, print_hold_code>();
const ExtensionClass kInvalidDateClass = class_of<C_KOA_CRLEntry_INVALIDDATE, walk_nothing, print_invalid_date>();
const ExtensionClass kIssueDistPointClass =
    class_of<C_KOA_CRLIssueDistPoint, walk_nothing, print_issue_dist_point>();
const ExtensionClass kCertIssuerClass = class_of<C_KOA_CRLEntry_CERTISSUER, walk_names, print_names_lines>();
const ExtensionClass kNameConstClass = class_of<C_KOA_NameConst, walk_name_const, print_name_const>();
const ExtensionClass kCRLDistPointsClass = class_of<C_KOA_CRLDistPoints, walk_crl_dist_points, print_crl_dist_points>();
const ExtensionClass kCertPolicyClass = class_of<C_KOA_CertPolicy, walk_cert_policy, print_cert_policy>();
const ExtensionClass kPolicyMapsClass = class_of<C_KOA_PolicyMaps, walk_policy_maps, print_policy_maps>();
const ExtensionClass kAuthKeyIDClass = class_of<C_KOA_AuthKeyID, walk_auth_key_id, print_auth_key_id>();
const ExtensionClass kPolicyConstClass = class_of<C_KOA_PolicyConst, walk_nothing, print_policy_const>();
const ExtensionClass kExtKeyUsageClass = class_of<C_KOA_ExtKeyUsage, walk_ext_key_usage, print_ext_key_usage>();
const ExtensionClass kInfoAccessClass = class_of<C_KOA_AuthInfoAccess, walk_info_access, print_info_access>();
// Decoding goes through the decode_value overload for this class, which puts its arguments in
// order.
const ExtensionClass kTemplateNameClass = class_of<C_KOA_TemplateName, walk_nothing, print_template_name>();

}  // namespace koa
