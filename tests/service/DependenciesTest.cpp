// SPDX-License-Identifier: MIT
// beamlinkd runs where there is no display: nothing it loads, directly or through another
// library, belongs to Qt's GUI or to X or Wayland.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace beamlink::testing {
namespace {

// The libraries the dynamic loader resolves for the program, as ldd names them.
std::vector<std::string> loadedLibraries(const std::string& program) {
    const std::string command = "ldd '" + program + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<std::string> names;
    if (!pipe) {
        return names;
    }
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        std::string text(line.data());
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string::npos) {
            continue;
        }
        names.push_back(text.substr(first, text.find_first_of(" \t\n", first) - first));
    }
    return names;
}

TEST(ServiceDependencies, NoGuiWidgetsXOrWaylandLibraryIsLoaded) {
    const auto names = loadedLibraries(BEAMLINKD_EXE);
    bool core = false;
    for (const std::string& name : names) {
        core = core || name.starts_with("libQt6Core.so");
        for (const char* display : {"libQt6Gui", "libQt6Widgets", "libQt6OpenGL", "libX11",
                                    "libxcb", "libwayland", "libGL", "libEGL", "libxkbcommon"}) {
            EXPECT_FALSE(name.starts_with(display)) << name;
        }
    }
    // The list was read at all.
    EXPECT_TRUE(core) << names.size() << " libraries";
}

}  // namespace
}  // namespace beamlink::testing
