// SPDX-License-Identifier: MIT
#include "WebSettings.h"

#include <variant>

namespace beamlink {

namespace {

// A DNS name as a Host header carries it: letters, digits, '-' and '.', at most 253.
bool hostName(std::string_view name) {
    // Refuses an empty name, a name over 253 characters, and a name that starts with '.' or '-'.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Only these three names are handled by setWebValue and webValueText.
bool isWebOption(OptionName name) {
    return name == OptionName::web || name == OptionName::webTokenFile ||
           name == OptionName::webHost;
}

std::string setWebValue(OptionName name, std::string_view value, WebSettings& web) {
    switch (name) {
        case OptionName::web: {
            // A NUL byte is refused before the text reaches parseWebEndpoint.
            if (value.find('\0') != std::string_view::npos) {
                return "expected [ADDRESS:]PORT";
            }
            auto parsed = web::parseWebEndpoint(value);
            // parseWebEndpoint gives either an endpoint or a reason, and the reason is returned as
            // it is.
            if (const auto* why = std::get_if<std::string>(&parsed)) {
                return *why;
            }
            web.endpoint = std::get<web::WebEndpoint>(parsed);
            return {};
        }
        case OptionName::webTokenFile:
            if (value.empty() || value.find('\0') != std::string_view::npos) {
                return "needs a file name";
            }
            web.tokenFile = std::string(value);
            return {};
        case OptionName::webHost: {
            // Each comma-separated part must pass hostName. Names collect in a local list, so a
            // refusal leaves web.hostNames as it was. "a,b" gives {"a", "b"}, while "a," or ",,",
            // ending in or holding an empty part, is refused.
            std::vector<std::string> names;
            std::size_t start = 0;
            // The `<=` lets the empty part after a trailing comma be checked too; an empty value
            // also reaches hostName and is refused there.
            while (start <= value.size()) {
                const std::size_t comma = value.find(',', start);
                const std::string_view part =
                    value.substr(start, comma == std::string_view::npos ? comma : comma - start);
                if (!hostName(part)) {
                    return "expected host names (letters, digits, '-' and '.') separated by "
                           "commas";
                }
                names.emplace_back(part);
                if (comma == std::string_view::npos) {
                    break;
                }
                start = comma + 1;
            }
            web.hostNames = std::move(names);
            return {};
        }
        default:
            return "unknown setting";
    }
}

std::optional<std::string> webValueText(OptionName name, const WebSettings& web) {
    switch (name) {
        case OptionName::web:
            if (!web.endpoint) {
                return std::nullopt;
            }
            return web.endpoint->address == "127.0.0.1" ? std::to_string(web.endpoint->port)
                                                        : web.endpoint->text();
        case OptionName::webTokenFile:
            return web.tokenFile;
        case OptionName::webHost: {
            if (web.hostNames.empty()) {
                return std::nullopt;
            }
            std::string text;
            for (const std::string& host : web.hostNames) {
                // Joins the names with commas, the form setWebValue splits.
                text.append(text.empty() ? "" : ",").append(host);
            }
            return text;
        }
        default:
            return std::nullopt;
    }
}

// Each of the three fills in from the file only when unset in `mine`. An empty host list counts as
// unset.
void takeWebSettings(WebSettings& mine, const WebSettings& file) {
    if (!mine.endpoint) {
        mine.endpoint = file.endpoint;
    }
    if (!mine.tokenFile) {
        mine.tokenFile = file.tokenFile;
    }
    if (mine.hostNames.empty()) {
        mine.hostNames = file.hostNames;
    }
}

}  // namespace beamlink
