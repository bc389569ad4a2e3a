find_package(PkgConfig REQUIRED)
# The drive map reads udev; it is linked by the modules that meet discs only,
# not through solvan_foundation, so the rest do not load libudev.
solvan_pkg_modules(FOUNDATION_UDEV REQUIRED IMPORTED_TARGET libudev)
add_library(solvan_foundation_drive_map STATIC ${CMAKE_CURRENT_SOURCE_DIR}/drive_map.cpp)
target_link_libraries(solvan_foundation_drive_map PRIVATE PkgConfig::FOUNDATION_UDEV)
solvan_test(foundation_drive_map_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/drive_map_tests.cpp
  LIBS solvan_foundation_drive_map)
