# The README's C host recipe, followed as a reader would: the C block saved
# under the name the text gives, compiled with the command it gives, from a
# folder laid out as the top of the tree is (include/ and host/ beside the
# file), then run with the plug-in; its first line must be the one the text
# promises.
#   -DREADME=... -DINCLUDE=... -DPLUGIN=... -DCC=... -DWORK=...
file(READ ${README} readme)
string(REGEX MATCH "```c\n(.*)\n```\n\nSaved as `([^`]+)` at the top of the tree, built with\n`cc ([^`]+)` and run as\n`([^` ]+) [^`]+`, it prints one line per kernel,\nthe same on every machine, starting with\n`([^`]+)`"
       found "${readme}")
if(NOT found)
  message(FATAL_ERROR "the README's C host recipe is not where this test looks for it")
endif()
set(source "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_3}")
set(program "${CMAKE_MATCH_4}")
set(first_line "${CMAKE_MATCH_5}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/host)
file(CREATE_LINK ${INCLUDE} ${WORK}/include SYMBOLIC)
file(WRITE ${WORK}/${name} "${source}\n")
execute_process(COMMAND ${CC} ${arguments} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE built ERROR_VARIABLE errors)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "cc ${CMAKE_MATCH_3} failed:\n${errors}")
endif()
execute_process(COMMAND ${program} ${PLUGIN} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE ran OUTPUT_VARIABLE output)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "${program} exited with ${ran}")
endif()
string(FIND "${output}" "${first_line}\n" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "${program} printed\n${output}\nnot starting with ${first_line}")
endif()
