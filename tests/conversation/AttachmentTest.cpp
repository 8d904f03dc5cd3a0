/*
 * Follows attachments from the ways they come in (button, drop, paste) through the tray's chips to
 * the request, the chats file, the panel and the screen reader. The fixture writes real files and
 * real PNG bytes, drives the page's widgets, and reads back what the server received and what was
 * painted. Items are read asynchronously, so tests wait for chips or for a panel line before they
 * look further. A question with items is sent and stored as an array of parts, and one without
 * stays a plain string.
 */
#include "ConversationFixture.h"
#include "chatview/ElementImage.h"
#include "conversation/AttachmentTray.h"
#include "view/ImageViewer.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

namespace {

class AttachmentTest : public ConversationFixture {
protected:
    // The file is closed when f goes out of scope, so its bytes are on disk before the caller uses
    // the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // One flat colour over the whole picture, which lets pointsIn find it again in a screenshot.
    static QByteArray png(int w, int h, QColor colour = Qt::red) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(image);
        return bytes;
    }
    // Chooses path in the file dialog that «Прикрепить» opens.
    void attachByButton(const QString& path) {
        // Stands in for the file dialog, which would block the test. The path is captured by copy,
        // as the function stays set on the page after this call.
        page->chooseFile = [path](const MainPage::FileChoice& choice) {
            EXPECT_FALSE(choice.save);
            return path;
        };
        QTest::mouseClick(page->AttachBtn, Qt::LeftButton);
    }
    // Drops local files on a widget as a drag from a file manager would end.
    void drop(QWidget* on, const QStringList& paths) {
        // The events point to this data without owning it. That works because sendEvent returns
        // only after the widget has handled the event.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        const QPointF at = on->rect().center();
        // A drop is preceded by an enter that the widget must accept, and the same order is kept
        // here. The asserts leave only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(on, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(on, &dropped);
        ASSERT_TRUE(dropped.isAccepted());
    }
    size_t chips() const { return page->attachmentTray->items().size(); }
    bool waitForChips(size_t n) {
        return waitUntil([&] { return chips() == n; });
    }
    // The content of the last message of the last completion request.
    Json lastSentContent(size_t request) {
        // at() throws when the request has not arrived, so callers wait for the request count
        // first.
        const Json body = json::parse(direct.requests().at(request).body);
        return body.at("messages").back().at("content");
    }
    // The shown bubble that carries images, or -1.
    int bubbleWithImages() const {
        // The result is an index into ChatPanel, usable with at() and viewportRect as long as no
        // elements are added or removed before it.
        const std::vector<ElementPtr>& all = page->ChatPanel->children();
        for (int i = 0; i < int(all.size()); ++i)
            if (!all[size_t(i)]->images.empty())
                return i;
        return -1;
    }
    // Points of the viewport painted in this colour inside the element's rectangle.
    std::vector<QPoint> pointsIn(int element, QRgb colour) {
        // The rectangle is right only after the layout is up to date.
        page->ChatScroll->updateLayout();
        const QRect r = page->ChatScroll->viewportRect(element);
        const QImage shot = page->ChatScroll->viewport()->grab().toImage();
        // The screenshot is in device pixels and the rectangle in widget units: at a scale of 2, x
        // = 10 is looked up in column 20. The points returned stay in widget units, ready for a
        // mouse click.
        const double scale = shot.width() / double(page->ChatScroll->viewport()->width());
        std::vector<QPoint> out;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2) {
                const QPoint at(int(x * scale), int(y * scale));
                // Parts scrolled out of view fall outside the shot and are skipped. The mask drops
                // the alpha byte, so colours are compared by red, green and blue alone.
                if (shot.rect().contains(at) && (shot.pixel(at) & 0xFFFFFF) == (colour & 0xFFFFFF))
                    out.emplace_back(x, y);
            }
        return out;
    }
    Json savedContent(size_t message) {
        // Reads the first chat of the file; flushSaves has to come before it for the newest
        // messages to be there.
        const Json file = json::parse(chatsFileBytes());
        return file.at(0).at("messages").at(message).at("content");
    }
};

