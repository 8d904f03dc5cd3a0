// How an answer's Markdown looks in the real view: code in colour under a header row of its
// own, lists keeping their numbers, quotes, tables and rules drawn, and what a screen reader
// reads of it being what is shown.
#include "AccessibilityEvents.h"
#include "ViewFixture.h"
#include "app/Theme.h"
#include "chatview/CodeHighlighter.h"
#include "chatview/MarkdownDocument.h"
#include "platform/ThemeColors.h"
#include "view/ThemeSwitch.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

namespace {

QTextCharFormat formatAt(const QTextDocument& doc, int pos) {
    const QTextBlock b = doc.findBlock(pos);
    for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().contains(pos))
            return it.fragment().charFormat();
    return {};
}

// Whether a pixel is close to a colour (antialiased glyph edges blend into the background).
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

int countNear(const QImage& img, const QRect& area, QRgb colour, int tolerance) {
    int n = 0;
    const QRect r = area & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += near(img.pixel(x, y), colour, tolerance);
    return n;
}

} // namespace

class MarkdownLooksTest : public ViewFixture {
protected:
    void SetUp() override {
        Theme::apply(*qApp);
        ViewFixture::SetUp();
        page->resize(900, 900);
        ASSERT_TRUE(waitUntil([&] { return page->width() == 900; }));
    }
    void TearDown() override {
        if (page)
            page->themeSwitch->choose(ThemeChoice::Dark);
        ViewFixture::TearDown();
    }
    // Shows an answer, with its code coloured when it has a language, and returns its index.
    int showAnswer(const QString& text) {
        page->AddOnlyToView(Speaker::Model, text);
        page->ScrollToEnd();
        EXPECT_TRUE(settled());
        EXPECT_TRUE(waitUntil([] { return !CodeHighlighter::shared().busy(); }));
        QCoreApplication::processEvents();
        return panel().count() - 1;
    }
    // The element as painted, and the offset of its text's origin in that image.
    QImage grabElement(int index) {
        view().viewport()->repaint();
        return view()
            .viewport()
            ->grab(view().viewportRect(index))
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }
    // Where the text starts in an answer's bubble (its padding).
    QPointF textOrigin(int) { return QPointF(10, 10); }
    QPoint atText(int index, QPointF inText) {
        return view().viewportRect(index).topLeft() + (textOrigin(index) + inText).toPoint();
    }
};

// A list that goes on after a code block says "3." and shows 3, with the item's text where a
// list counted from 1 has it.
TEST_F(MarkdownLooksTest, AnOrderedListKeepsItsStartNumber) {
    const int i = showAnswer(QStringLiteral("1. один\n2. два\n\n```\nmake\n```\n\n3. три\n4. четыре\n\n"
                                            "7) семь\n8) восемь"));
    const MarkdownDocument* doc = view().markdownDocument(i);
    ASSERT_NE(doc, nullptr);
    std::vector<QString> numbers;
    for (const MarkdownDocument::ListNumber& n : doc->listNumbers())
        numbers.push_back(n.text);
    EXPECT_EQ(numbers, (std::vector<QString>{"3.", "4.", "7)", "8)"}));
    // Each number drawn: ink of the text's colour left of its item, as for the list from 1.
    const QImage img = grabElement(i);
    const QPointF origin = textOrigin(i);
    for (const MarkdownDocument::ListNumber& n : doc->listNumbers()) {
        SCOPED_TRACE(n.text.toStdString());
        const QRect at = n.rect.translated(origin).toAlignedRect();
        EXPECT_GT(countNear(img, at, ThemeColors::Dark.text, 60), 3);
    }
    const QTextDocument& d = doc->document();
    QTextBlock one, three;
    for (QTextBlock b = d.begin(); b.isValid(); b = b.next()) {
        if (b.text() == QStringLiteral("один"))
            one = b;
        if (b.text() == QStringLiteral("три"))
            three = b;
    }
    ASSERT_TRUE(one.isValid() && three.isValid());
    EXPECT_EQ(doc->lineRect(one.position()).left(), doc->lineRect(three.position()).left());
}

// «Копировать» and the language sit on a row of their own above the code: a first line that
// fills the width is never under them.
TEST_F(MarkdownLooksTest, TheCopyActionIsOnAHeaderRowAboveTheCode) {
    const QString longLine = QStringLiteral("x").repeated(400);
    for (const QString& fence :
         {QStringLiteral("```python\n%1\nprint(1)\n```"), QStringLiteral("Текст:\n\n```\n%1\n```"),
          QStringLiteral("- пункт\n\n  ```\n  %1\n  ```"), QStringLiteral("> ```\n> %1\n> ```")}) {
        SCOPED_TRACE(fence.toStdString());
        const int i = showAnswer(fence.arg(longLine));
        const MarkdownDocument* doc = view().markdownDocument(i);
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc->codeBlocks().size(), 1u);
        const MarkdownDocument::CodeBlock& c = doc->codeBlocks()[0];
        const QRectF firstLine = doc->lineRect(doc->document().toPlainText().indexOf(longLine));
        EXPECT_GE(firstLine.width(), doc->width() * 0.8); // it fills the width
        EXPECT_LE(c.copy.bottom(), firstLine.top()) << "over the first line";
        EXPECT_FALSE(c.copy.intersects(firstLine));
        EXPECT_TRUE(c.rect.contains(c.copy)); // on the code's background
        EXPECT_TRUE(c.rect.contains(firstLine.adjusted(0, 0, -1, 0)));
        EXPECT_EQ(c.language, fence.startsWith(u"```python") ? QStringLiteral("python") : QString());
        QGuiApplication::clipboard()->setText(QStringLiteral("до"));
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, atText(i, c.copy.center()));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.code);
        EXPECT_TRUE(c.code.startsWith(longLine));
    }
}

