/*
 * Turns filter text into tokens for the parser, one per Next call, tracking two cursors: i_ is a
 * byte offset into s_ and chars_ counts characters, so every token's pos is a 1-based character
 * position usable in messages. Next skips blanks, then picks operators, quoted strings, bracketed
 * names, ASCII numbers or runs of name characters, decoding UTF-8 through DecodeUtf8. Once an end
 * or error token is made the lexer stops, and every later Next returns that same token.
 */
#include "platform/data/filter_lexer.h"

namespace kv::data::filter_internal {

// Returns the code point starting at byte i and its byte length in *len. Any malformed sequence
// gives kBadCodePoint with *len 1, so a caller stepping by *len moves one byte. REQUIRES: i <
// s.size().
char32_t DecodeUtf8(std::string_view s, size_t i, size_t* len) {
  *len = 1;
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return b0;
  size_t n;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    // Example: bytes C3 A9 start with cp = 0x03, and the loop makes (0x03 << 6) | 0x29 = 0xE9.
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
  } else {
    // Continuation bytes, the overlong-only leads 0xC0 and 0xC1, and 0xF5 and above; because 0xC0
    // and 0xC1 are refused here, two-byte forms need no overlong check below.
    return kBadCodePoint;
  }
  // A sequence cut off by the end of the text.
  if (i + n > s.size()) return kBadCodePoint;
  for (size_t k = 1; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kBadCodePoint;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not text.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kBadCodePoint;
  }
  *len = n;
  return cp;
}

// Also decides where a name ends, so anything outside these ranges splits the text into tokens. An
// ASCII digit never starts a name, because Next takes the number branch first.
bool IsNameChar(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // Letters only: full-width punctuation such as （ ＝ ＜ must stay out of names, or a
  // librarian who typed 所属＝21 would be told that a field "所属＝21" does not exist.
  return (c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) ||    // Latin letters
         (c >= 0x0370 && c <= 0x03FF) ||                                  // Greek
         (c >= 0x0400 && c <= 0x04FF) ||                                  // Cyrillic
         (c >= 0x3005 && c <= 0x3007) ||                                  // 々 〆 〇
         (c >= 0x3041 && c <= 0x30FF) ||                                  // hiragana, katakana
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||  // kanji
         (c >= 0xF900 && c <= 0xFAFF) ||                                  // compatibility kanji
         (c >= 0xFF10 && c <= 0xFF19) ||                                  // ０-９
         (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) ||  // Ａ-Ｚ ａ-ｚ
         (c >= 0xFF66 && c <= 0xFF9F) ||                                  // half-width kana
         (c >= 0x20000 && c <= 0x2FFFF);                                  // rare kanji
}

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// REQUIRES: `b` in lower case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Only whole words match, because Next reads the full run of name characters first: "andy" and
// "notes" are names.
TokenKind KeywordOrName(std::string_view word) {
  if (EqualsNoCase(word, "and")) return TokenKind::kAnd;
  if (EqualsNoCase(word, "or")) return TokenKind::kOr;
  if (EqualsNoCase(word, "not")) return TokenKind::kNot;
  if (EqualsNoCase(word, "true")) return TokenKind::kTrue;
  if (EqualsNoCase(word, "false")) return TokenKind::kFalse;
  if (EqualsNoCase(word, "null")) return TokenKind::kNull;
  return TokenKind::kIdentifier;
}

}  // namespace

// raw spans start to i_, so callers must move i_ past the token before calling.
Token FilterLexer::Make(TokenKind kind, size_t start, int pos, std::string text) {
  Token t;
  t.kind = kind;
  t.text = std::move(text);
  t.raw = s_.substr(start, i_ - start);
  t.pos = pos;
  if (kind == TokenKind::kEnd) done_ = true, last_ = t;
  return t;
}

// raw is len bytes from start, not the whole token; done_ keeps the lexer from reading further.
Token FilterLexer::Error(size_t start, int pos, size_t len, std::string why) {
  Token t;
  t.kind = TokenKind::kError;
  t.text = std::move(why);
  t.raw = s_.substr(start, len);
  t.pos = pos;
  done_ = true;
  last_ = t;
  return t;
}

// A full-width space takes three bytes but adds one to chars_, keeping positions in characters.
void FilterLexer::SkipBlanks() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i_, ++chars_;
      continue;
    }
    size_t len;
    if (DecodeUtf8(s_, i_, &len) == 0x3000) {  // full-width space
      i_ += len, ++chars_;
      continue;
    }
    return;
  }
}