TEST_F(AttachmentTest, ByButtonATextFileAndAnImageReachThePeerAsContentParts) {
    direct.reply(completionReply(QStringLiteral("вижу")));
    makePage();
    attachByButton(writeFile(QStringLiteral("заметки.txt"), "строка\n"));
    ASSERT_TRUE(waitForChips(1));
    attachByButton(writeFile(QStringLiteral("кадр.png"), png(40, 30)));
    ASSERT_TRUE(waitForChips(2));
    EXPECT_TRUE(page->AttachBtn->isVisible());
    EXPECT_EQ(page->AttachBtn->toolTip(), QStringLiteral("Прикрепить"));
    EXPECT_EQ(page->AttachBtn->accessibleName(), QStringLiteral("Прикрепить"));
    // Each chip names its item and size; the image's has a thumbnail.
    const QList<QLabel*> names =
        page->attachmentTray->findChildren<QLabel*>(QStringLiteral("AttachmentName"));
    ASSERT_EQ(names.size(), 2);
    // The size counts bytes and not characters: six Cyrillic letters of two bytes each and a line
    // feed make 13.
    EXPECT_EQ(names[0]->text(), QStringLiteral("заметки.txt · 13 Б"));
    EXPECT_TRUE(names[1]->text().startsWith(QStringLiteral("кадр.png · ")));
    EXPECT_EQ(page->attachmentTray->findChildren<QLabel*>(QStringLiteral("AttachmentThumbnail")).size(), 1);

    typeAndEnter(QStringLiteral("Что на картинке?"));
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 1; }));
    EXPECT_EQ(chips(), 0u);
    const Json content = lastSentContent(0);
    ASSERT_TRUE(content.is_array()) << content.dump();
    ASSERT_EQ(content.size(), 2u);
    // The question comes first, then a blank line, the file's name and its text between fences.
    // The file's own last line feed does not leave an empty line before the closing fence.
    EXPECT_EQ(content[0],
              Json({{"type", "text"}, {"text", "Что на картинке?\n\n📎 заметки.txt\n```\nстрока\n```"}}));
    const std::string url = content[1].at("image_url").at("url");
    // rfind with position 0 can match only at the start, so 0 means the URL begins with this
    // prefix.
    EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u) << url.substr(0, 40);
    QImage sent;
    // The prefix is 22 characters long; what follows it is the base64 of the picture.
    ASSERT_TRUE(sent.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(22)))));
    EXPECT_EQ(sent.size(), QSize(40, 30));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("вижу")); }));
    // Stored in the form in which it was sent; the next question without items stays a string.
    flushSaves();
    EXPECT_EQ(savedContent(0), content);
    typeAndEnter(QStringLiteral("А теперь?"));
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 2; }));
    const Json second = json::parse(direct.requests()[1].body).at("messages");
    ASSERT_EQ(second.size(), 3u);
    // The history repeats the first question with its file and image in full, so the peer can
    // still refer to them.
    EXPECT_EQ(second[0].at("content"), content);
    EXPECT_EQ(second[2], Json({{"role", "user"}, {"content", "А теперь?"}}));

    // After a restart the question shows its text and, painted, its image.
    ASSERT_TRUE(waitUntil([&] { return panelTexts().size() >= 8; }));
    flushSaves();
    closePage();
    makePage();
    int shown = -1;
    ASSERT_TRUE(waitUntil([&] { return (shown = bubbleWithImages()) >= 0; }));
    const ElementPtr question = page->ChatPanel->at(shown);
    // The stored text holds the file too, but the bubble shows the question alone and folds the
    // file into a chip.
    EXPECT_EQ(question->textBlock.text, QStringLiteral("Что на картинке?"));
    ASSERT_EQ(question->chips.size(), 1u);
    // 12 and not the 13 of the tray: the size is taken from the stored text, which has lost the
    // last line feed.
    EXPECT_EQ(question->chips[0].label, QStringLiteral("📄 заметки.txt · 12 Б"));
    // The question is the first message, so the view goes to the top; an image outside the
    // viewport would leave no points to find.
    page->ChatScroll->changeView(0);
    std::vector<QPoint> red;
    // Every second point in both directions is sampled, so a 40 by 30 picture painted at that size
    // gives about 20 by 15 = 300. Over 100 tells it from stray pixels.
    ASSERT_TRUE(waitUntil([&] { return (red = pointsIn(shown, qRgb(255, 0, 0))).size() > 100; }))
        << "red points: " << red.size();
    // A click on it shows it at its full size.
    QTest::mouseClick(page->ChatScroll->viewport(), Qt::LeftButton, {}, red[red.size() / 2]);
    ImageViewer* viewer = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (viewer = page->findChild<ImageViewer*>()) && viewer->isVisible(); }));
    const auto* full = viewer->findChild<QLabel*>(QStringLiteral("ImageViewerImage"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pixmap().size(), QSize(40, 30));
    QTest::keyClick(viewer, Qt::Key_Escape);
    // The viewer has to be gone from the page, not just hidden, since the search goes by child and
    // not by visibility.
    ASSERT_TRUE(waitUntil([&] { return !page->findChild<ImageViewer*>(); }));

    // A click on the file's chip shows the question with the file in full, the image kept.
    // The chip is the line right above the image's box (the image fills its box's top).
    const QPoint imageTopLeft = *std::min_element(red.begin(), red.end(), [](QPoint p, QPoint q) {
        return std::pair(p.y(), p.x()) < std::pair(q.y(), q.x());
    });
    const std::vector<QPoint> chip{imageTopLeft + QPoint(30, -20)};
    QTest::mouseClick(page->ChatScroll->viewport(), Qt::LeftButton, {}, chip.front());
    ASSERT_TRUE(waitUntil([&] {
        return page->ChatPanel->at(shown)->textBlock.text ==
               QStringLiteral("Что на картинке?\n\n📎 заметки.txt\n```\nстрока\n```");
    })) << page->ChatPanel->at(shown)->textBlock.text.toStdString();
    // Opening the file replaces the chip with its text in the same bubble, so no chip is left to
    // click.
    EXPECT_TRUE(page->ChatPanel->at(shown)->chips.empty());
    EXPECT_EQ(page->ChatPanel->at(shown)->images.size(), 1u);
}

