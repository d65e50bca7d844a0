// The preview pane's reading of an entry's first bytes (images by their
// headers, DDS textures by theirs, text, or hex), and the copies of entries
// opened with the system's program, whose saves become edits.
#include <algorithm>
#include <cstdio>

#include "Browser.h"
#include "Quenzil.Utils.h"

namespace Browser {

using namespace Quenzil;

namespace {

// A sink that keeps the first limit bytes of what is written to it and then
// ends the read.
class TFirstBytes : public Platform::TStream {
 public:
  struct TEnough {};
  explicit TFirstBytes(uint64_t limit) : limit_(limit) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    const size_t room =
        static_cast<size_t>(std::min<uint64_t>(count, limit_ - bytes.size()));
    bytes.append(static_cast<const char*>(buffer), room);
    if (bytes.size() >= limit_) throw TEnough();
  }
  uint64_t GetPosition() const override { return bytes.size(); }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return bytes.size(); }
  std::string bytes;

 private:
  uint64_t limit_;
};

uint32_t Big16(const std::string& b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} << 8 | static_cast<uint8_t>(b[at + 1]);
}
uint32_t Big32(const std::string& b, size_t at) {
  return Big16(b, at) << 16 | Big16(b, at + 2);
}
uint32_t Little32(const std::string& b, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<uint8_t>(b[at + k]);
  return value;
}

// The dimensions of a PNG, JPEG or BMP image from its header; false when
// content is none of them or its header is cut short.
bool ImageSize(const std::string& content, TPreview& preview) {
  if (content.size() >= 24 && content.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    preview.format = "PNG";
    preview.width = Big32(content, 16);
    preview.height = Big32(content, 20);
    return true;
  }
  if (content.size() >= 26 && content.compare(0, 2, "BM") == 0) {
    preview.format = "BMP";
    preview.width = Little32(content, 18);
    const auto height = static_cast<int32_t>(Little32(content, 22));
    preview.height =
        static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    return true;
  }
  if (content.size() >= 4 && content.compare(0, 2, "\xFF\xD8") == 0) {
    // The frame header (SOFn) gives the size; the markers before it are
    // skipped by their lengths.
    for (size_t at = 2; at + 9 <= content.size();) {
      if (static_cast<uint8_t>(content[at]) != 0xFF) return false;
      const uint8_t marker = static_cast<uint8_t>(content[at + 1]);
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
          marker != 0xCC) {
        preview.format = "JPEG";
        preview.height = Big16(content, at + 5);
        preview.width = Big16(content, at + 7);
        return true;
      }
      at += 2 + Big16(content, at + 2);
    }
  }
  return false;
}

// The facts of a DDS texture's header.
std::string DdsFacts(const std::string& content) {
  const uint32_t height = Little32(content, 12);
  const uint32_t width = Little32(content, 16);
  const uint32_t mipmaps = Little32(content, 28);
  const uint32_t format_flags = Little32(content, 80);
  std::string format;
  if ((format_flags & 0x4) != 0) {  // DDPF_FOURCC
    format = content.substr(84, 4);
    if (format == "DX10" && content.size() >= 148)
      format += " (DXGI format " + std::to_string(Little32(content, 128)) + ")";
  } else {
    format = std::to_string(Little32(content, 88)) + "-bit " +
             ((format_flags & 0x40) != 0      ? "RGB"
              : (format_flags & 0x20000) != 0 ? "luminance"
                                              : "other");
    if ((format_flags & 0x1) != 0) format += " with alpha";
  }
  return "DDS texture\n" + std::to_string(width) + " x " + std::to_string(height) +
         "\nFormat: " + format +
         "\nMipmaps: " + std::to_string(mipmaps == 0 ? 1 : mipmaps);
}

bool LooksLikeText(const std::string& content) {
  size_t controls = 0;
  for (const char c : content) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == 0) return false;
    controls +=
        byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f';
  }
  return controls * 100 <= content.size();
}

// The first 64 KiB as hex lines: offset, sixteen bytes, their characters.
std::string HexLines(const std::string& content, uint64_t size) {
  constexpr size_t kShown = size_t{64} << 10;
  std::string text;
  char line[96];
  for (size_t at = 0; at < content.size() && at < kShown; at += 16) {
    int length = std::snprintf(line, sizeof line, "%08zx ", at);
    std::string characters;
    for (size_t k = at; k < at + 16; ++k) {
      if (k < content.size()) {
        const auto byte = static_cast<uint8_t>(content[k]);
        length += std::snprintf(line + length, sizeof line - length, " %02x", byte);
        characters += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
      } else {
        length += std::snprintf(line + length, sizeof line - length, "   ");
      }
    }
    text += line;
    text += "  " + characters + "\n";
  }
  if (size > kShown)
    text += "(the first " + std::to_string(kShown) + " of " + std::to_string(size) +
            " bytes)\n";
  return text;
}

}  // namespace

std::string LatinToUtf8(const std::string& text) {
  // Windows-1252's 0x80 to 0x9F; the five it leaves out show as U+FFFD.
  static const char32_t kHigh[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string utf8;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80)
      utf8 += c;
    else
      Platform::AppendUtf8(utf8, byte < 0xA0 ? kHigh[byte - 0x80] : char32_t{byte});
  }
  return utf8;
}

