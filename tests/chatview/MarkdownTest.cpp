/*
 * Shows answers in the chat view and checks them at several stages: the laid-out QTextDocument,
 * the text given to the clipboard and the accessibility layer, and the links and copy buttons that
 * react to the mouse. Most tests go through showAnswer(), which adds an element, waits until it is
 * measured and returns the index by which its document, rectangle and text are then asked for.
 * Elements pile up within a test, so a new one is found from the end of the panel. Points inside a
 * text must pass through atText() before they are sent as mouse events to the viewport.
 * Table-driven cases run in one view, one after the other, and name themselves in failures by
 * SCOPED_TRACE.
 */
#include "AccessibilityEvents.h"
#include "OpenRecorder.h"
#include "ViewFixture.h"
#include "chatview/MarkdownDocument.h"

#include <QAccessible>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <functional>

namespace {

// Goes through the runs of equal formatting, block by block, and takes the first that contains the
// word. A word whose letters lie in two differently formatted runs is not found. The result is
// then a format with no property set, so a check that something is not bold passes for absent text
// too.
QTextCharFormat formatOf(const QTextDocument& doc, const QString& word) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(word))
                return it.fragment().charFormat();
    return {};
}

// Compares the whole text of a block, not a part of it. With no match the block returned is
// invalid; its textList() is null and its heading level 0, so the checks made on it fail without a
// crash.
QTextBlock blockOf(const QTextDocument& doc, const QString& text) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.text() == text)
            return b;
    return {};
}

// A QTextTable is a kind of QTextFrame, so the cast picks the tables out of the root's child
// frames. Tables nested in another frame or in a cell are not reached; null means there is none at
// the top level.
QTextTable* firstTable(const QTextDocument& doc) {
    for (QTextFrame* f : doc.rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(f))
            return t;
    return nullptr;
}

} // namespace

class MarkdownTest : public ViewFixture {
protected:
    // Shows an answer and returns its element's index once everything is measured.
    int showAnswer(const QString& text) {
        // The new element is the last one, so scrolling to the end brings it onto the screen,
        // where it can be painted and clicked.
        page->AddOnlyToView(Speaker::Model, text);
        page->ScrollToEnd();
        // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
        // function that returns int. A view that did not settle is reported, and the test goes on.
        EXPECT_TRUE(settled());
        QCoreApplication::processEvents();
        return panel().count() - 1;
    }
    // A point of the viewport at a point of the element's text.
    QPoint atText(int index, QPointF inText) {
        // The text starts 10 pixels right of and below the element's corner. With the element at
        // (100, 50), the text point (8, 20) becomes (118, 80) in the viewport.
        return view().viewportRect(index).topLeft() + QPoint(10, 10) + inText.toPoint();
    }
    QImage grabElement(int index) {
        // repaint() paints before it returns, while update() would only queue the painting, so the
        // image is taken from a view that is up to date.
        view().viewport()->repaint();
        return view().viewport()->grab(view().viewportRect(index)).toImage();
    }
};

