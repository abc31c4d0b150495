// After an unlock that followed refused attempts: one desktop notification
// through the session bus's notification service, in the user's language,
// saying how many and when the last was; said in the log where no service
// takes it.
#pragma once

#include <cstdint>
#include <string>

namespace lockauth {

// "2 failed attempts to unlock while the screen was locked; the last at
// 14:32", the time in `timeFormat` (g_date_time_format's).
std::string refusal_sentence(uint32_t refused, int64_t lastRefused, const std::string& timeFormat);
// Sends `sentence` as a notification, waiting at most a moment; false
// (with the sentence and why on standard error) when none was shown.
bool notify_refusals(const std::string& sentence);

}  // namespace lockauth
