// Value codecs shared by every class: signature algorithms, times, byte
// strings as INTEGER / BIT STRING / OCTET STRING contents, small numbers,
// booleans and object identifiers.
#ifndef KOAENC_SRC_FOUNDATION_CODEC_H
#define KOAENC_SRC_FOUNDATION_CODEC_H

#include <cstddef>

#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// ---- object identifiers ------------------------------------------------

constexpr long kMaxArcs = 12;

// The content octets of an object identifier held as a constant.
struct OidBytes {
    const unsigned char* data;
    size_t length;
};

template <size_t N>
constexpr OidBytes oid_bytes(const unsigned char (&bytes)[N]) {
    return OidBytes{bytes, N};
}

// True when the content octets equal the constant whole (length and bytes).
bool oid_equals(const unsigned char* content, size_t length, OidBytes oid);
inline bool oid_equals(const DerElement& e, OidBytes oid) { return oid_equals(e.content, e.length, oid); }

// Writes the content octets of the identifier of `count` arcs (writing stops
// at a negative arc) and returns their number; out NULL only counts.
// -5 for NULL arcs, fewer than two arcs, more than 12, a first arc above 2, a
// second arc of 40 or more under arcs 0 and 1, or an arc beyond 32 bits.
long oid_encode(const long* arcs, long count, unsigned char* out);
// Reads content octets into arcs (all twelve entries written, -1 after the
// last arc) and returns the number of arcs; arcs NULL only counts. -5 for
// NULL or empty bytes; -1 for a malformed encoding, a subidentifier beyond 32
// bits or more than 12 arcs.
long oid_decode(long* arcs, const unsigned char* bytes, long length);
// True when the content octets are a well-formed OBJECT IDENTIFIER of any
// number of arcs and any arc size: not empty, every subidentifier in its
// shortest form, the last one complete. For readers that compare an
// identifier with constants and must tell an unknown one from a malformed one.
bool oid_well_formed(const unsigned char* content, size_t length);
// The number of arcs of a long[12] array: entries up to the last one that is
// not -1.
long oid_count(const long* arcs);
// Writes an OBJECT IDENTIFIER element for the arcs; 0 or oid_encode's code.
long put_oid(DerWriter& w, const long* arcs, long count);
inline void put_oid(DerWriter& w, OidBytes oid) { w.put_element(DER_OID, oid.data, oid.length); }
// Reads an OBJECT IDENTIFIER element into a long[12] array (set to -1
// first); returns the number of arcs or oid_decode's code (-1 when the
// element is not an OBJECT IDENTIFIER).
long get_oid(const DerElement& e, long* arcs);
// The dotted text of `count` arcs into a fresh buffer (*text replaced);
// returns its length. -1 for more than 12 arcs, -3 on memory.
long oid_to_text(const long* arcs, long count, buffer_struct** text);
// Reads dotted text into arcs (a digit extends the current arc, any other
// character starts the next one; -1 after the last arc) and returns the
// number of arcs. -5 for NULL, no digit, more than 12 arcs or an arc
// beyond 32 bits.
long oid_from_text(const char* text, size_t length, long* arcs);

// The same two conversions for identifiers of any number of arcs and any
// arc size (Microsoft template identifiers have 13-15 arcs, UUID arcs 128
// bits), for the records that hold an identifier as text. oid_content_text:
// the dotted text of well-formed content octets into a fresh buffer (*text
// replaced); -1 when they are not well formed, -3 on memory.
long oid_content_text(const unsigned char* content, size_t length, buffer_struct** text);
// oid_text_content: the content octets of dotted text read as oid_from_text
// reads it (any other character than a digit starts the next arc), written
// to out when it is not NULL; returns their number. -5 for text that gives
// fewer than two arcs, a first arc above 2 or a second arc of 40 or more
// under arcs 0 and 1.
long oid_text_content(const char* text, size_t length, unsigned char* out);

// ---- signature algorithms ----------------------------------------------

// Writes AlgorithmIdentifier { the algorithm's identifier, NULL }. -2 for a
// number other than 4, 5, 6 and 18.
long alg_encode(DerWriter& w, long number);
// The number of the identifier with these content octets: 4, 5, 6, 18
// (1.3.14.3.2.29 reads as 6), or 255.
long alg_decode(const unsigned char* oid, size_t length);
// Reads an AlgorithmIdentifier element (parameters not looked at) and stores
// its number. -1 when the element is not an AlgorithmIdentifier.
long alg_read(DerCursor& c, long* number);

// ---- times ---------------------------------------------------------------

constexpr long kUtcTime = 1;
constexpr long kGeneralizedTime = 2;

// 1 when dt is present and its second lies in 0-59.
long time_valid(const datetime_struct* dt);
// Writes a GeneralizedTime for kind 2, a UTCTime otherwise. -5 for a NULL or
// invalid record.
long time_encode(DerWriter& w, long kind, const datetime_struct* dt);
// Fills dt from a UTCTime or GeneralizedTime element. -5 for NULL or an
// empty time; -1 for another element type, non-digit text, or a result whose
// second lies outside 0-59.
long time_decode(const DerElement& e, datetime_struct* dt);
// Reads the next element as a time into *slot (made when NULL); codes of
// time_decode, -1 when the element is missing or malformed, -3 on memory.
long time_read(DerCursor& c, datetime_struct** slot);

// ---- byte strings and numbers ----------------------------------------

// Writes the buffer's bytes as an INTEGER (0x00 put in front of a first byte
// of 0x80 or above; an empty buffer is the INTEGER 0), a BIT STRING (unused
// bits octet 0, then the bytes) or an OCTET STRING. type is DER_INTEGER,
// DER_BIT_STRING or DER_OCTET_STRING; identifier, when not 0, replaces the
// universal identifier octet (a context-tagged field).
void string_set(DerWriter& w, unsigned char type, const buffer_struct* b, unsigned char identifier = 0);
// The magnitude of a non-negative INTEGER element: its content without its
// leading 0x00 octets (zero itself stays one 0x00 byte). -1 for an empty or
// negative INTEGER.
long integer_magnitude(const DerElement& e, const unsigned char** bytes, size_t* n);
// The bits of a BIT STRING element: *bytes, *n exclude the unused-bits
// octet. -1 for an empty content or more than 7 unused bits.
long bitstring_bits(const DerElement& e, const unsigned char** bytes, size_t* n, int* unused);
// buffer_copy of a BIT STRING's bits into *slot, unused bits of the last byte
// cleared (an empty bit string leaves *slot as it was). -1, -3.
long bitstring_copy(const DerElement& e, buffer_struct** slot);
// buffer_copy of an element's content into *slot. -3 on memory.
long content_copy(const DerElement& e, buffer_struct** slot);

// Writes an INTEGER in minimal two's complement; identifier, when not 0,
// replaces the universal identifier octet (a context-tagged field).
void put_small_integer(DerWriter& w, long value, unsigned char identifier = 0);
// Reads an INTEGER element (identifier not checked) as a number. -1 for an
// empty content or a value beyond long.
long get_small_integer(const DerElement& e, long* value);
// Writes BOOLEAN TRUE (FF) or FALSE (00); identifier, when not 0, replaces
// the universal identifier octet (a context-tagged field).
void put_boolean(DerWriter& w, bool value, unsigned char identifier = 0);
// The content octet of a one-octet BOOLEAN element (identifier not
// checked); -1 when its length is not 1.
long get_boolean(const DerElement& e, long* octet);

}  // namespace koa

#endif
