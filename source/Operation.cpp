#include "Operation.h"

#include <new>

#include "Quenzil.Compression.ZLIB.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Utils.h"

namespace Operation {

using namespace Quenzil;
using Platform::TFileStream;
using Platform::TMemoryStream;
using Platform::WriteLine;

std::string Option;
std::string InputPath;
std::string OutputPath;
bool PauseBeforeExit = false;

std::unique_ptr<TFileStream> Archive;
TPOD Pod;

namespace {

const char* const kUsage[] = {
    "Usage: [option] <File.pod> <OutputFolder>",
    "Options: -e = Export Files",
    "         -i = Import Files",
    "         -h = This Help",
};

// Closes the archive however the command ends.
struct ArchiveCloser {
  ~ArchiveCloser() { Archive.reset(); }
};

// Opens InputPath, prints the heading, reads and checks the header and
// prints the entry count. Returns false, with the archive closed and the
// usage shown, when the file is no POD6 archive.
bool OpenArchive(const std::string& heading) {
  Pod = TPOD{};
  Archive = TFileStream::Open(InputPath, TFileStream::Share::kExclusive);
  WriteLine(heading);
  WriteLine("");
  ReadHeader(*Archive, Pod);
  if (!HasValidMagic(Pod)) {
    WriteLine("This is not a valid POD file. Aborting...");
    Archive.reset();
    ShowHelp();
    return false;
  }
  WriteLine("File Count: " + std::to_string(Pod.FileCount));
  WriteLine("");
  Pod.NamesOffset = NamesOffsetOf(Pod);
  return true;
}

// Reads the next TOC entry and its name, and prints its progress line.
TTOC& ReadEntry(uint32_t index, const char* verb) {
  TTOC& entry = Pod.Toc.emplace_back();
  ReadTocEntry(*Archive, entry);
  const uint32_t name_at = Pod.NamesOffset + entry.NameOffset;  // wraps at 32 bits
  TFileLoader(*Archive).ReadCStringAt(entry.Name, name_at);
  WriteLine(verb + std::to_string(index + 1) + "|" + std::to_string(Pod.FileCount) +
            " - " + entry.Name);
  return entry;
}

}  // namespace

EArchiveLimitError::EArchiveLimitError()
    : Exception("The new archive would exceed the 4 GiB limit of the POD format",
                "EArchiveLimitError") {}

void TArchiveWriter::Write(const void* buffer, size_t count) {
  const uint64_t at = file_.GetPosition();
  if (at > limit_ || limit_ - at < count) throw EArchiveLimitError();
  file_.Write(buffer, count);
}

uint32_t TArchiveWriter::Offset() const {
  const uint64_t at = file_.GetPosition();
  if (at >= limit_ || at > UINT32_MAX) throw EArchiveLimitError();
  return static_cast<uint32_t>(at);
}

void ShowBanner() {
  WriteLine(kTitle);
  WriteLine(kCredit);
  WriteLine(kWebAddress);
  WriteLine("");
  const std::string readme = Platform::ProgramDirectory() + "Readme.txt";
  if (Platform::FileExists(readme)) return;
  std::vector<std::string> lines = {kTitle, kCredit, kWebAddress, ""};
  lines.insert(lines.end(), std::begin(kUsage), std::end(kUsage));
  Platform::WriteTextFile(readme, lines);
}

void ShowHelp() {
  WriteLine("");
  for (const char* line : kUsage) WriteLine(line);
  WriteLine("");
}

void RunCommand() {
  if (Option.empty() || InputPath.empty() || OutputPath.empty()) {
    WriteLine("Error: Missing command-line argument!");
    ShowHelp();
    return;
  }
  struct Command {
    const char* option;
    void (*action)();
    bool guarded;
  };
  static const Command kCommands[] = {
      {"-e", ExportFiles, true},
      {"-i", ImportFiles, true},
      {"-h", ShowHelp, false},
  };
  for (const Command& command : kCommands) {
    if (Option != command.option) continue;
    if (!command.guarded) {
      command.action();
      return;
    }
    try {
      command.action();
    } catch (const Platform::Exception& error) {
      WriteLine("ERROR: " + error.Message());
    } catch (const std::bad_alloc&) {
      // The C++ runtime's allocation failure is the platform's out-of-memory
      // error.
      WriteLine(std::string("ERROR: ") + Platform::kOutOfMemory);
    }
    return;
  }
  WriteLine("Error: Wrong command-line argument (" + Option + ")");
  ShowHelp();
}

void ExportFiles() {
  ArchiveCloser closer;
  if (!OpenArchive("Exporting files from " + Platform::ExtractFileName(InputPath) +
                   " to " + Platform::ExtractFileName(OutputPath) + "...")) {
    return;
  }
  Archive->SetPosition(Pod.TocOffset);
  PrepareToc(Pod, Archive->GetSize());

  for (uint32_t i = 0; i < Pod.FileCount; ++i) {
    TTOC& entry = ReadEntry(i, "Exporting ");
    TMemoryStream raw;
    TMemoryStream inflated;
    ReadRange(*Archive, raw, entry.StoredSize, entry.DataOffset);
    if (IsCompressed(entry)) {
      raw.SetPosition(0);
      // The entry's file is written even when inflation fails: empty then.
      Platform::TryFinally([&] { ZDecompress(raw, inflated); },
                           [&] {
                             raw.Clear();
                             inflated.SaveToFile(BuildOutputPath(OutputPath, entry.Name));
                           });
    } else {
      raw.SaveToFile(BuildOutputPath(OutputPath, entry.Name));
    }
  }
  WriteLine("Done.");
  WriteLine("");
}

namespace {

// Loads a replacement file whose length the archive can record.
void LoadReplacement(const std::string& path, TMemoryStream& content) {
  auto file = TFileStream::Open(path, TFileStream::Share::kDenyWrite);
  if (file->GetSize() > UINT32_MAX) throw EArchiveLimitError();
  content.CopyFrom(*file, file->GetSize());
}

}  // namespace

void ImportFiles() {
  ArchiveCloser closer;
  if (!OpenArchive("Importing files from " + Platform::ExtractFileName(OutputPath) +
                   " to " + Platform::ExtractFileName(InputPath) + "...")) {
    return;
  }
  auto file = TFileStream::Create(InputPath + ".NEW");
  TArchiveWriter output(*file);
  Archive->SetPosition(0);
  output.CopyFrom(*Archive, kHeaderSize);
  Archive->SetPosition(Pod.TocOffset);
  PrepareToc(Pod, Archive->GetSize());

  std::string folder = Platform::UnifySeparators(OutputPath);
  if (folder.back() != Platform::kPathDelim) folder += Platform::kPathDelim;

  for (uint32_t i = 0; i < Pod.FileCount; ++i) {
    TTOC& entry = ReadEntry(i, "Importing ");
    // A name that leads outside the folder is never looked up.
    const std::string replacement =
        IsOutsideName(entry.Name) ? std::string() : folder + NameToPath(entry.Name);
    if (!replacement.empty() && Platform::FileExists(replacement)) {
      entry.DataOffset = output.Offset();
      TMemoryStream src;
      LoadReplacement(replacement, src);
      entry.Size = static_cast<uint32_t>(src.GetSize());
      src.SetPosition(0);
      if (IsCompressed(entry)) {
        entry.StoredSize = static_cast<uint32_t>(ZCompress(src, output));
      } else {
        output.CopyAll(src);
        entry.StoredSize = entry.Size;
      }
    } else {
      SeekSaveKeep(*Archive, entry.DataOffset);
      entry.DataOffset = output.Offset();
      output.CopyFrom(*Archive, entry.StoredSize);
      SeekRestoreKeep(*Archive);
    }
    if (entry.StoredSize % 16 != 0) WritePadding(output, 16 - entry.StoredSize % 16);
  }

  Pod.TocOffset = output.Offset();
  TMemoryStream toc;
  for (const TTOC& entry : Pod.Toc) WriteTocEntry(toc, entry);
  output.CopyAll(toc);
  Archive->SetPosition(Pod.NamesOffset);
  output.CopyFrom(*Archive, Pod.NamesSize);
  output.SetPosition(12);
  WriteUInt32(output, Pod.TocOffset);

  Archive.reset();
  file.reset();
  WriteLine("Done.");
  WriteLine("");
}

}  // namespace Operation
