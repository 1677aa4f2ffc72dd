// FilterLexer: cuts a filter text (UTF-8) into tokens for the filter parser.
//
// Tokens:
//   identifier   a field name written bare: letters (ASCII, Latin, Greek, Cyrillic, kana in
//                full and half width, kanji, full-width Latin letters and digits), ASCII
//                digits after the first character, and '_'. The words and/or/not/true/
//                false/null in any letter case are keywords, never field names.
//   [name]       a field name in brackets: anything but ']' (blanks around it dropped);
//                never a keyword, so [and] is a field.
//   number       digits with an optional fraction (12, 0.5, .5); the sign is the parser's.
//   'text'       a string in single or double quotes; the quote doubled inside stands
//                for one quote ('it''s', "say ""hi""").
//   = <> < > <= >= ( ) + -
// Blanks between tokens are ASCII blanks, tabs, line breaks and the full-width space.
//
// Positions count characters (not bytes), from 1, so a message can point at the place a
// librarian sees in the edit box.
//
// Not thread-safe; one lexer per parse.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::data::filter_internal {

enum class TokenKind {
  kEnd,         // end of the text
  kIdentifier,  // text: the field name
  kNumber,      // text: the digits as written
  kString,      // text: the value, quotes undone
  kAnd,
  kOr,
  kNot,
  kTrue,
  kFalse,
  kNull,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kLParen,
  kRParen,
  kPlus,
  kMinus,
  kError,  // text: what is wrong (Japanese); pos and raw name the place
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;
  // The token as written in the filter text (for messages).
  std::string_view raw;
  // 1-based character position of its first character.
  int pos = 1;
};

class FilterLexer {
 public:
  // REQUIRES: `text` outlives the lexer and the tokens it gives.
  explicit FilterLexer(std::string_view text) : s_(text) {}

  // The next token. After kEnd or kError every call gives the same token again.
  Token Next();

 private:
  Token Make(TokenKind kind, size_t start, int pos, std::string text = {});
  Token Error(size_t start, int pos, size_t len, std::string why);
  // Skips blanks; stops at anything else, an invalid byte included.
  void SkipBlanks();
  Token LexQuoted(size_t start, int pos);
  Token LexBracketed(size_t start, int pos);

  std::string_view s_;
  size_t i_ = 0;   // byte offset
  int chars_ = 0;  // characters before i_
  bool done_ = false;
  Token last_;
};

// Decodes one UTF-8 character at s[i]; returns its code point and sets *len to its byte
// length. A byte that does not start a well-formed sequence gives kBadCodePoint, *len 1.
inline constexpr char32_t kBadCodePoint = 0xFFFFFFFF;
char32_t DecodeUtf8(std::string_view s, size_t i, size_t* len);

// Whether `c` may appear in a bare field name (the first character may not be an ASCII
// digit; the lexer checks that).
bool IsNameChar(char32_t c);

}  // namespace kv::data::filter_internal
