// The message view: bubbles, error entries, the search hint and the results card.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "chatview/ElementImage.h"
#include "conversation/Attachment.h"
#include "conversation/InputRowLook.h"
#include "platform/FontIcon.h"
#include "platform/Json.h"
#include "platform/UserError.h"
#include "search/SearchProvider.h"
#include "store/ChatListDelegate.h"
#include "store/ContentParts.h"
#include "view/FindBar.h"
#include "view/ImageViewer.h"
#include "view/TextSize.h"
#include "view/TextStatsOf.h"
#include "view/ThemeSwitch.h"
#include "view/ViewElements.h"
#include "view/ViewLook.h"

#include <QListView>
#include <QPointer>
#include <QToolButton>
#include <atomic>
#include <qcoro/qcorotimer.h>

using ViewElements::framedText;
using ViewElements::labelLine;

namespace {

// The outline's colour comes with the element's kind.
void outline(Element& e) {
    e.borderThickness = {1, 1, 1, 1};
}

const std::string* stringOf(const Json& msg, const char* name) {
    const auto it = msg.find(name);
    return it != msg.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

} // namespace

ElementPtr MainPage::MakeBubble(const QString& text, bool isUser, bool isSystem) {
    return MakeBubble(text, isUser ? Speaker::User : isSystem ? Speaker::System : Speaker::Model);
}

ElementPtr MainPage::MakeBubble(const QString& text, Speaker who) {
    using ViewLook::Kind;
    ElementPtr e = framedText(text, who == Speaker::User     ? Kind::UserBubble
                                    : who == Speaker::System ? Kind::SystemBubble
                                                             : Kind::ModelBubble);
    e->align = who == Speaker::User ? HAlign::Right : HAlign::Left;
    // The model writes Markdown; the view shows it when the text holds any.
    e->textBlock.markdown = who == Speaker::Model;
    e->textBlock.links = who == Speaker::Model;
    return e;
}

namespace {

// The letters, figures and signs of texts in Russian and English, and an emoji, in parts
// small enough to be laid out in a millisecond or two each.
const QStringList WarmUpLetters{
    QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю!"),
    QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"),
    QStringLiteral("The quick brown fox jumps over the lazy dog? ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
    QStringLiteral("0123456789 .,:;…-—–«»()\"'/@#$%&+=<>|~^ 😀"),
};

} // namespace

QCoro::Task<> MainPage::warmUpWhileLoadingAsync() {
    // The first chat's screen and the list are laid out and painted right after the read,
    // and glyphs and fonts met for the first time cost most of that. They are met here
    // first, a small element per turn, while the worker reads.
    QPointer<MainPage> self(this);
    try {
        // A question, an answer's plain, bold, italic and code text, a list, a quote, code
        // blocks with and without their language, a heading, a notice.
        const std::vector<std::pair<QString, Speaker>> looks{
            {QStringLiteral("%1"), Speaker::User},
            {QStringLiteral("%1"), Speaker::Model},
            {QStringLiteral("**%1**"), Speaker::Model},
            {QStringLiteral("*%1*"), Speaker::Model},
            {QStringLiteral("`%1`"), Speaker::Model},
            {QStringLiteral("- %1"), Speaker::Model},
            {QStringLiteral("> %1"), Speaker::Model},
            {QStringLiteral("```\n%1\n```"), Speaker::Model},
            {QStringLiteral("```python\n%1\n```"), Speaker::Model},
            {QStringLiteral("## %1"), Speaker::Model},
            {QStringLiteral("%1"), Speaker::System},
        };
        for (const auto& [look, who] : looks) {
            for (const QString& letters : WarmUpLetters) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (!self || !_loadReading)
                    co_return;
                ChatScroll->warmUp(*MakeBubble(look.arg(letters), who));
            }
        }
        for (const QString& letters : WarmUpLetters) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self || !_loadReading)
                co_return;
            ChatListDelegate::warmUp(ChatsList, letters);
        }
    } catch (...) {
        // Only time was to be saved; the chats are shown all the same.
    }
}