TEST_F(AttachmentTest, ADropOnTheWindowAttachesItsFiles) {
    direct.reply(completionReply(QStringLiteral("ok")));
    makePage();
    const QString text = writeFile(QStringLiteral("a.txt"), "alpha");
    const QString image = writeFile(QStringLiteral("b.png"), png(8, 8, Qt::blue));
    // The second drop does not wait for the first file to be read, so the two reads may overlap;
    // both chips must appear all the same.
    ASSERT_NO_FATAL_FAILURE(drop(page->InputBox->viewport(), {text}));
    ASSERT_NO_FATAL_FAILURE(drop(page->ChatScroll->viewport(), {image}));
    ASSERT_TRUE(waitForChips(2));
    EXPECT_EQ(page->InputBox->toPlainText(), QString()); // the box did not take the path as text
    // Items alone make a question.
    EXPECT_TRUE(page->SendBtn->isEnabled());
    QTest::mouseClick(page->SendBtn, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 1; }));
    const Json content = lastSentContent(0);
    ASSERT_EQ(content.size(), 2u);
    // With no question typed, the part starts at the file's name, without the blank line that
    // would otherwise part them.
    EXPECT_EQ(content[0].at("text"), "📎 a.txt\n```\nalpha\n```");
    EXPECT_EQ(content[1].at("type"), "image_url");
}

