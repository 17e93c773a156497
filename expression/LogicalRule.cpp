/*
 * Maintains an ordered list of shared children together with their parent pointers. Every path
 * that adds a child makes this rule its parent, and every path that drops one goes through
 * release, so a child kept alive elsewhere does not point to a rule it has left. Null children are
 * not added, and positions out of range change nothing.
 */
#include "expression/LogicalRule.h"

#include "expression/RuleOperatorRegistry.h"

#include <QStringList>

#include <algorithm>

LogicalRule::LogicalRule(LogicalOperator::Type type)
{
    setOperatorType(type);
}

LogicalRule::LogicalRule(Rule *parent, const QSharedPointer<RuleOperator> &ruleOperator)
    : Rule(parent, ruleOperator)
{ }

LogicalRule::~LogicalRule()
{
    // Children held elsewhere must not point at a rule that is gone.
    for (const QSharedPointer<Rule> &child : std::as_const(m_children))
        release(child);
}

QString LogicalRule::toString() const
{
    const auto *logical = dynamic_cast<const LogicalOperator *>(ruleOperator().data());
    QStringList lines{QStringLiteral("Logical (%1), with %2 children")
                          .arg(logical ? logical->name() : QString(), QString::number(m_children.size()))};
    // A child that is itself a logical rule contributes its own lines, so the text covers the
    // whole subtree.
    for (const QSharedPointer<Rule> &child : m_children)
        lines.append(child->toString());
    return lines.join(QStringLiteral("\r\n"));
}

void LogicalRule::setOperatorType(LogicalOperator::Type type)
{
    setRuleOperator(QSharedPointer<RuleOperator>(RuleOperatorRegistry<LogicalOperator>::create(type)));
}

int LogicalRule::indexOf(const Rule *rule) const
{
    if (!rule)
        return -1;
    const auto it = std::find_if(m_children.cbegin(), m_children.cend(),
                                 [rule](const QSharedPointer<Rule> &child) { return child.data() == rule; });
    return it != m_children.cend() ? int(it - m_children.cbegin()) : -1;
}

void LogicalRule::addChild(const QSharedPointer<Rule> &child)
{
    if (!child)
        return;
    child->setParent(this);
    m_children.append(child);
}

void LogicalRule::addChild(Rule *child)
{
    addChild(QSharedPointer<Rule>(child));
}

void LogicalRule::insertChild(const QSharedPointer<Rule> &child, int position)
{
    insertChildren({child}, position);
}

void LogicalRule::insertChildren(QList<QSharedPointer<Rule>> children, int position)
{
    // A position equal to the size is valid and appends.
    if (position < 0 || position > m_children.size())
        return;
    // From the last to the first, each at the same position, so that they
    // end up in the list's order.
    while (!children.isEmpty()) {
        // Inserting X, Y at 1 into A, B places Y first, giving A, Y, B, and then X, giving A, X,
        // Y, B.
        const QSharedPointer<Rule> child = children.takeLast();
        if (!child)
            continue;
        child->setParent(this);
        m_children.insert(position, child);
    }
}

void LogicalRule::replaceChild(const QSharedPointer<Rule> &child, int position)
{
    if (!child || position < 0 || position >= m_children.size())
        return;
    // Releasing must come first: if the new child is the one already there, the opposite order
    // would leave it without a parent.
    release(m_children.at(position));
    child->setParent(this);
    m_children[position] = child;
}

bool LogicalRule::removeChildAt(int position)
{
    if (position < 0 || position >= m_children.size())
        return false;
    release(m_children.takeAt(position));
    return true;
}

bool LogicalRule::removeChild(const QSharedPointer<Rule> &child)
{
    // For a null or unknown child indexOf gives -1, which removeChildAt rejects.
    return removeChildAt(indexOf(child.data()));
}

void LogicalRule::setChildren(const QList<QSharedPointer<Rule>> &children)
{
    // The copy keeps the former children alive after the clear, so they can still be compared and
    // released below.
    const QList<QSharedPointer<Rule>> previous = m_children;
    m_children.clear();
    for (const QSharedPointer<Rule> &child : children)
        addChild(child);
    for (const QSharedPointer<Rule> &child : previous) {
        // Going from A, B to B, C releases only A; B is in both lists and must keep its parent.
        if (indexOf(child.data()) < 0)
            release(child);
    }
}

void LogicalRule::release(const QSharedPointer<Rule> &child)
{
    // A child that another rule has adopted in the meantime keeps that new parent.
    if (child && child->parent() == this)
        child->setParent(nullptr);
}
