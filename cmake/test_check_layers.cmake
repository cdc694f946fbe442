# Shows that the layout checks pass on a tree in order and fail on an include
# back up the path, an unlisted source folder, a listed folder without
# sources and an include between the rooms of a folder out of their order.
# Run with -DQV_SCRATCH=<dir>.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/layout.cmake)

function(make_tree root)
  file(REMOVE_RECURSE ${root})
  foreach(dir ${QV_FOLDERS})
    file(WRITE ${root}/${dir}/a.hpp "#pragma once\n")
    foreach(room ${QV_ROOMS_${dir}})
      file(WRITE ${root}/${dir}/${room}/a.hpp "#pragma once\n")
    endforeach()
  endforeach()
  file(WRITE ${root}/numeric/ivp/b.cpp "#include \"numeric/ivp/a.hpp\"\n#include \"numeric/core/a.hpp\"\n")
  file(WRITE ${root}/numeric/b.cpp "#include \"numeric/bvp/a.hpp\"\n#include \"numeric/text/a.hpp\"\n")
  file(WRITE ${root}/run/b.cpp "#include \"run/a.hpp\"\n#include \"solve/a.hpp\"\n#include <vector>\n")
endfunction()

function(expect_check root should_pass what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DQV_ROOT=${root} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(should_pass AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the check failed where it should pass:\n${err}")
  elseif(NOT should_pass AND rc EQUAL 0)
    message(FATAL_ERROR "${what}: the check passed where it should fail")
  endif()
  message(STATUS "${what}: as expected\n${err}")
endfunction()

set(root ${QV_SCRATCH}/layers)
make_tree(${root})
expect_check(${root} TRUE "a tree in order")

make_tree(${root})
file(WRITE ${root}/model/bad.hpp "#pragma once\n  #  include \"run/a.hpp\"\n")
expect_check(${root} FALSE "model including run")

make_tree(${root})
file(WRITE ${root}/schedule/bad.cpp "#include \"solve/a.hpp\"\n")
expect_check(${root} FALSE "schedule including solve")

make_tree(${root})
file(WRITE ${root}/python/bindings.cpp "#include \"api/quorvel.hpp\"\n")
expect_check(${root} TRUE "the Python extension including the public header")

make_tree(${root})
file(WRITE ${root}/python/bindings.cpp "#include \"api/quorvel.hpp\"\n#include \"run/a.hpp\"\n")
expect_check(${root} FALSE "the Python extension including run")

make_tree(${root})
file(WRITE ${root}/extra/c.cpp "int f();\n")
expect_check(${root} FALSE "a source folder missing from the list")

make_tree(${root})
file(REMOVE_RECURSE ${root}/input)
file(MAKE_DIRECTORY ${root}/input)
expect_check(${root} FALSE "a listed folder without sources")

foreach(bad "core including ivp;numeric/core/bad.hpp;numeric/ivp/a.hpp"
            "bvp including ivp;numeric/bvp/bad.cpp;numeric/ivp/a.hpp"
            "text including core;numeric/text/bad.cpp;numeric/core/a.hpp")
  list(GET bad 0 what)
  list(GET bad 1 file)
  list(GET bad 2 target)
  make_tree(${root})
  file(WRITE ${root}/${file} "#pragma once\n #include \"${target}\"\n")
  expect_check(${root} FALSE "numeric/${what}")
endforeach()
file(REMOVE_RECURSE ${root})
