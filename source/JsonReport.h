// The machine-readable form of the listing commands (--json): one JSON
// document on standard output, written entry by entry as the command goes,
// so that its memory does not grow with the archive:
//   {"archive": <path>, "entries": [
//   {"index": 1, "name": ..., "size": ..., "stored": ..., "method": ..., "offset": ...},
//   ...
//   ]<, further fields>}
// The document is UTF-8 whatever the console's code page; a name that is not
// valid UTF-8 is given with U+FFFD for its stray bytes and, as it stands, in
// "name_bytes" (hex).
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform.h"
#include "Quenzil.Types.h"

namespace Operation {

// A field's value: null, true or false, a number, a text or a list of texts.
using TJsonValue =
    std::variant<std::nullptr_t, bool, uint64_t, std::string, std::vector<std::string>>;
using TJsonFields = std::vector<std::pair<std::string, TJsonValue>>;

class TJsonReport {
 public:
  // Writes the document's beginning, up to the list of entries.
  explicit TJsonReport(const std::string& archive_path);
  // Writes the beginning of another document: the fields of head, then the
  // list called list.
  TJsonReport(const TJsonFields& head, const std::string& list);
  // Writes one entry: its index (from 0; shown from 1), its record's
  // fields and its name, then the fields of more.
  void Entry(uint32_t index, const Quenzil::TTOC& entry, const std::string& name_bytes,
             const TJsonFields& more = {});
  // Writes one item of the list: the fields given; a text field whose name
  // begins with "name" and that is not valid UTF-8 is followed by the same
  // name with "_bytes", in hex.
  void Item(const TJsonFields& fields);
  // Writes one item of the list whose last field, called list, is a list of
  // objects given one by one after it (ListItem), ended by EndItem: a list
  // of any length, never held.
  void BeginItem(const TJsonFields& fields, const std::string& list);
  void ListItem(const TJsonFields& fields);
  void EndItem();
  // Ends the list of entries and the document, with the fields of more
  // between them.
  void Finish(const TJsonFields& more = {});
  // Ends the list of entries, then writes each of lists as a field whose
  // value is a list of texts, given one by one as its function calls add,
  // and ends the document: lists of any length, never held.
  using TTextList =
      std::pair<std::string,
                std::function<void(const std::function<void(const std::string&)>& add)>>;
  void FinishWithTextLists(const std::vector<TTextList>& lists);
  // Ends the document after an error that ends the command: the list as far
  // as it got, then "error" with the message (as the ERROR: line gives it).
  void Fail(const std::string& message) { Finish({{"error", message}}); }
  bool Finished() const { return finished_; }

 private:
  void Write(const nlohmann::ordered_json& item);
  Platform::TStandardOutput output_;
  bool first_ = true;
  bool first_in_item_ = true;
  bool finished_ = false;
};

// Runs body with the document of json (when --json asked for one) begun
// before it, so that the document is whole whatever ends the command: an
// error ends it with the error's message before the error goes on to the
// guard, and a body that returns without ending it (a file that is no
// archive) ends it with unfinished. Only an interruption may cut it.
void WithJson(std::optional<TJsonReport>& json, const std::function<void()>& body,
              const std::string& unfinished);

}  // namespace Operation
