/*
 * Checks the pure parts of a completion call without any network: building the request body,
 * reading the answer out of a response body, and working out the endpoint address and whether it
 * counts as a proxy. Most checks are tables walked by a loop, with SCOPED_TRACE naming the failing
 * row. The endpoint tests share one direct address, which build falls back to and isProxy compares
 * against.
 */
#include "completion/CompletionRequest.h"
#include "completion/CompletionResponse.h"
#include "completion/Endpoint.h"
#include "platform/UserError.h"

#include <gtest/gtest.h>

namespace {

// Serves both as the fallback expected from build and as the reference for isProxy, so the two
// tables agree on what direct means.
const QString Direct = QStringLiteral("https://api.openai.com/v1/chat/completions");

TEST(CompletionRequest, BodyHasExactlyModelMessagesTemperatureInOrder) {
    // Carries a member that MakeMsg is not given here, to show that a message goes into the
    // request whole and is not rebuilt from role and content.
    auto extra = std::make_shared<Json>(Json::parse(R"({"role":"user","content":"a","name":"kept"})"));
    const Json req = CompletionRequest::build(
        QStringLiteral("gpt-4o-mini"),
        {MakeMsg(QStringLiteral("user"), QStringLiteral("Привет")),
         MakeMsg(QStringLiteral("assistant"), QStringLiteral("Здравствуйте")), extra});
    // Comparing the dumped text rather than parsed values makes the order of members part of the
    // check: model, messages, temperature.
    EXPECT_EQ(QString::fromUtf8(json::dump(req)),
              QStringLiteral(R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Привет"},)"
                             R"({"role":"assistant","content":"Здравствуйте"},)"
                             R"({"role":"user","content":"a","name":"kept"}],"temperature":0.7})"));
    // The text written straight from the history is the same, a missing message included.
    EXPECT_EQ(CompletionRequest::body(QStringLiteral("gpt-4o-mini"),
                                      {MakeMsg(QStringLiteral("user"), QStringLiteral("Привет")),
                                       MakeMsg(QStringLiteral("assistant"), QStringLiteral("Здравствуйте")),
                                       extra}),
              json::dump(req));
    // Only agreement is required here: whatever build makes of a null message, body must write the
    // same bytes.
    EXPECT_EQ(CompletionRequest::body(QStringLiteral("m"), {nullptr}),
              json::dump(CompletionRequest::build(QStringLiteral("m"), {nullptr})));
}

// One row of the answer table. The error field chooses the path: empty means the answer is
// compared, otherwise a UserError is expected and answer is not looked at.
struct AnswerCase {
    const char* name;
    const char* body;
    QString answer;    // expected when error is empty
    const char* error; // expected part of the failure's message
};

TEST(CompletionResponse, AnswerTextTable) {
    // Content of spaces alone trims to an empty answer, while absent or null content gives the
    // placeholder «(пусто)». Errors name the exact path, such as «choices[0].message», so rows
    // differ by the level at which reading stops. In the invalid UTF-8 row, ff can never start a
    // character and c3 lacks its second byte, so each becomes one U+FFFD and the z after them
    // survives.
    const AnswerCase cases[] = {
        {"plain", R"({"choices":[{"message":{"content":"Ответ"}}]})", QStringLiteral("Ответ"), ""},
        {"trimmed", R"({"choices":[{"message":{"content":"\n\n  Ответ\r\n"}}]})", QStringLiteral("Ответ"),
         ""},
        {"only spaces", R"({"choices":[{"message":{"content":" \n\t "}}]})", QString(""), ""},
        {"no content", R"({"choices":[{"message":{"role":"assistant"}}]})", QStringLiteral("(пусто)"), ""},
        {"null content", R"({"choices":[{"message":{"content":null,"refusal":"no"}}]})",
         QStringLiteral("(пусто)"), ""},
        {"later choices ignored",
         R"({"id":1,"choices":[{"message":{"content":"A"}},{"message":{"content":"B"}}]})",
         QStringLiteral("A"), ""},
        {"empty choices", R"({"choices":[]})", {}, "«choices» пуст"},
        {"no choices", R"({"error":{}})", {}, "нет члена «choices»"},
        {"choices not array", R"({"choices":{}})", {}, "«choices» должен быть массивом"},
        {"choice not object", R"({"choices":[1]})", {}, "«choices[0]» должен быть объектом"},
        {"no message", R"({"choices":[{}]})", {}, "нет члена «choices[0].message»"},
        {"message not object",
         R"({"choices":[{"message":"x"}]})",
         {},
         "«choices[0].message» должен быть объектом"},
        {"content a number",
         R"({"choices":[{"message":{"content":5}}]})",
         {},
         "«choices[0].message.content» должен быть строкой"},
        // Read as the chat file is: a lone surrogate and invalid UTF-8 become U+FFFD.
        {"lone high surrogate", R"({"choices":[{"message":{"content":"a\ud800b"}}]})",
         QStringLiteral("a\uFFFDb"), ""},
        {"lone low surrogate at the end", R"({"choices":[{"message":{"content":"a\udc00"}}]})",
         QStringLiteral("a\uFFFD"), ""},
        {"pair in the wrong order", R"({"choices":[{"message":{"content":"\udc00\ud800"}}]})",
         QStringLiteral("\uFFFD\uFFFD"), ""},
        {"pair kept", R"({"choices":[{"message":{"content":"\ud83d\ude00\ud800"}}]})",
         QStringLiteral("\U0001F600\uFFFD"), ""},
        {"invalid UTF-8", "{\"choices\":[{\"message\":{\"content\":\"a\xff\xc3z\"}}]}",
         QStringLiteral("a\uFFFD\uFFFDz"), ""},
        {"root not object", R"([1])", {}, "«ответ» должен быть объектом"},
        {"not JSON", "<html>", {}, "в позиции 1"},
        {"empty body", "", {}, "Неверный JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error text is a plain char pointer, so it is wrapped to test its length; comparing
        // the pointer with "" would compare addresses.
        if (QByteArray(c.error).isEmpty()) {
            EXPECT_EQ(CompletionResponse::answerText(c.body), c.answer);
            continue;
        }
        try {
            CompletionResponse::answerText(c.body);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "no failure";
        } catch (const UserError& e) {
            // A part of the message is enough, which leaves the wording around it free to change.
            // The literals are UTF-8 and need decoding before the search.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.error))) << e.message().toStdString();
        }
    }
}

TEST(Endpoint, BuildTable) {
    const struct {
        std::optional<QString> stored;
        QString expected;
    } cases[] = {
        {std::nullopt, Direct},
        {QString(), Direct},
        {QStringLiteral("   \t "), Direct},
        {QStringLiteral("http://192.168.1.5:8080"),
         QStringLiteral("http://192.168.1.5:8080/v1/chat/completions")},
        {QStringLiteral("http://192.168.1.5:8080/"),
         QStringLiteral("http://192.168.1.5:8080/v1/chat/completions")},
        {QStringLiteral("http://192.168.1.5:8080///"),
         QStringLiteral("http://192.168.1.5:8080/v1/chat/completions")},
        {QStringLiteral("  http://pc:8080  "), QStringLiteral("http://pc:8080/v1/chat/completions")},
        {QStringLiteral("http://pc/V1/Chat/Completions"), QStringLiteral("http://pc/V1/Chat/Completions")},
        {QStringLiteral(" http://pc/v1/chat/completions "), QStringLiteral("http://pc/v1/chat/completions")},
        {QStringLiteral("http://pc/v1/chat/completions/"),
         QStringLiteral("http://pc/v1/chat/completions/v1/chat/completions")},
        {QStringLiteral("http://pc/api"), QStringLiteral("http://pc/api/v1/chat/completions")},
        {QStringLiteral("http://pc/?a=1"), QStringLiteral("http://pc/?a=1/v1/chat/completions")},
        {QStringLiteral("pc:8080"), QStringLiteral("pc:8080/v1/chat/completions")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(Endpoint::build(c.stored, Direct), c.expected);
    }
}

// A direct address on a port of its own: that port alone is direct.
TEST(Endpoint, IsProxyWithAPortedDirectAddress) {
    const QString direct = QStringLiteral("https://127.0.0.1:8443/v1/chat/completions");
    // Scheme, host and port must all match, while the path does not matter. An https address
    // without a port means 443, which differs from 8443 and so is a proxy; http on 8443 differs by
    // scheme.
    const struct {
        const char* endpoint;
        bool proxy;
    } cases[] = {
        {"https://127.0.0.1:8443/v1/chat/completions", false},
        {"https://127.0.0.1:8443", false},
        {"https://127.0.0.1:8444/v1/chat/completions", true},
        {"https://127.0.0.1/v1/chat/completions", true},
        {"http://127.0.0.1:8443/v1/chat/completions", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(Endpoint::isProxy(QString::fromUtf8(c.endpoint), direct), c.proxy);
    }
}

TEST(Endpoint, IsProxyTable) {
    // Letter case is ignored, and an explicit 443 equals the https default. The host is compared
    // whole, so a longer name that merely begins with the direct one is a proxy. Text before @ is
    // user information: it can neither make another host direct nor turn the direct host into a
    // proxy. Text without a usable scheme and host, the empty string included, counts as a proxy.
    const struct {
        const char* endpoint;
        bool proxy;
    } cases[] = {
        {"https://api.openai.com/v1/chat/completions", false},
        {"HTTPS://API.OPENAI.COM/V1/CHAT/COMPLETIONS", false},
        {"https://api.openai.com:443/v1/chat/completions", false},
        // The key goes only to the service's own port: another port may be another program.
        {"https://api.openai.com:8443/other", true},
        {"https://api.openai.com:80/v1/chat/completions", true},
        {"http://api.openai.com/v1/chat/completions", true},
        {"https://api.openai.com.evil.example/v1/chat/completions", true},
        {"https://api.openai.comx/v1/chat/completions", true},
        {"https://api.openai.com@evil.example/v1/chat/completions", true},
        {"https://user@api.openai.com/v1/chat/completions", false},
        {"http://192.168.1.5:8080/v1/chat/completions", true},
        {"pc:8080/v1/chat/completions", true},
        {"not an address", true},
        {"", true},
        {"/v1/chat/completions", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(Endpoint::isProxy(QString::fromUtf8(c.endpoint), Direct), c.proxy);
    }
}

} // namespace
