# Script form of the layout checks, for the test that shows they fail:
#   cmake -DQV_ROOT=<source tree> -P cmake/check_layers.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/layout.cmake)
qv_check_folders(${QV_ROOT})
qv_check_layers(${QV_ROOT})
qv_check_rooms(${QV_ROOT})
