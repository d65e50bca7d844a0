// Finding a text in contents: counts without overlap, the two encodings of
// a text entry, case, lines, and the same answers whatever pieces the
// content comes in.
#include <gtest/gtest.h>

#include "Quenzil.Find.h"

using namespace Quenzil;

namespace {

struct TAnswer {
  uint64_t count;
  // Each entry joins the line's number, counted from 1, to its text as ShownLine gives it, so one
  // comparison checks both.
  std::vector<std::string> lines;  // "number: shown line"
};

// Feeds the content in consecutive writes of at most piece bytes, then calls Finish before reading
// the count and lines. piece must not be zero, or the loop would never advance.
TAnswer Search(const std::string& text, bool ignore_case, const std::string& content,
               size_t piece) {
  const TTextFinder finder(text, ignore_case);
  TContentSearch search(finder, true);
  for (size_t at = 0; at < content.size(); at += piece)
    search.Write(content.data() + at, std::min(piece, content.size() - at));
  search.Finish();
  TAnswer answer{search.Count(), {}};
  for (const TFoundLine& line : search.Lines())
    answer.lines.push_back(std::to_string(line.number) + ": " + ShownLine(line.bytes));
  return answer;
}

TEST(Find, CountsOccurrencesAndTellsTheirLines) {
  // The 70000 leading bytes exceed the largest piece, 65536, so the first needle always arrives
  // after the first write, and its line spans several.
  const std::string far = std::string(70000, 'a') + "needle" + std::string(70000, 'b') + "\nneedle";
  const std::string long_line = std::string(300, 'x') + "key";
  // Counts are of occurrences, while a line is listed once however many it holds: "aaaaa" gives
  // two hits of "aa" with one letter left over, "baab" gives one, hence 3 in two lines. The
  // content with a zero byte needs its explicit length of 10, since a plain literal would end at
  // that byte.
  const struct {
    const char* what;
    std::string text;
    bool ignore_case;
    std::string content;
    TAnswer answer;
  } cases[] = {
      {"without overlap", "aa", false, "aaaaa\nbaab", {3, {"1: aaaaa", "2: baab"}}},
      {"none", "zz", false, "aaaa", {0, {}}},
      {"both encodings of a text entry", "café", false, "café\r\nCAFÉ\ncaf\xE9!",
       {2, {"1: café", "3: café!"}}},
      {"case ignored, each encoding", "CAFÉ", true, "café\r\nCAFÉ\ncaf\xE9!",
       {3, {"1: café", "2: CAFÉ", "3: café!"}}},
      {"ascii, counted once", "Key", true, "KEY key\n\xE9key", {3, {"1: KEY key", "2: ékey"}}},
      {"not text: UTF-8 alone, no lines", "café", false, std::string("café\0caf\xE9", 10), {1, {}}},
      {"far apart, past the blocks", "needle", false, far,
       {2, {"1: " + std::string(200, 'a'), "2: needle"}}},
      {"a long line cut at 200 characters", "key", false, long_line,
       {1, {"1: " + std::string(200, 'x')}}},
      {"stray bytes shown", "k", false, "\xFF\xFEk\x01", {1, {"1: ÿþk\x01"}}},
  };
  for (const auto& c : cases) {
    // One-byte pieces split every match and every multi-byte character; 65536 takes all but the
    // far-apart content whole.
    for (const size_t piece : {size_t{1}, size_t{5}, size_t{65536}}) {
      SCOPED_TRACE(testing::Message() << c.what << ", pieces of " << piece);
      // Only the far-apart content, 140013 bytes, is this large; it still runs with the other two
      // sizes.
      if (piece == 1 && c.content.size() > 10000) continue;
      const TAnswer answer = Search(c.text, c.ignore_case, c.content, piece);
      EXPECT_EQ(answer.count, c.answer.count);
      EXPECT_EQ(answer.lines, c.answer.lines);
    }
  }
  // Empty text is refused when the finder is built, before any content is seen.
  EXPECT_THROW(TTextFinder("", false), EFindTextError);
}

// Lines past the budget are left out (and told so), the count kept; given
// to a function, they all come as found.
TEST(Find, LinesPastTheBudgetAreLeftOutOrGivenAsFound) {
  std::string content;
  for (int k = 0; k < 1000; ++k) content += "line with the word\n";
  const TTextFinder finder("word", false);
  // The lines come to about 19000 bytes, well over this budget of 4096.
  TContentSearch held(finder, true, 4096);
  held.Write(content.data(), content.size());
  held.Finish();
  EXPECT_EQ(held.Count(), 1000u);
  EXPECT_TRUE(held.LinesLeftOut());
  EXPECT_LT(held.Lines().size(), 1000u);
  uint64_t told = 0;
  // The budget is zero here, yet lines still reach the function. told keeps just the latest
  // number, so 1000 at the end means the last line was delivered.
  TContentSearch given(finder, true, 0, [&](const TFoundLine& line) { told = line.number; });
  given.Write(content.data(), content.size());
  given.Finish();
  EXPECT_EQ(told, 1000u);
}

}  // namespace
