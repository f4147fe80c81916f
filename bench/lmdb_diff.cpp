// lmdb_diff: compares two lightmap databases lumel by lumel, for checking
// that a change to the generator moved only the lumels it meant to.
//
//   lmdb_diff <old.lmdb> <new.lmdb>
//
// Output, one line: records=R lumels=L differing_lumels=D differing_records=M
// darker=K brighter=B, where darker counts differing lumels whose every
// channel is at most the old one (more shadow) and brighter those with some
// channel above it. Exit code 0 when both files could be read and have the
// same records with the same sizes, 1 otherwise.
#include <cinttypes>
#include <cstdio>

#include "formats/argb.h"
#include "formats/filez.h"
#include "formats/lmdb.h"

namespace {

bool channelsAtMost(PackedColor a, PackedColor b) {
    for (int shift = 0; shift < 32; shift += 8) {
        if (((a >> shift) & 0xFF) > ((b >> shift) & 0xFF)) return false;
    }
    return true;
}

bool openDatabase(const char* name, BinaryFile& file, LmdbHeader& header) {
    if (!openFile(name, kOpenRead, file) || !readLmdbHeader(file, header)) {
        std::fprintf(stderr, "lmdb_diff: cannot read %s\n", name);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lmdb_diff <old.lmdb> <new.lmdb>\n");
        return 1;
    }
    BinaryFile oldFile, newFile;
    LmdbHeader oldHeader, newHeader;
    if (!openDatabase(argv[1], oldFile, oldHeader) || !openDatabase(argv[2], newFile, newHeader)) return 1;
    if (oldHeader.count != newHeader.count) {
        std::fprintf(stderr, "lmdb_diff: record counts differ (%u, %u)\n", oldHeader.count, newHeader.count);
        return 1;
    }
    uint64_t lumels = 0, differing = 0, records = 0, darker = 0, brighter = 0;
    for (uint32_t i = 0; i < oldHeader.count; ++i) {
        ArgbImage a, b;
        readImage(oldFile, a);
        readImage(newFile, b);
        if (!a.valid || !b.valid || a.width != b.width || a.height != b.height) {
            std::fprintf(stderr, "lmdb_diff: record %u unreadable or of another size\n", i);
            return 1;
        }
        bool recordDiffers = false;
        for (size_t k = 0; k < a.pixels.size(); ++k) {
            ++lumels;
            if (a.pixels[k] == b.pixels[k]) continue;
            ++differing;
            recordDiffers = true;
            (channelsAtMost(b.pixels[k], a.pixels[k]) ? darker : brighter)++;
        }
        records += recordDiffers;
    }
    closeFile(oldFile);
    closeFile(newFile);
    std::printf("records=%u lumels=%" PRIu64 " differing_lumels=%" PRIu64 " differing_records=%" PRIu64
                " darker=%" PRIu64 " brighter=%" PRIu64 "\n",
                oldHeader.count, lumels, differing, records, darker, brighter);
    return 0;
}
