// SPDX-License-Identifier: MIT
// beamlinkd: the station without a window. Being built; says so and stops.
#include <iostream>

int main() {
    std::cerr << "beamlinkd: not ready yet\n";
    return 2;
}
