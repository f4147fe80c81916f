// Triangle records; see global.h.
#include "bakelux/level/global.h"

#include "bakelux/math/MathVect.h"

TriangleVertices triangleVertices(uint32_t triangle) {
    // Widened to VertexRef before the multiplication, so a 64-bit size_t does not wrap at 32 bits;
    // triangle 5 gives 15, 16, 17.
    const VertexRef first = VertexRef{triangle} * 3;
    return {first, first + 1, first + 2};
}

bool equalFrames(const TriangleData& a, const TriangleData& b) {
    return vecEqual(a.origin, b.origin) && vecEqual(a.uSpan, b.uSpan) && vecEqual(a.vSpan, b.vSpan);
}
