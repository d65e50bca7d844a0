/*
 * Writes a JSON document in pieces: a constructor opens it, items follow one at a time, and a
 * finishing call closes the list and the object. Each item is built whole and turned to text
 * before it is written, while the brackets and commas around items are put in by hand. The flags
 * first_ and first_in_item_ decide where a comma is due, and finished_ tells WithJson whether the
 * document still needs its end.
 */
#include "JsonReport.h"

#include <nlohmann/json.hpp>

namespace Operation {

namespace {

// Fields in the order given.
using TJson = nlohmann::ordered_json;

TJson ToJson(const TJsonValue& value) {
  return std::visit([](const auto& held) { return TJson(held); }, value);
}

// The JSON text of a value: UTF-8 throughout, each stray byte of a text that
// is not valid UTF-8 given as U+FFFD.
std::string Dump(const TJson& value) {
  // The -1 keeps a value on one line. The library's default handler would throw at an invalid
  // byte.
  return value.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

void Put(Platform::TStandardOutput& output, const std::string& text) {
  output.Write(text.data(), text.size());
}

}  // namespace

TJsonReport::TJsonReport(const std::string& archive_path)
    : TJsonReport({{"archive", archive_path}}, "entries") {}

// Each field can end in a comma because the list's key follows in any case, even when head is
// empty: {"a": "x", "differences": [
TJsonReport::TJsonReport(const TJsonFields& head, const std::string& list) {
  std::string text = "{";
  for (const auto& [key, value] : head) {
    text += Dump(key);
    text += ": ";
    text += Dump(ToJson(value));
    text += ", ";
  }
  text += Dump(list);
  text += ": [";
  Put(output_, text);
}

void TJsonReport::Entry(uint32_t index, const Quenzil::TTOC& entry,
                        const std::string& name_bytes, const TJsonFields& more) {
  // Widened before adding, so that index 4294967295 shows as 4294967296 and does not wrap to 0.
  TJson fields = {{"index", uint64_t{index} + 1}, {"name", name_bytes}};
  if (!Platform::IsValidUtf8(name_bytes))
    fields["name_bytes"] = Platform::HexText(name_bytes);
  fields["size"] = entry.Size;
  fields["stored"] = entry.StoredSize;
  fields["method"] = Quenzil::IsCompressed(entry) ? "zlib" : "stored";
  fields["offset"] = entry.DataOffset;
  // A key already set above has its value replaced in place.
  for (const auto& [key, value] : more) fields[key] = ToJson(value);
  Write(fields);
}

namespace {

// Starts as an object so that no fields give {} and not null. An invalid "name_b" gets its hex in
// "name_b_bytes".
TJson ItemOf(const TJsonFields& fields) {
  TJson item = TJson::object();
  for (const auto& [key, value] : fields) {
    item[key] = ToJson(value);
    const auto* text = std::get_if<std::string>(&value);
    if (text != nullptr && key.starts_with("name") && !Platform::IsValidUtf8(*text))
      item[key + "_bytes"] = Platform::HexText(*text);
  }
  return item;
}

}  // namespace

void TJsonReport::Item(const TJsonFields& fields) { Write(ItemOf(fields)); }

void TJsonReport::BeginItem(const TJsonFields& fields, const std::string& list) {
  // The item's fields, its closing brace left off, then the list's start.
  std::string text = first_ ? "" : ",";
  text += Platform::kLineEnd;
  std::string item = Dump(ItemOf(fields));
  // {"kind":"x"} loses its brace and goes on as ,"list":[ while an empty {} becomes { and takes no
  // comma.
  item.pop_back();
  text += item;
  if (!fields.empty()) text += ",";
  text += Dump(list);
  text += ":[";
  Put(output_, text);
  first_ = false;
  first_in_item_ = true;
}

void TJsonReport::ListItem(const TJsonFields& fields) {
  std::string text = first_in_item_ ? "" : ",";
  text += Dump(ItemOf(fields));
  Put(output_, text);
  first_in_item_ = false;
}

void TJsonReport::EndItem() { Put(output_, "]}"); }

// The comma goes before an item, never after it, since whether another follows is not known yet.
void TJsonReport::Write(const nlohmann::ordered_json& item) {
  std::string text = first_ ? "" : ",";
  text += Platform::kLineEnd;
  text += Dump(item);
  Put(output_, text);
  first_ = false;
}

void TJsonReport::Finish(const TJsonFields& more) {
  std::string text = Platform::kLineEnd;
  text += "]";
  for (const auto& [key, value] : more) {
    text += ", ";
    text += Dump(key);
    text += ": ";
    text += Dump(ToJson(value));
  }
  text += "}";
  text += Platform::kLineEnd;
  Put(output_, text);
  // Nothing here stops a second call from writing a second ending; callers ask Finished first, as
  // WithJson does.
  finished_ = true;
}

void TJsonReport::FinishWithTextLists(const std::vector<TTextList>& lists) {
  Put(output_, std::string(Platform::kLineEnd) + "]");
  for (const auto& [key, list] : lists) {
    Put(output_, ", " + Dump(key) + ": [");
    bool first = true;
    list([&](const std::string& text) {
      Put(output_, (first ? "" : ", ") + Dump(text));
      first = false;
    });
    Put(output_, "]");
  }
  Put(output_, std::string("}") + Platform::kLineEnd);
  finished_ = true;
}

void WithJson(std::optional<TJsonReport>& json, const std::function<void()>& body,
              const std::string& unfinished) {
  if (!json) {
    body();
    return;
  }
  try {
    body();
  } catch (const Platform::Exception& error) {
    // A body may fail after ending its document, which must not be ended twice.
    if (!json->Finished()) json->Fail(error.Message());
    throw;
  } catch (const std::bad_alloc&) {
    if (!json->Finished()) json->Fail(Platform::kOutOfMemory);
    throw;
  }
  if (!json->Finished()) json->Fail(unfinished);
}

}  // namespace Operation
