// HDR pages. See exrpage.h.
#include "briqview/exrpage.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <Imath/ImathBox.h>

#include <exception>
#include <vector>

#include "formats/image_decode.h"
#include "formats/tone_curve.h"

std::string exrPageFile(const std::string& pageFile) {
    const size_t dot = pageFile.find_last_of('.');
    const size_t slash = pageFile.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return pageFile + ".EXR";
    return pageFile.substr(0, dot) + ".EXR";
}

namespace {

// The light of EXR page `file` as red, green, blue floats, row 0 first;
// false when the file is missing, damaged or not width x height.
bool readExrLight(const std::string& file, uint32_t width, uint32_t height, std::vector<float>& rgb) {
    const size_t texels = size_t(width) * height;
    // The library reports a damaged file by throwing; every failure here is
    // the file's.
    try {
        Imf::InputFile input(file.c_str());
        const Imf::Header& header = input.header();
        const Imath::Box2i window = header.dataWindow();
        if (int64_t(window.max.x) - window.min.x + 1 != width || int64_t(window.max.y) - window.min.y + 1 != height)
            return false;
        for (const char* name : {"R", "G", "B"})
            if (!header.channels().findChannel(name)) return false;
        rgb.assign(3 * texels, 0.0f);
        const size_t xStride = 3 * sizeof(float), yStride = xStride * width;
        // The slices start so that the data window's first texel lands on
        // element 0.
        char* base = reinterpret_cast<char*>(rgb.data()) - ptrdiff_t(window.min.x) * ptrdiff_t(xStride) -
                     ptrdiff_t(window.min.y) * ptrdiff_t(yStride);
        Imf::FrameBuffer frame;
        frame.insert("R", Imf::Slice(Imf::FLOAT, base, xStride, yStride));
        frame.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), xStride, yStride));
        frame.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), xStride, yStride));
        input.setFrameBuffer(frame);
        input.readPixels(window.min.y, window.max.y);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

bool applyExrPage(const std::string& file, float exposureScale, ArgbImage& page) {
    std::vector<float> rgb;
    if (!readExrLight(file, page.width, page.height, rgb)) return false;
    const size_t texels = size_t(page.width) * page.height;
    for (size_t i = 0; i < texels; ++i)
        page.pixels[i] = toneMapRgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], exposureScale, kToneFilmic);
    return true;
}

std::vector<uint8_t> checkedExrPageBytes(const std::string& file, uint32_t width, uint32_t height) {
    std::vector<float> rgb;
    std::vector<uint8_t> bytes;
    if (!readExrLight(file, width, height, rgb) || !readWholeFile(file, bytes)) return {};
    return bytes;
}
