// The last checkpoint of a recording that the program's exit leaves unfinalised: the
// audio its saver holds (its buffer, what its encoder holds back, and the checkpoints a
// full disk kept in memory) is written where it can be, and what cannot be written is
// recorded, so that the recovery joins everything that reached a file and says how much
// did not.
//
// Where the files go, in order: the meeting folder's ".checkpoints"; when that refuses
// them, a folder of the data folder for this meeting (checkpoint_fallback.h). What no
// folder takes is recorded as seconds never written in the meeting folder's recovery
// record (rewritten in place, which a full disk still allows), else in the data folder's.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "audio/saving/incremental_saver.h"

namespace velmora::audio {

struct ExitCheckpointOutcome {
  // False when the exit gave up: waiting for the saver (what it held may or may not have
  // been written meanwhile; the saver's record says how far it had come), or on its own
  // encode at the limit.
  bool finished = true;
  // Held audio that reached no file; when the exit gave up, what had reached none when it
  // did (0 when it could not tell).
  double unwritten_seconds = 0.0;
  // The data folder's folder that took checkpoints the meeting folder refused.
  std::optional<std::filesystem::path> written_elsewhere;

  // Some of the recording's audio may be missing from every file.
  bool lost() const { return !finished || unwritten_seconds > 0.0; }
};

// What went into the data folder of the checkpoints that a meeting folder refused.
struct HeldAudioElsewhere {
  std::filesystem::path folder;  // the data folder's folder for this meeting; empty: none could be made
  double seconds = 0.0;          // the audio of the checkpoints written there
  std::string error;             // why what is still held could not go there; empty: all went
};

// True when all of `saver`'s audio is encoded and only the files of its held
// checkpoints were refused (a full disk, say).
bool only_files_refused(const IncrementalAudioSaver& saver);

// For such a saver, writes the held checkpoints into the data folder's folder for this
// meeting, made for it when needed (checkpoint_fallback.h), with a recovery record kept
// current there; those it cannot write stay held. None when there is nothing such to
// write, no data folder to write to, or `stop` has fired. Logs it. Blocking. The stop
// and the exit both use it, so that the recovery finds the audio either of them held.
std::optional<HeldAudioElsewhere> write_held_in_data_folder(IncrementalAudioSaver& saver, std::stop_token stop);

// Writes what `saver` holds as one more checkpoint that ends its stream, then nothing
// more (the caller holds the saver's lock). `stop` ends an encode in progress (the
// outcome is then not `finished`, and the samples not written are counted and recorded).
// Never fails; logs every step. Blocking.
ExitCheckpointOutcome write_held_audio_at_exit(IncrementalAudioSaver& saver, std::stop_token stop);

// Records in the recovery record of `saver`'s meeting folder (else of its folder in the
// data folder, made for it when needed) that `seconds` of the recording reached no
// checkpoint file. False when neither takes it (logged). Blocking.
bool record_unwritten_audio(const IncrementalAudioSaver& saver, double seconds);

}  // namespace velmora::audio
