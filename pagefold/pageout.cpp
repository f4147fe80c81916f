#include "pagefold/pageout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStdIO.h>

#include "formats/bitmap.h"
#include "formats/hdr_lmdb.h"
#include "formats/run.h"
#include "formats/run_files.h"
#include "formats/tga.h"
#include "formats/wbmp.h"
#include "pagefold/packing.h"

namespace {

// Where one lightmap lies on its page: its rectangle (its cell with
// gutters), and the lightmap's first texel within it (0, 0 without
// gutters, where the rectangle is the lightmap).
struct Placement {
    int32_t x, y, width, height;
    const ArgbImage* lightmap;
    int32_t left, top;
    size_t index;  // the lightmap's triangle
};

// The page's lightmaps, top to bottom.
std::vector<Placement> placementsOf(const PackerState& state, size_t page) {
    std::vector<Placement> out;
    for (const PackNode& node : state.pageTrees[page].nodes) {
        if (node.placedLightmap < 0) continue;
        const ArgbImage& image = state.lightmaps[size_t(node.placedLightmap)];
        out.push_back({node.x, node.y, node.width, node.height, &image, offsetInCell(int32_t(image.width), node.width),
                       offsetInCell(int32_t(image.height), node.height), size_t(node.placedLightmap)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Placement& a, const Placement& b) { return a.y < b.y; });
    return out;
}

// A page's rows, made one at a time in either direction from its
// placements: only lightmaps starting less than the tallest one's height
// above the row can cross it, so only those are looked at.
struct RowMaker {
    std::vector<Placement> placements;  // by first row
    int32_t tallest = 0;
    std::vector<PackedColor> row;

    void make(uint32_t y) {
        // Pages are opaque white where no lightmap lies.
        std::fill(row.begin(), row.end(), 0xFFFFFFFFu);
        const int64_t lowest = int64_t(y) - tallest + 1;
        auto p = std::lower_bound(placements.begin(), placements.end(), lowest,
                                  [](const Placement& a, int64_t first) { return a.y < first; });
        for (; p != placements.end() && p->y <= int64_t(y); ++p) {
            if (int64_t(y) >= int64_t(p->y) + p->height) continue;
            copyRow(*p, int32_t(int64_t(y) - p->y));
        }
    }

    // Row r of placement p's rectangle: the lightmap's row r - top (the
    // nearest one in the gutters above and below), its first and last texel
    // repeated across the gutters to the left and right.
    void copyRow(const Placement& p, int32_t r) {
        const ArgbImage& image = *p.lightmap;
        const int32_t w = int32_t(image.width), h = int32_t(image.height);
        const int32_t source = std::clamp(r - p.top, 0, h - 1);
        const PackedColor* from = image.pixels.data() + size_t(source) * size_t(w);
        auto at = row.begin() + p.x;
        std::fill(at, at + p.left, from[0]);
        std::copy(from, from + w, at + p.left);
        std::fill(at + p.left + w, at + p.width, from[w - 1]);
    }
};

RowMaker rowMaker(const PackerState& state, size_t page) {
    RowMaker rows{placementsOf(state, page), 0, std::vector<PackedColor>(size_t(state.pageSize))};
    for (const Placement& p : rows.placements) rows.tallest = std::max(rows.tallest, p.height);
    return rows;
}

[[noreturn]] void writeFailed(const std::string& name) { failRun("Error writing file [%s].", name.c_str()); }

// 32- or 16-bit TGA, top row first, written row by row.
void saveTgaPage(PackerState& state, size_t page, const std::string& name) {
    const uint32_t size = uint32_t(state.pageSize);
    TgaHeader header;
    initTgaHeader(uint16_t(size), uint16_t(size), header);
    const bool sixteen = state.outputFormat == kOutputTga16;
    if (sixteen) header.pixelDepth = 16;
    RowMaker rows = rowMaker(state, page);
    std::vector<uint8_t> packed(sixteen ? size_t(size) * 2 : 0);
    BinaryFile file;
    if (!openFile(stageOutput(state.files, name), kOpenWrite, file) || !writeTgaHeader(file, header))
        writeFailed(name);
    for (uint32_t y = 0; y < size; ++y) {
        rows.make(y);
        if (sixteen) convertTo16Bit(rows.row.data(), packed.data(), size, 1);
        const bool ok = sixteen ? writeBlock(file, packed.data(), packed.size())
                                : writeBlock(file, rows.row.data(), rows.row.size() * sizeof(PackedColor));
        if (!ok) writeFailed(name);
    }
    if (!closeFile(file)) writeFailed(name);
}

// 24-bit BMP, bottom row first, rows padded to four bytes.
void saveBmpPage(PackerState& state, size_t page, const std::string& name) {
    const uint32_t size = uint32_t(state.pageSize);
    BmpImage headers;
    if (!initBmpHeaders(int32_t(size), int32_t(size), headers)) failOutOfMemory();
    const size_t stride = size == 0 ? 0 : headers.imageSize / size;
    RowMaker rows = rowMaker(state, page);
    std::vector<uint8_t> packed(stride, 0);
    BinaryFile file;
    if (!openFile(stageOutput(state.files, name), kOpenWrite, file) || !writeBmpHeaders(file, headers))
        writeFailed(name);
    for (uint32_t r = 0; r < size; ++r) {
        rows.make(size - 1 - r);
        convertTo24Bit(rows.row.data(), packed.data(), stride, 1, size);
        if (!writeBlock(file, packed.data(), packed.size())) writeFailed(name);
    }
    if (!closeFile(file)) writeFailed(name);
}

// The rows of a page's HDR texels (three halves each), made as RowMaker
// makes the 8-bit ones: the same placements, gutters and free space (1.0,
// the white of the 8-bit pages).
struct HdrRowMaker {
    const PackerState& state;
    RowMaker layout;  // its placements and tallest only
    std::vector<uint16_t> row;

    void make(uint32_t y) {
        const uint16_t one = floatToHalf(1.0f);
        std::fill(row.begin(), row.end(), one);
        const int64_t lowest = int64_t(y) - layout.tallest + 1;
        auto p = std::lower_bound(layout.placements.begin(), layout.placements.end(), lowest,
                                  [](const Placement& a, int64_t first) { return a.y < first; });
        for (; p != layout.placements.end() && p->y <= int64_t(y); ++p) {
            if (int64_t(y) >= int64_t(p->y) + p->height) continue;
            copyRow(*p, int32_t(int64_t(y) - p->y));
        }
    }

    void copyRow(const Placement& p, int32_t r) {
        const HalfImage& image = state.hdrLightmaps[p.index];
        const int32_t w = int32_t(image.width), h = int32_t(image.height);
        const int32_t source = std::clamp(r - p.top, 0, h - 1);
        const uint16_t* from = image.halves.data() + size_t(source) * size_t(w) * 3;
        uint16_t* at = row.data() + size_t(p.x) * 3;
        for (int32_t i = 0; i < p.width; ++i) {
            const int32_t column = std::clamp(i - p.left, 0, w - 1);
            std::copy_n(from + size_t(column) * 3, 3, at + size_t(i) * 3);
        }
    }
};

// The page as an OpenEXR file: half-float R, G and B, ZIP-compressed scan
// lines, top row first; encoded in memory a page at a time, then written
// to the staged file (created fresh as every output is).
void saveExrPage(PackerState& state, size_t page, const std::string& name) {
    const int size = int(state.pageSize);
    HdrRowMaker rows{state, rowMaker(state, page), std::vector<uint16_t>(size_t(size) * 3)};
    std::string encoded;
    try {
        Imf::StdOSStream stream;
        Imf::Header header(size, size);
        header.compression() = Imf::ZIP_COMPRESSION;
        header.channels().insert("R", Imf::Channel(Imf::HALF));
        header.channels().insert("G", Imf::Channel(Imf::HALF));
        header.channels().insert("B", Imf::Channel(Imf::HALF));
        Imf::OutputFile out(stream, header, 1);
        const size_t xStride = 3 * sizeof(uint16_t);
        for (int y = 0; y < size; ++y) {
            rows.make(uint32_t(y));
            // The slices point so that row y lands on the row just made.
            char* base = reinterpret_cast<char*>(rows.row.data()) - ptrdiff_t(y) * ptrdiff_t(xStride) * size;
            Imf::FrameBuffer frame;
            frame.insert("R", Imf::Slice(Imf::HALF, base, xStride, xStride * size_t(size)));
            frame.insert("G", Imf::Slice(Imf::HALF, base + 2, xStride, xStride * size_t(size)));
            frame.insert("B", Imf::Slice(Imf::HALF, base + 4, xStride, xStride * size_t(size)));
            out.setFrameBuffer(frame);
            out.writePixels(1);
        }
        encoded = stream.str();
    } catch (const std::bad_alloc&) {
        failOutOfMemory();
    } catch (const std::exception&) {
        writeFailed(name);
    }
    BinaryFile file;
    if (!openFile(stageOutput(state.files, name), kOpenWrite, file) ||
        !writeBlock(file, encoded.data(), encoded.size()) || !closeFile(file))
        writeFailed(name);
}

}  // namespace

std::string exrPageFileName(const PackerState& state, size_t page) {
    std::string name = pageFileName(state, page);
    return name.substr(0, name.size() - 3) + "EXR";
}

std::vector<PackedColor> pageRow(const PackerState& state, size_t page, uint32_t y) {
    RowMaker rows = rowMaker(state, page);
    rows.make(y);
    return rows.row;
}

namespace {

// ASCII letters only, as the page names have always been made.
std::string upperCased(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

}  // namespace

std::string pageFileName(const PackerState& state, size_t page) {
    char number[32];
    std::snprintf(number, sizeof number, ".lm%5.5llu.", (unsigned long long)page + 1);
    std::string name = state.baseName + number + (state.outputFormat == kOutputBmp24 ? "bmp" : "tga");
    // Only the file-name part: directory names on this system tell case apart.
    const size_t file = name.find_last_of('/') + 1;  // 0 without a folder
    return name.substr(0, file) + upperCased(name.substr(file));
}

void savePages(PackerState& state) {
    size_t count = state.pageTrees.size();
    int shown = -1;
    for (size_t i = 0; i < count; ++i) {
        printProgress("Saving lightmaps", i, count, shown);
        std::string name = pageFileName(state, i);
        if (state.outputFormat == kOutputBmp24)
            saveBmpPage(state, i, name);
        else
            saveTgaPage(state, i, name);
        if (state.hdr) saveExrPage(state, i, exrPageFileName(state, i));
    }
    std::printf("\r* Destination lightmaps successfully saved.\n");
}

namespace {

// The page number of a page file name of this base ("BASE.LM00012.TGA" or
// ".BMP"), 0 when the name is no such file.
size_t stalePageNumber(const std::string& file, const std::string& prefix) {
    if (file.size() != prefix.size() + 9 || file.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string extension = file.substr(prefix.size() + 5);
    if (extension != ".TGA" && extension != ".BMP" && extension != ".EXR") return 0;
    size_t number = 0;
    for (size_t i = prefix.size(); i < prefix.size() + 5; ++i) {
        if (file[i] < '0' || file[i] > '9') return 0;
        number = number * 10 + size_t(file[i] - '0');
    }
    return number;
}

}  // namespace

void guardPageNames(PackerState& state) {
    namespace fs = std::filesystem;
    const size_t slash = state.baseName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : state.baseName.substr(0, slash + 1);
    const std::string base = state.baseName.substr(folder.size());
    const std::string upper = upperCased(base);
    lockAlso(state.files, folder + upper);
    std::error_code error;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (file.size() != base.size() + 7 || file.compare(base.size(), 7, ".3.briq") != 0) continue;
        const std::string twin = file.substr(0, base.size());
        if (twin != base && upperCased(twin) == upper)
            failRun("ERROR: [%s] would overwrite the pages of [%s]: page file names are upper case; give one of "
                    "the two levels another base name.",
                    printableName(state.baseName).c_str(), printableName(folder + file).c_str());
    }
}

void removeStalePages(PackerState& state) {
    namespace fs = std::filesystem;
    // pageFileName's own form, cut before the number: "<folder>/BASE.LM".
    const std::string first = pageFileName(state, 0);
    const size_t slash = first.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : first.substr(0, slash + 1);
    const std::string prefix = first.substr(folder.size(), first.size() - folder.size() - 9);
    std::error_code error;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        const size_t number = stalePageNumber(file, prefix);
        // Without an HDR database every EXR page of the base is stale.
        const bool exr = file.size() > 4 && file.compare(file.size() - 4, 4, ".EXR") == 0;
        if (number > state.pageTrees.size() || (exr && number > 0 && !state.hdr))
            removeOnCommit(state.files, folder + file);
    }
}
