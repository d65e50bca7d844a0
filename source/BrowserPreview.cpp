// The preview pane's reading of an entry (images decoded, DDS textures by
// their headers, text, or hex) on a thread of its own, and the copies of
// entries opened with the system's program, whose saves become edits.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "Browser.h"
#include "BrowserPreviewer.h"
#include "Quenzil.Utils.h"

namespace Browser {

using namespace Quenzil;

namespace {

// A sink that keeps the first limit bytes of what is written to it and then
// ends the read, as it does when stop says so.
class TFirstBytes : public Platform::TStream {
 public:
  struct TEnough {};
  TFirstBytes(uint64_t limit, const std::function<bool()>& stop)
      : limit_(limit), stop_(stop) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    if (stop_()) throw TEnough();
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
  const std::function<bool()>& stop_;
};

// A sink that decodes a picture as its bytes come, and ends the read once
// it is decoded or stop says so.
class TPictureSink : public Platform::TStream {
 public:
  TPictureSink(TPictureReader& reader, const std::function<bool()>& stop)
      : reader(reader), stop_(stop) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    if (stop_()) throw TFirstBytes::TEnough();
    reader.Write(static_cast<const char*>(buffer), count);
    written_ += count;
    if (reader.Done()) throw TFirstBytes::TEnough();
  }
  uint64_t GetPosition() const override { return written_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return written_; }
  TPictureReader& reader;

 private:
  const std::function<bool()>& stop_;
  uint64_t written_ = 0;
};

// The preview of a decoded picture: it, and the line it carries.
TPreview PictureOf(TImage image) {
  TPreview preview;
  preview.kind = TPreview::TKind::kImage;
  preview.text = image.format + " image, " + std::to_string(image.width) + " x " +
                 std::to_string(image.height);
  if (image.pixel_width != image.width)
    preview.text += " (shown at " + std::to_string(image.pixel_width) + " x " +
                    std::to_string(image.pixel_height) + ")";
  if (!image.facts.empty()) preview.text += "\n" + image.facts;
  preview.image = std::move(image);
  return preview;
}

uint32_t Little32(const std::string& b, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<uint8_t>(b[at + k]);
  return value;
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
  std::string utf8;
  for (const char c : text) {
    char32_t character = Quenzil::CodePageCharacter(static_cast<uint8_t>(c));
    // (the five bytes the code page leaves undefined show as U+FFFD)
    if (character >= 0x80 && character < 0xA0) character = 0xFFFD;
    Platform::AppendUtf8(utf8, character);
  }
  return utf8;
}

TPreview PreviewOf(const std::string& content, uint64_t size) {
  TPreview preview;
  std::string failed;  // why an image could not be decoded
  if (const std::string format = ImageFormat(content); !format.empty()) {
    try {
      if (content.size() < size)
        throw EImageError(format, "its " + std::to_string(size) +
                                      " bytes are too many to preview");
      return PictureOf(DecodeImage(content));
    } catch (const EImageError& error) {
      if (error.too_large) {
        preview.kind = TPreview::TKind::kTooLarge;
        preview.text = error.Message();
        return preview;
      }
      // Shown above the text or hex of what it is after all.
      failed = error.Message() + "\n\n";
    }
  }
  const std::string first = content.substr(0, kPreviewRead);
  if (auto decoder = SoundDecoderFor(first, nullptr)) {
    try {
      decoder->Write(first.data(), first.size());
      if (first.size() == size && !decoder->Done()) decoder->Finish();
      if (decoder->HasFacts()) {
        preview.kind = TPreview::TKind::kSound;
        preview.text = SoundLine(decoder->Facts());
        return preview;
      }
      failed = decoder->Facts().format + " sound: no sound in its first " +
               std::to_string(first.size()) + " bytes\n\n";
    } catch (const Platform::Exception& error) {
      // (ESoundError, or a library that does not load)
      failed = error.Message() + "\n\n";
    }
  }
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
    const bool utf8 = Platform::IsValidUtf8(text);
    preview.text = utf8 ? text : LatinToUtf8(first);
    preview.title = utf8 ? "Text, UTF-8" : "Text, Windows-1252";
    // Line ends as the window's text shows them.
    std::erase(preview.text, '\r');
  } else {
    preview.kind = TPreview::TKind::kHex;
    preview.text = HexLines(first, size);
    preview.title = "Hex";
  }
  if (!preview.title.empty() && size > first.size() && preview.kind == TPreview::TKind::kText)
    preview.title += ", the first " + std::to_string(first.size()) + " of " +
                     std::to_string(size) + " bytes";
  preview.text.insert(0, failed);
  return preview;
}

