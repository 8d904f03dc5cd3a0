/*
 * Gives assistive technology an interface for each painted element of the conversation and for the
 * popup menus open in the application. The list's interface asks the view for its children, and an
 * element's interface looks up its position in the panel whenever it needs it, since indexes shift
 * as elements come and go. It holds the view and the element weakly: once either is gone, index()
 * gives -1 and the calls that need a place fall back to empty answers. Two factories tie this to
 * Qt, one for the application, installed during static initialization, and one for the view.
 */
#include "chatview/ConversationAccessible.h"

#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"

#include <QAccessibleObject>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWindow>

namespace {

// Each element is a read-only text: its text as shown and the selection within it are read
// through the text interface too, not only as a name. An element with an action of its own
// («Остановить», «Повторить») is a button that a screen reader can press.
class ElementAccessible : public QAccessibleInterface,
                          public QAccessibleTextInterface,
                          public QAccessibleActionInterface {
public:
    ElementAccessible(ConversationView* view, const ElementPtr& element) : m_view(view), m_element(element) {}

    // The element's present position in the panel, or -1 when the view, its panel or the element
    // is gone. A result of 0 or more therefore proves that m_view can be dereferenced, and the
    // methods below rely on that.
    int index() const {
        const ElementPtr e = m_element.lock();
        return m_view && e && m_view->panel() ? m_view->panel()->indexOf(e) : -1;
    }

    bool isValid() const override { return index() >= 0; }
    // No QObject stands behind an element, so this interface can't be looked up from an object; it
    // is reached as a child of the view's interface.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    using QAccessibleTextInterface::text;

    // The name is the text as shown, as the text interface gives it and copying does (an
    // answer's Markdown as rendered, not its source), found without laying the element out.
    QString text(QAccessible::Text t) const override {
        // Neither answer goes through index(), so what counts is that the element is alive. Kinds
        // other than Name and Description give an empty string.
        const ElementPtr e = m_element.lock();
        if (e && t == QAccessible::Description)
            return attachmentsOf(*e);
        return e && m_view && t == QAccessible::Name ? m_view->shownText(*e) : QString();
    }
    // What a screen reader says of a message's chips and images, which are painted only.
    static QString attachmentsOf(const Element& e) {
        // Chips «a.txt» and «b.txt» with two images give «Вложения: a.txt; b.txt; изображений: 2»;
        // with neither chips nor images the string is empty, without the heading.
        QStringList parts;
        for (const Element::Chip& chip : e.chips)
            parts << chip.label;
        if (!e.images.empty())
            parts << QStringLiteral("изображений: %1").arg(e.images.size());
        return parts.isEmpty() ? QString() : QStringLiteral("Вложения: ") + parts.join(QStringLiteral("; "));
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const int i = index();
        if (i < 0)
            return {};
        // The view's rectangle is relative to its viewport, while accessibility clients expect
        // screen coordinates. Moving the corner is enough, as the size stays the same.
        const QRect r = m_view->viewportRect(i);
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    bool pressable() const {
        const ElementPtr e = m_element.lock();
        return e && e->onClick;
    }
    QAccessible::Role role() const override {
        return pressable() ? QAccessible::Button : QAccessible::StaticText;
    }
    // The cast to the exact base matters: the result travels as void*, and with several base
    // classes each has its own address within the object. The action interface is offered under
    // the same condition that makes role() a button.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::ActionInterface && pressable())
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // The action interface.
    QStringList actionNames() const override {
        return pressable() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& actionName) override {
        // The locked pointer keeps the element alive during the call, and the index() test turns
        // away one that has left the panel.
        const ElementPtr e = m_element.lock();
        if (actionName == pressAction() && e && e->onClick && index() >= 0)
            std::function<void()>(e->onClick)(); // a copy: the call may remove the element
    }
    QStringList keyBindingsForAction(const QString& actionName) const override {
        // Return is a key that ConversationInput::keyPress answers by running the focused
        // element's onClick.
        return pressable() && actionName == pressAction() ? QStringList{QStringLiteral("Return")}
                                                          : QStringList();
    }

    // The text interface.
    QString shown() const {
        const int i = index();
        return i >= 0 ? m_view->elementText(i) : QString();
    }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // Both offsets are already 0 here, so a selection number other than 0, or an element that
        // is gone, reads as an empty range.
        const int i = index();
        if (selectionIndex == 0 && i >= 0)
            m_view->selectionIn(i, startOffset, endOffset);
    }
    int selectionCount() const override {
        int from = 0, to = 0;
        const int i = index();
        return i >= 0 && m_view->selectionIn(i, &from, &to) ? 1 : 0;
    }
    // There is one selection for the whole conversation, so adding a range replaces what was
    // selected before.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    // Sets an empty range at the element's start, whichever selection number is passed.
    void removeSelection(int) override {
        const int i = index();
        if (i >= 0)
            m_view->setSelectionIn(i, 0, 0);
    }
    void setSelection(int, int startOffset, int endOffset) override {
        const int i = index();
        if (i >= 0)
            m_view->setSelectionIn(i, startOffset, endOffset);
    }
    // Takes the second offset from selectionIn as the caret; without a selection in this element
    // it is 0.
    int cursorPosition() const override {
        int from = 0, to = 0;
        const int i = index();
        return i >= 0 && m_view->selectionIn(i, &from, &to) ? to : 0;
    }
    void setCursorPosition(int position) override { setSelection(0, position, position); }
    QString text(int startOffset, int endOffset) const override {
        // The length is kept from going negative because mid() reads -1 as "to the end": offsets 5
        // and 4 must give an empty string, not all the text from 5 on.
        return shown().mid(startOffset, std::max(0, endOffset - startOffset));
    }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    // Works on the element as a whole: the offsets are ignored, and focusing the element is what
    // brings it into view.
    void scrollToSubstring(int, int) override {
        const int i = index();
        if (i >= 0)
            m_view->setFocusedIndex(i);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = std::max(offset, characterCount());
        return {};
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        const int i = index();
        if (pressable()) {
            s.focusable = true;
            s.focused = i >= 0 && i == m_view->focusedIndex() && m_view->hasFocus();
        }
        // The index is tested first, since with -1 the view itself may be gone and must not be
        // asked for a rectangle.
        if (i < 0 || !m_view->viewportRect(i).intersects(m_view->viewport()->rect()))
            s.offscreen = true;
        return s;
    }

private:
    QPointer<ConversationView> m_view;
    std::weak_ptr<Element> m_element;
};

// The application with its open popup menus among its windows: Qt's own leaves popups out, so
// a screen reader walking down from the application never finds the conversation's menu,
// whose parent is the application.
class ApplicationAccessible : public QAccessibleApplication {
public:
    // Built anew on each call, so a menu's number holds only until the set of visible menus
    // changes.
    static QList<QMenu*> openMenus() {
        QList<QMenu*> menus;
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows)
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                menus.append(menu);
        return menus;
    }
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }
    QAccessibleInterface* child(int index) const override {
        // Menus are numbered after Qt's own children: with 2 windows and 1 open menu, index 2 is
        // the menu and index 3 gives null.
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = openMenus();
        return index - windows < menus.size() ? QAccessible::queryAccessibleInterface(menus[index - windows])
                                              : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int i = QAccessibleApplication::indexOfChild(child);
        if (i >= 0 || !child)
            return i;
        // The inverse of child(), with the same offset. An interface with no object, or whose
        // object isn't a menu, casts to null, which is not in the list, and gives -1.
        const qsizetype menu = openMenus().indexOf(qobject_cast<QMenu*>(child->object()));
        return menu >= 0 ? QAccessibleApplication::childCount() + int(menu) : -1;
    }
};

