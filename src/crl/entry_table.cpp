#include "crl/entry_table.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "crl/crl_internal.h"
#include "foundation/codec.h"
#include "foundation/extension_record.h"

namespace koa {

// What the check of one entry found, for making its object without reading
// it again.
struct EntryTable::Index {
    enum : uint8_t {
        kReread = 1,     // a shape the fields below cannot hold: read the entry again
        kNegative = 2,   // the serial is negative
        kExtension = 4,  // one recognised extension, at value_at
        kCritical = 8,
        kLateYear = 16,  // the top bit of the packed date
    };
    uint32_t start;  // of the entry, in bytes_
    uint32_t when;   // revocationDate (a UTCTime), packed by pack_time
    uint16_t serial_length;
    uint8_t serial_at;  // counted from start, as value_at
    uint8_t flags;
    uint16_t value_at;
    uint8_t value_length;
    uint8_t type;  // the extension's number
};
static_assert(sizeof(EntryTable::Index) == 16, "an index entry is 16 bytes");

namespace {

// The longest extension value and serial made by fixed-size moves.
constexpr size_t kValueMove = 8;
constexpr size_t kSerialMove = 16;
// How many slots ahead of the one being made a walk asks for (about 3 KiB:
// more than the slots made while memory answers).
constexpr long kSlotsAhead = 16;

// The index follows the bytes in their allocation.
size_t index_at(size_t size) { return (size + 7) / 8 * 8; }

// A UTCTime date (1950-2049) as bit fields: 33 bits, the top one (the
// year from 2014 on) kept in the index's flags.
uint64_t pack_time(const TimeFields& t) {
    return static_cast<uint64_t>(t.year - 1950) << 26 | static_cast<uint64_t>(t.month) << 22 |
           static_cast<uint64_t>(t.day) << 17 | static_cast<uint64_t>(t.hour) << 12 |
           static_cast<uint64_t>(t.minute) << 6 | static_cast<uint64_t>(t.second);
}
void unpack_time(uint64_t packed, datetime_struct* t) {
    *t = datetime_struct{kUtcTime,
                         0,
                         static_cast<long>(packed >> 26) + 1950,
                         static_cast<long>(packed >> 22 & 15),
                         static_cast<long>(packed >> 17 & 31),
                         static_cast<long>(packed >> 12 & 31),
                         static_cast<long>(packed >> 6 & 63),
                         static_cast<long>(packed & 63)};
}

// The index of an entry as checked: built in registers and stored once.
EntryTable::Index index_of(const unsigned char* bytes, const unsigned char* start, const ScannedEntry& f) {
    using Index = EntryTable::Index;
    const unsigned char* serial = nullptr;
    size_t n = 0;
    unsigned flags = serial_octets(f.serial, f.serial_length, &serial, &n) ? Index::kNegative : 0;
    const auto serial_at = static_cast<size_t>(serial - start);
    bool simple = serial_at <= UINT8_MAX && n <= UINT16_MAX && !f.generalized;
    const uint64_t when = pack_time(f.date);  // a GeneralizedTime's is not used
    flags |= static_cast<unsigned>(when >> 32 & 1) * Index::kLateYear;
    size_t value_at = 0;
    const SeenExtensions& seen = f.seen;
    if (f.has_extensions) {
        value_at = static_cast<size_t>(seen.value - start);
        simple = simple && seen.count == 1 && seen.number >= 0 && seen.number < 255 && seen.value_length <= UINT8_MAX &&
                 value_at <= UINT16_MAX;
        flags |= Index::kExtension | (seen.critical != 0 ? Index::kCritical : 0);
    }
    if (!simple) flags |= Index::kReread;
    return Index{static_cast<uint32_t>(start - bytes),
                 static_cast<uint32_t>(when),
                 static_cast<uint16_t>(n),
                 static_cast<uint8_t>(serial_at),
                 static_cast<uint8_t>(flags),
                 static_cast<uint16_t>(value_at),
                 static_cast<uint8_t>(f.has_extensions ? seen.value_length : 0),
                 static_cast<uint8_t>(f.has_extensions ? seen.number : 0)};
}

}  // namespace

}  // namespace koa

