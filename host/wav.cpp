// WAV decoding through SDL, converted to the mixer's format.
//
// SDL reads the file; before it does, the RIFF structure is checked here and the sizes that
// SDL would trust (chunk sizes, channels, block alignment, the length of the result) are
// bounded, so that hostile bytes are refused without large allocations.
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "host/codec.h"
#include "host/mixer.h"

namespace host {
namespace {

constexpr std::size_t kMaxInputBytes = 16u << 20;
constexpr double kMaxSeconds = 30.0;
constexpr std::uint64_t kMaxDecodedBytes = 32u << 20;  // SDL's own buffer before conversion
constexpr int kMaxChannels = 8;
constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 192000;

constexpr std::uint16_t kPcm = 0x0001, kMsAdpcm = 0x0002, kFloat = 0x0003, kALaw = 0x0006,
                        kMuLaw = 0x0007, kImaAdpcm = 0x0011, kExtensible = 0xFFFE;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::optional<Pcm> refuse(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return std::nullopt;
}

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
};

// Frames that `dataBytes` of `f` decode to, at most.
std::uint64_t framesIn(const Format& f, std::uint64_t dataBytes) {
  const std::uint64_t blocks = (dataBytes + f.blockAlign - 1) / f.blockAlign;
  if (f.tag == kMsAdpcm || f.tag == kImaAdpcm)  // 4 bits a sample plus a header sample a block
    return blocks * (2u * f.blockAlign / f.channels + 2);
  return dataBytes / f.blockAlign;
}

// Checks the RIFF structure and the format; returns a reason when SDL must not see the bytes.
std::optional<std::string> check(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxInputBytes) return "larger than 16 MB";
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return "not a WAV file";
  const std::uint64_t riffEnd = std::uint64_t{le32(bytes.data() + 4)} + 8;
  if (riffEnd > bytes.size()) return "the RIFF chunk is larger than the file";
  if (riffEnd < 12) return "the RIFF chunk is smaller than its header";

  std::optional<Format> format;
  std::optional<std::uint64_t> dataBytes;
  std::uint64_t pos = 12;
  while (pos + 8 <= riffEnd && !(format && dataBytes)) {
    const std::uint8_t* chunk = bytes.data() + pos;
    const std::uint64_t size = le32(chunk + 4);
    const bool isData = std::memcmp(chunk, "data", 4) == 0;
    if (size > riffEnd - pos - 8)
      return isData ? "the data chunk is larger than the file" : "a chunk runs past the end";
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !format) {
      if (size < 16) return "the format chunk is too short";
      Format f;
      f.tag = le16(chunk + 8);
      f.channels = le16(chunk + 10);
      f.rate = le32(chunk + 12);
      f.blockAlign = le16(chunk + 20);
      f.bits = le16(chunk + 22);
      format = f;
    } else if (isData && !dataBytes) {
      if (!format) return "the data comes before the format";
      dataBytes = size;
    }
    pos += 8 + size + (size & 1);
  }
  if (!format) return "no format chunk";
  if (!dataBytes) return "no data chunk";
  const Format& f = *format;
  switch (f.tag) {
    case kPcm: case kMsAdpcm: case kFloat: case kALaw: case kMuLaw: case kImaAdpcm: case kExtensible:
      break;
    default: return "unsupported encoding " + std::to_string(f.tag);
  }
  if (f.channels == 0) return "0 channels";
  if (f.channels > kMaxChannels) return std::to_string(f.channels) + " channels";
  if (f.rate < kMinRate || f.rate > kMaxRate) return "a sample rate of " + std::to_string(f.rate);
  if (f.blockAlign == 0) return "a block alignment of 0";
  if (f.tag == kPcm || f.tag == kFloat || f.tag == kALaw || f.tag == kMuLaw) {
    if (f.bits == 0 || f.bits % 8 != 0 || f.bits > 64) return std::to_string(f.bits) + "-bit samples";
    if (f.blockAlign != f.channels * (f.bits / 8)) return "a block alignment that does not fit";
  }
  const std::uint64_t frames = framesIn(f, *dataBytes);
  if (frames > kMaxSeconds * f.rate) return "longer than 30 seconds";
  if (frames * f.channels * 4 > kMaxDecodedBytes) return "too large to decode";
  return std::nullopt;
}

}  // namespace

double Pcm::seconds() const { return static_cast<double>(frames()) / Mixer::kSampleRate; }

std::optional<Pcm> decodeWav(std::span<const std::uint8_t> bytes, std::string* error) {
  if (auto reason = check(bytes)) return refuse(error, *reason);

  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!rw) return refuse(error, SDL_GetError());
  SDL_AudioSpec wav{};
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV_RW(rw, 1, &wav, &buffer, &length))
    return refuse(error, std::string("SDL: ") + SDL_GetError());
  std::unique_ptr<Uint8, void (*)(Uint8*)> owned(buffer, [](Uint8* b) { SDL_FreeWAV(b); });
  if (wav.channels == 0 || wav.freq <= 0) return refuse(error, "SDL: an empty format");

  Pcm pcm;
  if (length == 0) return pcm;

  std::unique_ptr<SDL_AudioStream, void (*)(SDL_AudioStream*)> stream(
      SDL_NewAudioStream(wav.format, wav.channels, wav.freq, AUDIO_F32SYS, Mixer::kChannels,
                         Mixer::kSampleRate),
      SDL_FreeAudioStream);
  if (!stream) return refuse(error, std::string("SDL: ") + SDL_GetError());
  // The stream keeps back its resampler's window at the end even when flushed: silence after
  // the sound pushes every real sample through, and the result is cut to the true length.
  const int inFrameBytes = SDL_AUDIO_BITSIZE(wav.format) / 8 * wav.channels;
  const std::uint64_t inFrames = length / static_cast<std::uint64_t>(inFrameBytes);
  const auto outFrames = static_cast<std::size_t>(
      std::llround(static_cast<double>(inFrames) * Mixer::kSampleRate / wav.freq));
  const int padFrames = 1024 + static_cast<int>(1024.0 * wav.freq / Mixer::kSampleRate);
  std::vector<Uint8> silence(static_cast<std::size_t>(padFrames) * inFrameBytes,
                             wav.format == AUDIO_U8 ? 0x80 : 0);
  if (SDL_AudioStreamPut(stream.get(), buffer, static_cast<int>(length)) != 0 ||
      SDL_AudioStreamPut(stream.get(), silence.data(), static_cast<int>(silence.size())) != 0 ||
      SDL_AudioStreamFlush(stream.get()) != 0)
    return refuse(error, std::string("SDL: ") + SDL_GetError());
  owned.reset();

  // The stream hands out what it has converted in pieces: take them until it runs dry.
  pcm.samples.reserve((outFrames + 4096) * Mixer::kChannels);
  std::vector<float> chunk(4096 * Mixer::kChannels);
  while (pcm.samples.size() < outFrames * Mixer::kChannels) {
    const int got = SDL_AudioStreamGet(stream.get(), chunk.data(),
                                       static_cast<int>(chunk.size() * sizeof(float)));
    if (got < 0) return refuse(error, std::string("SDL: ") + SDL_GetError());
    if (got == 0) break;
    pcm.samples.insert(pcm.samples.end(), chunk.begin(),
                       chunk.begin() + got / static_cast<int>(sizeof(float)));
  }
  if (pcm.samples.size() > outFrames * Mixer::kChannels)
    pcm.samples.resize(outFrames * Mixer::kChannels);
  pcm.samples.resize(pcm.samples.size() / Mixer::kChannels * Mixer::kChannels);
  return pcm;
}

}  // namespace host
