#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class Network;

// The models an OpenAI-style endpoint offers: GET <base>/v1/models, "data[].id".
class ModelList {
public:
    // A list larger than this is refused rather than read.
    static constexpr qsizetype MaxBytes = qsizetype(1) << 20;

    // The ids in the order given, each once. Throws UserError (one line) on a body that is not
    // such a list.
    static QStringList parse(const QByteArray& body);

    // One GET of the list, with "Bearer <key>" only when withBearer. Throws UserError.
    static QCoro::Task<QStringList> fetchAsync(Network& net, QString url, std::optional<QString> key,
                                               bool withBearer);

    // The proxy first, then the direct service with the key after a failed proxy attempt, as
    // answers go.
    static QCoro::Task<QStringList> fetchWithFallbackAsync(Network& net, QString first, bool viaProxy,
                                                           QString direct, std::optional<QString> key);
};
