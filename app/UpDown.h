// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QToolButton;

/**
 * Up-down arrows attached to a read-only edit: a position from minimum to
 * maximum, one step per click or arrow key, stopping at either end.
 */
class UpDown final : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    int position() const { return m_position; }
    /** Brought into the range; emits positionChanged only on a real change. */
    void setPosition(int position);
    void setRange(int minimum, int maximum);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    /** Lets the arrow keys of the attached edit step the position. */
    void attachTo(QWidget* edit);

    void stepUp() { setPosition(m_position + 1); }
    void stepDown() { setPosition(m_position - 1); }

Q_SIGNALS:
    void positionChanged(int position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* m_up;
    QToolButton* m_down;
    int m_minimum = 1;
    int m_maximum = 300;
    int m_position = 1;
};
