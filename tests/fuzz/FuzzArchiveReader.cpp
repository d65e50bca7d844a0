// Fuzz target: the archive reader (header, TOC entries, names) on any bytes.
#include <cstddef>
#include <cstdint>

#include "Quenzil.StreamHelper.h"
#include "Quenzil.Types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Platform::TMemoryStream archive;
  archive.Write(data, size);
  archive.SetPosition(0);
  Quenzil::TPOD pod;
  Quenzil::ReadHeader(archive, pod);
  if (!Quenzil::HasValidMagic(pod)) return 0;
  pod.NamesOffset = Quenzil::NamesOffsetOf(pod);
  archive.SetPosition(pod.TocOffset);
  try {
    for (uint32_t i = 0; i < pod.FileCount; ++i) {
      Quenzil::TTOC entry;
      Quenzil::ReadTocEntry(archive, entry);
      Quenzil::TFileLoader(archive).ReadCStringAt(entry.Name,
                                                  Quenzil::NameOffsetOf(pod, entry));
    }
  } catch (const Platform::Exception&) {
    // A read past the end or a name that is not UTF-8: the expected refusals.
  }
  return 0;
}
