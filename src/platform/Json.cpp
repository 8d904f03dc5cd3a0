#include "platform/Json.h"

#include "platform/UserError.h"

namespace json {

namespace {
QString typeName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::object: return QStringLiteral("объект");
    case Json::value_t::array: return QStringLiteral("массив");
    case Json::value_t::string: return QStringLiteral("строка");
    case Json::value_t::boolean: return QStringLiteral("логическое значение");
    case Json::value_t::binary: return QStringLiteral("двоичные данные");
    case Json::value_t::discarded: return QStringLiteral("пропущенное значение");
    default: return QStringLiteral("число");
    }
}
} // namespace

Json parse(const QByteArray& utf8) {
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::parse_error& e) {
        throw UserError(QStringLiteral("Неверный JSON: ошибка разбора в позиции %1.").arg(e.byte));
    } catch (const Json::exception&) {
        throw UserError(QStringLiteral("Неверный JSON."));
    }
}

QByteArray dump(const Json& value) {
    const std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

const Json& asObject(const Json& v) {
    if (!v.is_object())
        throw UserError(QStringLiteral("Неверный JSON: ожидался объект, а не %1.").arg(typeName(v)));
    return v;
}

const Json& asArray(const Json& v) {
    if (!v.is_array())
        throw UserError(QStringLiteral("Неверный JSON: ожидался массив, а не %1.").arg(typeName(v)));
    return v;
}

QString namedString(const Json& obj, const char* name, const QString& fallback) {
    auto it = asObject(obj).find(name);
    if (it == obj.end())
        return fallback;
    if (!it->is_string())
        throw UserError(QStringLiteral("Неверный JSON: член \"%1\" должен быть строкой, а не %2.")
                            .arg(QLatin1String(name), typeName(*it)));
    return toQ(it->get_ref<const std::string&>());
}

} // namespace json
