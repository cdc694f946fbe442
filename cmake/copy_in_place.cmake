# qv_copy_in_place(target): after each link, the executable is copied over
# itself with cp, which hands the file to the kernel in large pieces.
#
# The linker writes its output a few KiB at a time, and the page cache then
# holds the file in pages of 4 KiB; written whole, it holds it in large
# folios, and a process started from it maps its code in far fewer, cheaper
# page faults: some 50 us less per start of the program on this machine, and
# for any program that reads back the file it stays so until the cache drops
# it (read back from disk, it comes in large pieces again). The program and
# the processes the benchmarks compare it with (bench/noop, the Boost.Odeint
# example) are treated alike.
function(qv_copy_in_place target)
  find_program(QV_CP cp)
  if(NOT QV_CP)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${QV_CP} $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.copy
    COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}>.copy $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
