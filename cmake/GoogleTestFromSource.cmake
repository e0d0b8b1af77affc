# Builds GoogleTest from a source tree (Debian's googletest package installs
# one) for targets that have no prebuilt GoogleTest of their own: the
# mingw-w64 cross builds and the -m32 build. Every later find_package(GTest)
# resolves to these targets.
include(FetchContent)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# The tests use GoogleTest alone; skipping GoogleMock saves build time.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
FetchContent_Declare(GTest SOURCE_DIR ${WINDOWFUNCS_GTEST_SOURCE_DIR} OVERRIDE_FIND_PACKAGE)
FetchContent_MakeAvailable(GTest)

# The names that CMake's FindGTest module also provides.
foreach(pair "GTest::GTest;gtest" "GTest::Main;gtest_main")
  list(GET pair 0 alias)
  list(GET pair 1 real)
  if(NOT TARGET ${alias})
    add_library(${alias} ALIAS ${real})
  endif()
endforeach()
