// Messages far longer than a screen: shown without stalling the window, whole where it counts.
#include "StallClock.h"
#include "ViewFixture.h"
#include "chatview/ElementPainter.h"
#include "platform/Json.h"

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>
#include <functional>

namespace {

const QString Bot = QStringLiteral("Quillet");
// Today's code froze for about 40 s on a megabyte without a break; a working view stays far
// below this on any machine that runs the tests.
constexpr qint64 StallBoundMs = 2000;

// Tests queue a reply, send a question through the page, then look at the outcome in three places:
// the text held by the panel, the pixels of the viewport and the chat file on disk.
class LongTextTest : public ViewFixture {
protected:
    static TestReply answer(const QString& content) {
        const Json body = {
            {"choices",
             Json::array({{{"message", {{"role", "assistant"}, {"content", json::toStd(content)}}}}})}};
        return TestReply::json(200, json::dump(body));
    }
    // Takes the user's path, input box and button handler. The reply has to be queued with
    // direct.reply before this call.
    void send(const QString& text) {
        page->InputBox->setPlainText(text);
        page->SendBtn_Click();
    }
    void flushSaves() {
        // The page is a parameter and not a capture: a coroutine copies its parameters into its
        // frame, while captures live in the lambda object, here a temporary.
        runTask([](MainPage* p) -> QCoro::Task<bool> {
            co_await p->FlushSavesAsync();
            co_return true;
        }(page.get()));
    }
    // The contents of the messages of the chat file's first chat.
    QStringList savedContents() const {
        // A file that can't be opened gives an empty list, so this can be polled before the first
        // save; value(1) on that list is just an empty string.
        QFile f(chatsPath());
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const Json chats = json::parse(f.readAll());
        if (!chats.is_array() || chats.empty())
            return out;
        // Adds one entry per message, so list positions are message positions: 0 the question, 1
        // the answer.
        for (const Json& m : chats.at(0).at("messages"))
            out << json::namedString(m, "content", {});
        return out;
    }
    // Pixels of white text inside the element's part of the viewport.
    int textPixels(const QImage& img, int index) const {
        // An element can be taller than the viewport; the intersection keeps pixel() inside the
        // image. An element out of view gives an empty rectangle and a count of 0.
        const QRect shown = view().viewportRect(index) & img.rect();
        int n = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y)
            for (int x = shown.left(); x <= shown.right(); ++x)
                n += qGray(img.pixel(x, y)) > 200;
        return n;
    }
    bool showsLast(const QString& text) const {
        // The count comes first because last() needs an element, and polling may start on an empty
        // panel.
        return panel().count() > 0 && last().textBlock.text.size() == text.size() &&
               last().textBlock.text == text;
    }
};

} // namespace