Token FilterLexer::Next() {
  if (done_) return last_;
  SkipBlanks();
  size_t start = i_;
  // Example: in "所属 = 1" the two kanji take six bytes, but chars_ is 3 after the blank, so '='
  // gets pos 4.
  int pos = chars_ + 1;
  if (i_ >= s_.size()) return Make(TokenKind::kEnd, start, pos);

  char c = s_[i_];
  auto one = [&](TokenKind k) {
    ++i_, ++chars_;
    return Make(k, start, pos);
  };
  auto two = [&](TokenKind k) {
    i_ += 2, chars_ += 2;
    return Make(k, start, pos);
  };
  // '\0' at the end of the text matches none of the cases below.
  char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  switch (c) {
    case '(':
      return one(TokenKind::kLParen);
    case ')':
      return one(TokenKind::kRParen);
    case '=':
      return one(TokenKind::kEq);
    case '+':
      return one(TokenKind::kPlus);
    case '-':
      return one(TokenKind::kMinus);
    case '<':
      if (next == '>') return two(TokenKind::kNe);
      if (next == '=') return two(TokenKind::kLe);
      return one(TokenKind::kLt);
    case '>':
      if (next == '=') return two(TokenKind::kGe);
      return one(TokenKind::kGt);
    case '\'':
    case '"':
      return LexQuoted(start, pos);
    case '[':
      return LexBracketed(start, pos);
    default:
      break;
  }

  // ".5" is a number, but "5." stops before the dot, which then fails as a character not allowed.
  // Signs are separate tokens.
  if (IsAsciiDigit(c) || (c == '.' && IsAsciiDigit(next))) {
    while (i_ < s_.size() && IsAsciiDigit(s_[i_])) ++i_;
    if (i_ + 1 < s_.size() && s_[i_] == '.' && IsAsciiDigit(s_[i_ + 1])) {
      ++i_;
      while (i_ < s_.size() && IsAsciiDigit(s_[i_])) ++i_;
    }
    chars_ += static_cast<int>(i_ - start);  // ASCII only
    return Make(TokenKind::kNumber, start, pos, std::string(s_.substr(start, i_ - start)));
  }

  size_t len;
  char32_t cp = DecodeUtf8(s_, i_, &len);
  if (cp == kBadCodePoint) return Error(start, pos, 1, "文字コードが正しくありません");
  if (!IsNameChar(cp)) return Error(start, pos, len, "この文字は式に使えません");
  while (i_ < s_.size()) {
    cp = DecodeUtf8(s_, i_, &len);
    if (cp == kBadCodePoint || !IsNameChar(cp)) break;
    i_ += len, ++chars_;
  }
  std::string_view word = s_.substr(start, i_ - start);
  TokenKind kind = KeywordOrName(word);
  // Keyword tokens carry empty text; only identifiers keep the word.
  return Make(kind, start, pos, kind == TokenKind::kIdentifier ? std::string(word) : std::string());
}

// Only the quote that opened the string ends it; the other kind is an ordinary character. A
// doubled quote gives one: 'It''s' yields It's.
Token FilterLexer::LexQuoted(size_t start, int pos) {
  char quote = s_[i_];
  ++i_, ++chars_;
  std::string value;
  while (true) {
    if (i_ >= s_.size()) {
      // raw is just the opening quote, and pos points at it.
      return Error(start, pos, 1, "文字列の引用符が閉じていません");
    }
    if (s_[i_] == quote) {
      if (i_ + 1 < s_.size() && s_[i_ + 1] == quote) {  // doubled: one quote
        value += quote;
        i_ += 2, chars_ += 2;
        continue;
      }
      ++i_, ++chars_;
      return Make(TokenKind::kString, start, pos, std::move(value));
    }
    size_t len;
    char32_t cp = DecodeUtf8(s_, i_, &len);
    if (cp == kBadCodePoint) {
      // The error points at the bad byte itself, not at the start of the string.
      return Error(i_, chars_ + 1, 1, "文字コードが正しくありません");
    }
    value.append(s_.substr(i_, len));
    i_ += len, ++chars_;
  }
}

// Brackets let a name hold blanks, punctuation or a keyword: no keyword check is made, so [and]
// names a field called "and". A name cannot contain ']'.
Token FilterLexer::LexBracketed(size_t start, int pos) {
  ++i_, ++chars_;
  size_t name_start = i_;
  while (true) {
    if (i_ >= s_.size()) return Error(start, pos, 1, "項目名の「]」がありません");
    if (s_[i_] == ']') break;
    size_t len;
    char32_t cp = DecodeUtf8(s_, i_, &len);
    if (cp == kBadCodePoint) {
      return Error(i_, chars_ + 1, 1, "文字コードが正しくありません");
    }
    // Control characters, tab and newline included, are refused inside a name.
    if (cp < 0x20) return Error(i_, chars_ + 1, 1, "項目名に使えない文字です");
    i_ += len, ++chars_;
  }
  // Only ASCII blanks at the ends are trimmed below, so a full-width space stays part of the name.
  std::string_view name = s_.substr(name_start, i_ - name_start);
  ++i_, ++chars_;
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) {
    // "[]" and "[  ]" both land here, and raw covers the whole bracketed text.
    return Error(start, pos, i_ - start, "項目名がありません");
  }
  return Make(TokenKind::kIdentifier, start, pos, std::string(name));
}

}  // namespace kv::data::filter_internal
