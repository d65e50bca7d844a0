#include "Quenzil.Pattern.h"

#include <algorithm>

#include "Platform.h"

namespace Quenzil {

namespace {

constexpr char32_t kSeparator = U'/';
// A byte that is not part of well-formed UTF-8 stands for itself, apart
// from every character.
constexpr char32_t kStrayByte = 0x110000;

// The characters of text, separators unified; stray bytes kept apart.
std::vector<char32_t> Characters(const std::string& text) {
  std::vector<char32_t> characters;
  characters.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && (lead < 0xC2 || at + length > text.size() ||
                         !Platform::IsValidUtf8(text.substr(at, length)))) {
      characters.push_back(kStrayByte + lead);
      ++at;
      continue;
    }
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (text[at + i] & 0x3F);
    characters.push_back(c == U'\\' ? kSeparator : c);
    at += length;
  }
  return characters;
}

std::vector<char32_t> Folded(const std::vector<char32_t>& characters) {
  std::vector<char32_t> folded(characters.size());
  for (size_t i = 0; i < characters.size(); ++i) folded[i] = FoldCase(characters[i]);
  return folded;
}

}  // namespace

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 32 : c;
  if (c >= kStrayByte) return c;
  std::string text;
  Platform::AppendUtf8(text, c);
  const std::vector<char32_t> upper = Characters(Platform::UpperCase(text));
  return upper.size() == 1 ? upper[0] : c;
}

TPattern::TPattern(const std::string& pattern) : text_(pattern) {
  std::vector<char32_t> p = Characters(pattern);
  anywhere_ = std::find(p.begin(), p.end(), kSeparator) == p.end();
  // Anchored at the top either way; a folder's separator at the end adds
  // nothing, as a folder takes everything below it.
  size_t start = 0;
  while (start < p.size() && p[start] == kSeparator) ++start;
  size_t end = p.size();
  while (end > start && p[end - 1] == kSeparator) --end;
  for (size_t i = start; i < end; ++i) {
    const char32_t c = p[i];
    if (c == U'*' && i + 1 < end && p[i + 1] == U'*') {
      while (i + 1 < end && p[i + 1] == U'*') ++i;
      if (i + 1 < end && p[i + 1] == kSeparator) {
        ++i;
        tokens_.emplace_back(TKind::kFolders);
      } else {
        tokens_.emplace_back(TKind::kAnyRun);
      }
    } else if (c == U'*') {
      if (tokens_.empty() || tokens_.back().kind != TKind::kStar)
        tokens_.emplace_back(TKind::kStar);
    } else if (c == U'?') {
      tokens_.emplace_back(TKind::kOne);
    } else if (c == U'[') {
      // A class up to its "]" (one right after "[" or "[!" is a member);
      // without one, "[" is itself.
      size_t j = i + 1;
      TToken token(TKind::kClass);
      if (j < end && p[j] == U'!') {
        token.negated = true;
        ++j;
      }
      const size_t first = j;
      while (j < end && (p[j] != U']' || j == first)) ++j;
      if (j >= end) {
        tokens_.emplace_back(TKind::kChar, FoldCase(c));
        continue;
      }
      for (size_t k = first; k < j; ++k) {
        char32_t low = p[k];
        char32_t high = low;
        if (k + 2 < j && p[k + 1] == U'-') {
          high = p[k + 2];
          k += 2;
        }
        token.ranges.emplace_back(low, high);
        token.ranges.emplace_back(FoldCase(low), FoldCase(high));
      }
      tokens_.push_back(std::move(token));
      i = j;
    } else {
      tokens_.emplace_back(TKind::kChar, FoldCase(c));
    }
  }
}

bool TPattern::InClass(const TToken& token, char32_t c, char32_t folded) const {
  bool in = false;
  for (const auto& [low, high] : token.ranges)
    in |= (c >= low && c <= high) || (folded >= low && folded <= high);
  return in != token.negated;
}

bool TPattern::Matches(const std::string& name) const {
  if (has_last_ && name == last_name_) return last_result_;
  const std::vector<char32_t> characters = Characters(name);
  last_result_ = Run(characters, Folded(characters));
  last_name_ = name;
  has_last_ = true;
  return last_result_;
}

// A simulation of the pattern's automaton over the name, one character at
// a time: state j is "before token j", state m + 1 + j "within the folders
// of the kFolders token j". Every edge without a character leads forward,
// so one pass in order closes a set.
bool TPattern::Run(const std::vector<char32_t>& name,
                   const std::vector<char32_t>& folded) const {
  const size_t m = tokens_.size();
  if (m == 0) return true;  // the top folder: everything
  std::vector<char> states(2 * m + 2, 0), next(2 * m + 2, 0);
  auto close = [&](std::vector<char>& set) {
    for (size_t j = 0; j < m; ++j) {
      const TKind kind = tokens_[j].kind;
      if (set[j] &&
          (kind == TKind::kStar || kind == TKind::kAnyRun || kind == TKind::kFolders))
        set[j + 1] = 1;
    }
  };
  states[0] = 1;
  close(states);
  for (size_t i = 0;; ++i) {
    // A match ends where a part of the name ends: the name, or a folder.
    const bool boundary = i == name.size() || name[i] == kSeparator;
    if (boundary && states[m]) return true;
    if (i == name.size()) return false;
    const char32_t c = name[i];
    const char32_t f = folded[i];
    const bool separator = c == kSeparator;
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t j = 0; j < m; ++j) {
      if (states[m + 1 + j]) {
        // Within "**/": any run of characters that ends in a separator.
        next[m + 1 + j] = 1;
        if (separator) next[j + 1] = 1;
      }
      if (!states[j]) continue;
      const TToken& token = tokens_[j];
      switch (token.kind) {
        case TKind::kChar:
          if (token.c == f) next[j + 1] = 1;
          break;
        case TKind::kOne:
          if (!separator) next[j + 1] = 1;
          break;
        case TKind::kClass:
          if (!separator && InClass(token, c, f)) next[j + 1] = 1;
          break;
        case TKind::kStar:
          if (!separator) next[j] = 1;
          break;
        case TKind::kAnyRun:
          next[j] = 1;
          break;
        case TKind::kFolders:
          next[m + 1 + j] = 1;
          if (separator) next[j + 1] = 1;
          break;
      }
    }
    // Without a separator in the pattern, a match may begin at any part.
    if (anywhere_ && separator) next[0] = 1;
    close(next);
    for (char s : next) any |= s != 0;
    states.swap(next);
    if (any) continue;
    // Nothing left here: the next part may begin a match, if any may.
    if (!anywhere_) return false;
    const auto separator_at = std::find(name.begin() + i + 1, name.end(), kSeparator);
    if (separator_at == name.end()) return false;
    i = static_cast<size_t>(separator_at - name.begin()) - 1;
  }
}

TPatternSet::TPatternSet(const std::vector<std::string>& patterns)
    : matched_(patterns.size(), false) {
  for (const std::string& pattern : patterns) patterns_.emplace_back(pattern);
}

bool TPatternSet::Takes(const std::string& name) {
  if (patterns_.empty()) return true;
  bool any = false;
  for (size_t k = 0; k < patterns_.size(); ++k) {
    if (patterns_[k].Matches(name)) any = matched_[k] = true;
  }
  return any;
}

std::vector<std::string> TPatternSet::Unmatched() const {
  std::vector<std::string> unmatched;
  for (size_t k = 0; k < patterns_.size(); ++k)
    if (!matched_[k]) unmatched.push_back(patterns_[k].Text());
  return unmatched;
}

}  // namespace Quenzil
