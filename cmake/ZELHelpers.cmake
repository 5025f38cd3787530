# Small helpers shared by the folder CMakeLists: source discovery, optional links, visibility, summary.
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

# zel_link_if_target(<target> <PUBLIC|PRIVATE|INTERFACE> <lib>...): links those libs that exist as targets,
# so that a folder without sources yet does not break the ones that depend on it.
function(zel_link_if_target target scope)
    foreach(lib IN LISTS ARGN)
        if(TARGET ${lib})
            target_link_libraries(${target} ${scope} ${lib})
        endif()
    endforeach()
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

function(zel_print_summary)
    set(names
        ZELKernelUtil_20_2 zel_component_objects ZEL_JXR_Kestrun zelhost_lib zelhost zel_test_support)
    set(present "")
    set(absent "")
    foreach(name IN LISTS names)
        if(TARGET ${name})
            list(APPEND present ${name})
        else()
            list(APPEND absent ${name})
        endif()
    endforeach()
    list(JOIN present " " present)
    list(JOIN absent " " absent)
    message(STATUS "ZEL targets: ${present}")
    if(absent)
        message(STATUS "ZEL targets without sources yet: ${absent}")
    endif()
endfunction()
