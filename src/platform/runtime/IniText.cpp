// SPDX-License-Identifier: MIT
#include "IniText.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace beamlink {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\f\v") == std::string_view::npos;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
           });
}

// "[name]" with optional blanks around and inside the brackets. Editors may start the file
// with a UTF-8 byte order mark; it is kept but not part of the header.
bool sectionHeader(std::string_view line, std::string_view& name) {
    if (line.starts_with("\xEF\xBB\xBF")) {
        line.remove_prefix(3);
    }
    line = trim(line);
    if (line.empty() || line.front() != '[') {
        return false;
    }
    const auto close = line.find(']');
    if (close == std::string_view::npos) {
        return false;
    }
    name = trim(line.substr(1, close - 1));
    return true;
}

bool keyLine(std::string_view line, std::string_view key) {
    const auto equals = line.find('=');
    return equals != std::string_view::npos && equalNoCase(trim(line.substr(0, equals)), key);
}

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != text.npos;
}

using Line = IniText::Line;

Line lineAt(const std::string& text, std::size_t begin) {
    const auto bodyEnd = text.find_first_of("\r\n", begin);
    if (bodyEnd == std::string::npos) {
        return {begin, text.size(), text.size()};
    }
    std::size_t end = bodyEnd + 1;
    if (text[bodyEnd] == '\r' && end < text.size() && text[end] == '\n') {
        ++end;
    }
    return {begin, bodyEnd, end};
}

std::string_view bodyOf(const std::string& text, const Line& line) {
    return std::string_view(text).substr(line.begin, line.bodyEnd - line.begin);
}

}  // namespace

IniText::IniText(std::string text) : text_(std::move(text)) {
    const Line first = lineAt(text_, 0);
    if (first.end > first.bodyEnd) {
        eol_ = text_.substr(first.bodyEnd, first.end - first.bodyEnd);
    }
}

std::optional<IniText::Line> IniText::findSection(const std::string& section) const {
    // Only a line with a '[' can be a header: jump from one to the next.
    for (std::size_t at = 0; at < text_.size();) {
        const auto bracket = text_.find('[', at);
        if (bracket == std::string::npos) {
            break;
        }
        const auto lastBreak = text_.find_last_of("\r\n", bracket);
        const Line line =
            lineAt(text_, lastBreak == std::string::npos ? 0 : std::max(at, lastBreak + 1));
        std::string_view name;
        if (sectionHeader(bodyOf(text_, line), name) && equalNoCase(name, section)) {
            return line;
        }
        at = line.end;
    }
    return std::nullopt;
}

void IniText::appendLine(const std::string& body) {
    // A file that ended without a line end still does; the old last line gets one.
    if (!text_.empty() && text_.back() != '\n' && text_.back() != '\r') {
        text_ += eol_;
        text_ += body;
    } else {
        text_ += body;
        text_ += eol_;
    }
}

void IniText::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || key.empty() ||
        key.find('=') != key.npos || section.find(']') != section.npos) {
        throw std::invalid_argument("IniText: text would break the file's structure");
    }
    const std::string entry = key + "=" + value;
    const auto header = findSection(section);
    if (!header) {
        appendLine("[" + section + "]");
        appendLine(entry);
        return;
    }
    std::size_t at = header->end;
    Line lastFilled = *header;
    for (Line line{}; at < text_.size(); at = line.end) {
        // Empty lines change nothing below, and a file may hold many: step over them at once.
        while (at < text_.size() && (text_[at] == '\n' || text_[at] == '\r')) {
            ++at;
        }
        if (at == text_.size()) {
            break;
        }
        line = lineAt(text_, at);
        const std::string_view body = bodyOf(text_, line);
        std::string_view ignored;
        if (sectionHeader(body, ignored)) {
            break;
        }
        if (keyLine(body, key)) {
            text_.replace(line.begin, line.bodyEnd - line.begin, entry);
            return;
        }
        if (!isBlank(body)) {
            lastFilled = line;
        }
    }
    // Blank lines that separate this section from the next stay after the new key.
    if (lastFilled.end == text_.size()) {
        appendLine(entry);
    } else {
        // A lone CR just before a line feed would merge with it into one line end: the new line
        // then takes the line end of the line above it.
        const bool wouldMerge = eol_ == "\r" && text_[lastFilled.end] == '\n';
        text_.insert(lastFilled.end,
                     entry + (wouldMerge ? text_.substr(lastFilled.bodyEnd,
                                                        lastFilled.end - lastFilled.bodyEnd)
                                         : eol_));
    }
}

}  // namespace beamlink
