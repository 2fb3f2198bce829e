// One entry of a revocation list.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "crl/crl_internal.h"
#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/extension_list.h"
#include "foundation/signed_envelope.h"

using namespace koa;

namespace {

// An owned copy of n bytes (and a zero after them) into *b, replacing what
// it held; false on memory, *b then unchanged.
bool own_bytes(buffer_struct* b, bool* owned, const unsigned char* bytes, size_t n) {
    auto* copy = static_cast<unsigned char*>(std::malloc(n + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, bytes, n);
    copy[n] = 0;
    if (*owned) std::free(b->data);
    b->data = copy;
    b->length = static_cast<long>(n);
    *owned = true;
    return true;
}

}  // namespace

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT() : C_KOA_REVOKEDCERT(0) {}

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(long version)
    : m_serial{0, nullptr},
      m_revokedDate(),
      m_exts(nullptr),
      m_ext(nullptr),
      m_store(nullptr),
      m_version(entry_version(version)),
      m_serialNegative(false),
      m_serialOwned(false),
      m_dated(false),
      m_incomplete(false) {}

// A copy stands on its own: its serial and extensions are its own, on the
// heap, whatever list the original belongs to.
C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(const C_KOA_REVOKEDCERT& other) : C_KOA_REVOKEDCERT(other.m_version) {
    m_incomplete = other.m_incomplete;
    if (other.m_serial.data != nullptr) {
        if (own_bytes(&m_serial, &m_serialOwned, other.m_serial.data, static_cast<size_t>(other.m_serial.length)))
            m_serialNegative = other.m_serialNegative;
        else
            m_incomplete = true;
    }
    m_revokedDate = other.m_revokedDate;
    m_dated = other.m_dated;
    if (other.m_exts == nullptr && other.m_ext == nullptr) return;
    if ((m_exts = new (std::nothrow) koa_extension_lists()) == nullptr) {
        m_incomplete = true;
        return;
    }
    const bool copied = other.m_exts != nullptr ? ext_lists_copy(*m_exts, *other.m_exts)
                                                : ext_lists_add(*m_exts, other.m_ext) == KOA_OK;
    if (!copied) m_incomplete = true;
}

C_KOA_REVOKEDCERT& C_KOA_REVOKEDCERT::operator=(const C_KOA_REVOKEDCERT& other) {
    if (this != &other) {
        C_KOA_REVOKEDCERT copy(other);
        CrlAccess::swap(*this, copy);
    }
    return *this;
}

C_KOA_REVOKEDCERT::~C_KOA_REVOKEDCERT() {
    if (m_serialOwned) std::free(m_serial.data);
    if (m_exts == nullptr) return;
    if (m_store != nullptr) {
        if (m_ext != nullptr) ext_lists_forget(*m_exts, m_ext);  // the store's
        ext_lists_clear(*m_exts, m_store->arena);  // the lists themselves are the arena's
    } else {
        ext_lists_clear(*m_exts);
        delete m_exts;
    }
}

long C_KOA_REVOKEDCERT::SetSerialNumber(buffer_struct* serial) {
    if (buffer_empty(serial)) return KOA_OK;
    CrlAccess::note_heap(*this);
    if (!own_bytes(&m_serial, &m_serialOwned, serial->data, static_cast<size_t>(serial->length)))
        return KOA_E_MEMORY;
    m_serialNegative = false;
    return KOA_OK;
}

buffer_struct* C_KOA_REVOKEDCERT::GetSerialNumber() { return m_serial.data != nullptr ? &m_serial : nullptr; }

long C_KOA_REVOKEDCERT::GetSerialNegative() { return m_serialNegative ? 1 : 0; }

long C_KOA_REVOKEDCERT::SetRevokedTime(datetime_struct* when) {
    if (when != nullptr) {
        m_revokedDate = *when;
        m_dated = true;
    }
    return KOA_OK;
}

datetime_struct* C_KOA_REVOKEDCERT::GetRevokedTime() { return m_dated ? &m_revokedDate : nullptr; }

namespace {

// The entry's extension lists, made on first need (in the list's arena for
// an entry its Decode read), holding the one extension read; NULL on memory.
koa_extension_lists* lists_of(koa_extension_lists*& exts, certextension_struct*& one, EntryStore* store) {
    if (store != nullptr) store->entries_own_heap = true;  // the records added are the heap's
    if (exts != nullptr) return exts;
    Arena* arena = store != nullptr ? &store->arena : nullptr;
    exts = arena != nullptr ? arena->make<koa_extension_lists>() : new (std::nothrow) koa_extension_lists();
    if (exts != nullptr && one != nullptr) {
        // The record stays where it is (its pointer handed out stays good),
        // beside the entry in the list's block, which keeps owning it: the
        // entry keeps pointing at it too, for its destructor to leave alone.
        exts->known_one = one;
        exts->known_count = 1;
    }
    return exts;
}

// A list view of an entry's one extension, for the readers and the writer.
koa_extension_lists lists_holding(certextension_struct* one) {
    koa_extension_lists lists{};
    lists.known_one = one;
    lists.known_count = one != nullptr ? 1 : 0;
    return lists;
}

}  // namespace

long C_KOA_REVOKEDCERT::AddExsion(certextension_struct* ext) {
    koa_extension_lists* lists = crl_extension_wanted(m_version, ext) ? lists_of(m_exts, m_ext, m_store) : nullptr;
    return add_crl_extension(lists, m_version, ext);
}

long C_KOA_REVOKEDCERT::GetExsCount() { return m_exts != nullptr ? m_exts->known_count : m_ext != nullptr ? 1 : 0; }

certextension_struct* C_KOA_REVOKEDCERT::GetExsion(long i) {
    return m_exts != nullptr ? ext_lists_known(*m_exts, i) : i == 1 ? m_ext : nullptr;
}

long C_KOA_REVOKEDCERT::AddSelfExt(selfdefext_struct* ext) {
    koa_extension_lists* lists = crl_extension_wanted(m_version, ext) ? lists_of(m_exts, m_ext, m_store) : nullptr;
    return add_crl_extension(lists, m_version, ext);
}

long C_KOA_REVOKEDCERT::GetSelfExtCont() { return m_exts != nullptr ? m_exts->self_count : 0; }

selfdefext_struct* C_KOA_REVOKEDCERT::GetSelfExt(long i) {
    return m_exts != nullptr ? ext_lists_self(*m_exts, i) : nullptr;
}

namespace koa {

long CrlAccess::write_entry(DerWriter& w, const C_KOA_REVOKEDCERT& entry) {
    if (entry.m_incomplete) return KOA_E_MEMORY;
    if (entry.m_serial.data == nullptr || entry.m_serial.length <= 0 || !entry.m_dated) return KOA_E_ARGUMENT;
    const size_t seq = w.begin(DER_SEQUENCE);
    serial_write(w, &entry.m_serial, entry.m_serialNegative ? 1 : 0);
    long rc = time_encode(w, kUtcTime, &entry.m_revokedDate);
    if (rc < 0) return rc;
    if (entry.m_version == 1 && (entry.m_exts != nullptr || entry.m_ext != nullptr)) {
        rc = write_extension_list(w, 0, entry.m_exts != nullptr ? *entry.m_exts : lists_holding(entry.m_ext), true);
        if (rc < 0) return rc;
    }
    w.end(seq);
    return KOA_OK;
}

long CrlAccess::read_entry(DerCursor bytes, long version, EntryStore& store, void* slot, C_KOA_REVOKEDCERT** made) {
    Arena& arena = store.arena;
    RevokedEntryFields f;
    // Decode checked the entry by the rules of its list's version.
    long rc = read_revoked_entry(bytes, 1, &f, false);
    if (rc < 0) return rc;
    datetime_struct date;
    MadeEntry m{nullptr, &store, nullptr, 0, nullptr, false, version, &date, 0};
    const unsigned char* serial = nullptr;
    m.negative = serial_octets(f.serial.content, f.serial.length, &serial, &m.serial_length);
    if (time_decode(f.date, &date) < 0) return KOA_E_INPUT;
    if ((m.serial = arena.copy(serial, m.serial_length)) == nullptr ||
        (f.has_extensions && (m.lists = arena.make<koa_extension_lists>()) == nullptr))
        return KOA_E_MEMORY;
    *made = make_entry(slot, m);
    return m.lists != nullptr ? read_extension_list(f.extensions, *m.lists, arena) : KOA_OK;
}

void CrlAccess::swap(C_KOA_REVOKEDCERT& a, C_KOA_REVOKEDCERT& b) {
    note_heap(a);
    note_heap(b);
    std::swap(a.m_serial, b.m_serial);
    std::swap(a.m_revokedDate, b.m_revokedDate);
    std::swap(a.m_exts, b.m_exts);
    std::swap(a.m_ext, b.m_ext);
    std::swap(a.m_store, b.m_store);
    std::swap(a.m_version, b.m_version);
    std::swap(a.m_serialNegative, b.m_serialNegative);
    std::swap(a.m_serialOwned, b.m_serialOwned);
    std::swap(a.m_dated, b.m_dated);
    std::swap(a.m_incomplete, b.m_incomplete);
}

}  // namespace koa
