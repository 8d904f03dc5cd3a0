// The chat list's model brought up to date by identity: the rows it inserts, removes, moves
// and changes, checked by Qt's own model tester, with persistent indexes following their chats.
#include "store/ChatListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <map>

namespace {

// Warnings of the model tester, which reports every inconsistent signal as one.
QStringList* collected = nullptr;
void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (collected)
        collected->push_back(text);
}

class ChatListModelTest : public ::testing::Test {
protected:
    // One chat per letter, the same object whenever the letter comes again.
    std::vector<ChatPtr> chats(const std::string& letters) {
        std::vector<ChatPtr> out;
        for (char c : letters) {
            ChatPtr& chat = m_chats[c];
            if (!chat) {
                chat = std::make_shared<Chat>();
                chat->Title = QString(QChar(c));
            }
            out.push_back(chat);
        }
        return out;
    }
    static std::string rows(const ChatListModel& model) {
        std::string out;
        for (int r = 0; r < model.rowCount(); ++r)
            out += model.index(r).data().toString().toStdString();
        return out;
    }
    static int count(const QSignalSpy& spy) {
        int n = 0;
        for (const QList<QVariant>& args : spy)
            n += args.at(2).toInt() - args.at(1).toInt() + 1;
        return n;
    }

private:
    std::map<char, ChatPtr> m_chats;
};

} // namespace

TEST_F(ChatListModelTest, RowsFollowTheChatsByIdentityWithoutAReset) {
    struct Case {
        std::string before, after;
        int inserted, removed, moved;
    };
    const Case cases[] = {
        {"", "abc", 3, 0, 0},
        {"abc", "abc", 0, 0, 0},
        {"abc", "abcd", 1, 0, 0},
        {"abcd", "bcd", 0, 1, 0},
        {"abcd", "abd", 0, 1, 0},
        {"abcd", "axbcd", 1, 0, 0},
        {"abcd", "", 0, 4, 0},
        {"abcd", "adbc", 0, 0, 1},
        {"abcd", "dcba", 0, 0, 3},
        {"abcde", "eabxd", 1, 1, 1},
        {"abc", "xyz", 3, 3, 0},
        {"abcdef", "acef", 0, 2, 0},
        // A chat listed twice gets a row each time.
        {"ab", "aab", 1, 0, 0},
        {"aab", "ab", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("«" + c.before + "» to «" + c.after + "»");
        ChatListModel model;
        model.sync(chats(c.before));
        QStringList warnings;
        collected = &warnings;
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        {
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
            // A persistent index on each chat listed once before and after.
            std::vector<std::pair<QPersistentModelIndex, ChatPtr>> held;
            for (int r = 0; r < model.rowCount(); ++r)
                held.emplace_back(model.index(r), model.chatAt(r));
            QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset),
                inserted(&model, &QAbstractItemModel::rowsInserted),
                removed(&model, &QAbstractItemModel::rowsRemoved),
                moved(&model, &QAbstractItemModel::rowsMoved),
                changed(&model, &QAbstractItemModel::dataChanged),
                layout(&model, &QAbstractItemModel::layoutChanged);
            const std::vector<ChatPtr> target = chats(c.after);
            model.sync(target);
            EXPECT_EQ(rows(model), c.after);
            for (int r = 0; r < model.rowCount(); ++r)
                EXPECT_EQ(model.chatAt(r), target[size_t(r)]) << "row " << r;
            EXPECT_EQ(reset.count(), 0);
            EXPECT_EQ(layout.count(), 0);
            EXPECT_EQ(changed.count(), 0) << "no title changed";
            EXPECT_EQ(count(inserted), c.inserted);
            EXPECT_EQ(count(removed), c.removed);
            EXPECT_EQ(moved.count(), c.moved);
            for (const auto& [index, chat] : held) {
                const auto times = [&](const std::string& s) {
                    return std::count(s.begin(), s.end(), chat->Title.toStdString()[0]);
                };
                if (times(c.before) != 1 || times(c.after) > 1)
                    continue;
                SCOPED_TRACE(chat->Title.toStdString());
                if (times(c.after) == 0)
                    EXPECT_FALSE(index.isValid());
                else
                    EXPECT_EQ(index.row(), model.rowOf(chat));
            }
        }
        qInstallMessageHandler(previous);
        collected = nullptr;
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    }
}

TEST_F(ChatListModelTest, ARenamedChatChangesItsRowAloneOnTheNextUpdate) {
    ChatListModel model;
    const std::vector<ChatPtr> list = chats("abcde");
    model.sync(list);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    list[1]->Title = QStringLiteral("b2");
    list[2]->Title = QStringLiteral("c2");
    list[4]->Title = QStringLiteral("e2");
    // The view shows the chat's title as it is, and is told of the change on the update.
    EXPECT_EQ(model.index(1).data().toString(), QStringLiteral("b2"));
    EXPECT_EQ(changed.count(), 0);
    model.sync(list);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0].at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed[0].at(1).toModelIndex().row(), 2);
    EXPECT_EQ(changed[1].at(0).toModelIndex().row(), 4);
    EXPECT_EQ(changed[1].at(1).toModelIndex().row(), 4);
    EXPECT_TRUE(changed[0].at(2).value<QList<int>>().contains(Qt::DisplayRole));
    // A title written through the model is known already; so is one set back unchanged.
    changed.clear();
    EXPECT_TRUE(model.setData(model.index(0), QStringLiteral("a2"), Qt::EditRole));
    EXPECT_EQ(list[0]->Title, QStringLiteral("a2"));
    ASSERT_EQ(changed.count(), 1);
    list[3]->Title = QStringLiteral("x");
    list[3]->Title = QStringLiteral("d");
    model.sync(list);
    EXPECT_EQ(changed.count(), 1);
}
