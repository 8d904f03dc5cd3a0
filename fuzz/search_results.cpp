// Condenses arbitrary search answers, in both providers' forms and for a spread of limits:
// the only failure allowed is UserError, and a text is never longer than the limit and its "…".
#include "platform/UserError.h"
#include "search/SearchResults.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void condense(QString (*extract)(const QString&, int, int), const QString& body, int take, int limit) {
    try {
        const QString text = extract(body, take, limit);
        check(text.size() <= qsizetype(std::max(limit, 0)) + 1);
        if (text.size() > limit) {
            check(text.endsWith(QChar(0x2026)));
            // A cut never leaves half of a surrogate pair before the ellipsis.
            check(text.size() < 2 || !text.at(text.size() - 2).isHighSurrogate());
        } else {
            check(text == text.trimmed());
        }
        check(take > 0 || text.isEmpty());
    } catch (const UserError& e) {
        check(!e.message().isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose how many results to take and where to cut.
    const int take = data[0] % 5;
    const int limit = data[1] % 2 ? 1600 : data[1] / 2;
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    condense(&ExtractInfoFromGoogle, body, take, limit);
    condense(&ExtractInfoFromSearxng, body, take, limit);
    return 0;
}
