// Markdown answers of any length through the real view: rendered, selected, found and copied
// as a short answer is.
#include "ViewFixture.h"
#include "chatview/ElementPainter.h"
#include "chatview/LongMarkdown.h"
#include "chatview/MarkdownSource.h"
#include "platform/ThemeColors.h"
#include "view/FindBar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTest>

namespace {

// A technical answer of at least `chars` characters: sections with a heading, a paragraph, a
// list and a code block, each section's words its own.
QString answerOf(qsizetype chars) {
    QString out;
    for (int i = 1; out.size() < chars; ++i)
        out += QStringLiteral("## Раздел %1\n\nАбзац раздела %1 с **жирным** словом и `кодом%1` внутри, "
                              "довольно длинный, чтобы переноситься на ширине пузыря.\n\n"
                              "1. первый шаг %1\n2. второй шаг %1\n\n"
                              "```python\ndef step_%1(x):\n    return x + %1\n```\n\n")
                   .arg(i);
    return out;
}

class LongMarkdownViewTest : public ViewFixture {
protected:
    int showAnswer(const QString& text) {
        page->AddOnlyToView(Speaker::Model, text);
        page->ScrollToEnd();
        EXPECT_TRUE(settled());
        return panel().count() - 1;
    }
    // The shown text holds no Markdown source: no heading marks, fences or emphasis marks.
    static void expectRendered(const QString& shown) {
        EXPECT_FALSE(shown.contains(QStringLiteral("##")));
        EXPECT_FALSE(shown.contains(QStringLiteral("```")));
        EXPECT_FALSE(shown.contains(QStringLiteral("**")));
        EXPECT_TRUE(
            shown.contains(QStringLiteral("Раздел 1\nАбзац раздела 1 с жирным словом и кодом1 внутри")));
        EXPECT_TRUE(shown.contains(QStringLiteral("def step_1(x):\n    return x + 1")));
    }
    QString copied() {
        QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }
};

} // namespace

TEST_F(LongMarkdownViewTest, AnAnswerOfAnyLengthIsRenderedAsMarkdown) {
    for (const qsizetype chars : {qsizetype(8704), qsizetype(1 << 20)}) {
        SCOPED_TRACE(chars);
        const QString source = answerOf(chars);
        ASSERT_GT(source.size(), ElementPainter::LongChars);
        const int i = showAnswer(source);
        const QString shown = view().elementText(i);
        expectRendered(shown);
        // What the find looks in is what is shown.
        if (!view().isCollapsed(i)) {
            EXPECT_EQ(view().shownText(at(i)), shown);
        }
        // A megabyte shows its first part and the line that shows the rest, rendered too.
        EXPECT_EQ(view().isCollapsed(i), source.size() > ConversationView::CollapsedChars);
        if (view().isCollapsed(i)) {
            view().showAll(i);
            ASSERT_TRUE(settled());
            const QString all = view().elementText(i);
            expectRendered(all);
            EXPECT_TRUE(all.contains(QStringLiteral("Раздел %1\n").arg(source.count(QStringLiteral("## ")))));
            EXPECT_EQ(view().shownText(at(i)), all);
        }
        // Off, the same answer is its source as written.
        view().setRenderMarkdown(false);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(view().elementText(i).startsWith(QStringLiteral("## Раздел 1\n\nАбзац")));
        view().setRenderMarkdown(true);
        ASSERT_TRUE(settled());
    }
}

TEST_F(LongMarkdownViewTest, SelectionFindAndCopyWorkAcrossTheAnswersParts) {
    const QString source = answerOf(30000);
    const int i = showAnswer(source);
    const QString shown = view().elementText(i);
    // The section that begins the answer's second part, and the code just before it.
    const qsizetype second = MarkdownSource::nextBlockStart(source, 0, LongMarkdown::PartChars, true);
    ASSERT_LT(second, source.size());
    const int section = QRegularExpression(QStringLiteral("\\d+")).match(source, second).captured().toInt();
    ASSERT_GT(section, 1);
    const int codeAt = int(shown.indexOf(QStringLiteral("def step_%1(x):").arg(section - 1)));
    const QString step = QStringLiteral("первый шаг %1").arg(section);
    const int pos = int(shown.indexOf(step));
    ASSERT_GT(codeAt, 0);
    ASSERT_GT(pos, codeAt);
    view().showTextLine(i, pos);
    view().viewport()->repaint();
    const QRect before = view().textLineRect(i, codeAt), line = view().textLineRect(i, pos);
    ASSERT_TRUE(view().viewport()->rect().contains(before.center()));
    ASSERT_TRUE(view().viewport()->rect().contains(line.center()));

    // A drag from the start of one line to the end of the next selects and copies them as shown.
    QWidget* vp = view().viewport();
    const QPoint from(before.left() + 1, before.center().y()), to(line.right() - 1, line.center().y());
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    const QString text = copied();
    EXPECT_EQ(text, shown.mid(codeAt, pos + step.size() - codeAt));
    EXPECT_TRUE(text.contains(QStringLiteral("Абзац раздела %1 ").arg(section)));
    EXPECT_FALSE(text.contains(QStringLiteral("```")));

    // A double click on a word far down selects that word.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    const QRect word = view().textLineRect(i, pos);
    for (int k = 0; k < 2; ++k)
        QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(word.left() + 3, word.center().y()));
    EXPECT_EQ(copied(), QStringLiteral("первый"));

    // The find marks a word that lives in a later part where it is shown.
    page->InputBox->setFocus();
    QTest::keyClick(page->InputBox, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(page->findBar->isVisible());
    page->findBar->field()->setText(QStringLiteral("step_%1(").arg(section + 1));
    ASSERT_TRUE(waitUntil([&] { return page->findBar->countLabel()->text() == QStringLiteral("1 из 1"); }))
        << page->findBar->countLabel()->text().toStdString();
    const int found = int(shown.indexOf(QStringLiteral("step_%1(").arg(section + 1)));
    ASSERT_TRUE(waitUntil([&] {
        const QRect at = view().textLineRect(i, found);
        const QImage img = vp->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int n = 0;
        for (int y = std::max(0, at.top()); y <= std::min(img.height() - 1, at.bottom()); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == ThemeColors::current().findCurrent;
        return n > 20;
    }));
}
