// Summary errors in test tables, and their printing in failure messages.
#pragma once

#include <expected>
#include <ostream>
#include <string>

#include "summary/summary_error.h"

namespace velmora::summary {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// SummaryError, outside the nested testing. Kinds other than Cancelled and TimedOut print as
// Failed, for example Failed("boom").
inline void PrintTo(const SummaryError& error, std::ostream* os) {
  const char* kind = error.kind == SummaryError::Kind::Cancelled  ? "Cancelled"
                     : error.kind == SummaryError::Kind::TimedOut ? "TimedOut"
                                                                  : "Failed";
  *os << kind << "(\"" << error.message << "\")";
}

namespace testing {

// The std::unexpected converts to a std::expected with any value type, so tables with different
// results can share it.
inline std::unexpected<SummaryError> failure(std::string text) {
  return std::unexpected(SummaryError::failed(std::move(text)));
}
inline std::unexpected<SummaryError> cancellation(std::string text) {
  return std::unexpected(SummaryError::cancelled(std::move(text)));
}
inline std::unexpected<SummaryError> time_out(std::string text) {
  return std::unexpected(SummaryError::timed_out(std::move(text)));
}

}  // namespace testing
}  // namespace velmora::summary
