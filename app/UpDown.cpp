// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpDown.h"

#include <QKeyEvent>
#include <QToolButton>
#include <algorithm>

// Turns button clicks and the attached edit's arrow keys into steps of one position. Both routes
// end in setPosition, which clamps first and alone emits positionChanged, so a step past either
// end is silent.
UpDown::UpDown(QWidget* parent)
    : QWidget(parent)
    , m_up(new QToolButton(this))
    , m_down(new QToolButton(this))
{
    m_up->setObjectName(QStringLiteral("UpDownUp"));
    m_down->setObjectName(QStringLiteral("UpDownDown"));
    for (QToolButton* b : {m_up, m_down}) {
        // A button held down keeps emitting clicked, and so keeps stepping.
        b->setAutoRepeat(true);
        // A click leaves the focus in the edit, where the arrow keys are caught.
        b->setFocusPolicy(Qt::NoFocus);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    connect(m_up, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(m_down, &QToolButton::clicked, this, &UpDown::stepDown);
}

void UpDown::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    // Clamps the old position again: at 1, a range of 5 to 10 moves it to 5 and emits. The minimum
    // must not exceed the maximum, or std::clamp is undefined.
    setPosition(m_position);
}

void UpDown::setPosition(int position)
{
    position = std::clamp(position, m_minimum, m_maximum);
    if (position == m_position)
        return;
    m_position = position;
    Q_EMIT positionChanged(m_position);
}

void UpDown::attachTo(QWidget* edit)
{
    edit->installEventFilter(this);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up) {
            stepUp();
            // True keeps the key from the edit itself.
            return true;
        }
        if (key == Qt::Key_Down) {
            stepDown();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    // The lower button takes the odd pixel: a height of 25 gives 12 and 13.
    m_down->setGeometry(0, half, width(), height() - half);
}