TEST_F(AttachmentTest, PastingAPictureOrAFileAttachesItAndTextStillPastesAsText) {
    direct.reply(completionReply(QStringLiteral("ok")));
    makePage();
    page->activateWindow();
    // Focus needs an active window, so the activation is awaited before the box gets it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->InputBox->setFocus();
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QApplication::clipboard()->setImage(picture);
    QTest::keyClick(page->InputBox, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitForChips(1));
    // Allocated and not deleted here, because the clipboard takes ownership of the data.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(writeFile(QStringLiteral("c.txt"), "gamma"))});
    QApplication::clipboard()->setMimeData(files);
    QTest::keyClick(page->InputBox, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitForChips(2));
    QApplication::clipboard()->setText(QStringLiteral("вставка"));
    QTest::keyClick(page->InputBox, Qt::Key_V, Qt::ControlModifier);
    // Text goes into the box and leaves the chips at two; the file's path and the picture added
    // nothing to the box before it.
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("вставка"));
    EXPECT_EQ(chips(), 2u);
    QTest::keyClick(page->InputBox, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 1; }));
    const Json content = lastSentContent(0);
    ASSERT_EQ(content.size(), 2u);
    // The picture was pasted first, yet the text part leads and takes in the file, while the image
    // follows as a part of its own.
    EXPECT_EQ(content[0].at("text"), "вставка\n\n📎 c.txt\n```\ngamma\n```");
    const std::string url = content[1].at("image_url").at("url");
    EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u); // few colours: PNG
}

TEST_F(AttachmentTest, EnterWhileAnItemIsReadSendsTheQuestionWithIt) {
    direct.reply(completionReply(QStringLiteral("ok")));
    makePage();
    typeText(page->InputBox, QStringLiteral("вопрос"));
    // A refused item cancels the waiting send: nothing goes out and the text stays.
    attachByButton(writeFile(QStringLiteral("пусто.txt"), ""));
    QTest::keyClick(page->InputBox, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return panelContains(QStringLiteral("Файл «пусто.txt» пуст.")); }));
    // Nothing signals that a request was not sent, so a short wait gives an unwanted one time to
    // arrive.
    QTest::qWait(100);
    EXPECT_TRUE(direct.requests().empty());
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("вопрос"));
    // The read's result comes through the event loop: the Enter right after the click finds it
    // under way (or, at the latest, just done), and the question goes out with the file either way.
    attachByButton(writeFile(QStringLiteral("w.txt"), "потом"));
    QTest::keyClick(page->InputBox, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 1; }));
    EXPECT_EQ(lastSentContent(0), "вопрос\n\n📎 w.txt\n```\nпотом\n```");
    EXPECT_EQ(page->InputBox->toPlainText(), QString());
    EXPECT_EQ(chips(), 0u);
    // The same wait again: the Enter and the end of the read must not send the question once each.
    QTest::qWait(100);
    EXPECT_EQ(direct.requests().size(), 1u);
}

TEST_F(AttachmentTest, ARemovedChipIsNotSent) {
    direct.reply(completionReply(QStringLiteral("ok")));
    makePage();
    attachByButton(writeFile(QStringLiteral("x.txt"), "x"));
    ASSERT_TRUE(waitForChips(1));
    // A single chip is attached, so the first button found is the right one.
    auto* remove = page->attachmentTray->findChild<QToolButton*>(QStringLiteral("AttachmentRemove"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("Убрать «x.txt»"));
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(waitForChips(0));
    // An empty tray hides itself, and with no text and no items there is nothing to send, hence
    // the disabled button.
    EXPECT_TRUE(page->attachmentTray->isHidden());
    EXPECT_FALSE(page->SendBtn->isEnabled());
    typeAndEnter(QStringLiteral("просто"));
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 1; }));
    // A string again and not an array of one part: a removed item leaves no trace in the form of
    // the request.
    EXPECT_EQ(lastSentContent(0), "просто");
}