namespace {

// The item's content into sink, until the sink has enough (it raises
// TFirstBytes::TEnough then).
void Feed(const TPreviewSource& source, Platform::TStream& sink) {
  try {
    if (!source.file.empty()) {
      sink.CopyAll(*Platform::TFileStream::Open(source.file,
                                                Platform::TFileStream::Share::kDenyWrite));
    } else if (source.archive != nullptr) {
      const std::string problem = ReadContent(*source.archive, source.entry, sink);
      if (!problem.empty()) throw ERenameError(problem);
    }
  } catch (const TFirstBytes::TEnough&) {
  }
}

// A sink that decodes a sound as its bytes come, until the decoder is done
// (with facts_only: once its facts and length are known) or stop says so.
class TSoundFeed : public Platform::TStream {
 public:
  TSoundFeed(TSoundDecoder& decoder, std::function<bool()> stop, bool facts_only = false)
      : decoder_(decoder), stop_(std::move(stop)), facts_only_(facts_only) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    // In slices, so that a stop is heard within one (a whole entry may
    // come at once).
    constexpr size_t kSlice = size_t{16} << 10;
    const auto* bytes = static_cast<const char*>(buffer);
    for (size_t at = 0; at < count; at += kSlice) {
      if (stop_()) throw TFirstBytes::TEnough();
      decoder_.Write(bytes + at, std::min(kSlice, count - at));
      if (decoder_.Done() ||
          (facts_only_ && decoder_.HasFacts() && decoder_.Facts().length_known))
        throw TFirstBytes::TEnough();
    }
    written_ += count;
  }
  uint64_t GetPosition() const override { return written_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return written_; }

 private:
  TSoundDecoder& decoder_;
  std::function<bool()> stop_;
  bool facts_only_;
  uint64_t written_ = 0;
};

}  // namespace

TPreview MakePreview(const TPreviewSource& source, const std::function<bool()>& stop) {
  auto feed = [&](Platform::TStream& sink) { Feed(source, sink); };
  // The first limit bytes of the item's content.
  auto read = [&](uint64_t limit) {
    TFirstBytes first(limit, stop);
    feed(first);
    return std::move(first.bytes);
  };
  TPreview preview;
  try {
    if (!source.damage.empty()) throw ERenameError(source.damage);
    if (source.folder) return preview;
    std::string content = read(kPreviewRead);
    // A sound longer than what was read: read on for its length (an Ogg
    // stream's is on its last page), its audio not decoded.
    if (content.size() < source.size) {
      if (const auto decoder = SoundDecoderFor(content, nullptr)) {
        try {
          TSoundFeed facts(*decoder, stop, true);
          Feed(source, facts);
          if (stop()) return preview;
          if (!decoder->Done() && !decoder->Facts().length_known) decoder->Finish();
          if (decoder->HasFacts()) {
            preview.kind = TPreview::TKind::kSound;
            preview.text = SoundLine(decoder->Facts());
            return preview;
          }
        } catch (const ESoundError&) {
          // (told as the preview of its first bytes tells it)
        }
      }
    }
    // A picture too large to be read whole (a texture, a PNG) is decoded as
    // its bytes come.
    if (source.size > kPreviewImageBytes) {
      if (const auto reader = PictureReaderFor(content, source.size)) {
        TPictureSink picture(*reader, stop);
        try {
          feed(picture);
          if (stop()) return preview;
          return PictureOf(reader->Take());
        } catch (const EImageError& error) {
          if (error.too_large) {
            preview.kind = TPreview::TKind::kTooLarge;
            preview.text = error.Message();
            return preview;
          }
          // A texture's header facts below why; another's first bytes.
          if (content.size() >= 128 && content.compare(0, 4, "DDS ") == 0) {
            preview.kind = TPreview::TKind::kDds;
            preview.text = error.Message() + "\n\n" + DdsFacts(content);
          } else {
            // (its first line says why it was not decoded: the real cause
            // is the reader's)
            preview = PreviewOf(content, source.size);
            const size_t first_line = preview.text.find("\n\n");
            preview.text.replace(0, first_line == std::string::npos ? 0 : first_line,
                                 error.Message());
          }
          return preview;
        }
      }
    }
    // An image is decoded whole, when it may be.
    if (!ImageFormat(content, source.size).empty() && content.size() < source.size &&
        source.size <= kPreviewImageBytes)
      content = read(kPreviewImageBytes);
    if (stop()) return preview;
    preview = PreviewOf(content, source.size);
  } catch (const std::bad_alloc&) {
    preview.kind = TPreview::TKind::kError;
    preview.text = Platform::kOutOfMemory;
  } catch (const Platform::Exception& error) {
    preview.kind = TPreview::TKind::kError;
    preview.text = error.Message();
  }
  return preview;
}

