#pragma once

#include "platform/Element.h"

#include <QObject>
#include <vector>

// The conversation's ordered list of visual children. Cheap to append to and to clear;
// the view (ConversationView) listens to its signals.
class ConversationPanel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int count() const { return int(m_children.size()); }
    const ElementPtr& at(int i) const { return m_children[size_t(i)]; }
    const std::vector<ElementPtr>& children() const { return m_children; }
    int indexOf(const ElementPtr& e) const;

    void append(ElementPtr e);
    // Removal by identity; an element that is not a child changes nothing.
    bool remove(const ElementPtr& e);
    void clear();

Q_SIGNALS:
    void appended(int index);
    void removedAt(int index);
    void cleared();

private:
    std::vector<ElementPtr> m_children;
};
