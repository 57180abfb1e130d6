#include "audio/recovery/recovery_parts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "audio/decoder/decode_bound.h"
#include "audio/ffmpeg/aac_check.h"
#include "audio/ffmpeg/aac_salvage.h"
#include "audio/ffmpeg/aac_silence.h"
#include "audio/recovery/checkpoint_rebuild.h"
#include "audio/saving/checkpoint_names.h"
#include "audio/saving/incremental_saver.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecoveryPartsTarget = "app_lib::audio::incremental_saver";
constexpr std::int64_t kFrameSize = 1024;  // samples an AAC-LC packet plays
// The most a checkpoint holds: the saver's 30 s, a window's overfill and room to spare.
constexpr double kMaxCheckpointSeconds = 31.0;
// No checkpoint of ours lists more packets (31 s at 96 kHz): a file that does is not
// decoded to find out.
constexpr std::uint64_t kMaxCheckpointPackets = 3'000;

struct Candidate {
  fs::path file;
  bool own = true;
  std::optional<std::uint64_t> slot;
  bool named = false;  // its name is the one the saver gives its number
  bool regular = false;
  std::optional<ffmpeg::AacCheck> check;         // none: not readable as AAC in MP4 at all
  std::string unreadable;                        // why, when `check` is none
  std::optional<ffmpeg::AacStreamShape> stated;  // the stream its header states, when it can be read
  std::optional<std::chrono::system_clock::time_point> written;
  // What of it decodes as the recording's own stream, once asked (damaged ones only).
  mutable std::optional<ffmpeg::SalvagedAac> salvaged;

  bool plays() const { return check && check->whole(); }
  std::int64_t samples() const { return std::llround(check->length.seconds * check->length.sample_rate); }
};

using StreamShape = ffmpeg::AacStreamShape;

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

Candidate inspect(const FoundCheckpoint& found) {
  Candidate c;
  c.file = found.file;
  c.own = found.own;
  c.slot = checkpoint_slot(found.file);
  c.named = c.slot && *c.slot <= UINT32_MAX &&
            found.file.filename() == checkpoint_file_name(static_cast<std::uint32_t>(*c.slot));
  struct stat st {};
  const bool exists = ::lstat(found.file.c_str(), &st) == 0;
  c.regular = exists && S_ISREG(st.st_mode);
  if (exists) c.written = modified_at(st);
  if (!c.regular) {
    c.unreadable = "not a regular file";
    return c;
  }
  auto check = ffmpeg::check_aac_file(found.file, kMaxCheckpointPackets);
  if (check) {
    c.check = std::move(*check);
    c.stated = StreamShape{c.check->length.sample_rate, c.check->channels};
  } else {
    c.unreadable = check.error();
    c.stated = ffmpeg::stated_aac_stream(found.file);
  }
  return c;
}

// True when the two regular files hold the same bytes.
bool same_bytes(const Candidate& a, const Candidate& b) {
  std::error_code ec, ec2;
  if (!a.regular || !b.regular || fs::file_size(a.file, ec) != fs::file_size(b.file, ec2) || ec || ec2) return false;
  std::ifstream x(a.file, std::ios::binary), y(b.file, std::ios::binary);
  std::vector<char> bx(64 * 1024), by(64 * 1024);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
  return x.eof() && y.eof();
}

// The recording's stream: the shape most of its numbered checkpoints that play have
// (the lowest-numbered one's among equals); the record's rate, mono, when none plays.
StreamShape stream_shape(const std::vector<Candidate>& numbered, const RecoveryRecord& record) {
  std::map<std::pair<std::uint32_t, int>, int> counts;
  for (const auto& c : numbered) {
    if (c.plays()) ++counts[{c.stated->sample_rate, c.stated->channels}];
  }
  StreamShape best;
  int most = 0;
  for (const auto& c : numbered) {
    if (!c.plays()) continue;
    const int n = counts[{c.stated->sample_rate, c.stated->channels}];
    if (n > most) {
      best = *c.stated;
      most = n;
    }
  }
  if (most > 0) return best;
  const bool usual = record.sample_rate >= 8'000 && record.sample_rate <= 96'000;
  return {usual ? record.sample_rate : kSaverSampleRate, 1};
}

