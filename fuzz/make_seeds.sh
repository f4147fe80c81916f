#!/bin/sh
# Makes the seed corpora in fuzz/corpus/ again: runs the tool chain on the
# lib3ds fixture scene of the converter's tests (small lightmaps, so the
# files stay small) and derives a few variants with python3. Usage:
#   fuzz/make_seeds.sh <build dir with the programs>
# The committed seeds were made with this script; new files found by
# fuzzing are not committed.
set -e
build="$(cd "${1:?usage: make_seeds.sh <build dir>}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$root/fuzz/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$root/tests/meshport/fixtures/lib3ds_scene.3ds" scene.3ds
"$build/meshport/Meshport" scene -scr >/dev/null
cat >>scene.scr <<'SCRIPT'
LIGHTMAP.MAX_SIZE = 16
LIGHTMAP.LUMEL_SIZE = 0.5 ; small lightmaps
COLLISION.SAFE_DISTANCE = 0.125
OCTREE.MIN_TRIS = 2
OCTREE.MIN_SIZE = 0.5
OCTREE.MAX_LEVELS = 4
DIRECTIONAL.DIRECTION = 0.5, -1, 0.25
DIRECTIONAL.MULTIPLIER = 0.75
DIRECTIONAL.COLOR = $00A0A0FF
DIRECTIONAL.CAST_SHADOWS = yes
DIRECTIONAL.ENABLED = TRUE
DIRECTIONAL.ADD
LIGHTMAP.DISABLE_SUBSET = 0x0
LIGHTGRID.SPACING = 4, 4, 4
LIGHTGRID.RAYS = 16
SCRIPT
"$build/bakelux/Bakelux" scene >/dev/null
"$build/pagefold/Pagefold" scene >/dev/null

python3 - "$corpus" "$root" <<'PY'
import os, struct, sys
corpus, root = sys.argv[1], sys.argv[2]
def put(target, name, data):
    os.makedirs(os.path.join(corpus, target), exist_ok=True)
    with open(os.path.join(corpus, target, name), "wb") as f:
        f.write(data)
def read(name):
    with open(name, "rb") as f:
        return f.read()

# Converter: the scene, the Assimp fixture as it is and with a version chunk.
fixtures = os.path.join(root, "tests/meshport/fixtures")
put("meshport_scene", "lib3ds_scene.3ds", read("scene.3ds"))
assimp = read(os.path.join(fixtures, "assimp_box.3ds"))
put("meshport_scene", "assimp_box.3ds", assimp)
versioned = assimp[:6] + struct.pack("<HII", 2, 10, 3) + assimp[6:]
versioned = versioned[:2] + struct.pack("<I", len(versioned)) + versioned[6:]
put("meshport_scene", "assimp_box_versioned.3ds", versioned)

# Mesh files: the three versions, and one with extra header bytes and larger
# records (bytes 12 and 28 on of each record are carried along).
for n in "123":
    put("briq", "scene.%s.briq" % n, read("scene.%s.briq" % n))
m = read("scene.1.briq")
magic, version, header, textures, subsets, triangles, srs, vrs = struct.unpack("<4sIIHHIHH", m[:24])
at = 24 + 4
texture_table = m[at:at + 258 * textures]; at += 258 * textures + 4
subset_table = m[at:at + srs * subsets]; at += srs * subsets + 4
vertex_table = m[at:at + vrs * 3 * triangles]
wide = struct.pack("<4sIIHHIHH", magic, version, 30, textures, subsets, triangles, 16, 32) + b"extra!"
wide += b"TEXT" + texture_table + b"SUBS"
wide += b"".join(subset_table[i:i + 12] + b"\xAA" * 4 for i in range(0, len(subset_table), 12))
wide += b"TRIS" + b"".join(vertex_table[i:i + 28] + b"\xBB" * 4 for i in range(0, len(vertex_table), 28))
put("briq", "wide_records.briq", wide)

# Databases: the generator's, and the empty one of a mesh without triangles.
lmdb = read("scene.lmdb")
put("lmdb", "scene.lmdb", lmdb)
put("lmdb", "empty.lmdb", b"LMDB" + struct.pack("<IIH", 1, 0, 256))

# Packer: options byte, mesh length, mesh, database.
briq2 = read("scene.2.briq")
for name, options in (("tga32", 0), ("tga16", 1), ("bmp_norotate", 6), ("tga32_gutters", 8),
                      ("tga16_norotate_gutters", 13)):
    put("pagefold_load", "scene_%s" % name, bytes([options]) + struct.pack("<I", len(briq2)) + briq2 + lmdb)

