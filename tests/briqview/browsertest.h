// What the browser tests share: running node scripts of webview/ (the
// glTF validator, headless Chromium screenshots), skipping with the reason
// when those tools are not installed, and comparing a screenshot with
// Briqview's picture region by region.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "briqview/raster.h"
#include "tests/briqview/viewscene.h"

namespace browsertest {

inline const std::filesystem::path kWebview =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "webview";

struct Shell {
    int exitCode = -1;
    std::string output;
};

// Runs a shell command, its standard output and error captured.
inline Shell shell(const std::string& command) {
    Shell result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Why the browser tools can't run here, or empty when they can.
inline std::string missingWebTools() {
    if (shell("command -v node").exitCode != 0) return "node is not installed";
    for (const char* package : {"three", "gltf-validator", "playwright-core"})
        if (!std::filesystem::exists(kWebview / "node_modules" / package / "package.json"))
            return std::string("npm package ") + package + " is not installed in webview/node_modules";
    if (!std::filesystem::exists("/usr/bin/chromium")) return "Debian's chromium is not installed";
    return "";
}

#define SKIP_WITHOUT_WEB_TOOLS()                                                                        \
    if (std::string why = browsertest::missingWebTools(); !why.empty())                               \
    GTEST_SKIP() << "Skipped: " << why << "; scripts/install-deps.sh installs it, and could not here"

// Screenshots of pages in `folder` (each a page with its query and the
// picture to write), in one headless Chromium session.
inline Shell screenshots(const std::string& folder, int width, int height, const std::string& shots) {
    return shell("cd '" + kWebview.string() + "' && timeout 90 node screenshot.mjs '" + folder + "' " +
                 std::to_string(width) + " " + std::to_string(height) + shots);
}

struct Difference {
    int pixels = 0, within8 = 0;
    double sum = 0;  // absolute differences over every channel
    double mean() const { return pixels ? sum / (3.0 * pixels) : 0; }
    double fractionWithin8() const { return pixels ? double(within8) / pixels : 0; }
};

// Briqview's picture against the browser's, region by region: lit
// surfaces, shadowed surfaces (the ambient level and a little above) and
// the background, by the preview's brightness.
struct Regions {
    Difference lit, shadowed, background;
};

inline Regions compareRegions(const viewscene::Png& preview, const viewscene::Png& browser) {
    Regions regions;
    for (uint32_t y = 0; y < preview.height; ++y)
        for (uint32_t x = 0; x < preview.width; ++x) {
            PackedColor a = preview.at(x, y), b = browser.at(x, y);
            Rgb8 bg = backgroundAt(x, y);
            bool isBackground = a == (uint32_t(bg.r) << 16 | uint32_t(bg.g) << 8 | bg.b);
            int luminance = (int((a >> 16) & 0xFF) + int((a >> 8) & 0xFF) + int(a & 0xFF)) / 3;
            Difference& region = isBackground ? regions.background : luminance >= 100 ? regions.lit : regions.shadowed;
            int worst = 0;
            for (int shift : {16, 8, 0}) {
                int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                region.sum += d;
                worst = std::max(worst, d);
            }
            ++region.pixels;
            region.within8 += worst <= 8;
        }
    return regions;
}

}  // namespace browsertest
