// SPDX-License-Identifier: MIT
#pragma once
// The application's error display: the one catch point for errors that escape a window handler.

#include <QString>
#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace beamlink {

// The executable's file name up to its first dot, every character after the first in lower case.
QString applicationTitle(const QString& executablePath);
// A full stop is added when the last character sorts after '.'.
QString errorDisplayText(const std::string& message);

// Text shown beneath the message, in the box's smaller type; empty adds nothing.
using ErrorExplainer = std::function<QString(const std::exception& error)>;
// The main window installs one for the whole run; an empty function removes it.
void setErrorExplainer(ErrorExplainer explainer);

// A message box with a stop icon and OK, captioned with the application title, with the
// explainer's text beneath the message.
void showException(const std::exception& error, QWidget* parent = nullptr);
// Runs a window handler; an escaping error is shown and the program goes on. Returns false
// when the handler failed.
bool runWindowHandler(const std::function<void()>& handler, QWidget* parent = nullptr);

}  // namespace beamlink
