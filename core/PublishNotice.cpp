#include "core/PublishNotice.h"

#include "core/TrayState.h"

namespace pelio {

namespace {

// "until the settings change, tried once every 10 minutes" (the back-off's longest step)
const std::string kUntilMended = "設定を変えるまで、10分に1回だけ再試行します。";

// What the try was for: "ftp.example.net にアドレス 203.0.113.7 を公開できませんでした。"
std::string WhatFailed(const TryFacts& facts)
{
    const std::string server = facts.server.empty() ? std::string("（サーバー未設定）") : TrayLine(facts.server);
    if (!facts.online)
        return server + " に非公開のページを置けませんでした。"; // "could not put the offline page on"
    if (facts.address.empty())
        return server + " にページを公開できませんでした。";
    return server + " にアドレス " + TrayLine(facts.address) + " を公開できませんでした。";
}

std::string CauseText(const TryFacts& facts)
{
    return facts.cause.empty() ? std::string("原因不明") : "原因: " + TrayLine(facts.cause);
}

// "not tried again until the settings change" (a provider's fatal answer)
const std::string kNoTryUntilMended = "設定を変えるまで再試行しません。";

// What the user must mend, for the failures that only the user can mend (the server's own words
// of what to mend where it said); what follows a provider's trouble; empty otherwise.
std::string WhatToMend(const TryFacts& facts)
{
    const std::string told = TrayLine(facts.mend);
    switch (facts.failure) {
    case ConnectFailure::LoginRefused:
        return (told.empty() ? std::string("設定のユーザー名とパスワードを確かめてください。") : told) + kUntilMended;
    case ConnectFailure::UpdateRefused:
        return told + kNoTryUntilMended;
    case ConnectFailure::ProviderTrouble:
        return "プロバイダー側の障害のため、10分おいて再試行します。"; // the provider's trouble: again in 10 minutes
    case ConnectFailure::HostKeyUnknown:
        // "check that key X is the server's and add it to ~/.ssh/known_hosts"
        return "鍵 " + TrayLine(facts.hostKey) + " がサーバーのものか確かめて ~/.ssh/known_hosts に加えてください。" +
               kUntilMended;
    case ConnectFailure::HostKeyChanged:
        // "it differs from the key in known_hosts; check that key X is right, then mend known_hosts"
        return "known_hosts の鍵と違います。鍵 " + TrayLine(facts.hostKey) +
               " が正しいか確かめてから known_hosts を直してください。" + kUntilMended;
    case ConnectFailure::None:
    case ConnectFailure::Network:
        break;
    }
    return std::string();
}

std::string FailureSummary(const TryFacts& facts)
{
    switch (facts.failure) {
    case ConnectFailure::LoginRefused:
        return "ログインが拒否されました";
    case ConnectFailure::HostKeyUnknown:
        return "ホスト鍵が登録されていません";
    case ConnectFailure::HostKeyChanged:
        return "ホスト鍵が変わっています";
    case ConnectFailure::UpdateRefused:
        return "更新が拒否されました"; // the update was refused
    case ConnectFailure::None:
    case ConnectFailure::Network:
    case ConnectFailure::ProviderTrouble:
        break;
    }
    return facts.online ? "公開に失敗しました" : "非公開にできませんでした";
}

// Whether the user is told to do the same after both failures.
bool SameThingToDo(ConnectFailure a, ConnectFailure b)
{
    return a == b || (!NeedsTheUser(a) && !NeedsTheUser(b));
}

} // namespace

std::optional<Notice> NoticeAfterTry(const TryFacts& facts)
{
    if (!facts.succeeded) {
        if (facts.failingBefore && SameThingToDo(facts.failure, facts.failureBefore))
            return std::nullopt; // once per run of failures, not per retry
        const std::string mend = WhatToMend(facts);
        return Notice{
            NoticeKind::Failure, FailureSummary(facts),
            WhatFailed(facts) + "\n" + CauseText(facts) + "\n" +
                (mend.empty() ? std::string("時間をおいて再試行します。") : mend)}; // "tried again after a while"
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

std::string FailureLine(const TryFacts& facts)
{
    const std::string mend = WhatToMend(facts);
    return "Err: " + WhatFailed(facts) + CauseText(facts) + (mend.empty() ? std::string() : " " + mend);
}

Notice WithdrawalFailedNotice()
{
    // "Switching to unpublished failed." / "The page may still be published on the server."
    return {NoticeKind::Withdrawal, "非公開設定にできませんでした。",
            "サーバーのページは公開されたままの可能性があります。"};
}

} // namespace pelio