// Each case brings its own check, which gets both the Qt document and the MarkdownDocument around
// it. An ASSERT that fails inside a check leaves that lambda alone, so the cases after it still
// run.
TEST_F(MarkdownTest, EachConstructIsLaidOutAsItsDocumentElement) {
    // QFontInfo gives the pixel size of the font really used, also when the font was set in points
    // and QFont::pixelSize() would be -1.
    const double body = QFontInfo(view().font()).pixelSize();
    struct Case {
        const char* name;
        QString source;
        std::function<void(const QTextDocument&, const MarkdownDocument&)> check;
    };
    const std::vector<Case> cases = {
        {"heading", QStringLiteral("# Заголовок\n\nтекст"),
         [&](const QTextDocument& d, const MarkdownDocument&) {
             EXPECT_EQ(blockOf(d, QStringLiteral("Заголовок")).blockFormat().headingLevel(), 1);
             const QFont f = formatOf(d, QStringLiteral("Заголовок")).font();
             // The format's font carries just the properties set on it. resolve() fills in the
             // others from the document's default font, so the size compared with the body's is
             // the one the heading is shown with.
             EXPECT_GT(QFontInfo(f.resolve(d.defaultFont())).pixelSize(), body);
         }},
        {"emphasis", QStringLiteral("**жирный** *наклонный* ~~зачёркнутый~~"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             EXPECT_EQ(formatOf(d, QStringLiteral("жирный")).fontWeight(), QFont::Bold);
             EXPECT_TRUE(formatOf(d, QStringLiteral("наклонный")).fontItalic());
             EXPECT_TRUE(formatOf(d, QStringLiteral("зачёркнутый")).fontStrikeOut());
         }},
        {"unordered list", QStringLiteral("- один\n- два"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             const QTextBlock one = blockOf(d, QStringLiteral("один"));
             ASSERT_NE(one.textList(), nullptr);
             // Both items must belong to one list object; two lists of one item each would look
             // alike but count 1 here.
             EXPECT_EQ(one.textList()->count(), 2);
             EXPECT_EQ(one.textList()->item(1).text(), QStringLiteral("два"));
         }},
        {"ordered list", QStringLiteral("1. первый\n2. второй"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             const QTextBlock b = blockOf(d, QStringLiteral("первый"));
             ASSERT_NE(b.textList(), nullptr);
             EXPECT_EQ(b.textList()->format().style(), QTextListFormat::ListDecimal);
         }},
        {"task list", QStringLiteral("- [x] сделано\n- [ ] нет"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             EXPECT_EQ(blockOf(d, QStringLiteral("сделано")).blockFormat().marker(),
                       QTextBlockFormat::MarkerType::Checked);
             EXPECT_EQ(blockOf(d, QStringLiteral("нет")).blockFormat().marker(),
                       QTextBlockFormat::MarkerType::Unchecked);
         }},
        {"quote", QStringLiteral("> цитата"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             EXPECT_EQ(
                 blockOf(d, QStringLiteral("цитата")).blockFormat().intProperty(QTextFormat::BlockQuoteLevel),
                 1);
         }},
        {"table", QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             QTextTable* t = firstTable(d);
             ASSERT_NE(t, nullptr);
             // The header and one body row make two; the line of dashes under the header adds
             // none. Cells are counted from zero, so (1, 1) is the lower right one.
             EXPECT_EQ(t->rows(), 2);
             EXPECT_EQ(t->columns(), 2);
             EXPECT_EQ(t->cellAt(1, 1).firstCursorPosition().block().text(), QStringLiteral("2"));
         }},
        {"rule", QStringLiteral("над\n\n---\n\nпод"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             // A rule has no text to search for. It is a property of some block's format, so the
             // blocks are gone through until one has it.
             bool rule = false;
             for (QTextBlock b = d.begin(); b.isValid(); b = b.next())
                 rule = rule || b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
             EXPECT_TRUE(rule);
         }},
        {"underlined heading", QStringLiteral("над\n---\nпод"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             // With no blank line between, dashes under a line of text make it a second-level
             // heading. The same dashes after a blank line, as in the case before, are a rule.
             EXPECT_EQ(blockOf(d, QStringLiteral("над")).blockFormat().headingLevel(), 2);
             EXPECT_TRUE(blockOf(d, QStringLiteral("под")).isValid());
         }},
        {"link", QStringLiteral("[сайт](https://example.org/a)"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             EXPECT_EQ(formatOf(d, QStringLiteral("сайт")).anchorHref(),
                       QStringLiteral("https://example.org/a"));
         }},
        {"inline code", QStringLiteral("вызов `ls -l` тут"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             EXPECT_EQ(formatOf(d, QStringLiteral("ls -l")).fontFamilies().toStringList().value(0),
                       QStringLiteral("DejaVu Sans Mono"));
         }},
        {"fenced code", QStringLiteral("Код:\n\n```sh\necho  \"a\"\n\n  ls\n```\nпосле"),
         [](const QTextDocument& d, const MarkdownDocument& m) {
             ASSERT_EQ(m.codeBlocks().size(), 1u);
             // The fence lines and the line feed before the closing one are no part of the code,
             // while the double space, the empty line and the two leading spaces are.
             EXPECT_EQ(m.codeBlocks()[0].code, QStringLiteral("echo  \"a\"\n\n  ls"));
             const QTextBlock b = blockOf(d, QStringLiteral("echo  \"a\""));
             EXPECT_EQ(formatOf(d, QStringLiteral("echo")).fontFamilies().toStringList().value(0),
                       QStringLiteral("DejaVu Sans Mono"));
             EXPECT_FALSE(b.blockFormat().nonBreakableLines()); // long lines wrap
         }},
        {"single line breaks stay", QStringLiteral("**раз**\nдва\n-5 градусов\n#метка"),
         [](const QTextDocument& d, const MarkdownDocument& m) {
             // A single line feed inside a paragraph stays a line break. The minus and the hash
             // have no space after them, so these lines start neither a list nor a heading; the
             // asterisks are gone from the text read back.
             EXPECT_EQ(m.textBetween(0, m.length()), QStringLiteral("раз\nдва\n-5 градусов\n#метка"));
             EXPECT_EQ(d.blockCount(), 1); // one paragraph, not four
         }},
        {"raw html is text", QStringLiteral("*x* <b>жирный?</b> <script>alert(1)</script>"),
         [](const QTextDocument& d, const MarkdownDocument&) {
             EXPECT_TRUE(d.toPlainText().contains(QStringLiteral("<b>жирный?</b>")));
             EXPECT_TRUE(d.toPlainText().contains(QStringLiteral("<script>alert(1)</script>")));
             // formatOf() finding nothing would pass here as well; it is the two checks of the
             // plain text that show the tags and the words between them are there.
             EXPECT_NE(formatOf(d, QStringLiteral("жирный?")).fontWeight(), QFont::Bold);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int i = showAnswer(c.source);
        const MarkdownDocument* doc = view().markdownDocument(i);
        // The document is dereferenced next, so a null one has to end the test, not just be noted.
        ASSERT_NE(doc, nullptr);
        c.check(doc->document(), *doc);
        EXPECT_EQ(panel().at(i)->textBlock.text, c.source); // the stored source is kept as is
    }
}

// The text must consist of the alternative texts and the words between them, and the server named
// in the first image's address must see no connection.
TEST_F(MarkdownTest, AnImageShowsItsAltTextAndNothingIsFetched) {
    QTcpServer server;
    // Listening without a port number takes any free one, which is why the address is put together
    // afterwards from serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    // Counts connections, not complete requests, so a fetch that was begun and dropped would show
    // too. The signal arrives only while the event loop runs, which the wait below takes care of.
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++requests; });
    QTemporaryFile local;
    ASSERT_TRUE(local.open());
    const QString source = QStringLiteral("![схема сети](http://127.0.0.1:%1/net.png) и ![файл](%2)")
                               .arg(server.serverPort())
                               .arg(QUrl::fromLocalFile(local.fileName()).toString());
    const int i = showAnswer(source);
    view().viewport()->repaint();
    QTest::qWait(200); // a fetch, had one started, would have connected by now
    const MarkdownDocument* doc = view().markdownDocument(i);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->textBetween(0, doc->length()), QStringLiteral("схема сети и файл"));
    EXPECT_EQ(requests, 0);
}

