// SPDX-License-Identifier: MIT
#pragma once
// Runs an action on the main thread for each signal of a table, from the event loop, never
// inside a signal handler.
//
// Process-wide side effect: while it exists, the handlers of the table's signals are replaced
// (posix::SignalPipe); the default actions (ending the program) no longer happen for them.

#include <QObject>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace beamlink {

namespace posix {
class SignalPipe;
}

class SignalActions : public QObject {
public:
    using Table = std::vector<std::pair<int, std::function<void()>>>;

    explicit SignalActions(Table table, QObject* parent = nullptr);
    ~SignalActions() override;

private:
    void arrived();

    Table table_;
    std::unique_ptr<posix::SignalPipe> pipe_;
    QSocketNotifier* notifier_;
};

}  // namespace beamlink
