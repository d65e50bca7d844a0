/*
 * Counts a text's occurrences in streamed content and gathers the lines that hold them.
 * TTextFinder turns the text into one or two needles that searches share without changing them; a
 * TContentSearch owns what changes while one entry is read. Write buffers bytes and Scan works
 * through them, holding back a tail so that an occurrence split between writes is still seen,
 * which is why Finish must come before the count is read. FindInEntries runs such searches as jobs
 * ahead of the current entry, then takes their results in index order and tells the observer.
 */
#include "Quenzil.Find.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "Quenzil.Events.h"
#include "Quenzil.Pattern.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Utils.h"
#include "Quenzil.Workers.h"

namespace Quenzil {

namespace {

// A byte that is not part of well-formed UTF-8 stands for itself, apart
// from every character.
constexpr char32_t kStrayByte = 0x110000;

// The character of well-formed UTF-8 at data[at] and its length, or a stray
// byte of length 1; length 0 when the bytes end within a character.
char32_t DecodeAt(const uint8_t* data, size_t size, size_t at, size_t& length) {
  const uint8_t lead = data[at];
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // 0x80 to 0xC1 cannot begin a character: they are continuation bytes, or leads that could only
  // give overlong forms.
  const size_t n = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (n == 0) {
    length = 1;
    return kStrayByte + lead;
  }
  // Keeps the lead's 5, 4 or 3 payload bits for lengths 2, 3 and 4. E2 82 AC starts as 2, becomes
  // 0x82 and ends as 0x20AC.
  char32_t c = lead & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k) {
    if (at + k >= size) {
      length = 0;
      return 0;
    }
    const uint8_t next = data[at + k];
    if ((next & 0xC0) != 0x80) {
      // Only the lead is stray: decoding goes on at the next byte, which may begin a character
      // itself.
      length = 1;
      return kStrayByte + lead;
    }
    c = c << 6 | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are stray.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    length = 1;
    return kStrayByte + lead;
  }
  length = n;
  return c;
}

std::vector<char32_t> Characters(const std::string& text) {
  std::vector<char32_t> characters;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0, length = 0; at < text.size(); at += length) {
    characters.push_back(DecodeAt(data, text.size(), at, length));
    // A character cut off by the end has length 0, which would keep the loop in place.
    if (length == 0) length = 1;
  }
  return characters;
}

}  // namespace

// One encoding of the text: its bytes, and its characters folded when case
// is ignored.
struct TTextFinder::TNeedle {
  bool code_page = false;  // bytes read as Windows-1252 (else UTF-8)
  std::string bytes;
  std::vector<char32_t> folded;
  // Scan holds back one byte less than this; too small a value would lose occurrences split
  // between scans.
  size_t longest = 0;  // the most bytes an occurrence may take
};

TTextFinder::TTextFinder(const std::string& text, bool ignore_case) : text_(text) {
  // Scan relies on at least one character: it reads folded[0] and subtracts 1 from longest.
  if (text.empty()) throw EFindTextError();
  if (ignore_case) {
    // Unicode's simple case mapping for the Basic Multilingual Plane, from
    // the platform's tables in one call (one character for one).
    std::string plane;
    auto own = [](char32_t c) { return c == 0 || (c >= 0xD800 && c <= 0xDFFF); };
    // A question mark replaces zero and the surrogates, so that every code point gives one
    // character and position c still belongs to c.
    for (char32_t c = 0; c < 0x10000; ++c) Platform::AppendUtf8(plane, own(c) ? U'?' : c);
    const std::vector<char32_t> upper = Characters(Platform::UpperCase(plane));
    folds_.resize(0x10000);
    // If upper-casing changed the number of characters, positions no longer line up and each
    // character folds to itself.
    for (char32_t c = 0; c < 0x10000; ++c)
      folds_[c] = upper.size() == 0x10000 && !own(c) && upper[c] < kStrayByte ? upper[c] : c;
  }
  const std::vector<char32_t> characters = Characters(text);
  TNeedle utf8;
  utf8.bytes = text;
  std::string code_page;
  bool has_code_page = true;
  for (const char32_t c : characters) {
    uint8_t byte = 0;
    // One character without a code page byte rules that needle out; the loop goes on because the
    // UTF-8 needle needs every fold.
    if (c >= kStrayByte || !CodePageByte(c, byte)) has_code_page = false;
    code_page += static_cast<char>(byte);
    utf8.folded.push_back(Fold(c));
  }
  // A letter's other case may take a different number of UTF-8 bytes, so each character is allowed
  // 4: three letters give 12.
  utf8.longest = ignore_case ? 4 * characters.size() : text.size();
  needles_.push_back(utf8);
  // ASCII text has the same bytes in both encodings and would be counted twice. U+00E9 gives C3 A9
  // and E9, hence two needles.
  if (has_code_page && code_page != text) {
    TNeedle latin;
    latin.code_page = true;
    latin.bytes = code_page;
    latin.folded = needles_[0].folded;
    latin.longest = code_page.size();
    needles_.push_back(latin);
  }
}