// Defined beside the table that makes such entries, so that making one
// stores each field once.
C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(const koa::MadeEntry& m)
    : m_serial{static_cast<long>(m.serial_length), m.serial},
      m_exts(m.lists),
      m_ext(m.one),
      m_store(m.store),
      m_version(koa::entry_version(m.version)),
      m_serialNegative(m.negative),
      m_serialOwned(false),
      m_dated(true),
      m_incomplete(false) {
    // Field by field, not through a record just stored.
    if (m.date != nullptr) m_revokedDate = *m.date;
    else koa::unpack_time(m.packed_date, &m_revokedDate);
}

namespace koa {

C_KOA_REVOKEDCERT* CrlAccess::make_entry(void* slot, const MadeEntry& made) { return new (slot) C_KOA_REVOKEDCERT(made); }

size_t EntryTable::start_of(long i) const { return index_[i].start; }

EntryTable::~EntryTable() {
    // Entries made from the index hold only what the store and their slots
    // hold, until one takes memory of its own: then every one is destroyed.
    const bool destroy = store_.entries_own_heap;
    for (long b = 0; b < block_capacity_; ++b) {
        Block* block = blocks_[b];
        if (block == nullptr) continue;
        for (long k = 0; destroy && k < kBlockEntries; ++k)
            // Every slot holds exactly this class: no call through the
            // object's vtable.
            if (block->has(k)) block->slot(k)->C_KOA_REVOKEDCERT::~C_KOA_REVOKEDCERT();
        std::free(block);
    }
    std::free(blocks_);
    std::free(bytes_);
}

long EntryTable::read(DerCursor entries, long version) {
    const size_t size = entries.remaining();
    if (size > UINT32_MAX) return KOA_E_FULL;
    // The index follows the bytes: room for the most entries the bytes can
    // hold, the unused end given back once their number is known.
    const size_t room = size / kSmallestEntry + 1;
    const size_t at = index_at(size);
    auto* memory = static_cast<unsigned char*>(std::malloc(at + room * sizeof(Index)));
    if (memory == nullptr) return KOA_E_MEMORY;
    // The check reads the copy, which goes a stretch ahead of it.
    CopyAhead ahead(entries.data(), memory, size);
    auto* index = reinterpret_cast<Index*>(memory + at);
    RecentExtensions recent;
    long n = 0;
    for (DerCursor c(memory, size); !c.at_end(); ++n) {
        const unsigned char* start = c.data();
        const size_t offset = static_cast<size_t>(start - memory);
        ahead.before(offset, kLongestShortEntry);
        ScannedEntry f;
        // An entry of another shape may be of any length: all is copied first.
        const long rc = static_cast<size_t>(n) < room
                            ? scan_revoked_entry(c, version, recent, &f, [&] { ahead.until(size); })
                            : KOA_E_INPUT;
        if (rc < 0) {
            std::free(memory);
            return rc;
        }
        index[n] = index_of(memory, start, f);
    }
    const long blocks = (n + kBlockEntries - 1) >> kBlockShift;
    Block** table = n > 0 ? static_cast<Block**>(std::calloc(static_cast<size_t>(blocks), sizeof(Block*))) : nullptr;
    if (n > 0 && table == nullptr) {
        std::free(memory);
        return KOA_E_MEMORY;
    }
    // Shrinking keeps the bytes in place, or moves them whole.
    void* fitted = std::realloc(memory, at + static_cast<size_t>(n) * sizeof(Index));
    if (fitted != nullptr) memory = static_cast<unsigned char*>(fitted);
    bytes_ = memory;
    size_ = size;
    index_ = reinterpret_cast<Index*>(memory + at);
    decoded_ = count_ = n;
    read_version_ = version_ = version;
    blocks_ = table;
    block_capacity_ = blocks;
    return KOA_OK;
}

bool EntryTable::copy_from(const EntryTable& other) {
    if (other.decoded_ > 0) {
        const size_t at = index_at(other.size_);
        const size_t total = at + static_cast<size_t>(other.decoded_) * sizeof(Index);
        const long blocks = (other.decoded_ + kBlockEntries - 1) >> kBlockShift;
        bytes_ = static_cast<unsigned char*>(std::malloc(total));
        blocks_ = static_cast<Block**>(std::calloc(static_cast<size_t>(blocks), sizeof(Block*)));
        if (bytes_ == nullptr || blocks_ == nullptr) return false;
        std::memcpy(bytes_, other.bytes_, total);
        size_ = other.size_;
        index_ = reinterpret_cast<Index*>(bytes_ + at);
        decoded_ = count_ = other.decoded_;
        block_capacity_ = blocks;
    }
    read_version_ = other.read_version_;
    version_ = other.version_;
    // An object made there may have been changed: it is copied (its copy
    // owning what it holds). The others are made here from the bytes when
    // asked for.
    for (long i = 0; i < decoded_; ++i) {
        if (!other.made(i)) continue;
        Block* block = block_for(i);
        if (block == nullptr) return false;
        store_.entries_own_heap = true;
        new (block->slot(i & kSlotMask)) C_KOA_REVOKEDCERT(other.object(i));
        block->mark(i & kSlotMask);
    }
    for (long i = decoded_; i < other.count_; ++i)
        if (append(0, &other.object(i)) == nullptr) return false;
    return true;
}

C_KOA_REVOKEDCERT& EntryTable::object(long i) const { return *blocks_[i >> kBlockShift]->slot(i & kSlotMask); }

bool EntryTable::made(long i) const {
    const Block* block = blocks_[i >> kBlockShift];
    return block != nullptr && block->has(i & kSlotMask);
}

EntryTable::Block* EntryTable::block_for(long i) {
    const long b = i >> kBlockShift;
    if (b >= block_capacity_) {
        if (block_capacity_ > LONG_MAX / 2) return nullptr;
        const long grown = block_capacity_ < 4 ? 4 : block_capacity_ * 2;
        void* memory = std::realloc(blocks_, static_cast<size_t>(grown) * sizeof(Block*));
        if (memory == nullptr) return nullptr;
        blocks_ = static_cast<Block**>(memory);
        for (long k = block_capacity_; k < grown; ++k) blocks_[k] = nullptr;
        block_capacity_ = grown;
    }
    if (blocks_[b] == nullptr) {
        // Only the marks need clearing: a slot is built when it is used.
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
        if (block == nullptr) return nullptr;
        std::memset(block->made, 0, sizeof(block->made));
        blocks_[b] = block;
    }
    return blocks_[b];
}

C_KOA_REVOKEDCERT* EntryTable::make_entry(long i) {
    if (i < 0 || i >= count_) return nullptr;
    const long k = i & kSlotMask;
    Block* block = blocks_[i >> kBlockShift];
    // Only an entry read can be without its object; its block is made
    // with the first of its entries. One object at a time: the caller
    // reads it next, while it is still in the nearest cache.
    if (block == nullptr && (block = block_for(i)) == nullptr) return nullptr;
    // A walk makes the slots in order. The ones a little ahead are asked
    // for now: the stream prefetcher stops at each page, and a slot on a
    // page not touched yet would otherwise stall its stores on the read of
    // its lines.
    if (k + kSlotsAhead < kBlockEntries) {
        const auto* ahead = reinterpret_cast<const unsigned char*>(&block->slots[k + kSlotsAhead]);
        for (size_t line = 0; line < sizeof(Slot); line += 64) __builtin_prefetch(ahead + line, 1);
    }
    C_KOA_REVOKEDCERT* e = nullptr;
    if (make(i, block->slots[k], &e) < 0) {
        if (e != nullptr) e->~C_KOA_REVOKEDCERT();
        return nullptr;
    }
    block->mark(k);
    return e;
}

long EntryTable::make(long i, Slot& slot, C_KOA_REVOKEDCERT** made) {
    const Index& x = index_[i];
    const unsigned char* start = bytes_ + x.start;
    if ((x.flags & Index::kReread) != 0)
        return CrlAccess::read_entry(DerCursor(start, end_of(i) - x.start), version_, store_, slot.entry, made);
    // The value's bytes and the serial's, each followed by a zero byte, in
    // the slot when they fit.
    const bool has_one = (x.flags & Index::kExtension) != 0;
    const size_t value_room = has_one ? x.value_length + 1u : 0;
    const size_t room = value_room + x.serial_length + 1u;
    unsigned char* bytes = slot.bytes;
    if (room > sizeof(slot.bytes) && (bytes = static_cast<unsigned char*>(store_.arena.alloc(room))) == nullptr)
        return KOA_E_MEMORY;
    unsigned char* serial = bytes + value_room;
    if (bytes == slot.bytes && x.value_length <= kValueMove && x.serial_length <= kSerialMove) {
        // The usual sizes move as fixed words, not by calls: the reads may
        // run past the entry, into the index after the bytes (at least one
        // entry of it, never past the allocation); the writes stay in the
        // slot's bytes, the value's before the serial's, which may cover
        // what the first wrote past the value.
        static_assert(kValueMove + 1 + kSerialMove <= sizeof(Slot::bytes), "both moves fit the slot");
        static_assert(kSerialMove <= sizeof(Index), "a move reads no further than one index entry past the bytes");
        if (has_one) std::memcpy(bytes, start + x.value_at, kValueMove);
        std::memcpy(serial, start + x.serial_at, kSerialMove);
    } else {
        if (has_one) std::memcpy(bytes, start + x.value_at, x.value_length);
        std::memcpy(serial, start + x.serial_at, x.serial_length);
    }
    serial[x.serial_length] = 0;
    certextension_struct* one = nullptr;
    if (has_one) {
        bytes[x.value_length] = 0;
        slot.one = OneExtension{{x.type, (x.flags & Index::kCritical) != 0 ? 0xFF : 0, &slot.one.value},
                                {x.value_length, bytes}};
        one = &slot.one.record;
    }
    const uint64_t when = static_cast<uint64_t>((x.flags & Index::kLateYear) != 0) << 32 | x.when;
    const MadeEntry m{serial, &store_, one, x.serial_length, nullptr, (x.flags & Index::kNegative) != 0,
                      version_, nullptr, when};
    *made = CrlAccess::make_entry(slot.entry, m);
    return KOA_OK;
}

C_KOA_REVOKEDCERT* EntryTable::append(long version, const C_KOA_REVOKEDCERT* model) {
    if (count_ == LONG_MAX) return nullptr;
    Block* block = block_for(count_);
    if (block == nullptr) return nullptr;
    const long k = count_ & kSlotMask;
    store_.entries_own_heap = true;  // an added entry owns what it is given
    C_KOA_REVOKEDCERT* e = model != nullptr ? new (block->slot(k)) C_KOA_REVOKEDCERT(*model)
                                            : new (block->slot(k)) C_KOA_REVOKEDCERT(version);
    block->mark(k);
    ++count_;
    return e;
}

void EntryTable::write_unmade(DerWriter& w, long from, long to, long version) const {
    if (from >= to) return;
    if (version == 1 || read_version_ != 1) {
        // As read: a list read at version 1 kept its entries' extensions, and
        // one read at version 0 had none to write.
        w.put_raw(bytes_ + start_of(from), end_of(to - 1) - start_of(from));
        return;
    }
    // A version-2 list written as version 1: its entries lose their
    // extensions, as made entries do.
    for (long i = from; i < to; ++i) {
        DerCursor c(bytes_ + start_of(i), end_of(i) - start_of(i));
        RevokedEntryFields f;
        if (read_revoked_entry(c, 1, &f, false) < 0) continue;  // checked by read
        const size_t seq = w.begin(DER_SEQUENCE);
        w.put_raw(f.serial.start, f.serial.size());
        w.put_raw(f.date.start, f.date.size());
        w.end(seq);
    }
}

long EntryTable::write(DerWriter& w, long version) {
    long run = 0;  // the first of the unmade entries not yet written
    for (long i = 0; i < count_; ++i) {
        if (i < decoded_ && !made(i)) continue;
        write_unmade(w, run, i, version);
        run = i + 1;
        C_KOA_REVOKEDCERT& e = object(i);
        CrlAccess::set_version(e, version);
        const long rc = CrlAccess::write_entry(w, e);
        if (rc < 0) return rc;
    }
    write_unmade(w, run, count_, version);
    version_ = version;
    return KOA_OK;
}

}  // namespace koa
