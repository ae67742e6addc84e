// SPDX-License-Identifier: MIT
#pragma once
// The web port's settings, on the command line and in beamlink.conf: where it listens (web=),
// the token file (web-token-file=) and further names the Host header may carry behind a reverse
// proxy (web-host=). Opt-in: without web= there is no web port. The Station dialog neither
// shows nor writes them. No Qt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OptionValues.h"
#include "WebEndpoint.h"

namespace beamlink {

struct WebSettings {
    std::optional<web::WebEndpoint> endpoint;  // --web [ADDRESS:]PORT
    std::optional<std::string> tokenFile;      // --web-token-file PATH
    std::vector<std::string> hostNames;        // --web-host NAME[,NAME...]
};

bool isWebOption(OptionName name);
// As setOptionValue and optionValueText, for these options.
std::string setWebValue(OptionName name, std::string_view value, WebSettings& web);
std::optional<std::string> webValueText(OptionName name, const WebSettings& web);

// Each setting on the command line replaces the file's.
void takeWebSettings(WebSettings& mine, const WebSettings& file);

}  // namespace beamlink