TEST_F(MarkdownTest, OnlyAnswersWithMarkdownAreDocumentsAndPlainOnesLookAsBefore) {
    // Texts without Markdown, and every text of others than the model, stay plain.
    for (const QString& text :
         {QStringLiteral("Цена: 5 & 6 (примерно); 100%"), QStringLiteral("Пишите @ботам? Нет."),
          QStringLiteral("Ответ 2 + 2 = 4, 3 - 1 = 2.")})
        EXPECT_EQ(view().markdownDocument(showAnswer(text)), nullptr) << text.toStdString();
    // An entity, a bare mail address or a single numbered line is enough to make an answer a
    // document, although none of them has asterisks, hashes or backquotes.
    for (const QString& text :
         {QStringLiteral("a &amp; b"), QStringLiteral("me@example.org"), QStringLiteral("1. раз")})
        EXPECT_NE(view().markdownDocument(showAnswer(text)), nullptr) << text.toStdString();
    const QString plain = QStringLiteral("Обычный ответ без разметки.\nВторая строка, 42 — 7.");
    const int answer = showAnswer(plain);
    EXPECT_EQ(view().markdownDocument(answer), nullptr);
    page->AddOnlyToView(Speaker::User, QStringLiteral("**не разметка**"));
    page->AddError(QStringLiteral("# не заголовок"));
    page->AddSearchResults(QStringLiteral("• *title*\nhttps://example.org"));
    ASSERT_TRUE(settled());
    // Goes on to the end of the panel instead of over three indexes, since a message can add a
    // label line as an element of its own.
    for (int i = answer + 1; i < panel().count(); ++i)
        EXPECT_EQ(view().markdownDocument(i), nullptr) << i;

    // Pixel for pixel as with Markdown switched off, which is the plain text path of old.
    const QImage on = grabElement(answer);
    // Switching the look changes the layout, so the view has to settle again before the second
    // image is taken.
    view().setRenderMarkdown(false);
    ASSERT_TRUE(settled());
    const QImage off = grabElement(answer);
    // Two null images are equal, so without this check a grab that failed twice would pass the
    // comparison.
    EXPECT_FALSE(on.isNull());
    EXPECT_EQ(on, off);
}

