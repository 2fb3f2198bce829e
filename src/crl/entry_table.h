// The entries of a revocation list. A list that Decode read keeps one copy
// of revokedCertificates and, per entry, 16 bytes the check of the entry
// found: where it starts, where its serial and its one extension's value
// lie, its date packed. The entry object is made from them the first time
// it is asked for (reading the entry again only for the rare shapes the 16
// bytes cannot hold), and an entry never asked for is written back from its
// bytes. Entry objects live in blocks of
// kBlockEntries, at a place fixed by their index, each with room beside it
// for its serial and one extension, so the pointers handed out stay valid
// while the list holds the entry, and a million entries cost a few thousand
// allocations, none per entry. Until an entry takes memory of its own the
// blocks are freed without running the entries' destructors.
#ifndef KOAENC_SRC_CRL_ENTRY_TABLE_H
#define KOAENC_SRC_CRL_ENTRY_TABLE_H

#include <cstddef>
#include <cstdint>

#include "crl/crl_internal.h"
#include "foundation/arena.h"
#include "foundation/der.h"
#include "koaenc/crl.h"

namespace koa {

class EntryTable {
public:
    EntryTable() = default;
    ~EntryTable();
    EntryTable(const EntryTable&) = delete;
    EntryTable& operator=(const EntryTable&) = delete;

    // Checks the content of revokedCertificates entry by entry (the rules
    // of check_entries) and keeps a copy of it; the table must be empty.
    // -6 past 4 GiB - 1 of entries, -3 on memory, the grammar's codes.
    long read(DerCursor entries, long version);
    // Copies the entries of other (the objects made there as copies);
    // false on memory, the table then holding what was copied so far.
    bool copy_from(const EntryTable& other);

    long count() const { return count_; }
    // Entry i, 0 to count() - 1; NULL when its object cannot be made.
    // Inline once the object is made (a walk asks for every entry).
    C_KOA_REVOKEDCERT* entry(long i) {
        if (i >= 0 && i < count_) {
            Block* block = blocks_[i >> kBlockShift];
            if (block != nullptr && block->has(i & kSlotMask)) return block->slot(i & kSlotMask);
        }
        return make_entry(i);
    }
    // Appends a new entry of this version, or a copy of model; NULL on
    // memory, the table then unchanged.
    C_KOA_REVOKEDCERT* append(long version, const C_KOA_REVOKEDCERT* model);

    // Writes the entries (the content of revokedCertificates) for a list of
    // this version, which every entry takes; codes of write_entry.
    long write(DerWriter& w, long version);

    struct Index;  // what the check of one entry found

private:
    static constexpr long kBlockShift = 8;
    static constexpr long kBlockEntries = 1L << kBlockShift;
    static constexpr long kSlotMask = kBlockEntries - 1;

    // A recognised extension as the index found it: its record and value
    // buffer, the value's bytes copied beside them.
    struct OneExtension {
        certextension_struct record;
        buffer_struct value;
    };
    // An entry object and, beside it, room for what an entry made from the
    // index holds: its one extension's record and the bytes of its value
    // and serial (each followed by a zero byte, as every buffer the library
    // hands out). What does not fit goes to the arena.
    struct Slot {
        alignas(C_KOA_REVOKEDCERT) unsigned char entry[sizeof(C_KOA_REVOKEDCERT)];
        OneExtension one;
        unsigned char bytes[32];

        C_KOA_REVOKEDCERT* object() { return reinterpret_cast<C_KOA_REVOKEDCERT*>(entry); }
    };
    struct Block {
        uint64_t made[kBlockEntries / 64];  // which slots hold an object
        Slot slots[kBlockEntries];

        C_KOA_REVOKEDCERT* slot(long k) { return slots[k].object(); }
        bool has(long k) const { return (made[k >> 6] >> (k & 63)) & 1; }
        void mark(long k) { made[k >> 6] |= uint64_t{1} << (k & 63); }
    };

    // entry() for an entry whose object is not made yet (or out of range).
    C_KOA_REVOKEDCERT* make_entry(long i);

    // The object of an entry that has one.
    C_KOA_REVOKEDCERT& object(long i) const;

    Block* block_for(long i);
    bool made(long i) const;
    // Writes entries [from, to) of the input (none of them made; nothing
    // when the range is empty) for a list of this version.
    void write_unmade(DerWriter& w, long from, long to, long version) const;
    size_t start_of(long i) const;
    size_t end_of(long i) const { return i + 1 < decoded_ ? start_of(i + 1) : size_; }
    // Makes entry i in slot from its index and its bytes; *made is the
    // entry once it is made (for the caller to destroy on failure).
    long make(long i, Slot& slot, C_KOA_REVOKEDCERT** made);

    // The copy of revokedCertificates and, in the same allocation, the
    // index of its `decoded_` entries.
    unsigned char* bytes_ = nullptr;
    size_t size_ = 0;
    Index* index_ = nullptr;
    long decoded_ = 0;
    long read_version_ = 0;  // the version of the list read
    long version_ = 0;       // the version an entry made from its bytes takes
    long count_ = 0;         // entries read and added
    Block** blocks_ = nullptr;
    long block_capacity_ = 0;
    EntryStore store_;  // the extension lists and records of the entries made
};

}  // namespace koa

#endif
