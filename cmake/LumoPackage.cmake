# The installed package: imported targets Lumo::Conductor and Lumo::HwEncode for
# find_package(Lumo CONFIG), and one pkg-config file for each library. Both describe the
# installed tree wherever it was copied to (paths relative to the package files).
include(CMakePackageConfigHelpers)
set(package_dir lib/cmake/Lumo)

install(EXPORT LumoTargets NAMESPACE Lumo:: DESTINATION ${package_dir} FILE LumoTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/LumoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/LumoConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/LumoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/LumoConfig.cmake
              ${CMAKE_BINARY_DIR}/package/LumoConfigVersion.cmake
        DESTINATION ${package_dir})

foreach(module LumoConductor LumoHwEncode)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${CMAKE_BINARY_DIR}/package/${module}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${module}.pc DESTINATION lib/pkgconfig)
endforeach()