TEST_F(AttachmentTest, EveryBadInputIsALineAndNothingIsSent) {
    makePage();
    ::mkfifo(QFile::encodeName(tmp.filePath(QStringLiteral("pipe"))).constData(), 0600);
    // The pipe has no writer and /dev/zero has no end, so reading either like a normal file could
    // hang. Both must be refused by their kind, and the second is reached through a link.
    QFile::link(QStringLiteral("/dev/zero"), tmp.filePath(QStringLiteral("zero")));
    // big.txt is one byte over the limit. The string of prog is split after \x7F, since the E
    // would be read as one more hex digit, and its length of 7 is given because of the zero bytes
    // inside. broken.png keeps its first 70 bytes, enough for the PNG signature and header but not
    // for the picture.
    const struct {
        QString path;
        const char* says;
    } cases[] = {
        {tmp.filePath(QStringLiteral("нет.txt")), "Не удалось открыть файл «нет.txt»"},
        {writeFile(QStringLiteral("пусто.txt"), ""), "Файл «пусто.txt» пуст."},
        {writeFile(QStringLiteral("big.txt"), QByteArray(int(attachments::TextLimit) + 1, 'a')),
         "Текстовый файл «big.txt» больше 1 МБ."},
        {writeFile(QStringLiteral("prog"), QByteArray("\x7F"
                                                      "ELF\0\0\x01",
                                                      7)),
         "Файл «prog» не текст"},
        {writeFile(QStringLiteral("broken.png"), png(50, 50).left(70)),
         "Изображение «broken.png» повреждено"},
        {tmp.filePath(QStringLiteral("pipe")), "это канал, а не файл"},
        {tmp.filePath(QStringLiteral("zero")), "это устройство, а не файл"},
        {tmp.path(), "Не удалось прочитать файл"},
    };
    page->InputBox->setPlainText(QStringLiteral("мой вопрос"));
    for (const auto& c : cases) {
        // The count before the click tells this case's line from the lines of earlier cases, which
        // stay on the panel.
        const size_t before = panelTexts().size();
        attachByButton(c.path);
        ASSERT_TRUE(waitUntil([&] { return panelTexts().size() > before; })) << c.says;
        EXPECT_TRUE(panelTexts().back().contains(QString::fromUtf8(c.says)))
            << panelTexts().back().toStdString();
        EXPECT_EQ(chips(), 0u);
    }
    // Too many of a kind: the ones past the count are refused, the others stay.
    const QString image = writeFile(QStringLiteral("i.png"), png(4, 4));
    QStringList five;
    // The same path five times: repeats are not merged, so four become chips and the fifth is over
    // the count.
    for (int i = 0; i < 5; ++i)
        five << image;
    ASSERT_NO_FATAL_FAILURE(drop(page->InputBox->viewport(), five));
    ASSERT_TRUE(waitUntil([&] { return panelContains(QStringLiteral("не более 4 изображений")); }));
    EXPECT_EQ(chips(), 4u);
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("мой вопрос"));
    EXPECT_TRUE(direct.requests().empty());
    // A refusal is shown on the panel but does not become a message of the chat, so it is neither
    // sent nor stored.
    EXPECT_TRUE(page->Current()->Messages.empty());
}