QAccessibleInterface* applicationFactory(const QString& className, QObject* object) {
    // Qt tries the names of the base classes as well, so an object of a QApplication subclass also
    // arrives under this name. Null leaves other objects to the remaining factories.
    if (object && object == qApp && className == QLatin1String("QApplication"))
        return new ApplicationAccessible;
    return nullptr;
}

// Before the application exists, so its interface is ours whenever it is first asked for.
const bool applicationInstalled = [] {
    QAccessible::installFactory(&applicationFactory);
    return true;
}();

} // namespace

ConversationAccessible::ConversationAccessible(ConversationView* view)
    : QAccessibleWidget(view, QAccessible::List) {}

QAccessibleInterface* ConversationAccessible::factory(const QString& className, QObject* object) {
    // The name test is what makes the static_cast valid, since the object arrives as a plain
    // QObject.
    if (className == QLatin1String("ConversationView") && object && object->isWidgetType())
        return new ConversationAccessible(static_cast<ConversationView*>(object));
    return nullptr;
}

QAccessibleInterface* ConversationAccessible::forElement(ConversationView* view, const ElementPtr& element) {
    return new ElementAccessible(view, element);
}

ConversationView* ConversationAccessible::view() const {
    return static_cast<ConversationView*>(widget());
}

int ConversationAccessible::childCount() const {
    return view()->panel() ? view()->panel()->count() : 0;
}

QAccessibleInterface* ConversationAccessible::child(int index) const {
    // Taken from the view, which registers and owns these interfaces, rather than made here with
    // forElement().
    return view()->accessibleChild(index);
}

int ConversationAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // An interface of another kind fails the cast and gives -1, the same answer as for an element
    // that has left the panel.
    const auto* e = dynamic_cast<const ElementAccessible*>(child);
    return e ? e->index() : -1;
}

QAccessibleInterface* ConversationAccessible::childAt(int x, int y) const {
    // The point comes in screen coordinates and elementAt() works in the viewport's; a point on no
    // element gives null.
    const QPoint p = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const int i = view()->elementAt(p);
    return i >= 0 ? child(i) : nullptr;
}
