#include "completion/SseReader.h"

#include "completion/CompletionResponse.h"
#include "platform/Json.h"

#include <algorithm>

bool SseReader::feed(QByteArrayView bytes) {
    if (m_mode == Mode::Unknown) {
        const QByteArrayView start = bytes.trimmed();
        if (start.isEmpty())
            return false;
        m_mode = start.front() == '{' || start.front() == '[' ? Mode::Plain : Mode::Stream;
    }
    if (m_mode != Mode::Stream || m_done)
        return false;
    m_added = false;
    // What was pending holds no line end: only the new bytes are searched, or a long line
    // arriving in many pieces would be scanned again and again.
    const qsizetype scanFrom = m_pending.size();
    m_pending.append(bytes);
    qsizetype from = 0;
    for (qsizetype nl; (nl = m_pending.indexOf('\n', std::max(from, scanFrom))) >= 0; from = nl + 1) {
        QByteArrayView l = QByteArrayView(m_pending).sliced(from, nl - from);
        if (l.endsWith('\r'))
            l.chop(1);
        line(l);
        if (m_done)
            break;
    }
    m_pending.remove(0, from);
    return m_added;
}

void SseReader::line(QByteArrayView l) {
    // Only "data" fields carry the answer; comments (":") and other fields are passed over.
    if (!l.startsWith("data:"))
        return;
    l = l.sliced(5);
    if (l.startsWith(' '))
        l = l.sliced(1);
    if (l.trimmed() == "[DONE]") {
        m_done = true;
        return;
    }
    // Only an object can be a piece; anything else is passed over without the parser's cost.
    const QByteArrayView value = l.trimmed();
    if (value.isEmpty() || value.front() != '{')
        return;
    Json event;
    try {
        event = CompletionResponse::parse(value.toByteArray());
    } catch (const std::exception&) {
        return; // a line the service did not mean as a piece of the answer
    }
    if (!event.is_object())
        return;
    if (std::optional<TokenUsage> usage = CompletionResponse::usageOf(event))
        m_usage = usage;
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return;
    const auto delta = choices->front().find("delta");
    if (delta == choices->front().end() || !delta->is_object())
        return;
    const auto content = delta->find("content");
    if (content == delta->end() || !content->is_string())
        return;
    const QString piece = json::toQ(content->get_ref<const std::string&>());
    if (!piece.isEmpty()) {
        m_text += piece;
        m_added = true;
    }
}
