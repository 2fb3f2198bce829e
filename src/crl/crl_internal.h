// Inside the revocation-list classes: the TBSCertList grammar, read in one
// place for the list (which converts what it reads) and the signed CRL
// (which only checks the shape of the bytes it embeds), the extension slots
// shared by the list and its entries, and the library's access to the
// private fields of both classes.
#ifndef KOAENC_SRC_CRL_CRL_INTERNAL_H
#define KOAENC_SRC_CRL_CRL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/algorithm.h"
#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/extension_list.h"
#include "foundation/records.h"
#include "foundation/signed_envelope.h"
#include "koaenc/crl.h"

namespace koa {

// ---- the grammar ---------------------------------------------------------

// The top-level fields of a TBSCertList, pointing into the input.
struct TbsListFields {
    DerElement whole;
    bool has_version = false;
    DerElement version;
    long version_number = 0;  // 0 when absent, else 1: the only version a list may state
    long sign_algo = 255;
    AlgorithmRead alg;  // the signature field as read
    DerElement issuer;
    DerElement this_update;
    bool has_next_update = false;
    DerElement next_update;
    DerCursor entries;     // content of revokedCertificates; empty when absent
    DerCursor extensions;  // content of the SEQUENCE inside [0]; empty when absent
};

// Reads the next element of c as a TBSCertList, checking its top-level
// fields (a version that is absent or 1, a revokedCertificates that is not
// empty, extensions only in v2 and by the extension-list rules); the
// entries are left for the caller to walk. -1 when it is not one, -6 for
// too many extensions, -2 for PSS parameters outside the table (c then
// unchanged).
// `outer` as for a body reader (signed_envelope.h).
long read_tbs_fields(DerCursor& c, TbsListFields* f, const AlgorithmRead* outer = nullptr);

// One entry of revokedCertificates, pointing into the input.
struct RevokedEntryFields {
    DerElement serial;
    DerElement date;
    bool has_extensions = false;
    DerCursor extensions;  // content of crlEntryExtensions
};

// Reads the next entry of a revokedCertificates walk of a list of this
// version: minimal serial, a time the reader takes, extensions only in v2
// and by the extension-list rules. A caller that converts the entry next
// with the same readers (time_decode, read_extension_list) passes
// check_contents false, so that the time and the extensions are not read
// twice. -1 when malformed (a missing revocationDate included), -6 for too
// many extensions.
long read_revoked_entry(DerCursor& entries, long version, RevokedEntryFields* e, bool check_contents = true);


// What the check of an entry's extension list found: how many it holds,
// and the number, criticality and value of the first.
struct SeenExtensions {
    long count = 0;
    long number = 255;
    long critical = 0;
    const unsigned char* value = nullptr;
    size_t value_length = 0;
};

// The check of the entries' extension lists over one walk of a list. The
// entries of a list mostly carry the same few lists (a reason code of a
// handful of values), and a list whose bytes equal those of one checked
// before in the same walk checks the same: a few recent lists are kept, by
// their bytes (which stay in place for the walk), and a list found among
// them is compared, not read again.
class RecentExtensions {
public:
    // check_extension_list of content, and what it found into *seen
    // (NULL: not wanted).
    long check(DerCursor content, SeenExtensions* seen) {
        const unsigned char* bytes = content.data();
        const size_t n = content.remaining();
        if (n == 0) return check_extension_list(content);  // refused: SIZE (1..MAX)
        // Lists of one entry type mostly differ in their last octet (a
        // reason code's value).
        Slot& slot = slots_[(n + bytes[n - 1]) % kSlots];
        if (slot.length != n || !same_bytes(slot.bytes, bytes, n)) {
            const long rc = remember(slot, content);
            if (rc < 0) return rc;
        }
        if (seen != nullptr) {
            *seen = slot.seen;
            seen->value = bytes + slot.value_at;
        }
        return KOA_OK;
    }

private:
    struct Slot {
        const unsigned char* bytes = nullptr;
        size_t length = 0;
        SeenExtensions seen;
        size_t value_at = 0;  // seen.value, counted from bytes
    };
    static constexpr size_t kSlots = 8;

    // Checks a list not among the recent ones and keeps it in slot.
    static long remember(Slot& slot, DerCursor content);
    // Whether n bytes at a and b are equal: a reason code's list is a dozen
    // octets, compared in two loads each rather than by a call.
    static bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n) {
        if (n < 8 || n > 16) return std::memcmp(a, b, n) == 0;
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }

    Slot slots_[kSlots];
};

