/*
 * Tests how the chat header fetches, offers and stores a chat's model, and how a chat's own
 * temperature, instruction and history limit reach the request. The page is driven through its
 * widgets against local servers: their recorded requests show what went out, and the chats file
 * shows what was kept. The helpers at the top build reply bodies, which the fixture turns into
 * handlers while it imitates clicks and keys. makePage has to run before the fixture's header
 * helpers, and flushSaves before the file is compared with a new state.
 */
#include "PageFixture.h"
#include "completion/ModelList.h"
#include "platform/ContentDialog.h"
#include "platform/UserError.h"
#include "store/ChatSettings.h"
#include "view/ChatHeader.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <zlib.h>

namespace {

QByteArray modelsBody(const QStringList& ids) {
    // Starting from an array keeps "data" an array for an empty list too: modelsBody({}) gives
    // "data":[], where a default Json would give null.
    Json data = Json::array();
    for (const QString& id : ids)
        data.push_back({{"id", json::toStd(id)}, {"object", "model"}});
    return json::dump(Json{{"object", "list"}, {"data", data}});
}

// The text goes into the JSON unescaped, so a quote or a backslash in it has to come already
// escaped.
QByteArray answer(const char* text) {
    return QByteArray(R"({"choices":[{"message":{"content":")") + text + R"("}}]})";
}

// Zeros gzip-compressed, far larger once unpacked than any list may be.
QByteArray gzippedZeros(int megabytes) {
    z_stream z{};
    // 31 is the largest window, 15, plus 16, which makes zlib write a gzip header and trailer
    // instead of its own. Content-Encoding: gzip needs that form.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buf[1 << 16];
    // One pass more than there are megabytes: for 64, passes 0 to 63 feed 1 MiB each, and pass 64
    // feeds nothing but finishes the stream, without which the end of the gzip data would be
    // missing.
    for (int i = 0; i <= megabytes; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = i < megabytes ? uInt(zeros.size()) : 0;
        const int flush = i < megabytes ? Z_NO_FLUSH : Z_FINISH;
        // A full output buffer means deflate may hold more, so it is called again until it leaves
        // room. Moving on sooner would replace next_in while input is still unread.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, qsizetype(sizeof buf - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// Requests for the model list among what a server received.
size_t listRequests(const TestServer& server) {
    // The whole target is compared, so completions asked of the same server do not count and a
    // test can check fetches apart from questions.
    size_t n = 0;
    for (const RecordedRequest& r : server.requests())
        n += r.target == "/v1/models" ? 1 : 0;
    return n;
}

} // namespace

class ModelsTest : public PageFixture {
protected:
    // Goes through page at each call, so it follows the page made anew after closePage. It must
    // not be called while there is no page.
    ChatHeader& header() { return *page->chatHeader; }
    QComboBox& modelBox() { return *header().modelBox(); }
    // Opens the chooser as a click does and waits until the fetch has ended.
    void openChooser() {
        // The wait asks no more than that the loading line is gone. It therefore relies on
        // showPopup having set that line when a fetch starts, and passes at once when the list is
        // already kept.
        modelBox().showPopup();
        EXPECT_TRUE(waitUntil(
            [&] { return header().statusLine()->text() != QStringLiteral("Загрузка списка моделей…"); }));
        modelBox().hidePopup();
    }
    QStringList offered() {
        QStringList out;
        for (int i = 0; i < modelBox().count(); ++i)
            out << modelBox().itemText(i);
        return out;
    }
    // Types a model into the chooser and leaves it with Enter, as a person does.
    void typeModel(const QString& text) {
        // Selecting everything first makes the keys replace the model in the box instead of adding
        // to it.
        modelBox().lineEdit()->selectAll();
        QTest::keyClicks(modelBox().lineEdit(), text);
        QTest::keyClick(modelBox().lineEdit(), Qt::Key_Return);
    }
    void send(const QString& text) {
        page->InputBox->setPlainText(text);
        QTest::keyClick(page->InputBox, Qt::Key_Return);
    }
    // The handler answers the list and completions each as given.
    void serve(TestServer& server, TestReply list,
               TestReply completion = TestReply::json(200, answer("ok"))) {
        // Both replies are captured by copy, because the handler runs long after this call has
        // returned. Calling serve again swaps the replies under a running page.
        server.setHandler([list, completion](const RecordedRequest& r) {
            return r.target == "/v1/models" ? list : completion;
        });
    }
};

TEST(ModelListParse, BadListsGiveOneClearLine) {
    struct Case {
        const char* name;
        QByteArray body;
        QString error;
    };
    const QString notJson = QStringLiteral("Список моделей не читается: ответ не JSON.");
    const QString noData = QStringLiteral("Список моделей не читается: нет массива «data».");
    // "cut" lacks its closing brackets and so is no JSON, while "array" is valid JSON with no
    // object around it, hence the other message. The huge body is blanks alone, which is no JSON
    // either: getting the size message for it shows that the length is checked before the parsing.
    const Case cases[] = {
        {"html", "<html>502</html>", notJson},
        {"empty", "", notJson},
        {"cut", R"({"data":[{"id":"a"})", notJson},
        {"array", R"([{"id":"a"}])", noData},
        {"data not array", R"({"data":{"id":"a"}})", noData},
        {"huge", QByteArray(ModelList::MaxBytes + 1, ' '),
         QStringLiteral("Список моделей слишком велик (больше 1 МБ).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ModelList::parse(c.body);
            // Reached when parse returns normally; an error leaves the block before this line.
            ADD_FAILURE() << "no error";
        } catch (const UserError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
    // Entries that are no object, or whose id is missing or no string, are skipped without failing
    // the list. Ids are trimmed and repeats dropped: b stays, 7 and "x" go, " a " becomes a, the
    // second b and the entry with a name alone go. The result b, a keeps the server's order and is
    // not sorted.
    EXPECT_EQ(ModelList::parse(R"({"data":[{"id":"b"},{"id":7},"x",{"id":" a "},{"id":"b"},{"name":"c"}]})"),
              (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
}

TEST_F(ModelsTest, AModelChosenFromTheListReachesTheWireSurvivesARestartAndTheDefaultIsWrittenAsBefore) {
    serve(direct,
          TestReply::json(200, modelsBody({QStringLiteral("gpt-4o"), QStringLiteral("gpt-4.1-mini")})));
    makePage();
    // No list has been fetched yet: this is the global model, shown although the server's list
    // will not contain it.
    EXPECT_EQ(header().model(), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(header().connectionBox()->currentText(), QStringLiteral("Основное"));
    openChooser();
    EXPECT_EQ(offered(), (QStringList{QStringLiteral("gpt-4o"), QStringLiteral("gpt-4.1-mini")}));
    EXPECT_FALSE(header().statusLine()->isVisible());
    ASSERT_EQ(listRequests(direct), 1u);
    EXPECT_EQ(direct.requests()[0].method, "GET");
    EXPECT_EQ(direct.requests()[0].header("Authorization"), "Bearer sk-test-key");

    // Kept for the session: opening again asks nobody, the refresh asks again.
    openChooser();
    EXPECT_EQ(listRequests(direct), 1u);
    QTest::mouseClick(header().refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return listRequests(direct) == 2u; }));

    // Taken before the choice, to show below that a chat on the global model has no settings
    // member.
    const QByteArray before = chatsFileBytes();
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the signal is sent by hand. Index 1 is gpt-4.1-mini.
    modelBox().setCurrentIndex(1);
    Q_EMIT modelBox().activated(1);
    send(QStringLiteral("Какая модель?"));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("ok")); }));
    const RecordedRequest& asked = direct.requests().back();
    EXPECT_EQ(asked.target, "/v1/chat/completions");
    EXPECT_EQ(json::parse(asked.body)["model"], "gpt-4.1-mini");
    flushSaves();
    EXPECT_TRUE(chatsFileBytes().contains(R"(,"settings":{"model":"gpt-4.1-mini"})"))
        << chatsFileBytes().toStdString();
    EXPECT_FALSE(before.contains("settings"));

    // The new page has to get the model from what was saved, since the global one is still
    // gpt-4o-mini.
    closePage();
    makePage();
    EXPECT_EQ(header().model(), QStringLiteral("gpt-4.1-mini"));
    send(QStringLiteral("И теперь?"));
    // Waits for the question's own text, because an "ok" from the first answer may already stand
    // in the restored chat.
    ASSERT_TRUE(waitUntil([&] { return direct.requests().back().body.contains("И теперь?"); }));
    EXPECT_EQ(json::parse(direct.requests().back().body)["model"], "gpt-4.1-mini");

    // Typing the global model back leaves nothing of the chat's own in the file.
    typeModel(QStringLiteral("gpt-4o-mini"));
    ASSERT_TRUE(waitUntil([&] { return !chatMember(*page->Current(), "settings"); }));
    flushSaves();
    // The second question was awaited only as far as its request, so its answer, and a save after
    // it, may still be on the way. Both conditions are therefore polled.
    ASSERT_TRUE(waitUntil(
        [&] { return panelShows(QStringLiteral("ok")) && !chatsFileBytes().contains("settings"); }));
}

TEST_F(ModelsTest, AChangeOfAChatsSettingsIsUnsavedUntilItsSave) {
    makePage();
    // Starts from a saved state, so that the change to false below can come from the store alone.
    flushSaves();
    ASSERT_TRUE(page->chatsSaved());
    // Only the model is set. The file is expected to hold a settings object with that one member,
    // so values left unset are not written.
    ChatSettings own;
    own.model = QStringLiteral("my-local-model");
    ChatSettings::store(*page->Current(), own);
    // The file does not hold it yet, so a close must save again.
    EXPECT_FALSE(page->chatsSaved());
    page->SaveChatsAsync();
    flushSaves();
    EXPECT_TRUE(page->chatsSaved());
    EXPECT_TRUE(chatsFileBytes().contains(R"("settings":{"model":"my-local-model"})"));
}

TEST_F(ModelsTest, TheListGoesThroughTheProxyFirstAndThenDirectWithTheKey) {
    TestServer proxy{false};
    // The proxy's failure is what sends the page on to the direct server; had it answered with a
    // list, the direct one would not be needed.
    proxy.reply(TestReply::json(502, "Bad Gateway"));
    serve(direct, TestReply::json(200, modelsBody({QStringLiteral("direct-model")})));
    makePage();
    page->SaveSetting(QStringLiteral("ProxyUrl"), proxy.baseUrl());
    openChooser();
    EXPECT_EQ(offered(), QStringList{QStringLiteral("direct-model")});
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "/v1/models");
    // The key belongs to the direct connection: the proxy gets the same path without it, and the
    // direct server gets it in the header below.
    EXPECT_FALSE(proxy.requests()[0].hasHeader("Authorization"));
    ASSERT_EQ(listRequests(direct), 1u);
    EXPECT_EQ(direct.requests()[0].header("Authorization"), "Bearer sk-test-key");
}

TEST_F(ModelsTest, AHostileListLeavesFreeTextWithOneLineWhy) {
    // Deflate packs zeros about a thousand to one, so 64 MiB travel as some 64 KB, far below the 1
    // MB limit. The expected size message can come only if the unpacked bytes are counted.
    TestReply bomb = TestReply::json(200, gzippedZeros(64));
    bomb.extraHeaders.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    TestReply endless;
    // With no end to wait for, the size limit has to stop the reading while the reply is still
    // arriving.
    endless.mode = TestReply::Mode::Endless;
    struct Case {
        const char* name;
        TestReply reply;
        QString line;
    };
    // %1 takes the cause as a full sentence: for the 404 the line reads "Список моделей
    // недоступен: Список моделей: HTTP 404. Введите название модели." An empty list is no failure
    // and has its own line.
    const QString why = QStringLiteral("Список моделей недоступен: %1 Введите название модели.");
    const Case cases[] = {
        {"not json", TestReply::json(200, "<html>oops</html>"),
         why.arg(QStringLiteral("Список моделей не читается: ответ не JSON."))},
        {"refused", TestReply::json(404, R"({"error":"no such path"})"),
         why.arg(QStringLiteral("Список моделей: HTTP 404."))},
        {"empty", TestReply::json(200, modelsBody({})),
         QStringLiteral("Список моделей пуст: введите название модели.")},
        {"endless", endless, why.arg(QStringLiteral("Список моделей слишком велик (больше 1 МБ)."))},
        {"gzip bomb", bomb, why.arg(QStringLiteral("Список моделей слишком велик (больше 1 МБ)."))},
    };
    makePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(direct, c.reply);
        // The new request is awaited before the line is compared. "endless" and "gzip bomb" expect
        // the same words, so the line left by one could otherwise pass for the result of the
        // other.
        const size_t before = listRequests(direct);
        QTest::mouseClick(header().refreshButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return listRequests(direct) == before + 1; }));
        ASSERT_TRUE(waitUntil([&] { return header().statusLine()->text() == c.line; }, 20000))
            << header().statusLine()->text().toStdString();
        EXPECT_TRUE(header().statusLine()->isVisible());
        EXPECT_FALSE(header().statusLine()->text().contains(QLatin1Char('\n')));
        // Free text still goes to the wire.
        typeModel(QStringLiteral("typed-%1").arg(QString::fromLatin1(c.name).replace(u' ', u'-')));
    }
    serve(direct, TestReply::json(200, modelsBody({})), TestReply::json(200, answer("ok")));
    send(QStringLiteral("Привет"));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("ok")); }));
    // The last case wins: "gzip bomb" with its blank replaced gives typed-gzip-bomb, which no
    // server list ever offered.
    EXPECT_EQ(json::parse(direct.requests().back().body)["model"], "typed-gzip-bomb");
}

