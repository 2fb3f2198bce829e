// GBK text (code page 936: ASCII bytes and double-byte codes) converted to
// and from UCS-2 big-endian (the content of a BMPString) and UTF-8.
//
// Every conversion reads at most `length` input bytes and stops early at a
// zero byte (the text's end). It writes at most `capacity` bytes at `out`
// and stores the number written in *written; it writes no terminator. With
// out NULL it writes nothing and only counts, so a caller can size the area
// first. The output never exceeds the size rule of the conversion, so an
// area of that size never runs short:
//   GbkToBmp   2 * length        (ASCII byte -> 2 bytes, GBK pair -> 2)
//   BmpToGbk   length            (unit -> 1 or 2 bytes)
//   GbkToUtf8  length + length/2 (ASCII byte -> 1 byte, GBK pair -> <= 3)
//   Utf8ToGbk  length            (1 byte -> 1, 2 or 3 bytes -> 2, longer -> 0)
// Results: 0; -5 (KOA_E_ARGUMENT) when written is NULL or the input is NULL
// with a length above 0; -6 (KOA_E_FULL) when the output would not fit in
// capacity (the area then holds a partial conversion and *written is 0).
// A code or sequence that has no counterpart is dropped and the rest
// converted; content never makes a conversion fail.
#ifndef KOAENC_SRC_NAME_GBK_H
#define KOAENC_SRC_NAME_GBK_H

#include <cstddef>

namespace koa {

constexpr size_t gbk_to_bmp_size(size_t length) { return 2 * length; }
constexpr size_t bmp_to_gbk_size(size_t length) { return length; }
constexpr size_t gbk_to_utf8_size(size_t length) { return length + length / 2; }
constexpr size_t utf8_to_gbk_size(size_t length) { return length; }

// A byte below 0x80 becomes 00 and the byte; a byte from 0x80 up is a lead
// byte that forms a GBK code with the byte after it (both consumed), written
// as its UCS-2 value high byte first, or dropped when GBK assigns nothing to
// it. A lead byte at the end of the text is dropped.
long GbkToBmp(const unsigned char* text, size_t length, unsigned char* out, size_t capacity, size_t* written);
// UCS-2 big-endian units: below 0x80 one byte, otherwise the GBK code lead
// byte first (dropped when GBK has none). An odd length or a length below 2
// converts nothing.
long BmpToGbk(const unsigned char* bmp, size_t length, unsigned char* out, size_t capacity, size_t* written);
// GbkToBmp, each unit then written as one to three bytes of UTF-8.
long GbkToUtf8(const unsigned char* text, size_t length, unsigned char* out, size_t capacity, size_t* written);
// UTF-8 in the form of RFC 2279 (one to six bytes, shortest form only) to
// GBK. A byte that begins no well-formed sequence (a stray continuation
// byte, a sequence cut short or broken, an overlong form) is skipped alone;
// a character above U+FFFF has no GBK code and is dropped.
long Utf8ToGbk(const unsigned char* utf8, size_t length, unsigned char* out, size_t capacity, size_t* written);
// Utf8ToGbk when GBK holds the text exactly (it converts back to the same
// bytes: every character has a GBK code, no zero byte, well-formed UTF-8):
// 1, the GBK text at out (capacity of utf8_to_gbk_size(length) suffices);
// 0 when it does not (or the area is too small); never fails otherwise.
long Utf8ToGbkExact(const unsigned char* utf8, size_t length, unsigned char* out, size_t capacity, size_t* written);
// 1 when a byte of the text before its end (length, or a zero byte) has its
// top bit set; 0 otherwise and for NULL.
long HasNonAscii(const unsigned char* text, size_t length);

}  // namespace koa

#endif
