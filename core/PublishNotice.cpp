#include "core/PublishNotice.h"

#include "core/TrayState.h"

namespace pelio {

std::optional<Notice> NoticeAfterTry(const TryFacts& facts)
{
    if (!facts.succeeded) {
        if (facts.failingBefore)
            return std::nullopt; // once per run of failures, not per retry
        const std::string cause = facts.cause.empty() ? std::string("原因不明") : TrayLine(facts.cause);
        return Notice{NoticeKind::Failure, facts.online ? "公開に失敗しました" : "非公開にできませんでした",
                      cause + "\n時間をおいて再試行します。"}; // "tried again after a while"
    }
    if (facts.failingBefore) {
        if (!facts.online)
            return Notice{NoticeKind::Failure, "非公開にしました", "再試行で非公開のページを置きました。"};
        return Notice{NoticeKind::Failure, "公開できました",
                      "再試行でアドレス " + TrayLine(facts.address) + " を公開しました。"};
    }
    if (facts.online && facts.address != facts.lastLanded)
        return Notice{NoticeKind::Address, "アドレスを公開しました",
                      "新しいアドレス " + TrayLine(facts.address) + " を公開しました。"};
    return std::nullopt;
}

Notice WithdrawalFailedNotice()
{
    // "Switching to unpublished failed." / "The page may still be published on the server."
    return {NoticeKind::Withdrawal, "非公開設定にできませんでした。",
            "サーバーのページは公開されたままの可能性があります。"};
}

} // namespace pelio
