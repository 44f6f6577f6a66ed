// The exit decision: what closing the main window does about a published address. A pure
// function, apart from the message box, used by CPelioDlg (QueryExit, OnCommitDataRequest).
//
// Nothing is decided (Close) when the decision has been taken already, when the address does not
// count as published, or when addresses are only looked up. Otherwise ExitAuto 1, or a question
// that may not be shown, acts on ExitOpen: 1 keeps the address published, 0 withdraws it. Else
// the user is asked "make it unpublished?" (Ask) and the answer decides: Yes withdraws, No keeps,
// Cancel keeps the window open; a box that fails closes without a decision.
#pragma once

namespace pelio {

struct ExitFacts
{
    bool decided = false;     // the decision has been taken (IsExiting)
    bool isWwwOpen = false;   // the address counts as published
    bool isIpGetOnly = false; // Settings::IsIpGetOnly
    bool exitAuto = false;    // Settings::ExitAuto
    bool exitOpen = false;    // Settings::ExitOpen
    bool canAsk = true;       // a question may be shown
};

// The answer to the exit question; None while it has not been asked.
enum class ExitAnswer
{
    None,
    Yes,
    No,
    Cancel,
    Failed
};

enum class ExitStep
{
    Close,    // close; nothing to withdraw or keep
    Ask,      // show the question, then decide again with its answer
    Withdraw, // stop the workers and withdraw the address at once
    Keep,     // stop the workers and leave the address published
    Cancel    // the window stays open
};

ExitStep DecideExit(const ExitFacts& facts, ExitAnswer answer = ExitAnswer::None);

} // namespace pelio
