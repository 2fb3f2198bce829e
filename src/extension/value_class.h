// How the library reads and shows each extension value: one entry per class,
// named by the rows of the extension table (foundation/extension_table.h).
#ifndef KOAENC_SRC_EXTENSION_VALUE_CLASS_H
#define KOAENC_SRC_EXTENSION_VALUE_CLASS_H

#include <cstddef>
#include <string>

namespace koa {

// The room a C_KOA_ExtValue keeps for the object of the value it holds: a
// class that fits is made there, a larger one on the heap.
constexpr size_t kValueRoom = 128;
constexpr size_t kValueRoomAlign = 16;

// What a value holds beyond its own fields: the elements inside it (names,
// points, policies, purposes, ...) read out by their classes, and those
// that did not read.
struct ValueCounts {
    long items = 0;
    long refused = 0;
};

struct ExtensionClass {
    // An empty object (or a copy of one), made in `room` (kValueRoom bytes)
    // when the class fits; NULL on memory.
    void* (*make)(void* room);
    void* (*copy)(void* room, const void*);
    // Ends what make or copy made.
    void (*destroy)(void*);
    long (*decode)(void*, long, unsigned char*);
    long (*encode)(void*, unsigned char*);
    // Reads the elements inside a value that decode has just read (it
    // returned 0, and nothing has changed it since): what decode checked
    // is not checked again.
    void (*walk)(void*, ValueCounts*);
    // The display lines of a decoded value, without outer indent.
    void (*print)(void*, std::string*);
};

extern const ExtensionClass kSubjectAttributeClass, kSubKeyIDClass, kKeyUsageClass, kAltNameClass, kBasicConstClass,
    kCRLNumberClass, kReasonCodeClass, kHoldCodeClass, kInvalidDateClass, kIssueDistPointClass, kCertIssuerClass,
    kNameConstClass, kCRLDistPointsClass, kCertPolicyClass, kPolicyMapsClass, kAuthKeyIDClass, kPolicyConstClass,
    kExtKeyUsageClass, kInfoAccessClass, kTemplateNameClass;

}  // namespace koa

#endif
