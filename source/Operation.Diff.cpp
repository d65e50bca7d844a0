/*
 * Compares two archives, or an archive with a folder, and reports each difference as a console
 * line or a JSON item. DiffArchives opens the sides, picks the comparison or the making of a mod,
 * and hands over a TDiffLines, whose methods turn the findings into output. The JSON document is
 * begun before either side is opened, and WithJson sees that it is ended on errors and early
 * returns. The counts that come back give the closing lines and the exit status: 0 for no
 * difference, 1 for differences, 2 for damage or a side that is no archive.
 */
#include <memory>
#include <optional>

#include "JsonReport.h"
#include "Operation.Shared.h"
#include "Quenzil.Compare.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.Utils.h"

namespace Operation {

using namespace Quenzil;
using Platform::WriteLine;

namespace {

// The lines of -d, or the items of its JSON document. A and B are named as
// given.
class TDiffLines : public TModObserver {
 public:
  // json is borrowed and has to outlive this object; nullptr selects console lines. With b_folder
  // set, items leave out index_b, as files in a folder have no place in an archive's table.
  TDiffLines(const std::string& a, const std::string& b, TJsonReport* json, bool b_folder)
      : a_(a), b_(b), json_(json), b_folder_(b_folder) {}
  void Changed(const TSideItem& a, const TSideItem& b) override {
    if (json_ != nullptr)
      json_->Item(Pair("changed", a, b));
    else
      WriteLine("Changed: " + ShownName(a.name));
  }
  void OnlyInA(const TSideItem& a) override {
    if (json_ != nullptr)
      json_->Item({{"kind", std::string("only_in_a")},
                   {"name", a.name},
                   {"index_a", uint64_t{a.index} + 1}});
    else
      WriteLine("Only in " + a_ + ": " + ShownName(a.name));
  }
  void CaseDiffers(const TSideItem& a, const TSideItem& b) override {
    if (json_ != nullptr)
      json_->Item(Pair("case_differs", a, b));
    else
      WriteLine("Case differs: " + ShownName(a.name) + " / " + ShownName(b.name));
  }
  // in_b picks the side's label and the key of its index. The index is left out only for an item
  // of B when B is a folder.
  void Damaged(bool in_b, const TSideItem& item, const std::string& why) override {
    if (json_ != nullptr) {
      TJsonFields fields = {{"kind", std::string("damaged")},
                            {"side", std::string(in_b ? "b" : "a")}};
      fields.push_back({"name", item.name});
      if (!in_b || !b_folder_)
        fields.push_back({in_b ? "index_b" : "index_a", uint64_t{item.index} + 1});
      fields.push_back({"damage", why});
      json_->Item(fields);
    } else {
      WriteLine("Damaged in " + (in_b ? b_ : a_) + ": " + ShownName(item.name) + ": " +
                why);
    }
  }
  void OnlyInB(const TSideItem& b) override {
    if (json_ != nullptr) {
      TJsonFields fields = {{"kind", std::string("only_in_b")}, {"name", b.name}};
      if (!b_folder_) fields.push_back({"index_b", uint64_t{b.index} + 1});
      json_->Item(fields);
    } else {
      WriteLine("Only in " + b_ + ": " + ShownName(b.name));
    }
  }
  // This and NotCarried write a line whether or not there is a JSON document, and add no item to
  // it.
  void Skipped(const TSideItem& b, const std::string& why) override {
    WriteLine(SkippedLine(b.name, why));
  }
  void NotCarried(const TSideItem& item, const std::string& why) override {
    Platform::WriteErrorLine("Not carried: " + ShownName(item.name) + ": " + why);
  }

 private:
  // Gives both spellings of the name, A's as "name" and B's as "name_b", even where they are
  // equal. Indexes count from 1, as in the listing.
  TJsonFields Pair(const char* kind, const TSideItem& a, const TSideItem& b) const {
    TJsonFields fields = {{"kind", std::string(kind)},
                          {"name", a.name},
                          {"index_a", uint64_t{a.index} + 1}};
    fields.push_back({"name_b", b.name});
    if (!b_folder_) fields.push_back({"index_b", uint64_t{b.index} + 1});
    return fields;
  }

