// Commands that only `velmora-testhost --with-test-commands` adds, for tests that need
// the back end to do something on request (emit an event, take a while) or that steer
// the host's stand-ins for the desktop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/table.h"
#include "core/events.h"
#include "core/file_io.h"
#include "platform/audio/audio_host.h"
#include "platform/desktop/folder_opener.h"
#include "platform/desktop/url_opener.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/disk/volumes.h"
#include "platform/windows/window_layer.h"

namespace velmora::app {

// What the test host keeps waiting until a test lets it go (`testhost_release`): the
// `testhost_hold` calls, and, while armed, each audio stream a recording opens.
class TesthostHolds {
 public:
  // Tells every window `testhost-held` {held: the number held now, this one included}
  // and waits until the next release. Answers whether the event could be sent.
  std::expected<void, std::string> hold(core::EventSink& events);
  // Lets every held wait go and disarms the stream holds; answers how many it let go.
  std::size_t release();
  void hold_stream_opens();
  bool stream_opens_held();
  // Holds the turn of this process's writers of `path` (core::WriteTurnHold) until the
  // next release: a write of it waits meanwhile, as on a disk that does not answer.
  void hold_writes(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::size_t held_ = 0;
  std::size_t releases_ = 0;
  bool stream_opens_ = false;
  std::vector<std::unique_ptr<core::WriteTurnHold>> write_holds_;
};

// `inner`, but for the opening of input streams, which waits in `holds` while its stream
// holds are armed (a test then knows a recording start is opening its devices).
std::shared_ptr<platform::AudioHost> holding_audio_host(std::shared_ptr<platform::AudioHost> inner,
                                                        std::shared_ptr<TesthostHolds> holds,
                                                        std::shared_ptr<core::EventSink> events);

// The test host's stand-ins for the desktop facilities: it never shows a dialog or
// starts a file manager.
struct TesthostFakes {
  std::shared_ptr<platform::FakeFileDialog> file_dialog = std::make_shared<platform::FakeFileDialog>();
  std::shared_ptr<platform::FakeFolderOpener> folder_opener = std::make_shared<platform::FakeFolderOpener>();
  std::shared_ptr<platform::FakeUrlOpener> url_opener = std::make_shared<platform::FakeUrlOpener>();
  // No windows: window commands answer null and change nothing.
  std::shared_ptr<platform::FakeWindowLayer> window_layer = std::make_shared<platform::FakeWindowLayer>();
  std::shared_ptr<TesthostHolds> holds = std::make_shared<TesthostHolds>();
  // The recordings' audio layer (the system's when null).
  std::shared_ptr<platform::AudioHost> audio_host;
  // The volumes the recording start measures (the system's when null).
  std::shared_ptr<platform::Volumes> volumes;
};

// `testhost_emit_event` {event: text, payload: any JSON (optional), window: text
// (optional; all windows when absent)} emits the event and answers null.
// `testhost_sleep` {ms: unsigned 32-bit integer} answers `ms` after that many
// milliseconds (a long command).
// `testhost_hold` {} is a long command that takes as long as the test wants: it emits
// `testhost-held` {held: the number of calls held now, this one included} to every
// window, waits until the next `testhost_release`, and answers null.
// `testhost_hold_stream_opens` {} arms the stream holds: from then until the next
// `testhost_release`, each audio stream a recording opens waits as `testhost_hold` does
// (telling `testhost-held`) before it opens; answers null.
// `testhost_hold_writes` {path: text} holds the program's writes of the file `path`
// (each waits, as on a disk that does not answer) until the next `testhost_release`;
// answers null once held.
// `testhost_release` {} lets every held call, stream opening and write go, disarms the
// stream holds and answers how many calls it let go.
// `testhost_queue_file_dialog_answer` {path: text (optional), paths: list of texts
// (optional)} queues what the next file dialog of any kind answers: `paths` (a one-file
// dialog or a save takes the first; an empty list cancels), else `path`, or "cancelled"
// when both are absent (where a save writes: `path`); answers null.
// `testhost_opened_folders` {} answers the folders that the file manager was asked to
// show so far, as a list of texts.
// `testhost_opened_urls` {} answers the addresses that the browser was asked to open so
// far, as a list of texts.
// `testhost_generate_summary` {provider: provider id, model: text, apiKey: text
// (optional), systemPrompt: text, userPrompt: text} sends one language-model request
// through the summary client (hosted services at their `--provider-url` bases) and
// answers the reply text or the client's error text.
void register_testhost_commands(commands::CommandTable& table, const TesthostFakes& fakes);

}  // namespace velmora::app
