// The error of one language-model request and of a summary run: a kind that callers
// branch on, and the text that the run stores and the user reads.
#pragma once

#include <string>

namespace velmora::summary {

struct SummaryError {
  enum class Kind {
    Failed,     // anything not named below
    Cancelled,  // the run's cancellation fired (seen by the client, the processor or the built-in engine)
    TimedOut,   // a request ran over its time limit (the HTTP request or the built-in generation)
  };
  Kind kind = Kind::Failed;
  std::string message;

  static SummaryError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static SummaryError cancelled(std::string message) { return {Kind::Cancelled, std::move(message)}; }
  static SummaryError timed_out(std::string message) { return {Kind::TimedOut, std::move(message)}; }

  bool operator==(const SummaryError&) const = default;
};

// What a request or a run answers once the run's cancellation has fired:
// "Summary generation was cancelled", of kind Cancelled.
inline SummaryError summary_cancelled_error() { return SummaryError::cancelled("Summary generation was cancelled"); }

}  // namespace velmora::summary
