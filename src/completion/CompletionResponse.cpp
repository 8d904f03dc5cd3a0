/*
 * Parses a response body and takes from it the answer text and, if present, the token counts. The
 * two differ in strictness: answerOf throws an error naming the place that is wrong, while usageOf
 * returns nothing for counts it cannot use, so bad usage never costs the answer. read parses once
 * and hands the same root to both.
 */
#include "completion/CompletionResponse.h"

#include "platform/Json.h"
#include "platform/UserError.h"

namespace {

// Being noreturn, it lets the checks below go on using the value as the right type without an
// else.
[[noreturn]] void wrongType(const QString& where, const QString& expected, const Json& found) {
    throw UserError(QStringLiteral("Неверный JSON ответа: «%1» должен быть %2, а найдено: %3.")
                        .arg(where, expected, json::typeName(found)));
}

// The lookup uses name; where is the full path shown in the error, such as choices[0].message. The
// reference points into obj, which must outlive it.
const Json& member(const Json& obj, const char* name, const QString& where) {
    auto it = obj.find(name);
    if (it == obj.end())
        throw UserError(QStringLiteral("Неверный JSON ответа: нет члена «%1».").arg(where));
    return *it;
}

} // namespace

Json CompletionResponse::parse(const QByteArray& body) {
    const json::ParseOptions options{.replaceLoneSurrogates = true};
    if (json::isValidUtf8(body.constData(), size_t(body.size())))
        return json::parse(body, options).value;
    // The parser takes only valid UTF-8: invalid sequences read as U+FFFD first.
    return json::parse(QString::fromUtf8(body).toUtf8(), options).value;
}

namespace {
// Declared ahead for the two callers below; the later unnamed namespace defines this same
// function.
QString answerOf(const Json& root);
}

QString CompletionResponse::answerText(const QByteArray& body) {
    return answerOf(parse(body));
}

std::pair<QString, std::optional<TokenUsage>> CompletionResponse::read(const QByteArray& body) {
    const Json root = parse(body);
    return {answerOf(root), usageOf(root)};
}

std::optional<TokenUsage> CompletionResponse::usageOf(const Json& root) {
    if (!root.is_object())
        return std::nullopt;
    const auto usage = root.find("usage");
    if (usage == root.end() || !usage->is_object())
        return std::nullopt;
    // A count is dropped if it is absent, not an integer (12.0 is not), negative or above 2^40. An
    // unsigned value too large for long long turns negative in the conversion and is dropped as
    // well.
    const auto count = [&](const char* name) -> std::optional<qint64> {
        const auto it = usage->find(name);
        if (it == usage->end() || !it->is_number_integer())
            return std::nullopt;
        const auto v = it->get<long long>();
        if (v < 0 || v > (qint64(1) << 40))
            return std::nullopt;
        return qint64(v);
    };
    const std::optional<qint64> prompt = count("prompt_tokens"), completion = count("completion_tokens");
    // Half a pair is not reported: 120 prompt tokens with no completion count give nothing.
    if (!prompt || !completion)
        return std::nullopt;
    return TokenUsage{*prompt, *completion};
}

namespace {

QString answerOf(const Json& root) {
    // The checks run from the outside in, each before the value is searched, so the error names
    // the outermost place that is wrong.
    if (!root.is_object())
        wrongType(QStringLiteral("ответ"), QStringLiteral("объектом"), root);

    const Json& choices = member(root, "choices", QStringLiteral("choices"));
    if (!choices.is_array())
        wrongType(QStringLiteral("choices"), QStringLiteral("массивом"), choices);
    if (choices.empty())
        throw UserError(QStringLiteral("Неверный JSON ответа: массив «choices» пуст."));

    // Further choices are ignored; front() needs the empty check above.
    const Json& first = choices.front();
    if (!first.is_object())
        wrongType(QStringLiteral("choices[0]"), QStringLiteral("объектом"), first);

    const Json& message = member(first, "message", QStringLiteral("choices[0].message"));
    if (!message.is_object())
        wrongType(QStringLiteral("choices[0].message"), QStringLiteral("объектом"), message);

    // The service sends a null "content" for refusals; it reads like an absent one.
    auto content = message.find("content");
    if (content == message.end() || content->is_null())
        return CompletionResponse::emptyAnswer();
    if (!content->is_string())
        wrongType(QStringLiteral("choices[0].message.content"), QStringLiteral("строкой"), *content);
    return json::toQ(content->get_ref<const std::string&>()).trimmed();
}

} // namespace
