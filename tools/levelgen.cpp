// Levelgen: writes a deterministic sample level for the demo and the
// benchmarks: <out_folder>/<base_name>.3ds (Autodesk 3DS, version 3) and its
// 32-bit TGA textures (floor.tga, wall.tga, crate.tga, fence.tga).
//
//   Levelgen <out_folder> <base_name> [--rooms N] [--seed S]
//
// The same arguments always give byte-identical files. A room is 1024 x 1024
// units with about 1,500 triangles and two omni and two spot lights; with
// seed 1, N = 1, 2 (the default), 5, 20 and 80 give 1,494, 3,014, 7,480,
// 30,516 and 121,714 triangles (about as many vertices). Rooms sit in a
// square grid joined by corridors; a room's contents do not depend on N. The
// output folder is created when missing; existing files are replaced. Exit
// code 0 on success, 1 on bad arguments or a file that cannot be written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/levelgen_output.h"
#include "tools/levelgen_scene.h"

namespace {

constexpr int kMaxRooms = 999;  // object names carry a three-digit room number

int usage() {
    std::printf("usage: Levelgen <out_folder> <base_name> [--rooms N] [--seed S]\n"
                "  --rooms N  number of rooms, 1 to %d (default 2)\n"
                "  --seed S   variation seed, unsigned integer (default 1)\n",
                kMaxRooms);
    return 1;
}

bool parseNumber(const char* text, unsigned long long max, unsigned long long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == 0 && text[0] != '-' && value <= max;
}

bool saveFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::printf("Cannot write %s\n", path.string().c_str());
        return false;
    }
    std::printf("wrote %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    return true;
}

void printSummary(const levelgen::Scene& scene) {
    size_t triangles = 0, points = 0, spots = 0;
    for (const levelgen::Mesh& mesh : scene.meshes) {
        std::printf("  %-10s %6zu triangles %6zu vertices\n", mesh.name.c_str(), mesh.faces.size(),
                    mesh.points.size());
        triangles += mesh.faces.size();
        points += mesh.points.size();
    }
    for (const levelgen::Light& light : scene.lights) spots += light.spot ? 1 : 0;
    std::printf("total: %zu triangles, %zu vertices in %zu meshes; ambient, %zu omni and %zu spot lights\n",
                triangles, points, scene.meshes.size(), scene.lights.size() - spots, spots);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    unsigned long long rooms = 2, seed = 1;
    for (int i = 3; i < argc; i += 2) {
        std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = false;
        if (option == "--rooms") ok = parseNumber(value, kMaxRooms, rooms) && rooms >= 1;
        if (option == "--seed") ok = parseNumber(value, ~0ull, seed);
        if (!ok) return usage();
    }
    std::string base = argv[2];
    if (base.empty() || base.find_first_of("/\\") != std::string::npos) return usage();

    std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::printf("Cannot create folder %s\n", folder.string().c_str());
        return 1;
    }

    levelgen::Scene scene = levelgen::buildLevel(static_cast<int>(rooms), seed);
    std::printf("Levelgen: %llu room(s), seed %llu\n", rooms, seed);
    printSummary(scene);
    if (!saveFile(folder / (base + ".3ds"), levelgen::encode3ds(scene))) return 1;
    for (const levelgen::Texture& texture : levelgen::makeTextures(scene))
        if (!saveFile(folder / texture.fileName, levelgen::encodeTga(texture))) return 1;
    return 0;
}