// Python and C++ tokens wear their theme's colours, in the document and on screen, and the
// copied code is still the code exactly.
TEST_F(MarkdownLooksTest, CodeTokensWearTheThemesColours) {
    const QString py = QStringLiteral("def main():\n    return \"готово\"  # конец");
    const QString cpp = QStringLiteral("#include <vector>\nint main() { return 42; }");
    const QString source =
        QStringLiteral(
            "Python:\n\n```py\n%1\n```\n\nC++:\n\n```c++\n%2\n```\n\nНе код:\n\n```klingon\nreturn 1\n```")
            .arg(py, cpp);
    struct Token {
        const char* text;
        QRgb ThemeColors::*colour;
    };
    const Token wanted[] = {
        {"def", &ThemeColors::codeKeyword},     {"\"готово\"", &ThemeColors::codeString},
        {"# конец", &ThemeColors::codeComment}, {"#include", &ThemeColors::codePreprocessor},
        {"int", &ThemeColors::codeType},        {"42", &ThemeColors::codeNumber}};
    for (auto [name, choice, colours] : {std::tuple{"dark", ThemeChoice::Dark, &ThemeColors::Dark},
                                         std::tuple{"light", ThemeChoice::Light, &ThemeColors::Light}}) {
        SCOPED_TRACE(name);
        page->themeSwitch->choose(choice);
        const int i = showAnswer(source);
        ASSERT_TRUE(waitUntil([&] {
            const MarkdownDocument* d = view().markdownDocument(i);
            return d && d->codeBlocks().size() == 3 && d->codeBlocks()[0].coloured &&
                   d->codeBlocks()[1].coloured;
        }));
        const MarkdownDocument* doc = view().markdownDocument(i);
        const QString text = doc->document().toPlainText();
        const QImage img = grabElement(i);
        const QPointF origin = textOrigin(i);
        for (const Token& t : wanted) {
            SCOPED_TRACE(t.text);
            const int at = int(text.indexOf(QString::fromUtf8(t.text)));
            ASSERT_GE(at, 0);
            EXPECT_EQ(formatAt(doc->document(), at).foreground().color().rgba(), colours->*t.colour);
            // Painted in it: the line holds pixels of that colour, which nothing else uses there.
            EXPECT_GT(
                countNear(img, doc->lineRect(at).translated(origin).toAlignedRect(), colours->*t.colour, 24),
                0);
        }
        // An unknown language and the code's own text stay in the text's colour.
        const int plain = int(text.lastIndexOf(QStringLiteral("return 1")));
        EXPECT_FALSE(doc->codeBlocks()[2].coloured);
        EXPECT_FALSE(formatAt(doc->document(), plain).foreground().style() != Qt::NoBrush &&
                     formatAt(doc->document(), plain).foreground().color().rgba() != colours->text);
        for (size_t k = 0; k < 2; ++k) {
            QGuiApplication::clipboard()->clear();
            QTest::mouseClick(view().viewport(), Qt::LeftButton, {},
                              atText(i, doc->codeBlocks()[k].copy.center()));
            EXPECT_EQ(QGuiApplication::clipboard()->text(), k == 0 ? py : cpp);
        }
    }
}

