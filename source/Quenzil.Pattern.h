// The one pattern rule of every command that selects entries by name.
//
// "/" and "\" are the same separator. A pattern without a separator matches
// one part of a name at any depth ("*.ini" takes "data/config.ini"); one that
// starts with a separator is matched from the top, as is any other. "?" is
// one character, "*" any run within one part, "**" any run across parts,
// "**/" also no part at all; "[abc]", "[a-z]" and "[!a-z]" are classes. A
// pattern that matches a folder takes everything below it. Letters match in
// either case, by Unicode's simple case mapping, inside classes too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quenzil {

// A character as letters of either case match it: in upper case by the
// platform's simple case mapping (a character that maps to several stays).
char32_t FoldCase(char32_t c);

class TPattern {
 public:
  // Prepares pattern once for any number of names.
  explicit TPattern(const std::string& pattern);
  // Whether name matches. The work grows with the name's length times the
  // pattern's, never more; the last name asked is remembered, so that
  // entries sharing one name cost one match. For one thread at a time.
  bool Matches(const std::string& name) const;
  const std::string& Text() const { return text_; }

 private:
  enum class TKind { kChar, kOne, kClass, kStar, kAnyRun, kFolders };
  struct TToken {
    explicit TToken(TKind k, char32_t ch = 0) : kind(k), c(ch) {}
    TKind kind;
    char32_t c;  // kChar: the character, folded
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // kClass, folded and not
  };
  bool InClass(const TToken& token, char32_t c, char32_t folded) const;
  bool Run(const std::vector<char32_t>& name, const std::vector<char32_t>& folded) const;

  std::string text_;
  std::vector<TToken> tokens_;
  bool anywhere_ = false;  // no separator: may start after any separator
  mutable std::string last_name_;
  mutable bool last_result_ = false;
  mutable bool has_last_ = false;
};

// The patterns of one run, each prepared once, and which of them matched.
class TPatternSet {
 public:
  explicit TPatternSet(const std::vector<std::string>& patterns);
  // No patterns: every name is taken.
  bool Empty() const { return patterns_.empty(); }
  // Whether name matches any pattern; each that matches is noted.
  bool Takes(const std::string& name);
  // The patterns that matched no name taken so far, in their order.
  std::vector<std::string> Unmatched() const;

 private:
  std::vector<TPattern> patterns_;
  std::vector<bool> matched_;
};

}  // namespace Quenzil
