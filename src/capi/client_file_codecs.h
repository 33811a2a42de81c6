// The two text forms in which INSTALL and DOWNLOAD carry a file's bytes through text channels.
//
// INSTALL sends the file as one quoted literal whose every byte is a backslash and exactly three
// octal digits of its value (0 -> \000, 65 -> \101, 255 -> \377): escapeBytea makes that form,
// four characters per byte, by table lookup.
//
// DOWNLOAD receives the file in the escape output format of a byte-string column:
// unescapeBytea reads "\\" as one backslash, a backslash and three octal digits (the first 0 to
// 3) as the byte of that value, drops a backslash followed by anything else (the character after
// it is then an ordinary one), and takes every other byte as itself. There is no hexadecimal
// form.
//
// Both return an array from malloc that the caller frees with free, or null when memory runs
// out (or the size would not fit in a size_t). They keep no state.
#ifndef VOREL_CAPI_CLIENT_FILE_CODECS_H
#define VOREL_CAPI_CLIENT_FILE_CODECS_H

#include <cstddef>

namespace vorel::tovo {

// The number of characters of the escape of one byte.
inline constexpr size_t encodedByteSize = 4;

// from_length bytes of from as 4 * from_length characters followed by a NUL; *to_length becomes
// 4 * from_length. std_strings has no effect: the four-character form is the only one.
unsigned char* escapeBytea(unsigned char const* from, size_t from_length, size_t* to_length, bool std_strings);

// The bytes that strtextlen characters of strtext stand for, followed by a NUL that
// *retbuflen (their count) does not include.
unsigned char* unescapeBytea(unsigned char const* strtext, size_t strtextlen, size_t* retbuflen);

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_CLIENT_FILE_CODECS_H
