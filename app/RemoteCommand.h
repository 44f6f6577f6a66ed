// The requests to the copy that runs (app/SingleInstance.h) from a process of the command line:
// `pelio publish`, `pelio unpublish` and `pelio status`, and the hand-over of a second start.
//
// - publish and unpublish ask the copy to do what its window's commands do and end with status 0
//   once it has taken the request; status prints the copy's one-line state (core/StatusLine.h) on
//   standard output and ends with 0 when the page is published, 3 when it is not. Where no copy
//   runs, or it does not answer, one line on standard error says so, and the status is 1.
// - A second start asks the copy to show its window. A copy that cannot show one (it runs
//   without a display, as the user service does) answers so: the second start then says so on
//   standard error, and as a desktop notification where its session bus has a notification
//   service, and still ends with 0, for a start that handed over went well.
// - The copy's answers are the texts below; AnswerText() makes the status answer.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/CommandLine.h"
#include "core/StatusLine.h"

namespace pelio {

inline constexpr int kNotPublishedStatus = 3;
inline constexpr int kNoCopyStatus = 1;

// The copy's answers: to "show", where it showed its window and where it has none to show; to
// "publish", "unpublish" and "reload", once it has taken them and while it is ending.
inline constexpr std::string_view kShownAnswer = "shown";
inline constexpr std::string_view kNoWindowAnswer = "no-window";
inline constexpr std::string_view kTakenAnswer = "taken";
inline constexpr std::string_view kEndingAnswer = "ending";

// The answer to "status", and back (nothing for any other text).
std::string StatusAnswer(const StatusReport& report);
std::optional<StatusReport> ParseStatusAnswer(std::string_view answer);

// publish, unpublish or status: the exit status.
int RunRemoteCommand(const CommandLine& line, std::FILE* out, std::FILE* err);

// The second start beside a copy that runs: asks it to show its window, and says what could not
// be done. `argc` and `argv` for the Qt object a notification needs.
void HandOverToRunningCopy(int argc, char** argv, std::FILE* err);

} // namespace pelio
