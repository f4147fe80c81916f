# Copies three.js (FROM: its build folder in node_modules) into TO; says so
# and copies nothing when the npm package is not installed.
foreach(file three.module.js three.core.js)
  if(NOT EXISTS ${FROM}/${file})
    message(STATUS "three.js not installed (scripts/install-deps.sh): Briqview -gltf pages will lack it")
    return()
  endif()
endforeach()
file(COPY ${FROM}/three.module.js ${FROM}/three.core.js DESTINATION ${TO})
