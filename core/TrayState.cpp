#include "core/TrayState.h"

#include <algorithm>

namespace pelio {

TrayState DecideTrayState(const TrayFacts& facts)
{
    if (facts.underWay)
        return TrayState::Publishing;
    if (facts.failing)
        return NeedsTheUser(facts.failure) ? TrayState::Refused : TrayState::Failed;
    if (facts.isWwwOpen)
        return facts.landed ? TrayState::Published : TrayState::Publishing;
    return TrayState::NotPublished;
}

std::string_view TrayStateText(TrayState state)
{
    switch (state) {
    case TrayState::Published:
        return "公開中";
    case TrayState::Publishing:
        return "更新中";
    case TrayState::Failed:
        return "更新に失敗（再試行待ち）"; // update failed (a retry waits)
    case TrayState::Refused:
        return "ログインが拒否されました（設定の変更待ち）"; // the login was refused (waits for the settings)
    case TrayState::NotPublished:
        break;
    }
    return "非公開";
}

std::string TrayLine(std::string_view line, std::size_t limit)
{
    std::string out;
    out.reserve(std::min(line.size(), limit) + 3);
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Unsigned, because as a negative char the bytes of Japanese text would pass the control
        // character test below and become spaces.
        const auto byte = static_cast<unsigned char>(line[i]);
        if (i >= limit && (byte & 0xC0) != 0x80) { // the next character would pass the limit
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            return out + "…";
        }
        out.push_back(byte < 0x20 || byte == 0x7F ? ' ' : static_cast<char>(byte));
    }
    // A closing CR LF has become two spaces by now: "530 no\r\n" comes out as "530 no".
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string TrayToolTip(const TrayFacts& facts)
{
    const TrayState state = DecideTrayState(facts);
    const bool keyNotTrusted = HostKeyNotTrusted(facts.failure);
    std::string tip = "Pelio: ";
    if (state == TrayState::Refused && keyNotTrusted)
        tip += "ホスト鍵を確認できません（設定の変更待ち）"; // the host key cannot be trusted
    else if (state == TrayState::Refused && facts.failure == ConnectFailure::UpdateRefused)
        tip += "更新が拒否されました（設定の変更待ち）"; // the provider refused the update
    else
        tip += TrayStateText(state);
    tip += facts.ipMode == "WAN" ? "\nWAN: " : "\nLAN: ";
    tip += facts.address.empty() ? std::string("未取得") : TrayLine(facts.address); // not known yet
    tip += "\n最終公開: ";                                                          // last published
    tip += facts.lastSuccess.empty() ? std::string("なし") : TrayLine(facts.lastSuccess);
    if (state == TrayState::Failed || state == TrayState::Refused ||
        (state == TrayState::Publishing && facts.failing)) {
        tip += "\n原因: "; // cause
        tip += facts.lastCause.empty() ? std::string("不明") : TrayLine(facts.lastCause);
        tip += "\nサーバー: "; // the server, and what the failed try put up there
        tip += facts.server.empty() ? std::string("未設定") : TrayLine(facts.server);
        if (!facts.triedOnline)
            tip += "（非公開のページ）";
        else if (!facts.triedAddress.empty())
            tip += "（" + TrayLine(facts.triedAddress) + " を公開）";
        if (state == TrayState::Refused && !facts.mend.empty())
            tip += "\n対処: " + TrayLine(facts.mend); // what to mend, as the server's answer says
    }
    return tip;
}

} // namespace pelio