TPreviewSource TModel::PreviewSource(uint32_t item) {
  const TItem& it = items_[item];
  TPreviewSource source;
  source.size = it.size;
  source.damage = Damage(item);
  source.folder = IsFolderName(Name(item));
  source.file = File(item);
  if (source.file.empty() && !it.Added() && source.damage.empty()) {
    try {
      source.entry = reads_->Record(it.index);
      source.archive = archive_.get();
    } catch (const Platform::Exception& error) {
      source.damage = error.Message();
    }
  }
  return source;
}

TPreview TModel::Preview(uint32_t item) {
  return MakePreview(PreviewSource(item), [] { return false; });
}

void TModel::StartPreview(uint32_t item, std::function<void()> ready) {
  TPreviewSource source = PreviewSource(item);
  if (previewer_ == nullptr) previewer_ = std::make_unique<TPreviewer>();
  previewer_->Start(std::move(source), std::move(ready));
}

bool TModel::TakePreview(TPreview& preview) {
  return previewer_ != nullptr && previewer_->Take(preview);
}

void TModel::ForgetPreview() {
  if (previewer_ != nullptr) previewer_->Stop(false);
}

void TModel::StopPreview() {
  if (previewer_ != nullptr) previewer_->Stop(true);
}

void TModel::StartSound(uint32_t item) {
  StopSound();
  if (player_ == nullptr) player_ = std::make_unique<TPlayer>();
  TPlayer& player = *player_;
  player.stop = false;
  player.playing = true;
  {
    std::lock_guard lock(player.mutex);
    player.error.clear();
  }
  TPreviewSource source = PreviewSource(item);
  player.thread = std::thread([&player, source = std::move(source), open = sound_out_] {
    try {
      if (!source.damage.empty()) throw ERenameError(source.damage);
      // The first bytes tell the decoder; then all of them, from the start.
      const std::function<bool()> never = [] { return false; };
      TFirstBytes first(16, never);
      Feed(source, first);
      const std::unique_ptr<TSoundSink> out = open();
      const std::unique_ptr<TSoundDecoder> decoder = SoundDecoderFor(first.bytes, out.get());
      if (decoder == nullptr) throw ESoundError("The entry", "not a sound played");
      TSoundFeed feed(*decoder, [&player] { return player.stop.load(); });
      Feed(source, feed);
      if (!player.stop) decoder->Finish();
    } catch (const std::exception& error) {
      std::lock_guard lock(player.mutex);
      player.error = error.what();
    }
    player.playing = false;
  });
}

void TModel::StopSound() {
  if (player_ == nullptr || !player_->thread.joinable()) return;
  player_->stop = true;
  player_->thread.join();
}

bool TModel::SoundPlaying() const { return player_ != nullptr && player_->playing; }

std::string TModel::TakeSoundError() {
  if (player_ == nullptr) return "";
  std::lock_guard lock(player_->mutex);
  return std::exchange(player_->error, std::string());
}

std::string TModel::OpenCopy(uint32_t item) {
  if (copies_.empty()) copies_ = Platform::MakePrivateFolder();
  const TItem& it = items_[item];
  const std::string file = File(item);
  std::string leaf;
  FolderOf(Name(item), &leaf);
  // A folder of its own for each entry, so that the copy keeps its name.
  const std::string folder = copies_ + std::to_string(item);
  Platform::MakeFolder(folder);
  const std::string target = folder + Platform::kPathDelim + leaf;
  {
    auto copy = Platform::TFileStream::Create(target);
    if (!file.empty()) {
      copy->CopyAll(
          *Platform::TFileStream::Open(file, Platform::TFileStream::Share::kDenyWrite));
    } else {
      ReadContent(*archive_, reads_->Record(it.index), *copy);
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
      NewNote(it).file = copy.path;
      it.edited = true;
      it.size = size;
    });
    any = true;
  }
  if (any) Refresh();
  return any;
}

}  // namespace Browser