TPreview PreviewOf(const std::string& content, uint64_t size) {
  TPreview preview;
  if (ImageSize(content, preview)) {
    const uint64_t pixels = uint64_t{preview.width} * preview.height * 4;
    if (pixels == 0 || pixels > kPreviewPixels || size > kPreviewPixels ||
        content.size() < size) {
      preview.kind = TPreview::TKind::kTooLarge;
      preview.text = preview.format + " image, " + std::to_string(preview.width) + " x " +
                     std::to_string(preview.height) + ": too large to preview";
    } else {
      preview.kind = TPreview::TKind::kImage;
      preview.bytes = content;
      preview.text = preview.format + " image, " + std::to_string(preview.width) + " x " +
                     std::to_string(preview.height);
    }
    return preview;
  }
  const std::string first = content.substr(0, kPreviewRead);
  if (first.size() >= 128 && first.compare(0, 4, "DDS ") == 0) {
    preview.kind = TPreview::TKind::kDds;
    preview.text = DdsFacts(first);
  } else if (LooksLikeText(first)) {
    preview.kind = TPreview::TKind::kText;
    // A character cut at the end of what was read is no reason for Latin.
    std::string text = first;
    for (int k = 0; k < 3 && !text.empty() && !Platform::IsValidUtf8(text) &&
                    static_cast<uint8_t>(text.back()) >= 0x80;
         ++k)
      text.pop_back();
    preview.text = Platform::IsValidUtf8(text) ? text : LatinToUtf8(first);
    // Line ends as the window's text shows them.
    std::erase(preview.text, '\r');
  } else {
    preview.kind = TPreview::TKind::kHex;
    preview.text = HexLines(first, size);
  }
  return preview;
}

TPreview TModel::Preview(uint32_t item) {
  const TItem& it = items_[item];
  TPreview preview;
  // The first limit bytes of the item's content.
  auto read = [&](uint64_t limit) {
    TFirstBytes first(limit);
    try {
      if (!it.file.empty()) {
        auto file = Platform::TFileStream::Open(it.file,
                                                Platform::TFileStream::Share::kDenyWrite);
        std::vector<char> block(size_t{1} << 20);
        for (size_t got; (got = file->Read(block.data(), block.size())) > 0;)
          first.Write(block.data(), got);
      } else if (!it.Added()) {
        const std::string problem =
            ReadContent(*archive_, archive_->Record(it.index), first);
        if (!problem.empty()) throw ERenameError(problem);
      }
    } catch (const TFirstBytes::TEnough&) {
    }
    return std::move(first.bytes);
  };
  try {
    if (!it.damage.empty()) throw ERenameError(it.damage);
    if (IsFolderName(it.Name())) return preview;
    std::string content = read(kPreviewRead);
    // An image is decoded whole, when it may be.
    const bool image = content.starts_with("\x89PNG") || content.starts_with("BM") ||
                       content.starts_with("\xFF\xD8");
    if (image && content.size() < it.size && it.size <= kPreviewPixels)
      content = read(kPreviewPixels);
    preview = PreviewOf(content, it.size);
  } catch (const Platform::Exception& error) {
    preview.kind = TPreview::TKind::kError;
    preview.text = error.Message();
  }
  return preview;
}

std::string TModel::OpenCopy(uint32_t item) {
  if (copies_.empty()) copies_ = Platform::MakePrivateFolder();
  const TItem& it = items_[item];
  std::string leaf;
  FolderOf(it.Name(), &leaf);
  // A folder of its own for each entry, so that the copy keeps its name.
  const std::string folder = copies_ + std::to_string(item);
  Platform::MakeFolder(folder);
  const std::string target = folder + Platform::kPathDelim + leaf;
  {
    auto file = Platform::TFileStream::Create(target);
    if (!it.file.empty()) {
      auto source =
          Platform::TFileStream::Open(it.file, Platform::TFileStream::Share::kDenyWrite);
      std::vector<char> block(size_t{1} << 20);
      for (size_t got; (got = source->Read(block.data(), block.size())) > 0;)
        file->Write(block.data(), got);
    } else {
      ReadContent(*archive_, archive_->Record(it.index), *file);
    }
  }
  int64_t stamp = 0;
  Platform::FileStamp(target, stamp);
  std::erase_if(copy_list_, [&](const TCopy& copy) { return copy.item == item; });
  copy_list_.push_back({item, target, stamp});
  return target;
}

bool TModel::CheckCopies() {
  bool any = false;
  for (TCopy& copy : copy_list_) {
    int64_t stamp = 0;
    if (!Platform::FileStamp(copy.path, stamp) || stamp == copy.stamp) continue;
    copy.stamp = stamp;
    uint64_t size = 0;
    Platform::FileSize(copy.path, size);
    Change({copy.item}, [&](TItem& it) {
      it.file = copy.path;
      it.edited = true;
      it.size = size;
    });
    any = true;
  }
  if (any) Refresh();
  return any;
}

}  // namespace Browser