// The code is put into each source at its %1 and must come back from the clipboard unchanged:
// trailing spaces, tabs and mixed indents included, fences excluded.
TEST_F(MarkdownTest, TheCodeBlocksCopyActionCopiesItsCodeExactly) {
    struct Case {
        const char* name;
        QString source;
        QString code;
    };
    const std::vector<Case> cases = {
        {"spaces", QStringLiteral("Вот так:\n\n```bash\n%1\n```\n\nГотово."),
         QStringLiteral("for f in *.txt; do\n    wc -l \"$f\"   \ndone")},
        {"leading tabs", QStringLiteral("```c\n%1\n```"),
         QStringLiteral("int main() {\n\tif (x)\n\t\treturn 0;\n\t}")},
        {"tabs and spaces mixed", QStringLiteral("~~~\n%1\n~~~"), QStringLiteral(" \t x\t=\t1;\n\t  y")},
        {"an indented fence", QStringLiteral("Шаг:\n\n  ```\n%1\n  ```"), QStringLiteral("\tmake")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An indented fence takes its indentation off the code's lines.
        const QString source =
            c.source.arg(c.source.contains(u"  ```") ? QStringLiteral("  ") + c.code : c.code);
        // In the last case the line sent is two spaces, a tab and "make". The fence is indented by
        // two spaces, so two are taken off the line and the tab stays as part of the code.
        const int i = showAnswer(source);
        const MarkdownDocument* doc = view().markdownDocument(i);
        ASSERT_NE(doc, nullptr);
        // With exactly one block, index 0 below is valid and is the block the case is about.
        ASSERT_EQ(doc->codeBlocks().size(), 1u);
        // A known text on the clipboard makes a click that copies nothing visible, instead of
        // leaving the code of the case before to be compared.
        QGuiApplication::clipboard()->setText(QStringLiteral("до"));
        // The copy area is given in the text's coordinates, so its centre goes through atText()
        // like any other point.
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {},
                          atText(i, doc->codeBlocks()[0].copy.center()));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.code);
        // Shown and read as written too.
        EXPECT_TRUE(view().elementText(i).contains(c.code)) << view().elementText(i).toStdString();
    }
}

