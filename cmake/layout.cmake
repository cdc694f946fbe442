# The program's folders, and which of them a folder may include headers of.
#
# Data runs one way: entry -> api -> run -> solve -> schedule -> model ->
# numeric, with input beside them reading files for run. api is the library's
# public interface (api/quorvel.hpp) and the program's main function over it. A folder includes headers of
# its own and of the folders listed for it here, never of one above it. The
# recorder in schedule computes each row's output quantities with the model,
# so schedule may include model; model knows nothing of schedules, the run or
# the solve.

# Every folder that makes up the program: each one library qv_<folder> and
# one test binary test_<folder> from tests/<folder>.
set(QV_FOLDERS numeric model schedule input solve run api entry)

# Folders in rooms: each room a folder of its own and a library
# qv_<folder>_<room> (numeric/CMakeLists.txt), with its test binary
# test_<folder>_<room> from tests/<folder>/<room>. The folder's own sources,
# those beside its rooms, are the library qv_<folder>, which links the rooms.
set(QV_ROOMS_numeric core text ivp bvp)

# Which rooms of its folder a room may include headers of, as QV_INCLUDES_
# does for the folders: the methods of ivp and the boundary-value solver of bvp
# stand on the vectors, norms and matrices of core; text (files and formats)
# stands apart. The folder's own sources, beside its rooms, may include any.
set(QV_INCLUDES_numeric_core "")
set(QV_INCLUDES_numeric_text "")
set(QV_INCLUDES_numeric_ivp core)
set(QV_INCLUDES_numeric_bvp core)

set(QV_INCLUDES_entry api run solve schedule model input numeric)
set(QV_INCLUDES_api run solve schedule model input numeric)
set(QV_INCLUDES_run solve schedule model input numeric)
set(QV_INCLUDES_solve schedule model numeric)
set(QV_INCLUDES_schedule model numeric)
set(QV_INCLUDES_input numeric)
set(QV_INCLUDES_model numeric)
set(QV_INCLUDES_numeric "")

# Top-level folders that are not part of the program.
set(QV_NOT_PROGRAM tests bench tools examples cmake fuzz docs)

# Folders built over the program, not part of it, whose sources may include
# only the folders listed for them: the Python extension reaches the run
# through the public header alone.
set(QV_OVER_PROGRAM python)
set(QV_INCLUDES_python api)

# Fails when a folder of QV_FOLDERS holds no sources, or when a top-level
# folder with sources is missing from QV_FOLDERS.
function(qv_check_folders root)
  foreach(dir ${QV_FOLDERS})
    file(GLOB_RECURSE srcs ${root}/${dir}/*.cpp ${root}/${dir}/*.hpp)
    if(NOT srcs)
      message(FATAL_ERROR "Folder ${dir}/ is listed in QV_FOLDERS (cmake/layout.cmake) but holds no sources.")
    endif()
  endforeach()
  file(GLOB entries RELATIVE ${root} ${root}/*)
  foreach(dir ${entries})
    if(NOT IS_DIRECTORY ${root}/${dir} OR dir MATCHES "^(\\.|build)" OR dir IN_LIST QV_NOT_PROGRAM
       OR dir IN_LIST QV_OVER_PROGRAM)
      continue()
    endif()
    file(GLOB_RECURSE srcs ${root}/${dir}/*.cpp ${root}/${dir}/*.hpp)
    if(srcs AND NOT dir IN_LIST QV_FOLDERS)
      message(FATAL_ERROR "Folder ${dir}/ holds sources but is missing from QV_FOLDERS (cmake/layout.cmake).")
    endif()
  endforeach()
endfunction()

# Fails on any #include "<folder>/..." in a folder's sources (of QV_FOLDERS or
# QV_OVER_PROGRAM) that is neither its own folder nor one listed in
# QV_INCLUDES_<folder>, naming every such line.
function(qv_check_layers root)
  set(errors "")
  foreach(dir ${QV_FOLDERS} ${QV_OVER_PROGRAM})
    file(GLOB_RECURSE srcs ${root}/${dir}/*.cpp ${root}/${dir}/*.hpp)
    foreach(src ${srcs})
      file(STRINGS ${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" target "${line}")
        if(target STREQUAL dir OR NOT target IN_LIST QV_FOLDERS OR target IN_LIST QV_INCLUDES_${dir})
          continue()
        endif()
        file(RELATIVE_PATH rel ${root} ${src})
        string(STRIP "${line}" line)
        string(APPEND errors "\n  ${rel}: ${line} (${dir}/ may include only: ${QV_INCLUDES_${dir}})")
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Includes that run back up the data path:${errors}")
  endif()
endfunction()

# Fails on any #include "<folder>/<room>/..." in a room's sources that is
# neither its own room nor one listed in QV_INCLUDES_<folder>_<room>, naming
# every such line.
function(qv_check_rooms root)
  set(errors "")
  foreach(dir ${QV_FOLDERS})
    foreach(room ${QV_ROOMS_${dir}})
      file(GLOB_RECURSE srcs ${root}/${dir}/${room}/*.cpp ${root}/${dir}/${room}/*.hpp)
      foreach(src ${srcs})
        file(STRINGS ${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${dir}/[A-Za-z0-9_]+/")
        foreach(line ${includes})
          string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"${dir}/([A-Za-z0-9_]+)/.*" "\\1" target "${line}")
          if(target STREQUAL room OR NOT target IN_LIST QV_ROOMS_${dir} OR target IN_LIST QV_INCLUDES_${dir}_${room})
            continue()
          endif()
          file(RELATIVE_PATH rel ${root} ${src})
          string(STRIP "${line}" line)
          set(allowed "${QV_INCLUDES_${dir}_${room}}")
          if(NOT allowed)
            set(allowed "none")
          endif()
          string(APPEND errors "\n  ${rel}: ${line} (${dir}/${room}/ may include the rooms: ${allowed})")
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Includes between rooms out of their order:${errors}")
  endif()
endfunction()
