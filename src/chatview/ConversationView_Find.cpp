// What the find in the chat asks of the view: the found ranges painted, an element's text as
// shown without laying it out, and the line that holds a position, brought into view.
#include "chatview/ConversationViewImpl.h"

#include "chatview/LongMarkdown.h"

#include <QFontMetrics>

void ConversationView::setMarks(const std::vector<ElementMarks>& marks) {
    if (marks.empty() && d->marks.empty())
        return;
    d->marks.clear();
    for (const ElementMarks& m : marks)
        if (m.element && !m.marks.empty())
            d->marks[m.element.get()] = {m.element, m.marks};
    viewport()->update();
}

QString ConversationView::shownText(const Element& e) const {
    const TextProps& t = e.textBlock;
    if (d->painter.renderMarkdown() && ElementPainter::mayRenderMarkdown(t))
        return ElementPainter::isLong(t) ? LongMarkdown::shownText(t.text)
                                         : MarkdownDocument::shownText(t.text);
    if (ElementPainter::isLong(t))
        return t.text;
    QString s = ElementPainter::shownText(t);
    s.replace(QChar::LineSeparator, u'\n');
    return s;
}

QRect ConversationView::textLineRect(int index, int pos) {
    const QRect box = viewportRect(index);
    if (box.isNull())
        return box;
    const QRectF line = d->texts.text(index).lineRect(pos);
    if (!line.isNull())
        return line.translated(d->input.textOriginOf(index)).toAlignedRect();
    // Not laid out that far yet: the line's place in proportion to the text.
    const TextProps& t = d->layout[index].el->textBlock;
    const double share = double(pos) / double(std::max<qsizetype>(1, t.text.size()));
    const int y = box.top() + int(share * box.height());
    return QRect(box.left(), y, box.width(), QFontMetrics(d->painter.fontFor(t)).height());
}

void ConversationView::showTextLine(int index, int pos) {
    QRect r = textLineRect(index, pos);
    if (r.isNull())
        return;
    const int vh = d->layout.viewportHeight();
    if (r.top() < 0 || r.bottom() > vh) {
        changeView(d->layout.offset + r.center().y() - vh / 2);
        // Heights measured on the way may have moved it: once more from where it is now.
        r = textLineRect(index, pos);
        if (r.top() < 0 || r.bottom() > vh)
            changeView(d->layout.offset + r.center().y() - vh / 2);
    }
}