// A checkpoint's length in samples: the record's when the recording's full checkpoints
// (every one before the last) agree with it, else theirs (the median; the first's, which
// lacks what the encoder held back, when no other is full); bounded.
std::int64_t checkpoint_length(const std::vector<const Candidate*>& ours, std::uint64_t last_slot,
                               const RecoveryRecord& record, std::uint32_t rate) {
  std::map<std::uint64_t, const Candidate*> by_slot;
  for (const auto* c : ours) by_slot.emplace(*c->slot, c);
  std::vector<std::int64_t> full;
  std::optional<std::int64_t> first;
  for (const auto& [slot, c] : by_slot) {
    if (slot >= last_slot) continue;
    if (slot == 0) {
      first = c->samples();
    } else {
      full.push_back(c->samples());
    }
  }
  const auto recorded = static_cast<std::int64_t>(std::min<std::uint64_t>(record.checkpoint_samples, INT64_MAX));
  std::int64_t length = recorded;
  std::optional<std::int64_t> measured = first;
  if (!full.empty()) {
    // Their median, then the mean of those near it: each holds a whole number of frames,
    // a frame more or less than where the saver cut.
    const auto middle = full.begin() + static_cast<std::ptrdiff_t>((full.size() - 1) / 2);
    std::nth_element(full.begin(), middle, full.end());
    const std::int64_t median = *middle;
    double sum = 0.0;
    int near = 0;
    for (auto length : full) {
      if (std::llabs(length - median) > 2 * kFrameSize) continue;
      sum += static_cast<double>(length);
      ++near;
    }
    measured = std::llround(sum / near);
  }
  // The record's figure is where the saver cut; the files hold a frame or two more or less.
  if (measured && std::llabs(*measured - recorded) > std::max<std::int64_t>(3 * kFrameSize, recorded / 20)) {
    length = *measured;
  }
  const auto most = static_cast<std::int64_t>(kMaxCheckpointSeconds * rate);
  return std::clamp(length, kFrameSize, most);
}

// The recording's stream as the encoder makes it: its silence frame and its delay, made
// once they are needed.
class StreamSilence {
 public:
  explicit StreamSilence(std::uint32_t rate) : rate_(rate) {}

  std::expected<const ffmpeg::AacSilence*, std::string> get() {
    if (!silence_) {
      auto made = ffmpeg::aac_silence(rate_);
      if (!made) return std::unexpected(made.error());
      silence_ = std::move(*made);
    }
    return &*silence_;
  }

  // What of `c` decodes as the recording's own stream: nothing unless its header states
  // that stream. Read once.
  std::expected<const ffmpeg::SalvagedAac*, std::string> salvage(const Candidate& c, const StreamShape& shape,
                                                                 std::size_t max_packets) {
    if (!c.salvaged) {
      c.salvaged.emplace();
      if (c.regular && c.stated == shape) {
        auto made = get();
        if (!made) return std::unexpected(made.error());
        *c.salvaged = ffmpeg::salvage_aac_packets(c.file, (*made)->format, max_packets);
      }
    }
    return &*c.salvaged;
  }

 private:
  std::uint32_t rate_;
  std::optional<ffmpeg::AacSilence> silence_;
};

// The packets a damaged checkpoint's salvage reads at most: twice a checkpoint's.
std::size_t salvage_limit(std::int64_t checkpoint_samples) {
  return 2 * static_cast<std::size_t>(checkpoint_samples / kFrameSize + 2);
}

std::size_t decoding_packets(const ffmpeg::SalvagedAac& salvaged) {
  return static_cast<std::size_t>(std::count(salvaged.decodes.begin(), salvaged.decodes.end(), true));
}

