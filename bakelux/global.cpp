// Triangle vertex accessor and the subset-disabling script method. See
// global.h.
#include "bakelux/global.h"

#include "bakelux/bakelux.h"
#include "bakelux/sse.h"

TriangleVertices triangleVertices(uint32_t triangle) {
    const VertexRef first = VertexRef{triangle} * 3;
    return {first, first + 1, first + 2};
}

std::string disableSubset() {
    const int32_t subset = LIGHTMAP.DISABLE_SUBSET;
    // disabledSubsets has one entry per subset once the mesh is loaded; the
    // size check also covers a script run without a mesh.
    if (subset >= 0 && subset < runState.sceneMesh.header.subsetCount &&
        static_cast<size_t>(subset) < runState.disabledSubsets.size()) {
        runState.disabledSubsets[static_cast<size_t>(subset)] = 1;
    }
    return {};
}
