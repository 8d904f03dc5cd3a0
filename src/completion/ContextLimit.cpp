/*
 * Recognises a "too long" error by its wording, looks for a limit in it, and works out how many of
 * the newest messages to keep. keepCount sums estimate() over the history against that limit, or
 * falls back to half.
 */
#include "completion/ContextLimit.h"

#include <QRegularExpression>

bool ContextLimit::isTooLong(const QString& error) {
    static const QRegularExpression words(
        QStringLiteral("context_length_exceeded|maximum context length|context length|context window|"
                       "prompt is too long|too many tokens|превыш\\w* контекст"),
        QRegularExpression::CaseInsensitiveOption);
    return words.match(error).hasMatch();
}

std::optional<qint64> ContextLimit::limitIn(const QString& error) {
    // Up to 24 non-digits may stand between the words and the number: "maximum context length is
    // 8192 tokens" gives 8192. Nine digits at most always fit qint64.
    static const QRegularExpression limit(
        QStringLiteral("(?:maximum context length|context length|context window|limit)\\D{0,24}?(\\d{3,9})"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = limit.match(error);
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 value = m.captured(1).toLongLong();
    return value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

qint64 ContextLimit::estimate(const Message& m) {
    return m ? qint64(json::dump(*m).size()) / 4 + 4 : 0;
}

int ContextLimit::keepCount(const std::vector<Message>& history, std::optional<qint64> limit) {
    const int all = int(history.size());
    if (all <= 1)
        return all;
    const int half = std::max(1, all / 2);
    if (!limit)
        return half;
    // A limit of 8192 leaves 8192 - 819 = 7373.
    const qint64 budget = *limit - *limit / 10;
    qint64 used = 0;
    int n = 0;
    // Goes from the newest back and stops at the first message that does not fit, so what is kept
    // has no gaps.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        used += estimate(*it);
        if (used > budget)
            break;
        ++n;
    }
    // The estimate said it all fits, which the service denied: half then.
    if (n >= all)
        return half;
    // The newest message is sent even if it alone exceeds the budget.
    return std::max(1, n);
}
