// SPDX-License-Identifier: MIT
#pragma once
// The text of an INI file, edited like a profile-string service would.

#include <cstddef>
#include <optional>
#include <string>

namespace beamlink {

// Lines end in "\r\n", "\n" or a lone "\r"; each line keeps its own end. The text is kept as one
// string, so a file of many short lines costs no more memory than its size.
class IniText {
public:
    explicit IniText(std::string text = {});

    // Section and key match without regard to case; an existing key's value is replaced in
    // place, a missing key goes after the last line of its section, a missing section goes at
    // the end. Other lines stay as they were; new lines take the file's first line end.
    // Throws std::invalid_argument for text that would break the file's structure: a line
    // break anywhere, an empty key or one holding '=', a section name holding ']'.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    const std::string& text() const { return text_; }

    // One line of the text: [begin, bodyEnd) is its body, [bodyEnd, end) its line end.
    struct Line {
        std::size_t begin;
        std::size_t bodyEnd;
        std::size_t end;
    };

private:
    std::optional<Line> findSection(const std::string& section) const;
    void appendLine(const std::string& body);

    std::string text_;
    std::string eol_ = "\n";  // for new lines
};

}  // namespace beamlink