// One entry as its check found it, pointing into the input.
struct ScannedEntry {
    const unsigned char* serial = nullptr;  // the INTEGER's content
    size_t serial_length = 0;
    bool generalized = false;  // the date was a GeneralizedTime
    TimeFields date;
    bool has_extensions = false;
    SeenExtensions seen;  // when it has
};

namespace entry_scan {

// The short header of an element with this identifier at p, of the n bytes
// left: its content length, which fits. -1 for any other header (a long
// length included, which the general reader then judges).
inline long short_header(const unsigned char* p, size_t n, unsigned char identifier) {
    if (n < 2 || p[0] != identifier || p[1] >= 0x80 || p[1] > n - 2) return -1;
    return p[1];
}

// The entry at p in its common shape, every check made: SEQUENCE {
// INTEGER, UTCTime or GeneralizedTime, SEQUENCE OPTIONAL } with short
// lengths throughout. The entry's size, or 0 when it has another shape or
// fails a check (the general reader then gives the verdict), or the code of
// its extensions' check.
inline long scan_short(const unsigned char* p, size_t n, long version, RecentExtensions& recent, ScannedEntry* out) {
    const long whole = short_header(p, n, DER_SEQUENCE);
    if (whole < 0) return 0;
    // Inside an entry of at most 127 octets a length octet that is not
    // above what is left is a short one: one comparison each.
    const unsigned char* q = p + 2;
    size_t left = static_cast<size_t>(whole);
    if (left < 2 || q[0] != DER_INTEGER) return 0;
    const size_t serial = q[1];
    if (serial > left - 2 || !integer_octets_minimal(q + 2, serial)) return 0;
    out->serial = q + 2;
    out->serial_length = serial;
    q += 2 + serial;
    left -= 2 + serial;
    // The time's identifier and length as one pair: 17 0D or 18 0F.
    if (left < 2) return 0;
    const unsigned pair = static_cast<unsigned>(q[0]) | static_cast<unsigned>(q[1]) << 8;
    out->generalized = pair == (DER_GENERALIZED_TIME | 15u << 8);
    if (!out->generalized && pair != (DER_UTC_TIME | 13u << 8)) return 0;
    const size_t text = q[1];
    if (text > left - 2 || !time_text_read(q + 2, text, out->generalized, &out->date)) return 0;
    q += 2 + text;
    left -= 2 + text;
    out->has_extensions = left != 0;
    if (out->has_extensions) {
        if (left < 2 || q[0] != DER_SEQUENCE || q[1] != left - 2 || version != 1) return 0;
        const long rc = recent.check(DerCursor(q + 2, left - 2), &out->seen);
        if (rc < 0) return rc;
    }
    return 2 + whole;
}

}  // namespace entry_scan

// The general reader behind scan_revoked_entry.
long scan_general(DerCursor& entries, long version, RecentExtensions& recent, ScannedEntry* out);

// Reads the next entry of a revokedCertificates walk by every rule of
// read_revoked_entry, its extensions checked through recent, and hands
// back what it found. The entry's common shape (every length in its short
// form, so at most kLongestShortEntry bytes) is read in one step, inline
// for the two walks over a list's entries; any other goes through the
// general reader, after before_general() (a walk that copies its input
// ahead of the check completes the copy there).
constexpr size_t kLongestShortEntry = 2 + 127;
struct NothingFirst {
    void operator()() const {}
};
template <class BeforeGeneral = NothingFirst>
inline long scan_revoked_entry(DerCursor& entries, long version, RecentExtensions& recent, ScannedEntry* out,
                               BeforeGeneral before_general = {}) {
    const unsigned char* p = entries.data();
    const size_t n = entries.remaining();
    const long size = entry_scan::scan_short(p, n, version, recent, out);
    if (size < 0) return size;
    if (size == 0) {
        before_general();
        // Through a cursor and a record of its own, so that the walk's
        // (mostly locals) do not escape into the call and stay in registers.
        DerCursor rest = entries;
        ScannedEntry general;
        const long rc = scan_general(rest, version, recent, &general);
        entries = rest;
        *out = general;
        return rc;
    }
    entries = DerCursor(p + size, n - static_cast<size_t>(size));
    return KOA_OK;
}

// A copy of a long input made a stretch at a time just ahead of a walk
// over it, which then reads each stretch while the copy still has it in
// the nearest caches (one pass over memory, not two).
class CopyAhead {
public:
    static constexpr size_t kStretch = 16 * 1024;