  std::string a_;
  std::string b_;
  TJsonReport* json_;
  bool b_folder_;
};

// A mod is made from two archives.
class EModFromFolderError : public Platform::Exception {
 public:
  explicit EModFromFolderError(const std::string& folder)
      : Exception("--extract makes a mod from two archives: \"" + folder + "\" is a folder",
                  "EModFromFolderError") {}
};

// <Folder>.removed.txt beside the mod's folder.
std::string RemovedListPath(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // With its trailing separators dropped, "out/mod//" gives "out/mod.removed.txt", beside the
  // folder and not inside it. The size test keeps a lone "/" from becoming empty.
  return folder + ".removed.txt";
}

// Opens path as an archive, sharing reading (the two may be one file);
// nullptr, having said so, when it is no POD6 archive.
std::unique_ptr<TPodArchive> OpenCompared(TRunState& run, const std::string& path,
                                          std::optional<TJsonReport>& json) {
  auto archive =
      std::make_unique<TPodArchive>(path, Platform::TFileStream::Share::kDenyWrite);
  if (archive->IsPod()) return archive;
  const std::string line = std::string(kNotPod) + ": " + path;
  // Ends the document with this line as its error, so that WithJson finds it finished and adds
  // nothing when the body returns early.
  if (json) json->Fail(line);
  WriteLine(line);
  run.ExitStatus = 2;
  return nullptr;
}

}  // namespace

// For this command OutputPath holds the second side of the comparison, which is only read; a mod
// goes to ExtractFolder.
void DiffArchives(TRunState& run) {
  const std::string& path_a = run.InputPath;
  const std::string& path_b = run.OutputPath;
  std::optional<TJsonReport> json;
  // Begun before the body runs, so that a failure to open either side still has a document to be
  // reported in.
  if (run.JsonOutput) json.emplace(TJsonFields{{"a", path_a}, {"b", path_b}}, "differences");
  WithJson(
      json,
      [&] {
        WriteLine("Comparing " + Platform::ExtractFileName(path_a) + " with " +
                  Platform::ExtractFileName(path_b) + "...");
        WriteLine("");
        const std::unique_ptr<TPodArchive> a = OpenCompared(run, path_a, json);
        if (a == nullptr) return;
        // A link is judged by what it leads to, so a link to a folder is compared as a folder.
        Platform::TPathKind kind = Platform::PathKind(path_b);
        if (kind == Platform::TPathKind::kLink)
          kind = Platform::PathKind(Platform::ResolvedPath(path_b));
        const bool folder = kind == Platform::TPathKind::kFolder;
        std::unique_ptr<TPodArchive> b;
        // For a folder the test stops at !folder: nothing is opened and b stays nullptr. Whatever
        // uses *b below must first have ruled out a folder.
        if (!folder && (b = OpenCompared(run, path_b, json)) == nullptr) return;
        TDiffLines lines(path_a, path_b, json ? &*json : nullptr, folder);
        const TDiffOptions options{run.Workers, lines};
        if (!run.ExtractFolder.empty()) {
          // Thrown before *b is used, which would be null here. WithJson puts the message into the
          // document and passes the error on.
          if (folder) throw EModFromFolderError(path_b);
          const std::string removed_list = RemovedListPath(run.ExtractFolder);
          const TModSummary mod = MakeMod(*a, *b, run.ExtractFolder, removed_list, lines, options);
          const TDiffSummary& summary = mod.diff;
          if (json)
            json->Finish({{"same", uint64_t{summary.same}},
                          {"carried", uint64_t{mod.carried}},
                          {"removed", uint64_t{mod.removed}}});
          WriteLine(std::to_string(summary.same) + " entries are the same.");
          Platform::WriteErrorLine("Wrote " + std::to_string(mod.carried) + " entries into " +
                                   Platform::ExpandFileName(run.ExtractFolder) + ", " +
                                   std::to_string(mod.removed) + " names into " +
                                   Platform::ExpandFileName(removed_list));
          // The worst finding wins: one damaged entry among five differing ones gives 2, not 1. An
          // entry that could not be carried counts like damage, since the mod is then incomplete.
          run.ExitStatus = summary.damaged > 0 || mod.not_carried > 0 ? 2
                           : summary.differ > 0                         ? 1
                                                                        : 0;
          return;
        }
        // The folder is passed by its path as given, not by the resolved one, which served only to
        // tell its kind.
        const TDiffSummary summary = folder ? CompareWithFolder(*a, path_b, options)
                                            : CompareArchives(*a, *b, options);
        if (json) json->Finish({{"same", uint64_t{summary.same}}});
        WriteLine(std::to_string(summary.same) + " entries are the same.");
        // The same ranking as for a mod, without the entries not carried, as nothing is written
        // out here.
        run.ExitStatus = summary.damaged > 0 ? 2 : summary.differ > 0 ? 1 : 0;
      },
      kNotPod);
}

}  // namespace Operation
