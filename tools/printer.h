// Text forms of the pieces that certificates, requests and CRLs share:
// names, keys, serial numbers, and extension values decoded by the class
// that their number names (unknown ones in hex). The layout follows
// `openssl x509 -text`, so that people who read those listings feel at home.
#ifndef KOAENC_TOOLS_PRINTER_H
#define KOAENC_TOOLS_PRINTER_H

#include <string>

#include "tool_util.h"

namespace tool {

// A DER Name as keyword=value text (the library's, in UTF-8).
std::string name_text(const buffer_struct* name);

// A signature algorithm's name from the library's table.
std::string algorithm_name(long number);
// "Signature Algorithm: name", and for RSASSA-PSS the lines of its
// parameters (hash, mask generation, salt length, trailer field).
std::string signature_algorithm_lines(long number, const buffer_struct* params, int indent);
// The serial-number block of openssl: small numbers in decimal and hex,
// large ones as colon hex on the next line.
std::string serial_lines(const buffer_struct* magnitude, int indent);
// "Public Key Algorithm: rsaEncryption" with modulus and exponent; EC keys
// with their size, point and curve, EdDSA keys with their bytes, RSA-PSS
// keys with their restrictions, as `openssl x509 -text` lists them.
std::string public_key_lines(const key_struct* key, int indent);

// A certificate or CRL extension by number, its value read and shown by the
// library's table (C_KOA_ExtValue); a number without class in hex.
std::string extension_lines(long type, long critical, const buffer_struct* value, int indent);
// A self-defined extension: its identifier and the value in hex.
std::string self_extension_lines(const selfdefext_struct* ext, int indent);

}  // namespace tool

#endif
