/*
 * Builds the update request and sorts the provider's answer into a verdict. The request side
 * refuses text that would break the HTTP header and replaces the address parameter of the
 * configured query. The answer side takes the first line of the body apart and tests it in a fixed
 * order: fatal codes, server trouble, HTTP status, then success, with Failed for whatever is left.
 */
#include "dns/Dyndns2Rules.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/LogSafe.h"
#include "trace/HttpsTraceRules.h"
#include "trace/TraceRules.h"

namespace pelio {

namespace {

constexpr std::size_t kMaxCauseBytes = 200;
constexpr int kHttpOk = 200;
constexpr int kHttpUnauthorized = 401;

// The code is compared with the whole first word of the answer, case included.
struct FatalCode
{
    std::string_view code;
    std::string_view mend;
};

// What to mend for each fatal answer.
constexpr std::array kFatalCodes{
    // the user name or password is wrong: check them in the settings
    FatalCode{"badauth", "ユーザー名かパスワードが違います。設定のユーザー名とパスワードを確認してください。"},
    // the account has no such host name: check the host name in the server setting
    FatalCode{"nohost", "このホスト名はアカウントにありません。サーバーの指定のホスト名を確認してください。"},
    // the host name is not a fully qualified domain name
    FatalCode{"notfqdn", "ホスト名が完全なドメイン名ではありません。サーバーの指定のホスト名を確認してください。"},
    // the host name is blocked for abuse: have the provider lift the block
    FatalCode{"abuse", "ホスト名が不正利用のため止められています。プロバイダーで解除してください。"},
    // the update needs a paid account: check the contract with the provider
    FatalCode{"!donator", "この更新は有料アカウントでしか使えません。プロバイダーの契約を確認してください。"},
    // the provider does not take this update request: check the server setting
    FatalCode{"badagent", "プロバイダーがこの更新の要求を受け付けません。サーバーの指定を確認してください。"},
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
// count as control characters.
bool HasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The query without its "myip" parameters.
std::string WithoutMyIp(std::string_view query)
{
    std::string kept;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (!pair.empty() && pair != "myip" && !pair.starts_with("myip="))
            kept += (kept.empty() ? "" : "&") + std::string(pair);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return kept;
}

Dyndns2Answer Answer(Dyndns2Verdict verdict, std::string code, std::string cause)
{
    Dyndns2Answer answer;
    answer.verdict = verdict;
    answer.code = std::move(code);
    answer.cause = std::move(cause);
    return answer;
}

} // namespace

// An IPv6 address shows the effect: "2001:db8::1" becomes "2001%3Adb8%3A%3A1", as ':' is 0x3A.
std::string PercentEncode(std::string_view value)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[u >> 4];
            encoded += kHex[u & 0xf];
        }
    }
    return encoded;
}

std::optional<std::string> Dyndns2Request(const Dyndns2ServerAddress& server, std::string_view address,
                                          std::string_view user, std::string_view password, std::string_view userAgent)
{
    // Basic authorization splits at the first ':', so one in the user name would move the rest of
    // it into the password; a ':' in the password does no harm. A CR or LF would end a header line
    // early, so the texts written unencoded are tested as well. The address needs no test, since
    // it is percent-encoded.
    if (user.find(':') != std::string_view::npos || HasControl(user) || HasControl(password) || HasControl(userAgent) ||
        HasControl(server.host) || HasControl(server.path) || HasControl(server.query))
        return std::nullopt;
    std::string query = WithoutMyIp(server.query);
    query += (query.empty() ? "myip=" : "&myip=") + PercentEncode(address);
    const QByteArray credentials =
        QByteArray::fromStdString(std::string(user) + ":" + std::string(password)).toBase64();
    return "GET " + server.path + "?" + query + " HTTP/1.1\r\nHost: " + HttpHost(server.host, server.port) +
           "\r\nAuthorization: Basic " + credentials.toStdString() + "\r\nUser-Agent: " + std::string(userAgent) +
           "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
}

Dyndns2Answer ClassifyDyndns2Answer(int status, std::string_view reason, std::string_view body, std::string_view sent)
{
    // Without a line break, find() gives npos and the limit applies instead. A CR before the line
    // break is trimmed off.
    const std::string_view line = Trimmed(body.substr(0, std::min(body.find('\n'), kMaxDyndns2Body)));
    const std::size_t space = line.find_first_of(" \t");
    const std::string code(line.substr(0, space));
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : Trimmed(line.substr(space));
    const std::string cause = LogSafe(line, LineBreaks::Escape, kMaxCauseBytes);

    const auto fatal = std::find_if(kFatalCodes.begin(), kFatalCodes.end(),
                                    [&](const FatalCode& entry) { return entry.code == code; });
    // Tested before the status, because a fatal code counts in a reply of whatever status. A 401
    // whose code starts with "good" is let past and ends as Failed at the status test.
    if (fatal != kFatalCodes.end() || (status == kHttpUnauthorized && !code.starts_with("good"))) {
        // A 401 without a fatal code borrows the first entry, so "badauth" must stay at the head
        // of the table.
        const FatalCode& entry = fatal != kFatalCodes.end() ? *fatal : kFatalCodes.front();
        Dyndns2Answer answer =
            Answer(Dyndns2Verdict::Fatal, std::string(entry.code),
                   fatal != kFatalCodes.end()
                       ? cause
                       : "HTTP " + std::to_string(status) + " " + LogSafe(reason, LineBreaks::Escape, kMaxCauseBytes));
        answer.mend = std::string(entry.mend);
        return answer;
    }
    // Also ahead of the status test: "911" in a 500 reply is server trouble, not an ordinary
    // failure.
    if (code == "dnserr" || code == "911")
        return Answer(Dyndns2Verdict::ServerTrouble, code, cause);
    // Past this point the status is 200. The cause joins status and answer, as in "HTTP 503
    // Service Unavailable: busy".
    if (status != kHttpOk)
        return Answer(Dyndns2Verdict::Failed, code,
                      "HTTP " + std::to_string(status) + " " + LogSafe(reason, LineBreaks::Escape, kMaxCauseBytes) +
                          (cause.empty() ? "" : ": " + cause));
    if ((code == "good" || code == "nochg") && (rest.empty() || SameIpAddress(rest, sent))) {
        Dyndns2Answer answer = Answer(Dyndns2Verdict::Landed, code, cause);
        answer.address = std::string(sent);
        return answer;
    }
    // Takes unknown codes, a success code with another address, and an empty first line, which
    // would otherwise leave the log without a cause.
    return Answer(Dyndns2Verdict::Failed, code, cause.empty() ? "an empty answer" : cause);
}

// The code stays empty because no provider has answered. The verdict is Fatal since the same
// credentials would be turned down again on each try.
Dyndns2Answer UnsendableCredentials()
{
    Dyndns2Answer answer = Answer(Dyndns2Verdict::Fatal, "", "the user name holds ':' or a control character");
    // the user name may not hold ':' or control characters: check the user name and password
    answer.mend = "ユーザー名に「:」や制御文字は使えません。ユーザー名とパスワードを確認してください。";
    return answer;
}

} // namespace pelio