# TGA: the packer's page, and small ones in every row and column order,
# one with an identification field.
page = read("SCENE.LM00001.TGA")
put("tga", "page.tga", page)
def tga(descriptor, width, height, ident=b""):
    head = struct.pack("<BBBHHBHHHHBB", len(ident), 0, 2, 0, 0, 0, 0, 0, width, height, 32, descriptor)
    return head + ident + bytes(range(4 * width * height))
for d in (0x08, 0x18, 0x28, 0x38):
    put("tga", "small_%02x.tga" % d, tga(d, 3, 2))
put("tga", "with_id.tga", tga(0x28, 2, 2, b"identifier!"))

# The preview's page and texture readers: the TGAs above, a 16-bit TGA
# page, and 24-bit BMP pages stored bottom-up and top-down (rows padded to
# four bytes).
for name in ("page.tga", "small_08.tga", "small_38.tga", "with_id.tga"):
    put("briqview_images", name, read(os.path.join(corpus, "tga", name)))
put("briqview_images", "page16.tga",
    struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 3, 2, 16, 0x20) + bytes(range(12)))
def bmp(width, height):
    stride = (width * 3 + 3) & ~3
    rows = abs(height)
    data = b"".join(bytes((3 * x + y) & 0xFF for x in range(3 * width)) + bytes(stride - 3 * width) for y in range(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(data), 0, 0, 14 + len(info)) + info + data
put("briqview_images", "bottom_up.bmp", bmp(3, 2))
put("briqview_images", "top_down.bmp", bmp(5, -3))

# Scripts: the converter's script with the settings above, and one line of
# every property.
put("script", "scene.scr", read("scene.scr"))
put("script", "vocabulary.scr", b"""; every property once
lightmap.max_size = 64
LIGHTMAP.LUMEL_SIZE = 12.5e-1
LIGHTMAP.DISABLE_SUBSET = $00000001
LIGHTMAP.THREADS = 2
LIGHTMAP.LEAK_GUARD = TRUE
LIGHTMAP.SEAMLESS = yes
LIGHTMAP.SMOOTHING_ANGLE = 60
LIGHTMAP.SAMPLES = 3
LIGHTMAP.HDR = TRUE
LIGHTMAP.EXPOSURE = -1.5
LIGHTMAP.TONEMAP = filmic
COLLISION.SAFE_DISTANCE = +0.25
OCTREE.MIN_TRIS = -25
OCTREE.MIN_SIZE = 1E3
OCTREE.MAX_LEVELS = X10
AMBIENT_GLOBAL.COLOR = $FF202020
SKYLIGHT.COLOR = $005070A0
SKYLIGHT.MULTIPLIER = 0.5
SKYLIGHT.RAYS = 16
SKYLIGHT.ENABLED = TRUE
SKYLIGHT.SUBSET = 2
AMBIENT_OCCLUSION.DISTANCE = 48
AMBIENT_OCCLUSION.RAYS = 16
AMBIENT_OCCLUSION.STRENGTH = 0.75
BOUNCE.COUNT = 2
BOUNCE.RAYS = 16
BOUNCE.SCALE = 1
BOUNCE.DEFAULT_COLOR = $00808080
DIRECTIONAL.DIRECTION = 0, -1, 0
DIRECTIONAL.MULTIPLIER = 1
DIRECTIONAL.COLOR = 0xFFFFFF
DIRECTIONAL.CAST_SHADOWS = no
DIRECTIONAL.ENABLED = false
DIRECTIONAL.ADD
OMNI_POINT.POSITION = 1.5, 2, -3
OMNI_POINT.MULTIPLIER = 2
OMNI_POINT.ATTENUATION = 1, 10
OMNI_POINT.COLOR = $00FF0000
OMNI_POINT.CAST_SHADOWS = true
OMNI_POINT.ENABLED = yes
OMNI_POINT.ADD
SPOTLIGHT.POSITION = 0, 10, 0
SPOTLIGHT.TARGET = 0, 0, 0
SPOTLIGHT.THETA = 0.5
SPOTLIGHT.PHI = 1.0
SPOTLIGHT.MULTIPLIER = 1
SPOTLIGHT.ATTENUATION = 0, 0
SPOTLIGHT.COLOR = $0000FF00
SPOTLIGHT.CAST_SHADOWS = TRUE
SPOTLIGHT.ENABLED = TRUE
SPOTLIGHT.ADD\r
""".replace(b"\\r", b"\r"))
PY
echo "seeds written to $corpus"
