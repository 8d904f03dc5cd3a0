#pragma once

#include "PageFixture.h"
#include "chatview/ConversationPanel.h"
#include "platform/ContentDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <ostream>
#include <vector>

// A page fixture that finds the open dialog and reads what the conversation shows.
class DialogFixture : public PageFixture {
protected:
    std::optional<QString> storedKey() const {
        auto it = keys->entries.find({QStringLiteral("OpenAI"), QStringLiteral("default")});
        if (it == keys->entries.end())
            return std::nullopt;
        return *it;
    }
    void setStoredKey(std::optional<QString> key) {
        keys->entries.clear();
        if (key)
            keys->entries[{QStringLiteral("OpenAI"), QStringLiteral("default")}] = *key;
    }

    static std::vector<ContentDialog*> openDialogs() {
        std::vector<ContentDialog*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ContentDialog*>(w); d && d->isVisible())
                out.push_back(d);
        return out;
    }
    // Waits for exactly one open dialog and returns it (nullptr when none opened).
    static ContentDialog* waitForDialog() {
        waitUntil([] { return !openDialogs().empty(); }, 5000);
        const auto dialogs = openDialogs();
        EXPECT_EQ(dialogs.size(), 1u);
        return dialogs.empty() ? nullptr : dialogs.front();
    }
    static bool waitForNoDialog() {
        return waitUntil([] { return openDialogs().empty(); }, 5000);
    }

    // What the conversation shows after the first `from` elements.
    std::vector<QString> textsSince(size_t from) const {
        const std::vector<QString> all = panelTexts();
        return from >= all.size() ? std::vector<QString>{}
                                  : std::vector<QString>(all.begin() + qsizetype(from), all.end());
    }
    // Lets pending work (a save to the store, a notice) finish after a dialog closed.
    static void settle() { QTest::qWait(100); }
};