    CopyAhead(const unsigned char* source, unsigned char* target, size_t size)
        : source_(source), target_(target), size_(size) {}
    // Before the walk reads past `offset`, from `margin` octets on.
    void before(size_t offset, size_t margin) {
        if (offset + margin > copied_) until(offset + kStretch);
    }
    // Copies up to `end` (at most the whole).
    void until(size_t end) {
        if (end > size_) end = size_;
        if (end <= copied_) return;
        std::memcpy(target_ + copied_, source_ + copied_, end - copied_);
        copied_ = end;
    }

private:
    const unsigned char* source_;
    unsigned char* target_;
    size_t size_;
    size_t copied_ = 0;
};

// Checks every entry of the content of revokedCertificates by the rules of
// read_revoked_entry, in one pass, and returns their number; with `copy`
// not NULL the content is copied there as it is checked.
long check_entries(DerCursor entries, long version, unsigned char* copy = nullptr);
// The fewest bytes an entry takes: SEQUENCE header, an INTEGER, a UTCTime.
constexpr size_t kSmallestEntry = 2 + 2 + 15;

// Checks that the next element of c is a TBSCertList by every rule of
// C_KOA_TBSCertList::Decode, every entry included, and hands back the
// element and its signature field: the signed CRL's body reader
// (signed_envelope.h).
long read_tbs_list_body(DerCursor& c, const AlgorithmRead* outer, DerElement* tbs, DerElement* inner_algorithm,
                        unsigned char* copy);

// ---- extensions ------------------------------------------------------------

// AddExsion and AddSelfExt of both classes: -5 for NULL or a record without
// value bytes; 0 and nothing added at a version other than 1; otherwise the
// extension list's codes. lists is NULL when memory ran out making them.
template <class Record>
long add_crl_extension(koa_extension_lists* lists, long version, const Record* ext);
// Whether add_crl_extension would look at the lists at all (an entry makes
// its lists only then).
template <class Record>
bool crl_extension_wanted(long version, const Record* ext) {
    return ext != nullptr && !buffer_empty(ext->value) && version == 1;
}

// Replaces *slot by a copy of *when (made when absent). NULL when: nothing
// changes. -3 on memory.
long set_datetime(datetime_struct** slot, const datetime_struct* when);

// ---- private fields ------------------------------------------------------

// The version an entry keeps: 1 (v2) for a list of version 1, else 0.
inline unsigned char entry_version(long list_version) { return list_version == 1 ? 1 : 0; }

// Where the entries a list makes from its bytes keep what they read. Until
// one of them takes memory of its own (a setter, an assignment), none needs
// its destructor run: the list then frees their blocks without reading them.
struct EntryStore {
    Arena arena;
    bool entries_own_heap = false;
};

// What an entry a list makes from its bytes holds: its serial octets (a
// copy beside the entry or in the store's arena, a zero byte after them as
// after every buffer), its date and its extensions: lists in the arena, or
// one recognised extension alone, beside the entry (NULL: none).
struct MadeEntry {
    // In this order so that no two neighbouring fields fill neighbouring
    // fields of the entry: a wide load across two narrow stores just made
    // would stall.
    unsigned char* serial;
    EntryStore* store;
    certextension_struct* one;
    size_t serial_length;
    koa_extension_lists* lists;
    bool negative;
    long version;
    // The date: *date when given, else a UTCTime as the list's index
    // packs it (unpacked straight into the entry).
    const datetime_struct* date;
    uint64_t packed_date;
};

struct CrlAccess {
    // The entry as `SEQUENCE { userCertificate, revocationDate, crlEntryExtensions }`.
    static long write_entry(DerWriter& w, const C_KOA_REVOKEDCERT& entry);
    // Makes an entry in slot from one entry of a list's copy of its input,
    // which Decode checked: its serial copied into the store's arena, its
    // extension lists and records made there. -3 on memory; *made is the
    // entry once it is made (for the caller to destroy on failure).
    static long read_entry(DerCursor bytes, long version, EntryStore& store, void* slot, C_KOA_REVOKEDCERT** made);
    // Makes an entry in slot holding what made names.
    static C_KOA_REVOKEDCERT* make_entry(void* slot, const MadeEntry& made);
    static void set_version(C_KOA_REVOKEDCERT& entry, long version) { entry.m_version = entry_version(version); }

    static void swap(C_KOA_TBSCertList& a, C_KOA_TBSCertList& b);
    static void swap(C_KOA_REVOKEDCERT& a, C_KOA_REVOKEDCERT& b);
    // Before an entry of a list's store may take memory of its own.
    static void note_heap(C_KOA_REVOKEDCERT& entry) {
        if (entry.m_store != nullptr) entry.m_store->entries_own_heap = true;
    }
};

}  // namespace koa

#endif
