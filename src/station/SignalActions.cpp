// SPDX-License-Identifier: MIT
#include "SignalActions.h"

#include <QSocketNotifier>

#include "SignalPipe.h"

namespace beamlink {

// The table's signal numbers go to one SignalPipe, whose descriptor wakes the event loop through
// the notifier. Handlers never run the actions directly.
SignalActions::SignalActions(Table table, QObject* parent)
    : QObject(parent), table_(std::move(table)) {
    std::vector<int> numbers;
    for (const auto& [number, action] : table_) {
        numbers.push_back(number);
    }
    pipe_ = std::make_unique<posix::SignalPipe>(numbers);
    notifier_ = new QSocketNotifier(pipe_->fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { arrived(); });
}

SignalActions::~SignalActions() = default;

void SignalActions::arrived() {
    // Each taken number runs every entry with that number, in table order, so duplicate entries
    // all run.
    for (const int number : pipe_->take()) {
        for (const auto& [wanted, action] : table_) {
            if (wanted == number) {
                action();
            }
        }
    }
}

}  // namespace beamlink
