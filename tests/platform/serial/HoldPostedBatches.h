// SPDX-License-Identifier: MIT
#pragma once
// Eats every user event posted in the application while it lives, so a batch of line events
// stays in the port's mailbox as if the main thread were busy elsewhere.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace beamlink::test {

class HoldPostedBatches : public QObject {
public:
    HoldPostedBatches() { QCoreApplication::instance()->installEventFilter(this); }
    ~HoldPostedBatches() override { QCoreApplication::instance()->removeEventFilter(this); }
    int held = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() >= QEvent::User && e->type() <= QEvent::MaxUser) {
            ++held;
            return true;
        }
        return false;
    }
};

}  // namespace beamlink::test
