#include "search/SearchResults.h"
#include "platform/UserError.h"
#include "search/QueryEscaping.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <optional>

namespace {

QString item(const QString& title, const QString& snippet, const QString& link) {
    return QStringLiteral(R"({"title":"%1","snippet":"%2","link":"%3"})").arg(title, snippet, link);
}
QString items(const QStringList& elements) {
    return QStringLiteral(R"({"kind":"customsearch#search","items":[%1]})")
        .arg(elements.join(QLatin1Char(',')));
}
QString entry(int i) {
    return QStringLiteral("• T%1\r\nS%1\r\nhttps://e.com/%1").arg(i);
}
QString usable(int i) {
    return item(QStringLiteral("T%1").arg(i), QStringLiteral("S%1").arg(i),
                QStringLiteral("https://e.com/%1").arg(i));
}
QString repeat(char c, int n) {
    return QString(n, QLatin1Char(c));
}

struct Case {
    const char* name;
    QString json;
    int take;
    int limit;
    std::optional<QString> expected; // nullopt: the call fails
};

TEST(ExtractInfoFromGoogle, CondensesByTheRules) {
    const QString blankWithLink =
        item(QStringLiteral(" "), QStringLiteral("\\t"), QStringLiteral("https://x"));
    const QString fiveUsable = items({usable(1), usable(2), usable(3), usable(4), usable(5)});
    const QString three =
        entry(1) + QStringLiteral("\r\n\r\n") + entry(2) + QStringLiteral("\r\n\r\n") + entry(3);
    const QString exactly1600 = QStringLiteral("• ") + repeat('a', 1598);
    const QString surrogateAtCut = QStringLiteral("• ") + repeat('a', 1597) + QString::fromUtf8("😀");

    const std::vector<Case> cases = {
        {"no items", QStringLiteral(R"({"kind":"customsearch#search","items_":[]})"), 3, 1600, QString()},
        {"empty items", items({}), 3, 1600, QString()},
        {"all blank, Unicode spaces too",
         items({blankWithLink,
                item(QStringLiteral("\\u00a0\\u2003"), QStringLiteral("\\u3000\\n"), QString())}),
         3, 1600, QString()},
        {"five with take 3", fiveUsable, 3, 1600, three},
        {"blank first result does not count",
         items({blankWithLink, usable(1), usable(2), usable(3), usable(4)}), 3, 1600, three},
        {"empty title with snippet", items({item(QString(), QStringLiteral("S"), QString())}), 3, 1600,
         QStringLiteral("• \r\nS")},
        {"title of spaces kept",
         items({item(QStringLiteral("  "), QStringLiteral("S"), QStringLiteral("L"))}), 3, 1600,
         QStringLiteral("•   \r\nS\r\nL")},
        {"title only", items({QStringLiteral(R"({"title":"T"})")}), 3, 1600, QStringLiteral("• T")},
        {"line breaks inside kept, ends trimmed",
         items({item(QStringLiteral("A\\nB"), QStringLiteral("S \\r\\n"), QStringLiteral(" "))}), 3, 1600,
         QStringLiteral("• A\nB\r\nS")},
        {"members of other types read as empty",
         items({QStringLiteral(R"({"title":5,"snippet":"S","link":null})"),
                QStringLiteral(R"({"title":"T","snippet":{"x":1},"link":[1]})")}),
         3, 1600, QStringLiteral("• \r\nS\r\n\r\n• T")},
        {"fourth non-object never read", items({usable(1), usable(2), usable(3), QStringLiteral("5")}), 3,
         1600, three},
        {"non-object first fails", items({QStringLiteral("5"), usable(1)}), 3, 1600, std::nullopt},
        {"non-object after a blank result fails", items({blankWithLink, QStringLiteral("null")}), 3, 1600,
         std::nullopt},
        {"take 0 reads no element", items({QStringLiteral("5")}), 0, 1600, QString()},
        {"items null fails", QStringLiteral(R"({"items":null})"), 3, 1600, std::nullopt},
        {"items object fails", QStringLiteral(R"({"items":{}})"), 3, 1600, std::nullopt},
        {"body an array fails", QStringLiteral("[]"), 3, 1600, std::nullopt},
        {"body not JSON fails", QStringLiteral("<html>"), 3, 1600, std::nullopt},
        {"empty body fails", QString(), 3, 1600, std::nullopt},
        {"1600 units unchanged", items({item(repeat('a', 1598), QString(), QString())}), 3, 1600,
         exactly1600},
        {"1601 units cut", items({item(repeat('a', 1599), QString(), QString())}), 3, 1600,
         exactly1600 + QChar(0x2026)},
        {"cut inside a word and not trimmed again",
         items({item(QStringLiteral("abc def"), QString(), QString())}), 3, 6,
         QStringLiteral("• abc ") + QChar(0x2026)},
        {"surrogate pair at the cut", items({item(surrogateAtCut.mid(2), QString(), QString())}), 3, 1600,
         QStringLiteral("• ") + repeat('a', 1597) + QChar(0x2026)},
        {"surrogate pair before the cut kept",
         items({item(QString::fromUtf8("😀") + repeat('a', 1597), QString(), QString())}), 3, 1600,
         QStringLiteral("• ") + QString::fromUtf8("😀") + repeat('a', 1596) + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(ExtractInfoFromGoogle(c.json, c.take, c.limit), *c.expected);
        } else {
            EXPECT_THROW(ExtractInfoFromGoogle(c.json, c.take, c.limit), UserError);
        }
    }
}

TEST(ExtractInfoFromGoogle, FailuresCarryOurMessage) {
    const auto message = [](const QString& json) {
        try {
            ExtractInfoFromGoogle(json, 3, 1600);
        } catch (const UserError& e) {
            return e.message();
        }
        return QStringLiteral("no failure");
    };
    EXPECT_EQ(message(QStringLiteral(R"({"items": nul})")),
              QStringLiteral("Неверный JSON: ошибка разбора в позиции 14."));
    EXPECT_EQ(message(QStringLiteral(R"({"items":null})")),
              QStringLiteral("Неверный JSON: ожидался массив, а не null."));
    EXPECT_EQ(message(QStringLiteral(R"({"items":[1]})")),
              QStringLiteral("Неверный JSON: ожидался объект, а не число."));
}

TEST(ExtractInfoFromSearxng, ReadsResultsContentAndUrl) {
    const QString body = QStringLiteral(
        R"({"query":"q","number_of_results":0,"results":[)"
        R"({"url":"https://a","title":"A","content":"Ca","engine":"x","snippet":"not this","link":"no"},)"
        R"({"url":"https://b","title":"","content":""},)"
        R"({"url":"https://c","title":"C"}],"answers":[],"items":[{"title":"ignored"}]})");
    EXPECT_EQ(ExtractInfoFromSearxng(body, 3, 1600),
              QStringLiteral("• A\r\nCa\r\nhttps://a\r\n\r\n• C\r\nhttps://c"));
    EXPECT_EQ(ExtractInfoFromSearxng(QStringLiteral(R"({"items":[{"title":"T"}]})"), 3, 1600), QString());
    EXPECT_THROW(ExtractInfoFromSearxng(QStringLiteral(R"({"results":null})"), 3, 1600), UserError);
}

TEST(EscapeQueryValue, KeepsUnreservedAndEncodesEveryOtherUtf8Byte) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("a&b c"), QStringLiteral("a%26b%20c")},
        {QStringLiteral("кот"), QStringLiteral("%D0%BA%D0%BE%D1%82")},
        {QStringLiteral("AZaz09-._~"), QStringLiteral("AZaz09-._~")},
        {QStringLiteral("+=#?/%:@!*'()"), QStringLiteral("%2B%3D%23%3F%2F%25%3A%40%21%2A%27%28%29")},
        {QString::fromUtf8("😀\t"), QStringLiteral("%F0%9F%98%80%09")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escapeQueryValue(in), out) << in.toStdString();
}

} // namespace
