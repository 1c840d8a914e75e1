// Path and text utilities of the picture program. Every function returns its
// result by value, so any thread may call them.
//
// Paths use "/". Extensions are taken from the file name only (after the
// last "/"), so a dot in a folder name is never mistaken for one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qx::picture {

// Text of the system code page (a settings or list file, a record's char
// field) as the program's UTF-8: kept when valid UTF-8, else read as CP932.
std::string AnsiToWide(std::string_view ansi);
// The program's text for a char field of 256 bytes: at most 255 bytes, cut
// before a character that does not fit.
std::string WideToAnsi(std::string_view text);
// The same without the limit.
std::string WideToAnsiAlloc(std::string_view text);

// Tokens of a ':'-separated text. Only tokens that a ':' ends count: the
// text after the last ':' and tokens past the end give "".
std::string GetColonToken(std::string_view text, int index);
// The token read as "%d", "%x" or "%lf"; 0 when it does not parse.
int32_t ParseColonInt(std::string_view text, int index);
uint32_t ParseColonHex(std::string_view text, int index);
double ParseColonDouble(std::string_view text, int index);

// Longest line ReadLine keeps; the rest of a longer line is skipped.
inline constexpr size_t kMaxLineBytes = 64 * 1024;
// Bytes up to '\n' or the end of the file, without the '\n'; returns the
// length of the line kept.
size_t ReadLine(std::FILE* file, std::string* line);
// The same; *more is 1 when the line ended with '\n', 0 at the end of file.
size_t ReadLineEof(std::FILE* file, std::string* line, int* more);

// The part after the last "/" (the whole path when it has none).
std::string GetFileNamePartStatic(std::string_view path);
// The part after the last "/"; "" when there is none.
std::string GetFileNamePart(std::string_view path);
// The file name up to its first "."; "" when the path has no "/".
std::string GetFileTitlePart(std::string_view path);
// The path up to and including its last "/"; "" when there is none.
std::string GetParentFolder(std::string_view path);
// The text after the file name's last ".", in ASCII upper or lower case; ""
// when the file name has no ".".
std::string GetExtensionUpper(std::string_view path);
std::string GetExtensionLower(std::string_view path);
// 1 when the path's extension is the given one, ignoring ASCII case.
int HasExtension(std::string_view extension, std::string_view path);
// Replaces what follows the file name's last "." by the given extension;
// 1 when the path changed. A file name without "." gets ".mp4" appended
// (1) only when the extension is "mp4"; otherwise it stays (0).
int ReplaceExtension(std::string* path, std::string_view extension);
// n in decimal, left-padded with '0' to at least width digits (width 0..15).
std::string FormatZeroPadded(int32_t n, int width);
// Always 0 here: the rules for old systems never apply.
int IsBeforeWindows8();

}  // namespace qx::picture
