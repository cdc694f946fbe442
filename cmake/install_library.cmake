# The installed library: one static archive `quorvel` of every part of the
# program but its entry, the public header as <prefix>/include/quorvel/quorvel.hpp,
# and a CMake package so that another project can
#   find_package(quorvel REQUIRED)
#   target_link_libraries(app PRIVATE quorvel::quorvel)
# The internal headers are not installed: a consumer sees the public header only.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(qv_library_parts)
foreach(dir ${QV_FOLDERS})
  if(dir STREQUAL "entry")
    continue()
  endif()
  foreach(room ${QV_ROOMS_${dir}})
    list(APPEND qv_library_parts qv_${dir}_${room})
  endforeach()
  list(APPEND qv_library_parts qv_${dir})
endforeach()

add_library(quorvel STATIC)
foreach(part ${qv_library_parts})
  target_sources(quorvel PRIVATE $<TARGET_OBJECTS:${part}>)
endforeach()
find_package(Threads REQUIRED)
target_link_libraries(quorvel INTERFACE Threads::Threads)
target_include_directories(quorvel INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(quorvel INTERFACE cxx_std_20)
add_library(quorvel::quorvel ALIAS quorvel)

install(TARGETS quorvel EXPORT quorvelTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/api/quorvel.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvel)
set(qv_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quorvel)
install(EXPORT quorvelTargets NAMESPACE quorvel:: DESTINATION ${qv_package_dir})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/quorvelConfig.cmake
     "include(CMakeFindDependencyMacro)\n"
     "find_dependency(Threads)\n"
     "include(\${CMAKE_CURRENT_LIST_DIR}/quorvelTargets.cmake)\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quorvelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quorvelConfigVersion.cmake
        DESTINATION ${qv_package_dir})