TEST_F(AttachmentTest, AScreenReaderHearsTheAttachmentsAndEnterOpensThem) {
    const Attachment file = attachments::fromBytes("тело\n", QStringLiteral("f.txt"));
    const Attachment image = attachments::fromBytes(png(20, 20), QStringLiteral("i.png"));
    const Message withFile = attachments::questionMessage(QStringLiteral("раз"), {file});
    const Message withImage = attachments::questionMessage(QStringLiteral("два"), {image});
    // The file is put together by hand from the messages the program itself would make, so the
    // page starts on a stored chat and no server is involved.
    const QByteArray chats = "[{\"title\":\"Т\",\"messages\":[" + json::dump(*withFile) + "," +
                             json::dump(*MakeMsg(QStringLiteral("assistant"), QStringLiteral("ок"))) + "," +
                             json::dump(*withImage) + "]}]";
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(chats));
    ASSERT_TRUE(waitUntil([&] { return page->ChatPanel->count() >= 3; }));
    page->ChatScroll->updateLayout();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->ChatScroll);
    ASSERT_TRUE(list);
    ASSERT_GE(list->childCount(), 3);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("раз"));
    // The name stays the bare question and the attachments go into the description. 8 bytes are
    // the four letters; the last line feed is not counted, as after the restart above.
    EXPECT_EQ(list->child(0)->text(QAccessible::Description), QStringLiteral("Вложения: 📄 f.txt · 8 Б"));
    EXPECT_EQ(list->child(1)->text(QAccessible::Description), QString());
    // Images are given as a count and not by name.
    EXPECT_EQ(list->child(2)->text(QAccessible::Description), QStringLiteral("Вложения: изображений: 1"));

    page->ChatScroll->setFocus();
    // Focus is set by index because Enter acts on the focused message: on one with a file it
    // unfolds the chip, on one with an image it opens the viewer.
    page->ChatScroll->setFocusedIndex(0);
    QTest::keyClick(page->ChatScroll, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page->ChatPanel->at(0)->chips.empty(); }));
    EXPECT_EQ(page->ChatPanel->at(0)->textBlock.text, QStringLiteral("раз\n\n📎 f.txt\n```\nтело\n```"));
    page->ChatScroll->setFocusedIndex(2);
    QTest::keyClick(page->ChatScroll, Qt::Key_Return);
    ImageViewer* viewer = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (viewer = page->findChild<ImageViewer*>()) && viewer->isVisible(); }));
    EXPECT_EQ(viewer->findChild<QLabel*>(QStringLiteral("ImageViewerImage"))->pixmap().size(), QSize(20, 20));
    viewer->close();
}

TEST_F(AttachmentTest, PartsFromAnotherClientShowTheirTextAndAreKeptAsTheyAre) {
    // Holds an audio part and a null member, which the program's own messages here do not have.
    // They make any rebuilding of the message visible as a change in its bytes.
    const QByteArray parts =
        R"({"role":"assistant","content":[{"type":"text","text":"первая"},{"type":"input_audio","input_audio":{"data":"AA=="}},)"
        R"({"type":"text","text":"вторая"}],"refusal":null})";
    const QByteArray file =
        R"([{"title":"Чужой","messages":[{"role":"user","content":"вопрос"},)" + parts + "]}]";
    direct.reply(completionReply(QStringLiteral("ok")));
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(file));
    // The part that cannot be shown gets a placeholder between the two texts. Copying below leaves
    // the placeholder out.
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("первая\n\n[вложение]\n\nвторая")); }))
        << panelJoined().toStdString();
    // Copy takes the text parts.
    page->CopyLastAnswer();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("первая\n\nвторая"));
    // Sent on and saved again as it was.
    typeAndEnter(QStringLiteral("дальше"));
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 1; }));
    // Searching for the raw bytes checks the order of the members and the null as well, which a
    // comparison of parsed JSON could miss.
    EXPECT_TRUE(direct.requests()[0].body.contains(parts)) << direct.requests()[0].body.constData();
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("ok")); }));
    flushSaves();
    EXPECT_TRUE(chatsFileBytes().contains(parts)) << chatsFileBytes().constData();
}

TEST_F(AttachmentTest, AQuestionWithoutItemsIsSentAndStoredByteForByteAsBefore) {
    direct.reply(completionReply(QStringLiteral("ответ")));
    makePage();
    typeAndEnter(QStringLiteral("привет \"мир\""));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("ответ")); }));
    ASSERT_EQ(direct.requests().size(), 1u);
    // The whole body is compared, so a new member, another order or content turned into an array
    // would fail here. The quotes in the question must be escaped exactly once.
    EXPECT_EQ(direct.requests()[0].body,
              QByteArray(R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"привет \"мир\""}],)"
                         R"("temperature":0.7})"));
    flushSaves();
    // Compares the end of the file, from the messages on; what stands before them in the chat is
    // left open.
    EXPECT_TRUE(
        chatsFileBytes().endsWith(QByteArray(R"(","messages":[{"role":"user","content":"привет \"мир\""},)"
                                             R"({"role":"assistant","content":"ответ"}]}])")))
        << chatsFileBytes().constData();
}

} // namespace
