# Warning set shared by every target of the project.
function(windowfuncs_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${WINDOWFUNCS_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wdouble-promotion -Wcast-align -Wnull-dereference
      $<$<BOOL:${WINDOWFUNCS_WERROR}>:-Werror>)
  endif()
endfunction()