// Writes the parts.
class PartBuilder {
 public:
  PartBuilder(RecoveryParts& out, std::int64_t checkpoint_samples, const fs::path& work_folder, std::uint64_t last_slot,
              StreamSilence& silence, StreamShape shape)
      : out_(out),
        checkpoint_samples_(checkpoint_samples),
        work_folder_(work_folder),
        last_slot_(last_slot),
        silence_(silence),
        shape_(shape) {}

  // The packets of checkpoint `slot` when nothing of it tells its length.
  std::size_t nominal_packets(std::uint64_t slot) {
    return static_cast<std::size_t>(place_start(slot + 1) - place_start(slot));
  }

  void whole(const Candidate& c) {
    out_.parts.push_back({c.file, c.check->length});
    out_.placed_seconds += c.check->length.seconds;
    ++out_.with_audio;
  }

  // Silence in the place of the checkpoints `from` ... `to` - 1, none of which is there:
  // in pieces of at most `kRebuiltPiecePackets`, each piece of a length written once.
  std::expected<void, std::string> fill_gap(std::uint64_t from, std::uint64_t to) {
    VL_WARN(kRecoveryPartsTarget, "Checkpoints {} to {} are missing; silence keeps their place", from, to - 1);
    if (auto made = silence_.get(); !made) return std::unexpected(made.error());
    std::uint64_t packets = place_start(to) - place_start(from);
    bool starts = from == 0;
    while (packets > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(packets, kRebuiltPiecePackets));
      auto piece = silence_piece(n, starts);
      if (!piece) return std::unexpected(piece.error());
      out_.parts.push_back((*piece)->part);
      out_.silent_seconds += (*piece)->silent_seconds;
      out_.placed_seconds += (*piece)->part.length.seconds;
      packets -= n;
      starts = false;
    }
    out_.placed_uncertainty += static_cast<double>((to - from) * kFrameSize) / rate();
    return {};
  }

  // A checkpoint in the place of the damaged `c`, from what of it decodes as the
  // recording's own stream when it is a regular file that states it.
  std::expected<void, std::string> replace(const Candidate& c) {
    const std::uint64_t slot = *c.slot;
    if (!c.regular && slot == last_slot_) return {};  // the last one's place ends the recording
    auto made = silence_.get();
    if (!made) return std::unexpected(made.error());
    auto salvaged = silence_.salvage(c, shape_, salvage_limit(checkpoint_samples_));
    if (!salvaged) return std::unexpected(salvaged.error());
    const std::size_t packets = damaged_length(c, **salvaged);
    if (packets == 0) return {};  // the last one held nothing: it ends the recording where the one before did
    if ((*salvaged)->indexed_packets == 0) out_.placed_uncertainty += static_cast<double>(kFrameSize) / rate();
    const auto target = work_folder_ / checkpoint_file_name(static_cast<std::uint32_t>(slot));
    auto silent = write_rebuilt_checkpoint(**salvaged, packets, slot == 0, **made, target);
    if (!silent) return std::unexpected(fmt::format("Failed to rebuild checkpoint {}: {}", slot, silent.error()));
    auto length = ffmpeg::read_media_length(target);
    if (!length) return std::unexpected(fmt::format("Failed to rebuild checkpoint {}: {}", slot, length.error()));
    const auto& decodes = (*salvaged)->decodes;
    const auto kept = static_cast<std::size_t>(
        std::count(decodes.begin(), decodes.begin() + std::min(packets, decodes.size()), true));
    VL_WARN(kRecoveryPartsTarget, "Checkpoint {} is rebuilt: {:.2f}s, of which {:.2f}s are silence", slot,
            length->seconds, *silent);
    out_.parts.push_back({target, *length});
    out_.silent_seconds += *silent;
    out_.placed_seconds += length->seconds;
    if (kept > (slot == 0 ? 1u : 0u)) ++out_.with_audio;
    return {};
  }

 private:
  struct Piece {
    RecoveryPart part;
    double silent_seconds = 0.0;
  };

  double rate() const { return static_cast<double>(out_.sample_rate); }

  // Where place `k` begins in the stream, in packets from its first (the priming). The
  // encoder gives out a stream's first n whole frames as n - its delay packets, so the
  // first place holds fewer than the others; every place holds one at least.
  std::uint64_t place_start(std::uint64_t k) {
    if (k == 0) return 0;
    auto made = silence_.get();
    const auto delay = static_cast<std::uint64_t>(made ? std::max(0, (*made)->delay_frames) : 0);
    const auto frames = static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) *
                                                   static_cast<std::uint64_t>(checkpoint_samples_) / kFrameSize);
    return std::max(k, frames > delay ? frames - delay : 0);
  }

  std::expected<const Piece*, std::string> silence_piece(std::size_t packets, bool starts) {
    const auto key = std::make_pair(packets, starts);
    if (auto it = pieces_.find(key); it != pieces_.end()) return &it->second;
    auto made = silence_.get();
    if (!made) return std::unexpected(made.error());
    const auto target = work_folder_ / fmt::format("silence_{}{}.mp4", packets, starts ? "_start" : "");
    auto silent = write_rebuilt_checkpoint({}, packets, starts, **made, target);
    if (!silent) return std::unexpected(fmt::format("Failed to rebuild the missing checkpoints: {}", silent.error()));
    auto length = ffmpeg::read_media_length(target);
    if (!length) return std::unexpected(fmt::format("Failed to rebuild the missing checkpoints: {}", length.error()));
    return &pieces_.emplace(key, Piece{{target, *length}, *silent}).first->second;
  }

  // The packets of the damaged `c`: what its sample table lists, else a checkpoint's
  // length, and for the last one (shorter than the others) no more than its size holds
  // at the encoder's bit rate (0 for an empty file).
  std::size_t damaged_length(const Candidate& c, const ffmpeg::SalvagedAac& salvaged) {
    const std::uint64_t slot = *c.slot;
    const std::size_t nominal = nominal_packets(slot);
    if (salvaged.indexed_packets > 0) return std::min(salvaged.indexed_packets, 2 * nominal);
    if (!c.regular || slot != last_slot_) return nominal;
    std::error_code ec;
    const auto bytes = fs::file_size(c.file, ec);
    auto made = silence_.get();
    const double bit_rate = static_cast<double>(made ? (*made)->format.bit_rate : ffmpeg::kAacBitRate);
    const double seconds = ec ? 0.0 : static_cast<double>(bytes) * 8.0 / bit_rate;
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate() / kFrameSize));
    if (frames == 0) return 0;
    return std::min(frames + (slot == 0 ? 1 : 0), nominal);
  }

  RecoveryParts& out_;
  std::int64_t checkpoint_samples_;
  const fs::path& work_folder_;
  std::uint64_t last_slot_;
  StreamSilence& silence_;
  StreamShape shape_;
  std::map<std::pair<std::size_t, bool>, Piece> pieces_;
};