TEST_F(MarkdownTest, TablesAndListsReadAsShownWithTabsBetweenCellsAndLineFeedsBetweenRows) {
    struct Case {
        const char* name;
        QString source;
        QString shown;
    };
    // Every row ends with a line feed, the last one too, and what follows a table starts after one
    // more. So a table at the end leaves "1\t2\n", and with a paragraph after it the text goes on
    // as "1\t2\n\nпосле". A list or quote before a table is parted from it by a single line feed,
    // whatever blank lines the source has.
    const std::vector<Case> cases = {
        {"a list item before a table", QStringLiteral("- пункт\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nпосле"),
         QStringLiteral("пункт\na\tb\n1\t2\n\nпосле")},
        {"a list before a table",
         QStringLiteral("- один\n- два\n\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |"),
         QStringLiteral("один\nдва\na\tb\tc\n1\t2\t3\n")},
        {"a quote before a table", QStringLiteral("> цитата\n\n| a | b |\n|---|---|\n| 1 | 2 |"),
         QStringLiteral("цитата\na\tb\n1\t2\n")},
        {"two tables", QStringLiteral("текст\n\n| a |\n|---|\n| 1 |\n\n| x | y |\n|---|---|\n| **z** | w |"),
         QStringLiteral("текст\na\n1\n\nx\ty\nz\tw\n")},
    };
    AccessibilityEvents reader; // the accessibility layer on, as a screen reader has it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int i = showAnswer(c.source);
        ASSERT_NE(view().markdownDocument(i), nullptr);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view());
        ASSERT_NE(list, nullptr);
        // The list's children have the same indexes as the panel's elements, so the index from
        // showAnswer() serves for both.
        QAccessibleTextInterface* text = list->child(i)->textInterface();
        ASSERT_NE(text, nullptr);
        // characterCount() counts the characters shown, without the Markdown signs, and is thus
        // the end of the range both for reading and for the selection made below.
        EXPECT_EQ(text->text(0, text->characterCount()), c.shown);
        // Copied as read, and found in the same text.
        view().setSelectionIn(i, 0, text->characterCount());
        view().copySelection();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.shown);
        // Asked with the panel's element instead of its index, the view must give the same string;
        // an offset found in one of these texts then holds in the others.
        EXPECT_EQ(view().shownText(*panel().at(i)), c.shown);
    }
}

