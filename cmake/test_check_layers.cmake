# Shows that the layout checks pass on a tree in order and fail on an include
# back up the path, an unlisted source folder and a listed folder without
# sources. Run with -DQV_SCRATCH=<dir>.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/layout.cmake)

function(make_tree root)
  file(REMOVE_RECURSE ${root})
  foreach(dir ${QV_FOLDERS})
    file(WRITE ${root}/${dir}/a.hpp "#pragma once\n")
  endforeach()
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
file(REMOVE_RECURSE ${root})
