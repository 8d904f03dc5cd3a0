#pragma once

#include "chatview/Element.h"

#include <QAccessibleWidget>

class ConversationView;

// Shows the conversation's painted elements to assistive technology: the view is a list and
// each element a read-only text with its place on the screen. The application's interface is
// ours too, listing its open popup menus (the conversation's context menu) with its windows.
class ConversationAccessible : public QAccessibleWidget {
public:
    explicit ConversationAccessible(ConversationView* view);
    // Installed once; answers for ConversationView objects.
    static QAccessibleInterface* factory(const QString& className, QObject* object);
    // The interface of one element (registered and owned by the view).
    static QAccessibleInterface* forElement(ConversationView* view, const ElementPtr& element);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    ConversationView* view() const;
};
