# What `cmake --install` puts under a prefix: the component module, the kernel library, the host program,
# the example studies, the binding's public headers and the ZELKestrun CMake package (targets
# ZELKestrun::Kernel and ZELKestrun::Binding). Every RUNPATH is relative, so the installed tree can move.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/ZELKestrun")
set(ZEL_INSTALL_EXAMPLESDIR "${CMAKE_INSTALL_DATADIR}/ZELKestrun/examples")

# The binding's headers: from the source tree when building, from the prefix once installed.
set_target_properties(zel_binding_headers PROPERTIES
    EXPORT_NAME Binding
    INTERFACE_INCLUDE_DIRECTORIES
        "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/framework_binding/include>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
# The headers use C++20 (constraints, defaulted comparisons): a consumer gets the standard with the target,
# and ZELKestrun::Kernel through its link to it.
target_compile_features(zel_binding_headers INTERFACE cxx_std_20)
install(TARGETS zel_binding_headers EXPORT ZELKestrunTargets)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/framework_binding/include/zel"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

if(TARGET ZELKernelUtil_20_2)
    set_target_properties(ZELKernelUtil_20_2 PROPERTIES EXPORT_NAME Kernel)
    install(TARGETS ZELKernelUtil_20_2 EXPORT ZELKestrunTargets
            LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endif()

# The module finds the kernel beside it.
set_target_properties(ZEL_JXR_Kestrun PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ZEL_JXR_Kestrun LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")

zel_glob(ZEL_EXAMPLE_STUDIES "${PROJECT_SOURCE_DIR}/examples/*.json")
install(FILES ${ZEL_EXAMPLE_STUDIES} DESTINATION "${ZEL_INSTALL_EXAMPLESDIR}")

install(EXPORT ZELKestrunTargets
        NAMESPACE ZELKestrun::
        FILE ZELKestrunTargets.cmake
        DESTINATION "${ZEL_INSTALL_CMAKEDIR}")
configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/ZELKestrunConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/ZELKestrunConfig.cmake"
    INSTALL_DESTINATION "${ZEL_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/ZELKestrunConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/ZELKestrunConfig.cmake"
              "${PROJECT_BINARY_DIR}/ZELKestrunConfigVersion.cmake"
        DESTINATION "${ZEL_INSTALL_CMAKEDIR}")
