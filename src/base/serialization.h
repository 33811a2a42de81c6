// Binary and text forms of integers and truth values on standard streams.
//
// Binary form: the value's bytes in little-endian order (two's complement for signed values),
// no length, tag or padding: 1 byte for the 8-bit types, 2, 4 and 8 bytes for the 16, 32 and
// 64-bit ones. A bool is written as a 32-bit unsigned 1 or 0; reading takes any non-zero value
// as true. There is no byte swap to network order.
//
// Text form: decimal digits with a minus sign for negative values, no separator before or
// after; the 8-bit types are the single character whose code is the value. The text is made and
// read without the process locale, so a host that changes the global locale changes nothing.
//
// Every failure is an IoException with a fixed text; the stream keeps its failed state and
// bytes already written are not taken back.
//
// The functions exist for every standard integer type, so each fixed-width name (int8 ...
// uint64) has exactly one overload on every platform.
#ifndef VOREL_BASE_SERIALIZATION_H
#define VOREL_BASE_SERIALIZATION_H

#include <istream>
#include <ostream>

#include "base/serializable.h"
#include "base/types.h"

namespace vorel {

// Writes the binary form. IoException "Serializable:29" when the stream is failed afterwards.
void genericSerialize(BinOutStream& out, signed char value);
void genericSerialize(BinOutStream& out, unsigned char value);
void genericSerialize(BinOutStream& out, short value);
void genericSerialize(BinOutStream& out, unsigned short value);
void genericSerialize(BinOutStream& out, int value);
void genericSerialize(BinOutStream& out, unsigned int value);
void genericSerialize(BinOutStream& out, long value);
void genericSerialize(BinOutStream& out, unsigned long value);
void genericSerialize(BinOutStream& out, long long value);
void genericSerialize(BinOutStream& out, unsigned long long value);
void genericSerialize(BinOutStream& out, bool value);

// Reads the binary form; the tag chooses the type. IoException "Serializable:41" when the bytes
// cannot be read in full.
signed char genericDeserialize(BinInStream& in, meta::Identity<signed char>);
unsigned char genericDeserialize(BinInStream& in, meta::Identity<unsigned char>);
short genericDeserialize(BinInStream& in, meta::Identity<short>);
unsigned short genericDeserialize(BinInStream& in, meta::Identity<unsigned short>);
int genericDeserialize(BinInStream& in, meta::Identity<int>);
unsigned int genericDeserialize(BinInStream& in, meta::Identity<unsigned int>);
long genericDeserialize(BinInStream& in, meta::Identity<long>);
unsigned long genericDeserialize(BinInStream& in, meta::Identity<unsigned long>);
long long genericDeserialize(BinInStream& in, meta::Identity<long long>);
unsigned long long genericDeserialize(BinInStream& in, meta::Identity<unsigned long long>);
bool genericDeserialize(BinInStream& in, meta::Identity<bool>);

// Writes the text form. IoException "Serializable:53" when the stream is failed afterwards.
void genericTxtSerialize(TxtOutStream& out, signed char value);
void genericTxtSerialize(TxtOutStream& out, unsigned char value);
void genericTxtSerialize(TxtOutStream& out, short value);
void genericTxtSerialize(TxtOutStream& out, unsigned short value);
void genericTxtSerialize(TxtOutStream& out, int value);
void genericTxtSerialize(TxtOutStream& out, unsigned int value);
void genericTxtSerialize(TxtOutStream& out, long value);
void genericTxtSerialize(TxtOutStream& out, unsigned long value);
void genericTxtSerialize(TxtOutStream& out, long long value);
void genericTxtSerialize(TxtOutStream& out, unsigned long long value);
// There is no text form of a truth value.
void genericTxtSerialize(TxtOutStream& out, bool value) = delete;

// Reads the text form, starting from value. IoException "Serializable:63", without reading,
// when the stream is not good (end of input, fail or bad). Leading white space is skipped
// (when the stream's skipws flag is set, as it is by default); the 8-bit forms then take one
// character, the others a decimal number with an optional sign. The stream is not tested
// afterwards: when nothing valid is read it is left failed and the result is
// - the value passed in for the 8-bit types (no character left) and for the 16 and 32-bit
//   signed types (no number, or a number outside the type's range);
// - for the other types 0 when there is no number, and the type's largest value (for a signed
//   type, its smallest for a too small number) when the number overflows.
// The stream's end-of-file flag is set when the read reached the end of the input.
signed char genericTxtDeserialize(TxtInStream& in, signed char value);
unsigned char genericTxtDeserialize(TxtInStream& in, unsigned char value);
short genericTxtDeserialize(TxtInStream& in, short value);
unsigned short genericTxtDeserialize(TxtInStream& in, unsigned short value);
int genericTxtDeserialize(TxtInStream& in, int value);
unsigned int genericTxtDeserialize(TxtInStream& in, unsigned int value);
long genericTxtDeserialize(TxtInStream& in, long value);
unsigned long genericTxtDeserialize(TxtInStream& in, unsigned long value);
long long genericTxtDeserialize(TxtInStream& in, long long value);
unsigned long long genericTxtDeserialize(TxtInStream& in, unsigned long long value);
bool genericTxtDeserialize(TxtInStream& in, bool value) = delete;

}  // namespace vorel

#endif  // VOREL_BASE_SERIALIZATION_H