TEST_F(ModelsTest, TenThousandModelsStayUsableFilteredAsTyped) {
    QStringList many;
    // Five digits with leading zeros: 42 becomes vendor/model-00042. With equal lengths, "09998"
    // occurs in exactly one name.
    for (int i = 0; i < 10000; ++i)
        many << QStringLiteral("vendor/model-%1").arg(i, 5, 10, QLatin1Char('0'));
    serve(direct, TestReply::json(200, modelsBody(many)));
    makePage();
    openChooser();
    ASSERT_EQ(modelBox().count(), 10000);
    // Filling the box with the list must not select its first item in place of the chat's model.
    EXPECT_EQ(header().model(), QStringLiteral("gpt-4o-mini"));
    modelBox().lineEdit()->selectAll();
    // The digits stand at the end of the name, so a completer matching from the start would find
    // nothing.
    QTest::keyClicks(modelBox().lineEdit(), QStringLiteral("09998"));
    QCompleter* completer = modelBox().completer();
    ASSERT_TRUE(completer);
    ASSERT_TRUE(waitUntil([&] { return completer->completionCount() == 1; }));
    EXPECT_EQ(completer->currentCompletion(), QStringLiteral("vendor/model-09998"));
}

TEST_F(ModelsTest, AChatsOwnTemperatureInstructionAndHistoryReachTheWireAndSurviveARestart) {
    direct.reply(TestReply::json(200, answer("ok")));
    // Written before makePage, so the page starts with this instruction. The temporary QSettings
    // writes its value out when it is destroyed at the end of the statement.
    QSettings(ctx.settingsFile, QSettings::IniFormat)
        .setValue(QStringLiteral("SystemPrompt"), QStringLiteral("Глобально."));
    makePage();
    const auto askedBody = [&] { return json::parse(direct.requests().back().body); };
    for (int i = 0; i < 2; ++i) {
        send(QStringLiteral("Вопрос %1").arg(i));
        ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == size_t(i + 1); }));
        // The request reaching the server is not enough: the answer must be in the chat too, or
        // the next question would carry a shorter history.
        ASSERT_TRUE(waitUntil([&] {
            return page->canRetry(page->Current()) == false &&
                   !page->_pendingRequests.isPending(page->Current());
        }));
    }
    EXPECT_EQ(askedBody()["messages"].size(), 4u); // the instruction and three messages
    EXPECT_EQ(askedBody()["messages"][0]["content"], "Глобально.");

    // Looks through the top-level widgets until a visible dialog turns up. If the wait runs out,
    // the result is null, so callers assert it before use.
    const auto openDialog = [&]() -> ContentDialog* {
        QTest::mouseClick(header().settingsButton(), Qt::LeftButton);
        ContentDialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<ContentDialog*>(w); d && d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    };
    ContentDialog* d = openDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title(), QStringLiteral("Настройки чата"));
    auto* temperature = d->content()->findChild<QLineEdit*>(QStringLiteral("chatTemperatureBox"));
    auto* system = d->content()->findChild<QPlainTextEdit*>(QStringLiteral("chatSystemPromptBox"));
    auto* history = d->content()->findChild<QSpinBox*>(QStringLiteral("chatHistoryBox"));
    ASSERT_TRUE(temperature && system && history);
    // The chat has no values of its own yet, so the dialog opens on the global ones. The spin box
    // shows words instead of a number for the whole history.
    EXPECT_EQ(temperature->text(), QStringLiteral("0.7"));
    EXPECT_EQ(system->toPlainText(), QStringLiteral("Глобально."));
    EXPECT_EQ(history->text(), QStringLiteral("всю историю"));
    // A decimal comma is accepted; the file and the request below carry 1.5.
    temperature->setText(QStringLiteral("1,5"));
    system->setPlainText(QStringLiteral("Только этот чат."));
    history->setValue(2);
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ChatSettings::of(*page->Current()).historyLimit == 2; }));
    flushSaves();
    EXPECT_TRUE(chatsFileBytes().contains(
        R"("settings":{"temperature":1.5,"system":"Только этот чат.","history":2})"))
        << chatsFileBytes().toStdString();

    closePage();
    makePage();
    send(QStringLiteral("Третий"));
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 3u; }));
    const Json body = askedBody();
    EXPECT_EQ(body["temperature"], 1.5);
    // The chat now holds question, ok, question, ok, question. A limit of 2 sends the last two,
    // and the instruction comes on top of the limit, which makes three.
    ASSERT_EQ(body["messages"].size(), 3u);
    EXPECT_EQ(body["messages"][0]["content"], "Только этот чат.");
    EXPECT_EQ(body["messages"][1]["content"], "ok");
    EXPECT_EQ(body["messages"][2]["content"], "Третий");
    // The chat keeps everything.
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 6u; }));

    // Back to the global values: nothing of the chat's own is written.
    d = openDialog();
    ASSERT_TRUE(d);
    d->content()->findChild<QLineEdit*>(QStringLiteral("chatTemperatureBox"))->setText(QStringLiteral("0.7"));
    d->content()
        ->findChild<QPlainTextEdit*>(QStringLiteral("chatSystemPromptBox"))
        ->setPlainText(QStringLiteral("Глобально."));
    // 0 stands for the whole history. With all three values equal to the global ones, the settings
    // member goes away altogether.
    d->content()->findChild<QSpinBox*>(QStringLiteral("chatHistoryBox"))->setValue(0);
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !chatMember(*page->Current(), "settings"); }));
    flushSaves();
    EXPECT_FALSE(chatsFileBytes().contains("settings"));
}

TEST_F(ModelsTest, AModelBeingTypedStaysWhileTheListOfChatsIsBroughtUpToDate) {
    makePage();
    page->activateWindow();
    modelBox().lineEdit()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return modelBox().lineEdit()->hasFocus(); }));
    modelBox().lineEdit()->selectAll();
    // No Enter follows, so the text is not the chat's model yet, and a refresh that refilled the
    // box from the chat would wipe it out.
    QTest::keyClicks(modelBox().lineEdit(), QStringLiteral("my-mod"));
    // An answer arriving in another chat refreshes the list, and so the header.
    page->RefreshChatsList();
    EXPECT_EQ(modelBox().lineEdit()->text(), QStringLiteral("my-mod"));
}
