// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

/** The application object: no exception escaping an event handler ever reaches Qt. */
class TavrelApplication final : public QApplication {
    Q_OBJECT
public:
    TavrelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

/** Start-up: single instance, the five windows in order, the loop. Returns the exit code. */
int runTavrel(int argc, char** argv);
