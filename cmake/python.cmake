# Decides QV_BUILD_PYTHON: whether the Python package quorvel (python/) is
# built. Left unset, it is ON where Python 3's development files and pybind11
# are found (Debian: python3-dev, pybind11-dev), OFF where either is missing
# and in the sanitizer builds (QV_SANITIZE, QV_TSAN) and the fuzzing build.
# Set ON, a missing part is an error.
#
# The interpreter is Debian's /usr/bin/python3 where it exists (its numpy is
# the one the package uses), unless Python3_EXECUTABLE names another.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the package is built for")
endif()

set(qv_python_wanted ${QV_BUILD_PYTHON})
if(NOT DEFINED QV_BUILD_PYTHON AND (QV_SANITIZE OR QV_TSAN OR QV_BUILD_FUZZ))
  set(qv_python_wanted OFF)
endif()
if(NOT DEFINED qv_python_wanted OR qv_python_wanted STREQUAL "")
  set(qv_python_wanted AUTO)
endif()

set(qv_python_found OFF)
if(NOT qv_python_wanted STREQUAL "OFF" AND NOT qv_python_wanted STREQUAL "0"
   AND NOT qv_python_wanted STREQUAL "FALSE")
  find_package(Python3 3.8 COMPONENTS Interpreter Development.Module QUIET)
  if(Python3_FOUND)
    # pybind11 finds Python through FindPython3, the module above.
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 2.6 CONFIG QUIET)
  endif()
  if(Python3_FOUND AND pybind11_FOUND)
    set(qv_python_found ON)
  elseif(qv_python_wanted STREQUAL "AUTO")
    message(STATUS "Python package: off (needs Python 3 development files and pybind11; Debian: "
                   "python3-dev pybind11-dev)")
  else()
    message(FATAL_ERROR "QV_BUILD_PYTHON is ON but Python 3 development files or pybind11 were not "
                        "found (Debian: python3-dev pybind11-dev).")
  endif()
endif()
option(QV_BUILD_PYTHON "Build the Python package quorvel (needs python3-dev and pybind11-dev)"
       ${qv_python_found})
if(QV_BUILD_PYTHON AND NOT qv_python_found)
  message(FATAL_ERROR "QV_BUILD_PYTHON is ON but the Python package cannot be built here.")
endif()
