# Copies three.js (FROM: its build folder in node_modules) and its EXR
# loader into TO; says so
# and copies nothing when the npm package is not installed.
foreach(file three.module.js three.core.js)
  if(NOT EXISTS ${FROM}/${file})
    message(STATUS "three.js not installed (scripts/install-deps.sh): Briqview -gltf pages will lack it")
    return()
  endif()
endforeach()
file(COPY ${FROM}/three.module.js ${FROM}/three.core.js DESTINATION ${TO})
# The EXR loader for pages with HDR lightmaps, laid out as three.js's
# addons are (it imports ../libs/fflate.module.js).
file(COPY ${FROM}/../examples/jsm/loaders/EXRLoader.js DESTINATION ${TO}/addons/loaders)
file(COPY ${FROM}/../examples/jsm/libs/fflate.module.js DESTINATION ${TO}/addons/libs)