// Whether checkpoint `c` lies within what the recording could reach: its records' count
// of files, the time from its start to the file's own, and one meeting's 24 hours.
class Reach {
 public:
  Reach(const RecordingFacts& facts, std::int64_t checkpoint_samples, std::uint32_t rate)
      : facts_(facts), checkpoint_seconds_(static_cast<double>(checkpoint_samples) / rate) {}

  bool within(const Candidate& c) const {
    const auto slot = static_cast<double>(*c.slot);
    if (slot * checkpoint_seconds_ > kMaxMeetingSeconds) return false;
    if (facts_.checkpoint_count && *c.slot > *facts_.checkpoint_count) return false;
    if (!facts_.started || !c.written) return true;
    const double elapsed =
        std::chrono::duration<double>(*c.written - *facts_.started).count() + kRecordingClockSlackSeconds;
    return slot <= std::floor(std::max(0.0, elapsed) / checkpoint_seconds_) + 1.0;
  }

 private:
  const RecordingFacts& facts_;
  double checkpoint_seconds_;
};

// Gives each file without a number that holds the same bytes as a numbered one that
// one's number: a copy under another name is the same checkpoint.
void number_the_copies(std::vector<Candidate>& numbered, std::vector<Candidate>& unnamed) {
  std::multimap<std::uintmax_t, const Candidate*> by_size;
  std::error_code ec;
  for (const auto& c : numbered) {
    if (c.regular) {
      const auto size = fs::file_size(c.file, ec);
      if (!ec) by_size.emplace(size, &c);
    }
  }
  std::vector<Candidate> copies, rest;
  for (auto& c : unnamed) {
    const Candidate* original = nullptr;
    if (c.regular) {
      const auto size = fs::file_size(c.file, ec);
      for (auto [it, end] = ec ? decltype(by_size.equal_range(0)){} : by_size.equal_range(size); it != end; ++it) {
        if (same_bytes(c, *it->second)) {
          original = it->second;
          break;
        }
      }
    }
    if (original) {
      VL_INFO(kRecoveryPartsTarget, "{} holds the same bytes as checkpoint {}: the same checkpoint", c.file.string(),
              *original->slot);
      c.slot = original->slot;
      copies.push_back(std::move(c));
    } else {
      rest.push_back(std::move(c));
    }
  }
  for (auto& c : copies) numbered.push_back(std::move(c));
  unnamed = std::move(rest);
}

}  // namespace