// Defined here because destroying the vector needs the complete TNeedle.
TTextFinder::~TTextFinder() = default;

char32_t TTextFinder::Fold(char32_t c) const {
  // An empty table means that case matters. Stray bytes keep their value and so match only
  // themselves.
  if (folds_.empty() || c >= kStrayByte) return c;
  if (c < folds_.size()) return folds_[c];
  return FoldCase(c);
}

namespace {

// The bytes of a text entry that decide it is one.
constexpr uint64_t kTextProbe = uint64_t{1} << 20;

}  // namespace

struct TContentSearch::TState {
  TState(const TTextFinder& f, bool lines) : finder(f), lines(lines) {}
  const TTextFinder& finder;
  bool lines;
  size_t line_budget = SIZE_MAX;
  std::function<void(const TFoundLine&)> each_line;
  std::string data;            // bytes not yet scanned to the end
  uint64_t base = 0;           // data[0]'s offset in the content
  std::vector<size_t> resume;  // by needle: where its scan goes on in data
  std::vector<uint64_t> counts;
  bool text = true;            // no zero byte in the first kTextProbe bytes
  std::vector<uint64_t> starts;  // occurrences in the part scanned, for lines
  // The line under way: its number, its first bytes, and whether it holds
  // an occurrence.
  uint64_t line = 1;
  // Kept between scans, as a line may run on past the part scanned.
  std::string head;
  bool matched = false;
  std::vector<TFoundLine> found;
  size_t found_bytes = 0;
  bool left_out = false;
  uint32_t most_lines = UINT32_MAX;
  uint32_t lines_told = 0;
};

TContentSearch::TContentSearch(const TTextFinder& finder, bool lines, size_t line_budget,
                               std::function<void(const TFoundLine&)> each_line,
                               uint32_t most_lines)
    : state_(std::make_unique<TState>(finder, lines)) {
  state_->most_lines = most_lines;
  state_->line_budget = line_budget;
  state_->each_line = std::move(each_line);
  state_->resume.assign(finder.Needles().size(), 0);
  state_->counts.assign(finder.Needles().size(), 0);
}

TContentSearch::~TContentSearch() = default;

void TContentSearch::Write(const void* buffer, size_t count) {
  TState& s = *state_;
  const auto* bytes = static_cast<const char*>(buffer);
  // size_ does not count this buffer yet, so the difference is what remains of the probe: with 10
  // bytes left, only the first 10 are looked at.
  if (s.text && size_ < kTextProbe &&
      std::memchr(bytes, 0, static_cast<size_t>(std::min<uint64_t>(count, kTextProbe - size_))) !=
          nullptr) {
    // Not text: the code page's occurrences and the lines are not its.
    s.text = false;
    // Scans may already have run on earlier bytes, so what they gathered is withdrawn.
    if (s.counts.size() > 1) s.counts[1] = 0;
    s.found.clear();
    s.found_bytes = 0;
  }
  size_ += count;
  s.data.append(bytes, count);
  if (s.data.size() >= (size_t{64} << 10)) Scan(false);
}

void TContentSearch::Finish() { Scan(true); }

