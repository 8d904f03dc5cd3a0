#pragma once

#include "chatview/LaidOutText.h"

#include <QFont>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
struct TextMark;
class QTextDocument;
struct CodeSpan;

struct ThemeColors;

// A model's answer written in Markdown, parsed by Qt's importer (GitHub dialect, md4c inside)
// with raw HTML kept as text, and laid out at one width. The line breaks of the source stay
// line breaks, an image shows its alternative text and nothing is ever loaded for it, code
// blocks use a monospace face on a background of their own, wrap, and carry a copy action.
class MarkdownDocument : public LaidOutText {
public:
    static const QString CodeFamily;
    static const QString CopyText;

    // Whether the text uses any Markdown syntax; a text that does not is shown as plain text.
    static bool holdsMarkdown(QStringView text);
    // The source with each line break inside a paragraph, a list item or a quote made a line
    // separator, so the importer does not fold it into a space; a paragraph's line indented as
    // far as code keeps its indent, and code its tabs, which the importer would drop or make
    // spaces.
    static QString keepingLineBreaks(QStringView text);
    // The text as a document of `text` shows it, laid out or not, one character per position
    // (as textBetween gives it): what a find looks in.
    static QString shownText(const QString& text);
    // Only these links are ever opened: http, https and mailto.
    static bool isOpenable(const QUrl& url);
    // The http, https or mailto address in a plain text that covers the position; empty when none.
    static QString plainLinkAt(QStringView text, qsizetype pos);

    MarkdownDocument(const QString& text, const QFont& font, QRgb foreground, double width);
    ~MarkdownDocument() override;
    MarkdownDocument(const MarkdownDocument&) = delete;
    MarkdownDocument& operator=(const MarkdownDocument&) = delete;

    const QTextDocument& document() const { return *m_doc; }
    double width() const override { return m_width; }
    double naturalWidth() const override { return m_natural; }
    double height() const override { return m_height; }

    struct CodeBlock {
        QRectF rect;           // the block's background, in the document's coordinates
        QRectF header;         // the row above the code: the language's name and the copy action
        QRectF copy;           // its «Копировать» action
        QString code;          // the code exactly as written
        QString language;      // as the fence names it; empty when it names none
        int position = 0;      // where the code starts in the document
        bool coloured = false; // its tokens wear their colours
    };
    const std::vector<CodeBlock>& codeBlocks() const { return m_code; }
    // An ordered list's number drawn by this document (a list that starts at another number
    // than 1, which the layout would count from 1).
    struct ListNumber {
        QRectF rect;
        QString text;
        QFont font;
    };
    const std::vector<ListNumber>& listNumbers() const { return m_numbers; }
    // The bars at the left of quotes, one per level.
    const std::vector<QRectF>& quoteBars() const { return m_bars; }
    // The code block whose copy action holds the point, or -1.
    int copyAt(QPointF point) const override;
    QString copyText(int copy) const override { return m_code[size_t(copy)].code; }
    // The address of the link under the point; empty when none.
    QString linkAt(QPointF point) const override;
    // The text position under the point (for selection).
    int positionAt(QPointF point) const override;
    // The text as shown between two positions: line breaks as line feeds, a table's cells
    // separated by tabs and its rows by line feeds.
    QString textBetween(int from, int to) const override;
    int length() const override;
    // The word and the paragraph (a block, or its part between line breaks) around a
    // position, as [from, to).
    std::pair<int, int> wordAt(int pos) const override;
    std::pair<int, int> paragraphAt(int pos) const override;

    // The box of the line that holds a position, in the document's coordinates.
    QRectF lineRect(int pos) const override;
    // Draws with the text's top left at `origin`; the range [selFrom, selTo) is highlighted,
    // over the marks when given.
    void draw(QPainter& p, QPointF origin, int selFrom = -1, int selTo = -1, QRgb highlight = 0,
              QRgb highlightedText = 0, const std::vector<TextMark>* marks = nullptr) const;
    // The same as painted in the conversation (the colours are the document's own).
    void paint(QPainter& p, QPointF origin, const QRectF& clip, const TextPaint& how) const override;

    // The margins above its first block and below its last as styled, before the edges were
    // made flush: the space a part of a longer answer takes from the parts beside it.
    double firstTopMargin() const { return m_firstTop; }
    double lastBottomMargin() const { return m_lastBottom; }
    // Of those, what the document holds inside its own height (the room of a code block's
    // header row above it, and below its code).
    double topEdge() const { return m_topEdge; }
    double bottomEdge() const { return m_bottomEdge; }
    // Code backgrounds and their copy actions reach `natural`, the widest line of the longer
    // answer this is a part of, when that is wider than its own.
    void widenTo(double natural);

private:
    struct CodeRange {
        int first = 0; // the first block's number
        int blocks = 0;
        QString language;
    };
    void styleCode();
    // Code backgrounds, header rows and copy actions out to the widest line.
    void placeCopyActions();
    void styleBlocks(const std::vector<CodeRange>& code);
    void styleTables();
    void replaceImages();
    std::vector<CodeRange> findCode();
    void collectCode(const std::vector<CodeRange>& ranges);
    void collectDecorations();
    void numberLists(const QString& source);
    void colourCode(size_t block, const std::vector<CodeSpan>& spans);

    std::unique_ptr<QTextDocument> m_doc;
    QFont m_font;
    QRgb m_foreground;
    const ThemeColors& m_colours; // those in use when it was laid out
    double m_width;
    double m_natural = 0;
    double m_height = 0;
    double m_em = 16; // the body text's size in pixels: the unit of the spacing
    std::vector<CodeBlock> m_code;
    std::vector<ListNumber> m_numbers;
    std::vector<std::pair<int, QString>> m_numbered; // the items numbered here: block, its number
    std::vector<QRectF> m_bars;
    std::vector<std::shared_ptr<std::function<void(const std::shared_ptr<const std::vector<CodeSpan>>&)>>>
        m_waiting;   // the code blocks whose colours are still being found
    QString m_plain; // the text as shown, one character per position
    double m_firstTop = 0, m_lastBottom = 0, m_topEdge = 0, m_bottomEdge = 0;
};
