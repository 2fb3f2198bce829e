// Display text of the values the library reads: names, general names and
// every extension value, as UTF-8 lines that a viewer shows. The layout
// follows the one people know from OpenSSL's text listings. Bytes that do
// not form characters are shown as \xNN, so hostile input can never put
// control sequences on a terminal.
#ifndef KOAENC_SRC_EXTENSION_VALUE_TEXT_H
#define KOAENC_SRC_EXTENSION_VALUE_TEXT_H

#include <cstddef>
#include <string>

#include "koaenc/foundation.h"

namespace koa {

std::string text_pad(int indent);
// A number in decimal. (std::to_string and "text" + string would leave
// instantiations of the standard library among the exported symbols.)
std::string num(long v);
// "AA:BB:CC".
std::string hex_colon(const unsigned char* p, size_t n);
// "aa:bb:cc" in lines of per_line bytes, each line preceded by indent.
std::string hex_block(const unsigned char* p, size_t n, int indent, size_t per_line = 18);
// Printable ASCII as it stands, every other byte as \xNN.
std::string ascii_text(const unsigned char* p, size_t n);
std::string ascii_text(const buffer_struct* b);
// GBK text (as the classes hold it) as UTF-8.
std::string gbk_text(const unsigned char* p, size_t n);
std::string gbk_text(const char* zero_terminated);
// The content of a string element of this identifier octet as UTF-8:
// BMPString and UniversalString converted, UTF8String checked, the others
// as ASCII.
std::string string_text(unsigned char identifier, const unsigned char* p, size_t n);
// "Dec 22 17:18:05 2026 GMT".
std::string time_text(const datetime_struct* t);
// Dotted text of a long[12] identifier of n arcs.
std::string arcs_text(const long* arcs, long n);

// A DER Name as keyword=value text.
std::string name_text(const buffer_struct* name);
// One GeneralName as "DNS:a.com", "IP Address:1.2.3.4", ...
std::string general_name_text(const buffer_struct* generalName);
// The names of a GeneralNames SEQUENCE, one line each, with indent.
std::string general_names_lines(const buffer_struct* generalNames, int indent);
// A note that a part did not read, and its bytes in hex.
std::string unreadable_lines(const char* what, long rc, const buffer_struct* bytes, int indent);

}  // namespace koa

#endif