// Quotes have a bar, rules are drawn, a table has a header background and padded cells, nested
// lists are indented, and the room between blocks is in ems, the same in both themes.
TEST_F(MarkdownLooksTest, QuotesRulesTablesAndSpacingAreDrawnAlike) {
    const QString source =
        QStringLiteral("# Заголовок\n\nАбзац.\n\n> Цитата\n> в две строки\n\n---\n\n"
                       "| Имя | Значение |\n| --- | --- |\n| a | 1 |\n\n- верхний\n  - вложенный\n\nКонец.");
    std::vector<double> spacing[2];
    int themeIndex = 0;
    for (auto [name, choice, colours] : {std::tuple{"dark", ThemeChoice::Dark, &ThemeColors::Dark},
                                         std::tuple{"light", ThemeChoice::Light, &ThemeColors::Light}}) {
        SCOPED_TRACE(name);
        page->themeSwitch->choose(choice);
        const int i = showAnswer(source);
        const MarkdownDocument* doc = view().markdownDocument(i);
        ASSERT_NE(doc, nullptr);
        const QTextDocument& d = doc->document();
        const QImage img = grabElement(i);
        const QPointF origin = textOrigin(i);
        const double em = QFontInfo(d.defaultFont()).pixelSize();
        const auto blockOf = [&](const QString& text) {
            for (QTextBlock b = d.begin(); b.isValid(); b = b.next())
                if (b.text().startsWith(text))
                    return b;
            return QTextBlock();
        };
        // The quote's bar, left of its text, in the rule colour.
        ASSERT_EQ(doc->quoteBars().size(), 1u);
        const QRectF bar = doc->quoteBars()[0];
        const QTextBlock quote = blockOf(QStringLiteral("Цитата"));
        EXPECT_LT(bar.right(), doc->lineRect(quote.position()).left());
        EXPECT_GE(bar.height(), doc->lineRect(quote.position()).height());
        EXPECT_EQ(img.pixel((bar.center() + origin).toPoint()), colours->rule);
        // The rule: a line across in the rule colour between the quote and the table.
        const QTextBlock rule = quote.next();
        ASSERT_TRUE(rule.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth));
        const QRectF ruleBox = d.documentLayout()->blockBoundingRect(rule).translated(origin);
        int longest = 0;
        for (int y = int(ruleBox.top()); y <= int(ruleBox.bottom()); ++y)
            longest = std::max(longest, countNear(img, QRect(0, y, img.width(), 1), colours->rule, 40));
        EXPECT_GT(longest, int(ruleBox.width() * 0.9));
        // The table's header cell on its background, the body's on the answer's; the text of
        // both well in from the border on their left.
        const QRectF headLine = doc->lineRect(blockOf(QStringLiteral("Имя")).position()).translated(origin);
        const QRectF cellLine = doc->lineRect(blockOf(QStringLiteral("a")).position()).translated(origin);
        const auto leftOf = [](const QRectF& line, double by) {
            return QPointF(line.left() - by, line.center().y()).toPoint();
        };
        EXPECT_EQ(img.pixel(leftOf(headLine, 0.2 * em)), colours->tableHeader);
        EXPECT_EQ(img.pixel(leftOf(cellLine, 0.2 * em)), colours->modelBubble);
        int border = 1;
        while (border < 4 * em && !near(img.pixel(leftOf(cellLine, border)), colours->rule, 8))
            ++border;
        EXPECT_GE(border, 0.4 * em) << "the text from the border";
        EXPECT_LT(border, 4 * em) << "no border";
        // After the table, the room between blocks and no empty line.
        const QTextBlock afterTable = blockOf(QStringLiteral("верхний"));
        const QRectF cellBox = d.documentLayout()->blockBoundingRect(blockOf(QStringLiteral("a")));
        const double below = d.documentLayout()->blockBoundingRect(afterTable).top() - cellBox.bottom();
        EXPECT_LT(below, (0.75 + 0.5) * em + 4) << "from the table's last row to the next block";
        // The nested item further in than its parent.
        EXPECT_GT(doc->lineRect(blockOf(QStringLiteral("вложенный")).position()).left(),
                  doc->lineRect(blockOf(QStringLiteral("верхний")).position()).left() + em);
        // The room above and below a heading and between blocks, in ems.
        const QTextBlock heading = blockOf(QStringLiteral("Заголовок"));
        const QTextBlock para = blockOf(QStringLiteral("Абзац"));
        EXPECT_GE(para.blockFormat().bottomMargin(), 0.5 * em);
        EXPECT_GE(heading.next().blockFormat().topMargin() + heading.blockFormat().bottomMargin(), 0.3 * em);
        for (QTextBlock b = d.begin(); b.isValid(); b = b.next())
            spacing[themeIndex].push_back(d.documentLayout()->blockBoundingRect(b).top());
        ++themeIndex;
    }
    EXPECT_EQ(spacing[0], spacing[1]);
}

// What a screen reader reads of an answer, as its name and through its text, is the text as
// shown, which is what copying it gives: none of the Markdown source.
TEST_F(MarkdownLooksTest, AnAnswersAccessibleTextIsTheTextAsShownAndCopied) {
    AccessibilityEvents reader; // the accessibility layer on, as a screen reader has it
    const QString source =
        QStringLiteral("## Итог\n\nСписок **важного**:\n\n3. первое\n4. второе\n\n"
                       "```python\nprint('hi')\n```\n\n> цитата\n\n| a | b |\n| --- | --- |\n| 1 | 2 |");
    const int i = showAnswer(source);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* answer = list->child(i);
    ASSERT_NE(answer, nullptr);
    QAccessibleTextInterface* text = answer->textInterface();
    ASSERT_NE(text, nullptr);
    const QString read = text->text(0, text->characterCount());
    view().setSelectionIn(i, 0, text->characterCount());
    view().copySelection();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(answer->text(QAccessible::Name), copied);
    EXPECT_EQ(read, copied);
    for (const char* source : {"##", "```", "**", "| ---", "> "})
        EXPECT_FALSE(answer->text(QAccessible::Name).contains(QString::fromLatin1(source))) << source;
    EXPECT_TRUE(copied.contains(QStringLiteral("print('hi')")));
}