void MainPage::ShowMessages(MessageList messages) {
    // Opening a chat decodes no text: the view asks for the bubbles it shows or measures, and a
    // chat kept encoded gives one message at a time. Bubble i shows the chat's message i.
    auto shown = std::make_shared<const MessageList>(std::move(messages));
    // Guessing heights reads every message of a long chat, and scrolling through it as many:
    // what they read goes back to the page cache now and then, for the bubbles keep their text.
    const EncodedPtr written = shown->encoded();
    auto readSince = std::make_shared<std::atomic<size_t>>(0);
    const auto read = [written, readSince](size_t i) {
        constexpr size_t HandBackEvery = 1 << 20;
        if (readSince->fetch_add(written->messageText(i).size()) >= HandBackEvery) {
            *readSince = 0;
            written->handBackPages();
        }
    };
    ChatPanel->assign(
        int(shown->size()),
        [this, shown, written, read](int i) {
            const Message msg = shown->peek(size_t(i));
            if (written)
                read(size_t(i));
            return bubbleOfMessage(msg);
        },
        [shown, written, read](int i) {
            if (written) {
                const TextStats stats = textStats::ofWrittenMessage(written->messageText(size_t(i)));
                read(size_t(i));
                return stats;
            }
            const std::string* content = stringOf(*(*shown)[size_t(i)], "content");
            return content ? textStats::ofUtf8(*content) : TextStats{};
        },
        Current().get());
}

ElementPtr MainPage::bubbleOfMessage(const Message& message) {
    const Json& msg = *message;
    const std::string* role = stringOf(msg, "role");
    const Speaker who = speaker::ofRole(role ? json::toQ(*role) : QString());
    const auto content = msg.find("content");
    const bool parts = content != msg.end() && content->is_array();
    if (!parts && who != Speaker::User) {
        const std::string* text = stringOf(msg, "content");
        return MakeBubble(text ? json::toQ(*text) : QString(), who);
    }
    contentParts::Shown shown;
    if (parts) {
        shown = contentParts::shownOf(*content);
    } else if (const std::string* text = stringOf(msg, "content")) {
        shown.text = json::toQ(*text);
    }
    // A question's text files show as chips under what was typed; a click shows them in full.
    const attachments::QuestionParts question = who == Speaker::User
                                                    ? attachments::splitQuestion(shown.text)
                                                    : attachments::QuestionParts{shown.text, {}};
    ElementPtr bubble = MakeBubble(question.files.empty() ? shown.text : question.typed, who);
    std::weak_ptr<Element> weak = bubble;
    for (const attachments::QuestionParts::File& file : question.files) {
        const QString label = QStringLiteral("📄 ") + file.name + QStringLiteral(" · ") +
                              attachments::sizeText(file.text.toUtf8().size());
        bubble->chips.push_back({label, [this, weak, full = shown.text, who] {
                                     const ElementPtr collapsed = weak.lock();
                                     const int at = collapsed ? ChatPanel->indexOf(collapsed) : -1;
                                     if (at < 0)
                                         return;
                                     ElementPtr open = MakeBubble(full, who);
                                     open->images = collapsed->images;
                                     open->label = collapsed->label;
                                     open->message = collapsed->message;
                                     ChatPanel->replace(at, std::move(open));
                                 }});
    }
    // The images point into the message object, which they keep; it never changes.
    for (const std::string_view source : shown.images) {
        auto image = std::make_shared<ElementImage>(message, source);
        image->onOpen = [page = QPointer<MainPage>(this)](const ElementImage& image) {
            if (page)
                ImageViewer::show(image.full(), page);
        };
        bubble->images.push_back(std::move(image));
    }
    return bubble;
}

ElementPtr MainPage::addQuestion(const Message& question) {
    const ElementPtr bubble = bubbleOfMessage(question);
    ElementPtr line = labelLine(speaker::label(Speaker::User), 0.6, Thickness{4, 0, 4, 0}, HAlign::Right);
    bubble->label = line;
    ChatPanel->append(std::move(line));
    ChatPanel->append(bubble);
    ScrollToEnd();
    return bubble;
}

void MainPage::AddMessage(const QString& who, const QString& text) {
    addLabelledMessage(speaker::ofLabel(who), who, text);
}

void MainPage::AddMessage(Speaker who, const QString& text) {
    addLabelledMessage(who, speaker::label(who), text);
}

ElementPtr MainPage::addMessageOf(Speaker who, const QString& text, MessageOf message) {
    return addLabelledMessage(who, speaker::label(who), text, message);
}

ElementPtr MainPage::addLabelledMessage(Speaker who, const QString& label, const QString& text,
                                        MessageOf message) {
    const bool isUser = who == Speaker::User;
    ElementPtr line = labelLine(label, 0.6, isUser ? Thickness{4, 0, 4, 0} : Thickness{4, 4, 4, 0},
                                isUser ? HAlign::Right : HAlign::Left);
    ElementPtr bubble = MakeBubble(text, who);
    bubble->label = line;
    line->message = bubble->message = message;
    ChatPanel->append(std::move(line));
    ChatPanel->append(bubble);
    ScrollToEnd();
    return bubble;
}