bool RecordingFacts::dated_within(std::chrono::system_clock::time_point at, double slack) const {
  return !started || std::chrono::duration<double>(*started - at).count() <= slack;
}

std::expected<RecoveryParts, std::string> recovery_parts(const std::vector<FoundCheckpoint>& found,
                                                         const RecordingFacts& facts, const fs::path& work_folder) {
  std::vector<Candidate> numbered, unnamed;
  for (const auto& file : found) {
    auto c = inspect(file);
    if (c.check && !c.check->whole()) {
      VL_WARN(kRecoveryPartsTarget, "Checkpoint does not play what it states: {}: {}", c.file.string(), c.check->fault);
    }
    (c.slot ? numbered : unnamed).push_back(std::move(c));
  }
  number_the_copies(numbered, unnamed);
  RecoveryParts out;
  const StreamShape shape = stream_shape(numbered, facts.record);
  out.sample_rate = shape.sample_rate;
  auto ours = [&](const Candidate& c) { return c.plays() && c.stated == shape; };
  // Of one number: one that plays first, the meeting folder's, the saver's own name, by path.
  std::stable_sort(numbered.begin(), numbered.end(), [&](const Candidate& a, const Candidate& b) {
    return std::make_tuple(*a.slot, !ours(a), !a.own, !a.named, a.file) <
           std::make_tuple(*b.slot, !ours(b), !b.own, !b.named, b.file);
  });
  std::sort(unnamed.begin(), unnamed.end(), [](const Candidate& a, const Candidate& b) { return a.file < b.file; });
  auto not_ours = [&](const Candidate& c, std::uint32_t& count, const char* why) {
    ++count;
    VL_WARN(kRecoveryPartsTarget, "Not a checkpoint of this recording ({}); left out and kept: {}", why,
            c.file.string());
  };
  // The meeting folder's files as the reach takes their times; a kept set's, as its record.
  auto dated_before = [&](const Candidate& c) {
    return c.written && !facts.dated_within(*c.written, c.own ? kRecordingClockSlackSeconds : kStartToleranceSeconds);
  };

  std::vector<const Candidate*> playing;
  std::uint64_t last_present = 0;
  for (const auto& c : numbered) {
    if (ours(c) && !dated_before(c)) playing.push_back(&c);
    last_present = std::max(last_present, *c.slot);
  }
  const std::int64_t checkpoint_samples = checkpoint_length(playing, last_present, facts.record, shape.sample_rate);
  const Reach reach(facts, checkpoint_samples, shape.sample_rate);
  StreamSilence silence(shape.sample_rate);

  // One file for each place.
  struct Place {
    const Candidate* file;
    bool plays;
  };
  std::map<std::uint64_t, Place> places;
  for (std::size_t i = 0; i < numbered.size();) {
    std::size_t end = i;
    while (end < numbered.size() && *numbered[end].slot == *numbered[i].slot) ++end;
    const auto copies = std::span(numbered).subspan(i, end - i);
    i = end;
    const Candidate* chosen = nullptr;
    std::vector<const Candidate*> candidates;  // the copies that may stand in the place
    for (const auto& c : copies) {
      if (dated_before(c)) {
        not_ours(c, out.before_start, "it is dated before the recording began");
      } else if (!reach.within(c)) {
        not_ours(c, out.beyond_reach, "its number lies beyond what the recording could reach");
      } else if (c.plays() ? !ours(c) : c.stated && c.stated != shape) {
        not_ours(c, out.other_format, "another format");
      } else {
        candidates.push_back(&c);
      }
    }
    if (candidates.empty()) continue;
    const bool plays = ours(*candidates.front());
    chosen = candidates.front();
    if (!plays && candidates.size() > 1) {
      // Of damaged copies, the one that keeps the most audio (the first of equals).
      std::size_t best = 0;
      for (const auto* c : candidates) {
        auto salvaged = silence.salvage(*c, shape, salvage_limit(checkpoint_samples));
        if (!salvaged) return std::unexpected(salvaged.error());
        if (const auto kept = decoding_packets(**salvaged); kept > best) {
          best = kept;
          chosen = c;
        }
      }
    }
    places.emplace(*chosen->slot, Place{chosen, plays});
    for (const auto* c : candidates) {
      if (c == chosen || same_bytes(*c, *chosen)) continue;  // one checkpoint, in two places
      ++out.set_aside;
      VL_WARN(kRecoveryPartsTarget, "A second copy of checkpoint {} differs from the one joined; kept aside: {}",
              *c->slot, c->file.string());
    }
  }

  const std::uint64_t last_slot = places.empty() ? 0 : places.rbegin()->first;
  PartBuilder builder(out, checkpoint_samples, work_folder, last_slot, silence, shape);
  std::uint64_t next = 0;  // the first place not given yet
  for (const auto& [slot, place] : places) {
    // What stands last and is not a file of the recording's (a link, a pipe) holds
    // nothing to give room to, nor the gap before it.
    const bool ends_nowhere = !place.plays && !place.file->regular && slot == last_slot;
    if (slot > next && !ends_nowhere) {
      if (auto filled = builder.fill_gap(next, slot); !filled) return std::unexpected(filled.error());
    }
    next = slot + 1;
    ++out.chunks;
    if (place.plays) {
      builder.whole(*place.file);
      continue;
    }
    ++out.left_out;
    const auto& c = *place.file;
    if (c.regular) {
      VL_WARN(kRecoveryPartsTarget, "Checkpoint cannot be read and is kept: {}: {}", c.file.string(),
              c.check ? c.check->fault : c.unreadable);
    } else {
      VL_WARN(kRecoveryPartsTarget, "Checkpoint is not a regular file and is left out: {}", c.file.string());
    }
    if (auto built = builder.replace(c); !built) return std::unexpected(built.error());
  }
  for (const auto& c : unnamed) {
    if (dated_before(c)) {
      not_ours(c, out.before_start, "it is dated before the recording began");
    } else if (ours(c)) {
      ++out.chunks;
      out.parts.push_back({c.file, c.check->length});
      ++out.with_audio;
    } else if (c.plays()) {
      not_ours(c, out.other_format, "another format");
    } else {
      ++out.chunks;
      ++out.left_out;
      VL_WARN(kRecoveryPartsTarget, "Checkpoint cannot be read and is kept: {}: {}", c.file.string(),
              c.check ? c.check->fault : c.unreadable);
    }
  }
  return out;
}

}  // namespace velmora::audio