TEST_F(LongTextTest, AMegabyteWithoutABreakIsShownWithoutStallingTheWindow) {
    const QString run(1000000, u'x');
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // The cases share one page and run in this order. The third expects exactly two stored
    // messages, so the first two may only show their text, not store it. The fourth replaces the
    // file and the page.
    const std::vector<Case> cases = {
        {"an answer", [&] { page->AddMessage(Bot, run); }},
        {"an error", [&] { page->AddError(run); }},
        {"sent, answered and saved",
         [&] {
             direct.reply(answer(run));
             send(QStringLiteral("вопрос"));
         }},
        {"loaded at start",
         [&] {
             const Json chats = Json::array(
                 {{{"title", "Длинный"},
                   {"messages", Json::array({{{"role", "user"}, {"content", "вопрос"}},
                                             {{"role", "assistant"}, {"content", json::toStd(run)}}})}}});
             QFile f(chatsPath());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             ASSERT_GT(f.write(json::dump(chats)), 1000000);
             // Closing flushes the buffered data, so the page made next reads a complete file.
             f.close();
             makePage();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as string_view, since == on two const char* would compare addresses.
        if (std::string_view(c.name) == "loaded at start") {
            // Pending saves are finished while the page still exists; a late one could overwrite
            // the file this case writes. It happens before the clock starts, so it doesn't count
            // as a stall.
            flushSaves();
            page.reset();
        }
        StallClock clock;
        c.run();
        // Two separate limits: the text may take up to 120 s to appear, but no single stall on the
        // way may reach StallBoundMs.
        ASSERT_TRUE(waitUntil([&] { return showsLast(run); }, 120000));
        ASSERT_TRUE(settled());
        const int index = panel().count() - 1;
        EXPECT_GT(textPixels(view().viewport()->grab().toImage(), index), 5000);
        EXPECT_LT(clock.longestMs(), StallBoundMs);
        EXPECT_EQ(view().verticalOffset(), view().scrollableHeight()); // the end is in view
        if (std::string_view(c.name) == "sent, answered and saved") {
            EXPECT_TRUE(waitUntil([&] { return savedContents().value(1) == run; }, 60000));
            EXPECT_EQ(page->Current()->Messages.size(), 2u);
        }
    }
}

TEST_F(LongTextTest, AVeryLongAnswerShowsItsFirstPartAndTheLinkShowsTheRestWhileTheTextStaysWhole) {
    // 170,000 * 6 + 5 = 1,020,005 characters, with a different word at the end.
    const QString words = QStringLiteral("слово ").repeated(170000) + QStringLiteral("конец");
    direct.reply(answer(words));
    StallClock clock;
    send(QStringLiteral("вопрос"));
    // The panel's element holds the full text even while the view draws only its first part, so
    // this passes before the link is clicked.
    ASSERT_TRUE(waitUntil([&] { return showsLast(words); }, 60000));
    ASSERT_TRUE(settled());
    const int index = panel().count() - 1;

    // The first part ends with the link, in view at the end of the conversation.
    ASSERT_TRUE(view().isCollapsed(index));
    const QRect link = view().showAllRect(index);
    ASSERT_FALSE(link.isNull());
    EXPECT_TRUE(view().viewport()->rect().contains(link));
    // The link belongs at the foot of the element: its top lies within two link heights of the
    // element's bottom.
    EXPECT_GT(link.top(), view().viewportRect(index).bottom() - 2 * link.height());
    const QImage before = view().viewport()->grab().toImage();
    int linkPixels = 0;
    // High blue with lower red picks out the link's colour; white text has high red as well and
    // isn't counted.
    for (int y = link.top(); y <= link.bottom(); ++y)
        for (int x = link.left(); x <= link.right(); ++x)
            linkPixels += qBlue(before.pixel(x, y)) > 180 && qRed(before.pixel(x, y)) < 180;
    EXPECT_GT(linkPixels, 50);
    const int partHeight = view().elementRect(index).height();

    // A click on it lays out the rest while the view keeps its place.
    const double offset = view().verticalOffset();
    // The collapsed state must end with the click itself; settled() then waits for the layout of
    // the rest.
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, link.center());
    EXPECT_FALSE(view().isCollapsed(index));
    ASSERT_TRUE(settled());
    EXPECT_EQ(view().verticalOffset(), offset);
    EXPECT_TRUE(view().showAllRect(index).isNull());
    // Nearly all of the text is one repeated word, so height follows length: growing more than
    // eightfold means the first part held less than about 127,500 characters.
    EXPECT_GT(view().elementRect(index).height(), 8 * partHeight);
    const QImage after = view().viewport()->grab().toImage();
    // The old link rectangle is still the right place to look because the offset didn't change.
    // White pixels there mean that text has taken the link's place.
    int textWhereTheLinkWas = 0;
    for (int y = link.top(); y <= link.bottom(); ++y)
        for (int x = link.left(); x <= link.right(); ++x)
            textWhereTheLinkWas += qGray(after.pixel(x, y)) > 200;
    EXPECT_GT(textWhereTheLinkWas, 50);
    // Its end is painted.
    view().changeView(view().scrollableHeight());
    EXPECT_GT(textPixels(view().viewport()->grab().toImage(), index), 5000);
    // The clock has run since before the question was sent, so this bound also covers the click,
    // the layout of the rest and the jump to the end.
    EXPECT_LT(clock.longestMs(), StallBoundMs);

    // Shown, read out, stored, saved and sent again whole.
    EXPECT_EQ(last().textBlock.text, words);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->child(index)->text(QAccessible::Name), words);
    ASSERT_EQ(page->Current()->Messages.size(), 2u);
    EXPECT_EQ(json::namedString(*page->Current()->Messages[1], "content", {}), words);
    EXPECT_TRUE(waitUntil([&] { return savedContents().value(1) == words; }, 60000));
    direct.reply(answer(QStringLiteral("ок")));
    send(QStringLiteral("ещё"));
    ASSERT_TRUE(waitUntil([&] { return showsLast(QStringLiteral("ок")); }, 60000));
    ASSERT_EQ(direct.requests().size(), 2u);
    const Json sent = json::parse(direct.requests()[1].body);
    // The second request carries the conversation so far: first question, long answer, new
    // question. Index 1 is the long answer, which must not be shortened to the part first shown.
    ASSERT_EQ(sent.at("messages").size(), 3u);
    EXPECT_EQ(json::namedString(sent.at("messages").at(1), "content", {}), words);
}
