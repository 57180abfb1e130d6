// FLAC files written byte by byte, for frames that no encoder writes: each frame states
// its own block size and sample rate (the decoder takes a frame's own rate, whatever the
// stream header says), and holds one constant value per channel, so that hours of audio
// take a few bytes. The stream header states no length; every CRC is valid.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testing {

// `count` frames of `samples` samples each, stating `rate` Hz (1 to 65,535, or a
// multiple of 10 up to 655,350).
struct FlacFrames {
  int count;
  int samples;  // 1 to 65,536
  int rate;
};

namespace flac_detail {

inline std::uint8_t crc8(const std::string& bytes) {
  std::uint8_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

inline std::uint16_t crc16(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

inline void put_big_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A frame's first sample number as FLAC writes it: UTF-8's scheme, up to 36 bits.
inline void put_coded_number(std::string& out, std::uint64_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  int bytes = 2;
  while (bytes < 7 && n >= (std::uint64_t{1} << (5 * bytes + 1))) ++bytes;
  out.push_back(static_cast<char>(((0xFF << (8 - bytes)) & 0xFF) | (n >> (6 * (bytes - 1)))));
  for (int i = bytes - 2; i >= 0; --i) out.push_back(static_cast<char>(0x80 | ((n >> (6 * i)) & 0x3F)));
}

// One frame of the variable block size strategy, 16 bits a sample, independent channels.
inline std::string frame(std::uint64_t first_sample, int samples, int rate, int channels) {
  std::string out = "\xFF\xF9";
  const bool in_hertz = rate <= 0xFFFF;
  if (!in_hertz && (rate % 10 != 0 || rate / 10 > 0xFFFF)) throw std::invalid_argument("rate not expressible");
  // Block size: 16 bits at the end of the header; rate: 16 bits in Hz (or tens of Hz).
  out.push_back(static_cast<char>(0x70 | (in_hertz ? 0x0D : 0x0E)));
  out.push_back(static_cast<char>(((channels - 1) << 4) | (0b100 << 1)));
  put_coded_number(out, first_sample);
  put_big_endian(out, static_cast<std::uint64_t>(samples - 1), 2);
  put_big_endian(out, static_cast<std::uint64_t>(in_hertz ? rate : rate / 10), 2);
  out.push_back(static_cast<char>(crc8(out)));
  for (int c = 0; c < channels; ++c) {
    out.push_back('\0');  // a constant subframe, no wasted bits
    put_big_endian(out, static_cast<std::uint64_t>(1'000 + 100 * c), 2);
  }
  put_big_endian(out, crc16(out), 2);
  return out;
}

}  // namespace flac_detail

// The bytes of a FLAC file whose stream header states `stream_rate` Hz and `channels`
// (1 to 8) and no length, followed by the runs of frames in order.
inline std::string hand_made_flac(int stream_rate, int channels, const std::vector<FlacFrames>& runs) {
  int largest = 16;
  for (const FlacFrames& run : runs) largest = std::max(largest, run.samples);
  std::string info;
  flac_detail::put_big_endian(info, 16, 2);                                   // smallest block
  flac_detail::put_big_endian(info, static_cast<std::uint64_t>(largest), 2);  // largest block
  flac_detail::put_big_endian(info, 0, 3);                                    // frame sizes: not known
  flac_detail::put_big_endian(info, 0, 3);
  // Rate (20 bits), channels - 1 (3), bits per sample - 1 (5), samples in all (36: 0).
  const std::uint64_t packed = (static_cast<std::uint64_t>(stream_rate) << 44) |
                               (static_cast<std::uint64_t>(channels - 1) << 41) | (std::uint64_t{15} << 36);
  flac_detail::put_big_endian(info, packed, 8);
  info.append(16, '\0');  // no MD5 signature
  std::string out = "fLaC";
  out.push_back('\x80');  // the last metadata block, STREAMINFO
  flac_detail::put_big_endian(out, info.size(), 3);
  out += info;
  std::uint64_t sample = 0;
  for (const FlacFrames& run : runs) {
    for (int i = 0; i < run.count; ++i) {
      out += flac_detail::frame(sample, run.samples, run.rate, channels);
      sample += static_cast<std::uint64_t>(run.samples);
    }
  }
  return out;
}

}  // namespace velmora::testing
