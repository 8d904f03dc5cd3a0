#pragma once

#include "PageFixture.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"

#include <QScrollBar>
#include <optional>
#include <ostream>

inline std::ostream& operator<<(std::ostream& os, const Thickness& t) {
    return os << '{' << t.left << ", " << t.top << ", " << t.right << ", " << t.bottom << '}';
}

inline std::ostream& operator<<(std::ostream& os, HAlign a) {
    return os << (a == HAlign::Left ? "Left" : a == HAlign::Right ? "Right" : "Stretch");
}

// A page whose load has settled, with helpers to read the conversation's elements.
class ViewFixture : public PageFixture {
protected:
    static constexpr QRgb White = 0xFFFFFFFF;

    void SetUp() override {
        PageFixture::SetUp();
        makePage();
        // The first chat's own view (notice and hint) is shown once the load is done.
        ASSERT_TRUE(waitUntil([&] { return page->ChatPanel->count() > 0; }));
    }

    ConversationPanel& panel() const { return *page->ChatPanel; }
    ConversationView& view() const { return *page->ChatScroll; }
    const Element& at(int i) const { return *panel().at(i); }
    const Element& last(int back = 0) const { return *panel().at(panel().count() - 1 - back); }

    // Waits until an animated scroll has finished, the background has measured everything and
    // the view has placed itself after the last change of heights.
    bool settled() const {
        return waitUntil([&] {
            return !view().isAnimating() && view().staleCount() == 0 && !view().isPlacePending() &&
                   barSettled();
        });
    }
    // The scroll area shows or hides its bar a turn after the range changes (and the viewport
    // widens or narrows with it): until then the view is not what it will stay.
    bool barSettled() const {
        const QScrollBar* sb = view().verticalScrollBar();
        const QWidget* bar = sb->parentWidget() && sb->parentWidget() != &view() ? sb->parentWidget() : sb;
        return bar->isHidden() == (sb->maximum() == sb->minimum());
    }

    // Fills the view well past its height with short system notices.
    void fillPastViewport() {
        for (int i = 0; i < 60; ++i)
            page->AddOnlyToView(QStringLiteral("Система"), QStringLiteral("Строка %1").arg(i));
        page->ScrollToEnd();
        ASSERT_TRUE(settled());
        ASSERT_GT(view().scrollableHeight(), 2 * view().viewport()->height());
    }
};
