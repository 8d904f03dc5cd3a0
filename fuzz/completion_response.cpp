// Reads a chat-completions answer from arbitrary bytes: the only failure allowed is UserError.
#include "completion/CompletionResponse.h"
#include "platform/UserError.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QString answer = CompletionResponse::answerText(body);
        // The answer is shown trimmed; an answer with white space at either end is a fault.
        if (!answer.isEmpty() && (answer.front().isSpace() || answer.back().isSpace()))
            std::abort();
    } catch (const UserError& e) {
        if (e.message().isEmpty())
            std::abort();
    }
    return 0;
}
