/*
 * Edits a conversation's tree of alternative continuations without keeping state between calls.
 * Each operation parses the flat messages and the JSON member into a Branch tree, reshapes it, and
 * serialises it again through written(). To switch versions, takeTail cuts the shown messages off
 * at a point, they are parked in that point's null slot, and putTail splices another branch in.
 * Callers must store the returned messages and member together, since point indexes count along
 * those messages.
 */
#include "store/ChatVersions.h"

#include <algorithm>
#include <memory>

namespace chatVersions {

namespace {

// The member's tree, made for a change and written back after it.
struct Branch;
// Between operations exactly one slot of `branches` is null, the one at `shown`, because those
// messages live in the enclosing Branch; readPoints enforces this, and show() and branchAt()
// restore it before returning.
struct PointNode {
    size_t at = 0;
    int shown = 0;
    std::vector<std::shared_ptr<Branch>> branches; // null: the shown one
};
struct Branch {
    std::vector<Message> messages;
    std::vector<PointNode> points;
};

// Deeper nesting than this is not ours: a hostile file must not run the reader out of stack.
constexpr int MaxDepth = 150;

bool readPoints(const Json& arr, size_t count, bool nested, int depth, std::vector<PointNode>& out);

// Parsed text gives non-negative integers the unsigned type, but writePoints stores `shown` from
// an int, which Json keeps as signed, so a member read back before being serialised needs the
// second test.
bool isIndex(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

std::shared_ptr<Branch> readBranch(const Json& b, int depth) {
    if (!b.is_object())
        return nullptr;
    const auto msgs = b.find("messages");
    if (msgs == b.end() || !msgs->is_array())
        return nullptr;
    auto branch = std::make_shared<Branch>();
    for (const Json& m : *msgs) {
        if (!m.is_object())
            return nullptr;
        branch->messages.push_back(std::make_shared<const Json>(m));
    }
    if (const auto v = b.find("versions"); v != b.end())
        if (!readPoints(*v, branch->messages.size(), true, depth + 1, branch->points))
            return nullptr;
    return branch;
}

bool readPoints(const Json& arr, size_t count, bool nested, int depth, std::vector<PointNode>& out) {
    if (depth > MaxDepth || !arr.is_array())
        return false;
    for (const Json& p : arr) {
        if (!p.is_object())
            return false;
        const auto at = p.find("at");
        const auto shown = p.find("shown");
        const auto branches = p.find("branches");
        if (at == p.end() || !isIndex(*at) || shown == p.end() || !isIndex(*shown) || branches == p.end() ||
            !branches->is_array() || branches->size() < 2)
            return false;
        PointNode node;
        // `at` may equal the message count: branchAt leaves a new version empty, so 3 messages
        // with a point at 3 is valid. Points must strictly ascend, because takeTail and branchAt
        // search for the first later point and rely on that order.
        node.at = at->get<size_t>();
        // A kept branch's own points start after its first message: the point at its start is
        // the one that holds it.
        if (node.at > count || (nested && node.at == 0) || (!out.empty() && node.at <= out.back().at))
            return false;
        if (shown->get<size_t>() >= branches->size())
            return false;
        node.shown = int(shown->get<size_t>());
        for (size_t i = 0; i < branches->size(); ++i) {
            const Json& b = (*branches)[i];
            if (int(i) == node.shown) {
                if (!b.is_null())
                    return false;
                node.branches.push_back(nullptr);
                continue;
            }
            std::shared_ptr<Branch> branch = readBranch(b, depth);
            if (!branch)
                return false;
            node.branches.push_back(std::move(branch));
        }
        out.push_back(std::move(node));
    }
    return true;
}

Json writePoints(const std::vector<PointNode>& points);

Json writeBranch(const Branch& b) {
    Json out = Json::object();
    Json msgs = Json::array();
    for (const Message& m : b.messages)
        msgs.push_back(*m);
    out["messages"] = std::move(msgs);
    if (!b.points.empty())
        out["versions"] = writePoints(b.points);
    return out;
}

Json writePoints(const std::vector<PointNode>& points) {
    Json out = Json::array();
    for (const PointNode& p : points) {
        Json branches = Json::array();
        for (const auto& b : p.branches)
            branches.push_back(b ? writeBranch(*b) : Json());
        Json node = Json::object();
        node["at"] = p.at;
        node["shown"] = p.shown;
        node["branches"] = std::move(branches);
        out.push_back(std::move(node));
    }
    return out;
}

// The chat as one branch: its messages and the points along them.
Branch readChat(const std::vector<Message>& messages, const Json* versions) {
    Branch top{messages, {}};
    // readPoints may have appended good points before meeting a bad one; they are dropped so that
    // a malformed member reads as none.
    if (versions && !readPoints(*versions, messages.size(), false, 0, top.points))
        top.points.clear();
    return top;
}

Shaped written(Branch top) {
    Shaped out;
    out.messages = std::move(top.messages);
    if (!top.points.empty())
        out.versions = writePoints(top.points);
    return out;
}

// Nothing to change: the member stays as it is, even one not of our form.
Shaped unchanged(const std::vector<Message>& messages, const Json* versions) {
    return {messages, versions ? *versions : Json()};
}

PointNode* findPoint(Branch& b, size_t at) {
    for (PointNode& p : b.points)
        if (p.at == at)
            return &p;
    return nullptr;
}

// Takes what the shown branch holds from `at` on (its messages and its points after `at`) out
// of it, as a branch of its own counted from `at`.
std::shared_ptr<Branch> takeTail(Branch& top, size_t at) {
    // Needs `at` within the messages. With 5 messages, points at 1, 2 and 4, and `at` 2, the top
    // keeps 2 messages and points 1 and 2; the tail gets 3 messages and a point at 2. The point at
    // `at` stays because it will hold the tail.
    auto tail = std::make_shared<Branch>();
    tail->messages.assign(top.messages.begin() + ptrdiff_t(at), top.messages.end());
    top.messages.resize(at);
    auto later =
        std::find_if(top.points.begin(), top.points.end(), [at](const PointNode& p) { return p.at > at; });
    for (auto it = later; it != top.points.end(); ++it) {
        it->at -= at;
        tail->points.push_back(std::move(*it));
    }
    top.points.erase(later, top.points.end());
    return tail;
}

// Puts a branch counted from `at` at the end of the shown one (which ends at `at`).
void putTail(Branch& top, size_t at, Branch tail) {
    // A kept branch's points start above 0, so after adding `at` they land beyond the point at
    // `at` and the list stays ascending.
    top.messages.insert(top.messages.end(), tail.messages.begin(), tail.messages.end());
    for (PointNode& p : tail.points) {
        p.at += at;
        top.points.push_back(std::move(p));
    }
}

// `version` must be in range. With version 1 shown and 0 asked for, the current tail fills slot 1,
// slot 0 is moved out and so becomes null, and its messages follow the first `at`. `point` must
// not be used afterwards, as putTail can reallocate the points.
void show(Branch& top, PointNode& point, int version) {
    const size_t at = point.at;
    const int index = int(&point - top.points.data());
    std::shared_ptr<Branch> tail = takeTail(top, at);
    PointNode& p = top.points[size_t(index)];
    p.branches[size_t(p.shown)] = std::move(tail);
    std::shared_ptr<Branch> next = std::move(p.branches[size_t(version)]);
    p.shown = version;
    putTail(top, at, std::move(*next));
}

void countHidden(const Branch& b, const std::vector<std::pair<size_t, int>>& route, size_t offset,
                 std::vector<Hidden>& out, int depth) {
    for (const PointNode& p : b.points)
        for (size_t v = 0; v < p.branches.size(); ++v) {
            const auto& branch = p.branches[v];
            if (!branch || depth > MaxDepth)
                continue;
            std::vector<std::pair<size_t, int>> r = route;
            // Nested indexes count from their branch's start, while a route counts along the shown
            // branch as it will be then: a point at 2 inside a version kept at 3 becomes step 5,
            // the same shift putTail makes.
            r.emplace_back(offset + p.at, int(v));
            for (const Message& m : branch->messages)
                out.push_back({m, r});
            countHidden(*branch, r, offset + p.at, out, depth + 1);
        }
}

} // namespace

std::vector<Point> pointsOf(const std::vector<Message>& messages, const Json* versions) {
    std::vector<Point> out;
    // Binding the loop directly to the temporary's `points` member keeps the whole Branch alive
    // until the loop ends.
    for (const PointNode& p : readChat(messages, versions).points)
        out.push_back({p.at, p.shown, int(p.branches.size())});
    return out;
}

std::optional<Point> pointAt(const std::vector<Message>& messages, const Json* versions, size_t at) {
    for (const Point& p : pointsOf(messages, versions))
        if (p.at == at)
            return p;
    return std::nullopt;
}

Shaped branchAt(const std::vector<Message>& messages, const Json* versions, size_t at) {
    Branch top = readChat(messages, versions);
    at = std::min(at, top.messages.size());
    PointNode* point = findPoint(top, at);
    if (!point) {
        const auto later = std::find_if(top.points.begin(), top.points.end(),
                                        [at](const PointNode& p) { return p.at > at; });
        // A new point begins with the current continuation as its only version; the push below
        // makes it two, the least readPoints accepts. Branching 5 messages at 3 keeps messages 3
        // and 4 in slot 0 and shows the empty slot 1.
        point = &*top.points.insert(later, PointNode{at, 0, {nullptr}});
    }
    const int index = int(point - top.points.data());
    std::shared_ptr<Branch> tail = takeTail(top, at);
    PointNode& p = top.points[size_t(index)];
    p.branches[size_t(p.shown)] = std::move(tail);
    p.branches.push_back(nullptr);
    p.shown = int(p.branches.size()) - 1;
    return written(std::move(top));
}

Shaped showVersion(const std::vector<Message>& messages, const Json* versions, size_t at, int version) {
    Branch top = readChat(messages, versions);
    PointNode* point = findPoint(top, at);
    if (!point || version < 0 || version >= int(point->branches.size()) || version == point->shown)
        return unchanged(messages, versions);
    show(top, *point, version);
    return written(std::move(top));
}

Removal removeMessage(const std::vector<Message>& messages, const Json* versions, size_t index) {
    Branch top = readChat(messages, versions);
    Removal out;
    if (index >= top.messages.size()) {
        out.after = unchanged(messages, versions);
        return out;
    }
    if (PointNode* point = findPoint(top, index)) {
        // The shown version goes: the one before it is shown (or the next), and a point left
        // with one version is no point.
        const int index0 = int(point - top.points.data());
        std::shared_ptr<Branch> gone = takeTail(top, index);
        out.removed = gone->messages;
        PointNode& p = top.points[size_t(index0)];
        // Erasing slides later versions down: with the last of three shown, version 1 comes next;
        // with version 0 shown, the former version 1 is now at 0.
        p.branches.erase(p.branches.begin() + p.shown);
        const int next = std::max(0, p.shown - 1);
        // Moved out before the point may be erased, since `p` is invalid from then on and putTail
        // still needs the branch.
        std::shared_ptr<Branch> shown = std::move(p.branches[size_t(next)]);
        p.branches[size_t(next)] = nullptr;
        p.shown = next;
        if (p.branches.size() < 2)
            top.points.erase(top.points.begin() + index0);
        putTail(top, index, std::move(*shown));
    } else if (messageField(*top.messages[index], "role") == QStringLiteral("user")) {
        // Points past the question leave with the tail, and so do the versions kept at them,
        // though `removed` lists only the shown messages.
        out.removed = takeTail(top, index)->messages;
    } else {
        out.removed = {top.messages[index]};
        top.messages.erase(top.messages.begin() + ptrdiff_t(index));
        // No point stands at `index` here, so the shift cannot make two meet: removing message 2
        // turns points 1 and 4 into 1 and 3.
        for (PointNode& p : top.points)
            if (p.at > index)
                --p.at;
    }
    out.after = written(std::move(top));
    return out;
}

// The first message counts whatever its role: an answer followed by a question and its answer
// makes 2.
int exchangesIn(const std::vector<Message>& removed) {
    int n = 0;
    for (size_t i = 0; i < removed.size(); ++i)
        if (i == 0 || messageField(*removed[i], "role") == QStringLiteral("user"))
            ++n;
    return n;
}

std::vector<Hidden> hiddenMessages(const std::vector<Message>& messages, const Json* versions) {
    std::vector<Hidden> out;
    countHidden(readChat(messages, versions), {}, 0, out, 0);
    return out;
}

Shaped showRoute(const std::vector<Message>& messages, const Json* versions,
                 const std::vector<std::pair<size_t, int>>& route) {
    Branch top = readChat(messages, versions);
    if (route.empty() || top.points.empty())
        return unchanged(messages, versions);
    // Order matters, because a later index may name a point that exists only once an earlier
    // version is spliced in; hence the fresh lookup each time. A step that does not fit ends the
    // walk, and those before it remain shown.
    for (const auto& [at, version] : route) {
        PointNode* point = findPoint(top, at);
        if (!point || version < 0 || version >= int(point->branches.size()))
            break;
        if (version != point->shown)
            show(top, *point, version);
    }
    return written(std::move(top));
}

const Json* of(const Chat& chat) {
    return chatMember(chat, Member);
}

void apply(Chat& chat, Shaped shaped) {
    chat.Messages = std::move(shaped.messages);
    setChatMember(chat, Member, std::move(shaped.versions));
}

} // namespace chatVersions
