/*
 * Turns the facts and the answer into one step by tests in order of precedence, the first match
 * returning, so the answer counts only when the facts leave the question open.
 */
#include "core/ExitDecision.h"

namespace pelio {

ExitStep DecideExit(const ExitFacts& facts, ExitAnswer answer)
{
    if (facts.decided || !facts.isWwwOpen || facts.isIpGetOnly)
        return ExitStep::Close;
    if (facts.exitAuto || !facts.canAsk)
        return facts.exitOpen ? ExitStep::Keep : ExitStep::Withdraw;
    switch (answer) {
    case ExitAnswer::None:
        return ExitStep::Ask;
    case ExitAnswer::Yes:
        return ExitStep::Withdraw;
    case ExitAnswer::No:
        return ExitStep::Keep;
    case ExitAnswer::Cancel:
        return ExitStep::Cancel;
    case ExitAnswer::Failed:
        break;
    }
    return ExitStep::Close;
}

} // namespace pelio