// Four spaces make code only after a blank line; after a line of text they are an indent of that
// paragraph and have to be seen. The cases check this for plain answers, a user's message and
// Markdown, first in the text and then in the position of the lines.
TEST_F(MarkdownTest, LinesThatAreNoCodeKeepTheirLineBreaksAndIndents) {
    struct Case {
        const char* name;
        Speaker who;
        QString source;
        QString shown;
        bool markdown;
        QStringList lines; // the start of each line shown
    };
    const QString indented = QStringLiteral("Первая строка\n    отступ в начале");
    // In the list case the item's text starts at column 2, so of the six spaces on the next line
    // two belong to the item and four are shown. In the code case the four spaces are the mark of
    // the code and are not shown, nor is the blank line.
    const std::vector<Case> cases = {
        {"an indented line after a line",
         Speaker::Model,
         indented,
         indented,
         false,
         {QStringLiteral("Первая"), QStringLiteral("    отступ")}},
        {"a question",
         Speaker::User,
         indented,
         indented,
         false,
         {QStringLiteral("Первая"), QStringLiteral("    отступ")}},
        {"indents in Markdown",
         Speaker::Model,
         QStringLiteral("**Жирная** строка\n    отступ\n\tтаб\nконец"),
         QStringLiteral("Жирная строка\n    отступ\n\tтаб\nконец"),
         true,
         {QStringLiteral("Жирная"), QStringLiteral("    отступ"), QStringLiteral("\tтаб"),
          QStringLiteral("конец")}},
        {"a list item that goes on",
         Speaker::Model,
         QStringLiteral("- пункт\n      дальше"),
         QStringLiteral("пункт\n    дальше"),
         true,
         {QStringLiteral("пункт"), QStringLiteral("    дальше")}},
        {"code after a blank line stays code",
         Speaker::Model,
         QStringLiteral("Код:\n\n    x = 1\n    y = 2"),
         QStringLiteral("Код:\nx = 1\ny = 2"),
         true,
         {QStringLiteral("Код:"), QStringLiteral("x = 1"), QStringLiteral("y = 2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The speaker differs between the cases, so the steps of showAnswer(), which adds answers
        // of the model, are written out here.
        page->AddOnlyToView(c.who, c.source);
        page->ScrollToEnd();
        ASSERT_TRUE(settled());
        const int i = panel().count() - 1;
        EXPECT_EQ(view().markdownDocument(i) != nullptr, c.markdown);
        const QString shown = view().elementText(i);
        EXPECT_EQ(shown, c.shown);
        // Each line starts a line of its own on the screen.
        int lastTop = -1;
        for (const QString& line : c.lines) {
            // Finds the first occurrence, so a start listed in a case must not turn up earlier in
            // its text. Leading spaces and tabs are part of it, and the offset is that of the
            // indent, not of the first letter.
            const qsizetype at = shown.indexOf(line);
            // A start that is not found gives -1, which is no offset to ask a line's rectangle
            // for, so the loop ends there.
            EXPECT_GE(at, 0) << line.toStdString();
            if (at < 0)
                break;
            const int top = view().textLineRect(i, int(at)).top();
            // Strictly below the line before; an equal top would mean that the two share a line on
            // the screen. The -1 lets a first line at 0 pass.
            EXPECT_GT(top, lastTop) << line.toStdString();
            // The last character of the start lies on the same line as its first. For "Первая" at
            // offset 0 with 6 letters that is offset 5.
            EXPECT_EQ(view().textLineRect(i, int(at + line.size()) - 1).top(), top) << line.toStdString();
            lastTop = top;
        }
    }
    // Code after a blank line is laid out as code.
    const MarkdownDocument* doc = view().markdownDocument(panel().count() - 1);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(formatOf(doc->document(), QStringLiteral("x = 1")).fontFamilies().toStringList().value(0),
              MarkdownDocument::CodeFamily);
}

// A link that is not opened is still shown as one: the pointing hand and the tool tip with the
// address are expected for all six, while the click gets through for web and mail addresses alone.
TEST_F(MarkdownTest, OnlyWebAndMailLinksOpenInAnswersAndResultCards) {
    // Must exist before the first click, as a link clicked without it would go to the desktop's
    // own handler.
    OpenRecorder recorder;
    struct Case {
        QString href;
        bool opens;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("https://example.org/x"), true},      {QStringLiteral("http://example.org/y"), true},
        {QStringLiteral("mailto:someone@example.org"), true}, {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},       {QStringLiteral("data:text/html,hi"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href.toStdString());
        recorder.opened.clear();
        const int i = showAnswer(QStringLiteral("[ссылка](%1)").arg(c.href));
        const MarkdownDocument* doc = view().markdownDocument(i);
        ASSERT_NE(doc, nullptr);
        const QPoint at = atText(i, QPointF(8, doc->height() / 2));
        // Makes sure that the point, 8 pixels in and halfway down the text, really is on the link.
        // Otherwise an empty record would pass for the refused schemes just because the click had
        // missed.
        ASSERT_EQ(doc->linkAt(QPointF(8, doc->height() / 2)), c.href);
        QTest::mouseMove(view().viewport(), at);
        EXPECT_EQ(view().viewport()->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(view().viewport()->toolTip(), c.href);
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, at);
        // Compares the whole list, so an address opened twice fails as well as one that was not
        // opened.
        EXPECT_EQ(recorder.opened, c.opens ? QList<QUrl>{QUrl(c.href)} : QList<QUrl>{});
    }

    // The results card's addresses open too, though it stays plain text.
    recorder.opened.clear();
    page->AddSearchResults(QStringLiteral("https://example.org/result"));
    ASSERT_TRUE(settled());
    const int card = panel().count() - 1;
    view().viewport()->repaint();
    // The card has no MarkdownDocument to ask for the link at a point; the tool tip below shows
    // that the point is on the address before it is clicked.
    const QPoint at = atText(card, QPointF(20, 6));
    QTest::mouseMove(view().viewport(), at);
    EXPECT_EQ(view().viewport()->toolTip(), QStringLiteral("https://example.org/result"));
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/result"))});
}

TEST_F(MarkdownTest, OnlyAnswersNearTheScreenHoldALaidOutDocument) {
    // arg() replaces both places marked %1, so the heading and the code carry the answer's number
    // and the texts differ from each other.
    for (int i = 0; i < 400; ++i)
        page->AddOnlyToView(Speaker::Model,
                            QStringLiteral("## Ответ %1\n\n- **раз**\n- `два`\n\n```\nкод %1\n```").arg(i));
    page->ScrollToEnd();
    ASSERT_TRUE(settled());
    view().viewport()->repaint();
    // Every one of the 400 answers has Markdown, so holding the layouts of all would be far over
    // this bound.
    EXPECT_LT(view().heldLayoutCount(), 60);
    // At the other end of the conversation the bound has to hold again, after a different set of
    // answers has been on the screen.
    view().changeView(0);
    view().viewport()->repaint();
    EXPECT_LT(view().heldLayoutCount(), 60);
    // The last answer is now far from the screen, yet asking for its document must still give one;
    // callers need not scroll to it first.
    EXPECT_NE(view().markdownDocument(panel().count() - 1), nullptr);
}