void MainPage::tieToMessage(const ElementPtr& bubble, MessageOf message) {
    if (!bubble)
        return;
    bubble->message = message;
    if (bubble->label)
        bubble->label->message = message;
}

void MainPage::messageInserted(const ChatPtr& chat, int index) {
    ChatPanel->messagesMoved(chat.get(), index, 1);
}

void MainPage::AddOnlyToView(const QString& who, const QString& text) {
    AddOnlyToView(speaker::ofLabel(who), text);
}

void MainPage::AddOnlyToView(Speaker who, const QString& text) {
    ChatPanel->append(MakeBubble(text, who));
}

void MainPage::AddError(const QString& text) {
    ChatPanel->append(labelLine(ViewLook::ErrorLabel, 0.7, {4, 4, 4, 0}, HAlign::Left));
    ElementPtr bubble = framedText(text, ViewLook::Kind::Error);
    outline(*bubble);
    ChatPanel->append(std::move(bubble));
    ScrollToEnd();
}

void MainPage::wireMarkdownLook() {
    // On unless the user switched it off.
    const std::optional<QString> kept = LoadSetting(ViewLook::RenderMarkdownKey);
    ChatScroll->setRenderMarkdown(!kept || kept->compare(QStringLiteral("false"), Qt::CaseInsensitive) != 0);
    connect(ChatScroll, &ConversationView::renderMarkdownChanged, this, [this](bool on) {
        try {
            SaveSetting(ViewLook::RenderMarkdownKey, on ? QStringLiteral("true") : QStringLiteral("false"));
        } catch (const std::exception& e) {
            AddError(QStringLiteral("Не удалось сохранить оформление: ") + errorMessage(e));
        }
    });
}

void MainPage::wireThemeAndTextSize() {
    themeSwitch->choose(themeChoice::fromSetting(LoadSetting(themeChoice::SettingKey)));
    const auto paintIcons = [this] {
        ModeIcon->setForeground(ThemeColors::current().icon);
        SendIcon->setForeground(InputRowLook::sendForeground(SendBtn->isEnabled()));
    };
    paintIcons();
    connect(themeSwitch, &ThemeSwitch::changed, this, paintIcons);
    // The find's marks carry their colours.
    connect(themeSwitch, &ThemeSwitch::changed, this, [this] {
        if (findBar && !findBar->isHidden())
            showFindMarks(false);
    });
    textSize = new TextSize(
        ChatScroll, this, [this] { return LoadSetting(TextSize::SettingKey); },
        [this](const QString& percent) {
            try {
                SaveSetting(TextSize::SettingKey, percent);
            } catch (const std::exception& e) {
                AddError(QStringLiteral("Не удалось сохранить размер текста: ") + errorMessage(e));
            }
        },
        this);
}

void MainPage::ScrollToEnd() {
    ChatScroll->updateLayout();
    ChatScroll->changeView(ChatScroll->scrollableHeight(), true);
}

void MainPage::ShowSearchHint() {
    if (searchHintBubble)
        return;
    ElementPtr hint = framedText(ViewLook::HintText, ViewLook::Kind::Hint);
    hint->textBlock.fontSize = ViewLook::HintFontSize;
    hint->textBlock.opacity = 0.85;
    searchHintBubble = hint;
    ChatPanel->append(std::move(hint));
    ScrollToEnd();
}

void MainPage::RemoveSearchHint() {
    if (!searchHintBubble)
        return;
    ChatPanel->remove(searchHintBubble); // changes nothing when the panel was cleared since
    searchHintBubble.reset();
}

void MainPage::AddSearchResults(const QString& text) {
    // The caption names the provider the results came from.
    const QString caption =
        QStringLiteral("Результаты поиска (%1)").arg(searchProviderName(context().deployment));
    ChatPanel->append(labelLine(caption, 0.7, {4, 4, 4, 0}, HAlign::Left));
    ElementPtr card = framedText(text, ViewLook::Kind::Card);
    outline(*card);
    card->textBlock.fontFamily = ViewLook::CardFontFamily;
    card->textBlock.links = true; // the results' addresses open in the browser
    ChatPanel->append(std::move(card));
    ScrollToEnd();
}
