// SPDX-License-Identifier: MIT
#pragma once
// The PyEphem tables the positions are checked against: comma-separated rows, '#' comments,
// numbers in the C locale whatever the test's own.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

namespace beamlink::test {

// Calls `row` with the fields of each data line of the table at `path`, ready to be read with >>.
template <typename RowReader>
void readPyEphemTable(const char* path, RowReader row) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        row(fields);
    }
}

// Degrees between two azimuths, across north too.
inline double azimuthDifference(double a, double b) {
    return std::fabs(std::remainder(a - b, 360.0));
}

}  // namespace beamlink::test