void TContentSearch::Scan(bool final) {
  TState& s = *state_;
  const auto& needles = s.finder.Needles();
  size_t keep = 0;
  // An occurrence that starts before limit must lie whole in data. With a longest of 5 and 65536
  // bytes, keep is 4 and limit 65532: one starting at 65531 ends exactly with the data.
  for (const auto& needle : needles) keep = std::max(keep, needle.longest - 1);
  if (!final && s.data.size() <= keep) return;
  const size_t limit = final ? s.data.size() : s.data.size() - keep;
  const auto* data = reinterpret_cast<const uint8_t*>(s.data.data());
  const size_t size = s.data.size();
  const bool want_lines = s.lines && s.text;
  s.starts.clear();
  for (size_t n = 0; n < needles.size(); ++n) {
    const TTextFinder::TNeedle& needle = needles[n];
    if (needle.code_page && !s.text) continue;
    size_t at = s.resume[n];
    auto found = [&](size_t where, size_t length) {
      ++s.counts[n];
      if (want_lines) s.starts.push_back(s.base + where);
      // Going on behind the occurrence keeps them from overlapping: "aa" is counted twice in
      // "aaaa".
      at = where + length;
    };
    if (!s.finder.IgnoresCase()) {
      const std::string_view view(s.data);
      while (at < limit) {
        const size_t where = view.find(needle.bytes, at);
        // One that starts at or past limit is left to the next scan, which would otherwise count
        // it again.
        if (where == std::string_view::npos || where >= limit) break;
        found(where, needle.bytes.size());
      }
    } else {
      const char32_t first = needle.folded[0];
      while (at < limit) {
        // A quick look at a plain ASCII byte before the characters.
        if (data[at] < 0x80 && s.finder.Fold(data[at]) != first) {
          ++at;
          continue;
        }
        size_t q = at;
        bool match = true;
        for (const char32_t wanted : needle.folded) {
          if (q >= size) {
            match = false;
            break;
          }
          size_t length = 1;
          // A code page byte is one character, so length stays 1; DecodeAt sets it to 0 when data
          // ends inside a character.
          const char32_t c =
              needle.code_page ? CodePageCharacter(data[q]) : DecodeAt(data, size, q, length);
          if (length == 0 || s.finder.Fold(c) != wanted) {
            match = false;
            break;
          }
          q += length;
        }
        if (match)
          found(at, q - at);
        else
          ++at;
      }
    }
    // An occurrence may end past limit, and the next scan must start behind it. With limit 100 and
    // one covering 98 to 102, this is 103, and 3 once 100 bytes are dropped.
    s.resume[n] = std::max(at, limit);
  }
  if (want_lines) {
    // The lines ended in what was scanned, each with an occurrence told.
    std::sort(s.starts.begin(), s.starts.end());
    size_t next_start = 0;
    size_t from = 0;
    auto take_head = [&](size_t to) {
      if (s.head.size() < kFoundLineBytes)
        s.head.append(s.data, from,
                      std::min(to - from, kFoundLineBytes - s.head.size()));
    };
    auto end_line = [&] {
      if (s.matched && s.lines_told < s.most_lines) {
        ++s.lines_told;
        TFoundLine line{s.line, std::move(s.head)};
        // A head filled to kFoundLineBytes may be cut, so its last carriage return need not belong
        // to the line end.
        if (!line.bytes.empty() && line.bytes.back() == '\r' && line.bytes.size() < kFoundLineBytes)
          line.bytes.pop_back();
        if (s.each_line) {
          s.each_line(line);
        } else if (s.found_bytes + line.bytes.size() + sizeof line <= s.line_budget) {
          // The structure's own size counts too, so that many short lines also use up the budget.
          s.found_bytes += line.bytes.size() + sizeof line;
          s.found.push_back(std::move(line));
        } else {
          s.left_out = true;
        }
      }
      // Needed in both cases: a moved string has no specified content, and an unmatched line was
      // never moved.
      s.head.clear();
      s.matched = false;
      ++s.line;
    };
    while (from < limit) {
      const void* lf = std::memchr(data + from, '\n', limit - from);
      const size_t to = lf != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - data)
                                      : limit;
      // An occurrence belongs to the line it starts in. One starting on the newline itself goes to
      // the line that newline ends, hence the extra 1.
      while (next_start < s.starts.size() && s.starts[next_start] < s.base + to + (lf != nullptr)) {
        s.matched = true;
        ++next_start;
      }
      take_head(to);
      // The line runs past limit: head and matched stay for the next scan to go on with.
      if (lf == nullptr) {
        from = limit;
        break;
      }
      end_line();
      from = to + 1;
    }
    // The last line may have no newline to end it.
    if (final && (s.matched || !s.head.empty())) end_line();
  }
  // data, base and resume move together, so that offsets keep naming the same bytes.
  s.data.erase(0, limit);
  s.base += limit;
  for (size_t& at : s.resume) at -= std::min(at, limit);
}

uint64_t TContentSearch::Count() const {
  uint64_t total = 0;
  for (size_t n = 0; n < state_->counts.size(); ++n)
    if (n == 0 || state_->text) total += state_->counts[n];
  return total;
}

bool TContentSearch::IsText() const { return state_->text; }
std::vector<TFoundLine>& TContentSearch::Lines() { return state_->found; }
bool TContentSearch::LinesLeftOut() const { return state_->left_out; }

std::string ShownLine(const std::string& bytes) {
  // A line cut at kFoundLineBytes within a character ends before it.
  std::string line = bytes;
  if (line.size() >= kFoundLineBytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(line.data());
    size_t end = line.size();
    // A cut character leaves at most three bytes. For a line ending in E2 82, the last byte alone
    // is stray, then E2 gives length 0, so both are dropped.
    for (size_t back = 1; back <= 3 && back <= line.size(); ++back) {
      size_t length = 1;
      DecodeAt(data, line.size(), line.size() - back, length);
      if (length == 0) end = line.size() - back;
    }
    line.resize(end);
  }
  // One malformed byte is enough for the whole line to be read in the code page.
  if (!Platform::IsValidUtf8(line)) {
    std::string text;
    for (const char byte : line) Platform::AppendUtf8(text, CodePageCharacter(static_cast<uint8_t>(byte)));
    line = std::move(text);
  }
  // At most so many characters.
  size_t characters = 0;
  for (size_t at = 0, length = 0; at < line.size(); at += length) {
    DecodeAt(reinterpret_cast<const uint8_t*>(line.data()), line.size(), at, length);
    if (length == 0) length = 1;
    // Here at is where character 201 begins, so the cut keeps 200 whole ones.
    if (++characters > kShownLineCharacters) {
      line.resize(at);
      break;
    }
  }
  return ShownName(line);
}

