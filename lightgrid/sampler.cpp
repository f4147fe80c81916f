// The light grid sampler. See sampler.h.
#include "lightgrid/sampler.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/lightgrid.h"
#include "formats/run.h"

namespace {

const char* const kUsage =
    "  USAGE: Lightgrid base_name x y z nx ny nz\n"
    "         Lightgrid base_name - < points\n\n"
    "  Prints the irradiance that base_name.lightgrid gives at point x y z\n"
    "  for a surface with normal nx ny nz, as red green blue in the\n"
    "  lightmaps' units (255: a white light at multiplier 1 falling straight\n"
    "  on the surface). With - it reads one 'x y z nx ny nz' line per point\n"
    "  from standard input and prints one line for each.\n";

// A finite number filling all of text.
bool parseNumber(const std::string& text, float& value) {
    // strtof converts nothing in an empty text and leaves end at its start, which is also its end,
    // so the check below would accept it as 0.
    if (text.empty()) return false;
    // strtof sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    // The end must be that of the whole text, so "1.5x" is refused; isfinite refuses the words
    // "inf" and "nan", which strtof accepts.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// One query from six words; the empty text, or why it is refused.
std::string parseQuery(const std::vector<std::string>& words, Vec3f& p, Vec3f& n) {
    if (words.size() != 6) return "a point needs six numbers: x y z nx ny nz";
    float v[6];
    for (int i = 0; i < 6; ++i) {
        if (!parseNumber(words[i], v[i])) return "'" + printableName(words[i].substr(0, 64)) + "' is not a number";
    }
    // The squares are summed in double, where no finite float component can overflow or vanish to
    // 0. The normal 0 3 4 has length 5 and becomes 0 0.6 0.8.
    const double length = std::sqrt(double(v[3]) * v[3] + double(v[4]) * v[4] + double(v[5]) * v[5]);
    if (!(length > 0.0) || !std::isfinite(length)) return "the normal has no direction";
    // p and n are written after the last check, so a refused query leaves them untouched.
    p = Vec3f{v[0], v[1], v[2]};
    n = Vec3f{float(v[3] / length), float(v[4] / length), float(v[5] / length)};
    return {};
}

void printIrradiance(std::FILE* out, const ProbeGrid& grid, Vec3f p, Vec3f n) {
    const Rgb e = sampleProbeGrid(grid, p, n);
    std::fprintf(out, "%.3f %.3f %.3f\n", double(e.r), double(e.g), double(e.b));
}

// Runs of separators give no empty words, so "1,2, 3" splits into 1, 2 and 3. The CR counts as a
// separator to let lines with CR LF ends through.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The lines of `in`, one query each; blank lines are skipped.
void sampleLines(std::FILE* in, std::FILE* out, const ProbeGrid& grid) {
    std::string line;
    unsigned long long number = 0;
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = std::getc(in)) != EOF && c != '\n') {
            // number is raised after the line is read, hence the + 1 here.
            if (line.size() > 4096) failRun("ERROR: line %llu is too long.", number + 1);
            line += char(c);
        }
        // A last line without a line end is still evaluated below before the loop stops.
        more = c != EOF;
        // Blank lines are counted too, so the number in an error matches the line in the input.
        ++number;
        const std::vector<std::string> words = splitWords(line);
        if (words.empty()) continue;
        Vec3f p, n;
        const std::string error = parseQuery(words, p, n);
        if (!error.empty()) failRun("ERROR: line %llu: %s.", number, error.c_str());
        printIrradiance(out, grid, p, n);
    }
    std::fflush(out);
}

}  // namespace

void runLightgrid(int argc, const char* const* argv, std::FILE* in, std::FILE* out) {
    const bool fromInput = argc == 3 && std::string(argv[2]) == "-";
    if (argc != 8 && !fromInput) failRunText(kUsage);
    const std::string name = std::string(argv[1]) + ".lightgrid";
    Vec3f p, n;
    if (!fromInput) {
        // The point is parsed before the grid is read, so a mistyped number is reported without
        // touching the file.
        const std::string error = parseQuery(std::vector<std::string>(argv + 2, argv + 8), p, n);
        if (!error.empty()) failRun("ERROR: %s.", error.c_str());
    }
    ProbeGrid grid;
    std::string why;
    if (!readProbeGrid(name, grid, why)) failRun("ERROR: [%s]: %s.", printableName(name).c_str(), why.c_str());
    if (fromInput) {
        sampleLines(in, out, grid);
    } else {
        printIrradiance(out, grid, p, n);
    }
}
