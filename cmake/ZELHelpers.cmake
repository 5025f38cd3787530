# Small helpers shared by the folder CMakeLists: source discovery, visibility, fresh test folders.
include_guard(GLOBAL)

# zel_glob_recurse(<var> <glob>...): sorted recursive glob, re-run by the build when files come or go.
function(zel_glob_recurse var)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
    list(SORT found)
    set(${var} ${found} PARENT_SCOPE)
endfunction()

# zel_glob(<var> <glob>...): the same, one folder deep.
function(zel_glob var)
    file(GLOB found CONFIGURE_DEPENDS ${ARGN})
    list(SORT found)
    set(${var} ${found} PARENT_SCOPE)
endfunction()

# zel_hidden_visibility(<target>...): only what is marked for export leaves the library.
function(zel_hidden_visibility)
    set_target_properties(${ARGN} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# zel_fresh_dir_fixture(<name> <dir>): a ctest fixture <name> that empties <dir> before the tests that need it.
function(zel_fresh_dir_fixture name dir)
    file(MAKE_DIRECTORY "${dir}")
    add_test(NAME ${name}.fresh_dir
             COMMAND "${CMAKE_COMMAND}" "-DDIR=${dir}" -P "${PROJECT_SOURCE_DIR}/cmake/FreshDir.cmake")
    set_tests_properties(${name}.fresh_dir PROPERTIES FIXTURES_SETUP ${name} LABELS "setup" TIMEOUT 30)
endfunction()

# zel_require_targets(<name>...): stops the configure when one of the tree's targets is missing, rather than
# leaving it to a link line to fail on a plain library name.
function(zel_require_targets)
    foreach(name IN LISTS ARGN)
        if(NOT TARGET ${name})
            message(FATAL_ERROR "target ${name} is not defined: its folder's CMakeLists.txt must build it")
        endif()
    endforeach()
endfunction()