namespace {

// What searching one entry gave.
struct TEntryFound {
  uint64_t count = 0;
  bool text = false;
  std::vector<TFoundLine> lines;
  bool left_out = false;
  std::string problem;
};

// The lines one entry searched ahead may hold while it waits its turn.
constexpr size_t kAheadLineBytes = size_t{1} << 20;

TEntryFound SearchEntry(const TPodArchive& archive, const TTOC& entry, const TTextFinder& finder,
                        bool lines, size_t line_budget, uint32_t most_lines,
                        std::function<void(const TFoundLine&)> each_line = nullptr) {
  TEntryFound result;
  TContentSearch search(finder, lines, line_budget, std::move(each_line), most_lines);
  try {
    result.problem = ReadContent(archive, entry, search);
    if (result.problem.empty()) search.Finish();
  } catch (const Platform::Exception& error) {
    // The failure becomes part of the result, so that one entry's error does not end the search of
    // the others.
    result.problem = error.Message();
  }
  result.count = search.Count();
  result.text = search.IsText();
  result.lines = std::move(search.Lines());
  result.left_out = search.LinesLeftOut();
  return result;
}

}  // namespace

TFindSummary FindInEntries(TPodArchive& archive, const TTextFinder& finder,
                           const TFindOptions& options,
                           const std::function<bool(uint32_t, const std::string&)>& wanted,
                           TFindObserver& observer) {
  archive.CheckRecords();
  constexpr uint64_t kStreamedCost = uint64_t{1} << 20;
  // Each job is charged for its lines at their limit: 2 MiB with lines, 1 MiB without.
  const uint64_t cost = kStreamedCost + (options.lines ? kAheadLineBytes : 0);
  TAhead<TEntryFound> ahead(options.workers, kAheadLimits);
  // True means the entry is dealt with, unwanted or queued; false means there is no room for it
  // now.
  auto plan = [&](uint32_t index, const TTOC& peeked) {
    if (wanted && !wanted(index, peeked.Name)) return true;
    if (!ahead.Room(cost, false)) return false;
    // peeked is copied because the job may run after this call; archive, finder and options are
    // referenced and must outlast the jobs.
    ahead.Add(index, cost, false, [peeked, &archive, &finder, &options] {
      return SearchEntry(archive, peeked, finder, options.lines, kAheadLineBytes,
                         options.most_lines);
    });
    return true;
  };
  TFindSummary summary;
  uint32_t next_ahead = 0;
  for (uint32_t i = 0; i < archive.Count(); ++i) {
    CheckCancel(options.cancel);
    FillAhead(archive, ahead, next_ahead, i, static_cast<bool>(wanted), plan);
    const TTOC entry = archive.Record(i);
    std::string name;
    if (!archive.NameBytes(entry, name)) throw ENameTooLongError();
    // wanted may be asked twice about an entry, ahead and at its turn, so its answer should not
    // change.
    if (wanted && !wanted(i, name)) continue;
    std::optional<std::future<TEntryFound>> job = ahead.Take(i);
    // An entry without a job is searched here, on the calling thread, within the same limits.
    TEntryFound result = job ? job->get()
                             : SearchEntry(archive, entry, finder, options.lines,
                                           kAheadLineBytes, options.most_lines);
    ++summary.searched;
    observer.Searched(i);
    // Occurrences met before the failure are not told: the entry counts as searched and damaged,
    // not as found.
    if (!result.problem.empty()) {
      observer.Damaged(i, name, result.problem);
      ++summary.damaged;
      continue;
    }
    if (result.count == 0) continue;
    ++summary.found;
    observer.Found(i, name, result.count);
    if (options.lines && result.text) {
      if (!result.left_out) {
        for (const TFoundLine& line : result.lines) observer.Line(line);
      } else {
        // More lines than may wait: searched again, each told as found.
        result.lines.clear();
        // With a callback the budget of 0 is not consulted. The result is dropped, as the count
        // was told from the first search.
        SearchEntry(archive, entry, finder, true, 0, options.most_lines,
                    [&](const TFoundLine& line) { observer.Line(line); });
      }
    }
    // Follows every Found, even when no lines were told.
    observer.FoundEnd();
  }
  return summary;
}

}  // namespace Quenzil
